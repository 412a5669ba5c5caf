%EIF_STATIONARY  Stationary state of an EIF neuron driven by white noise.
%
%   [P0, PUNIT, J0, R0, MEANW] = EIF_STATIONARY(SP, GIN, MUIN, SIGMA2, WGRID)
%
%   Solves the stationary Fokker-Planck equation of one exponential
%   integrate-and-fire neuron,
%
%     cm dv/dt = gL (eL - v) + gL deltaT exp((v - vT)/deltaT)
%                + gIn*gSynScale*(eSyn - v) + muIn + noise,
%
%   with white noise of intensity SIGMA2, by integrating it backwards from
%   the threshold vTh down to vLb on a grid of step dV. A neuron that
%   reaches vTh spends tRef on a linear ramp from vTh down to vRe and then
%   restarts at vRe; the density includes the neurons on that ramp.
%
%   Inputs (real doubles):
%     SP      SolverParams, exactly 13 elements (below). Build it with
%             SOLVERPARAMS.
%     GIN     finite scalar conductance input level; it enters as
%             GIN*gSynScale. Use 0 (or gSynScale = 0) for no conductance
%             input.
%     MUIN    finite scalar mean input current (mV/ms with cm = 1).
%     SIGMA2  scalar noise intensity (mV^2), > 0 and finite: alone, the
%             noise would hold a leak-only membrane at a potential variance
%             of SIGMA2.
%     WGRID   vector of at least n finite elements (the first n are read,
%             so a profile on vLb:dV:vTh, one longer, serves): a profile on
%             the grid whose density-weighted mean is returned as MEANW
%             (zeros(n,1) if not needed).
%
%   SolverParams, 1-based index: name (unit) - meaning [domain]. Every
%   entry must be finite; a value outside its domain is refused
%   (eif_stationary:badInput, naming the entry).
%      1  gL         leak conductance (mS/cm^2, i.e. 1/ms with cm = 1) [> 0]
%      2  cm         membrane capacitance; enters only through tau = cm/gL
%                    [> 0]
%      3  deltaT     (mV) slope factor of the exponential term [> 0]
%      4  vT         (mV) soft threshold of the exponential term
%      5  eL         (mV) leak reversal potential
%      6  vTh        (mV) threshold: top of the grid
%      7  vLb        (mV) lower bound of the grid (reflecting) [< vTh]
%      8  dV         (mV) grid step [> 0, at most vTh - vLb]
%      9  vRe        (mV) reset potential [vLb to below vTh, and below the
%                    top grid point: round((vRe - vLb)/dV) <= n - 2]
%     10  tRef       (ms) refractory period [>= 0]
%     11  integralScale  divisor of the voltage integrals (1 is the usual
%                        value; here it cancels out of MEANW) [> 0]
%     12  eSyn       (mV) reversal potential of the conductance input
%     13  gSynScale  factor applied to GIN
%
%   The grid has n = floor((vTh - vLb)/dV) points, anchored at the
%   threshold: V = vTh - (n-1:-1:0)'*dV, so V(n) = vTh. The reset is grid
%   point kRe + 1 with kRe = round((vRe - vLb)/dV).
%
%   Outputs:
%     P0     n-by-1 stationary density (1/mV), refractory part included:
%            on the points from the reset up it holds the extra uniform
%            density R0*tRef/(vTh - vRe). dV*sum(P0) is 1 when vTh, vRe
%            and vLb lie on the grid.
%     PUNIT  n-by-1 density of the solution with unit flux through the
%            threshold, before normalisation (ms/mV); P0 = R0*PUNIT plus
%            the refractory part.
%     J0     n-by-1 probability flux (1/ms): R0 above the reset, 0 at and
%            below it.
%     R0     stationary firing rate (1/ms; times 1000 for Hz), from
%            dV*sum(R0*PUNIT) + R0*tRef = 1.
%     MEANW  sum(P0.*WGRID)/sum(P0).
%
%   The neuron of PLASTNET with bias b and noise intensity D is this neuron
%   with MUIN = b, SIGMA2 = D and GIN = 0 (PLASTNET evaluates the exponential
%   with a fast approximation, so its rates differ slightly).
%
%   Example:
%     sp = solverparams('vLb', -100, 'dV', 0.01);
%     n = floor((sp(6) - sp(7))/sp(8));
%     [p0, pUnit, j0, r0] = eif_stationary(sp, 0, 2.0, 16, zeros(n, 1));
%     V = sp(6) - (n-1:-1:0)'*sp(8);
%     plot(V, p0); fprintf('rate %.2f Hz\n', 1000*r0);
%
%   Memory: 8*n bytes of working memory (n grid points) besides the
%   outputs (24*n + 16 bytes).
%
%   Errors (identifiers): eif_stationary:nargin and eif_stationary:nargout
%   (wrong numbers of arguments), eif_stationary:badInput (a non-double,
%   complex or sparse input; an SP without exactly 13 elements; a GIN, MUIN
%   or SIGMA2 of other than one element; a WGRID shorter than n; a value
%   outside its domain above or in the table; each message names the entry
%   and what it must be), eif_stationary:outOfMemory (the outputs or the
%   working memory cannot be had; the message gives the bytes),
%   eif_stationary:interrupted (Ctrl-C, seen about every millisecond;
%   nothing is returned).
%
%   See also SOLVERPARAMS, EIF_LINEAR_RESPONSE, EIF_ISI_TRANSFORM, PLASTNET.
