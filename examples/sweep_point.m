function point = sweep_point(seed, options)
%SWEEP_POINT  One point of a seed sweep: the plastic two-block network of stdp_study.
%
%   POINT = SWEEP_POINT(SEED) simulates the network of section 4 of
%   examples/stdp_study.m (2 x 100 EIF neurons, common noise, STDP on a
%   random 15 % mask, 100 s) with the plastnet seed SEED and returns a struct:
%     seed          the seed
%     rateA, rateB  mean rates of the two blocks over the counted span (Hz)
%     classMean     1-by-4 final mean weight of the classes A->A, A->B,
%                   B->A, B->B (uA/cm^2)
%     finalWeights  final weights of all synapses of the mask, in the order
%                   of find(mask)
%     rates         N-by-1 rates (Hz)
%     settings      what made the point besides the seed: the SimParams
%                   vector P, maskSeed, maskDensity, initialWeight, and the
%                   bias and noise of each block; points of different
%                   settings are not averaged by GATHER_SWEEP
%   POINT = SWEEP_POINT(SEED, OPTIONS) with OPTIONS.quick = true runs a
%   reduced network (2 x 20 neurons, 6 s), and OPTIONS.maskSeed (default 1)
%   chooses the connectivity; every point of a sweep with the same maskSeed
%   has the same synapses, so the seeds sample the noise only.
%   OPTIONS.simparams, a cell array of name-value pairs, changes the
%   parameters of the network for a parameter sweep, e.g.
%   struct('simparams', {{'inputCorr', 0.3}}); the block sizes stay those
%   that OPTIONS.quick chooses.
%
%   The result depends on SEED and OPTIONS alone, so the points of a sweep can
%   run in any order, on any number of processes or machines.
%
%   See also SWEEP_SEEDS, PLASTNET.

  if nargin < 2, options = struct(); end
  if ~isfield(options, 'quick'), options.quick = false; end
  if ~isfield(options, 'maskSeed'), options.maskSeed = 1; end
  if ~isfield(options, 'simparams'), options.simparams = {}; end
  if options.quick
    nA = 20; nB = 20; tMax = 6000; tBurn = 1000; snapEvery = 250;
  else
    nA = 100; nB = 100; tMax = 100000; tBurn = 2000; snapEvery = 1000;
  end
  N = nA + nB;
  P = simparams('nA', nA, 'nB', nB, 'inputCorr', 0.2, 'tMax', tMax, 'tBurn', tBurn, ...
                'snapInterval', snapEvery, 'wMax', 0.5, 'etaPlus', 0.005, ...
                'etaMinus', -0.00525, 'maxLag', 80, 'binWidth', 4);
  P = simparams(P, options.simparams{:});
  tMax = P(15); tBurn = P(16);
  % The mask comes from the simulation's generator, so it is the same
  % network in MATLAB and Octave, and the caller's rand is left alone.
  settings = struct('P', P, 'maskSeed', options.maskSeed, 'maskDensity', 0.15, ...
                    'initialWeight', 0.2, 'biasAB', [2.0 1.8], 'noiseAB', [16 16]);
  mask = plastnet_uniform(settings.maskSeed, N) < settings.maskDensity;
  mask(1:N+1:end) = false;
  w0 = settings.initialWeight * mask;
  bias = [settings.biasAB(1) * ones(nA, 1); settings.biasAB(2) * ones(nB, 1)];
  noiseD = [settings.noiseAB(1) * ones(nA, 1); settings.noiseAB(2) * ones(nB, 1)];
  [~, ~, ~, rates, snaps] = plastnet(P, seed, bias, noiseD, w0);

  counted = 1000 * rates * tMax / (tMax - tBurn);
  W = snaps(:, :, end);
  A = 1:nA; B = nA+1:N;
  post = {A, B, A, B}; pre = {A, A, B, B};
  classMean = zeros(1, 4);
  for c = 1:4
    sub = W(post{c}, pre{c});
    classMean(c) = mean(sub(mask(post{c}, pre{c})));
  end
  point = struct('seed', seed, 'rateA', mean(counted(A)), 'rateB', mean(counted(B)), ...
                 'classMean', classMean, 'finalWeights', W(mask), 'rates', counted, ...
                 'settings', settings);
end
