function test_theory_discrete()
  % options.neuron 'discrete' (the simulation's own discrete-time neuron)
  % against plastnet on the 'steps' clock at dt = 0.1, where the continuum
  % neuron misses the simulated rates by about 1 %, and its refusals. Seeds
  % are fixed; each comparison passes when |simulation - theory| <= 4 SE.
  theory_test_helpers;
  timed(@rates_of_unconnected_neurons);
  timed(@area_of_a_correlated_pair);
  timed(@power_density_at_dt_01);
  timed(@refusals);
end

function rates_of_unconnected_neurons()
  % 3000 independent neurons at bias 1.9 (8 Hz) and 1000 at 2.4 (26 Hz), one
  % seed: the neurons are the replicates (SE about 0.12 % and 0.07 %). The continuum neuron of the same
  % ramp must miss by more than the tolerance, so that the case tells the
  % chain from it.
  N = 4000; groups = {1:3000, 3001:4000}; names = {'1.9', '2.4'};
  bias = [1.9 * ones(3000, 1); 2.4 * ones(1000, 1)]; noiseD = 16 * ones(N, 1);
  P = population_params(N, 'tMax', 15200, 'tBurn', 200, 'dt', 0.1);
  options = struct('freqs', 0.01, 'refractory', 'steps', 'neuron', 'discrete');
  T = plastnet_theory(P, bias, noiseD, zeros(N), options);
  C = plastnet_theory(P, bias, noiseD, zeros(N), rmfield(options, 'neuron'));
  assert_true(T.validity.eulerRate == 0 && C.validity.eulerRate < 0, 'the chain carries the Euler step itself');
  [~, ~, ~, rates] = plastnet(P, 11, bias, noiseD, zeros(N), struct('refractory', 'steps'));
  rates = counted_rates(rates, P);
  for g = 1:2
    x = rates(groups{g}); se = std(x) / sqrt(numel(x));
    check(sprintf('rate, discrete, bias %s (1/ms)', names{g}), mean(x), se, T.rates(groups{g}(1)));
    assert_true(abs(mean(x) - C.rates(groups{g}(1))) > 4 * se, ...
                sprintf('bias %s: the continuum neuron (%g) is within the tolerance', names{g}, C.rates(groups{g}(1))));
  end
end

function area_of_a_correlated_pair()
  % Unconnected 26-Hz neurons with common noise c = 0.05: the mean area of
  % the pair covariance over the correlogram's lags, all pairs of a run
  % together, the runs being the replicates (they share one common noise).
  % 12 runs give an SE of about 4 %, larger than the 2.5 % by which the
  % Euler step lowers the simulated areas: the case checks the chain's area
  % at that SE, it cannot tell the chain from the continuum neuron (twice
  % the neurons per run did not lower the SE, nor did the common-noise
  % power of the run as a control variate, correlated 0.1 with the area).
  % The C++ test PairAreaWithTheCommonNoiseAsControlVariate resolves it
  % (0.3 %), with 6000 neurons a run and the chain's linear prediction of
  % the population's output from the record as the control variate. This
  % statistic of 20 neurons scatters from run to run with a skewed
  % distribution, about 30 % a run over 200 runs (0.98 +- 0.02 of the
  % chain), so the SE of 12 runs is itself uncertain: these seeds give
  % 13.6 % a run and +2 SE.
  N = 20; bias = 2.4 * ones(N, 1); noiseD = 16 * ones(N, 1);
  P = population_params(N, 'tMax', 20200, 'tBurn', 200, 'dt', 0.1, 'inputCorr', 0.05, ...
                        'maxLag', 50, 'binWidth', 2);
  T = plastnet_theory(P, bias, noiseD, zeros(N), struct('pairs', [1 2], 'refractory', 'steps', 'neuron', 'discrete'));
  [~, ~, ~, widths] = plastnet_covariance(zeros(3, 51), ones(N, 1), P);
  theoryArea = sum(T.covariance .* widths, 2);
  seeds = 1:12;
  area = zeros(numel(seeds), 1);
  for s = 1:numel(seeds)
    spikes = plastnet(P, seeds(s), bias, noiseD, zeros(N), struct('spikes', true, 'refractory', 'steps'));
    area(s) = mean_area(spikes, 1:N, P);
  end
  check('pair area, discrete, c = 0.05', mean(area), std(area) / sqrt(numel(seeds)), theoryArea);
end

function a = mean_area(spikes, neurons, P)
  a = [];
  for i = neurons
    for j = neurons
      if j > i
        c = spike_correlogram(spikes, i, j, P(33), P(34), P(16), P(15));
        a(end+1) = sum(c) * P(34);
      end
    end
  end
  a = mean(a);
end

function power_density_at_dt_01()
  % 400 independent 26-Hz neurons at dt = 0.1, one seed: the spike-train
  % power density in 20-Hz bands from 2 to 200 Hz (windows of 500 ms)
  % against T.spectrum smoothed by the periodogram's Fejer kernel, the
  % neurons being the replicates (SE 0.2 %). The continuum neuron of the
  % same ramp misses by 0.8 to 1.5 % (more than 4 SE) in most bands, the
  % Euler step's error that the chain carries (the continuum's own test
  % runs at dt = 0.025 for it); the case must tell the two apart.
  N = 400; window = 500; bias = 2.4 * ones(N, 1); noiseD = 16 * ones(N, 1);
  P = population_params(N, 'tMax', 20500, 'tBurn', 500, 'dt', 0.1, 'inputCorr', 0);
  P3 = population_params(3, 'tMax', 20500, 'tBurn', 500, 'dt', 0.1, 'inputCorr', 0);
  T = plastnet_theory(P3, bias(1:3), noiseD(1:3), zeros(3), struct('refractory', 'steps', 'neuron', 'discrete'));
  C = plastnet_theory(P3, bias(1:3), noiseD(1:3), zeros(3), struct('refractory', 'steps'));
  spikes = plastnet(P, 7, bias, noiseD, zeros(N), struct('spikes', true, 'refractory', 'steps'));
  [S, f] = spike_power(spikes, 1:N, P(16), P(15), window, 'fMax', 0.2);
  bands = reshape(2:101, 10, 10);                % frequency indices k + 1, k = 1 ... 100
  perNeuron = squeeze(mean(reshape(S(:, bands), N, 10, 10), 2));
  expected = expected_periodogram(T.freqs, T.spectrum(1, :), f, window);
  expected = mean(expected(bands), 1);
  continuum = expected_periodogram(C.freqs, C.spectrum(1, :), f, window);
  continuum = mean(continuum(bands), 1);
  apart = 0;
  for b = 1:10
    se = std(perNeuron(:, b)) / sqrt(N);
    check(sprintf('power density, %3d-%3d Hz (1/ms)', 20 * b - 18, 20 * b), mean(perNeuron(:, b)), se, expected(b));
    apart = apart + (abs(mean(perNeuron(:, b)) - continuum(b)) > 4 * se);
  end
  assert_true(apart >= 5, sprintf('the continuum neuron is within the tolerance in %d of 10 bands', 10 - apart));
end

function refusals()
  N = 3; bias = [1.9; 2.4; 2.4]; noiseD = [16; 16; 16];
  P = population_params(N, 'tMax', 1000, 'dt', 0.1);
  id = 'plastnet_theory:badInput';
  bad = {
    struct('neuron', 'chain')                        % not a neuron model
    struct('neuron', 1)
    struct('neuron', 'discrete', 'dV', 0.8)          % above the one-step deviation sqrt(2*16*0.1*0.1) = 0.57
  };
  for k = 1:numel(bad)
    expect_error_id(@() plastnet_theory(P, bias, noiseD, zeros(N), bad{k}), id);
  end
  try
    plastnet_theory(P, bias, [16; 1; 16], zeros(N), struct('neuron', 'discrete', 'dV', 0.3));
    error('test:noError', 'a grid step above the weaker neuron''s one-step deviation was accepted');
  catch err
    assert_true(strcmp(err.identifier, id) && ~isempty(strfind(err.message, 'neuron 2')), err.message);
  end
end
