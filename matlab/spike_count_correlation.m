function [rho, counts] = spike_count_correlation(spikes, a, b, tStart, tEnd, window)
%SPIKE_COUNT_CORRELATION  Correlation coefficient of two neurons' spike counts in windows.
%
%   RHO = SPIKE_COUNT_CORRELATION(SPIKES, A, B, TSTART, TEND, WINDOW)
%   [RHO, COUNTS] = SPIKE_COUNT_CORRELATION(...)
%
%   Cuts the span [TSTART, TEND) into M = floor((TEND - TSTART)/WINDOW)
%   consecutive windows of length WINDOW (what is left over at the end is
%   not used), counts the spikes of neurons A and B in each, and returns
%   the correlation coefficient of the two counts over the windows,
%
%     RHO = cov(n_a, n_b) / sqrt(var(n_a) * var(n_b)),
%
%   the quantity that COUNT_COVARIANCE_THEORY predicts from
%   PLASTNET_THEORY. Windows much longer than the correlation time of the
%   spike trains (tens of ms) give the area of the cross-covariance over
%   the geometric mean of the Fano factors; short windows give less.
%   Consecutive windows of one run are not independent samples when the
%   trains are correlated over times comparable to WINDOW.
%
%   Units: ms; RHO is dimensionless.
%
%   Inputs (real doubles):
%     SPIKES   2-by-S spike times (ms, row 1) and 1-based neuron indices
%              (row 2), output 1 of PLASTNET with struct('spikes', true)
%     A, B     neuron indices (whole numbers >= 1, of any numeric class)
%     TSTART, TEND  the span (ms)
%     WINDOW   window length (ms, > 0), at most (TEND - TSTART)/2
%
%   Outputs:
%     RHO     scalar correlation coefficient; NaN when either count does not
%             vary over the windows
%     COUNTS  M-by-2 spike counts of A and B in each window
%
%   Errors (identifier spike_count_correlation:badInput): a non-double or
%   complex input, SPIKES not 2-by-S or with a spike time that is not
%   finite, a neuron index (in SPIKES too) that is not a whole number >= 1,
%   a WINDOW that is not positive or leaves fewer than two windows;
%   spike_count_correlation:nargin for a wrong number of inputs.
%
%   Example:
%     P = simparams('tMax', 50000, 'tBurn', 500, 'inputCorr', 0.1, 'nA', 3, 'nB', 0);
%     bias = [1.9; 2.1; 2.4];  D = 16 * ones(3, 1);
%     spikes = plastnet(P, 1, bias, D, zeros(3), struct('spikes', true));
%     rho = spike_count_correlation(spikes, 1, 2, P(16), P(15), 100)
%     T = plastnet_theory(P, bias, D, zeros(3));
%     rhoTheory = count_covariance_theory(T, 1, 100)
%
%   See also PLASTNET, COUNT_COVARIANCE_THEORY, SPIKE_POWER, SPIKE_CORRELOGRAM.

if nargin ~= 6
  error('spike_count_correlation:nargin', 'spike_count_correlation takes 6 inputs, got %d', nargin);
end
check_spikes('spike_count_correlation', spikes);
if ~is_index(a) || ~is_index(b)
  error('spike_count_correlation:badInput', 'A and B must be neuron indices (whole numbers >= 1)');
end
a = double(a); b = double(b);
nWindows = count_windows('spike_count_correlation', tStart, tEnd, window);
counts = [window_counts(spikes, a, tStart, window, nWindows), ...
          window_counts(spikes, b, tStart, window, nWindows)];
centred = counts - mean(counts, 1);
spread = sum(centred .^ 2, 1);
if any(spread == 0)
  rho = NaN;
else
  rho = sum(centred(:, 1) .* centred(:, 2)) / sqrt(spread(1) * spread(2));
end
end

function n = window_counts(spikes, neuron, tStart, window, nWindows)
inWindow = floor((spikes(1, spikes(2, :) == neuron) - tStart) / window) + 1;
inWindow = inWindow(inWindow >= 1 & inWindow <= nWindows);
n = accumarray(inWindow(:), 1, [nWindows 1]);
end

function ok = is_index(x)
ok = isnumeric(x) && isscalar(x) && isreal(x) && isfinite(x) && x >= 1 && x == fix(x);   % int32(3) too
end
