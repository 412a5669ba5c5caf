function [p, index] = solverparams(varargin)
%SOLVERPARAMS  Build the SolverParams vector of the EIF solvers from name-value pairs.
%
%   SP = SOLVERPARAMS('name', value, ...) returns the 1-by-13 parameter
%   vector of EIF_STATIONARY, EIF_ISI_TRANSFORM and EIF_LINEAR_RESPONSE,
%   starting from the defaults below and setting each named entry. Names are
%   case-insensitive.
%   SP = SOLVERPARAMS(SP0, 'name', value, ...) starts from the vector SP0.
%   SP = SOLVERPARAMS(P) with a 35-element SimParams vector P (see
%   SIMPARAMS) takes the neuron of PLASTNET (gL, cm, deltaT, vT, eL, vTh,
%   vRe, tRef) and the default grid; name-value pairs may follow.
%   [SP, INDEX] = SOLVERPARAMS(...) also returns a struct of 1-based
%   positions, e.g. SP(INDEX.dV).
%
%   Units: ms, mV, cm = 1. The neuron defaults are those of SIMPARAMS. Note
%   that the order differs from SimParams (cm comes second here).
%
%   Index  Name          Default  Domain             Meaning
%      1   gL                0.1  finite,>0          leak conductance (mS/cm^2)
%      2   cm                  1  finite,>0          membrane capacitance (uF/cm^2)
%      3   deltaT            1.4  finite,>0          slope factor of the exponential term
%                                                    (mV)
%      4   vT                -48  finite             soft threshold (mV)
%      5   eL                -72  finite             leak reversal potential (mV)
%      6   vTh               -30  finite             threshold, top of the grid (mV)
%      7   vLb              -100  finite,<vTh        lower bound of the grid (mV)
%      8   dV               0.01  finite,>0          grid step (mV)
%      9   vRe               -72  finite,>=vLb,<vTh  reset potential (mV)
%     10   tRef                2  finite,>=0         refractory period (ms)
%     11   integralScale       1  finite,>0          divisor of the voltage integrals;
%                                                    relaxation time of the conductance
%                                                    level in eif_linear_response
%     12   eSyn                0  finite             reversal potential of the conductance
%                                                    input (mV)
%     13   gSynScale           0  finite             factor applied to the conductance input
%                                                    level gIn (0: no conductance input)
%   Domain: conditions that must all hold (a comparison with a number or
%   with another entry). A vector with an entry outside its domain is
%   refused (solverparams:badValue), the starting vector included.
%
%   Choose vLb low enough that the density vanishes there, and vTh, vRe and
%   vLb on the grid (whole multiples of dV apart) so that the density
%   integrates to one exactly.
%
%   Example:
%     sp = solverparams('dV', 0.005);
%     sp = solverparams(simparams('tRef', 3));   % the neuron of a simulation
%
%   See also EIF_STATIONARY, EIF_ISI_TRANSFORM, EIF_LINEAR_RESPONSE, SIMPARAMS.

  table = parameter_table('solver');
  [names, positions] = deal(table.names, table.positions);

  args = varargin;
  p = table.defaults;
  if ~isempty(args) && isnumeric(args{1})
    base = reshape(double(args{1}), 1, []);
    args = args(2:end);
    if ~isreal(base)
      error('solverparams:badBase', 'solverparams: a starting vector must be real');
    elseif numel(base) >= 35
      % The neuron of a SimParams vector; SimParams order:
      % gL deltaT vT eL cm vTh vRe tRef.
      p([1 3 4 5 2 6 9 10]) = base(1:8);
    elseif numel(base) >= 13
      p = base(1:13);
    else
      error('solverparams:badBase', ...
            'solverparams: a starting vector needs 13 (SolverParams) or 35 (SimParams) elements, it has %d', ...
            numel(base));
    end
  end
  p = set_named_entries(p, args, names, positions, 'solverparams');
  check_domains(p, table, 'solverparams');

  if nargout > 1
    index = cell2struct(num2cell(positions(:)), names(:), 1);
  end
end
