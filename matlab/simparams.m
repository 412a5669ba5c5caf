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
%   Index  Name          Default  Domain             Meaning
%      1   gL                0.1  finite,>0          leak conductance (mS/cm^2)
%      2   deltaT            1.4  finite,>0          slope factor of the exponential term
%                                                    (mV)
%      3   vT                -48  finite             soft threshold (mV)
%      4   eL                -72  finite             leak reversal potential (mV)
%      5   cm                  1  finite,>0          membrane capacitance (uF/cm^2)
%      6   vTh               -30  finite             spike cut-off (mV)
%      7   vRe               -72  finite,<vTh        reset potential (mV)
%      8   tRef                2  finite,>=dt        refractory period (ms)
%     14   inputCorr           0  >=0,<=1            share of common noise in the noise
%                                                    variance
%     15   tMax             2000  finite,>0          simulated duration (ms)
%     16   tBurn             500  >=0,<=tMax         end of the burn-in (ms)
%     17   dt                0.1  >0,<=tMax          time step (ms)
%     18   nB                 50  whole,>=0          neurons in block B
%     19   nA                 50  whole,>=0          neurons in block A
%     20   tauSynA             5  >0                 synaptic decay time, block A (ms)
%     21   tauSynB             5  >0                 synaptic decay time, block B (ms)
%     23   wMax              0.5  finite,>=0         largest potentiated weight (mV/ms)
%     27   etaPlus         0.005  finite,>=0         potentiation per unit presynaptic trace
%     28   etaMinus       -0.005  finite,<=0         depression per unit postsynaptic trace
%     29   tauMinus           20  >0                 depression trace decay time (ms)
%     30   tauPlus            20  >0                 potentiation trace decay time (ms)
%     33   maxLag             50  finite,>0          largest correlogram lag (ms)
%     34   binWidth            2  finite,>0          correlogram bin width (ms)
%     35   snapInterval      100  >0                 interval between weight snapshots (ms)
%   Entries 9-13, 22, 24-26, 31 and 32 are not read by PLASTNET and are 0.
%   Domain: conditions that must all hold ("finite", "whole": a whole
%   number; a comparison with a number or with another entry). A vector
%   with an entry outside its domain is refused (simparams:badValue), the
%   starting vector P0 included. PLASTNET also needs nA + nB >= 3.
%
%   Example:
%     P = simparams('tMax', 10000, 'inputCorr', 0.2, 'nA', 80, 'nB', 20);
%     P = simparams(P, 'etaMinus', -0.006);      % change one entry
%
%   See also PLASTNET, SOLVERPARAMS.

  table = parameter_table('sim');
  [names, positions] = deal(table.names, table.positions);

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
    p(positions) = table.defaults;
  end
  p = set_named_entries(p, args, names, positions, 'simparams');
  check_domains(p, table, 'simparams');

  if nargout > 1
    index = cell2struct(num2cell(positions(:)), names(:), 1);
  end
end
