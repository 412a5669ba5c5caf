// Time course of the weights under STDP, predicted from the network theory.
//
// Every synapse j -> i of the mask (w0(i, j) != 0) is followed as an
// ensemble of `replicas` independent sample paths of its weight. Between two
// calls of the theory each path is a diffusion with the theory's drift a_ij
// and the rule's variance rate b_ij, held fixed over the interval:
//
//   dw = a_ij dt + sqrt(b_ij) dB        for 0 < w < wMax,
//
// and the bounds act as the rule's do:
//   floor  a path that reaches 0 stays there (depression is floored at 0 and
//          skipped at 0) until the next postsynaptic spike, which comes at
//          the rate r_i and potentiates it by etaPlus times the mean
//          presynaptic trace, etaPlus r_j tauPlus (plus the undershoot below);
//   cap    a path that reaches wMax stays there until the next presynaptic
//          spike (rate r_j), which depresses it by etaMinus r_i tauMinus.
// A w0 entry at or below 0 starts on the floor, one above wMax on the cap,
// as in the simulation (a negative weight is never depressed, a weight above
// wMax never potentiated).
//
// Why an ensemble and not a Fokker-Planck equation per class: the drift and
// diffusion differ from synapse to synapse (the rates, the pair's
// correlations, the synapse's own weight), so a class density would mix
// synapses that move differently, and a density per synapse costs a grid of
// weights for each of them. The paths keep each synapse's own coefficients,
// give the per-synapse mean and variance at no extra cost, and treat the
// bounds exactly as the rule's events do. The steps adapt to the distance
// from the nearer bound: a path far from both takes the whole interval in one
// Gaussian step (exact for fixed coefficients); near a bound it takes steps
// of half the mean interval between the synapse's events, and the Brownian
// bridge between the two ends of a step tells whether the path touched the
// bound in between (probability exp(-2 x y / (b h)) for distances x, y).
//
// The release jumps carry the mean distance by which the rule's last jump
// overshoots the bound, E[x^2]/(2 E[x]) of the trace x it is made of
// (renewal theory): the diffusion reaches a bound where the rule's jumps
// would still be short of it, and by that much the rule's synapses stay
// away from the bound longer. Without it the floor holds about twice the
// simulated share.
//
// The theory is called at the replicas' mean weights: the mean of each
// synapse's delivered weight max(w, 0) couples the network, and a synapse
// whose every path sits on the floor stays in the mask without delivering.
// A path's drift is the theory's drift at the mean plus its own weight's
// share, g (w - mean), with g = integral K A_i J_i S_j df the first-order
// effect of the synapse's own coupling on the pair's correlations: stronger
// synapses make more causal pairs, which spreads the weights (without it the
// class spread of a recurrent network falls 15 % short of simulated runs).
// An interval between theory calls lasts `maxStep` ms, or as long as the
// fastest class takes to move by `weightStep` times wMax, whichever is
// shorter; the requested times split intervals without a call of their own,
// so the rates and drifts recorded at a time are those of the last call
// before it.
//
// Variance rate of the discrete rule. With the lag kernel L_d of
// network_theory.h (lag d steps, post minus pre) the weight change over T is
// sum over spike pairs of L_d; written with the trains' fluctuations
// dM = dN - r dt it is a rate term, two linear terms r_i A M_j + r_j A M_i
// and a bilinear one, whose variance grows, with the fluctuations' fourth
// moments taken as Gaussian (exact for independent trains), at the rate
//   b = Q r_i r_j + A^2 (r_i^2 C_jj(0) + r_j^2 C_ii(0) + 2 r_i r_j Re C_ij(0))
//       + integral |K(f)|^2 [C_ii C_jj - r_i r_j] + K(f)^2 C_ij(f)^2 df,
//   Q = sum_d L_d^2 dt = etaPlus^2 dt/(1 - rho+^2) + etaMinus^2 dt/(1 - rho-^2),
//   A = sum_d L_d dt   = etaPlus tauPlus + etaMinus tauMinus,
// with C the network's spectra of the theory (C_ii the auto-spectra, common
// input and coupling included; C_ij the pair's cross-spectrum), K the step
// rule's kernel (stdpKernel) and rho = 1 - dt/tau. For independent Poisson
// trains (C_ii = r, C_ij = 0) this is r_i r_j [Q + (r_i + r_j) A^2], and
// Q -> etaPlus^2 tauPlus/2 + etaMinus^2 tauMinus/2 as dt -> 0. The
// self-synapse adds the spike's pairing with itself, r_i (etaPlus +
// etaMinus)^2, to its own Q r_i^2 (and its pair terms are left out).
// The pair terms cost the theory's cross-spectra of every synapse: 32 bytes
// per synapse and frequency.
#pragma once

#include <cstdint>

#include "network_theory.h"
#include "plastnet_kernel.h"

namespace network_theory {

// The rates' tolerance is 1e-8 by default, not the theory's 1e-10: on some
// weights the fixed point's relative change stalls between 1e-9 and 1e-8
// (see theoryWithRetries), and rates to 1e-8 are far finer than anything a
// trajectory resolves. Its fixed point is the accelerated one: each call
// starts near the last call's state, where the mix needs a handful of
// iterations in place of the damped iteration's forty.
struct TheoryForTrajectory : TheorySettings {
  TheoryForTrajectory() {
    tolerance = 1e-8;
    fixedPoint = FixedPointMethod::accelerated;
    networkPowerTolerance = 1e-6;
  }
};

struct TrajectorySettings {
  // Grid, fixed point and threads of every theory call. The single-neuron
  // functions come from interpolation cells kept across the calls
  // (single_neuron_cache.h) unless theory.singleNeuron is exact.
  TheoryForTrajectory theory;
  std::int32_t replicas = 16;  // sample paths per synapse
  double seed = 1.0;           // of the paths' random numbers (a whole number)
  double maxStep = 5000.0;     // longest interval between two theory calls (ms)
  double weightStep = 0.01;    // largest class-mean change per interval, in units of wMax
  bool progress = false;       // one line per requested time through host::print
  bool warmStart = true;       // each fixed point starts from the last call's rates (false: from zero)
  // Cadence of the full checks, the search for another state and the radius
  // between the grid's frequencies (see runTrajectory): after any class mean
  // has moved by checkStep * wMax since the last one; 0: at every call.
  double checkStep = 0.05;
};

struct TrajectoryInputs {
  const sims::SimParameters* params;
  const sims::SimSizes* sizes;
  const double* bias;    // N
  const double* noiseD;  // N
  const double* w0;      // N by N, column-major
  const double* freqs;   // nFreq, positive and increasing
  std::int32_t nFreq;
  const double* times;   // nTimes, non-negative and increasing (ms, the simulation's clock)
  std::int32_t nTimes;
};

// Caller-owned storage, column-major (T = nTimes). Classes as the theory's:
// A->A, A->B, B->A, B->B (pre -> post). The statistics pool every path of
// every synapse of a class.
struct TrajectoryOutputs {
  double* classMean;       // 4 by T
  double* classStd;        // 4 by T
  double* classAtZero;     // 4 by T: share of paths at or below 0
  double* classAtMax;      // 4 by T: share at or above wMax
  double* classDrift;      // 4 by T: the theory's mean drift at the last call (per ms)
  double* classDiffusion;  // 4 by T: mean variance rate b (per ms)
  double* classCount;      // 4: synapses of each class
  double* rates;           // N by T
  double* synapseMean;     // N by N by T, or null
  double* synapseVariance; // N by N by T, or null (over the paths, divided by replicas - 1)
  double* theoryCalls;     // 1
  double* stopTime;        // 1: NaN, or the time from which the theory held no more
  // Where the linear theory holds, from the last call before each time (each may be null):
  double* radius;          // T: eigenvalue radius of K(f) of the described state (stable below 1)
  double* states;          // T: self-consistent states the last full check found
  double* fullCheck;       // T: 1 where the last call before the time ran the full checks, else 0
  double* unstableTime;    // 1: NaN, or the time of the first call whose network was unstable
  double* severalStatesTime;  // 1: NaN, or the time of the first call that found another state
};

// What every theory call checks and what only the full checks do. Every
// call: the fixed point from the last rates (a call that finds none stops
// the trajectory), and the eigenvalue radius of K(f) at every frequency of
// the grid: between full checks from the last call's eigenvectors
// (WarmRadius, within about 1e-8 of the exact one). Full checks, in
// addition: the search for another state from every neuron at 1/tRef, and
// the radius from all eigenvalues, refined between the grid's frequencies,
// both as plastnet_theory does them. A call runs the full checks when it
// is the first, when checkStep is 0, when some class mean has moved by
// checkStep * wMax or more since the last full check, when the last call's
// radius was kNearlyUnstable or more, or when the last full check found
// more than one state. Between full checks the states of the last one are
// reported. The described state is the one reached from the last rates
// either way, so the weights, rates and drifts do not depend on checkStep.
constexpr double kNearlyUnstable = 0.9;

// Runs the trajectory. When a theory call finds no fixed point on the way,
// the outputs from that time on are NaN, *stopTime says when, and the
// status is still ok; interrupts and memory give their own status.
Status runTrajectory(const TrajectoryInputs& in, const TrajectorySettings& settings, const TrajectoryOutputs& out);

// The reduced frequency grid of the trajectory's theory calls: cells of
// width 0.004 up to 0.2, 0.02 up to 1 and 0.1 up to 1/(2 dt) (at most 5),
// each frequency at the middle of its cell; half the theory's default. On
// a recurrent network of 100 neurons it moves the class drifts by less than
// 0.05 %, where the voltage step 0.02 in place of 0.01 would move them by up
// to 3 % (the drift is a small difference of larger terms).
// `freqs` may be null to count only.
std::int32_t trajectoryFrequencies(double dt, double* freqs);

// Q = sum_d L_d^2 dt of the step rule for the pair order.
double stepRuleSquareSum(const sims::SimParameters& p, PairOrder order);

// Variance rate b of the weight post <- pre from the rates and the two
// trains' spectra on `freqs`, for trains independent of each other
// (C_ij = 0).
double weightDiffusion(const sims::SimParameters& p, PairOrder order, double ratePost, double ratePre,
                       const double* spectrumPost, const double* spectrumPre, const double* freqs,
                       std::int32_t nFreq);

}  // namespace network_theory
