%EIF_DISCRETE  The EIF neuron of the time-stepped simulation, exactly: stationary state, rate response, ISI transform.
%
%   [P0, R0, RATERESP, ISIT, HELD] = EIF_DISCRETE(SP, MUIN, SIGMA2, DT, RAMP, FREQS)
%   [...] = EIF_DISCRETE(SP, MUIN, SIGMA2, DT, RAMP, FREQS, EXPONENTIAL)
%
%   PLASTNET advances each neuron by forward Euler-Maruyama steps of DT,
%
%     v' = v + (DT/cm)*(gL*(eL - v) + MUIN + gL*deltaT*E((v - vT)/deltaT)) + s*xi,
%     s^2 = 2*SIGMA2*gL*DT/cm,  xi standard normal,
%
%   E being its fast exponential. At DT = 0.1 its neurons fire about 1 %
%   away from EIF_STATIONARY's continuum neuron (more with the 'steps'
%   clock), and the difference goes to zero only linearly in DT. This
%   module treats the time-stepped neuron as the Markov chain it is: the
%   one-step Gaussian kernel on the grid of EIF_STATIONARY (threshold-
%   anchored, V(n) = vTh), integrated by the trapezoidal rule and cut at 8
%   standard deviations, with the probability of ending a step at or above
%   vTh taken as a spike; the neuron is then held for the steps of the
%   refractory ramp and takes its next free step from where the ramp
%   leaves it. The results are those of the simulation up to the grid's
%   error: for dV <= s/2, halving dV moves the rate by less than 1e-6 of
%   itself (against PLASTNET at DT = 0.1 and 0.05: rates and slopes
%   dR0/dMUIN within 0.3 %, where the continuum neuron is 1-3 % off).
%
%   Inputs (real doubles unless said):
%     SP      SolverParams of 10 or 13 elements (entries 1 to 10 are read,
%             in the domains of the table in HELP EIF_STATIONARY). dV must
%             not exceed the one-step deviation s (0.05 mV serves DT >= 0.01
%             at SIGMA2 >= 2 with gL = 0.1, cm = 1); vLb should lie far below the reset.
%     MUIN    finite scalar mean input current (mV/ms with cm = 1), the
%             bias of PLASTNET.
%     SIGMA2  scalar noise intensity (mV^2), > 0 and finite: PLASTNET's
%             noiseD.
%     DT      time step (ms), > 0 and finite.
%     RAMP    'steps': PLASTNET's 'steps' clock, the neuron held for
%             M = round(tRef/DT) steps (its spike step and M - 1 steps on
%             the ramp), its first free step from vTh - ((M-1)*DT/tRef)*
%             (vTh - vRe), one ramp step above the reset. 'full': held
%             M + 1 steps, the first free step from the end of the ramp
%             (vRe when tRef is a multiple of DT, never below it), the longer of the two
%             ramps that PLASTNET's default 'time' clock makes.
%     FREQS   row or column vector of finite frequencies in cycles per ms
%             (may be empty: then only P0, R0 and HELD are computed).
%     EXPONENTIAL  'fast' (default): the simulation's fast exponential,
%             bit for bit; 'exact': the library exponential, the neuron of
%             EIF_STATIONARY (with 'full', the chain goes to EIF_STATIONARY's
%             rate as DT -> 0).
%
%   Outputs:
%     P0      n-by-1 density (per mV) of the free neurons after a step, on
%             the grid; the held ones are not in it: sum of the trapezoidal
%             integral of P0 and HELD is 1.
%     R0      stationary rate (spikes per ms).
%     RATERESP numel(FREQS)-by-1 complex: the rate response to a
%             modulation of MUIN by exp(2i*pi*f*t) per unit amplitude, the
%             modulation acting on the step that ends at t. RATERESP(0) is
%             dR0/dMUIN of the chain. It is periodic in f with period 1/DT.
%     ISIT    numel(FREQS)-by-1 complex: sum over n of P(ISI = n*DT)
%             exp(-2i*pi*f*n*DT); ISIT(0) = 1 and the spike-train power
%             spectrum follows as R0*(1 - |ISIT|^2)/|1 - ISIT|^2, as for
%             EIF_ISI_TRANSFORM.
%     HELD    probability of being held after a spike, M*DT*R0 or
%             (M+1)*DT*R0.
%
%   Example:
%     sp = solverparams('dV', 0.05);
%     f = logspace(-3, -1, 30);                  % 1 Hz to 100 Hz
%     [~, r0, chi] = eif_discrete(sp, 2.4, 9, 0.1, 'steps', f);
%     [~, ~, ~, r0c] = eif_stationary(sp, 0, 2.4, 9, zeros(1400, 1));
%     fprintf('chain %.3f Hz, continuum %.3f Hz\n', 1000*r0, 1000*r0c);
%
%   Cost: one banded elimination of n unknowns for the stationary state and
%   one per frequency; the band reaches 8*s/dV grid steps below the
%   diagonal and, for the steps that the exponential throws up to vTh, up
%   to the distance of those points from vTh, so the cost grows as 1/dV^3.
%   At DT = 0.1 ms on one core: the stationary state in 8 ms at dV = 0.05
%   mV (80 ms at 0.02, 0.5 s at 0.01), each frequency 7 ms more (0.1 s at
%   0.02, about 1 s at 0.01). Working memory about 32*n*(band width) bytes:
%   12 MB at dV = 0.05, 0.3 GB at 0.01 (per thread). dV = 0.05 already
%   gives the rate to about 1e-6 of itself.
%
%   Threads: the frequencies are computed in parallel on as many threads as
%   the machine has cores (at most EIF_NUM_THREADS when that is set, as for
%   EIF_LINEAR_RESPONSE): 260 frequencies at dV = 0.05 take 1.9 s on one
%   thread, 0.5 s on 4. The results are identical to the last bit for
%   every thread count.
%
%   Errors (identifiers): eif_discrete:nargin and eif_discrete:nargout
%   (wrong numbers of arguments), eif_discrete:badInput (a non-double,
%   complex or sparse input; an SP of other than 10 or 13 elements or an
%   entry outside its domain; MUIN, SIGMA2 or DT of other than one element
%   or outside their domains; RAMP other than 'steps' or 'full';
%   EXPONENTIAL other than 'fast' or 'exact'; a FREQS that is a matrix or
%   holds a non-finite value; dV above the one-step deviation; tRef below
%   DT, which PLASTNET refuses too; each message names the argument and
%   what it must be), eif_discrete:outOfMemory (the output or the working
%   memory cannot be had), eif_discrete:interrupted (Ctrl-C; nothing is
%   returned).
%
%   See also EIF_STATIONARY, EIF_LINEAR_RESPONSE, EIF_ISI_TRANSFORM, PLASTNET.
