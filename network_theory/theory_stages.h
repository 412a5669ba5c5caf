// The stages of one theory call, each callable alone: the operating point,
// the single-neuron functions, the network at every frequency with the drift
// integrands, the lag stage, the drift stage and the other states with their
// stability. runNetworkTheory (network_theory.h) runs them in this order;
// a test or a benchmark may run one from the outputs of the ones before it.
//
// Storage that does not fit throws Shortfall, whose words the caller of
// runNetworkTheory receives as TheoryFailure (Status::outOfMemory); a caller
// of a stage alone catches it itself.
#pragma once

#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "discrete_chain.h"
#include "network_cross_power.h"
#include "network_theory.h"
#include "stationary_solver.h"
#include "theory_validity.h"

namespace network_theory {
namespace stages {

// Running out of memory names what did not fit: the large allocations of
// the stages go through these, whose failure carries the words to the host.
struct Shortfall {
  char message[sizeof(TheoryFailure::message)];
};

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
[[noreturn]] void shortOf(const char* format, ...);

template <typename T>
void sized(std::vector<T>& v, std::size_t count, const char* what) {
  try {
    v.assign(count, T());
  } catch (const std::bad_alloc&) {
    shortOf("%s (%.0f bytes)", what, static_cast<double>(sizeof(T)) * static_cast<double>(count));
  }
}

[[noreturn]] void shortOfGrid(std::int32_t points);

// The neuron of SimParams on the solvers' grid, without conductance input.
// With `discrete` the neuron is the chain of SimParams itself (its ramp in
// whole steps of dt), and params keep tRef and vRe of SimParams.
struct SolverNeuron {
  double params[solvers::kParamsWithConductance];
  solvers::GridSize grid;
  bool discrete = false;
  double dt = 0.0;
  solvers::ChainRamp ramp{};

  solvers::DiscreteChain chainAt(double mu, double noise) const {
    return solvers::DiscreteChain{params, mu, noise, dt, ramp, solvers::ChainExponential::simulation, grid};
  }
};

SolverNeuron solverNeuron(const sims::SimParameters& p, const TheorySettings& s);

// Neurons whose operating points are equal to the bit share one solver call.
using OperatingKey = std::pair<double, double>;  // (mu, D)

std::map<OperatingKey, std::vector<std::int32_t>> groupByOperatingPoint(const std::vector<double>& mu,
                                                                        const std::vector<double>& noise);

// Stationary state of one operating point, kept for the response solver.
struct StationaryState {
  std::vector<double> p0, pUnit, flux, wGrid, unitFlux;  // unitFlux: the solver's scratch on worker threads
  double r0 = 0.0, meanW = 0.0;
  solvers::ChainWorkspace chain;  // the discrete neuron's arrays, kept for its frequency solves
  explicit StationaryState(std::int32_t n) {
    try {
      p0.resize(n);
      pUnit.resize(n);
      flux.resize(n);
      wGrid.assign(n, 0.0);
      unitFlux.resize(n);
    } catch (const std::bad_alloc&) {
      shortOfGrid(n);
    }
  }
};

// Looks for Ctrl-C first: the fixed point and the single-neuron stage
// solve one operating point after another.
Status solveAt(const SolverNeuron& neuron, double mu, double noise, StationaryState& state);

// The same solve, the same bits, for any thread: it never reaches the
// host (no look for Ctrl-C, no memory asked).
Status stationaryAt(const SolverNeuron& neuron, double mu, double noise, StationaryState& state);

// ---------------------------------------------------------------------------
// Stage 1: the operating point
//   mu_i = bias_i + q_i sum_j W_ij r_j,  D_i = noiseD_i [+ sum_j W_ij^2 r_j q_i^2/(2 cm gL)]

struct Network {
  std::int32_t n = 0, nA = 0;
  std::vector<double> weights;  // W = w0 where positive, else 0 (empty: sparse)
  const sims::SparseWeights* sparse = nullptr;  // w0 itself when it is kept sparse
  std::vector<double> charge;   // q_i
  std::vector<double> tauSyn;
  std::vector<double> sigma;    // sqrt(2 noiseD_i cm gL)
  // The positive weights row by row, each row's sources in increasing
  // order, when at most half of W is positive (empty otherwise): the sums
  // over a row skip only zero weights, whose products add +0 (or -0) to a
  // sum and change no bit.
  std::vector<std::int64_t> rowStart;  // N + 1
  std::vector<std::int32_t> rowSource;
  std::vector<double> rowWeight;
};

// A sparse w0 (TheoryInputs::w0Sparse) stays sparse unless `dense` (the
// exact network path and its radius read W dense).
Network describeNetwork(const TheoryInputs& in, bool dense = true);

// Fills net's row lists from its weights (nothing when more than half are
// positive).
void listRows(Network& net);

struct OperatingPoint {
  std::vector<double> rates, mu, noise;
  std::int32_t iterations = 0;
  std::vector<double> changes;        // the largest relative change of the rates at each iteration
  std::vector<double> neuronChanges;  // each neuron's relative change at the iteration of `rates`
  double residual = 0.0;              // the largest of them
  bool atResolution = false;          // stopped where the change stalled above the tolerance
  double damping = 0.0;               // the damping at the last iteration
};

// mu and D of every neuron at `rates`, in blocks of rows on `threads` (0:
// the machine's); the same bits for every count.
Status inputsAt(const Network& net, const TheoryInputs& in, bool shotNoise, const std::vector<double>& rates,
                OperatingPoint& op, int threads = 1);

// The neuron whose stationary rate could not be had, and where.
struct RateFailure {
  std::int32_t neuron = -1;
  double mu = 0.0, noise = 0.0;
};

// The stationary rate of every neuron at op's mu and D, the operating points
// spread over `threads` (0: the machine's).
Status ratesAt(const SolverNeuron& neuron, const OperatingPoint& op, std::vector<double>& rates, RateFailure& failure,
               int threads = 1);

// Two sets of rates differ when some rate differs by more than
// max(1e-6, 100 tolerance) of itself.
bool distinctRates(const std::vector<double>& a, const std::vector<double>& b, double tolerance);

// Damped fixed point r <- r + damping (r0(mu(r), D(r)) - r), from `start`
// (0: the rates without synaptic input). The damping starts at
// settings.damping and is halved whenever the largest relative change
// grows, so that strongly coupled networks settle too while weakly coupled
// ones take full steps. With `known` (a state already found) the
// iteration stops, setting *atKnown, once every rate lies within 1e-4 of
// it: it is then settling into that state. It stops at settings.tolerance
// or where the change stalls at the rates' own resolution (atResolution).
Status solveOperatingPoint(const Network& net, const TheoryInputs& in, const SolverNeuron& neuron,
                           const TheorySettings& s, const std::vector<double>& start, OperatingPoint& op,
                           RateFailure& failure, const std::vector<double>* known = nullptr,
                           bool* atKnown = nullptr);

// ---------------------------------------------------------------------------
// Stage 2: susceptibility A_i(f) and spectrum S_i(f) = r (1 - |F|^2)/|1 - F|^2

struct NeuronFunctions {
  std::vector<Complex> susceptibility;  // N by F, column-major
  std::vector<double> spectrum;         // N by F
};

// Below f = kIsiPhaseFloor r0/(2 pi), where omega <T> = 0.003 for the mean
// interval <T> = 1/r0, the spectrum is taken at that frequency: there
// 1 - |F|^2 and |1 - F|^2 are of order (omega <T>)^2 and would lose to the
// solver's rounding far more than the spectrum changes below it (a relative
// (omega <T>)^2, about 1e-5). Neither is needed for the susceptibility.
constexpr double kIsiPhaseFloor = 3e-3;

// The ISI transform and rate response of one operating point.
struct PointColumns {
  std::vector<double> isiRe, isiIm, rateRe, rateIm, gRe, gIm, vRe, vIm;
  explicit PointColumns(std::int32_t nFreq) {
    const char* what = "the single-neuron solvers' columns (8 by F)";
    for (std::vector<double>* v : {&isiRe, &isiIm, &rateRe, &rateIm, &gRe, &gIm, &vRe, &vIm}) sized(*v, nFreq, what);
  }
};

Status solveColumns(const SolverNeuron& neuron, double mu, double noise, const StationaryState& state,
                    const double* freqs, const double* isiFreqs, std::int32_t nFreq, int threads, PointColumns& c);

double spectrumOf(double r0, double isiRe, double isiIm);

// The solvers' quotients of bottom fluxes give exactly 0 once the squared
// modulus of the divisor overflows, and NaN once the fluxes do; a firing
// neuron's F and A are never exactly 0.
bool resolved(const PointColumns& c, std::int32_t f, double spectrum);

// A frequency the solvers could not resolve: the lowest over the operating points.
struct Unresolved {
  std::int32_t index = -1;  // into the grid
  std::int32_t neuron = 0;
  double mu = 0.0, noise = 0.0;
};

// ok with `yes` set, or interrupted.
Status resolvedAt(const SolverNeuron& neuron, double mu, double noise, const StationaryState& state, double f,
                  bool& yes);

// The highest frequency the solvers resolve for the operating point that
// failed, and the words for it.
Status describeUnresolved(const SolverNeuron& neuron, const TheoryInputs& in, const Unresolved& u,
                          TheoryFailure& failure);

Status singleNeuronFunctions(const SolverNeuron& neuron, const OperatingPoint& op, const TheoryInputs& in,
                             int threads, NeuronFunctions& fn, TheoryFailure& failure);

// The same functions from an interpolant in mu (and in D where the neurons'
// D differ): solves at the Chebyshev points of the second kind on
// [min mu, max mu], 9, 17, 33, ... of them (each set holds the one before),
// times 3, 5, 9, ... on [min D, max D], each direction refined until the
// interpolant through every other point, at the points in between, lies
// within half of kInterpolationTarget of the solves there, relative to each
// function's largest modulus over the nodes at that frequency; the sum of
// the two gaps is the error reported (it bounds the finer interpolant's,
// which is used). `taken` false (nothing filled) where the interpolation
// does not fit: more nodes than distinct operating points, a node beyond
// what the solvers resolve; `why` says which.
constexpr double kInterpolationTarget = 1e-6;
constexpr std::int32_t kMaxIntervals = 128;
Status interpolatedNeuronFunctions(const SolverNeuron& neuron, const OperatingPoint& op, const TheoryInputs& in,
                                   int threads, NeuronFunctions& fn, bool& taken, std::int32_t& nodes,
                                   double& error, std::string& why);

// The stage as settings.singleNeuron asks, its path in `report`.
Status singleNeuronStage(const SolverNeuron& neuron, const OperatingPoint& op, const TheoryInputs& in,
                         const TheorySettings& settings, NeuronFunctions& fn, TheoryFailure& failure,
                         TheoryReport& report);

// ---------------------------------------------------------------------------
// Stage 3: the network at every frequency, in a fixed number of lanes.

std::int32_t laneCount(std::size_t synapses, std::int32_t nFreq);

NetworkModel networkModel(const Network& net, const TheoryInputs& in, const TheorySettings& s);

PairOrder orderOf(std::int32_t post, std::int32_t pre);

// Per-synapse frequency integrals of the STDP kernel times C (total) and
// C0 (without coupling); the spikes' own pairing of a self-synapse, the
// delta at lag 0, is left out of both (it goes to the rate term).
struct SynapseIntegrals {
  std::vector<double> total, common;
};

// The branches of the rule that act on each synapse, from where w0 sits
// against the bounds: both, potentiation alone (w0 <= 0: never depressed),
// depression alone (w0 >= wMax: never potentiated), or neither.
enum Branches : unsigned char { bothBranches, potentiationOnly, depressionOnly, noBranch };

std::vector<unsigned char> branchesOf(const NetworkModel& model, const TheoryInputs& in);

struct FrequencyStage {
  const NetworkModel& model;
  const NeuronFunctions& fn;
  const TheoryInputs& in;
  const std::vector<double>& rates;
  const std::vector<unsigned char>& branches;
  std::vector<Complex> pairCross;  // K by F
  SynapseIntegrals integrals;
};

// One frequency's share of every synapse's drift integrals.
void addDriftIntegrands(const FrequencyStage& stage, std::int32_t f, double weight, const Complex* total,
                        const Complex* common, double* laneTotal, double* laneCommon);

Status networkAtEveryFrequency(FrequencyStage& stage, int requestedThreads);

// Order 2: the common input's second-order source of every frequency
// (second_order_common.h), which the network stage carries through the
// coupling; on the series path addPropagatedSecondOrder adds its rank-G part
// after the series.
Status prepareSecondOrder(const SolverNeuron& neuron, const Network& net, const OperatingPoint& op,
                          const TheorySettings& settings, const TheoryInputs& in, SecondOrderSource& source,
                          TheoryFailure& failure);
Status addPropagatedSecondOrder(FrequencyStage& stage, int requestedThreads, TheoryFailure& failure);

// ---------------------------------------------------------------------------
// Stage 4: the pairs on plastnet's lag axis

// The box average over one step of lag of pair k's cross-spectrum, less the
// spike's own delta for a neuron with itself.
void lagIntegrand(const FrequencyStage& stage, std::int32_t k, std::vector<Complex>& g);

Status lagStage(const FrequencyStage& stage, const TheoryOutputs& out);

// ---------------------------------------------------------------------------
// Stage 5: the drift of every synapse and of the four classes

Status driftStage(const Network& net, const NetworkModel& model, const FrequencyStage& stage,
                  const TheoryOutputs& out);

// ---------------------------------------------------------------------------
// Stage 6: the other states and the stability of each

bool anyPositiveWeight(const Network& net);

double meanOf(const std::vector<double>& x);

// The states the damped iteration reaches from no synaptic input and from
// every neuron firing at 1/tRef, lowest mean rate first.
Status findStates(const Network& net, const TheoryInputs& in, const SolverNeuron& neuron, const TheorySettings& s,
                  std::vector<OperatingPoint>& states, std::size_t& fromRest, RateFailure& failure);

LinearisedNetwork linearisedNetwork(const Network& net);

// The radius of K(f) at a state whose susceptibilities on the grid are
// known (`grid`, N by F), or computed here when `grid` is null.
Status stabilityOf(const Network& net, const SolverNeuron& neuron, const OperatingPoint& op, const TheoryInputs& in,
                   int threads, const Complex* grid, RadiusAt& radius);

// Which synapses sit at a bound of the rule.
void countBounds(const NetworkModel& model, const std::vector<unsigned char>& branches, TheoryReport& report);

Status runStages(const TheoryInputs& in, const TheorySettings& settings, const TheoryOutputs& out,
                 TheoryReport& report);

}  // namespace stages
}  // namespace network_theory
