function file = run_point(seed, outDir, options)
%RUN_POINT  Run one sweep point and save it: the body of one Slurm array task.
%
%   FILE = RUN_POINT(SEED, OUTDIR) runs SWEEP_POINT(SEED) and saves its
%   result, which records the seed and the settings that made it, as the
%   variable `point` in OUTDIR/point_<SEED>.mat. A point whose file exists
%   is not run again, so a resubmitted array only fills the gaps.
%   RUN_POINT(SEED, OUTDIR, OPTIONS) passes OPTIONS on to SWEEP_POINT.
%
%   The file is written under a temporary name and then renamed, so that
%   GATHER_SWEEP never reads a half-written point. A point that fails leaves
%   OUTDIR/point_<SEED>.failed with the error message, for GATHER_SWEEP to
%   report, and the error is raised again so that the task fails.
%
%   See also SWEEP_POINT, GATHER_SWEEP.

  if nargin < 3, options = struct(); end
  if ~exist(outDir, 'dir'), mkdir(outDir); end
  file = fullfile(outDir, sprintf('point_%d.mat', seed));
  failedFile = fullfile(outDir, sprintf('point_%d.failed', seed));
  if exist(file, 'file')
    fprintf('run_point: %s exists, nothing to do\n', file);
    return;
  end
  clock = tic;
  try
    point = sweep_point(seed, options);
    partial = [file '.part'];
    save(partial, 'point', '-v7');
    movefile(partial, file);
  catch err
    fid = fopen(failedFile, 'w');
    if fid >= 0
      fprintf(fid, '%s (%s)\n', err.message, err.identifier);
      fclose(fid);
    end
    rethrow(err);
  end
  if exist(failedFile, 'file'), delete(failedFile); end
  fprintf('run_point: seed %d done in %.1f s -> %s\n', seed, toc(clock), file);
end
