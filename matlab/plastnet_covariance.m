function [cov, countedRates, lags, widths] = plastnet_covariance(corrs, rates, P)
%PLASTNET_COVARIANCE  Covariance density of PLASTNET's correlograms on the counted span.
%
%   [COV, COUNTEDRATES, LAGS, WIDTHS] = PLASTNET_COVARIANCE(CORRS, RATES, P)
%
%   PLASTNET counts spikes and coincidences from tBurn on but divides by the
%   whole duration tMax, so its output 3 is not the covariance density of
%   the counted spike trains: over the counted span T' = tMax - tBurn it is
%   too small by about T'/tMax, and a column at lag tau collects fewer
%   coincidences than one at lag 0 (a lag tau fits into T' - |tau| of the
%   span only). This function undoes both: it recovers the coincidence count
%   H of every column from output 3 and output 4 and returns
%
%     COV(p, k) = H / (WIDTHS(k) * mean over the column's lag steps d of
%                 (T' - |d*dt|)) - r'_a * r'_b,     r' = count / T',
%
%   the estimate of the covariance density C(a, b, tau) averaged over the
%   column's exact lag span, which PLASTNET_THEORY returns as T.covariance.
%
%   Units: ms; rates per ms; COV per ms^2 (1e6 * COV is in Hz^2).
%
%   Inputs (real double arrays, as PLASTNET returns them):
%     CORRS  3-by-(2*nBins+1), output 3 of PLASTNET: the pairs (1,2), (1,3),
%            (2,3), lag = spike time of the first minus that of the second
%     RATES  N-by-1 (N >= 3), output 4 of PLASTNET: counts / tMax (1/ms)
%     P      the SimParams vector of the call (at least 35 elements); read
%            are tMax, tBurn, dt, maxLag and binWidth
%
%   Outputs:
%     COV           3-by-(2*nBins+1) covariance density (1/ms^2); a row is
%                   NaN where CORRS is (the pair's second neuron has no
%                   counted spike), a column NaN when it collects no lag
%     COUNTEDRATES  N-by-1 rates over the counted span, RATES*tMax/T' (1/ms)
%     LAGS          1-by-(2*nBins+1) centre of each column's lag steps (ms):
%                   PLASTNET's columns are not centred on multiples of
%                   binWidth (the centre column covers the steps -(h-1) ... h
%                   with h = floor(stepsPerBin/2), for example)
%     WIDTHS        1-by-(2*nBins+1) exact span of each column (ms): the
%                   number of lag steps it collects times dt
%
%   Which lag steps a column collects follows PLASTNET's bin tables, with
%   stepsPerBin = ceil(binWidth/dt) and ringLength = ceil((maxLag +
%   binWidth/2)/dt) + 1: a lag of d >= 0 steps (d < ringLength) goes to bin
%   ceil((d - stepsPerBin/2)/stepsPerBin) of the positive side, a lag of -d
%   steps (1 <= d <= ringLength - 2) to bin ceil((d + 1 - stepsPerBin/2)/
%   stepsPerBin) of the negative side, bins beyond nBins are dropped, and
%   the centre column holds bin 0 of both sides.
%
%   Errors (identifier plastnet_covariance:badInput): a non-double, complex
%   or wrongly sized input, fewer than three rates, a negative rate, a
%   counted span tMax - tBurn that is not positive or not longer than the
%   longest lag of the correlograms; plastnet_covariance:nargin for a wrong
%   number of inputs.
%
%   Example:
%     P = simparams('tMax', 20000, 'tBurn', 500, 'inputCorr', 0.1, 'nA', 3, 'nB', 0);
%     bias = [1.9; 2.1; 2.4];  D = 16 * ones(3, 1);
%     [~, ~, corrs, rates] = plastnet(P, 1, bias, D, zeros(3));
%     [C, r, lags] = plastnet_covariance(corrs, rates, P);
%     T = plastnet_theory(P, bias, D, zeros(3));
%     plot(lags, 1e6 * C(1, :), '.', T.lags, 1e6 * T.covariance(1, :), '-');
%
%   See also PLASTNET, PLASTNET_THEORY, SPIKE_CORRELOGRAM.

if nargin ~= 3
  error('plastnet_covariance:nargin', 'plastnet_covariance takes 3 inputs (CORRS, RATES, P), got %d', nargin);
end
require_real('P', P);
if numel(P) < 35
  error('plastnet_covariance:badInput', 'P must be a SimParams vector of at least 35 elements, got %d', numel(P));
end
tMax = P(15); tBurn = P(16); dt = P(17); maxLag = P(33); binWidth = P(34);
if ~all(isfinite([tMax tBurn dt maxLag binWidth])) || dt <= 0 || maxLag <= 0 || binWidth <= 0
  error('plastnet_covariance:badInput', 'P must hold finite tMax and tBurn and positive dt, maxLag and binWidth');
end
[steps, column, nBins] = correlogram_lag_steps(dt, maxLag, binWidth);
counted = tMax - tBurn;
if counted <= max(abs(steps)) * dt
  error('plastnet_covariance:badInput', ...
        'the counted span tMax - tBurn = %g ms must be longer than the longest lag, %g ms', ...
        counted, max(abs(steps)) * dt);
end
require_real('CORRS', corrs);
if ~isequal(size(corrs), [3, 2 * nBins + 1])
  error('plastnet_covariance:badInput', 'CORRS must be 3-by-%d (output 3 of plastnet for this P), got %d-by-%d', ...
        2 * nBins + 1, size(corrs, 1), size(corrs, 2));
end
require_real('RATES', rates);
if ~isvector(rates) || numel(rates) < 3 || any(rates(:) < 0) || ~all(isfinite(rates(:)))
  error('plastnet_covariance:badInput', 'RATES must be a vector of at least 3 finite rates >= 0 (output 4 of plastnet)');
end

columns = 2 * nBins + 1;
nSteps = accumarray(column(:), 1, [columns 1])';
weightSum = accumarray(column(:), counted - abs(steps(:)) * dt, [columns 1])';
lags = accumarray(column(:), steps(:) * dt, [columns 1])' ./ nSteps;
widths = nSteps * dt;
meanWeight = weightSum ./ nSteps;             % NaN for a column without lags

countedRates = rates(:) * (tMax / counted);
pairs = [1 2; 1 3; 2 3];
cov = zeros(3, columns);
for p = 1:3
  ra = rates(pairs(p, 1)); rb = rates(pairs(p, 2));
  % Output 3 is rb*(H/(rb*tMax*binWidth) - ra): undo it to get the count H.
  coincidences = (corrs(p, :) + ra * rb) * (tMax * binWidth);
  cov(p, :) = coincidences ./ (widths .* meanWeight) ...
              - countedRates(pairs(p, 1)) * countedRates(pairs(p, 2));
  if rb == 0
    cov(p, :) = NaN;                          % so is output 3: b has no counted spike
  end
end
end

function require_real(name, x)
if ~isa(x, 'double') || ~isreal(x) || issparse(x)
  error('plastnet_covariance:badInput', '%s must be a real full double array', name);
end
end

function [steps, column, nBins] = correlogram_lag_steps(dt, maxLag, binWidth)
% The lag steps (signed, lag = first minus second spike) of plastnet's
% correlograms and the 1-based column each goes to, rebuilt from the rules
% of its bin tables: quotients in double precision, ceilings truncated.
nBins = fix(ceil(maxLag / binWidth));
stepsPerBin = fix(ceil(binWidth / dt));
ringLength = fix(ceil((maxLag + binWidth / 2) / dt)) + 1;
positive = 0:ringLength - 1;
negative = 1:ringLength - 2;
positiveBin = fix(ceil((positive - stepsPerBin / 2) / stepsPerBin));
negativeBin = fix(ceil((negative - 1 - stepsPerBin / 2 + 2) / stepsPerBin));
keepPositive = positiveBin <= nBins;
keepNegative = negativeBin <= nBins;
steps = [positive(keepPositive), -negative(keepNegative)];
column = [nBins + 1 + positiveBin(keepPositive), nBins + 1 - negativeBin(keepNegative)];
end
