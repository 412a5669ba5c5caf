function [results, mode] = sweep_seeds(seeds, options)
%SWEEP_SEEDS  Run the plastic network of stdp_study for many seeds, in parallel where possible.
%
%   RESULTS = SWEEP_SEEDS(SEEDS) runs SWEEP_POINT for every seed and returns
%   a struct array, one element per seed in the order of SEEDS (fields seed,
%   rateA, rateB, classMean, finalWeights, rates, settings; see SWEEP_POINT).
%   RESULTS = SWEEP_SEEDS(SEEDS, OPTIONS) passes OPTIONS (quick, maskSeed,
%   simparams) on to SWEEP_POINT; OPTIONS.workers sets the number of Octave
%   processes (default: all cores), and OPTIONS.parallel = false runs the
%   plain loop. [RESULTS, MODE] = SWEEP_SEEDS(...) also returns how the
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
%   See also SWEEP_POINT, PLASTNET.

  if nargin < 2, options = struct(); end
  if ~isfield(options, 'parallel'), options.parallel = true; end
  seeds = seeds(:)';
  n = numel(seeds);
  points = cell(1, n);
  isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  clock = tic;
  if ~options.parallel
    mode = 'loop';
    how = 'a plain for loop';
  elseif ~isOctave
    mode = 'parfor';
    how = 'parfor';
  elseif have_parcellfun()
    mode = 'parcellfun';
    if isfield(options, 'workers'), workers = options.workers; else, workers = nproc(); end
    how = sprintf('parcellfun on %d processes', workers);
  else
    mode = 'loop';
    how = 'a plain for loop (install the Octave package parallel for parcellfun)';
  end
  switch mode
    case 'parfor'
      parfor k = 1:n
        points{k} = sweep_point(seeds(k), options);
      end
    case 'parcellfun'
      points = parcellfun(workers, @(s) sweep_point(s, options), num2cell(seeds), ...
                          'UniformOutput', false, 'VerboseLevel', 0);
    otherwise
      for k = 1:n
        points{k} = sweep_point(seeds(k), options);
      end
  end
  results = [points{:}];
  fprintf('sweep_seeds: %d seeds in %.1f s with %s\n', n, toc(clock), how);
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
