function results = gather_sweep(outDir)
%GATHER_SWEEP  Collect the points of a seed sweep written by run_point.
%
%   RESULTS = GATHER_SWEEP(OUTDIR) loads every OUTDIR/point_<seed>.mat, sorts
%   the points by seed, prints a summary (mean and standard deviation over
%   the seeds of the block rates and of the final mean weight of each class)
%   and writes one line per seed to OUTDIR/summary.csv. RESULTS is the same
%   struct array that SWEEP_SEEDS returns.
%
%   See also RUN_POINT, SWEEP_SEEDS.

  listing = dir(fullfile(outDir, 'point_*.mat'));
  if isempty(listing)
    error('gather_sweep:noPoints', 'gather_sweep: no point_*.mat files in %s', outDir);
  end
  points = cell(1, numel(listing));
  for k = 1:numel(listing)
    loaded = load(fullfile(outDir, listing(k).name));
    points{k} = loaded.point;
  end
  results = [points{:}];
  [~, order] = sort([results.seed]);
  results = results(order);

  table = [[results.seed]', [results.rateA]', [results.rateB]', reshape([results.classMean], 4, [])'];
  csv = fullfile(outDir, 'summary.csv');
  fid = fopen(csv, 'w');
  fprintf(fid, 'seed,rateA_Hz,rateB_Hz,wAA,wAB,wBA,wBB\n');
  fprintf(fid, '%d,%.6g,%.6g,%.6g,%.6g,%.6g,%.6g\n', table');
  fclose(fid);

  names = {'rate A (Hz)', 'rate B (Hz)', 'w A->A', 'w A->B', 'w B->A', 'w B->B'};
  fprintf('gather_sweep: %d seeds from %s\n', numel(results), outDir);
  for c = 1:numel(names)
    column = table(:, c + 1);
    fprintf('  %-12s mean %8.4f   sd %8.4f\n', names{c}, mean(column), std(column));
  end
  fprintf('  one line per seed in %s\n', csv);
end
