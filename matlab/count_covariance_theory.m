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
%   the kernel (1/(40*WINDOW)) that holds every frequency of T.freqs. Above
%   the last frequency the cross-spectrum is taken as 0 and each power
%   spectrum as its last value S (it tends to the rate), integrated
%   against the kernel for any window: its share of a variance is about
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
% 40 points per lobe of the kernel, and the spectrum's own frequencies, so
% that a window short against the frequency step still sees its shape.
grid = unique([0:1 / (40 * window):fLast, freqs]);
if numel(freqs) == 1
  onGrid = values * ones(size(grid));
else
  onGrid = interp1(freqs, values, grid, 'linear');
  onGrid(grid < freqs(1)) = values(1);
end
total = 2 * trapz(grid, onGrid .* fejer_kernel(grid, window));
if tendsToLast
  total = total + 2 * values(end) * kernel_above(fLast, window);
end
end

function k = fejer_kernel(f, window)
k = (sin(pi * f * window) ./ (pi * f)) .^ 2;
k(f == 0) = window ^ 2;
end

function area = kernel_above(f0, window)
% The integral of K over f > f0, for any window: window/pi times the
% integral of sin(x)^2/x^2 from a0 = pi*f0*window on, by quadrature up to a
% whole number of lobes, at least 40 past a0, and beyond that, from a = a
% multiple of pi on, as 1/(2a) - 1/(4a^3) + O(a^-5) (6e-9 of it at 40*pi).
a0 = pi * f0 * window;
lobes = ceil(a0 / pi) + 40;
a = pi * lobes;
edges = pi * (floor(a0 / pi) + 1:lobes - 1);
body = quadgk(@(x) (sin(x) ./ x) .^ 2, a0, a, 'Waypoints', edges, 'RelTol', 1e-10, 'AbsTol', 0, ...
              'MaxIntervalCount', 2000);
area = window / pi * (body + 1 / (2 * a) - 1 / (4 * a ^ 3));
end
