function result = sweep_network_point(point)
  % The network point of tests/python/test_sweep.py in Octave, the same
  % orders of operations: its bits equal Python's.
  if point.seed == 99
    error('test:refusedSeed', 'seed 99 is refused by this test''s point');
  end
  nA = 10; nB = 10; N = nA + nB;
  P = simparams('nA', nA, 'nB', nB, 'inputCorr', point.inputCorr, 'tMax', 2000, 'tBurn', 500, ...
                'snapInterval', 500, 'wMax', 0.5, 'etaPlus', 0.005, 'etaMinus', -0.00525);
  mask = plastnet_uniform(1, N) < 0.3;
  mask(1:N+1:end) = false;
  [~, ~, ~, rates, snaps] = plastnet(P, double(point.seed), 2.0 * ones(N, 1), 16.0 * ones(N, 1), 0.2 * mask);
  W = snaps(:, :, end);
  result = struct('rates', rates(:, 1), 'finalWeights', W(mask), 'rateA', sum(rates(1:nA, 1)) / nA);
end
