%EIF_ISI_TRANSFORM  Fourier transform of the interspike-interval density of an EIF neuron.
%
%   ISIT = EIF_ISI_TRANSFORM(SP, MUIN, SIGMA2, FREQS)
%
%   For one exponential integrate-and-fire neuron with mean input MUIN and
%   white noise of intensity SIGMA2 (no conductance input), returns at each
%   frequency f the transform
%
%     ISIT(f) = integral of rho(t) exp(-2i*pi*f*t) dt,
%
%   rho being the density of the interspike interval, refractory period
%   included. It solves the Fokker-Planck equation in the frequency domain by
%   integrating backwards from the threshold on the grid of EIF_STATIONARY
%   (here anchored at vLb: V = vLb + (0:n-1)'*dV). ISIT(0) = 1; the
%   spike-train power spectrum of the renewal neuron follows as
%   r0*(1 - |ISIT|^2)/|1 - ISIT|^2.
%
%   Inputs (real doubles):
%     SP      SolverParams of 10 or 13 elements (entries 1 to 10 are read,
%             in the domains of the table in HELP EIF_STATIONARY; see
%             SOLVERPARAMS).
%     MUIN    finite scalar mean input current (mV/ms with cm = 1).
%     SIGMA2  scalar noise intensity (mV^2), > 0 and finite.
%     FREQS   row or column vector of finite frequencies in cycles per ms
%             (0.01 is 10 Hz); a matrix is refused.
%
%   Output:
%     ISIT    numel(FREQS)-by-1 complex. A negative frequency gives the
%             complex conjugate of the positive one.
%
%   Example:
%     sp = solverparams();
%     f = logspace(-4, -0.5, 60);              % 0.1 Hz to 316 Hz
%     isit = eif_isi_transform(sp, 2.0, 16, f);
%     semilogx(1000*f, abs(isit)); xlabel('frequency (Hz)');
%
%   Threads: for large calls the frequencies are computed in parallel on
%   as many threads as the machine has cores; set the environment variable
%   EIF_NUM_THREADS to a whole number of 1 or more to use at most that many
%   (e.g. setenv('EIF_NUM_THREADS', '1') for one thread, or the cores a
%   cluster job was given; blank or unset means no cap, and any other
%   value, such as '4x' or '0', is refused with eif_isi_transform:badInput
%   naming EIF_NUM_THREADS). Small calls run on one thread. The results
%   are identical to the last bit for every thread count.
%
%   Memory: 16*n bytes of working memory (n grid points) besides the
%   output (16 bytes per frequency), whatever the number of frequencies and
%   threads.
%
%   Errors (identifiers): eif_isi_transform:nargin and
%   eif_isi_transform:nargout (wrong numbers of arguments),
%   eif_isi_transform:badInput (a non-double, complex or sparse input; an
%   SP of other than 10 or 13 elements; a MUIN or SIGMA2 of other than one
%   element; a FREQS that is a matrix or holds a non-finite value; a value
%   outside its domain above or in the table of EIF_STATIONARY, the reset
%   included, which must lie below the top grid point, so n >= 2; each
%   message names the entry and what it must be),
%   eif_isi_transform:outOfMemory (the output or the working memory cannot
%   be had; the message gives the bytes), eif_isi_transform:interrupted
%   (Ctrl-C; nothing is returned).
%
%   See also EIF_STATIONARY, EIF_LINEAR_RESPONSE, SOLVERPARAMS.
