function test_theory_against_simulation()
  % plastnet_theory against plastnet where linear response holds: pairs of
  % unconnected neurons with weak common noise, the power spectra of single
  % neurons, a weak feed-forward motif, and the rate term of the STDP drift
  % with synapses that never act. Seeds are fixed, so the outcome is the
  % same on every run. Each comparison passes when
  %
  %     |simulation - theory| <= 4 * SE,   SE = std(x) / sqrt(n),
  %
  % x being n independent replicates of the simulated quantity (whole runs
  % with different seeds, or neurons and motifs that share nothing); the
  % numbers are printed so that a failure shows by how much. Linear
  % response is first order in the input correlation and in the coupling,
  % so the cases keep both small.
  theory_test_helpers;
  timed(@sparse_w0_gives_the_full_bits);
  timed(@unconnected_pairs_with_common_noise);
  timed(@power_spectra);
  timed(@feed_forward_motif);
  timed(@drift_rate_term);
  timed(@refractory_steps_clock);
end

function sparse_w0_gives_the_full_bits()
  % A sparse W0 is the full one to the bit (coupling, a negative synapse and
  % shot noise included), and is refused where the full one is.
  P = simparams('tMax', 2000, 'inputCorr', 0.1, 'nA', 4, 'nB', 3);
  N = 7; bias = linspace(1.9, 2.4, N)'; noiseD = 16 * ones(N, 1);
  w0 = 0.2 * (plastnet_uniform(5, N) < 0.4);
  w0(2, 3) = -0.1;
  options = struct('freqs', linspace(0.005, 0.3, 12), 'shotNoise', true);
  full = plastnet_theory(P, bias, noiseD, w0, options);
  fromSparse = plastnet_theory(P, bias, noiseD, sparse(w0), options);
  assert_true(any(full.synapseDrift(:) ~= 0), 'the synapses drift');
  assert_true(isequaln(fromSparse, full), 'a sparse w0 gives the bits of the full one');
  withNan = w0; withNan(1, 2) = NaN;
  expect_error_id(@() plastnet_theory(P, bias, noiseD, sparse(withNan)), 'plastnet_theory:badInput');
  expect_error_id(@() plastnet_theory(P, bias, noiseD, sparse(w0 + 1i)), 'plastnet_theory:badInput');
  expect_error_id(@() plastnet_theory(P, bias, noiseD, sparse(w0(:, 1:N-1))), 'plastnet_theory:badInput');
  expect_error_id(@() plastnet_theory(P, bias, noiseD, sparse(w0 ~= 0)), 'plastnet_theory:badInput');
end

function unconnected_pairs_with_common_noise()
  % 40 unconnected neurons, 20 fluctuation-driven (bias 1.9, 8 Hz) and 20
  % mean-driven (bias 2.4, 26 Hz), all with common noise c = 0.1: the mean
  % correlogram area over +-51 ms of the pairs of each kind per run, over
  % 10 seeds. All pairs of a run share one common noise, so the replicates
  % are the runs. The long burn-in (tBurn = tMax/5) makes output 3's own
  % normalisation (it divides by tMax) differ clearly from the covariance
  % density, so that both the raw overlay T.correlogram and
  % plastnet_covariance's density are held against theory in the centre
  % columns of output 3's three pairs (1, 2), (1, 3), (2, 3). The
  % refractory clock counts steps, so that every part of the run has the
  % same ramp. Over 60 seeds the simulated areas exceed linear response by
  % about 4 % (1.9) and 7 % (2.4), +-1.6 %: the next order in c, and the
  % Euler step, which makes the slope dr/dmu of the simulated neurons 0.7 %
  % and 1.5 % steeper than the stationary theory's.
  N = 40; low = 1:20; high = 21:40;
  bias = [1.9 * ones(20, 1); 2.4 * ones(20, 1)]; noiseD = 16 * ones(N, 1);
  P = population_params(N, 'tMax', 50000, 'tBurn', 10000, 'inputCorr', 0.1, ...
                        'maxLag', 50, 'binWidth', 2);
  T = plastnet_theory(P, bias, noiseD, zeros(N), struct('pairs', [1 2; 1 21; 21 22]));
  [~, ~, lags, widths] = plastnet_covariance(zeros(3, 51), ones(N, 1), P);
  theoryArea = sum(T.covariance .* widths, 2)';
  seeds = 1:10;
  area = zeros(numel(seeds), 3);
  centre = zeros(numel(seeds), 2);
  centreColumns = abs(lags) < 3;                 % the centre column and its two neighbours
  for s = 1:numel(seeds)
    [spikes, ~, corrs, rates] = plastnet(P, seeds(s), bias, noiseD, zeros(N), ...
                                         struct('spikes', true, 'refractory', 'steps'));
    area(s, :) = [mean_area(spikes, low, low, P), mean_area(spikes, low, high, P), ...
                  mean_area(spikes, high, high, P)];
    density = plastnet_covariance(corrs, rates, P);
    centre(s, :) = [mean(mean(density(:, centreColumns))), mean(mean(corrs(:, centreColumns)))];
  end
  kinds = {'area, 1.9 with 1.9 (1/ms)', 'area, 1.9 with 2.4 (1/ms)', 'area, 2.4 with 2.4 (1/ms)'};
  for k = 1:3
    check(kinds{k}, mean(area(:, k)), std(area(:, k)) / sqrt(numel(seeds)), theoryArea(k));
  end
  n = sqrt(numel(seeds));
  check('centre columns, covariance (1/ms^2)', mean(centre(:, 1)), std(centre(:, 1)) / n, ...
        mean(T.covariance(1, centreColumns)));
  check('centre columns, raw output 3 (1/ms^2)', mean(centre(:, 2)), std(centre(:, 2)) / n, ...
        mean(T.correlogram(1, centreColumns)));
end

function a = mean_area(spikes, first, second, P)
  % Mean over the distinct pairs (i in FIRST, j in SECOND) of the area of
  % the covariance density over the correlogram's lags.
  a = [];
  for i = first
    for j = second
      if j > i
        c = spike_correlogram(spikes, i, j, P(33), P(34), P(16), P(15));
        a(end+1) = sum(c) * P(34);
      end
    end
  end
  a = mean(a);
end

function power_spectra()
  % 20 neurons at bias 1.9 and 20 at 2.4, independent (c = 0), 4 seeds:
  % the spectrum in 20-Hz bands from 2 to 200 Hz (windows of 500 ms, so 10
  % frequencies a band) against T.spectrum smoothed by the estimator's own
  % window (the Fejer kernel: the expected periodogram), the replicates
  % being the neurons. dt = 0.025: at dt = 0.1 the simulated spectrum of the
  % mean-driven neuron sits 1.5 to 2 % above theory at every frequency, the
  % Euler step's error of its rate (1.9 %, 1.2 %, 0.6 % at dt = 0.1, 0.05,
  % 0.025), which this test would resolve.
  N = 40; window = 500;
  bias = [1.9 * ones(20, 1); 2.4 * ones(20, 1)]; noiseD = 16 * ones(N, 1);
  P = population_params(N, 'tMax', 20500, 'tBurn', 500, 'dt', 0.025, 'inputCorr', 0);
  T = plastnet_theory(P, bias, noiseD, zeros(N));
  bands = reshape(2:101, 10, 10);                % frequency indices k + 1, k = 1 ... 100
  perNeuron = zeros(0, 10);
  for seed = 1:4
    spikes = plastnet(P, 100 + seed, bias, noiseD, zeros(N), struct('spikes', true, 'refractory', 'steps'));
    [S, f] = spike_power(spikes, 1:N, P(16), P(15), window, 'fMax', 0.2);
    perNeuron = [perNeuron; squeeze(mean(reshape(S(:, bands), N, 10, 10), 2))];
  end
  groups = {low_rows(perNeuron), ~low_rows(perNeuron)};
  names = {'1.9', '2.4'};
  for g = 1:2
    expected = expected_periodogram(T.freqs, T.spectrum(20 * g - 19, :), f, window);
    expected = mean(expected(bands), 1);
    x = perNeuron(groups{g}, :);
    for b = 1:10
      check(sprintf('spectrum, bias %s, %3d-%3d Hz (1/ms)', names{g}, 20 * b - 18, 20 * b), ...
            mean(x(:, b)), std(x(:, b)) / sqrt(size(x, 1)), expected(b));
    end
  end
end

function low = low_rows(perNeuron)
  % The first 20 neurons of each run are the ones at bias 1.9.
  low = repmat([true(20, 1); false(20, 1)], size(perNeuron, 1) / 40, 1);
end

function feed_forward_motif()
  % 30 motifs 2 -> 1 -> 3 (neurons 3m+2 -> 3m+1 -> 3m+3) with w = 0.2
  % (an EPSP of about 0.5 mV), independent noise, weights frozen (etaPlus =
  % etaMinus = 0), 4 seeds: the causal side (lags 0 to 30 ms, one bin per
  % step) of the pairs (1, 2) and (3, 1), lag = first minus second, against
  % the theory's pairs option on the same steps. The motifs share nothing,
  % so the replicates are the motifs of all runs.
  motifs = 30; N = 3 * motifs; w = 0.2;
  w0 = zeros(N);
  for m = 0:motifs - 1
    w0(3 * m + 1, 3 * m + 2) = w;
    w0(3 * m + 3, 3 * m + 1) = w;
  end
  bias = 2.0 * ones(N, 1); noiseD = 16 * ones(N, 1);
  P = population_params(N, 'tMax', 100500, 'tBurn', 500, 'inputCorr', 0, 'maxLag', 30, ...
                        'binWidth', 0.1, 'etaPlus', 0, 'etaMinus', 0);
  pairs = [1 2; 3 1];
  T = plastnet_theory(P, bias, noiseD, w0, struct('pairs', pairs));
  causal = T.lags >= 0 & T.lags < 30.05;         % the steps 0 ... 300
  theory = sum(T.covariance(:, causal), 2)' * P(17);
  sides = zeros(0, 2);
  for seed = 1:4
    spikes = plastnet(P, 200 + seed, bias, noiseD, w0, struct('spikes', true, 'refractory', 'steps'));
    for m = 0:motifs - 1
      row = zeros(1, 2);
      for p = 1:2
        [c, lags] = spike_correlogram(spikes, 3 * m + pairs(p, 1), 3 * m + pairs(p, 2), 30, P(17), P(16), P(15));
        row(p) = sum(c(lags >= 0 & lags < 30.05)) * P(17);
      end
      sides(end+1, :) = row;
    end
  end
  names = {'motif 2 -> 1, causal side of (1, 2) (1/ms)', 'motif 1 -> 3, causal side of (3, 1) (1/ms)'};
  for p = 1:2
    check(names{p}, mean(sides(:, p)), std(sides(:, p)) / sqrt(size(sides, 1)), theory(p));
  end
end

function drift_rate_term()
  % Synapses that never act: weights of 1e-6 on a full mask (no
  % autapses), no common noise, and plasticity steps of 1e-9, so that the
  % weights stay far from both bounds for the whole run. The mean weight
  % change per ms of each class over the counted span (first to last
  % snapshot) is then the rate term of the drift alone, once with
  % potentiation only and once with depression only (with its own
  % tauMinus), over 4 seeds.
  nA = 20; nB = 20; N = nA + nB;
  bias = [2.0 * ones(nA, 1); 1.8 * ones(nB, 1)]; noiseD = 16 * ones(N, 1);
  mask = true(N); mask(1:N+1:end) = false;
  w0 = 1e-6 * mask;
  post = {1:nA, nA+1:N, 1:nA, nA+1:N};           % classes A->A, A->B, B->A, B->B
  pre = {1:nA, 1:nA, nA+1:N, nA+1:N};
  classNames = {'A->A', 'A->B', 'B->A', 'B->B'};
  steps = [1e-9 0 20; 0 -1e-9 30];              % (etaPlus, etaMinus, tauMinus)
  ruleNames = {'potentiation', 'depression'};
  for rule = 1:2
    P = simparams('tMax', 50500, 'tBurn', 500, 'inputCorr', 0, 'nA', nA, 'nB', nB, 'wMax', 1, ...
                  'etaPlus', steps(rule, 1), 'etaMinus', steps(rule, 2), 'tauMinus', steps(rule, 3), ...
                  'snapInterval', 500);
    T = plastnet_theory(P, bias, noiseD, w0);
    nSteps = fix(P(15) / P(17)); burnInSteps = fix(P(16) / P(17));
    drift = zeros(4, 4);
    for seed = 1:4
      [~, ~, ~, ~, wSnaps] = plastnet(P, 300 + seed, bias, noiseD, w0, struct('refractory', 'steps'));
      nSnap = size(wSnaps, 3);
      stride = fix((nSteps - burnInSteps) / nSnap);
      change = (wSnaps(:, :, end) - wSnaps(:, :, 1)) / ((nSnap - 1) * stride * P(17));
      for c = 1:4
        inClass = change(post{c}, pre{c});
        drift(seed, c) = mean(inClass(mask(post{c}, pre{c})));
      end
    end
    for c = 1:4
      check(sprintf('drift rate term, %s, %s (1/ms)', ruleNames{rule}, classNames{c}), ...
            mean(drift(:, c)), std(drift(:, c)) / 2, T.drift.rate(c));
    end
  end
end

function refractory_steps_clock()
  % The simulation's 'steps' clock holds a neuron round(tRef/dt) steps and
  % integrates again one step early, from the ramp's last value above vRe;
  % options.refractory 'steps' is the continuum neuron of that ramp
  % (tRef' = (round(tRef/dt) - 1)*dt, vRe' = vTh - (vTh - vRe)*tRef'/tRef).
  % With tRef = 2.5 dt the clock moves the rates by 5 % (bias 1.9) and 11 %
  % (2.4); dt = 0.01 keeps the Euler step's own error (about 0.1 % here)
  % below the noise. 300 unconnected neurons at each bias, one seed: the
  % neurons are the replicates. The full ramp must miss by more than the
  % tolerance, so that the case tells the two neurons apart.
  N = 600; groups = {1:300, 301:600}; names = {'1.9', '2.4'};
  bias = [1.9 * ones(300, 1); 2.4 * ones(300, 1)]; noiseD = 16 * ones(N, 1);
  P = population_params(N, 'tMax', 15500, 'tBurn', 500, 'dt', 0.01, 'tRef', 0.025);
  full = plastnet_theory(P, bias, noiseD, zeros(N), struct('freqs', 0.01));
  steps = plastnet_theory(P, bias, noiseD, zeros(N), struct('freqs', 0.01, 'refractory', 'steps'));
  assert_true(strcmp(steps.validity.refractory, 'steps'), 'the clock is reported');
  [~, ~, ~, rates] = plastnet(P, 400, bias, noiseD, zeros(N), struct('refractory', 'steps'));
  rates = counted_rates(rates, P);
  for g = 1:2
    x = rates(groups{g}); se = std(x) / sqrt(numel(x));
    check(sprintf('rate, steps clock, bias %s (1/ms)', names{g}), mean(x), se, steps.rates(groups{g}(1)));
    assert_true(abs(mean(x) - full.rates(groups{g}(1))) > 4 * se, ...
                sprintf('bias %s: the full ramp (%g) is within the tolerance', names{g}, full.rates(groups{g}(1))));
  end
end
