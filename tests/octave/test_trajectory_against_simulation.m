function test_trajectory_against_simulation()
  % plastnet_trajectory against plastnet runs with fixed seeds: the class
  % means of a small plastic network over its first 10 s, and the share of
  % synapses held at the floor and at the cap where the rule pushes them
  % there. The numbers are printed so that a failure shows by how much.
  timed(@small_plastic_network);
  timed(@pushed_against_the_floor);
  timed(@pushed_against_the_cap);
  timed(@same_bits_with_a_sparse_w0);
end

function timed(part)
  clock = tic;
  part();
  printf('  (%s: %.1f s)\n', func2str(part), toc(clock));
end

function [P, bias, noiseD, w0, mask] = network(N, nA, density, weight, maskSeed, varargin)
  P = simparams('nA', nA, 'nB', N - nA, varargin{:});
  mask = plastnet_uniform(maskSeed, N) < density;
  mask(1:N+1:end) = false;
  w0 = weight * mask;
  bias = [2.0 * ones(nA, 1); 1.8 * ones(N - nA, 1)];
  noiseD = 16 * ones(N, 1);
end

% Class statistics of every snapshot of every seed: 4 by snapshots by seeds.
function [classMean, classStd, atZero, atMax] = simulated(P, bias, noiseD, w0, mask, seeds)
  N = numel(bias); nA = P(19);
  post = {1:nA, nA+1:N, 1:nA, nA+1:N};
  pre = {1:nA, 1:nA, nA+1:N, nA+1:N};
  for s = 1:numel(seeds)
    [~, ~, ~, ~, W] = plastnet(P, seeds(s), bias, noiseD, w0);
    for c = 1:4
      inClass = mask(post{c}, pre{c});
      for k = 1:size(W, 3)
        X = W(post{c}, pre{c}, k);
        x = X(inClass);
        classMean(c, k, s) = mean(x);
        classStd(c, k, s) = std(x, 1);
        atZero(c, k, s) = mean(x <= 0);
        atMax(c, k, s) = mean(x >= P(23));
      end
    end
  end
end

% Snapshot k of plastnet is taken at the end of step burnInSteps + (k-1)*stride + 1.
function t = snapshot_times(P)
  nSteps = fix(P(15) / P(17));
  burnInSteps = fix(P(16) / P(17));
  nSnap = fix((P(15) - P(16)) / P(35));
  stride = fix((nSteps - burnInSteps) / nSnap);
  t = (burnInSteps + (0:nSnap-1) * stride + 1) * P(17);
end

function small_plastic_network()
  % 100 neurons, 10 % connectivity, inputCorr 0.2, fast STDP, 12 seeds:
  % every class mean within 0.02 (the accuracy the trajectory is built for)
  % plus 3 standard errors (of the seeds' mean and of the prediction's own
  % paths) at every second; the class spread, which the rule's diffusion
  % makes, within 25 % from the third second on (it falls 10 to 20 % short
  % here, as the linear theory's correlations do; without the diffusion it
  % would be a fraction of the simulated one).
  [P, bias, noiseD, w0, mask] = network(100, 50, 0.1, 0.2, 7, 'inputCorr', 0.2, 'tMax', 11000, ...
      'tBurn', 1000, 'snapInterval', 1000, 'wMax', 0.5, 'etaPlus', 0.02, 'etaMinus', -0.021, ...
      'tauPlus', 20, 'tauMinus', 20);
  times = snapshot_times(P);
  replicas = 16;
  R = plastnet_trajectory(P, bias, noiseD, w0, times, struct('replicas', replicas));
  [classMean, classStd] = simulated(P, bias, noiseD, w0, mask, 1:12);
  seeds = size(classMean, 3);
  simMean = mean(classMean, 3);
  simSe = std(classMean, 0, 3) / sqrt(seeds);
  ownSe = R.std ./ sqrt(R.count' * replicas);
  limit = 0.02 + 3 * sqrt(simSe .^ 2 + ownSe .^ 2);
  gap = abs(R.mean - simMean);
  printf('  class means, largest gap %.4f (A->A %.4f, A->B %.4f, B->A %.4f, B->B %.4f), limit %.4f\n', ...
         max(gap(:)), max(gap, [], 2), min(limit(:)));
  assert_true(all(gap(:) <= limit(:)), 'the class means follow the simulated ones within 0.02');
  assert_true(max(abs(simMean(:, end) - 0.2)) > 0.04, 'the weights move');
  spread = mean(classStd, 3);
  ratio = R.std(:, 4:end) ./ spread(:, 4:end);
  printf('  class spread, predicted over simulated: %.3f to %.3f\n', min(ratio(:)), max(ratio(:)));
  assert_true(all(abs(ratio(:) - 1) <= 0.25), 'the class spread follows the simulated one');
end

% Share of every synapse of the network at a bound, predicted and
% simulated (the mean over seeds and its standard error).
function check_share(what, predicted, counts, simulatedShare)
  pooled = counts * predicted / sum(counts);
  perSeed = squeeze(sum(counts' .* simulatedShare, 1) / sum(counts));
  if isvector(perSeed), perSeed = perSeed(:)'; end
  simMean = mean(perSeed, 2)';
  simSe = std(perSeed, 0, 2)' / sqrt(size(perSeed, 2));
  for k = 1:numel(pooled)
    printf('  %-28s predicted %.4f, simulated %.4f +- %.4f\n', what, pooled(k), simMean(k), simSe(k));
  end
  % Within 30 % of the simulated share plus 3 standard errors: clipped
  % Gaussian steps, or a diffusion released from the bound without the
  % rule's undershoot, put about twice the share there.
  assert_true(all(abs(pooled - simMean) <= 0.3 * simMean + 3 * simSe), ...
              sprintf('%s: the share at the bound follows the simulation', what));
  assert_true(all(simMean > 0.05), sprintf('%s: the bound holds synapses', what));
end

function pushed_against_the_floor()
  % Depression twice potentiation, weights a twentieth of a jump scale:
  % after 3 s a quarter of the synapses sit at 0, from where post spikes
  % potentiate them again.
  [P, bias, noiseD, w0, mask] = network(40, 20, 0.5, 0.01, 11, 'inputCorr', 0.1, 'tMax', 7000, ...
      'tBurn', 1000, 'snapInterval', 500, 'wMax', 0.02, 'etaPlus', 0.001, 'etaMinus', -0.002, ...
      'tauPlus', 20, 'tauMinus', 20);
  times = snapshot_times(P);
  R = plastnet_trajectory(P, bias, noiseD, w0, times);
  [~, ~, atZero] = simulated(P, bias, noiseD, w0, mask, 1:8);
  late = [8 10 12];
  check_share('share at 0', R.atZero(:, late), R.count, atZero(:, late, :));
  assert_true(all(R.atMax(:) <= 1e-3), 'next to nothing reaches wMax (a path of the tails)');
end

function pushed_against_the_cap()
  % Potentiation twice depression: after 5 s a tenth of the synapses of
  % the class A->A sit at wMax, from where pre spikes depress them again.
  [P, bias, noiseD, w0, mask] = network(40, 20, 0.5, 0.01, 11, 'inputCorr', 0.1, 'tMax', 7000, ...
      'tBurn', 1000, 'snapInterval', 500, 'wMax', 0.02, 'etaPlus', 0.001, 'etaMinus', -0.0005, ...
      'tauPlus', 20, 'tauMinus', 20);
  times = snapshot_times(P);
  R = plastnet_trajectory(P, bias, noiseD, w0, times);
  [~, ~, ~, atMax] = simulated(P, bias, noiseD, w0, mask, 1:8);
  late = [11 12];
  check_share('share at wMax, A->A', R.atMax(1, late), R.count(1), atMax(1, late, :));
  assert_true(all(R.atZero(:) <= 1e-3), 'next to nothing reaches 0 (a path of the tails)');
end

function same_bits_with_a_sparse_w0()
  [P, bias, noiseD, w0] = network(20, 10, 0.2, 0.2, 3, 'inputCorr', 0.2, 'tMax', 3000, 'tBurn', 1000);
  w0(2, 5) = -0.1;  % in the mask, on the floor
  full = plastnet_trajectory(P, bias, noiseD, w0, [0 1500 3000], struct('synapses', true));
  fromSparse = plastnet_trajectory(P, bias, noiseD, sparse(w0), [0 1500 3000], struct('synapses', true));
  assert_true(isequaln(full, fromSparse), 'a sparse w0 gives the bits of the full one');
  assert_true(abs(full.synapseMean(2, 5, 1) + 0.1) < 1e-15, 'a negative weight is in the mask, below 0');
  expect_error_id(@() plastnet_trajectory(P, bias, noiseD, w0, [0 3000 1500]), 'plastnet_trajectory:badInput');
  expect_error_id(@() plastnet_trajectory(P, bias, noiseD, w0, [NaN 1]), 'plastnet_trajectory:badInput');
  expect_error_id(@() plastnet_trajectory(P, bias, noiseD, w0, -1), 'plastnet_trajectory:badInput');
  expect_error_id(@() plastnet_trajectory(P, bias, noiseD, w0, 1, struct('replicas', 0)), ...
                  'plastnet_trajectory:badInput');
end
