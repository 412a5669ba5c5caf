// Linear-response theory of the plastnet network: self-consistent rates,
// spike-train spectra, pair cross-covariances in the simulation's
// correlogram conventions, and the initial drift of the weights under STDP.
//
// Units: ms, mV, cm as given; rates per ms; frequencies f in cycles per ms;
// omega = 2*pi*f (with the solvers' pi = 3.14159265); X(f) = integral of
// x(t) exp(-i omega t) dt. All spectra are two-sided.
//
//   operating point  mu_i = bias_i + q_i sum_j W_ij r_j,   q_i = tauSyn_i - dt
//                    r_i  = r0(mu_i, D_i)                    (damped fixed point)
//                    D_i  = noiseD_i [+ sum_j W_ij^2 r_j q_i^2 / (2 cm gL)]  (shot noise, optional)
//   noise            sigma_i^2 = 2 noiseD_i cm gL; common part c = inputCorr
//   susceptibility   A_i(f) = rate response per unit current modulation
//   spectrum         S_i(f) = r_i (1 - |F_i|^2) / |1 - F_i|^2,  F_i the ISI transform
//   synapse          J_i(f) = q_i / (1 + i omega tauSyn_i),  K_ij = W_ij A_i J_i
//   network          C(f) = (I - K)^-1 C0 (I - K)^-H,
//                    C0_ii = S_i,  C0_ij = c sigma_i sigma_j A_i conj(A_j)   (i != j)
//   C_ab(f) is the transform of <y_a(t + tau) y_b(t)> - r_a r_b: tau = t_a - t_b, the lag of
//   plastnet's pair (a, b).
//
// W_ij is w0(i, j) where it is positive and 0 elsewhere: from the end of the
// burn-in only positive weights deliver in the simulation.
//
// Drift of the weight j -> i (lag d steps = post minus pre), with the
// simulation's step rule for the traces (rho = 1 - dt/tau):
//   pre index j < post index i:  L_d = etaPlus rho+^d (d >= 0),    etaMinus rho-^(-d-1) (d < 0)
//   pre index j > post index i:  L_d = etaPlus rho+^(d-1) (d > 0), etaMinus rho-^(-d)   (d <= 0)
//   dW_ij/dt = sum_d L_d dt (r_i r_j + Cbar_ij(d)),  Cbar the box average of C over the step
// so that the rate term is r_i r_j (etaPlus tauPlus + etaMinus tauMinus). A
// self-synapse takes both updates at every spike (pairs at d >= 1 and the
// spike with itself).
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "plastnet_kernel.h"

namespace network_theory {

// noStationaryRate: the stationary solver gave no finite rate for one
// neuron's operating point (TheoryReport says which).
enum class Status { ok, outOfMemory, interrupted, noFixedPoint, solverFailed, noStationaryRate };

// The neuron the solvers describe: the continuum ramp of tRef from vTh to
// vRe, or the ramp plastnet's 'steps' clock integrates (held round(tRef/dt)
// - 1 steps, resuming above vRe; see refractoryClockOf in theory_validity.h).
enum class RefractoryClock { full, steps };

// The neuron the theory describes: the continuum (Fokker-Planck) neuron, or
// the simulation's own discrete-time chain (one Euler-Maruyama step of dt per
// step, the fast exponential, the ramp of `refractory` in whole steps; see
// solvers/discrete_chain.h). The chain has rates, susceptibilities and ISI
// transforms; its grid step must resolve the one-step deviation.
enum class NeuronModel { continuum, discrete };

// Which self-consistent state the outputs describe: the one reached from
// the rates without synaptic input, or the one reached from the highest
// rates the neuron can fire at.
enum class DescribedState { low, high };

// How the single-neuron stage gets each neuron's susceptibility and power
// density: one solve per distinct operating point, or an interpolant in mu
// (and D, where the neurons' D differ) from solves at Chebyshev nodes, or
// the interpolant from kInterpolateFrom distinct operating points on.
enum class SingleNeuronPath { exact, interpolated, automatic };
constexpr std::int32_t kInterpolateFrom = 500;
// Whether a call computes the radius of K(f) (over the grid and between its
// frequencies) or leaves it NaN for a caller that computes its own.
enum class RadiusCheck { refined, none };
// How the network stage finds the pairs' cross-power and the synapses'
// covariances at each frequency: by inverting I - K in full (exact, N^3 per
// frequency), or by the rank-two block means of W inverted exactly
// (Woodbury) with the fluctuation around them as a series on the mask
// (series, about the synapses per frequency; see lowrank_network.h).
// automatic: exact below kSeriesFromNeurons neurons, and wherever the
// series converges slowly (fluctuation radius above kSlowSeriesRadius) and
// N is at most kExactUpToNeurons; else the series.
enum class NetworkPath { automatic, exact, series };
constexpr std::int32_t kSeriesFromNeurons = 500;
constexpr std::int32_t kExactUpToNeurons = 2000;
constexpr double kSlowSeriesRadius = 0.3;

// How the search from startRates (or rest) steps between iterates: the
// damped iteration alone, or, once the rates' largest relative change is at
// most kAccelerateFrom and falling, Anderson mixing of the last
// kAndersonDepth iterates (the step that the last few changes predict would
// zero the residual). The stop rule, the search for another state (always
// damped) and the states found are the same; the accelerated search takes
// fewer iterations where the map contracts slowly.
enum class FixedPointMethod { damped, accelerated };
constexpr double kAccelerateFrom = 0.05;
constexpr std::int32_t kAndersonDepth = 5;
class SingleNeuronCache;  // single_neuron_cache.h

// Grid and fixed-point settings; the neuron itself comes from SimParams.
struct TheorySettings {
  double vLb = -100.0;         // lower bound of the solvers' voltage grid (mV)
  double dV = 0.01;            // grid step (mV)
  bool shotNoise = false;      // add the synaptic shot noise to D
  bool coupling = true;        // false: correlations without the synapses (K = 0)
  double damping = 1.0;        // share of the new rates taken per iteration (halved when the change grows)
  double tolerance = 1e-10;    // relative change of every rate at convergence
  std::int32_t maxIterations = 500;
  FixedPointMethod fixedPoint = FixedPointMethod::damped;
  int threads = 0;             // 0: the machine's (capped by EIF_NUM_THREADS)
  RefractoryClock refractory = RefractoryClock::full;
  DescribedState state = DescribedState::low;
  NeuronModel neuron = NeuronModel::continuum;
  NetworkPath network = NetworkPath::automatic;
  // The exact path's propagator by its power series where that reaches it
  // to this relative bound in a few terms, by LU elsewhere; 0: by LU at
  // every frequency (NetworkModel::powerTolerance).
  double networkPowerTolerance = 0.0;
  // 1: linear response in the common input; 2: with its term of second
  // order between two neurons (second_order_common.h; K2 of the continuum
  // neuron whatever `neuron`).
  std::int32_t order = 1;
  SingleNeuronPath singleNeuron = SingleNeuronPath::automatic;
  // N rates (per ms) the search from rest starts from in place of zero,
  // e.g. the rates of a nearby network; null: from zero.
  const double* startRates = nullptr;
  // The search for another state (from every neuron at 1/tRef) and the
  // radius; without the search a call has the state it reached from
  // startRates (or rest). A caller that runs them at a cadence (the
  // trajectory) turns them down in between.
  bool searchStates = true;
  RadiusCheck radius = RadiusCheck::refined;
  // Interpolation nodes kept across calls (single_neuron_cache.h), used
  // unless singleNeuron is exact; null: every call solves its own.
  SingleNeuronCache* singleNeuronCache = nullptr;
};

struct TheoryInputs {
  const sims::SimParameters* params;
  const sims::SimSizes* sizes;
  const double* bias;    // N
  const double* noiseD;  // N
  const double* w0;      // N by N, column-major, (i, j) from j onto i; null: w0Sparse
  const double* freqs;   // nFreq, positive and increasing (cycles per ms)
  std::int32_t nFreq;
  const std::int32_t* pairs;  // nPairs by 2, column-major, 0-based (a, b)
  std::int32_t nPairs;
  // w0 in compressed columns (rows increasing in each column, as
  // sims::checkSparseWeights passes it), read when w0 is null: the memory
  // then grows with the mask, not N^2, on the series path (the exact one
  // expands it). A stored 0 is no synapse, as in the simulation.
  const sims::SparseWeights* w0Sparse = nullptr;
};

// Why a call ended without Status::ok, in words every host shows as they
// are: for outOfMemory what did not fit and its bytes, for solverFailed
// what the single-neuron solvers could not resolve.
struct TheoryFailure {
  char message[400];
};

struct TheoryReport;

// Caller-owned storage, column-major, sized as noted (N neurons, F
// frequencies, K pairs, L = 2*nBins + 1 correlogram columns).
struct TheoryOutputs {
  TheoryFailure* failure;  // may be null; filled when the status is not ok
  double* rates;          // N
  double* muEff;          // N
  double* noiseEff;       // N
  double* spectrum;       // N by F
  double* suscRe;         // N by F
  double* suscIm;
  double* crossRe;        // K by F
  double* crossIm;
  double* lags;           // L: centre of each correlogram column (ms)
  double* covariance;     // K by L (per ms^2)
  double* correlogram;    // K by L, in plastnet's normalisation
  double* synapseDrift;   // N by N, per ms (0 off the mask); may be null
  double* classDrift;     // 4: A->A, A->B, B->A, B->B (pre -> post)
  double* classRate;      // 4: the rate term of each
  double* classCommon;    // 4: the correlations without coupling
  double* classCoupling;  // 4: what the coupling adds
  double* classCount;     // 4: synapses of each class
  double* iterations;     // 1
  TheoryReport* report;  // may be null
  // The drift of each synapse of the mask (w0 != 0) in column-major order,
  // for a sparse w0; may be null.
  double* synapseDriftMask = nullptr;
};

// One self-consistent state: its rates and the largest modulus of the
// eigenvalues of K(f) over the frequencies, with the frequency where it
// lies (NaN when the state was not examined).
struct StateReport {
  std::vector<double> rates;
  double radius = 0.0, frequency = 0.0;
  std::int32_t iterations = 0;
  bool described = false;  // the state of the other outputs
  // The largest relative change of the rates at the iteration that gave
  // them, and whether the iteration stopped because that change had stalled
  // at the rates' own resolution above the tolerance asked for.
  double residual = 0.0;
  bool atResolution = false;
};

// The network stage's path, and the error the series expects against the
// exact inverse (relative: of each class's drift, of the largest synapse
// drift, of each pair's largest cross-power), from its first omitted term
// and the fluctuation radius. Zero errors and orders for the exact path.
struct NetworkReport {
  NetworkPath taken = NetworkPath::exact;
  std::int32_t synapseOrder = 0;     // terms of the series for the synapses (1: first order)
  std::int32_t pairOrder = 0;        // and for the pairs
  std::int32_t iterations = 0;       // the most block solves' iterations at one frequency
  double fluctuationRadius = 0.0;    // of K less its block means, largest over the grid (0 for exact)
  double fluctuationFrequency = 0.0;
  double classError = 0.0, synapseError = 0.0, pairError = 0.0;
  char reason[200] = "";             // why this path
};

// What the call found about where its answer holds.
struct TheoryReport {
  NetworkReport network;
  double radius = 0.0, frequency = 0.0;  // of the described state
  bool stable = true;                    // radius < 1
  std::vector<StateReport> states;       // the distinct states, lowest mean rate first
  std::int32_t described = 0;            // index into states
  std::int64_t synapsesAtMax = 0;        // w0 >= wMax: never potentiated
  std::int64_t synapsesAtZero = 0;       // w0 <= 0: neither depressed nor delivering
  // Status::noStationaryRate: the neuron (0-based) and its operating point.
  std::int32_t failedNeuron = -1;
  double failedMu = 0.0, failedNoise = 0.0;
  // Status::noFixedPoint, of the search from rest: the iterations run, the
  // largest relative change of the rates at the last, each neuron's (N), the
  // damping reached and the largest change of each iteration.
  std::int32_t unsettledIterations = 0;
  double lastChange = 0.0, lastDamping = 0.0;
  std::vector<double> neuronChanges, changes;
  // The single-neuron stage: whether it interpolated, at how many nodes in
  // mu, with what estimated largest error relative to each function's
  // largest modulus at the frequency (0 for the exact path), and why the
  // exact path was taken where the interpolation was asked for (empty
  // otherwise).
  bool interpolated = false;
  std::int32_t interpolationNodes = 0;
  double interpolationError = 0.0;
  std::string exactBecause;
};

// Runs the whole theory. Calls the host only from the calling thread
// (interrupts); all other work is plain C++.
Status runNetworkTheory(const TheoryInputs& in, const TheorySettings& settings, const TheoryOutputs& out);

// The default frequency grid: cells of width 0.002 up to 0.2, 0.01 up to 1
// and 0.05 up to 1/(2 dt) (at most 5), each frequency at the middle of its
// cell. `freqs` may be null to count only.
std::int32_t defaultFrequencies(double dt, double* freqs);

// The same bands with every cell `coarsening` times as wide (2: the
// trajectory's reduced grid).
std::int32_t bandedFrequencies(double dt, double coarsening, double* freqs);

// Weights of the frequency integral 2 Re integral_0^inf g(f) df with g
// constant below the first frequency, linear between, 0 above the last.
std::vector<double> integralWeights(const double* freqs, std::int32_t nFreq);

// Lag steps d (lag d*dt) that column c = 0 ... 2*nBins of plastnet's
// correlogram collects: first ... last, empty when last < first.
struct ColumnLags {
  std::int32_t first, last;
};
ColumnLags columnLags(const sims::SimSizes& sizes, std::int32_t column);

// STDP kernel of one synapse in the frequency domain, sum_d L_d dt
// sinc(omega dt/2) exp(i omega d dt), with Cbar(d) = integral C(f) sinc
// exp(i omega d dt) df, so that sum_d L_d dt Cbar(d) = integral C(f) kernel(f) df.
enum class PairOrder { preBelowPost, preAbovePost, self };
std::complex<double> stdpKernel(const sims::SimParameters& p, PairOrder order, double frequency);

// Integral over all f of g(f) exp(i k f) for a g known on the increasing
// grid `freqs` with conj(g(-f)) = g(f): g linear between grid points, constant
// below the first, 0 above the last; exact for such g (Filon's rule).
double hermitianTransform(const double* freqs, const std::complex<double>* g, std::int32_t nFreq, double k);

}  // namespace network_theory
