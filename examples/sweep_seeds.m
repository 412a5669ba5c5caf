function [results, mode] = sweep_seeds(seeds, options)
%SWEEP_SEEDS  Run the plastic network of stdp_study for many seeds, in parallel where possible.
%
%   RESULTS = SWEEP_SEEDS(SEEDS) runs SWEEP_POINT for every seed and returns
%   a struct array, one element per seed in the order of SEEDS (fields seed,
%   rateA, rateB, classMean, finalWeights, rates, settings; see SWEEP_POINT).
%   RESULTS = SWEEP_SEEDS(SEEDS, OPTIONS) passes OPTIONS (quick, maskSeed,
%   simparams) on to SWEEP_POINT; OPTIONS.workers sets the number of Octave
%   processes (default: all cores), and OPTIONS.parallel = false runs the
%   plain loop. The points run through PLASTNET_SWEEP; OPTIONS.folder keeps
%   their files there (one per seed, with its provenance), so that a sweep
%   into the same folder resumes where it stopped. [RESULTS, MODE] = SWEEP_SEEDS(...) also returns how the
%   points ran ('parfor', 'parcellfun' or 'loop'). The results are the same
%   bits whichever way they ran.
%
%   Each point is a pure function of its seed, so the points run
%   independently:
%     MATLAB   parfor over the seeds (a parallel pool when the Parallel
%              Computing Toolbox is there, otherwise a plain loop);
%     Octave   parcellfun of the 'parallel' package when it is installed
%              (Debian: apt-get install octave-parallel; elsewhere
%              pkg install -forge parallel), otherwise a plain for loop.
%   For more seeds than one machine holds, see examples/slurm.
%
%   Example (from the project root, after make demo):
%     addpath build/octave examples
%     r = sweep_seeds(1:4, struct('quick', true));
%     m = reshape([r.classMean], 4, []);
%     fprintf('seed %d: A->B %.3f  B->A %.3f\n', [[r.seed]; m(2:3, :)]);
%
%   See also SWEEP_POINT, PLASTNET_SWEEP, PLASTNET.

  if nargin < 2, options = struct(); end
  if ~isfield(options, 'parallel'), options.parallel = true; end
  seeds = seeds(:)';
  n = numel(seeds);
  isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  workers = [];
  if isfield(options, 'workers'), workers = options.workers; end
  if ~options.parallel
    mode = 'loop';
    how = 'a plain for loop';
  elseif ~isOctave
    mode = 'parfor';
    how = 'parfor';
  elseif have_parcellfun() && n > 1 && (isempty(workers) || workers > 1)
    mode = 'parcellfun';
    if isempty(workers), workers = nproc(); end
    how = sprintf('parcellfun on %d processes', min(workers, n));
  else
    mode = 'loop';
    how = 'a plain for loop (install the Octave package parallel for parcellfun)';
  end
  % The points go through plastnet_sweep, each into its own file of a
  % folder that lives as long as this call; OPTIONS.folder keeps them, and
  % a sweep into a kept folder resumes where it stopped.
  if isfield(options, 'folder')
    folder = options.folder;
  else
    folder = tempname();
    cleanup = onCleanup(@() remove_folder(folder));
  end
  pointOptions = rmfield(options, intersect(fieldnames(options), {'parallel', 'workers', 'folder'}));
  backends = struct('loop', 'serial', 'parfor', 'local', 'parcellfun', 'local');
  clock = tic;
  [table, failed] = plastnet_sweep(struct('seed', num2cell(seeds)), @(p) sweep_point(p.seed, pointOptions), ...
                                   folder, struct('backend', backends.(mode), 'workers', workers));
  if ~isempty(failed)
    error(failed(1).identifier, 'sweep_seeds: seed %g failed: %s', seeds(failed(1).point), failed(1).message);
  end
  results = rmfield(table, {'point', 'provenance'});
  fprintf('sweep_seeds: %d seeds in %.1f s with %s\n', n, toc(clock), how);
end

function remove_folder(folder)
  if ~exist(folder, 'dir'), return; end
  if exist('OCTAVE_VERSION', 'builtin') ~= 0, confirm_recursive_rmdir(false, 'local'); end
  rmdir(folder, 's');
end

function yes = have_parcellfun()
  yes = exist('parcellfun', 'file') == 2;
  if ~yes
    try
      pkg('load', 'parallel');
      yes = exist('parcellfun', 'file') == 2;
    catch
      yes = false;
    end
  end
end
