function test_network_estimators()
  % The estimators of spike-train statistics: their lag axes, units and
  % normalisations on cases whose answer is known exactly, the agreement of
  % the two ways to get a covariance density (plastnet's output 3 and the
  % spike times), their refusals, and the examples of their help texts.
  column_centres_match_the_theory();
  output_three_and_spike_times_agree();
  theory_overlay_maps_to_theory_density();
  lags_on_bin_edges();
  spectrum_of_a_regular_train();
  count_correlation_of_known_counts();
  count_theory_of_flat_spectra();
  indices_of_any_numeric_class();
  refusals();
  help_examples_run();
  theory_page_example_runs();
end

function column_centres_match_the_theory()
  % (dt, binWidth, maxLag): even and odd stepsPerBin, one step per bin, a
  % binWidth that is not a multiple of dt, maxLag not a multiple of binWidth.
  cases = [0.1 2 50; 0.1 0.5 10; 0.1 0.3 5; 0.25 1 7; 0.1 0.1 3; 0.07 1.3 9.1; 0.2 1 4];
  for k = 1:size(cases, 1)
    P = simparams('tMax', 1000, 'tBurn', 100, 'dt', cases(k, 1), 'binWidth', cases(k, 2), ...
                  'maxLag', cases(k, 3), 'nA', 3, 'nB', 0);
    T = plastnet_theory(P, [1.9; 2.1; 2.4], 16 * ones(3, 1), zeros(3));
    nBins = ceil(cases(k, 3) / cases(k, 2));
    [~, ~, lags, widths] = plastnet_covariance(zeros(3, 2 * nBins + 1), 0.01 * ones(3, 1), P);
    what = sprintf('dt %g, binWidth %g, maxLag %g', cases(k, :));
    assert_true(isequal(isnan(lags), isnan(T.lags)), ['the same empty columns, ' what]);
    known = ~isnan(lags);
    assert_true(max(abs(lags(known) - T.lags(known))) < 1e-9, ['column centres equal T.lags, ' what]);
    steps = round(widths / cases(k, 1));
    assert_true(all(abs(widths - steps * cases(k, 1)) < 1e-12), ['whole steps per column, ' what]);
  end
  % The documented geometry of stepsPerBin = 5: the centre column covers
  % the lags -1 ... 2 steps, column nBins + 2 covers 3 ... 7, nBins covers -6 ... -2.
  P = simparams('tMax', 1000, 'tBurn', 100, 'dt', 0.1, 'binWidth', 0.5, 'maxLag', 10, 'nA', 3, 'nB', 0);
  [~, ~, lags, widths] = plastnet_covariance(zeros(3, 41), 0.01 * ones(3, 1), P);
  assert_true(max(abs(lags(20:22) - [-0.4 0.05 0.5])) < 1e-12 && max(abs(widths(20:22) - [0.5 0.4 0.5])) < 1e-12, ...
              'the centre and its neighbours for stepsPerBin = 5');
end

function output_three_and_spike_times_agree()
  % plastnet_covariance recovers the coincidence counts from output 3, and
  % spike_correlogram at one bin per step counts them from the spike times:
  % summed over each column's exact steps, the two must agree to rounding.
  % An odd stepsPerBin (3) and a counted span that is not tMax test both
  % normalisations.
  P = simparams('tMax', 8000, 'tBurn', 1500, 'dt', 0.1, 'binWidth', 0.3, 'maxLag', 6, ...
                'inputCorr', 0.3, 'nA', 3, 'nB', 0);
  bias = [2.0; 2.2; 2.4]; noiseD = 16 * ones(3, 1);
  [spikes, ~, corrs, rates] = plastnet(P, 11, bias, noiseD, zeros(3), struct('spikes', true));
  [cov, countedRates, lags, widths] = plastnet_covariance(corrs, rates, P);
  counts = accumarray(spikes(2, :)', 1, [3 1]);
  assert_true(max(abs(countedRates - counts / 6500)) < 1e-15, 'rates over the counted span');
  pairs = [1 2; 1 3; 2 3];
  span = 6500; dt = 0.1;
  for p = 1:3
    [perStep, stepLags] = spike_correlogram(spikes, pairs(p, 1), pairs(p, 2), 6.5, dt, 1500, 8000);
    % Undo spike_correlogram's normalisation to get the count of every step.
    rr = countedRates(pairs(p, 1)) * countedRates(pairs(p, 2));
    weight = span - abs(stepLags);
    weight(stepLags == 0) = span - dt / 4;
    perStepCount = (perStep + rr) * dt .* weight;
    for k = find(~isnan(lags))
      n = round(widths(k) / dt);
      steps = round(lags(k) / dt - (n - 1) / 2) + (0:n-1);
      count = sum(perStepCount(ismember(round(stepLags / dt), steps)));
      expected = count / (widths(k) * mean(span - abs(steps) * dt)) - rr;
      assert_true(abs(cov(p, k) - expected) <= 1e-9 * max(abs(cov(p, :))), ...
                  sprintf('pair %d column %d: %g from output 3, %g from spike times', p, k, cov(p, k), expected));
    end
  end
  % Without a counted spike of the second neuron both are NaN.
  [~, ~, corrsSilent, ratesSilent] = plastnet(P, 11, [0; 0; 2.4], noiseD, zeros(3));
  covSilent = plastnet_covariance(corrsSilent, ratesSilent, P);
  assert_true(ratesSilent(2) == 0 && all(isnan(covSilent(1, :))), 'a silent second neuron gives NaN');
end

function theory_overlay_maps_to_theory_density()
  % T.correlogram is the expectation of output 3 under its normalisation
  % (by tMax, rates by tMax); mapped by plastnet_covariance with the
  % expected output 4 it must give T.covariance, up to the covariance of
  % the two counts over the span (the product of two estimated rates),
  % about C(f=0)/tMax. A long burn-in makes the two normalisations differ
  % by far more than that.
  P = simparams('tMax', 20000, 'tBurn', 8000, 'inputCorr', 0.2, 'nA', 3, 'nB', 0, 'binWidth', 1.5);
  T = plastnet_theory(P, [1.9; 2.1; 2.4], 16 * ones(3, 1), zeros(3));
  cov = plastnet_covariance(T.correlogram, T.rates * (12000 / 20000), P);
  scale = max(abs(T.covariance(:)));
  assert_true(max(abs(cov(:) - T.covariance(:))) < 2e-3 * scale, ...
              sprintf('plastnet_covariance of T.correlogram is T.covariance (%g of its peak)', ...
                      max(abs(cov(:) - T.covariance(:))) / scale));
  assert_true(max(abs(T.correlogram(:) - T.covariance(:))) > 0.1 * scale, 'the two normalisations differ here');
end

function lags_on_bin_edges()
  % Spike times accumulated step by step, as plastnet's are, carry rounding
  % errors; lags of exactly +-1 and +-51 ms fall on bin edges (binWidth 2,
  % maxLag 50) and must go to the bin above: -51 to bin -25, -1 to 0, +1 to
  % 1, +51 out of range. Left to the rounding, the outer edges would add or
  % drop a lag step's share of r_a*r_b at random (a bias of the area).
  t = cumsum(0.1 * ones(1, 2^20 / 0.1));         % plastnet's times near 2^20 ms
  steps = 1e6 + (0:7) * 120000;                  % far apart: one group of spikes each
  lagSteps = [-510 -10 10 510];
  spikes = zeros(2, 0);
  for s = steps
    spikes = [spikes, [t(s); 1], [t(s - lagSteps); 2 2 2 2]];
  end
  [c, lags] = spike_correlogram(spikes, 1, 2, 50, 2, 0, t(end));
  assert_true(isequal(lags(c > 0), [-50 0 2]), sprintf('bins with counts: %s', mat2str(lags(c > 0))));
end

function spectrum_of_a_regular_train()
  % One spike every 10 ms: in 100 ms windows every spike has the same phase
  % at f = 0.1 (10 spikes: |10|^2/100 = 1), the phases cancel at the other
  % multiples of 0.01 below it, and the counts do not vary (S(0) = 0).
  % A second neuron, twice as fast, and one spike out of the span.
  times = [0.5:10:999.5, 2:5:1000, 1000.5];
  spikes = [times; ones(1, 100), 2 * ones(1, 200), 1];
  [S, f] = spike_power(spikes, [1 2], 0, 1000, 100, 'fMax', 0.2);
  assert_true(isequal(size(S), [2 21]) && max(abs(f - (0:20) / 100)) < 1e-15, 'frequencies k/window up to fMax');
  expected = zeros(2, 21);
  expected(1, [11 21]) = 1;                      % 10 spikes in phase at 0.1 and 0.2
  expected(2, 21) = 4;                           % 20 spikes in phase at 0.2
  assert_true(max(abs(S(:) - expected(:))) < 1e-12, 'periodogram of regular trains');
  Savg = spike_power(spikes, [1 2], 0, 1000, 100, 'fMax', 0.2, 'average', true);
  assert_true(max(abs(Savg - mean(expected, 1))) < 1e-12, 'average over the neurons');
  % Counts 1, 3, 1, 3, ... in 10 ms windows: variance 4/3 (M = 100, unbiased) over 10 ms.
  alternating = [];
  for w = 0:99
    alternating = [alternating, w * 10 + (1:(1 + 2 * mod(w, 2)))];
  end
  S0 = spike_power([alternating; ones(size(alternating))], 1, 0, 1000, 10, 'fMax', 0);
  assert_true(abs(S0 - var(1 + 2 * mod(0:99, 2)) / 10) < 1e-12, 'S(0) is the count variance per window length');
end

function count_correlation_of_known_counts()
  % Windows of 50 ms over [100, 400): counts of neuron 4 are 1 2 3 4 5 6,
  % of neuron 9 are 2 0 3 1 4 1; spikes outside the span are left out.
  countsA = 1:6; countsB = [2 0 3 1 4 1];
  spikes = zeros(2, 0);
  for w = 1:6
    t = 100 + (w - 1) * 50 + (1:countsA(w));
    spikes = [spikes, [t; 4 * ones(size(t))]];
    t = 100 + (w - 1) * 50 + 0.5 * (1:countsB(w));
    spikes = [spikes, [t; 9 * ones(size(t))]];
  end
  spikes = [spikes, [50 420; 4 9]];
  [rho, counts] = spike_count_correlation(spikes, 4, 9, 100, 420, 50);
  expected = corr(countsA', countsB');
  assert_true(isequal(counts, [countsA' countsB']), 'counts per window');
  assert_true(abs(rho - expected) < 1e-14, sprintf('rho %g, expected %g', rho, expected));
  assert_true(isnan(spike_count_correlation(spikes, 4, 5, 100, 420, 50)), 'a neuron without spikes gives NaN');
end

function count_theory_of_flat_spectra()
  % A Poisson train (S = r at every f) has count variance r*W for every
  % window, however short against the frequency step (the variance over the
  % mean must tend to 1, not grow as 1/W); a flat cross-spectrum C0 up to
  % fLast gives C0 times the kernel's integral over |f| < fLast, computed
  % here on its own as (2W/pi) times that of sin(x)^2/x^2 up to
  % a = pi*fLast*W, which is Si(2a) - sin(a)^2/a.
  r = 0.02; c0 = 0.003; fLast = 5;
  T = struct('freqs', 0.001:0.001:fLast, 'pairs', [1 2]);
  T.spectrum = r * ones(2, numel(T.freqs));
  T.crossSpectrum = c0 * ones(1, numel(T.freqs));
  for window = [1e-6 1e-3 0.05 0.3 1 100 1e4 1e7]
    [rho, covariance, variances] = count_covariance_theory(T, 1, window);
    what = sprintf('window %g ms', window);
    assert_true(max(abs(variances / (r * window) - 1)) < 1e-6, ...
                sprintf('Poisson variance over mean %g, %s', variances(1) / (r * window), what));
    top = pi * fLast * window;
    expected = 2 * c0 * window / pi * (sinint(2 * top) - sin(top) ^ 2 / top);
    assert_true(abs(covariance / expected - 1) < 1e-4, sprintf('covariance %g, expected %g, %s', ...
                                                               covariance, expected, what));
    assert_true(abs(rho - covariance / (r * window)) < 1e-6 * abs(rho), ['rho, ' what]);
  end
  % A sloped cross-spectrum C0 + C1*f (constant below the first frequency
  % f1, as the theory's spectra are taken), for windows whose kernel the
  % grid resolves up to fLast and for ones it takes as its lobe mean there.
  % With F(a) = Si(2a) - sin(a)^2/a and G(a) = (log(2a) + 0.5772... -
  % Ci(2a))/2 the integrals of sin(x)^2/x^2 and of sin(x)^2/x from 0 to a,
  % the covariance is (2W/pi)*(C0*F(a) + C1*f1*F(a1)) + (2*C1/pi^2)*(G(a) - G(a1)).
  c1 = -4e-4; f1 = T.freqs(1);
  T.crossSpectrum = c0 + c1 * T.freqs;
  F = @(a) sinint(2 * a) - sin(a) ^ 2 / a;
  G = @(a) (log(2 * a) + 0.5772156649015329 - cosint(2 * a)) / 2;
  for window = [10 1e4]
    [~, covariance] = count_covariance_theory(T, 1, window);
    a = pi * fLast * window; a1 = pi * f1 * window;
    expected = 2 * window / pi * (c0 * F(a) + c1 * f1 * F(a1)) + 2 * c1 / pi ^ 2 * (G(a) - G(a1));
    assert_true(abs(covariance / expected - 1) < 1e-6, sprintf('sloped covariance %.10g, expected %.10g, window %g', ...
                                                               covariance, expected, window));
  end
end

function indices_of_any_numeric_class()
  % A neuron or pair index given as int32(2) or uint8(1) is that index.
  spikes = [10 12 30 31 55 70 71 90; 1 2 1 2 2 1 2 1];
  assert_true(isequal(spike_correlogram(spikes, int32(1), uint8(2), 5, 1, 0, 100), ...
                      spike_correlogram(spikes, 1, 2, 5, 1, 0, 100)), 'spike_correlogram');
  assert_true(isequal(spike_count_correlation(spikes, int8(1), single(2), 0, 100, 20), ...
                      spike_count_correlation(spikes, 1, 2, 0, 100, 20)), 'spike_count_correlation');
  assert_true(isequal(spike_power(spikes, int32([1 2]), 0, 100, 20), spike_power(spikes, [1 2], 0, 100, 20)), ...
              'spike_power');
  T = struct('freqs', [0.1 0.2], 'spectrum', ones(2), 'crossSpectrum', [0.5 0.5], 'pairs', [1 2]);
  assert_true(isequal(count_covariance_theory(T, uint16(1), 3), count_covariance_theory(T, 1, 3)), ...
              'count_covariance_theory');
end

function refusals()
  P = simparams('tMax', 1000, 'tBurn', 100, 'nA', 3, 'nB', 0);
  corrs = zeros(3, 2 * ceil(P(33) / P(34)) + 1); rates = 0.01 * ones(3, 1);
  spikes = [1 2 3; 1 2 1];
  calls = {
    @() plastnet_covariance(corrs, rates),                              'plastnet_covariance:nargin'
    @() plastnet_covariance(corrs(:, 2:end), rates, P),                 'plastnet_covariance:badInput'
    @() plastnet_covariance(single(corrs), rates, P),                   'plastnet_covariance:badInput'
    @() plastnet_covariance(corrs, [0.01; 0.01], P),                    'plastnet_covariance:badInput'
    @() plastnet_covariance(corrs, [0.01; -1; 0.01], P),                'plastnet_covariance:badInput'
    @() plastnet_covariance(corrs, rates, P(1:30)),                     'plastnet_covariance:badInput'
    @() plastnet_covariance(corrs, rates, simparams(P, 'tBurn', 990)),  'plastnet_covariance:badInput'
    @() spike_correlogram(spikes, 1, 2, 50, 2, 0),                      'spike_correlogram:nargin'
    @() spike_correlogram(spikes(1, :), 1, 2, 50, 2, 0, 1000),          'spike_correlogram:badInput'
    @() spike_correlogram(spikes, 0, 2, 50, 2, 0, 1000),                'spike_correlogram:badInput'
    @() spike_correlogram(spikes, 1, 2.5, 50, 2, 0, 1000),              'spike_correlogram:badInput'
    @() spike_correlogram(spikes, 1, 2, -50, 2, 0, 1000),               'spike_correlogram:badInput'
    @() spike_correlogram(spikes, 1, 2, 50, NaN, 0, 1000),              'spike_correlogram:badInput'
    @() spike_correlogram(spikes, 1, 2, 50, 2, 0, 40),                  'spike_correlogram:badInput'
    @() spike_power(spikes, 1, 0, 1000),                             'spike_power:nargin'
    @() spike_power(spikes, [1 0], 0, 1000, 100),                    'spike_power:badInput'
    @() spike_power(spikes, 1, 0, 1000, 600),                        'spike_power:badInput'
    @() spike_power(spikes, 1, 0, 1000, 100, 'fmin', 1),             'spike_power:badInput'
    @() spike_power(spikes, 1, 0, 1000, 100, 'fMax', -1),            'spike_power:badInput'
    @() spike_power(spikes * 1i, 1, 0, 1000, 100),                   'spike_power:badInput'
    @() spike_count_correlation(spikes, 1, 2, 0, 1000, 0),              'spike_count_correlation:badInput'
    @() spike_count_correlation(spikes, 1, 2, 0, 1000, 700),            'spike_count_correlation:badInput'
    @() spike_count_correlation(spikes, 1, 2, 0, 1000),                 'spike_count_correlation:nargin'
    @() count_covariance_theory(struct('freqs', 1), 1, 100),            'count_covariance_theory:badInput'
    % A spike with a NaN or infinite time or neuron would be dropped unseen.
    @() spike_correlogram([1 NaN 3; 1 2 1], 1, 2, 50, 2, 0, 1000),     'spike_correlogram:badInput'
    @() spike_correlogram([1 2 3; 1 NaN 1], 1, 2, 50, 2, 0, 1000),     'spike_correlogram:badInput'
    @() spike_power([1 2 Inf; 1 1 1], 1, 0, 1000, 100),              'spike_power:badInput'
    @() spike_power([1 2 3; 1 0 1], 1, 0, 1000, 100),                'spike_power:badInput'
    @() spike_power(spikes, 1, 0, 1000, 100, 'average', NaN),        'spike_power:badInput'
    @() spike_count_correlation([1 2 3; 1 1.5 2], 1, 2, 0, 1000, 100), 'spike_count_correlation:badInput'
    @() spike_count_correlation([-Inf 2 3; 1 2 2], 1, 2, 0, 1000, 100), 'spike_count_correlation:badInput'
  };
  T = struct('freqs', [0.1 0.2], 'spectrum', ones(2), 'crossSpectrum', [1 1], 'pairs', [1 2]);
  calls(end+1, :) = {@() count_covariance_theory(T, 2, 100), 'count_covariance_theory:badInput'};
  calls(end+1, :) = {@() count_covariance_theory(T, 1, -1), 'count_covariance_theory:badInput'};
  calls(end+1, :) = {@() count_covariance_theory(setfield(T, 'freqs', [0.2 0.1]), 1, 1), ...
                     'count_covariance_theory:badInput'};
  calls(end+1, :) = {@() count_covariance_theory(setfield(T, 'freqs', [0.1 NaN]), 1, 1), ...
                     'count_covariance_theory:badInput'};
  calls(end+1, :) = {@() count_covariance_theory(setfield(T, 'spectrum', ones(2, 3)), 1, 1), ...
                     'count_covariance_theory:badInput'};
  for k = 1:size(calls, 1)
    expect_error_id(calls{k, 1}, calls{k, 2});
  end
  % The refusal of a spike names its column.
  message = '';
  try
    spike_correlogram([1 2 NaN; 1 2 1], 1, 2, 50, 2, 0, 1000);
  catch err
    message = err.message;
  end
  assert_true(~isempty(strfind(message, 'SPIKES(1, 3), a spike time, is NaN')), message);
end

function help_examples_run()
  % The example block of each help text runs as written.
  for name = {'plastnet_covariance', 'spike_correlogram', 'spike_power', 'spike_count_correlation'}
    text = help(name{1});
    lines = strsplit(text, "\n");
    first = find(~cellfun(@isempty, regexp(lines, '^\s*Example', 'once')), 1);
    assert_true(~isempty(first), ['help ' name{1} ' has an example']);
    code = {};
    for k = first+1:numel(lines)
      if isempty(regexp(lines{k}, '^\s{4,}\S', 'once')), break; end
      code{end+1} = lines{k};
    end
    old = get(0, 'defaultfigurevisible');
    set(0, 'defaultfigurevisible', 'off');
    cleanup = onCleanup(@() set(0, 'defaultfigurevisible', old));
    try
      evalc(strjoin(code, "\n"));
    catch err
      error('test:failed', 'the example of help %s fails: %s', name{1}, err.message);
    end
    close all;
  end
end

function theory_page_example_runs()
  % The documentation's example of the network theory runs as written.
  here = fileparts(mfilename('fullpath'));
  text = fileread(fullfile(here, '..', '..', 'docs', 'theory.md'));
  tokens = regexp(text, '## The network theory.*?```matlab\n(.*?)```', 'tokens', 'once');
  assert_true(~isempty(tokens), 'docs/theory.md has an example of the network theory');
  old = get(0, 'defaultfigurevisible');
  set(0, 'defaultfigurevisible', 'off');
  cleanup = onCleanup(@() set(0, 'defaultfigurevisible', old));
  evalc(strrep(tokens{1}, 'addpath build/octave', ''));
  close all;
end
