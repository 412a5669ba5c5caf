function [rho, covariance, variances] = count_covariance_theory(T, pairIndex, window)
%COUNT_COVARIANCE_THEORY  Spike-count covariance and correlation in windows, from PLASTNET_THEORY.
%
%   RHO = COUNT_COVARIANCE_THEORY(T, PAIRINDEX, WINDOW)
%   [RHO, COVARIANCE, VARIANCES] = COUNT_COVARIANCE_THEORY(T, PAIRINDEX, WINDOW)
%
%   The theory counterpart of SPIKE_COUNT_CORRELATION: for the pair
%   (a, b) = T.pairs(PAIRINDEX, :) of a PLASTNET_THEORY result T, the
%   covariance of the spike counts of a and b in a window of length WINDOW
%   and their correlation coefficient,
%
%     cov(n_a, n_b) = integral over all f of C(a, b, f) * K(f) df,
%     var(n_i)      = integral over all f of S_i(f) * K(f) df,
%     K(f) = sin(pi*f*WINDOW)^2 / (pi*f)^2    (the Fejer kernel, K(0) = WINDOW^2),
%     RHO  = cov(n_a, n_b) / sqrt(var(n_a) * var(n_b)),
%
%   with C = T.crossSpectrum(PAIRINDEX, :) and S_i = T.spectrum(i, :). The
%   negative frequencies give the complex conjugate, so each integral is
%   twice the real part of the one over f > 0. Between the frequencies of
%   T.freqs the spectra are taken as linear and below the first as
%   constant (as PLASTNET_THEORY itself does), on a grid fine enough for
%   the kernel (1/(40*WINDOW)) that holds every frequency of T.freqs, over
%   the kernel's first 400 lobes; beyond them (windows longer than
%   400/fLast) the lobes are far narrower than any feature of the spectra
%   and the kernel is taken as its mean over a lobe, 1/(2*(pi*f)^2), so
%   that a call costs the same for any window. Above the last frequency
%   the cross-spectrum is taken as 0 and each power spectrum as its last
%   value S (it tends to the rate), integrated against the kernel for any
%   window: its share of a variance is about
%   S/(pi^2*fLast) for windows much longer than 1/fLast (2 % of a Poisson
%   count's variance for WINDOW = 1 ms and fLast = 5) and tends to S*WINDOW
%   for short ones, so that the variance over the mean count tends to
%   S/rate (1 for a Poisson train) as WINDOW tends to 0.
%
%   Units: ms; frequencies in cycles per ms; COVARIANCE and VARIANCES are
%   in spikes^2, RHO is dimensionless.
%
%   Inputs:
%     T          a struct returned by PLASTNET_THEORY (fields freqs,
%                spectrum, crossSpectrum, pairs)
%     PAIRINDEX  row of T.pairs (whole number from 1 to size(T.pairs, 1),
%                of any numeric class)
%     WINDOW     window length (ms, > 0)
%
%   Outputs:
%     RHO         correlation coefficient of the counts
%     COVARIANCE  cov(n_a, n_b) (spikes^2)
%     VARIANCES   [var(n_a), var(n_b)] (spikes^2)
%
%   Errors (identifier count_covariance_theory:badInput): T without the
%   fields above or with frequencies that are not positive, finite and
%   increasing, or spectra without a column per frequency, a PAIRINDEX out
%   of range, a WINDOW that is not positive and finite;
%   count_covariance_theory:nargin for a wrong number of inputs.
%
%   Example: see SPIKE_COUNT_CORRELATION.
%
%   See also PLASTNET_THEORY, SPIKE_COUNT_CORRELATION, SPIKE_POWER.

if nargin ~= 3
  error('count_covariance_theory:nargin', 'count_covariance_theory takes 3 inputs, got %d', nargin);
end
if ~isstruct(T) || ~isscalar(T) || ~all(isfield(T, {'freqs', 'spectrum', 'crossSpectrum', 'pairs'}))
  error('count_covariance_theory:badInput', 'T must be a struct returned by plastnet_theory');
end
nPairs = size(T.pairs, 1);
if ~isnumeric(pairIndex) || ~isscalar(pairIndex) || ~isreal(pairIndex) || pairIndex < 1 ...
   || pairIndex > nPairs || pairIndex ~= fix(pairIndex)
  error('count_covariance_theory:badInput', 'PAIRINDEX must be a row of T.pairs, a whole number from 1 to %d', nPairs);
end
if ~isa(window, 'double') || ~isscalar(window) || ~isreal(window) || ~isfinite(window) || window <= 0
  error('count_covariance_theory:badInput', 'WINDOW must be a positive finite scalar (ms)');
end
freqs = T.freqs(:)';
if isempty(freqs)
  error('count_covariance_theory:badInput', 'T has no frequencies');
end
if ~isa(freqs, 'double') || ~isreal(freqs) || any(~isfinite(freqs) | freqs <= 0) || any(diff(freqs) <= 0)
  error('count_covariance_theory:badInput', 'T.freqs must be positive, finite and increasing (cycles per ms)');
end
a = T.pairs(pairIndex, 1); b = T.pairs(pairIndex, 2);
if size(T.spectrum, 2) ~= numel(freqs) || size(T.crossSpectrum, 2) ~= numel(freqs) ...
   || ~all([a b] >= 1 & [a b] <= size(T.spectrum, 1) & [a b] == fix([a b]))
  error('count_covariance_theory:badInput', ...
        'T.spectrum (a row per neuron) and T.crossSpectrum must have a column per frequency of T.freqs');
end
covariance = fejer_integral(freqs, T.crossSpectrum(pairIndex, :), window, false);
variances = [fejer_integral(freqs, T.spectrum(a, :), window, true), ...
             fejer_integral(freqs, T.spectrum(b, :), window, true)];
rho = covariance / sqrt(variances(1) * variances(2));
end

function total = fejer_integral(freqs, values, window, tendsToLast)
% Twice the real part of the integral over f >= 0 of values(f)*K(f): the
% values linear between the frequencies (constant below the first), and
% above the last one 0 or, for a power spectrum, its last value.
values = real(values(:)');
fLast = freqs(end);
% The kernel on a grid of 40 points per lobe, holding the spectrum's own
% frequencies so that a window short against their step still sees its
% shape, for the first 400 lobes; past them (long windows only) its lobes
% are far narrower than any feature of the spectrum, and it is replaced
% by its mean over a lobe, 1/(2*(pi*f)^2), from a whole lobe on, where the
% two differ by an oscillation whose share falls as 1/(f*WINDOW)^2. So the
% cost stays about 16000 points plus the frequencies for any window.
fResolved = min(fLast, 400 / window);
grid = unique([0:1 / (40 * window):fResolved, freqs(freqs < fResolved), fResolved]);
total = 2 * trapz(grid, spectrum_at(freqs, values, grid) .* fejer_kernel(grid, window));
if fResolved < fLast
  total = total + 2 * lobe_mean_integral(freqs, values, fResolved);
end
if tendsToLast
  total = total + 2 * values(end) * kernel_above(fLast, window);
end
end

function s = spectrum_at(freqs, values, f)
if numel(freqs) == 1
  s = values * ones(size(f));
else
  s = interp1(freqs, values, f, 'linear');
  s(f < freqs(1)) = values(1);
end
end

function total = lobe_mean_integral(freqs, values, f0)
% The integral from f0 to the last frequency of values(f)/(2*(pi*f)^2),
% exact for the values linear between the frequencies:
% the integral of (alpha + beta*f)/f^2 from a to b is
% alpha*(1/a - 1/b) + beta*log(b/a).
knots = [f0, freqs(freqs > f0)];
s = spectrum_at(freqs, values, knots);
a = knots(1:end-1); b = knots(2:end);
beta = diff(s) ./ (b - a);
alpha = s(1:end-1) - beta .* a;
total = sum(alpha .* (1 ./ a - 1 ./ b) + beta .* log(b ./ a)) / (2 * pi ^ 2);
end

function k = fejer_kernel(f, window)
k = (sin(pi * f * window) ./ (pi * f)) .^ 2;
k(f == 0) = window ^ 2;
end

function area = kernel_above(f0, window)
% The integral of K over f > f0, for any window: window/pi times the
% integral I(a0) of sin(x)^2/x^2 from a0 = pi*f0*window on. Far out,
% I(a) = 1/(2a) + sin(2a)/(4a^2) - cos(2a)/(4a^3) + O(a^-4) (1e-9 of it
% from a = 1000 on); nearer, quadrature up to a whole number of lobes, at
% least 40 past a0, and that expansion from there (6e-9 of the rest at
% 40*pi, where the sine vanishes).
a0 = pi * f0 * window;
if a0 >= 1000
  area = window / pi * far_integral(a0);
  return;
end
lobes = ceil(a0 / pi) + 40;
a = pi * lobes;
edges = pi * (floor(a0 / pi) + 1:lobes - 1);
body = quadgk(@(x) (sin(x) ./ x) .^ 2, a0, a, 'Waypoints', edges, 'RelTol', 1e-10, 'AbsTol', 0, ...
              'MaxIntervalCount', 2000);
area = window / pi * (body + 1 / (2 * a) - 1 / (4 * a ^ 3));
end

function total = far_integral(a)
total = 1 / (2 * a) + sin(2 * a) / (4 * a ^ 2) - cos(2 * a) / (4 * a ^ 3);
end
