function [S, f] = spike_power(spikes, neurons, tStart, tEnd, window, varargin)
%SPIKE_POWER  Power spectrum of spike trains from spike times, averaged over windows.
%
%   [S, F] = SPIKE_POWER(SPIKES, NEURONS, TSTART, TEND, WINDOW)
%   [S, F] = SPIKE_POWER(..., 'fMax', FMAX, 'average', true)
%
%   Estimates the power spectrum of the spike train y(t) = sum_j delta(t - t_j)
%   of each listed neuron, in the convention of PLASTNET_THEORY's
%   T.spectrum: two-sided, the transform of <y(t + tau) y(t)> - r^2, so it
%   includes the spike train's own delta and tends to the rate r at high
%   frequency. The span [TSTART, TEND) is cut into M = floor((TEND -
%   TSTART)/WINDOW) consecutive windows of length WINDOW (what is left over
%   at the end is not used); in each window the periodogram
%
%     |sum over the window's spikes of exp(-2i*pi*f*(t_j - windowStart))|^2 / WINDOW
%
%   is taken at the frequencies f = k/WINDOW, k = 1, 2, ..., where the mean
%   rate contributes nothing, and the windows' periodograms are averaged.
%   At f = 0 the estimate is the variance of the window counts divided by
%   WINDOW (sample variance over the M windows, so M >= 2 is needed). The
%   expectation of the estimate is the spectrum smoothed over about
%   1/WINDOW (the Fejer kernel); a few hundred ms resolve the structure of
%   a spike-train spectrum at rates of tens of Hz.
%
%   Units: ms; frequencies F in cycles per ms (0.01 is 10 Hz); S per ms
%   (1000 * S is in Hz).
%
%   Inputs (real doubles):
%     SPIKES   2-by-S spike times (ms, row 1) and 1-based neuron indices
%              (row 2), output 1 of PLASTNET with struct('spikes', true)
%     NEURONS  vector of neuron indices (whole numbers >= 1, any numeric class)
%     TSTART, TEND  the span (ms); spikes outside [TSTART, TEND) are not used
%     WINDOW   window length (ms, > 0), at most (TEND - TSTART)/2
%   Name-value options:
%     'fMax'     highest frequency (cycles per ms, >= 0; default 0.5, 500 Hz)
%     'average'  true averages the spectra of the listed neurons into one
%                row (default false)
%
%   Outputs:
%     S  numel(NEURONS)-by-F spectra (1/ms), one row per listed neuron in
%        the order given; 1-by-F with 'average'
%     F  1-by-F frequencies k/WINDOW, k = 0 ... floor(FMAX*WINDOW) (cycles per ms)
%
%   Errors (identifier spike_power:badInput): a non-double or complex
%   input, SPIKES not 2-by-S or with a spike time that is not finite, a
%   neuron index (in SPIKES too) that is not a whole number >= 1, a WINDOW
%   that is not positive or leaves fewer than two windows, an unknown
%   option or a bad option value (NaN included); spike_power:nargin for a
%   wrong number of inputs.
%
%   Example:
%     P = simparams('tMax', 20000, 'tBurn', 500, 'nA', 20, 'nB', 0);
%     spikes = plastnet(P, 1, 2.4 * ones(20, 1), 16 * ones(20, 1), zeros(20), ...
%                       struct('spikes', true));
%     [S, f] = spike_power(spikes, 1:20, P(16), P(15), 500, 'fMax', 0.2, 'average', true);
%     T = plastnet_theory(P, 2.4 * ones(20, 1), 16 * ones(20, 1), zeros(20));
%     plot(1000 * f, 1000 * S, '.', 1000 * T.freqs, 1000 * T.spectrum(1, :), '-');
%
%   See also PLASTNET, PLASTNET_THEORY, SPIKE_COUNT_CORRELATION, SPIKE_CORRELOGRAM.

if nargin < 5 || mod(nargin - 5, 2) ~= 0
  error('spike_power:nargin', 'spike_power takes 5 inputs and name-value pairs, got %d inputs', nargin);
end
[fMax, average] = spectrum_options(varargin);
check_spikes('spike_power', spikes);
if ~isnumeric(neurons) || ~isreal(neurons) || isempty(neurons) || ~isvector(neurons) ...
   || any(~isfinite(neurons) | neurons < 1 | neurons ~= fix(neurons))
  error('spike_power:badInput', 'NEURONS must be a nonempty vector of neuron indices (whole numbers >= 1)');
end
neurons = double(neurons);                       % indices of any numeric class
nWindows = count_windows('spike_power', tStart, tEnd, window);

k = 0:floor(fMax * window);
f = k / window;
S = zeros(numel(neurons), numel(k));
for n = 1:numel(neurons)
  S(n, :) = one_spectrum(spikes, neurons(n), tStart, window, nWindows, k);
end
if average
  S = mean(S, 1);
end
end

function s = one_spectrum(spikes, neuron, tStart, window, nWindows, k)
t = spikes(1, spikes(2, :) == neuron);
inWindow = floor((t - tStart) / window) + 1;
keep = inWindow >= 1 & inWindow <= nWindows;
t = t(keep); inWindow = inWindow(keep);
% Time within its window, in units of the window: every frequency k/WINDOW
% then has a whole number of cycles per window, so the mean rate drops out.
phase = (t - tStart - (inWindow - 1) * window) / window;
chunk = max(1, floor(2e6 / numel(k)));            % spikes per block of the phase matrix
sums = zeros(nWindows, numel(k));
for first = 1:chunk:numel(t)
  block = first:min(first + chunk - 1, numel(t));
  terms = exp(-2i * pi * phase(block)' * k);
  owner = sparse(inWindow(block), 1:numel(block), 1, nWindows, numel(block));
  sums = sums + owner * terms;                   % each window's sum of its spikes' terms
end
s = mean(abs(sums) .^ 2, 1) / window;
counts = accumarray(inWindow(:), 1, [nWindows 1]);
s(k == 0) = var(counts) / window;                 % the mean rate removed
end

function [fMax, average] = spectrum_options(pairs)
fMax = 0.5; average = false;
for p = 1:2:numel(pairs)
  name = pairs{p}; value = pairs{p + 1};
  if ~ischar(name)
    error('spike_power:badInput', 'option names must be strings');
  end
  switch lower(name)
    case 'fmax'
      if ~is_real_scalar(value) || value < 0
        error('spike_power:badInput', 'fMax must be a finite scalar >= 0 (cycles per ms)');
      end
      fMax = value;
    case 'average'
      if ~(islogical(value) || isnumeric(value)) || ~isscalar(value) || ~isreal(value) || isnan(value)
        error('spike_power:badInput', 'average must be true or false (not NaN)');
      end
      average = logical(value);
    otherwise
      error('spike_power:badInput', 'unknown option %s (known: fMax, average)', name);
  end
end
end

function ok = is_real_scalar(x)
ok = isa(x, 'double') && isscalar(x) && isreal(x) && isfinite(x);
end
