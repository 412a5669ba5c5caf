%PLASTNET_TRAJECTORY  Predicted time course of PLASTNET's weights under STDP: drift, diffusion, bounds.
%
%   R = PLASTNET_TRAJECTORY(P, BIAS, NOISED, W0, TIMES)
%   R = PLASTNET_TRAJECTORY(P, BIAS, NOISED, W0, TIMES, OPTIONS)
%
%   Takes the inputs of PLASTNET without the seed and the times (ms, the
%   simulation's clock, as PLASTNET takes its snapshots) at which the
%   weights are wanted, and follows the weights from W0 at tBurn (when
%   plasticity starts) by calling PLASTNET_THEORY's theory again and again at
%   the weights reached. Before tBurn the weights are W0.
%
%   What it models. Every synapse j -> i of the mask W0 ~= 0 is followed as
%   an ensemble of OPTIONS.replicas sample paths. Between two theory calls a
%   path moves as dw = a*dt + sqrt(b)*dB with
%     a   the theory's drift of that synapse (T.synapseDrift of
%         PLASTNET_THEORY) at the current weights;
%     b   the rule's own variance rate for the simulation's step rule (the
%         trains' fluctuations taken as Gaussian beyond their spectra):
%         b = Q*r_i*r_j + A^2*(r_i^2*C_jj(0) + r_j^2*C_ii(0) + 2*r_i*r_j*C_ij(0))
%             + integral |K(f)|^2*(C_ii*C_jj - r_i*r_j) + K(f)^2*C_ij^2 df,
%         A = etaPlus*tauPlus + etaMinus*tauMinus,
%         Q = etaPlus^2*dt/(1 - rho+^2) + etaMinus^2*dt/(1 - rho-^2),
%         rho = 1 - dt/tau, C the theory's network spectra (auto-spectra
%         C_ii, the pair's cross-spectrum C_ij), K the step rule's kernel;
%         for independent Poisson trains b = r_i*r_j*(Q + (r_i + r_j)*A^2),
%         and Q tends to etaPlus^2*tauPlus/2 + etaMinus^2*tauMinus/2 as dt
%         goes to 0.
%     and a path's own weight adds g*(w - mean) to its drift, g the
%         first-order effect of the synapse's own coupling on the pair's
%         correlations (stronger synapses make more causal pairs).
%   The bounds act as the rule's: a path that reaches 0 stays there (no
%   depression at 0) until the next postsynaptic spike (rate r_i), which
%   potentiates it by etaPlus*r_j*tauPlus, the mean presynaptic trace; a
%   path at wMax waits for the next presynaptic spike (rate r_j), which
%   depresses it by etaMinus*r_i*tauMinus. Both release jumps add the mean
%   overshoot of the rule's last jump across the bound, eta*E[x^2]/(2*E[x])
%   of its trace x (renewal theory), by which the rule's synapses stay away
%   from a bound longer than a diffusion does. The theory is called at the
%   paths' mean delivered weight of every synapse (a synapse whose paths
%   all sit at 0 stays in the mask and delivers nothing). An interval between
%   theory calls lasts OPTIONS.maxStep ms, or as long as the fastest class
%   takes to move by OPTIONS.weightStep*wMax, whichever is shorter; the
%   requested times split intervals without a call of their own.
%
%   Inputs: as PLASTNET_THEORY (see HELP PLASTNET_THEORY), and
%     TIMES    vector of finite, non-negative, increasing times (ms)
%     OPTIONS  optional scalar struct with any of these fields:
%       freqs, shotNoise, coupling, dV, vLb, damping, tolerance,
%       maxIterations, threads, refractory, neuron, order
%                      as in PLASTNET_THEORY, for every theory call, but
%                      with half its frequencies by default: 130 (spacing
%                      0.004 up to 0.2, 0.02 up to 1, 0.1 above), which
%                      moves the drifts of a recurrent network of 100
%                      neurons by less than 0.05 %. The voltage step stays
%                      0.01: 0.02 would move them by up to 3 % (the drift
%                      is a small difference of larger terms); 0.05 for
%                      neuron 'discrete', as in PLASTNET_THEORY, where
%                      each theory call costs about 0.5 s per operating
%                      point on 4 threads. tolerance
%                      is 1e-8 by default: on some weights the fixed
%                      point's relative change stalls between 1e-9 and
%                      1e-8. A call that finds no fixed point is retried
%                      with 100 times the tolerance (at most 1e-6), then
%                      with half the damping and 4 times the iterations.
%                      Each call's fixed point starts from the rates of
%                      the call before (the first from zero rates) and,
%                      once the rates' change is below 5 % and falling,
%                      mixes its last five iterates (Anderson): about 10
%                      iterations a call on the study network against 45
%                      damped ones, to the same tolerance (the search for
%                      another state stays damped). The network's
%                      propagator (I - K)^-1 is its power series on the
%                      mask wherever that reaches it to 1e-6 in at most 12
%                      terms (there above about 140 Hz), else the full
%                      inverse.
%                      order 2 adds the common input's term of second
%                      order to every call's drifts, as in
%                      PLASTNET_THEORY: about 0.65 s per distinct operating
%                      point and call on one thread, so it suits networks
%                      of few distinct operating points
%       replicas       sample paths per synapse (default 16)
%       seed           whole number, seed of the paths' random numbers
%                      (default 1); the same inputs give the same bits
%       maxStep        longest interval between theory calls (ms, default
%                      5000)
%       weightStep     largest class-mean change per interval, in units of
%                      wMax (default 0.01)
%       synapses       true also returns every synapse's mean and variance
%                      (default false)
%       progress       true prints one line per requested time
%       checkStep      cadence of the full checks (see What is checked),
%                      in units of wMax (default 0.05): they run again once
%                      some class mean has moved by checkStep*wMax since
%                      the last; 0 runs them at every call
%
%   Output: a struct R with the fields (T = numel(TIMES); classes pre ->
%   post A->A, A->B, B->A, B->B, as PLASTNET_THEORY's drift)
%     times            1-by-T the requested times
%     mean, std        4-by-T class mean and standard deviation of the
%                      weights, over every path of every synapse of a class
%                      (the spread one simulated network shows)
%     atZero, atMax    4-by-T share of the paths at (or below) 0 and at (or
%                      above) wMax
%     drift            4-by-T the theory's mean drift of the class (per ms)
%     diffusion        4-by-T the class's mean variance rate b (per ms)
%     count            1-by-4 synapses of each class
%     rates            N-by-T the theory's rates (1/ms); drift, diffusion
%                      and rates are those of the last theory call at or
%                      before each time
%     synapseMean      N-by-N-by-T mean weight of every synapse over its
%                      paths (with OPTIONS.synapses; [] otherwise)
%     synapseVariance  N-by-N-by-T its variance over the paths
%     freqs            1-by-F the theory's frequencies
%     theoryCalls      number of theory calls made
%     stopTime         NaN, or the time at which the theory found no
%                      fixed point; the results from there on are NaN and a
%                      warning plastnet_trajectory:theoryStopped says so
%     radius           1-by-T eigenvalue radius of K(f) at the last theory
%                      call at or before each time: PLASTNET_THEORY's
%                      validity.radius where that call ran the full
%                      checks, else its largest over the grid's
%                      frequencies (see What is checked)
%     stable           1-by-T logical, radius < 1
%     states           1-by-T self-consistent states the last full check
%                      at or before each time found
%     fullCheck        1-by-T logical, the last call at or before each
%                      time ran the full checks
%     unstableTime     NaN, or the time of the first call whose network was
%                      unstable: the linear theory does not hold from there
%                      on, and a warning plastnet_trajectory:unstable says so
%     severalStatesTime  NaN, or the time of the first call that found
%                      another self-consistent state (warning
%                      plastnet_trajectory:severalStates); the trajectory
%                      follows the state reached from the last call's rates
%
%   What is checked. Every theory call: the fixed point of the rates,
%   started from the last call's (a call that finds none, after the retries,
%   stops the trajectory: stopTime), and the eigenvalue radius of K(f) at
%   every frequency of the grid, so that an unstable grid frequency is
%   caught at every call. Between full checks that radius is found as
%   PLASTNET_THEORY's grid stage finds it (frequencies in order of an upper
%   bound, examined while the bound exceeds the largest radius found) but
%   with the dominant eigenvalue by power iteration from the eigenvector
%   the last call found at that frequency, in place of all eigenvalues;
%   where an iteration does not converge (residual 1e-10 within 300 steps)
%   the exact eigenvalues are taken. It agrees with the exact eigenvalues
%   to about 1e-8 relative. The full checks add what PLASTNET_THEORY adds:
%   the search for another state from every neuron at 1/tRef, and the
%   radius from all eigenvalues, refined between the grid's frequencies
%   (two rounds of eight around the largest; on the tests' networks this
%   raises it by about 0.1 %); radius is then PLASTNET_THEORY's. They run at the
%   first call, at every call once some class mean has moved by
%   checkStep*wMax since the last full check, at every call after one whose
%   radius reached 0.9, and at every call while the last one found another
%   state; between them states repeats the last full check's. The weights,
%   rates and drifts do not depend on checkStep (the same bits): it changes
%   only radius, states, fullCheck and the times at which another state or
%   an instability between grid frequencies is first seen (by at most
%   checkStep*wMax of class-mean movement).
%
%   Where it holds: where PLASTNET_THEORY's linear response holds at every
%   weight reached (see HELP PLASTNET_THEORY): weak coupling and input
%   correlation. The drift there is first order in the correlations, and
%   the simulated drift of recurrent networks at inputCorr = 0.2 is faster.
%   Measured against PLASTNET (fixed seeds): a network of 100 neurons, 10 %
%   connectivity, inputCorr 0.2, etaPlus 0.02: class means within 0.013 of
%   12 seeds over the first 10 s, class spreads 10-20 % narrower than
%   simulated; the study's network (200 neurons, 15 %, etaPlus 0.005, the
%   README's): class means within 0.016 rms of 8 seeds over 100 s (largest
%   gap 0.024), spreads and the shares at the bounds somewhat lower than
%   simulated (at 100 s, B->A: 6.5 % at 0 against 8.8 %); a class pushed
%   against 0 or wMax: the share held at the bound within about 20 %.
%
%   Errors (identifiers): plastnet_trajectory:nargin, :nargout, :badInput
%   (as PLASTNET_THEORY's, and TIMES not increasing, negative or NaN),
%   :outOfMemory, :interrupted (Ctrl-C; nothing is returned).
%
%   Time and memory: one PLASTNET_THEORY call per interval and the paths'
%   steps, which are few far from the bounds. Between full checks a call
%   costs the fixed point (its operating points solved on several
%   threads), the single-neuron functions at every operating point (from
%   interpolation cells over mu and D kept from call to call, each solved
%   once, one node per thread, to an estimated 1e-3; on the study's
%   network within 8e-8 of the exact solves, the class drifts within
%   1.3e-8) and the network at every frequency; a full check adds
%   the search for another state and the refined radius, which at every
%   call took about a third of the time. The study's 100 s take 107 calls
%   (bench/bench_trajectory.cpp on a shared 15-core machine): 51 s on the
%   machine's threads with the single-neuron cells, the mixed fixed point
%   and the power series together (under a load of about 12); 75 s with
%   the cells alone (load about 20), and 154 to 209 s where each call
%   solved its own operating points; with the full checks at every call
%   and the fixed point on one thread, as before, 495 s on 4 threads (under
%   a load of 15 to 25). One PLASTNET seed of the same network and span
%   takes 2.3 s on its default single thread, so the 16 seeds the
%   prediction replaces take about 37 s one after another: for now the
%   prediction costs about 1.4 times the simulated seeds.
%   The theory keeps the cross-spectra of every synapse's pair: 32 bytes
%   per synapse and frequency (26 MB for the study's network).
%
%   Example:
%     P = simparams('nA', 10, 'nB', 10, 'inputCorr', 0.2, 'tMax', 6000, 'tBurn', 1000);
%     mask = plastnet_uniform(3, 20) < 0.2;  mask(1:21:end) = false;
%     R = plastnet_trajectory(P, 2 * ones(20, 1), 16 * ones(20, 1), 0.2 * mask, 1000:1000:6000);
%     plot(R.times / 1000, R.mean');  xlabel('time (s)');  ylabel('mean weight');
%
%   See also PLASTNET, PLASTNET_THEORY.
