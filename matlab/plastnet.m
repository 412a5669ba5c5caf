%PLASTNET  Stochastic network of EIF neurons with common noise and additive STDP.
%
%   [Z, COMMONNOISE, CORRS, RATES, WSNAPS] = PLASTNET(P, SEED, BIAS, NOISED, W0)
%   [...] = PLASTNET(P, SEED, BIAS, NOISED, W0, OPTIONS)
%   [Z, ..., WSNAPS, REPORT] = PLASTNET(..., struct('report', true))
%
%   Simulates N = nA + nB exponential integrate-and-fire (EIF) neurons in two
%   blocks (neurons 1..nA form block A, nA+1..N block B) with forward
%   Euler-Maruyama steps of length dt:
%
%     cm dv/dt = gL (eL - v) + gL deltaT exp((v - vT)/deltaT) + bias + iSyn
%                + noise,
%
%   where the noise of neuron j is white, with intensity NOISED(j), and a
%   share inputCorr of its variance is common to all neurons. The exponential
%   term uses a fast approximation of exp whose ratio to the exact value lies
%   between about 0.961 and 1.020. A neuron whose potential reaches vTh
%   spikes, its potential falls linearly from vTh to vRe during tRef, and it
%   adds its outgoing weights to the synaptic currents of its targets, which
%   decay with tauSynA or tauSynB (the target's block). From tBurn on spikes
%   are counted, correlated and drive pair-based additive STDP on the
%   synapses that W0 defines: each spike of k depresses W(i,k) by
%   etaMinus*xMinus(i) (floored at 0) and potentiates W(k,i) by
%   etaPlus*xPlus(i) (capped at wMax), xPlus and xMinus being spike traces
%   that decay with tauPlus and tauMinus. During the burn-in weights are
%   fixed. The rule is Hebbian only: etaMinus must not be positive and
%   etaPlus not negative, since a reversed depression would add to weights
%   without any cap.
%
%   Units: the parameters of one call share one time unit and one potential
%   unit; the examples use ms and mV with cm = 1, so currents and weights are
%   in mV/ms (uA/cm^2 with gL in mS/cm^2) and rates come back per ms
%   (multiply by 1000 for Hz).
%
%   Inputs (real double arrays):
%     P       SimParams, a vector of at least 35 elements (below). Build it
%             with SIMPARAMS rather than by hand.
%     SEED    scalar that seeds the generator. SEED and -SEED
%             give the same run, and so do 7 and 7.9 (truncated toward zero).
%             Every call with the same inputs returns the same results, bit
%             for bit. The magnitude must be below 1 or from 1 to 2147483398.
%     BIAS    N-by-1 (or 1-by-N, exactly N elements): constant bias current
%             of each neuron (current units, mV/ms with cm = 1), finite.
%     NOISED  N-by-1 (exactly N elements): noise intensity D >= 0 of each
%             neuron (mV^2), finite. On its own the
%             noise holds a leak-only membrane at a potential variance of D,
%             so sqrt(D) is the free membrane potential's standard deviation.
%     W0      N-by-N initial weights (current units); W0(i,j) is the weight
%             from neuron j (presynaptic) onto neuron i (postsynaptic). Its
%             nonzero pattern is the connectivity for the whole run; zeros
%             stay zero. Every weight must be finite: a NaN or Inf entry,
%             in a sparse W0 too, is refused (naming its row and column),
%             since it would silence its target for the rest of the run.
%             Full or sparse, with the same results to the bit: a sparse
%             W0 needs 16*S + 8*N bytes instead of 8*N^2 (S synapses), and
%             a stored zero in it is no synapse, as in the full form.
%     OPTIONS optional scalar struct with any of these fields (others are
%             refused). A switch (progress, spikes) is a logical or
%             numeric scalar, true when nonzero; NaN is refused. A count
%             may be of any numeric class (int32(4), single(2)).
%             progress    true prints a progress line about once a second
%                         (percentage, simulated time, elapsed and remaining
%                         wall time). The results do not depend on it.
%             spikes      true makes Z the spike times (see Outputs). The
%                         other outputs do not depend on it.
%             refractory  'time' (default) or 'steps'. 'time' tests
%                         t - lastSpike < tRef on the accumulated time t,
%                         whose rounding makes the ramp one step longer or
%                         shorter depending on the size of t (at dt = 0.1,
%                         tRef = 2 a rate of 26.1 Hz for t in [2^18, 2^20)
%                         against 25.4 Hz for t in [2^16, 2^18)). 'steps'
%                         holds every neuron for round(tRef/dt) steps, its
%                         spike step included, whatever t is: the run is
%                         then a different (equally valid) run. To compare
%                         with PLASTNET_THEORY, simulate with 'steps' and
%                         give the theory refractory 'steps': the ramp of
%                         'time' depends on t and no theory describes it.
%             snapshots   'full' (default) or 'synapses'. 'synapses' makes
%                         WSNAPS S-by-nSnap: column m holds the weights of
%                         the S synapses (the nonzero entries of W0) in
%                         column-major order, the order of find(W0) and of
%                         nonzeros(W0) for a sparse W0, so that
%                         W = W0; W(W0 ~= 0) = WSNAPS(:, m) rebuilds the
%                         full snapshot. 8*S*nSnap bytes instead of
%                         8*N^2*nSnap: for N = 10^4 and 20 snapshots 1.6 GB
%                         at 10 % connectivity (S = 10^7), 160 MB at 100
%                         synapses per neuron, instead of 16 GB.
%             threads     threads of the call, the calling one included
%                         (a whole number; left out, the count that helps
%                         at the network's size: 1 below 256 neurons, 2
%                         from there, and one more for every two blocks
%                         of 256 neurons beyond ten (a last, partial
%                         block counts), so 5 at N = 4000 and 17 at 10^4,
%                         within the cores the process may run on and, at
%                         the start, the cores no other work holds; a
%                         larger count asked is taken down to the same
%                         one, since beyond it a step costs as much or
%                         more; at most the value of
%                         the environment variable EIF_NUM_THREADS when
%                         that is set: a whole number of 1 or more, or
%                         blank for no cap; any other value, such as '4x'
%                         or '0', is refused with plastnet:badInput naming
%                         EIF_NUM_THREADS). From 2 on a second thread
%                         draws the next step's random numbers while a
%                         step runs; from 3 on the others deliver each
%                         spike to the neurons each of them owns and
%                         depress its weights while the step runs, and
%                         share the potentiation after it (only from
%                         N = 2048 on; smaller networks take at most 2).
%                         The count is a most: a call takes no more
%                         threads than the cores no other work holds,
%                         gives them up while the machine does not let
%                         them run, and takes fewer where fewer are as
%                         fast; so on a busy node many threads cost about
%                         what one does. The results are the same to the
%                         bit for every count.
%             report      true adds a sixth output REPORT, who computed
%                         the run (the call must then take six outputs;
%                         the five others do not depend on it): a struct
%                         of threadsAsked (0 when left out),
%                         threadsAllowed (after EIF_NUM_THREADS, the
%                         cores and the network's size), threadsLimitedBy
%                         (what bounded it: 'asked', 'EIF_NUM_THREADS',
%                         'cores', 'size' or 'memory'), threadsAtStart,
%                         mostThreads and
%                         fewestThreads (used at once), mostHelpers
%                         (threads that delivered spikes), generatorRan
%                         (logical: a thread drew the random numbers
%                         ahead), sheds (times the run gave threads up
%                         that the machine did not let run), shedsUndone
%                         (of those, times fewer threads then stepped
%                         slower and the run took the threads back,
%                         bearing their stalls) and searches
%                         (times it looked for the fastest count); built
%                         with the CMake option EIF_STAGE_TIMERS also
%                         stages, where the run's time went in seconds
%                         (docs/performance.md, Where the time goes).
%
%   SimParams, 1-based index: name (unit) - meaning [domain]. Entries
%   9-13, 22, 24-26, 31, 32 and any beyond 35 are not read. A value outside
%   its domain is refused (plastnet:badInput, naming the entry); "finite"
%   excludes NaN and Inf, and "> 0" alone admits Inf.
%      1  gL         (1/ms with cm = 1)  leak conductance [> 0, finite]
%      2  deltaT     (mV)   slope factor of the exponential term [> 0, finite]
%      3  vT         (mV)   soft threshold of the exponential term [finite]
%      4  eL         (mV)   leak reversal potential [finite]
%      5  cm                membrane capacitance (1 in the examples)
%                           [> 0, finite]
%      6  vTh        (mV)   spike cut-off and top of the refractory ramp
%                           [finite]
%      7  vRe        (mV)   reset potential, bottom of the refractory ramp
%                           [finite, < vTh]
%      8  tRef       (ms)   refractory period, duration of the ramp
%                           [finite, >= dt: a shorter one lets a neuron
%                           spike in every step]
%     14  inputCorr         share of the common noise in each neuron's
%                           noise variance [0 to 1]
%     15  tMax       (ms)   simulated duration [> 0, finite]
%     16  tBurn      (ms)   end of the burn-in: counting, correlograms,
%                           snapshots and plasticity start here
%                           [0 to tMax]
%     17  dt         (ms)   time step [> 0, <= tMax]
%     18  nB                size of block B (truncated to a whole number)
%                           [nA + nB from 3 to 46340]
%     19  nA                size of block A (truncated to a whole number)
%                           [>= 0]
%     20  tauSynA    (ms)   synaptic decay time of block A targets [> 0;
%                           Inf: no decay]
%     21  tauSynB    (ms)   synaptic decay time of block B targets [> 0]
%     23  wMax              upper bound of potentiation (current units)
%                           [>= 0, finite]
%     27  etaPlus           potentiation step per unit of presynaptic trace
%                           [>= 0, finite]
%     28  etaMinus          depression step per unit of postsynaptic trace,
%                           added with its sign [<= 0, finite; negative
%                           depresses]
%     29  tauMinus   (ms)   decay time of the depression trace xMinus [> 0]
%     30  tauPlus    (ms)   decay time of the potentiation trace xPlus [> 0]
%     33  maxLag     (ms)   largest correlogram lag [> 0, finite]
%     34  binWidth   (ms)   correlogram bin width [> 0, finite]
%     35  snapInterval (ms) interval between weight snapshots [> 0; Inf:
%                           none]
%
%   Outputs:
%     Z            2-by-capacity zeros, capacity = floor(50*N*tMax/1000)
%                  (reserved, never filled; 16 bytes per column, built
%                  whenever the call returns anything, since Z comes first:
%                  0.8*N*tMax bytes, 3.2 GB at N = 4000, tMax = 1e6 ms). With
%                  OPTIONS.spikes, 2-by-S instead: every spike from
%                  tBurn on, in the order of the events (a step's spikes in
%                  increasing neuron index), row 1 the time (ms), row 2 the
%                  1-based neuron index. S is the number of spikes, so
%                  sum(Z(2,:) == i) equals RATES(i)*tMax. Memory grows with
%                  the spikes (16 bytes each, in blocks that double);
%                  plastnet:outOfMemory when the host cannot give more.
%     COMMONNOISE  1-by-nSteps, nSteps = floor(tMax/dt): the unscaled common
%                  Gaussian deviate of every step, burn-in included.
%     CORRS        3-by-(2*nBins+1), nBins = ceil(maxLag/binWidth): the
%                  cross-correlograms of the neuron pairs (1,2), (1,3) and
%                  (2,3), one per row. Column c is the lag
%                  (c - nBins - 1)*binWidth, the lag being the spike time of
%                  the pair's first neuron minus that of its second. Entry:
%                  rate_b*(coincidences per spike of b per unit lag - rate_a),
%                  in 1/ms^2; 0 means no correlation. A row is NaN when its
%                  second neuron has no counted spike.
%     RATES        N-by-1 firing rates (1/ms): spikes from tBurn on divided
%                  by the whole duration tMax, so multiply by
%                  tMax/(tMax - tBurn) for the rate over the counted span.
%     WSNAPS       N-by-N-by-nSnap weight snapshots (S-by-nSnap with
%                  OPTIONS.snapshots = 'synapses'), nSnap =
%                  floor((tMax - tBurn)/snapInterval). With
%                  stride = floor((nSteps - floor(tBurn/dt))/nSnap),
%                  snapshot m (1-based) is taken at the end of step
%                  floor(tBurn/dt) + (m-1)*stride + 1, that is at about
%                  tBurn + (m-1)*stride*dt.
%
%   Errors (identifiers): plastnet:nargin and plastnet:nargout (wrong
%   numbers of arguments), plastnet:badInput (a non-double or complex
%   input, a sparse one other than W0; a P shorter than 35; a BIAS or
%   NOISED without exactly N elements, a SEED of other than one element; a
%   W0 that is not N-by-N, or sparse with malformed storage, or with a
%   weight that is not finite; an unknown option or value; a malformed
%   EIF_NUM_THREADS; a SimParams entry outside its domain in the table
%   above; a BIAS that is not finite, a NOISED that is negative or not
%   finite; sizes beyond the 32-bit range; a seed out of range; each
%   message names the entry and what it must be), plastnet:outOfMemory
%   (the outputs or the working memory cannot be had; the message gives
%   the bytes, and nothing is kept), plastnet:interrupted (Ctrl-C;
%   nothing is returned). Fewer outputs than five may be requested.
%
%   Memory: the outputs take 8*(2*capacity + nSteps + 3*(2*nBins + 1) + N
%   + N*N*nSnap) bytes for all five (Z with OPTIONS.spikes: 16 bytes per
%   spike instead of 16*capacity; WSNAPS with OPTIONS.snapshots =
%   'synapses': 8*S*nSnap instead of 8*N*N*nSnap), the input W0 takes
%   8*N*N bytes full or 16*S + 8*(N+1) sparse, and a call takes
%   162*N + 20*S + N*L bytes of working memory besides (plus a few
%   kilobytes; with T >= 3 threads 4*(T+2)*N bytes more), S being the
%   number of nonzero entries of W0 and
%   L = ceil((maxLag + binWidth/2)/dt) + 1 the steps of spike history kept
%   for the correlograms. The working memory is taken once, before the
%   first step, and released before the call returns, also when the call
%   ends in an error.
%
%   Example (about a tenth of a second):
%     P = simparams('nA', 50, 'nB', 50, 'tMax', 5000, 'tBurn', 1000, ...
%                   'inputCorr', 0.1);
%     N = 100;
%     w0 = 0.05 * (rand(N) < 0.1);
%     [~, ~, corrs, rates, wSnaps] = plastnet(P, 42, 1.8*ones(N, 1), ...
%                                             16*ones(N, 1), w0);
%     fprintf('mean rate %.2f Hz\n', 1000*mean(rates)*5000/4000);
%
%   The single-neuron theory of the same neuron (with muIn = BIAS(j),
%   sigma2 = NOISED(j)) comes from EIF_STATIONARY, EIF_ISI_TRANSFORM and
%   EIF_LINEAR_RESPONSE.
%
%   See also SIMPARAMS, EIF_STATIONARY, EIF_LINEAR_RESPONSE.
