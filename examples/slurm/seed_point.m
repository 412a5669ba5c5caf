function point = seed_point(parameters)
%SEED_POINT  One point of the Slurm seed sweep: SWEEP_POINT for a point of PLASTNET_SWEEP.
%
%   POINT = SEED_POINT(PARAMETERS) runs SWEEP_POINT(PARAMETERS.seed,
%   struct('quick', PARAMETERS.quick)), with PARAMETERS.maskSeed as the
%   mask's seed where the points have one. submit_seeds hands it to
%   PLASTNET_SWEEP by name, so that every array task can call it.
%
%   See also SWEEP_POINT, SUBMIT_SEEDS, GATHER_SWEEP.

  options = struct('quick', logical(parameters.quick));
  if isfield(parameters, 'maskSeed'), options.maskSeed = double(parameters.maskSeed); end
  point = sweep_point(double(parameters.seed), options);
end
