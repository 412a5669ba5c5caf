function test_theory_second_order()
  % options.order 2 against plastnet: the excess of unconnected pairs'
  % covariance areas over linear response at inputCorr 0.2, and the
  % option itself (its refusals, order 1 the default, the discrete neuron).
  % Seeds are fixed; a comparison passes when
  % |simulation - theory| <= 4 SE.
  theory_test_helpers;
  timed(@excess_of_pairs_with_common_input);
  timed(@option_and_refusals);
end

function excess_of_pairs_with_common_input()
  % 200 neurons at bias 1.9 (8 Hz) and 200 at 2.4 (26 Hz), unconnected,
  % inputCorr 0.2, on the 'steps' clock, 16 runs (the replicates: all pairs
  % of a run share its common noise). Per run and kind of pair, the mean
  % area over the correlogram's lags (maxLag 25: 0.7 times the SE of 50, with
  % the same excess per unit area) of all its pairs, from the spike
  % counts per step of two disjoint groups (no neuron pairs with itself),
  % less the same area of the linear response to the run's own common
  % noise (output 2, filtered by the discrete-time neuron's
  % susceptibility): this control variate takes the run's sample of the
  % common noise and the Euler step out of the linear part and leaves the
  % excess, whose expectation order 2 predicts. What remains is mostly the
  % product of the linear and the second-order response, of mean zero,
  % which the lag area of the linear response with its own centred square
  % follows (correlated 0.9 at 8 Hz): a second control variate, of mean
  % zero, its coefficient fitted over the runs.
  half = 100; N = 4 * half;
  groups = {1:half, half + (1:half), 2 * half + (1:half), 3 * half + (1:half)};
  kinds = {[1 2], [1 3], [3 4]};                       % the groups of each kind's pairs
  bias = [1.9 * ones(2 * half, 1); 2.4 * ones(2 * half, 1)]; noiseD = 16 * ones(N, 1);
  c = 0.2;
  P = population_params(N, 'tMax', 20200, 'tBurn', 200, 'dt', 0.1, 'inputCorr', c, ...
                        'maxLag', 25, 'binWidth', 2);
  options = struct('pairs', [1, half + 1; 1, 2 * half + 1; 2 * half + 1, 3 * half + 1], 'refractory', 'steps');
  linear = plastnet_theory(P, bias, noiseD, zeros(N), options);
  second = plastnet_theory(P, bias, noiseD, zeros(N), setfield(options, 'order', 2));
  discrete = plastnet_theory(P, bias, noiseD, zeros(N), setfield(options, 'neuron', 'discrete'));
  [~, ~, lags, widths] = plastnet_covariance(zeros(3, 2 * ceil(P(33) / P(34)) + 1), ones(N, 1), P);
  linearArea = sum(linear.covariance .* widths, 2)';
  excessTheory = sum(second.covariance .* widths, 2)' - linearArea;
  dt = P(17);
  steps = [round(lags(1) / dt - (widths(1) / dt - 1) / 2), round(lags(end) / dt + (widths(end) / dt - 1) / 2)];
  amplitude = sqrt(c) * sqrt(2 * 16 * P(5) * P(1));    % sqrt(c) sigma, sigma^2 = 2 noiseD cm gL

  seeds = 1:16;
  excess = zeros(numel(seeds), 3);
  cross = zeros(numel(seeds), 3);
  for s = 1:numel(seeds)
    [spikes, common] = plastnet(P, seeds(s), bias, noiseD, zeros(N), struct('spikes', true, 'refractory', 'steps'));
    counted = round(P(16) / dt) + 1 : numel(common);    % the steps from tBurn on
    step = round(spikes(1, :) / dt) - counted(1) + 1;  % step s (0-based) runs at time (s + 1)*dt
    counts = zeros(numel(counted), 4);
    for g = 1:4
      counts(:, g) = accumarray(step(ismember(spikes(2, :), groups{g}))', 1, [numel(counted), 1]);
    end
    response = linear_response_counts(common, discrete.susceptibility([1, 2 * half + 1], :), discrete.freqs, ...
                                      amplitude, dt);
    response = response(counted, [1 1 2 2]);           % by group
    for k = 1:3
      a = kinds{k}(1); b = kinds{k}(2);
      la = response(:, a); lb = response(:, b);
      excess(s, k) = lag_area(counts(:, a), counts(:, b), steps, dt) / (half * half) - lag_area(la, lb, steps, dt);
      cross(s, k) = lag_area(la, lb .^ 2 - mean(lb .^ 2), steps, dt) + lag_area(la .^ 2 - mean(la .^ 2), lb, steps, dt);
    end
  end
  names = {'excess, 8 with 8 Hz (1/ms)', 'excess, 8 with 26 Hz (1/ms)', 'excess, 26 with 26 Hz (1/ms)'};
  for k = 1:3
    [mean0, se] = intercept(excess(:, k), cross(:, k));
    check(names{k}, mean0, se, excessTheory(k));
    printf('    per unit inputCorr, of the linear area: simulation %.3f +- %.3f, theory %.3f\n', ...
           mean0 / linearArea(k) / c, se / linearArea(k) / c, excessTheory(k) / linearArea(k) / c);
  end
  % The 8-Hz pairs' excess is resolved, not only consistent.
  [mean0, se] = intercept(excess(:, 1), cross(:, 1));
  assert_true(mean0 > 3 * se, sprintf('the 8-Hz excess %g is not resolved (SE %g)', mean0, se));
end

function [b0, se] = intercept(y, x)
  % Least squares y = b0 + b1*x, x of mean zero: b0 and its standard error.
  X = [ones(numel(y), 1), x];
  b = X \ y;
  residual = y - X * b;
  covariance = (residual' * residual) / (numel(y) - 2) * inv(X' * X);
  b0 = b(1); se = sqrt(covariance(1, 1));
end

function x = linear_response_counts(common, susceptibility, freqs, amplitude, dt)
  % Expected spike counts per step of neurons with the given
  % susceptibilities (rows) driven by the common current
  % amplitude*xi/sqrt(dt) of the run (xi = output 2), by FFT over the whole
  % record: A(f) linear between the theory's frequencies, constant beyond.
  n = numel(common);
  m = 2 ^ nextpow2(n + 2000);                           % zeros after the record: no wrap-around
  current = zeros(m, 1); current(1:n) = amplitude * common(:) / sqrt(dt);
  transform = fft(current) * dt;
  f = (0:m / 2)' / (m * dt);
  x = zeros(n, rows(susceptibility));
  for r = 1:rows(susceptibility)
    a = interp1(freqs(:), susceptibility(r, :).', min(max(f, freqs(1)), freqs(end)));
    full = [a; conj(a(end - 1:-1:2))];
    y = real(ifft(full .* transform)) / dt;             % rate (1/ms)
    x(:, r) = y(1:n) * dt;                             % expected count per step
  end
end

function area = lag_area(x, y, steps, dt)
  % sum over lag steps d = steps(1) ... steps(2) of the covariance of
  % x(k + d) and y(k), each over the K - |d| products it has, divided by dt.
  n = numel(x); m = 2 ^ nextpow2(2 * n);
  x = x - mean(x); y = y - mean(y);
  product = real(ifft(fft(x, m) .* conj(fft(y, m))));
  d = steps(1):steps(2);
  atLag = product(mod(d, m) + 1) ./ (n - abs(d(:)));
  area = sum(atLag) / dt;
end

function option_and_refusals()
  N = 3; bias = [1.9; 2.4; 2.4]; noiseD = [16; 16; 16];
  P = population_params(N, 'tMax', 1000, 'inputCorr', 0.1);
  id = 'plastnet_theory:badInput';
  bad = {struct('order', 3), struct('order', 1.5), struct('order', 'two'), struct('order', [1 2])};
  for k = 1:numel(bad)
    expect_error_id(@() plastnet_theory(P, bias, noiseD, zeros(N), bad{k}), id);
  end
  % order 1 is the default to the bit, and with inputCorr 0 order 2 adds nothing.
  options = struct('freqs', linspace(0.005, 0.3, 12));
  assert_true(isequaln(plastnet_theory(P, bias, noiseD, zeros(N), options), ...
                       plastnet_theory(P, bias, noiseD, zeros(N), setfield(options, 'order', 1))), 'order 1 is the default');
  % The discrete neuron takes the continuum neuron's term (on the clock's
  % ramp): the same addition to its first order.
  steps = struct('freqs', options.freqs, 'refractory', 'steps', 'dV', 0.05);
  discrete = setfield(steps, 'neuron', 'discrete');
  added = @(o) plastnet_theory(P, bias, noiseD, zeros(N), setfield(o, 'order', 2)).covariance - ...
               plastnet_theory(P, bias, noiseD, zeros(N), o).covariance;
  addedToContinuum = added(steps);
  assert_true(all(abs(added(discrete)(:) - addedToContinuum(:)) <= 1e-9 * max(abs(addedToContinuum(:)))) && ...
              any(addedToContinuum(:) ~= 0), 'order 2 adds the same term to the discrete neuron');
  P(14) = 0;
  assert_true(isequal(plastnet_theory(P, bias, noiseD, zeros(N), options).covariance, ...
                      plastnet_theory(P, bias, noiseD, zeros(N), setfield(options, 'order', 2)).covariance), ...
              'inputCorr 0 leaves nothing to add');
end
