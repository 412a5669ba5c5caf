function [p, index] = simparams(varargin)
%SIMPARAMS  Build the SimParams vector of PLASTNET from name-value pairs.
%
%   P = SIMPARAMS('name', value, ...) returns the 1-by-35 parameter vector
%   of PLASTNET, starting from the defaults below and setting each named
%   entry. Names are case-insensitive.
%   P = SIMPARAMS(P0, 'name', value, ...) starts from the existing vector P0
%   instead of the defaults (handy in sweeps).
%   [P, INDEX] = SIMPARAMS(...) also returns a struct of 1-based positions,
%   e.g. P(INDEX.tMax).
%
%   Units: ms, mV, cm = 1 (currents and weights in mV/ms, i.e. uA/cm^2 with
%   gL in mS/cm^2). Defaults describe a cortical-like EIF neuron with a 10 ms
%   membrane time constant, in a network of 2 x 50 neurons.
%
%   Index  Name          Default  Meaning
%      1   gL              0.1    leak conductance (mS/cm^2)
%      2   deltaT          1.4    slope factor of the exponential term (mV)
%      3   vT            -48      soft threshold (mV)
%      4   eL            -72      leak reversal potential (mV)
%      5   cm              1      membrane capacitance (uF/cm^2)
%      6   vTh           -30      spike cut-off (mV)
%      7   vRe           -72      reset potential (mV)
%      8   tRef            2      refractory period (ms)
%     14   inputCorr       0      share of common noise in the noise variance
%     15   tMax         2000      simulated duration (ms)
%     16   tBurn         500      end of the burn-in (ms)
%     17   dt              0.1    time step (ms)
%     18   nB             50      neurons in block B
%     19   nA             50      neurons in block A
%     20   tauSynA         5      synaptic decay time, block A (ms)
%     21   tauSynB         5      synaptic decay time, block B (ms)
%     23   wMax            0.5    largest potentiated weight (mV/ms)
%     27   etaPlus         0.005  potentiation per unit presynaptic trace
%     28   etaMinus       -0.005  depression per unit postsynaptic trace
%     29   tauMinus       20      depression trace decay time (ms)
%     30   tauPlus        20      potentiation trace decay time (ms)
%     33   maxLag         50      largest correlogram lag (ms)
%     34   binWidth        2      correlogram bin width (ms)
%     35   snapInterval  100      interval between weight snapshots (ms)
%   Entries 9-13, 22, 24-26, 31 and 32 are not read by PLASTNET and are 0.
%
%   Example:
%     P = simparams('tMax', 10000, 'inputCorr', 0.2, 'nA', 80, 'nB', 20);
%     P = simparams(P, 'etaMinus', -0.006);      % change one entry
%
%   See also PLASTNET, SOLVERPARAMS.

  names = {'gL', 'deltaT', 'vT', 'eL', 'cm', 'vTh', 'vRe', 'tRef', ...
           'inputCorr', 'tMax', 'tBurn', 'dt', 'nB', 'nA', 'tauSynA', ...
           'tauSynB', 'wMax', 'etaPlus', 'etaMinus', 'tauMinus', 'tauPlus', ...
           'maxLag', 'binWidth', 'snapInterval'};
  positions = [1 2 3 4 5 6 7 8 14 15 16 17 18 19 20 21 23 27 28 29 30 33 34 35];
  defaults = [0.1 1.4 -48 -72 1 -30 -72 2 0 2000 500 0.1 50 50 5 5 0.5 ...
              0.005 -0.005 20 20 50 2 100];

  args = varargin;
  if ~isempty(args) && isnumeric(args{1})
    p = args{1};
    if ~isreal(p) || numel(p) < 35
      error('simparams:badBase', ...
            'simparams: a starting vector must be real with at least 35 elements, it has %d', numel(p));
    end
    p = reshape(double(p), 1, []);
    args = args(2:end);
  else
    p = zeros(1, 35);
    p(positions) = defaults;
  end
  p = set_named_entries(p, args, names, positions, 'simparams');

  for k = [18 19]                    % nB, nA: block sizes
    if ~(p(k) >= 0 && p(k) == fix(p(k)))
      error('simparams:badValue', 'simparams: %s must be a non-negative whole number, got %g', ...
            names{positions == k}, p(k));
    end
  end
  if ~(p(14) >= 0 && p(14) <= 1)     % inputCorr
    error('simparams:badValue', 'simparams: inputCorr must lie between 0 and 1, got %g', p(14));
  end

  if nargout > 1
    index = cell2struct(num2cell(positions(:)), names(:), 1);
  end
end
