function pending = submit_seeds(outDir, seed0, quick, array, sbatch)
%SUBMIT_SEEDS  Submit a seed sweep as one Slurm array through PLASTNET_SWEEP.
%
%   PENDING = SUBMIT_SEEDS(OUTDIR, SEED0, QUICK, ARRAY, SBATCH) makes point i
%   of the sweep the seed SEED0 + i (QUICK chooses the reduced network of
%   SWEEP_POINT) and submits the points of ARRAY (Slurm's --array syntax,
%   "1-1000%200") that have no result in OUTDIR yet, one array task each,
%   with the sbatch options SBATCH (a cell array of text). It returns at
%   once, with the numbers of the points not done yet. submit_sweep.sh calls
%   it; GATHER_SWEEP collects the points when the tasks are done.
%
%   See also PLASTNET_SWEEP, SEED_POINT, GATHER_SWEEP.

  if nargin < 5, sbatch = {}; end
  [tasks, throttle] = slurm_array_indices(array);
  points = struct('seed', num2cell(seed0 + (1:max(tasks))), 'quick', logical(quick));
  options = struct('backend', 'slurm', 'wait', false, 'only', tasks, 'throttle', throttle);
  options.sbatch = sbatch;
  options.path = {fileparts(which('sweep_point'))};  % seed_point calls it in every task
  [~, ~, pending] = plastnet_sweep(points, 'seed_point', outDir, options);
end
