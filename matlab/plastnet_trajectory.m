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
%       maxIterations, threads, refractory, neuron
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
%                      the call before (the first from zero rates)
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
%     radius           1-by-T spectral radius of K(f) (PLASTNET_THEORY's
%                      validity.radius) at the last theory call at or
%                      before each time
%     stable           1-by-T logical, radius < 1
%     states           1-by-T self-consistent states that call found
%     unstableTime     NaN, or the time of the first call whose network was
%                      unstable: the linear theory does not hold from there
%                      on, and a warning plastnet_trajectory:unstable says so
%     severalStatesTime  NaN, or the time of the first call that found
%                      another self-consistent state (warning
%                      plastnet_trajectory:severalStates); the trajectory
%                      follows the state reached from the last call's rates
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
%   Time and memory: one PLASTNET_THEORY call per interval (3 to 5 s for
%   N = 200, with its stability radius and its search for another state;
%   starting each fixed point from the last call's rates saves about 1 %)
%   and the paths' steps, which are few far from the bounds. The study's
%   100 s take about 107 calls and 5 to 7 minutes on 4 threads, while
%   simulating the 16 seeds it replaces
%   takes about 40 s: the prediction pays where many parameter points are
%   wanted for few seeds' worth of time each, not yet for one network.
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
