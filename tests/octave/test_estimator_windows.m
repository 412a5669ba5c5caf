function test_estimator_windows()
  % The estimators' lag axes, windows and normalisations on trains small
  % enough to count by hand: spans that start away from 0, spikes on the
  % span's and the windows' edges and outside them, lags of either sign,
  % and theory spectra that are complex or differ between the two neurons.
  correlogram_of_a_counted_train();
  periodogram_windows_start_at_tstart();
  count_windows_own_their_start();
  count_theory_takes_the_real_part_and_keeps_the_order();
end

function correlogram_of_a_counted_train()
  % Neuron 1 at 15 35 55 85 and neuron 2 at 17 38 54.5 75 85.2 in
  % [5, 105): the lags t1 - t2 within reach are -2, -3, +0.5 (bin 1, the
  % upper edge of bin 0) and -0.2 (bin 0). Neuron 1's spike at 4 lies
  % before the span and neuron 2's at 105 on its end: both are left out.
  % Each bin is its count over binWidth * (span - |lag|), the centre's over
  % span - binWidth/4, less the product of the counted rates (4/100 * 5/100).
  spikes = [15 35 55 85 4, 17 38 54.5 75 85.2 105; ones(1, 5), 2 * ones(1, 6)];
  [c, lags] = spike_correlogram(spikes, 1, 2, 5, 1, 5, 105);
  assert_true(isequal(lags, -5:5), sprintf('lags %s', mat2str(lags)));
  span = 100;
  counts = zeros(1, 11);
  counts(lags == -3) = 1; counts(lags == -2) = 1; counts(lags == 0) = 1; counts(lags == 1) = 1;
  weight = span - abs(lags);
  weight(lags == 0) = span - 1 / 4;
  expected = counts ./ weight - (4 / span) * (5 / span);
  assert_true(max(abs(c - expected)) < 1e-15, sprintf('correlogram %s, expected %s', mat2str(c, 6), ...
                                                      mat2str(expected, 6)));
  % The second neuron first: the lags change sign (0.2 to bin 0, -0.5 to
  % bin 0 as well, the lower edge of the bin being its own).
  reversed = spike_correlogram(spikes, 2, 1, 5, 1, 5, 105);
  counts = zeros(1, 11);
  counts(lags == 3) = 1; counts(lags == 2) = 1; counts(lags == 0) = 2;
  expected = counts ./ weight - (4 / span) * (5 / span);
  assert_true(max(abs(reversed - expected)) < 1e-15, sprintf('reversed correlogram %s', mat2str(reversed, 6)));
end

function periodogram_windows_start_at_tstart()
  % Windows of 100 ms from tStart = 50: neuron 1 fires at 55, 65, ..., 445
  % (10 spikes in every window, in phase at multiples of 0.1 cycles/ms,
  % |10|^2/100 = 1 there and 0 at the other k/100), neuron 2 fires 1, 2,
  % 3, 4 times in the four windows, just after each start (count variance
  % 5/3 over 100 ms at f = 0). Spikes before tStart, at 20, and from tEnd
  % = 450 on are left out.
  first = 55:10:445;
  second = [];
  for w = 1:4
    second = [second, 50 + 100 * (w - 1) + (1:w)];
  end
  spikes = [first, 20, 450, second, 20, 455; ones(1, numel(first) + 2), 2 * ones(1, numel(second) + 2)];
  [S, f] = spike_power(spikes, [1 2], 50, 450, 100, 'fMax', 0.2);
  assert_true(max(abs(f - (0:20) / 100)) < 1e-15, 'frequencies k/window');
  expected = zeros(1, 21);
  expected([11 21]) = 1;
  assert_true(max(abs(S(1, :) - expected)) < 1e-12, sprintf('periodogram of neuron 1 %s', mat2str(S(1, :), 4)));
  assert_true(abs(S(2, 1) - var(1:4) / 100) < 1e-15, sprintf('S(0) of neuron 2 is %g', S(2, 1)));
  % At f = k/100 the four windows' sums of exp(-2 pi i k (t - start)/100)
  % over 1 ... w ms, squared and averaged, over 100 ms.
  k = 1:20;
  sums = zeros(4, 20);
  for w = 1:4
    sums(w, :) = sum(exp(-2i * pi * (1:w)' * k / 100), 1);
  end
  assert_true(max(abs(S(2, 2:end) - mean(abs(sums) .^ 2, 1) / 100)) < 1e-12, 'periodogram of neuron 2');
end

function count_windows_own_their_start()
  % Windows of 50 ms over [100, 400): a spike on a window's start belongs
  % to that window, one at 400 to none, one at 99.999 to none. Neuron 1
  % counts 1 2 1 3 1 2, neuron 2 counts 0 1 1 2 0 3.
  one = [100, 150, 150.5, 200, 250, 260, 270, 300, 350, 399.9, 400, 99.999];
  two = [150, 210, 250, 275, 350, 360, 370, 400];
  spikes = [one, two; ones(size(one)), 2 * ones(size(two))];
  [rho, counts] = spike_count_correlation(spikes, 1, 2, 100, 400, 50);
  countsOne = [1 2 1 3 1 2]'; countsTwo = [0 1 1 2 0 3]';
  assert_true(isequal(counts, [countsOne countsTwo]), sprintf('counts %s', mat2str(counts)));
  a = countsOne - mean(countsOne); b = countsTwo - mean(countsTwo);
  assert_true(abs(rho - sum(a .* b) / sqrt(sum(a .^ 2) * sum(b .^ 2))) < 1e-14, sprintf('rho %g', rho));
end

function count_theory_takes_the_real_part_and_keeps_the_order()
  % Poisson trains of rates 0.02 (neuron 1) and 0.05 (neuron 2), the pair
  % (2, 1), and a flat cross-spectrum of phase 1 rad: the variances are
  % r W in the pair's order, the covariance the real part's, c0 cos(1)
  % times (2W/pi) (Si(2a) - sin(a)^2/a) with a = pi fLast W. The imaginary
  % part is odd in f and integrates to nothing.
  fLast = 5; c0 = 0.003;
  T = struct('freqs', 0.001:0.001:fLast, 'pairs', [2 1]);
  T.spectrum = [0.02; 0.05] * ones(1, numel(T.freqs));
  T.crossSpectrum = c0 * exp(1i) * ones(1, numel(T.freqs));
  for window = [10 1e4]
    [rho, covariance, variances] = count_covariance_theory(T, 1, window);
    what = sprintf('window %g ms', window);
    assert_true(max(abs(variances ./ ([0.05 0.02] * window) - 1)) < 1e-6, ...
                sprintf('variances %s, %s', mat2str(variances, 6), what));
    top = pi * fLast * window;
    expected = 2 * c0 * cos(1) * window / pi * (sinint(2 * top) - sin(top) ^ 2 / top);
    assert_true(abs(covariance / expected - 1) < 1e-4, sprintf('covariance %g, expected %g, %s', ...
                                                               covariance, expected, what));
    assert_true(abs(rho - covariance / sqrt(prod(variances))) < 1e-12 * abs(rho), ['rho, ' what]);
  end
end
