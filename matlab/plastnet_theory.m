%PLASTNET_THEORY  Linear-response theory of a PLASTNET network: rates, spectra, covariances, STDP drift.
%
%   T = PLASTNET_THEORY(P, BIAS, NOISED, W0)
%   T = PLASTNET_THEORY(P, BIAS, NOISED, W0, OPTIONS)
%
%   Takes the inputs of PLASTNET without the seed and predicts, from the
%   single-neuron theory of EIF_STATIONARY, EIF_ISI_TRANSFORM and
%   EIF_LINEAR_RESPONSE, what the simulation measures: the self-consistent
%   firing rates, the spike-train power spectra, the cross-spectra and
%   cross-covariances of neuron pairs in the conventions of PLASTNET's
%   correlograms (so that T.correlogram overlays output 3 directly), and the
%   initial drift of the weights under STDP, per synapse and per
%   block-to-block class.
%
%   Units: ms, mV, cm = 1; rates per ms; frequencies f in cycles per ms
%   (0.01 is 10 Hz); X(f) = integral of x(t) exp(-2i*pi*f*t) dt; spectra
%   are two-sided.
%
%   The theory (N neurons, W the positive part of W0: from tBurn on only
%   positive weights deliver in the simulation):
%     mu_i  = bias_i + q_i*sum_j W(i,j)*r_j,   q_i = tauSyn_i - dt (the
%             charge one unit of weight delivers in the simulation)
%     r_i   = stationary rate at (mu_i, D_i), solved self-consistently by a
%             damped fixed point; D_i = noiseD_i, plus with
%             OPTIONS.shotNoise the synaptic shot noise
%             sum_j W(i,j)^2*r_j*q_i^2/(2*cm*gL)
%     A_i(f) = rate response per unit current modulation (1/ms per mV/ms)
%     S_i(f) = r_i*(1 - |F_i|^2)/|1 - F_i|^2, F_i the ISI transform; tends
%             to r_i at high f (the spike's own delta)
%     K(i,j) = W(i,j)*A_i(f)*q_i/(1 + 2i*pi*f*tauSyn_i)
%     C(f)  = (I - K)^-1 * C0 * (I - K)^-H, C0(i,i) = S_i,
%             C0(i,j) = c*sigma_i*sigma_j*A_i*conj(A_j), sigma_i^2 =
%             2*noiseD_i*cm*gL, c = inputCorr
%   C(a,b,f) is the transform of <y_a(t+tau) y_b(t)> - r_a*r_b, so the lag
%   tau = t_a - t_b is the lag of PLASTNET's pair (a, b).
%
%   Inputs: as PLASTNET (see HELP PLASTNET), without the seed. NOISED must
%   be positive (the theory needs noise) and W0 finite; the counted span
%   tMax - tBurn must be longer than the longest lag of the correlograms
%   (about maxLag + binWidth/2), as PLASTNET_COVARIANCE asks. W0 may be full or
%   sparse, with the same results to the bit (a stored zero of a sparse W0
%   is no synapse, as in the full form); a sparse W0 is read as it is, and
%   T.synapseDrift is then sparse on its mask (see Time and memory).
%     OPTIONS optional scalar struct with any of these fields:
%       pairs          K-by-2 1-based neuron pairs (a, b); default
%                      [1 2; 1 3; 2 3], the rows of PLASTNET's output 3
%       freqs          increasing frequencies (cycles per ms) of every
%                      frequency-domain output and of the integrals over f
%                      (linear between them, constant below the first,
%                      nothing above the last); default 260 frequencies
%                      from 0.001 to 1/(2*dt) (at most 5): spacing 0.002 up
%                      to 0.2, 0.01 up to 1, 0.05 above. From 1e-100 up;
%                      where 2*pi*f is below 0.003*rate the spectrum is
%                      that of this frequency (within about 1e-5 of its
%                      f -> 0 limit). At high frequencies the solvers'
%                      solutions overflow across the voltage grid: a
%                      frequency beyond that is refused (:badInput) with
%                      the limit found for the neuron (about 22 cycles/ms
%                      for noiseD = 16 and vLb = -100, about 4 for noiseD
%                      = 0.5, which also refuses the default grid; a
%                      higher vLb or more noise raises it)
%       shotNoise      true adds the synaptic shot noise to D (default false)
%       coupling       false leaves the synapses out of the correlations
%                      (K = 0); the rates keep their synaptic input
%                      (default true)
%       dV, vLb        grid step and lower bound of the solvers' voltage
%                      grid (mV; defaults 0.01, 0.05 for neuron
%                      'discrete', and -100)
%       damping        share of the new rates taken per fixed-point
%                      iteration, in (0, 1] (default 1); it is halved
%                      whenever the largest relative change of a rate
%                      grows from one iteration to the next
%       tolerance      relative change of every rate at convergence
%                      (default 1e-10). Where the change stalls above it
%                      at the rates' own resolution (the rounding of the
%                      stationary solver, up to a few 1e-9 of a rate at
%                      some operating points: large networks), the
%                      iteration stops there: its smallest change, at most
%                      1e-7, not halved over 5 iterations; fixedPoints
%                      says so (atResolution, residual)
%       maxIterations  default 500
%       threads        0 (default: the machine's cores, capped by the
%                      environment variable EIF_NUM_THREADS) or a count.
%                      The results are the same bits for every count.
%       refractory     'full' (default): the neuron of P, held for tRef
%                      and reset to vRe; 'steps': the neuron PLASTNET
%                      integrates with struct('refractory', 'steps'),
%                      which holds it round(tRef/dt) steps and lets it
%                      integrate again one step early from the ramp's last
%                      value: tRef' = (round(tRef/dt) - 1)*dt and
%                      vRe' = vTh - (vTh - vRe)*tRef'/tRef (needs
%                      round(tRef/dt) >= 2). PLASTNET's default clock
%                      'time' cannot be described (its ramp depends on the
%                      binary exponent of t): to compare with the theory,
%                      simulate with 'steps' and use 'steps' here.
%       state          'low' (default) or 'high': which self-consistent
%                      state the outputs describe when there are several
%                      (see fixedPoints): the one the fixed point reaches
%                      from rest, or the one of the highest mean rate
%       neuron         'continuum' (default): the Fokker-Planck neuron;
%                      'discrete': the neuron PLASTNET integrates, one
%                      Euler-Maruyama step of dt at a time with its fast
%                      exponential, held for the ramp of refractory in
%                      whole steps ('steps': round(tRef/dt) steps;
%                      'full': the 'time' clock's floor(tRef/dt) + 1, the
%                      ramp that reaches vRe when tRef is a multiple of
%                      dt). Its
%                      rates, susceptibilities, spectra and stability
%                      radius carry the Euler step's error (about -1 % of
%                      the rate at dt = 0.1), so eulerRate and eulerArea
%                      are 0. dV must not exceed the one-step deviation
%                      sqrt(2*noiseD*gL*dt)/cm of any neuron; each
%                      frequency costs one banded solve on the grid
%       network        how the network stage finds the pairs' cross-power
%                      and the synapses' covariances: 'exact' inverts
%                      I - K at each frequency (N^3); 'series' inverts the
%                      block means of W exactly (rank two, Woodbury) and
%                      takes the fluctuation around them to first order
%                      on the mask for the synapses, second order for the
%                      pairs (about the synapses per frequency); where it
%                      converges slowly (radius of K or of the fluctuation
%                      above 0.3) the synapses take the second order too,
%                      with the third order's coherent part; 'auto'
%                      (default) is exact below 500 neurons, and where the
%                      series converges slowly up to 2000 neurons, the
%                      series elsewhere. The field network says which it
%                      took, the orders and its error. Where the exact
%                      path's N-by-N matrices do not fit, the error
%                      plastnet_theory:outOfMemory names them and their bytes
%       order          1 (default): linear response in the common noise;
%                      2: adds the common noise's term of second order to
%                      every pair of two neurons (its cross-power,
%                      covariance and correlogram) and to the drift of every
%                      synapse between two neurons (synapseDrift, drift,
%                      in its common row):
%                        C2(a,b,f) = c^2 sigma_a^2 sigma_b^2 / 2 *
%                          int K2_a(f', f - f') conj(K2_b(f', f - f')) df',
%                      the second Wiener order of each neuron's rate given
%                      the common noise, K2 the second-order rate response
%                      of the neuron with its full noise (K2(0,0) =
%                      d2r/dmu2). It raises the areas of 8-Hz pairs by
%                      0.29*inputCorr of themselves (measured: 0.31) and
%                      those with a 26-Hz neuron by 0.03-0.04*inputCorr;
%                      validity.areaExcess is then 0. C2 is a source
%                      beside the first-order ones and goes through the
%                      coupling as they do: the network's cross-power
%                      gains M C2 M^H (M = (I - K)^-1) on both network
%                      paths, in every pair and every synapse's drift
%                      (drift.common keeps C2 itself). The mixed terms of
%                      the common noise and the synapses do not enter
%                      (second_order_common.h says why). The f' integral runs over
%                      |f'| <= 0.8 cycles/ms in steps of 0.002, C2 is formed
%                      at multiples of 0.002 up to 0.5 (interpolated
%                      between, falling as 1/f^2 above), within 2e-4 of its
%                      largest value at noiseD 16 (at noiseD 2, where C2
%                      peaks sharply at the firing rate, within 0.7 %).
%                      Cost per distinct operating point
%                      (mu_i, D_i) on the default grid: about 0.65 s on one
%                      thread, 0.2 to 0.3 s on 4 to 15, 75 MB of working
%                      memory and 4 MB kept; the network stage then
%                      keeps G^2 complex numbers per frequency for G
%                      distinct points and, on the series path, solves
%                      I - K for G right-hand sides per frequency;
%                      nothing when inputCorr is 0.
%                      K2 is the continuum neuron's also with neuron
%                      'discrete' (on its grid step), whose first order
%                      then carries the Euler step.
%       singleNeuron   'auto' (default), 'exact' or 'interpolated': how
%                      each neuron's susceptibility and power density are
%                      found. 'exact' solves every distinct operating
%                      point; 'interpolated' solves 9, 17, 33, ... Chebyshev
%                      points in mu (times 3, 5, 9, ... in D where the
%                      neurons' D differ: shotNoise, noiseD per neuron) and
%                      interpolates, until the estimated error is below
%                      1e-6 of each function's largest modulus at the
%                      frequency (validity.singleNeuronError); where that
%                      would take more nodes than there are distinct
%                      operating points it solves them all, with the
%                      warning plastnet_theory:exactSingleNeuron. 'auto'
%                      interpolates from 500 distinct operating points on,
%                      silently exact where it cannot
%
%   Output: a struct T with the fields
%     rates          N-by-1 self-consistent rates (1/ms)
%     muEff          N-by-1 mean input mu_i (mV/ms)
%     noiseEff       N-by-1 noise intensity D_i used (mV^2)
%     freqs          1-by-F frequencies (cycles per ms)
%     spectrum       N-by-F power spectra S_i(f) (1/ms)
%     susceptibility N-by-F complex A_i(f) (1/ms per mV/ms)
%     crossSpectrum  K-by-F complex C(a,b,f) (1/ms^2 * ms = 1/ms)
%     pairs          K-by-2 the pairs
%     lags           1-by-(2*nBins+1) centre of each column of PLASTNET's
%                    output 3 (ms), from the exact lag steps it collects
%     covariance     K-by-(2*nBins+1) covariance density C(a,b,tau)
%                    averaged over each column's exact lag span (1/ms^2);
%                    compare with PLASTNET_COVARIANCE of the simulation
%     correlogram    K-by-(2*nBins+1) the expectation of PLASTNET's output
%                    3 under its own normalisation (counts from tBurn on,
%                    divided by tMax), to overlay on the raw output
%     synapseDrift   N-by-N initial drift dW(i,j)/dt of every synapse of the
%                    mask W0 ~= 0 (per ms; 0 elsewhere). The rule's bounds
%                    hold: a weight at or above wMax is never potentiated,
%                    so its drift is the depression's alone (at most 0 for
%                    etaMinus <= 0); a weight at or below 0 is never
%                    depressed (nor delivers), so its drift is the
%                    potentiation's alone. (A self-synapse at wMax is
%                    taken as never potentiated, though its own spike
%                    potentiates the weight its depression has just
%                    lowered.)
%     drift          struct of 1-by-4 rows over the classes pre -> post
%                    A->A, A->B, B->A, B->B (A the first nA neurons):
%                      mean      mean drift over the class's synapses
%                      rate      r_i*r_j*(etaPlus*tauPlus + etaMinus*tauMinus)
%                      common    from the correlations without coupling
%                                (common input; for a self-synapse its own
%                                spike train)
%                      coupling  what the synapses add to the correlations
%                      count     synapses in the class (NaN means: none)
%     iterations     fixed-point iterations taken
%     stable         true when the linearised network is stable: the
%                    spectral radius of K(f) (the largest modulus of its
%                    eigenvalues) is below 1 at every frequency. At 1 or
%                    more the warning plastnet_theory:unstable gives the
%                    radius and its frequency, and the spectra,
%                    covariances and drift describe no stationary state
%                    (see Where it holds).
%     fixedPoints    the self-consistent states found, one row each,
%                    lowest mean rate first: the fixed point from rest and
%                    the one from every neuron firing at 1/tRef, when they
%                    differ (states between them, unstable under the
%                    iteration, are not searched). Fields: rates (S-by-N),
%                    meanRate, radius and radiusFrequency (the radius of
%                    K(f) at that state and where it peaks), stable,
%                    described (the state of the other outputs, see
%                    OPTIONS.state), iterations, residual (the largest
%                    relative change of a rate at the iteration that gave
%                    the rates), atResolution (true where that change
%                    stalled above OPTIONS.tolerance); all S-by-1. With more
%                    than one state the warning plastnet_theory:
%                    severalStates names them: the 100-neuron network of
%                    20 % connectivity, w0 = 0.5, bias 1.5, noiseD 16 has
%                    a state at 2.2 Hz and one at 188 Hz (215 Hz with
%                    refractory 'steps'), both linearly stable; the
%                    simulation (frozen weights, 'steps' clock) sits at
%                    195 Hz, beyond linear order there.
%     validity       what the call found about where it holds, in one
%                    struct: stable, radius, radiusFrequency (cycles per
%                    ms; NaN when W has no cycle), states (how many),
%                    describedState (its row of fixedPoints),
%                    synapsesAtMax (W0 >= wMax), synapsesAtZero (W0 < 0),
%                    refractory (the clock described), singleNeuron
%                    ('exact' or 'interpolated'), singleNeuronNodes and
%                    singleNeuronError (the nodes in mu and the estimated
%                    error, 0 for 'exact'), and the known
%                    limits of linear order at this call's inputCorr and
%                    dt (see Where it holds): areaExcess, the expected
%                    relative excess of unconnected 8-Hz pairs' areas in
%                    the simulation over the theory (0.034*inputCorr/0.1);
%                    eulerRate and eulerArea, the Euler step's relative
%                    error of the simulated rates and pair areas of 26-Hz
%                    neurons (-0.010 and -0.013 times dt/0.1). The radius
%                    is that of W whatever OPTIONS.coupling. On the
%                    series path it is the largest of the block means'
%                    eigenvalues (with the fluctuation, at the four
%                    frequencies of the largest mean-field ones) and the
%                    fluctuation radius over the grid.
%     network        the network stage's path: path ('exact' or
%                    'series'), reason, synapseOrder and pairOrder (the
%                    terms of the fluctuation series; 0 for exact;
%                    synapseOrder 2 where the series converges slowly),
%                    iterations (of its block solves, the most at one
%                    frequency), fluctuationRadius and fluctuationFrequency
%                    (the radius of K less its block means, largest over
%                    the grid), and the relative errors the series
%                    expects against the exact path from its first omitted
%                    term: classError (of each class's drift), synapseError
%                    (against the largest synapse drift), pairError
%                    (against each pair's largest cross-power). At the
%                    study's coupling (two blocks, 10 %, w0 0.5/(0.1*N),
%                    N = 1000) they were measured as 3e-6, 2e-4 and 2e-6.
%
%   STDP drift: with the simulation's rule (traces decaying by
%   rho = 1 - dt/tau per step, d the lag in steps, post minus pre), a pair
%   changes the weight j -> i by L_d: for j < i, etaPlus*rho+^d (d >= 0) and
%   etaMinus*rho-^(-d-1) (d < 0); for j > i, etaPlus*rho+^(d-1) (d > 0) and
%   etaMinus*rho-^(-d) (d <= 0). So same-step pairs potentiate when the
%   presynaptic index is lower. dW/dt = sum_d L_d*dt*(r_i*r_j + Cbar(d)),
%   Cbar the average of C(i,j,tau) over the step of lag d.
%
%   Where it holds: linear response is first order in the input
%   correlation and in the coupling, of the continuum neuron, in a stable
%   state (see stable and fixedPoints). Measured against PLASTNET on the
%   'steps' clock (unconnected neurons, noiseD 16, bias 1.9: 8 Hz, 2.4:
%   26 Hz, 3.0: 47 Hz; pair areas of the covariance over +-50 ms; mean
%   +- standard error over 20 to 60 runs):
%   - The refractory clock. At dt = 0.1, tRef = 2 the 'full' neuron puts
%     the rates 0.6 % (8 Hz) to 2.5 % (47 Hz) and the pair areas 6 to 8 %
%     away from the simulation's; with refractory 'steps' they follow the
%     Euler step's error alone. At tRef = 2.5*dt (dt = 0.01) the clock
%     moves the rates by 5 % and 11 %, and 'steps' meets them to 0.3 %.
%   - Second order in inputCorr. The simulated areas of 8-Hz pairs exceed
%     the theory by -0.1 +- 1.5 %, 3.4 +- 1.0 % and 6.7 +- 1.4 % at
%     inputCorr 0.05, 0.1 and 0.2: the excess of the area grows like
%     inputCorr^2 (validity.areaExcess = 3.4 % * inputCorr/0.1 of the
%     area). Pairs with a 26-Hz neuron show none beyond the Euler step.
%     options.order 2 predicts 2.9 % * inputCorr/0.1 for the 8-Hz pairs
%     and 0.3 to 0.4 % for the others; at inputCorr 0.2 (maxLag 25) the
%     simulation gives 2.5 +- 0.5 % per 0.1 for the 8-Hz pairs.
%   - The Euler step. At dt = 0.1 the simulated rates lie 0.5 % (8 Hz),
%     1.0 % (26 Hz) and 1.3 % (47 Hz) below the theory; at 26 Hz 0.6 % at
%     dt = 0.05, 0.3 % at 0.025, within 0.4 % at 0.01. The areas of 26-Hz
%     pairs lie 1.3 +- 0.7 % below at dt = 0.1 (at 0.05 and 0.025 within
%     their errors of 1.4 and 2 %). validity.eulerRate and eulerArea take
%     both as first order in dt.
%   - Spectra (dt = 0.025) and a weak feed-forward motif (an EPSP of about
%     0.5 mV) agree within the simulation's error.
%   - Near an instability it fails: 20 neurons all-to-all, w0 = 0.3, bias
%     2.2, inputCorr 0.1 (radius 1.03 with 'steps'): the simulated pair
%     area is 0.61 +- 0.13 times the theory's and the rates lie 7 % below.
%
%   Errors (identifiers): plastnet_theory:nargin, :nargout, :badInput (a
%   non-double or wrongly sized input, a value outside the model's domain,
%   an unknown option, a frequency the solvers cannot resolve, a tauSyn of
%   Inf in a block a positive weight reaches), :noFixedPoint (no
%   self-consistent rates within maxIterations; the message gives the last
%   change and the neurons that did not settle), :noStationaryRate (the
%   stationary solver has no finite rate for a neuron's operating point,
%   e.g. bias -1e6 with noiseD 1e-6; the message names the neuron, its mu
%   and D), :outOfMemory (naming what did not fit: the outputs, the copy of
%   W0, the voltage grid, the N-by-N matrices, the lag transform; everything
%   taken is given back), :interrupted (Ctrl-C, seen within a fraction of a
%   second in every stage; nothing is returned). Warnings:
%   plastnet_theory:unstable, plastnet_theory:severalStates (the results
%   are returned).
%
%   Time and memory: one stationary solve per distinct (mu, D) per
%   iteration (spread over the threads), one ISI transform and one linear
%   response per distinct operating point at every frequency (or per node
%   of the interpolant, 17 or more, see OPTIONS.singleNeuron), and on the
%   exact network path with coupling an N-by-N complex inverse per
%   frequency (16*N^2 bytes, three matrices per thread): memory grows as
%   N^2 and time at least as N^2 (the inverse as N^3), and a sparse W0 is
%   copied full (8*N^2 bytes). On the series path (OPTIONS.network) the
%   network stage costs about the synapses times the frequencies times
%   the few steps of its block solves (10^4 neurons at 10 %: about 14 s
%   on 15 cores; where it converges slowly the synapses' second order adds
%   about (synapses per neuron)^2 N times the factors' ranks, once: 10-25 s
%   more there, and about 30 bytes a synapse and 40 a neuron and
%   frequency while it runs), and with a
%   sparse W0 its memory grows with the mask (about 100 bytes a synapse)
%   and N, not N^2; the stability there takes the block means' eigenvalues
%   and the fluctuation radius (a few products with W each). The lags
%   of every pair come from the grid at once (FFTs over its uniform runs,
%   other points directly), in time about F + maxLag/dt and 24 bytes per
%   lag step. The stability takes, per state, an upper bound of the radius
%   at every frequency (a few products with W) and the eigenvalues of K on
%   the neurons that lie on cycles of W where the bound exceeds the best
%   radius so far (four frequencies at a time), then at most eight more
%   near the maximum, each an N^3 problem about ten times an inverse; the
%   search for a second state costs another fixed point, and a second
%   state its susceptibilities (N = 100: about 1.5 s against 1.1 s
%   without these; N = 400 with distinct operating points: 32 against 23
%   s).
%
%   Example:
%     P = simparams('tMax', 20000, 'inputCorr', 0.1, 'nA', 3, 'nB', 0);
%     T = plastnet_theory(P, [1.9; 2.1; 2.4], 16*ones(3, 1), zeros(3));
%     [~, ~, corrs] = plastnet(P, 1, [1.9; 2.1; 2.4], 16*ones(3, 1), zeros(3));
%     plot(T.lags, corrs(1, :), '.', T.lags, T.correlogram(1, :), '-');
%
%   See also PLASTNET, PLASTNET_COVARIANCE, SPIKE_POWER,
%   SPIKE_CORRELOGRAM, SPIKE_COUNT_CORRELATION, EIF_LINEAR_RESPONSE.
