%EIF_LINEAR_RESPONSE  Linear response of an EIF neuron to a modulated input current.
%
%   [RATERESP, GRESP, VMEANRESP] = EIF_LINEAR_RESPONSE(SP, GIN, MUIN, SIGMA2,
%                               WGRID, MUAMP, R0, P0, PUNIT, FREQS)
%
%   For one exponential integrate-and-fire neuron in the stationary state of
%   EIF_STATIONARY, returns how its firing rate, a conductance level and its
%   mean membrane potential respond to a weak modulation
%   MUAMP*exp(2i*pi*f*t) of the input current, one complex number per
%   frequency (amplitude and phase relative to the modulation). The
%   conductance level relaxes, with time scale integralScale, toward the
%   mean of WGRID over the voltage density and acts back on the neuron
%   through GIN*gSynScale*(eSyn - v); all three responses include that
%   feedback. With gSynScale = 0 there is no feedback and RATERESP is the
%   plain rate response of the neuron.
%
%   Inputs (real doubles); inputs 5, 7, 8 and 9 are the WGRID given to and
%   the outputs P0, R0 and PUNIT returned by EIF_STATIONARY for the same
%   SP, GIN, MUIN and SIGMA2:
%     SP      SolverParams, exactly 13 elements, in the domains of the
%             table in HELP EIF_STATIONARY (see SOLVERPARAMS); here
%             integralScale is the relaxation time of the conductance level.
%     GIN     finite scalar conductance level (usually MEANW of
%             EIF_STATIONARY).
%     MUIN    finite scalar mean input current (mV/ms with cm = 1).
%     SIGMA2  scalar noise intensity (mV^2), > 0 and finite.
%     WGRID   n-by-1 target profile of the conductance level on the grid.
%     MUAMP   finite scalar amplitude of the current modulation (mV/ms).
%     R0      stationary rate (1/ms), >= 0 and finite.
%     P0      n-by-1 stationary density.
%     PUNIT   n-by-1 unit-flux density.
%             (WGRID, P0 and PUNIT: at least n elements, the first n read,
%             all finite.)
%     FREQS   row or column vector of finite frequencies in cycles per ms
%             (0.01 is 10 Hz); a matrix is refused. A zero frequency gives
%             NaN (use a small positive one for the DC limit).
%
%   Outputs, each numel(FREQS)-by-1 complex:
%     RATERESP   response of the rate (1/ms). RATERESP/MUAMP is the
%                susceptibility in (1/ms) per (mV/ms); its modulus tends to
%                the slope d(r0)/d(muIn) as f -> 0.
%     GRESP      response of the conductance level.
%     VMEANRESP  response of the mean membrane potential (mV).
%
%   Example:
%     sp = solverparams();
%     n = floor((sp(6) - sp(7))/sp(8)); w = zeros(n, 1);
%     [p0, pUnit, ~, r0] = eif_stationary(sp, 0, 2.0, 16, w);
%     f = logspace(-4, -0.5, 60);
%     rr = eif_linear_response(sp, 0, 2.0, 16, w, 0.1, r0, p0, pUnit, f);
%     semilogx(1000*f, abs(rr)/0.1*1000); ylabel('|A(f)| (Hz per mV/ms)');
%
%   Threads: for large calls the frequencies are computed in parallel on
%   as many threads as the machine has cores; set the environment variable
%   EIF_NUM_THREADS to a whole number of 1 or more to use at most that many
%   (e.g. setenv('EIF_NUM_THREADS', '1') for one thread, or the cores a
%   cluster job was given; blank or unset means no cap, and any other
%   value, such as '4x' or '0', is refused with eif_linear_response:badInput
%   naming EIF_NUM_THREADS). Small calls run on one thread. The results
%   are identical to the last bit for every thread count.
%
%   Memory: 48*n + 192*n*T bytes of working memory (n grid points, T
%   threads) besides the outputs (48 bytes per frequency), whatever the
%   number of frequencies; for n = 7000 that is 336 kB plus 1.3 MB per
%   thread.
%
%   Errors (identifiers): eif_linear_response:nargin and
%   eif_linear_response:nargout (wrong numbers of arguments),
%   eif_linear_response:badInput (a non-double, complex or sparse input; an
%   SP without exactly 13 elements; a scalar input of other than one
%   element; a WGRID, P0 or PUNIT shorter than n; a FREQS that is a matrix;
%   a value outside its domain above or in the table of EIF_STATIONARY;
%   each message names the entry and what it must be),
%   eif_linear_response:outOfMemory (the outputs or the working memory
%   cannot be had; the message gives the bytes),
%   eif_linear_response:interrupted (Ctrl-C; nothing is returned).
%
%   See also EIF_STATIONARY, EIF_ISI_TRANSFORM, SOLVERPARAMS.
