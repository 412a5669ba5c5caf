function [c, lags] = spike_correlogram(spikes, a, b, maxLag, binWidth, tStart, tEnd)
%SPIKE_CORRELOGRAM  Cross-covariance density of two neurons from spike times.
%
%   [C, LAGS] = SPIKE_CORRELOGRAM(SPIKES, A, B, MAXLAG, BINWIDTH, TSTART, TEND)
%
%   The correlogram of any pair of neurons, from the spike times that
%   PLASTNET returns with struct('spikes', true), normalised on the counted
%   span T = TEND - TSTART so that it estimates the covariance density
%   C(A, B, tau) = <y_a(t + tau) y_b(t)> - r_a*r_b of the two spike trains,
%   with the lag tau = t_a - t_b (PLASTNET's and PLASTNET_THEORY's
%   convention). Only spikes in [TSTART, TEND) count. Bin m covers the lags
%   [(m - 1/2)*BINWIDTH, (m + 1/2)*BINWIDTH), m = -nBins ... nBins with
%   nBins = ceil(MAXLAG/BINWIDTH) (lags are taken to a millionth of a bin
%   first, so a lag on an edge, as spike times on a time grid give, goes
%   to the bin above whatever the rounding of the times), and
%
%     C(m) = H(m) / (BINWIDTH * mean over the bin of (T - |tau|)) - r_a*r_b,
%
%   H(m) the number of spike pairs with a lag in the bin and r = count / T:
%   a lag tau fits into T - |tau| of the span, so every bin is an unbiased
%   estimate however long its lag. With BINWIDTH = dt the bins are the
%   simulation's lag steps, and sums over them reproduce the exact spans of
%   PLASTNET's columns. For A == B a spike pairs with itself at lag 0, so
%   the centre bin holds the spike train's own delta, r/BINWIDTH.
%
%   Units: ms; C per ms^2 (1e6 * C is in Hz^2); its sum times BINWIDTH is
%   the area of the covariance (per ms).
%
%   Inputs (real doubles):
%     SPIKES    2-by-S spike times (ms, row 1) and 1-based neuron indices
%               (row 2), output 1 of PLASTNET with struct('spikes', true)
%     A, B      neuron indices (whole numbers >= 1, of any numeric class)
%     MAXLAG    largest lag (ms, > 0)
%     BINWIDTH  bin width (ms, > 0)
%     TSTART, TEND  the counted span (ms), TEND - TSTART > nBins*BINWIDTH + BINWIDTH/2
%
%   Outputs:
%     C     1-by-(2*nBins+1) covariance density (1/ms^2); NaN when B has no
%           spike in the span
%     LAGS  1-by-(2*nBins+1) bin centres m*BINWIDTH (ms)
%
%   Errors (identifier spike_correlogram:badInput): a non-double or complex
%   input, SPIKES not 2-by-S or with a spike time that is not finite, a
%   neuron index (in SPIKES too) that is not a whole number >= 1, MAXLAG
%   or BINWIDTH not positive and finite, a span that is not longer than
%   the largest lag; spike_correlogram:nargin for a wrong number of inputs.
%
%   Example (the pair (1, 3) of a run, as PLASTNET_COVARIANCE sees it):
%     P = simparams('tMax', 20000, 'tBurn', 500, 'inputCorr', 0.1, 'nA', 3, 'nB', 0);
%     spikes = plastnet(P, 1, [1.9; 2.1; 2.4], 16 * ones(3, 1), zeros(3), ...
%                       struct('spikes', true));
%     [C, lags] = spike_correlogram(spikes, 1, 3, 50, 2, P(16), P(15));
%     plot(lags, 1e6 * C);
%
%   See also PLASTNET, PLASTNET_COVARIANCE, PLASTNET_THEORY, SPIKE_POWER.

if nargin ~= 7
  error('spike_correlogram:nargin', 'spike_correlogram takes 7 inputs, got %d', nargin);
end
check_spikes('spike_correlogram', spikes);
check_index('A', a); check_index('B', b);
a = double(a); b = double(b);
check_positive('MAXLAG', maxLag); check_positive('BINWIDTH', binWidth);
check_finite('TSTART', tStart); check_finite('TEND', tEnd);
nBins = ceil(maxLag / binWidth);
reach = (nBins + 0.5) * binWidth;
span = tEnd - tStart;
if span <= reach
  error('spike_correlogram:badInput', ...
        'the span TEND - TSTART = %g ms must be longer than the largest lag, %g ms', span, reach);
end

ta = spike_times_of(spikes, a, tStart, tEnd);
tb = spike_times_of(spikes, b, tStart, tEnd);
lags = (-nBins:nBins) * binWidth;
if isempty(tb)
  c = nan(1, 2 * nBins + 1);
  return;
end
lagValues = pair_lags(ta, tb, reach + binWidth / 1000);   % the bins decide at the edges
% Spike times on a time grid put lags exactly on bin edges, where rounding
% of the times would decide the bin at random (and the outer edges bias
% the area by a lag step's rate product): lag/BINWIDTH is rounded to a
% millionth first, so that such lags go to the bin above.
bin = floor((round(lagValues / binWidth * 1e6) + 0.5e6) / 1e6);
bin = bin(abs(bin) <= nBins);
coincidences = accumarray(bin(:) + nBins + 1, 1, [2 * nBins + 1, 1])';
% The mean of T - |tau| over a bin: its centre's, except in the centre bin.
meanWeight = span - abs(lags);
meanWeight(nBins + 1) = span - binWidth / 4;
c = coincidences ./ (binWidth * meanWeight) - (numel(ta) / span) * (numel(tb) / span);
end

function t = spike_times_of(spikes, neuron, tStart, tEnd)
t = spikes(1, spikes(2, :) == neuron & spikes(1, :) >= tStart & spikes(1, :) < tEnd);
t = sort(t(:));
end

function lagValues = pair_lags(ta, tb, reach)
% Every lag ta(i) - tb(j) inside (-reach, reach), without forming all
% pairs: for each spike of a the spikes of b within reach are a contiguous
% run of the sorted tb.
first = count_at_most(tb, ta - reach) + 1;      % tb > ta - reach
last = count_below(tb, ta + reach);             % tb < ta + reach
runs = max(last - first + 1, 0);
total = sum(runs);
if total == 0
  lagValues = zeros(0, 1);
  return;
end
owner = zeros(total, 1);                        % which spike of a each pair has
starts = cumsum([1; runs(1:end-1)]);
hasRun = runs > 0;
owner(starts(hasRun)) = 1;
owner = cumsum(owner);
withRun = find(hasRun);
owner = withRun(owner);
offsetInRun = (1:total)' - starts(owner);
lagValues = ta(owner) - tb(first(owner) + offsetInRun);
end

function n = count_at_most(sorted, x)
% n(k) = number of entries of SORTED that are <= x(k), for sorted x.
[~, order] = sort([sorted; x]);                % stable: SORTED first at ties
n = find(order > numel(sorted)) - (1:numel(x))';
end

function n = count_below(sorted, x)
% n(k) = number of entries of SORTED that are < x(k), for sorted x.
[~, order] = sort([x; sorted]);                % stable: x first at ties
n = find(order <= numel(x)) - (1:numel(x))';
end

function check_index(name, x)
if ~isnumeric(x) || ~isscalar(x) || ~isreal(x) || ~isfinite(x) || x < 1 || x ~= fix(x)   % int32(3) too
  error('spike_correlogram:badInput', '%s must be a neuron index, a whole number >= 1', name);
end
end

function check_positive(name, x)
if ~isa(x, 'double') || ~isscalar(x) || ~isreal(x) || ~isfinite(x) || x <= 0
  error('spike_correlogram:badInput', '%s must be a positive finite scalar (ms)', name);
end
end

function check_finite(name, x)
if ~isa(x, 'double') || ~isscalar(x) || ~isreal(x) || ~isfinite(x)
  error('spike_correlogram:badInput', '%s must be a finite real scalar (ms)', name);
end
end
