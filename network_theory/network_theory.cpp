// The stages of one theory call: operating point, single-neuron functions,
// network spectra frequency by frequency, lag transforms, STDP drift.
#include "network_theory.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "frequency_threads.h"
#include "grid_coefficients.h"
#include "host_services.h"
#include "isi_transform_solver.h"
#include "lag_transforms.h"
#include "linear_response_solver.h"
#include "lowrank_network.h"
#include "network_cross_power.h"
#include "second_order_common.h"
#include "single_neuron_cache.h"
#include "stationary_solver.h"
#include "theory_checks.h"
#include "theory_stages.h"
#include "theory_validity.h"

namespace network_theory {

namespace stages {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
[[noreturn]] void shortOf(const char* format, ...) {
  Shortfall shortfall;
  va_list args;
  va_start(args, format);
  std::vsnprintf(shortfall.message, sizeof shortfall.message, format, args);
  va_end(args);
  throw shortfall;
}

// What the exact path's out-of-memory messages suggest.
constexpr const char* kSeriesNeedsNoMatrix =
    "; the series path needs no N-by-N matrix: options.network 'series', or 'auto' from 500 neurons on";

[[noreturn]] void shortOfGrid(std::int32_t points) {
  shortOf("the single-neuron solvers' voltage grid of %d points (options.vLb, options.dV; about %.0f bytes)",
          static_cast<int>(points), 64.0 * points);
}

SolverNeuron solverNeuron(const sims::SimParameters& p, const TheorySettings& s) {
  SolverNeuron neuron{};
  solverParamsOf(p, s, neuron.params);
  if (s.neuron == NeuronModel::discrete) {
    neuron.discrete = true;
    neuron.dt = p.dt;
    neuron.ramp = chainRampOf(p, s.refractory, neuron.params);
    return neuron;
  }
  applyRefractoryClock(p, s.refractory, neuron.params);
  return neuron;
}

std::map<OperatingKey, std::vector<std::int32_t>> groupByOperatingPoint(const std::vector<double>& mu,
                                                                        const std::vector<double>& noise) {
  std::map<OperatingKey, std::vector<std::int32_t>> groups;
  for (std::size_t i = 0; i < mu.size(); ++i) groups[{mu[i], noise[i]}].push_back(static_cast<std::int32_t>(i));
  return groups;
}

// Looks for Ctrl-C first: the fixed point and the single-neuron stage
// solve one operating point after another.
Status solveAt(const SolverNeuron& neuron, double mu, double noise, StationaryState& state) {
  if (host::interruptPending()) return Status::interrupted;
  if (neuron.discrete) {
    solvers::ChainStationary chain;
    const Status status = fromSolver(
        solvers::solveChainStationary(neuron.chainAt(mu, noise), state.chain, state.p0.data(), chain, true));
    if (status == Status::outOfMemory) shortOfGrid(neuron.grid.n);
    state.r0 = chain.r0;
    return status;
  }
  const solvers::StationaryInputs in{neuron.params, 0.0, mu, noise, state.wGrid.data(), neuron.grid};
  const solvers::StationaryOutputs out{state.p0.data(), state.pUnit.data(), state.flux.data(), &state.r0,
                                       &state.meanW};
  const Status status = fromSolver(solvers::solveStationary(in, out));
  if (status == Status::outOfMemory) shortOfGrid(neuron.grid.n);
  return status;
}

Status stationaryAt(const SolverNeuron& neuron, double mu, double noise, StationaryState& state) {
  if (neuron.discrete) {
    solvers::ChainStationary chain;
    const Status status = fromSolver(
        solvers::solveChainStationary(neuron.chainAt(mu, noise), state.chain, state.p0.data(), chain, false));
    state.r0 = chain.r0;
    return status;
  }
  const solvers::StationaryInputs in{neuron.params, 0.0, mu, noise, state.wGrid.data(), neuron.grid};
  const solvers::StationaryOutputs out{state.p0.data(), state.pUnit.data(), state.flux.data(), &state.r0,
                                       &state.meanW};
  return fromSolver(solvers::solveStationaryQuietly(in, out, state.unitFlux.data()));
}

// ---------------------------------------------------------------------------
// Stage 1: the operating point
//   mu_i = bias_i + q_i sum_j W_ij r_j,  D_i = noiseD_i [+ sum_j W_ij^2 r_j q_i^2/(2 cm gL)]

Network describeNetwork(const TheoryInputs& in, bool dense) {
  const sims::SimParameters& p = *in.params;
  Network net;
  net.n = in.sizes->nNeurons;
  net.nA = p.nA;
  const std::int64_t n = net.n;
  if (in.w0 != nullptr || dense) {
    sized(net.weights, static_cast<std::size_t>(n * n),
          in.w0 != nullptr ? "a working copy of w0 (N by N)"
                           : "a working copy of w0 (N by N) for the exact path (a sparse w0 stays sparse on the "
                             "series path: options.network 'series', or 'auto' from 500 neurons on)");
    if (in.w0 != nullptr) {
      std::copy(in.w0, in.w0 + n * n, net.weights.begin());
    } else {
      const sims::SparseWeights& w = *in.w0Sparse;
      for (std::int64_t j = 0; j < n; ++j)
        for (std::int64_t e = w.columnStart[j]; e < w.columnStart[j + 1]; ++e) net.weights[w.rowIndex[e] + n * j] = w.values[e];
    }
  } else {
    net.sparse = in.w0Sparse;
  }
  for (double& w : net.weights) w = w > 0.0 ? w : 0.0;
  for (std::int32_t i = 0; i < net.n; ++i) {
    const double tau = i < p.nA ? p.tauSynA : p.tauSynB;
    net.tauSyn.push_back(tau);
    net.charge.push_back(tau - p.dt);
    net.sigma.push_back(std::sqrt(2.0 * in.noiseD[i] * p.cm * p.gL));
  }
  listRows(net);
  return net;
}

// The positive weights row by row, sources in increasing order, where at
// most half of W is positive (always for a sparse w0): each neuron's input
// sums then run over its own synapses in the order of the columns, the
// bits of the sums over the full columns, whose zeros change none.
void listRows(Network& net) {
  const std::int64_t n = net.n;
  const sims::SparseWeights* sw = net.sparse;
  std::vector<std::int64_t> count(n + 1, 0);
  if (sw != nullptr) {
    for (std::int64_t e = 0; e < sw->columnStart[n]; ++e)
      if (sw->values[e] > 0.0) ++count[sw->rowIndex[e] + 1];
  } else {
    for (std::int64_t j = 0; j < n; ++j)
      for (std::int64_t i = 0; i < n; ++i)
        if (net.weights[i + n * j] != 0.0) ++count[i + 1];
  }
  std::int64_t positive = 0;
  for (std::int64_t i = 1; i <= n; ++i) positive += count[i];
  if (sw == nullptr && 2 * positive > n * n) return;
  const char* what = "the positive weights row by row (12 bytes each)";
  sized(net.rowStart, static_cast<std::size_t>(n + 1), what);
  sized(net.rowSource, static_cast<std::size_t>(positive), what);
  sized(net.rowWeight, static_cast<std::size_t>(positive), what);
  for (std::int64_t i = 0; i < n; ++i) net.rowStart[i + 1] = net.rowStart[i] + count[i + 1];
  std::vector<std::int64_t> next(net.rowStart.begin(), net.rowStart.end() - 1);
  auto add = [&](std::int64_t i, std::int64_t j, double w) {
    net.rowSource[next[i]] = static_cast<std::int32_t>(j);
    net.rowWeight[next[i]++] = w;
  };
  for (std::int64_t j = 0; j < n; ++j) {
    if (sw != nullptr) {
      for (std::int64_t e = sw->columnStart[j]; e < sw->columnStart[j + 1]; ++e)
        if (sw->values[e] > 0.0) add(sw->rowIndex[e], j, sw->values[e]);
      continue;
    }
    for (std::int64_t i = 0; i < n; ++i)
      if (net.weights[i + n * j] != 0.0) add(i, j, net.weights[i + n * j]);
  }
}

bool hasPositiveWeight(const Network& net) {
  if (net.sparse != nullptr) {
    for (std::int64_t e = 0; e < net.sparse->columnStart[net.n]; ++e)
      if (net.sparse->values[e] > 0.0) return true;
    return false;
  }
  for (double w : net.weights)
    if (w != 0.0) return true;
  return false;
}

Status inputsAt(const Network& net, const TheoryInputs& in, bool shotNoise, const std::vector<double>& rates,
                OperatingPoint& op, int requestedThreads) {
  const sims::SimParameters& p = *in.params;
  const std::int64_t n = net.n;
  // Column by column through the column-major W, each neuron's sums still
  // taken over j = 0, 1, ... in order (the same bits as row by row), in
  // blocks of rows dealt to the threads; the calling thread looks for
  // Ctrl-C before each block it takes after the first.
  constexpr std::int64_t kRows = 512;
  std::vector<double> drive(n, 0.0), shot(n, 0.0);
  const std::int32_t blocks = static_cast<std::int32_t>((n + kRows - 1) / kRows);
  const int threads = solvers::threadsFor(requestedThreads, static_cast<double>(n) * n, 1.0e6, blocks);
  const solvers::Status run = solvers::runChunks(
      threads, blocks,
      [&](int, std::int32_t block) {
        const std::int64_t first = block * kRows, end = std::min(n, first + kRows);
        if (!net.rowStart.empty()) {
          for (std::int64_t i = first; i < end; ++i) {
            double d = 0.0, sh = 0.0;
            for (std::int64_t e = net.rowStart[i]; e < net.rowStart[i + 1]; ++e) {
              const double w = net.rowWeight[e], rj = rates[net.rowSource[e]];
              d += w * rj;
              sh += (w * w) * rj;
            }
            drive[i] = d;
            shot[i] = sh;
          }
          return;
        }
        for (std::int64_t j = 0; j < n; ++j) {
          const double rj = rates[j];
          const double* column = net.weights.data() + n * j;
          for (std::int64_t i = first; i < end; ++i) {
            const double w = column[i];
            drive[i] += w * rj;
            shot[i] += (w * w) * rj;
          }
        }
      },
      [](std::int32_t block) { return block == 0 ? 0 : 1; });
  if (run != solvers::Status::ok) return Status::interrupted;
  for (std::int64_t i = 0; i < n; ++i) {
    // Without input the charge plays no part (it may be Inf: a current
    // that never decays).
    const double q = net.charge[i];
    op.mu[i] = drive[i] == 0.0 ? in.bias[i] : in.bias[i] + q * drive[i];
    op.noise[i] = in.noiseD[i] + (shotNoise && shot[i] != 0.0 ? shot[i] * (q * q) / (2.0 * p.cm * p.gL) : 0.0);
  }
  return Status::ok;
}

// The operating points are dealt to the threads one at a time; each rate
// is one solver call whichever thread makes it, and the first failure in
// the order of the points is the one reported, so no thread count changes
// a bit or a message. Only the calling thread asks for Ctrl-C (runChunks).
Status ratesAt(const SolverNeuron& neuron, const OperatingPoint& op, std::vector<double>& rates, RateFailure& failure,
               int requestedThreads) {
  const auto groups = groupByOperatingPoint(op.mu, op.noise);
  std::vector<const std::pair<const OperatingKey, std::vector<std::int32_t>>*> points;
  for (const auto& group : groups) points.push_back(&group);
  const std::int32_t count = static_cast<std::int32_t>(points.size());
  // A solve costs about 20 ns per grid point: a thread for every 16
  // points (a few ms of work) at most. The discrete chain's banded
  // elimination costs milliseconds: a thread for every point.
  const int threads = neuron.discrete ? solvers::threadsFor(requestedThreads, count, 1.0, count)
                                      : solvers::threadsFor(requestedThreads, static_cast<double>(count) * neuron.grid.n,
                                                            16.0 * neuron.grid.n, count);
  std::vector<std::unique_ptr<StationaryState>> states;
  for (int t = 0; t < threads; ++t) states.emplace_back(new StationaryState(neuron.grid.n));
  std::vector<double> r0(count, 0.0);
  std::vector<Status> solved(count, Status::ok);
  const solvers::Status run = solvers::runChunks(
      threads, count,
      [&](int thread, std::int32_t k) {
        StationaryState& state = *states[thread];
        solved[k] = stationaryAt(neuron, points[k]->first.first, points[k]->first.second, state);
        r0[k] = state.r0;
      },
      [](std::int32_t) { return 1; });
  if (run == solvers::Status::outOfMemory) shortOfGrid(neuron.grid.n);
  if (run != solvers::Status::ok) return fromSolver(run);
  for (std::int32_t k = 0; k < count; ++k) {
    if (solved[k] == Status::outOfMemory) shortOfGrid(neuron.grid.n);
    if (solved[k] != Status::ok) return solved[k];
    if (!std::isfinite(r0[k])) {
      failure = {points[k]->second.front(), points[k]->first.first, points[k]->first.second};
      return Status::noStationaryRate;
    }
    for (std::int32_t i : points[k]->second) rates[i] = r0[k];
  }
  return Status::ok;
}

// Two sets of rates differ when some rate differs by more than
// max(1e-6, 100 tolerance) of itself.
bool distinctRates(const std::vector<double>& a, const std::vector<double>& b, double tolerance) {
  const double apart = std::fmax(1e-6, 100.0 * tolerance);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double scale = std::fmax(std::fabs(a[i]), std::fabs(b[i]));
    if (std::fabs(a[i] - b[i]) > apart * scale) return true;
  }
  return false;
}

// Damped fixed point r <- r + damping (r0(mu(r), D(r)) - r), from `start`
// (0: the rates without synaptic input). The damping starts at
// settings.damping and is halved whenever the largest relative change
// grows, so that strongly coupled networks settle too while weakly coupled
// ones take full steps. With `known` (a state already found) the
// iteration stops, setting *atKnown, once every rate lies within 1e-4 of
// it: it is then settling into that state.
//
// It stops once the largest relative change is at most settings.tolerance,
// or once the change has stalled at the rates' own resolution: the rounding
// of the stationary solver's quadrature differs from one operating point to
// the next (about 1e-14 of the rate at most points, up to a few 1e-9 where
// the drift nearly vanishes at a grid point), so that a large network, whose
// neurons sit at many operating points, may never meet a small tolerance.
// The change has stalled when its smallest value, at most
// kResolutionCeiling, has not been halved for kStallWindow iterations; the
// rates are then those of that smallest change. A converging iteration
// halves its change at least every kStallWindow iterations unless it
// contracts by less than 0.5^(1/kStallWindow) per step.
constexpr std::int32_t kStallWindow = 5;
constexpr double kResolutionCeiling = 1e-7;

namespace {

// At most this many damped steps long: the damped iteration's remaining
// way to a state it contracts to by rho per step is 1/(1 - rho) steps, 10
// for rho = 0.9.
constexpr double kLongestMix = 10.0;

// Anderson mixing (type II) of the residuals f = G(x) - x of the last
// kAndersonDepth steps: with dX, dF the differences of successive iterates
// and residuals, gamma minimises |S (f - dF gamma)| (S: each rate's scale,
// fixed when the history starts, so that the least squares weigh the
// relative changes the stop rule reads), and the next iterate is
// x + b f - (dX + b dF) gamma for the damping b. Near a fixed point the map
// is nearly linear and the mix takes out the slowly contracting directions
// (the block means of a recurrent network) that the damped step leaves.
class AndersonMixer {
 public:
  explicit AndersonMixer(std::int32_t n) : n_(n) {}

  // Forgets the history: the next mix starts from the present iterate.
  void clear() {
    dX_.clear();
    dF_.clear();
    lastX_.clear();
  }

  bool empty() const { return dX_.empty(); }

  // The mixed iterate from x and g = G(x) into x; false (x untouched) where
  // there is no history yet, or the mix leaves the rates' domain (a rate
  // below 0 or not finite).
  bool mix(std::vector<double>& x, const std::vector<double>& g, double damping) {
    std::vector<double> f(n_);
    for (std::int32_t i = 0; i < n_; ++i) f[i] = g[i] - x[i];
    if (lastX_.empty()) {
      scale_.assign(n_, 0.0);
      double largest = 0.0;
      for (double r : g) largest = std::fmax(largest, std::fabs(r));
      for (std::int32_t i = 0; i < n_; ++i) scale_[i] = 1.0 / std::fmax(std::fabs(g[i]), 1e-3 * largest + 1e-300);
    } else {
      if (static_cast<std::int32_t>(dX_.size()) == kAndersonDepth) {
        dX_.erase(dX_.begin());
        dF_.erase(dF_.begin());
      }
      dX_.emplace_back(n_);
      dF_.emplace_back(n_);
      for (std::int32_t i = 0; i < n_; ++i) {
        dX_.back()[i] = x[i] - lastX_[i];
        dF_.back()[i] = f[i] - lastF_[i];
      }
    }
    lastX_ = x;
    lastF_ = f;
    if (dX_.empty()) return false;
    const std::vector<double> gamma = leastSquares(f);
    std::vector<double> next(n_);
    double mixedStep = 0.0, dampedStep = 0.0;
    for (std::int32_t i = 0; i < n_; ++i) {
      double v = x[i] + damping * f[i];
      for (std::size_t c = 0; c < gamma.size(); ++c) v -= gamma[c] * (dX_[c][i] + damping * dF_[c][i]);
      if (!(v >= 0.0) || !std::isfinite(v)) {
        clear();
        return false;
      }
      next[i] = v;
      mixedStep = std::fmax(mixedStep, scale_[i] * std::fabs(v - x[i]));
      dampedStep = std::fmax(dampedStep, scale_[i] * std::fabs(damping * f[i]));
    }
    // A mix far longer than the damped step extrapolates a map that is not
    // near its fixed point (a near-singular slope by a bottleneck): it
    // could leap past the state the iteration is settling into.
    if (mixedStep > kLongestMix * dampedStep) {
      clear();
      return false;
    }
    x.swap(next);
    return true;
  }

 private:
  // gamma of min |S (f - dF gamma)| by Householder QR with column pivoting:
  // the differences grow nearly dependent as the iteration converges, and
  // the pivoting leaves out the directions they no longer resolve.
  std::vector<double> leastSquares(const std::vector<double>& f) const {
    const Eigen::Index m = static_cast<Eigen::Index>(dF_.size());
    Eigen::MatrixXd a(n_, m);
    Eigen::VectorXd b(n_);
    for (std::int32_t i = 0; i < n_; ++i) {
      b[i] = scale_[i] * f[i];
      for (Eigen::Index c = 0; c < m; ++c) a(i, c) = scale_[i] * dF_[c][i];
    }
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(a);
    qr.setThreshold(1e-10);
    const Eigen::VectorXd solved = qr.solve(b);
    std::vector<double> gamma(m, 0.0);
    for (Eigen::Index c = 0; c < m; ++c) gamma[c] = std::isfinite(solved[c]) ? solved[c] : 0.0;
    return gamma;
  }

  std::int32_t n_;
  std::vector<std::vector<double>> dX_, dF_;
  std::vector<double> lastX_, lastF_, scale_;
};

}  // namespace

Status solveOperatingPoint(const Network& net, const TheoryInputs& in, const SolverNeuron& neuron,
                           const TheorySettings& s, const std::vector<double>& start, OperatingPoint& op,
                           RateFailure& failure, const std::vector<double>* known, bool* atKnown) {
  const std::int32_t n = net.n;
  op.rates = start;
  op.mu.assign(n, 0.0);
  op.noise.assign(n, 0.0);
  op.changes.clear();
  op.neuronChanges.assign(n, 0.0);
  op.atResolution = false;
  std::vector<double> fresh(n, 0.0);
  double damping = s.damping;
  double lastChange = HUGE_VAL;
  // The iterate of the smallest change so far, and the last iteration that
  // brought the change below half of what it was at the one before.
  OperatingPoint best;
  double smallest = HUGE_VAL, halved = HUGE_VAL;
  std::int32_t halvedAt = 0;
  const bool accelerate = s.fixedPoint == FixedPointMethod::accelerated;
  AndersonMixer mixer(accelerate ? n : 0);
  bool mixed = false;  // the present iterate came from the mixer
  for (std::int32_t iteration = 1; iteration <= s.maxIterations; ++iteration) {
    if (host::interruptPending()) return Status::interrupted;
    if (inputsAt(net, in, s.shotNoise, op.rates, op, s.threads) != Status::ok) return Status::interrupted;
    const Status status = ratesAt(neuron, op, fresh, failure, s.threads);
    if (status != Status::ok) return status;
    double change = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
      const double relative = fresh[i] == op.rates[i] ? 0.0 : std::fabs(fresh[i] - op.rates[i]) / std::fabs(fresh[i]);
      op.neuronChanges[i] = relative;
      change = relative > change ? relative : change;
    }
    op.iterations = iteration;
    op.changes.push_back(change);
    op.damping = damping;
    if (known != nullptr && !distinctRates(fresh, *known, 1e-6)) {
      *atKnown = true;
      return Status::ok;
    }
    if (iteration > 1 && change <= s.tolerance) {
      op.rates = fresh;  // the rates of exactly these mu and D
      op.residual = change;
      return Status::ok;
    }
    if (iteration > 1 && change < smallest) {
      if (change < 0.5 * halved) {
        halved = change;
        halvedAt = iteration;
      }
      smallest = change;
      best.rates = fresh;
      best.mu = op.mu;
      best.noise = op.noise;
      best.neuronChanges = op.neuronChanges;
    }
    if (iteration > 1 && smallest <= kResolutionCeiling && iteration - halvedAt >= kStallWindow) {
      op.rates.swap(best.rates);  // the rates of exactly best's mu and D
      op.mu.swap(best.mu);
      op.noise.swap(best.noise);
      op.neuronChanges.swap(best.neuronChanges);
      op.residual = smallest;
      op.atResolution = true;
      return Status::ok;
    }
    // A mixed step after which the change grew starts the history anew
    // (the map is not yet linear enough there); a damped one halves the
    // damping as in the plain iteration.
    const bool grew = iteration > 2 && change > lastChange;
    if (grew && mixed) {
      mixer.clear();
    } else if (grew) {
      damping = 0.5 * damping;
    }
    lastChange = change;
    const double take = iteration == 1 ? 1.0 : damping;
    mixed = false;
    if (accelerate && iteration > 1 && !grew && change <= kAccelerateFrom) {
      mixed = mixer.mix(op.rates, fresh, take);
    } else if (accelerate) {
      mixer.clear();
    }
    if (!mixed)
      for (std::int32_t i = 0; i < n; ++i) op.rates[i] = op.rates[i] + take * (fresh[i] - op.rates[i]);
  }
  op.residual = lastChange;
  return Status::noFixedPoint;
}

// ---------------------------------------------------------------------------
// Stage 2: susceptibility A_i(f) and spectrum S_i(f) = r (1 - |F|^2)/|1 - F|^2

Status solveColumns(const SolverNeuron& neuron, double mu, double noise, const StationaryState& state,
                    const double* freqs, const double* isiFreqs, std::int32_t nFreq, int threads, PointColumns& c) {
  if (neuron.discrete) {
    // From the stationary state solveAt left in state.chain: one
    // factorisation per frequency gives both columns; the ISI column is
    // wanted at isiFreqs, which differ from freqs only below the phase
    // floor: those few take one more each.
    const Status status = fromSolver(solvers::solveChainFrequencies(
        neuron.chainAt(mu, noise), state.chain, freqs, isiFreqs, nFreq, {c.rateRe.data(), c.rateIm.data()},
        {c.isiRe.data(), c.isiIm.data()}, threads));
    if (status == Status::outOfMemory) shortOfGrid(neuron.grid.n);
    return status;
  }
  const solvers::IsiInputs isi{neuron.params, mu, noise, isiFreqs, nFreq, neuron.grid};
  Status status = fromSolver(solvers::transformIsi(isi, {c.isiRe.data(), c.isiIm.data()}, threads));
  if (status == Status::outOfMemory) shortOfGrid(neuron.grid.n);
  if (status != Status::ok) return status;
  // With no conductance feedback the rate response is exactly linear in
  // the modulation: a unit amplitude gives A itself.
  const solvers::ResponseInputs response{neuron.params, 0.0,         mu,     noise,    state.wGrid.data(),
                                         1.0,           state.r0,    state.p0.data(), state.pUnit.data(),
                                         freqs,         nFreq,       neuron.grid};
  const solvers::ResponseColumns columns{{c.rateRe.data(), c.rateIm.data()}, {c.gRe.data(), c.gIm.data()},
                                         {c.vRe.data(), c.vIm.data()}};
  status = fromSolver(solvers::respondLinearly(response, columns, threads));
  if (status == Status::outOfMemory) shortOfGrid(neuron.grid.n);
  return status;
}

double spectrumOf(double r0, double isiRe, double isiIm) {
  const Complex isiTransform(isiRe, isiIm);
  return r0 * (1.0 - std::norm(isiTransform)) / std::norm(1.0 - isiTransform);
}

// The solvers' quotients of bottom fluxes give exactly 0 once the squared
// modulus of the divisor overflows, and NaN once the fluxes do; a firing
// neuron's F and A are never exactly 0.
bool resolved(const PointColumns& c, std::int32_t f, double spectrum) {
  const bool isiZero = c.isiRe[f] == 0.0 && c.isiIm[f] == 0.0;
  const bool rateZero = c.rateRe[f] == 0.0 && c.rateIm[f] == 0.0;
  return std::isfinite(spectrum) && std::isfinite(c.rateRe[f]) && std::isfinite(c.rateIm[f]) && !isiZero &&
         !rateZero;
}

// ok with `yes` set, or interrupted.
Status resolvedAt(const SolverNeuron& neuron, double mu, double noise, const StationaryState& state, double f,
                  bool& yes) {
  PointColumns c(1);
  const double isiF = std::fmax(f, kIsiPhaseFloor * state.r0 / solvers::angularFrequency(1.0));
  const Status status = solveColumns(neuron, mu, noise, state, &f, &isiF, 1, 1, c);
  yes = status == Status::ok && resolved(c, 0, spectrumOf(state.r0, c.isiRe[0], c.isiIm[0]));
  return status == Status::interrupted ? status : Status::ok;
}

// At high frequencies the solutions of threshold integration grow across
// the voltage grid until their squares overflow (the sooner, the lower the
// noise and the longer the grid); below that they are accurate. The limit for
// the operating point that failed, by bisection between the grid's last
// resolved frequency and its first unresolved one, and the words for it.
Status describeUnresolved(const SolverNeuron& neuron, const TheoryInputs& in, const Unresolved& u,
                          TheoryFailure& failure) {
  StationaryState state(neuron.grid.n);
  double limit = 0.0;
  Status status = solveAt(neuron, u.mu, u.noise, state);
  if (status == Status::interrupted) return status;
  if (status == Status::ok) {
    double high = in.freqs[u.index];
    double low = u.index > 0 ? in.freqs[u.index - 1] : high / 1024.0;
    bool lowResolved = u.index > 0;
    if (!lowResolved && resolvedAt(neuron, u.mu, u.noise, state, low, lowResolved) != Status::ok)
      return Status::interrupted;
    if (lowResolved) {
      for (int step = 0; step < 30 && high > low * (1.0 + 1e-3); ++step) {
        const double middle = std::sqrt(low * high);
        bool yes = false;
        if (resolvedAt(neuron, u.mu, u.noise, state, middle, yes) != Status::ok) return Status::interrupted;
        (yes ? low : high) = middle;
      }
      limit = low;
    }
  }
  char range[120] = "";
  if (limit > 0.0) std::snprintf(range, sizeof range, " above about %.3g cycles/ms", limit);
  std::snprintf(failure.message, sizeof failure.message,
                "frequency %d of the grid, %g cycles/ms, lies beyond what the single-neuron solvers resolve for "
                "neuron %d (mu = %g, D = %g): their solutions overflow on the voltage grid%s. Give options.freqs "
                "below that; a higher options.vLb (a shorter grid) or more noise raises the limit",
                static_cast<int>(u.index + 1), in.freqs[u.index], static_cast<int>(u.neuron + 1), u.mu, u.noise,
                range);
  return Status::solverFailed;
}

namespace {

using PointGroups = std::map<OperatingKey, std::vector<std::int32_t>>;

// The operating points one per thread (the continuum neuron), each point's
// frequencies in turn on its thread: the bits of one point after another
// with the frequencies threaded, and the same first failure and lowest
// unresolved frequency.
Status pointsOnThreads(const SolverNeuron& neuron, const PointGroups& groups, const TheoryInputs& in, int count,
                       std::int32_t n, NeuronFunctions& fn, Unresolved& unresolved) {
  const std::int32_t nFreq = in.nFreq;
  std::vector<const PointGroups::value_type*> points;
  for (const auto& group : groups) points.push_back(&group);
  std::vector<Status> status(points.size(), Status::ok);
  std::vector<std::int32_t> firstUnresolved(points.size(), -1);
  std::vector<std::unique_ptr<QuietNodeWork>> work;
  for (int t = 0; t < count; ++t) work.emplace_back(new QuietNodeWork(neuron.grid.n, nFreq));
  std::vector<NodeFunctions> point(count);
  const Status ran = fromSolver(solvers::runChunks(
      count, static_cast<std::int32_t>(points.size()),
      [&](int t, std::int32_t k) {
        const PointGroups::value_type& group = *points[k];
        bool everywhere = true;
        status[k] = solveNodeQuietly(neuron, group.first.first, group.first.second, in, *work[t], point[t], everywhere);
        if (status[k] != Status::ok) return;
        const NodeFunctions& got = point[t];
        for (std::int32_t f = 0; f < nFreq && firstUnresolved[k] < 0; ++f)
          if (!resolved(work[t]->columns, f, got.power[f])) firstUnresolved[k] = f;
        for (std::int32_t f = 0; f < nFreq; ++f)
          for (std::int32_t i : group.second) {
            const std::size_t at = i + static_cast<std::size_t>(n) * f;
            fn.susceptibility[at] = got.susceptibility[f];
            fn.spectrum[at] = got.power[f];
          }
      },
      [](std::int32_t) { return 1; }));
  if (ran == Status::outOfMemory) shortOf("the single-neuron solvers' columns on the worker threads");
  if (ran != Status::ok) return ran;
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (status[k] != Status::ok) return status[k];
    const std::int32_t f = firstUnresolved[k];
    if (f >= 0 && (unresolved.index < 0 || f < unresolved.index))
      unresolved = {f, points[k]->second.front(), points[k]->first.first, points[k]->first.second};
  }
  return Status::ok;
}

}  // namespace

Status singleNeuronFunctions(const SolverNeuron& neuron, const OperatingPoint& op, const TheoryInputs& in,
                             int threads, NeuronFunctions& fn, TheoryFailure& failure) {
  const std::int32_t n = static_cast<std::int32_t>(op.rates.size());
  const std::int32_t nFreq = in.nFreq;
  const char* what = "the susceptibilities and spectra (N by F)";
  sized(fn.susceptibility, static_cast<std::size_t>(n) * nFreq, what);
  sized(fn.spectrum, static_cast<std::size_t>(n) * nFreq, what);
  const PointGroups groups = groupByOperatingPoint(op.mu, op.noise);
  const int requested = threads > 0 ? threads : solvers::availableThreads();
  const int count = static_cast<int>(std::min<std::size_t>(
      static_cast<std::size_t>(std::max(requested, 1)), std::min<std::size_t>(groups.size(), solvers::kMaxThreads)));
  if (!neuron.discrete && count > 1) {
    Unresolved unresolved;
    const Status status = pointsOnThreads(neuron, groups, in, count, n, fn, unresolved);
    if (status != Status::ok) return status;
    if (unresolved.index >= 0) return describeUnresolved(neuron, in, unresolved, failure);
    return Status::ok;
  }
  StationaryState state(neuron.grid.n);
  PointColumns c(nFreq);
  std::vector<double> isiFreqs;
  sized(isiFreqs, nFreq, "the single-neuron solvers' columns (8 by F)");
  Unresolved unresolved;
  for (const auto& group : groups) {
    const double mu = group.first.first, noise = group.first.second;
    Status status = solveAt(neuron, mu, noise, state);
    if (status != Status::ok) return status;
    const double floor = kIsiPhaseFloor * state.r0 / solvers::angularFrequency(1.0);
    for (std::int32_t f = 0; f < nFreq; ++f) isiFreqs[f] = std::fmax(in.freqs[f], floor);
    status = solveColumns(neuron, mu, noise, state, in.freqs, isiFreqs.data(), nFreq, threads, c);
    if (status != Status::ok) return status;
    for (std::int32_t f = 0; f < nFreq; ++f) {
      const double spectrum = spectrumOf(state.r0, c.isiRe[f], c.isiIm[f]);
      if (!resolved(c, f, spectrum) && (unresolved.index < 0 || f < unresolved.index))
        unresolved = {f, group.second.front(), mu, noise};
      for (std::int32_t i : group.second) {
        const std::size_t at = i + static_cast<std::size_t>(n) * f;
        fn.susceptibility[at] = Complex(c.rateRe[f], c.rateIm[f]);
        fn.spectrum[at] = spectrum;
      }
    }
  }
  if (unresolved.index >= 0) return describeUnresolved(neuron, in, unresolved, failure);
  return Status::ok;
}

// A node's functions from its solvers' columns, and whether every
// frequency is resolved there.
void fillNode(const StationaryState& state, const PointColumns& c, std::int32_t nFreq, NodeFunctions& node,
              bool& resolvedEverywhere) {
  sized(node.susceptibility, nFreq, "the interpolation nodes' functions (F each)");
  sized(node.power, nFreq, "the interpolation nodes' functions (F each)");
  resolvedEverywhere = std::isfinite(state.r0);
  for (std::int32_t f = 0; f < nFreq; ++f) {
    node.power[f] = spectrumOf(state.r0, c.isiRe[f], c.isiIm[f]);
    node.susceptibility[f] = Complex(c.rateRe[f], c.rateIm[f]);
    resolvedEverywhere = resolvedEverywhere && resolved(c, f, node.power[f]);
  }
}

Status solveNode(const SolverNeuron& neuron, double mu, double noise, const TheoryInputs& in, int threads,
                 StationaryState& state, PointColumns& c, std::vector<double>& isiFreqs, NodeFunctions& node,
                 bool& resolvedEverywhere) {
  const std::int32_t nFreq = in.nFreq;
  Status status = solveAt(neuron, mu, noise, state);
  if (status != Status::ok) return status;
  const double floor = kIsiPhaseFloor * state.r0 / solvers::angularFrequency(1.0);
  for (std::int32_t f = 0; f < nFreq; ++f) isiFreqs[f] = std::fmax(in.freqs[f], floor);
  status = solveColumns(neuron, mu, noise, state, in.freqs, isiFreqs.data(), nFreq, threads, c);
  if (status != Status::ok) return status;
  fillNode(state, c, nFreq, node, resolvedEverywhere);
  return Status::ok;
}

// Chebyshev point j of `intervals` on [lo, hi], the same bits in every set
// that holds it ((2j) pi / (2K) is j pi / K exactly).
double chebyshevPoint(double lo, double hi, std::int32_t j, std::int32_t intervals) {
  const double pi = 3.14159265358979323846;
  return 0.5 * (lo + hi) + 0.5 * (hi - lo) * std::cos(j * pi / intervals);
}

// The barycentric weights l_j(x) of the interpolant through the points of
// `intervals` (every `stride`-th of `points`).
void barycentricWeights(const std::vector<double>& points, std::int32_t intervals, std::int32_t stride, double x,
                        std::vector<double>& l) {
  l.assign(intervals + 1, 0.0);
  double sum = 0.0;
  for (std::int32_t j = 0; j <= intervals; ++j) {
    const double at = points[static_cast<std::size_t>(j) * stride];
    if (x == at) {
      std::fill(l.begin(), l.end(), 0.0);
      l[j] = 1.0;
      return;
    }
    const double w = (j % 2 == 0 ? 1.0 : -1.0) * (j == 0 || j == intervals ? 0.5 : 1.0);
    l[j] = w / (x - at);
    sum += l[j];
  }
  for (double& v : l) v /= sum;
}

NodeSolver::NodeSolver(const SolverNeuron& n, const TheoryInputs& i, int t)
    : neuron(n), in(i), threads(t), state(n.grid.n), columns(i.nFreq) {
  sized(isiFreqs, i.nFreq, "the single-neuron solvers' columns (8 by F)");
}

Status NodeSolver::solve(double mu, double d, NodeFunctions& node, bool& resolvedEverywhere) {
  ++solves;
  return solveNode(neuron, mu, d, in, threads, state, columns, isiFreqs, node, resolvedEverywhere);
}

QuietNodeWork::QuietNodeWork(std::int32_t n, std::int32_t nFreq) : state(n), columns(nFreq) {
  sized(isiFreqs, nFreq, "the single-neuron solvers' columns (8 by F)");
  sized(aCoef, n, "the single-neuron solvers' coefficients (2 by the grid)");
  sized(bCoef, n, "the single-neuron solvers' coefficients (2 by the grid)");
}

Status solveNodeQuietly(const SolverNeuron& neuron, double mu, double noise, const TheoryInputs& in,
                        QuietNodeWork& w, NodeFunctions& node, bool& resolvedEverywhere) {
  const std::int32_t nFreq = in.nFreq;
  Status status = stationaryAt(neuron, mu, noise, w.state);
  if (status != Status::ok) return status;
  const StationaryState& state = w.state;
  const double floor = kIsiPhaseFloor * state.r0 / solvers::angularFrequency(1.0);
  for (std::int32_t f = 0; f < nFreq; ++f) w.isiFreqs[f] = std::fmax(in.freqs[f], floor);
  PointColumns& c = w.columns;
  const solvers::IsiInputs isi{neuron.params, mu, noise, w.isiFreqs.data(), nFreq, neuron.grid};
  status = fromSolver(solvers::transformIsiQuietly(isi, {c.isiRe.data(), c.isiIm.data()}, w.aCoef.data(),
                                                   w.bCoef.data()));
  if (status != Status::ok) return status;
  const solvers::ResponseInputs response{neuron.params, 0.0,         mu,     noise,    state.wGrid.data(),
                                         1.0,           state.r0,    state.p0.data(), state.pUnit.data(),
                                         in.freqs,      nFreq,       neuron.grid};
  const solvers::ResponseColumns columns{{c.rateRe.data(), c.rateIm.data()}, {c.gRe.data(), c.gIm.data()},
                                         {c.vRe.data(), c.vIm.data()}};
  status = fromSolver(solvers::respondLinearlyQuietly(response, columns, w.response));
  if (status != Status::ok) return status;
  fillNode(state, c, nFreq, node, resolvedEverywhere);
  return Status::ok;
}

// The continuum neuron's nodes one per thread, each with the frequencies
// in turn on its thread (the same bits as solve); the discrete chain's, and
// a single thread's, one after another with the frequencies threaded.
Status NodeSolver::solveAll(std::vector<NodeTask>& tasks, bool& resolvedEverywhere) {
  resolvedEverywhere = true;
  if (tasks.empty()) return Status::ok;
  const int requested = threads > 0 ? threads : solvers::availableThreads();
  const int count = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(requested, 1)),
                                                           std::min<std::size_t>(tasks.size(), solvers::kMaxThreads)));
  if (neuron.discrete || count <= 1) {
    for (NodeTask& task : tasks) {
      const Status status = solve(task.mu, task.d, *task.node, resolvedEverywhere);
      if (status != Status::ok || !resolvedEverywhere) return status;
    }
    return Status::ok;
  }
  while (quiet.size() < static_cast<std::size_t>(count))
    quiet.emplace_back(new QuietNodeWork(neuron.grid.n, in.nFreq));
  const Status status = fromSolver(solvers::runChunks(
      count, static_cast<std::int32_t>(tasks.size()),
      [&](int thread, std::int32_t k) {
        NodeTask& task = tasks[k];
        task.status = solveNodeQuietly(neuron, task.mu, task.d, in, *quiet[thread], *task.node, task.resolved);
      },
      [](std::int32_t) { return 1; }));
  solves += static_cast<std::int64_t>(tasks.size());
  if (status == Status::outOfMemory) shortOf("the interpolation nodes' functions (F each) on the worker threads");
  if (status != Status::ok) return status;
  // What the nodes one after another would have met first, whatever
  // thread met what first.
  for (const NodeTask& task : tasks) {
    if (task.status != Status::ok) return task.status;
    if (!task.resolved) {
      resolvedEverywhere = false;
      return Status::ok;
    }
  }
  return Status::ok;
}

std::vector<double> chebyshevPoints(double lo, double hi, std::int32_t intervals) {
  std::vector<double> points(intervals + 1);
  for (std::int32_t j = 0; j <= intervals; ++j) points[j] = intervals == 0 ? lo : chebyshevPoint(lo, hi, j, intervals);
  return points;
}

// The grid with `muIntervals` and `dIntervals`, each a multiple of the
// grid's own: the points it holds keep their functions, the others are
// solved. false in `resolvedEverywhere` at the first node the solvers do
// not resolve.
Status refineGrid(NodeGrid& grid, std::int32_t muIntervals, std::int32_t dIntervals, NodeSolver& solver,
                  bool& resolvedEverywhere) {
  NodeGrid finer;
  finer.muLo = grid.muLo;
  finer.muHi = grid.muHi;
  finer.dLo = grid.dLo;
  finer.dHi = grid.dHi;
  finer.muIntervals = muIntervals;
  finer.dIntervals = dIntervals;
  finer.mu = chebyshevPoints(grid.muLo, grid.muHi, muIntervals);
  finer.d = chebyshevPoints(grid.dLo, grid.dHi, dIntervals);
  finer.at.assign(finer.mu.size() * finer.d.size(), NodeFunctions());
  const std::int32_t muStep = grid.muIntervals > 0 ? muIntervals / grid.muIntervals : 0;
  const std::int32_t dStep = grid.dIntervals > 0 ? dIntervals / grid.dIntervals : 1;
  std::vector<NodeTask> tasks;
  for (std::size_t jd = 0; jd < finer.d.size(); ++jd)
    for (std::size_t jm = 0; jm < finer.mu.size(); ++jm) {
      const bool held = !grid.at.empty() && muStep > 0 && jm % muStep == 0 && (dIntervals == 0 || jd % dStep == 0);
      if (held) {
        NodeFunctions& old = grid.node(dIntervals == 0 ? 0 : jd / dStep, jm / muStep);
        finer.node(jd, jm).susceptibility.swap(old.susceptibility);
        finer.node(jd, jm).power.swap(old.power);
        continue;
      }
      tasks.push_back({finer.mu[jm], finer.d[jd], &finer.node(jd, jm)});
    }
  const Status status = solver.solveAll(tasks, resolvedEverywhere);
  if (status != Status::ok || !resolvedEverywhere) return status;
  grid = std::move(finer);
  return Status::ok;
}

// The largest gap, over frequencies and the points in between, of the
// interpolant through every other point along mu (alongMu) or along D to
// the solves there, relative to each function's largest modulus over the
// grid at the frequency.
double gapAlong(NodeGrid& grid, bool alongMu, std::int32_t nFreq) {
  const std::vector<double>& points = alongMu ? grid.mu : grid.d;
  const std::int32_t intervals = alongMu ? grid.muIntervals : grid.dIntervals;
  const std::size_t across = alongMu ? grid.d.size() : grid.mu.size();
  double gap = 0.0;
  std::vector<double> l;
  for (std::int32_t f = 0; f < nFreq; ++f) {
    double scaleA = 0.0, scaleS = 0.0;
    for (const NodeFunctions& node : grid.at) {
      scaleA = std::fmax(scaleA, std::abs(node.susceptibility[f]));
      scaleS = std::fmax(scaleS, std::fabs(node.power[f]));
    }
    for (std::size_t c = 0; c < across; ++c)
      for (std::int32_t j = 1; j < intervals; j += 2) {
        barycentricWeights(points, intervals / 2, 2, points[j], l);
        auto nodeAt = [&](std::size_t k) -> NodeFunctions& {
          return alongMu ? grid.node(c, k) : grid.node(k, c);
        };
        Complex a = 0.0;
        double power = 0.0;
        for (std::int32_t k = 0; k <= intervals / 2; ++k) {
          a += l[k] * nodeAt(2 * k).susceptibility[f];
          power += l[k] * nodeAt(2 * k).power[f];
        }
        gap = std::fmax(gap, std::abs(a - nodeAt(j).susceptibility[f]) / scaleA);
        gap = std::fmax(gap, std::fabs(power - nodeAt(j).power[f]) / scaleS);
      }
  }
  return gap;
}

Status refineToTarget(NodeGrid& grid, bool oneNoise, NodeSolver& solver, double target, const NodeLimits& limits,
                      std::size_t distinctPoints, bool& reached, double& error, std::string& why) {
  reached = false;
  std::int32_t muIntervals = 8, dIntervals = oneNoise ? 0 : 2;
  for (;;) {
    const std::size_t nodes = (static_cast<std::size_t>(muIntervals) + 1) * (dIntervals + 1);
    if (muIntervals > limits.muIntervals || dIntervals > limits.dIntervals || nodes > limits.nodes) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "the interpolation did not reach its target %g with %d by %d nodes in mu and D for %d distinct "
                    "operating points",
                    target, static_cast<int>(grid.mu.size()), static_cast<int>(grid.d.size()),
                    static_cast<int>(distinctPoints));
      why = text;
      return Status::ok;
    }
    bool resolvedEverywhere = true;
    const Status status = refineGrid(grid, muIntervals, dIntervals, solver, resolvedEverywhere);
    if (status != Status::ok) return status;
    if (!resolvedEverywhere) {
      why = "an interpolation node lies beyond what the single-neuron solvers resolve";
      return Status::ok;
    }
    // A direction of fewer than 16 (mu) or 4 (D) intervals has no set
    // before it to judge.
    const double alongMu = muIntervals >= 16 ? gapAlong(grid, true, solver.in.nFreq) : HUGE_VAL;
    const double alongD = oneNoise ? 0.0 : dIntervals >= 4 ? gapAlong(grid, false, solver.in.nFreq) : HUGE_VAL;
    error = alongMu + alongD;
    if (error <= target) break;
    if (alongMu > 0.5 * target) muIntervals *= 2;
    if (alongD > 0.5 * target) dIntervals *= 2;
  }
  reached = true;
  return Status::ok;
}

void interpolateAt(const NodeGrid& grid, double mu, double d, std::int32_t nFreq, InterpolationScratch& scratch,
                   Complex* susceptibility, double* power) {
  std::vector<double>& lm = scratch.lm;
  std::vector<double>& ld = scratch.ld;
  barycentricWeights(grid.mu, grid.muIntervals, 1, mu, lm);
  if (grid.d.size() == 1)
    ld.assign(1, 1.0);
  else
    barycentricWeights(grid.d, grid.dIntervals, 1, d, ld);
  // Node by node with the frequencies innermost (each node's functions are
  // contiguous); every frequency's sums still run over D, then mu, in
  // increasing order.
  std::vector<Complex>& alongA = scratch.alongA;
  std::vector<double>& alongS = scratch.alongS;
  alongA.resize(nFreq);
  alongS.resize(nFreq);
  std::fill(susceptibility, susceptibility + nFreq, Complex(0.0));
  std::fill(power, power + nFreq, 0.0);
  for (std::size_t jd = 0; jd < grid.d.size(); ++jd) {
    std::fill(alongA.begin(), alongA.end(), Complex(0.0));
    std::fill(alongS.begin(), alongS.end(), 0.0);
    for (std::size_t k = 0; k < grid.mu.size(); ++k) {
      const double w = lm[k];
      const NodeFunctions& node = grid.node(jd, k);
      for (std::int32_t f = 0; f < nFreq; ++f) {
        alongA[f] += w * node.susceptibility[f];
        alongS[f] += w * node.power[f];
      }
    }
    for (std::int32_t f = 0; f < nFreq; ++f) {
      susceptibility[f] += ld[jd] * alongA[f];
      power[f] += ld[jd] * alongS[f];
    }
  }
}

Status interpolatedNeuronFunctions(const SolverNeuron& neuron, const OperatingPoint& op, const TheoryInputs& in,
                                   int threads, NeuronFunctions& fn, bool& taken, std::int32_t& nodeCount,
                                   double& error, std::string& why) {
  taken = false;
  const std::int32_t n = static_cast<std::int32_t>(op.mu.size());
  const std::int32_t nFreq = in.nFreq;
  const auto groups = groupByOperatingPoint(op.mu, op.noise);
  NodeGrid grid;
  grid.muLo = grid.muHi = groups.begin()->first.first;
  grid.dLo = grid.dHi = groups.begin()->first.second;
  for (const auto& group : groups) {
    grid.muHi = std::fmax(grid.muHi, group.first.first);
    grid.dLo = std::fmin(grid.dLo, group.first.second);
    grid.dHi = std::fmax(grid.dHi, group.first.second);
  }
  const bool oneNoise = grid.dLo == grid.dHi;
  NodeSolver solver(neuron, in, threads);
  bool reached = false;
  const Status status =
      refineToTarget(grid, oneNoise, solver, kInterpolationTarget, {kMaxIntervals, kMaxNoiseIntervals, groups.size()},
                     groups.size(), reached, error, why);
  if (status != Status::ok || !reached) return status;
  nodeCount = static_cast<std::int32_t>(grid.at.size());
  const char* what = "the susceptibilities and power densities (N by F)";
  sized(fn.susceptibility, static_cast<std::size_t>(n) * nFreq, what);
  sized(fn.spectrum, static_cast<std::size_t>(n) * nFreq, what);
  InterpolationScratch scratch(nFreq);
  std::size_t done = 0;
  for (const auto& group : groups) {
    if (++done % 256 == 0 && host::interruptPending()) return Status::interrupted;
    interpolateAt(grid, group.first.first, group.first.second, nFreq, scratch, scratch.susceptibility.data(),
                  scratch.power.data());
    scatterToNeurons(scratch, group.second, n, nFreq, fn);
  }
  taken = true;
  return Status::ok;
}

void scatterToNeurons(const InterpolationScratch& point, const std::vector<std::int32_t>& neurons, std::int32_t n,
                      std::int32_t nFreq, NeuronFunctions& fn) {
  for (std::int32_t f = 0; f < nFreq; ++f)
    for (std::int32_t i : neurons) {
      const std::size_t at = i + static_cast<std::size_t>(n) * f;
      fn.susceptibility[at] = point.susceptibility[f];
      fn.spectrum[at] = point.power[f];
    }
}

Status singleNeuronStage(const SolverNeuron& neuron, const OperatingPoint& op, const TheoryInputs& in,
                         const TheorySettings& settings, NeuronFunctions& fn, TheoryFailure& failure,
                         TheoryReport& report) {
  report.interpolated = false;
  report.interpolationNodes = 0;
  report.interpolationError = 0.0;
  report.exactBecause.clear();
  if (settings.singleNeuronCache != nullptr && settings.singleNeuron != SingleNeuronPath::exact) {
    SingleNeuronCache::Use use;
    const Status status = settings.singleNeuronCache->functionsAt(neuron, op, in, settings.threads, fn, use);
    if (status != Status::ok) return status;
    if (use.taken) {
      report.interpolated = true;
      report.interpolationNodes = use.nodes;
      report.interpolationError = use.error;
      return Status::ok;
    }
    if (settings.singleNeuron == SingleNeuronPath::interpolated) report.exactBecause = use.why;
    return singleNeuronFunctions(neuron, op, in, settings.threads, fn, failure);
  }
  bool interpolate = settings.singleNeuron == SingleNeuronPath::interpolated;
  if (settings.singleNeuron == SingleNeuronPath::automatic)
    interpolate = groupByOperatingPoint(op.mu, op.noise).size() >= static_cast<std::size_t>(kInterpolateFrom);
  if (interpolate) {
    std::string why;
    const Status status = interpolatedNeuronFunctions(neuron, op, in, settings.threads, fn, report.interpolated,
                                                      report.interpolationNodes, report.interpolationError, why);
    if (status != Status::ok) return status;
    if (report.interpolated) return Status::ok;
    report.interpolationNodes = 0;
    report.interpolationError = 0.0;
    if (settings.singleNeuron == SingleNeuronPath::interpolated) report.exactBecause = why;
  }
  return singleNeuronFunctions(neuron, op, in, settings.threads, fn, failure);
}

// ---------------------------------------------------------------------------
// Stage 3: the network at every frequency. The frequencies are dealt to a
// fixed number of lanes (f mod lanes), each summing its frequencies' share
// of the drift integrals in increasing order; the lanes are added in order
// at the end. The lane count depends on the problem only, so every sum is
// the same whatever the thread count.

constexpr std::int32_t kMaxLanes = 64;
constexpr double kLaneBytes = 256.0 * 1024 * 1024;  // the lanes' partial sums, at most

std::int32_t laneCount(std::size_t synapses, std::int32_t nFreq) {
  const double perLane = 16.0 * static_cast<double>(synapses) + 1.0;
  double lanes = std::floor(kLaneBytes / perLane);
  if (lanes > kMaxLanes) lanes = kMaxLanes;
  if (lanes > nFreq) lanes = nFreq;
  return lanes < 1.0 ? 1 : static_cast<std::int32_t>(lanes);
}

namespace {

// Which pair, if any, is each synapse's (target, source): the first listed.
void listSynapsePairs(NetworkModel& model) {
  std::map<std::pair<std::int32_t, std::int32_t>, std::int64_t> pairOf;
  for (std::size_t k = model.pairA.size(); k-- > 0;)
    pairOf[{model.pairA[k], model.pairB[k]}] = static_cast<std::int64_t>(k);
  model.synapsePair.assign(model.synTarget.size(), -1);
  for (std::size_t s = 0; s < model.synTarget.size(); ++s) {
    const auto found = pairOf.find({model.synTarget[s], model.synSource[s]});
    if (found != pairOf.end()) model.synapsePair[s] = found->second;
  }
}

}  // namespace

NetworkModel networkModel(const Network& net, const TheoryInputs& in, const TheorySettings& s) {
  NetworkModel model;
  model.n = net.n;
  model.nA = net.nA;
  model.weights = net.sparse != nullptr ? nullptr : net.weights.data();
  model.coupled = s.coupling && hasPositiveWeight(net);
  model.charge = net.charge;
  model.tauSyn = net.tauSyn;
  const double sqrtCorr = std::sqrt(in.params->inputCorr);
  for (double sigma : net.sigma) model.commonAmplitude.push_back(sqrtCorr * sigma);
  const std::int64_t n = net.n;
  auto add = [&model](std::int64_t i, std::int64_t j, double w0) {
    model.synTarget.push_back(static_cast<std::int32_t>(i));
    model.synSource.push_back(static_cast<std::int32_t>(j));
    model.synWeight.push_back(w0 > 0.0 ? w0 : 0.0);
    model.synW0.push_back(w0);
  };
  if (in.w0 == nullptr) {
    const sims::SparseWeights& w = *in.w0Sparse;
    for (std::int64_t j = 0; j < n; ++j)
      for (std::int64_t e = w.columnStart[j]; e < w.columnStart[j + 1]; ++e)
        if (w.values[e] != 0.0) add(w.rowIndex[e], j, w.values[e]);
  } else {
    for (std::int64_t j = 0; j < n; ++j)
      for (std::int64_t i = 0; i < n; ++i)
        if (in.w0[i + n * j] != 0.0) add(i, j, in.w0[i + n * j]);
  }
  for (std::int32_t k = 0; k < in.nPairs; ++k) {
    model.pairA.push_back(in.pairs[k]);
    model.pairB.push_back(in.pairs[k + in.nPairs]);
  }
  listSynapsePairs(model);
  model.powerTolerance = s.networkPowerTolerance;
  return model;
}


PairOrder orderOf(std::int32_t post, std::int32_t pre) {
  if (pre == post) return PairOrder::self;
  return pre < post ? PairOrder::preBelowPost : PairOrder::preAbovePost;
}

std::vector<unsigned char> branchesOf(const NetworkModel& model, const TheoryInputs& in) {
  std::vector<unsigned char> kinds;
  for (std::size_t s = 0; s < model.synTarget.size(); ++s) {
    const RuleBranches b = branchesAt(model.synW0[s], in.params->wMax);
    kinds.push_back(b.potentiates ? (b.depresses ? bothBranches : potentiationOnly)
                                  : (b.depresses ? depressionOnly : noBranch));
  }
  return kinds;
}

// One frequency's share of every synapse's drift integrals.
void addDriftIntegrands(const FrequencyStage& stage, std::int32_t f, double weight, const Complex* total,
                        const Complex* common, double* laneTotal, double* laneCommon) {
  const NetworkModel& model = stage.model;
  const sims::SimParameters& p = *stage.in.params;
  const double frequency = stage.in.freqs[f];
  // By branch (both, potentiation, depression) and order.
  sims::SimParameters potentiation = p, depression = p;
  potentiation.etaMinus = 0.0;
  depression.etaPlus = 0.0;
  const sims::SimParameters* rules[3] = {&p, &potentiation, &depression};
  Complex kernels[3][3];
  for (int b = 0; b < 3; ++b)
    for (PairOrder order : {PairOrder::preBelowPost, PairOrder::preAbovePost, PairOrder::self})
      kernels[b][static_cast<int>(order)] = stdpKernel(*rules[b], order, frequency);
  for (std::size_t s = 0; s < model.synTarget.size(); ++s) {
    const unsigned char branch = stage.branches[s];
    if (branch == noBranch) continue;
    const std::int32_t i = model.synTarget[s], j = model.synSource[s];
    const Complex kernel = kernels[branch][static_cast<int>(orderOf(i, j))];
    const double own = i == j ? stage.rates[i] : 0.0;  // the delta of the autocovariance
    laneTotal[s] += weight * ((total[s] - own) * kernel).real();
    laneCommon[s] += weight * ((common[s] - own) * kernel).real();
  }
}

Status networkAtEveryFrequency(FrequencyStage& stage, int requestedThreads) {
  const NetworkModel& model = stage.model;
  const std::int32_t nFreq = stage.in.nFreq;
  const std::size_t nPairs = model.pairA.size(), nSyn = model.synTarget.size();
  const std::int32_t n = model.n;
  sized(stage.pairCross, nPairs * nFreq, "the pairs' cross-spectra (K by F)");
  const std::vector<double> weights = integralWeights(stage.in.freqs, nFreq);
  const std::int32_t lanes = laneCount(nSyn, nFreq);
  std::vector<double> laneTotal, laneCommon;
  sized(laneTotal, nSyn * lanes, "the drift integrals' partial sums (synapses by lanes)");
  sized(laneCommon, nSyn * lanes, "the drift integrals' partial sums (synapses by lanes)");

  const double cubed = static_cast<double>(n) * n * n;
  const int threads = solvers::threadsFor(requestedThreads, (model.coupled ? cubed : 0.0) * nFreq + 1.0,
                                          2.0e6, lanes);
  // Every thread's matrices and per-frequency results, made before any starts.
  struct ThreadScratch {
    SpectraWorkspace matrices;
    std::vector<Complex> total, common;
    ThreadScratch(std::int32_t n, std::size_t synapses) : matrices(n), total(synapses), common(synapses) {}
  };
  std::vector<std::unique_ptr<ThreadScratch>> scratch;
  try {
    for (int t = 0; t < threads; ++t) scratch.emplace_back(new ThreadScratch(model.coupled ? n : 0, nSyn));
  } catch (const std::bad_alloc&) {
    shortOf("the network stage's matrices, three complex N-by-N per thread (%d threads, %.0f bytes)%s", threads,
            threads * (3.0 * 16.0 * n * n + 32.0 * static_cast<double>(nSyn)), kSeriesNeedsNoMatrix);
  }

  // The calling thread looks for Ctrl-C between its frequencies and, on
  // large networks, between the blocks of one; the others stop at their
  // next such point.
  std::atomic<bool> interrupted{false};
  auto lane = [&](int thread, std::int32_t first) {
    ThreadScratch& own = *scratch[thread];
    const StopRequest stop = [&interrupted, thread] {
      if (thread == 0 && host::interruptPending()) interrupted.store(true);
      return interrupted.load();
    };
    for (std::int32_t f = first; f < nFreq; f += lanes) {
      if (stop()) return;
      const std::size_t column = static_cast<std::size_t>(n) * f;
      const NeuronColumns neurons{stage.fn.susceptibility.data() + column, stage.fn.spectrum.data() + column};
      const FrequencyResult result{stage.pairCross.data() + nPairs * f, own.total.data(), own.common.data()};
      if (!crossSpectraAt(model, stage.in.freqs[f], neurons, own.matrices, result, stop)) return;
      addDriftIntegrands(stage, f, weights[f], own.total.data(), own.common.data(), laneTotal.data() + nSyn * first,
                         laneCommon.data() + nSyn * first);
    }
  };
  const solvers::Status status = solvers::runChunks(threads, lanes, lane, [](std::int32_t) { return 1; });
  if (interrupted.load()) return Status::interrupted;
  if (status == solvers::Status::outOfMemory)
    shortOf("the network stage's working arrays at one frequency (N = %d neurons)", static_cast<int>(n));
  if (status != solvers::Status::ok) return fromSolver(status);

  stage.integrals.total.assign(nSyn, 0.0);
  stage.integrals.common.assign(nSyn, 0.0);
  for (std::int32_t l = 0; l < lanes; ++l)
    for (std::size_t s = 0; s < nSyn; ++s) {
      stage.integrals.total[s] += laneTotal[s + nSyn * l];
      stage.integrals.common[s] += laneCommon[s + nSyn * l];
    }
  return Status::ok;
}

// Order 2: the common input's source of second order (second_order_common.h)
// beside the first-order sources, carried through the coupling as they are:
// the network's cross-power gains M C2 M^H, M = (I - K)^-1, the drifts'
// integrals of C the same, those of C0 the source C2 itself.
Status prepareSecondOrder(const SolverNeuron& neuron, const Network& net, const OperatingPoint& op,
                          const TheorySettings& settings, const TheoryInputs& in, SecondOrderSource& source,
                          TheoryFailure& failure) {
  const double c = in.params->inputCorr;
  // K2 is the continuum neuron's, also beside the discrete neuron's first
  // order: the Euler step's error of a term of second order is smaller still.
  double params[solvers::kParamsWithConductance];
  std::copy(neuron.params, neuron.params + solvers::kParamsWithConductance, params);
  solvers::GridSize grid = neuron.grid;
  if (neuron.discrete) {
    applyRefractoryClock(*in.params, settings.refractory, params);
    if (solvers::sizeGrid(params, grid) != solvers::GridProblem::none) return Status::solverFailed;
  }
  CommonInputTerm term;
  Status status;
  try {
    status = term.prepare(params, grid, op.mu, op.noise, settings.threads);
  } catch (const std::bad_alloc&) {
    status = Status::outOfMemory;
  }
  if (status == Status::outOfMemory)
    shortOf("the second-order response tables of options.order 2 (about %.0f bytes per operating point)",
            16.0 * neuron.grid.n * (kCommonHalfWidth + kCommonOutputs));
  if (status == Status::solverFailed)
    std::snprintf(failure.message, sizeof failure.message,
                  "options.order 2: the second-order response of neuron %d (mu = %g, D = %g) is not finite on the "
                  "solvers' grid (its solutions overflow); a higher options.vLb or more noise helps",
                  static_cast<int>(term.failedNeuron() + 1), op.mu[term.failedNeuron()], op.noise[term.failedNeuron()]);
  if (status != Status::ok) return status;
  try {
    source = secondOrderSource(term, c, net.sigma, in.freqs, in.nFreq);
  } catch (const std::bad_alloc&) {
    shortOf("the second-order source of options.order 2 at every frequency (%d operating points, %.0f bytes)",
            static_cast<int>(term.groups()), 16.0 * term.groups() * term.groups() * in.nFreq);
  }
  return Status::ok;
}

// The series path leaves its source's diagonal out (lowrank_network.cpp);
// here its rank-G part Y Pi Y^H, Y = M B, on the pairs and the synapses.
// The frequencies are dealt to lanes as in networkAtEveryFrequency, so
// that no thread count changes a bit.
Status addPropagatedSecondOrder(FrequencyStage& stage, int requestedThreads, TheoryFailure& failure) {
  const NetworkModel& model = stage.model;
  const SecondOrderSource& source = *model.secondOrder;
  const TheoryInputs& in = stage.in;
  const std::int32_t n = model.n, groups = source.groups, nFreq = in.nFreq;
  const std::size_t nPairs = model.pairA.size(), nSyn = model.synTarget.size();
  const std::vector<double> weights = integralWeights(in.freqs, nFreq);
  const std::int32_t lanes = laneCount(nSyn, nFreq);
  std::vector<double> laneTotal, laneCommon;
  sized(laneTotal, nSyn * lanes, "the drift integrals' partial sums (synapses by lanes)");
  sized(laneCommon, nSyn * lanes, "the drift integrals' partial sums (synapses by lanes)");
  const double work = (50.0 * groups + 4.0) * static_cast<double>(nSyn + n) * nFreq + 1.0;
  const int threads = solvers::threadsFor(requestedThreads, work, 2.0e6, lanes);
  struct ThreadScratch {
    PropagatedSource solver;
    std::vector<Complex> y, yPi, total, common;
    ThreadScratch(const NetworkModel& model, const SecondOrderSource& source, std::size_t synapses)
        : solver(model, source), yPi(static_cast<std::size_t>(model.n) * source.groups), total(synapses),
          common(synapses) {}
  };
  std::vector<std::unique_ptr<ThreadScratch>> scratch;
  try {
    for (int t = 0; t < threads; ++t) scratch.emplace_back(new ThreadScratch(model, source, nSyn));
  } catch (const std::bad_alloc&) {
    shortOf("the propagated second-order source's sparse I - K, one per thread (%d threads, %.0f synapses)", threads,
            static_cast<double>(nSyn));
  }
  std::atomic<bool> interrupted{false}, diverged{false};
  std::atomic<std::int32_t> divergedAt{nFreq};
  auto lane = [&](int thread, std::int32_t first) {
    ThreadScratch& own = *scratch[thread];
    std::vector<Complex>& y = own.y;
    auto propagated = [&](std::int32_t i, std::int32_t j) {
      Complex sum(0.0, 0.0);
      for (std::int32_t g = 0; g < groups; ++g)
        sum += own.yPi[i + static_cast<std::size_t>(n) * g] * std::conj(y[j + static_cast<std::size_t>(n) * g]);
      return sum;
    };
    for (std::int32_t f = first; f < nFreq; f += lanes) {
      if (thread == 0 && host::interruptPending()) interrupted.store(true);
      if (interrupted.load() || diverged.load()) return;
      const Complex* susceptibility = stage.fn.susceptibility.data() + static_cast<std::size_t>(n) * f;
      if (model.coupled) {
        if (!own.solver.solve(in.freqs[f], susceptibility, y)) {
          divergedAt.store(f);
          diverged.store(true);
          return;
        }
      } else {
        y.assign(static_cast<std::size_t>(n) * groups, Complex(0.0, 0.0));
        for (std::int32_t a = 0; a < n; ++a) y[a + static_cast<std::size_t>(n) * source.groupOf[a]] = source.weight[a];
      }
      const Complex* pi = source.at(f);
      std::fill(own.yPi.begin(), own.yPi.end(), Complex(0.0, 0.0));
      for (std::int32_t h = 0; h < groups; ++h)
        for (std::int32_t g = 0; g < groups; ++g)
          for (std::int32_t i = 0; i < n; ++i)
            own.yPi[i + static_cast<std::size_t>(n) * h] += y[i + static_cast<std::size_t>(n) * g] * pi[g + groups * h];
      for (std::size_t k = 0; k < nPairs; ++k)
        stage.pairCross[k + nPairs * f] += propagated(model.pairA[k], model.pairB[k]);
      // addDriftIntegrands takes a self-synapse's delta off.
      for (std::size_t s = 0; s < nSyn; ++s) {
        const std::int32_t i = model.synTarget[s], j = model.synSource[s];
        const double selfDelta = i == j ? stage.rates[i] : 0.0;
        const Complex direct = i == j ? Complex(0.0, 0.0)
                                      : (source.weight[i] * source.weight[j]) *
                                            pi[source.groupOf[i] + groups * source.groupOf[j]];
        own.total[s] = propagated(i, j) + selfDelta;
        own.common[s] = direct + selfDelta;
      }
      addDriftIntegrands(stage, f, weights[f], own.total.data(), own.common.data(), laneTotal.data() + nSyn * first,
                         laneCommon.data() + nSyn * first);
    }
  };
  const solvers::Status status = solvers::runChunks(threads, lanes, lane, [](std::int32_t) { return 1; });
  if (interrupted.load()) return Status::interrupted;
  if (diverged.load()) {
    std::snprintf(failure.message, sizeof failure.message,
                  "options.order 2: the propagated second-order source does not converge at f = %g "
                  "(options.network 'exact' inverts I - K)", in.freqs[divergedAt.load()]);
    return Status::solverFailed;
  }
  if (status == solvers::Status::outOfMemory)
    shortOf("the propagated second-order source's working arrays at one frequency (N = %d neurons)", static_cast<int>(n));
  if (status != solvers::Status::ok) return fromSolver(status);
  for (std::int32_t l = 0; l < lanes; ++l)
    for (std::size_t s = 0; s < nSyn; ++s) {
      stage.integrals.total[s] += laneTotal[s + nSyn * l];
      stage.integrals.common[s] += laneCommon[s + nSyn * l];
    }
  return Status::ok;
}

// ---------------------------------------------------------------------------
// Stage 4: the pairs on plastnet's lag axis

// The box average over one step of lag of pair k's cross-spectrum, less the
// spike's own delta for a neuron with itself.
void lagIntegrand(const FrequencyStage& stage, std::int32_t k, std::vector<Complex>& g) {
  const TheoryInputs& in = stage.in;
  const std::int32_t a = in.pairs[k], b = in.pairs[k + in.nPairs];
  const double own = a == b ? stage.rates[a] : 0.0;
  for (std::int32_t f = 0; f < in.nFreq; ++f) {
    const double half = 0.5 * solvers::angularFrequency(in.freqs[f]) * in.params->dt;
    const double box = std::sin(half) / half;  // the average over one step of lag
    g[f] = (stage.pairCross[k + static_cast<std::size_t>(in.nPairs) * f] - own) * box;
  }
}

// Every lag step of the columns is transformed at once, pair by pair
// (LagTransform: about the grid plus the lags, not their product).
Status lagStage(const FrequencyStage& stage, const TheoryOutputs& out) {
  const TheoryInputs& in = stage.in;
  const sims::SimParameters& p = *in.params;
  const sims::SimSizes& z = *in.sizes;
  const std::int32_t nFreq = in.nFreq, nPairs = in.nPairs, columns = 2 * z.nBins + 1;
  const double counted = p.tMax - p.tBurn;
  std::vector<ColumnLags> spans;
  try {
    Status status = allColumnLags(z, spans);
    if (status != Status::ok) return status;
  } catch (const std::bad_alloc&) {
    shortOf("the lag steps of the %d correlogram columns (%.0f bytes)", static_cast<int>(columns), 9.0 * columns);
  }
  std::int32_t first = 0, last = -1;
  for (std::int32_t c = 0; c < columns; ++c) {
    const ColumnLags lags = spans[c];
    out.lags[c] = lags.last < lags.first ? std::nan("") : 0.5 * (static_cast<double>(lags.first) + lags.last) * p.dt;
    if (lags.last < lags.first) continue;
    if (last < first || lags.first < first) first = lags.first;
    if (last < first || lags.last > last) last = lags.last;
  }
  const double steps = static_cast<double>(last) - first + 1;
  std::unique_ptr<LagTransform> transform;
  std::vector<Complex> g;
  std::vector<double> cbar;
  try {
    transform.reset(new LagTransform(in.freqs, nFreq, p.dt, first, last));
    g.resize(nFreq);
    cbar.resize(static_cast<std::size_t>(steps));
  } catch (const std::bad_alloc&) {
    shortOf("the lag transform of %.0f lag steps (maxLag/dt) at %d frequencies (about %.0f bytes)", steps,
            static_cast<int>(nFreq), 24.0 * steps + 40.0 * nFreq);
  }
  for (std::int32_t k = 0; k < nPairs; ++k) {
    const std::int32_t a = in.pairs[k], b = in.pairs[k + nPairs];
    const double ra = stage.rates[a], rb = stage.rates[b];
    lagIntegrand(stage, k, g);
    Status status;
    try {
      status = transform->apply(g.data(), cbar.data());
    } catch (const std::bad_alloc&) {
      shortOf("the lag transform's working arrays (%.0f bytes)", transform->workingBytes());
    }
    if (status != Status::ok) return status;
    // A finite run's count product carries the covariance of the counts.
    const double countCovariance = nFreq > 0 ? counted * stage.pairCross[k].real() : 0.0;
    for (std::int32_t c = 0; c < columns; ++c) {
      const ColumnLags lags = spans[c];
      const std::size_t at = k + static_cast<std::size_t>(nPairs) * c;
      if (lags.last < lags.first) {
        out.covariance[at] = std::nan("");
        out.correlogram[at] = -ra * rb * (counted / p.tMax) * (counted / p.tMax) - countCovariance / (p.tMax * p.tMax);
        continue;
      }
      double covarianceSum = 0.0, pairSum = 0.0;
      for (std::int32_t d = lags.first; d <= lags.last; ++d) {
        const double tau = d * p.dt;
        double lagged = cbar[static_cast<std::int64_t>(d) - first];
        if (a == b && d == 0) lagged += ra / p.dt;
        covarianceSum += lagged;
        pairSum += (counted - std::fabs(tau)) * p.dt * (ra * rb + lagged);
      }
      out.covariance[at] = covarianceSum / (lags.last - lags.first + 1);
      out.correlogram[at] = pairSum / (p.tMax * p.binWidth) - ra * rb * (counted / p.tMax) * (counted / p.tMax) -
                            countCovariance / (p.tMax * p.tMax);
    }
  }
  return Status::ok;
}

// ---------------------------------------------------------------------------
// Stage 5: the drift of every synapse and of the four classes

Status driftStage(const Network& net, const NetworkModel& model, const FrequencyStage& stage,
                  const TheoryOutputs& out) {
  const sims::SimParameters& p = *stage.in.params;
  const std::int64_t n = net.n;
  double sums[4][4] = {};  // class by (count, rate, common, coupling)
  for (std::size_t s = 0; s < model.synTarget.size(); ++s) {
    if (s % (1 << 20) == (1 << 20) - 1 && host::interruptPending()) return Status::interrupted;
    const std::int32_t i = model.synTarget[s], j = model.synSource[s];
    const double ri = stage.rates[i], rj = stage.rates[j];
    const unsigned char branch = stage.branches[s];
    // The branches that do not act take no part.
    const double etaPlus = branch == depressionOnly || branch == noBranch ? 0.0 : p.etaPlus;
    const double etaMinus = branch == potentiationOnly || branch == noBranch ? 0.0 : p.etaMinus;
    double rate;
    if (branch == noBranch) {
      rate = 0.0;
    } else if (i == j) {
      // Pairs with every earlier spike (lags 1, 2, ...) and the spike itself.
      const double rhoPlus = 1.0 - p.dt / p.tauPlus, rhoMinus = 1.0 - p.dt / p.tauMinus;
      rate = ri * ri * (etaPlus * rhoPlus * p.tauPlus + etaMinus * rhoMinus * p.tauMinus) + ri * (etaPlus + etaMinus);
    } else {
      rate = ri * rj * (etaPlus * p.tauPlus + etaMinus * p.tauMinus);
    }
    const double common = stage.integrals.common[s];
    const double coupling = stage.integrals.total[s] - common;
    if (out.synapseDrift) out.synapseDrift[i + n * j] = rate + common + coupling;
    if (out.synapseDriftMask) out.synapseDriftMask[s] = rate + common + coupling;
    const int cls = (j < net.nA ? 0 : 2) + (i < net.nA ? 0 : 1);
    sums[cls][0] += 1.0;
    sums[cls][1] += rate;
    sums[cls][2] += common;
    sums[cls][3] += coupling;
  }
  for (int c = 0; c < 4; ++c) {
    const double count = sums[c][0];
    out.classCount[c] = count;
    out.classRate[c] = sums[c][1] / count;
    out.classCommon[c] = sums[c][2] / count;
    out.classCoupling[c] = sums[c][3] / count;
    out.classDrift[c] = (sums[c][1] + sums[c][2] + sums[c][3]) / count;
  }
  return Status::ok;
}

// ---------------------------------------------------------------------------
// Stage 6: the other states and the stability of each

bool anyPositiveWeight(const Network& net) { return hasPositiveWeight(net); }

double meanOf(const std::vector<double>& x) {
  double sum = 0.0;
  for (double v : x) sum += v;
  return x.empty() ? 0.0 : sum / static_cast<double>(x.size());
}

// The states the damped iteration reaches from no synaptic input and from
// every neuron firing at 1/tRef (the fastest the neuron fires), lowest mean
// rate first. A start that finds no state (no convergence, no stationary
// rate) adds none; the first start's failure is the call's.
Status findStates(const Network& net, const TheoryInputs& in, const SolverNeuron& neuron, const TheorySettings& s,
                  std::vector<OperatingPoint>& states, std::size_t& fromRest, RateFailure& failure) {
  const std::int32_t n = net.n;
  OperatingPoint low;
  const std::vector<double> start =
      s.startRates != nullptr ? std::vector<double>(s.startRates, s.startRates + n) : std::vector<double>(n, 0.0);
  Status status = solveOperatingPoint(net, in, neuron, s, start, low, failure);
  if (status == Status::noFixedPoint) states.push_back(low);  // for the words of the failure
  if (status != Status::ok) return status;
  states.push_back(low);
  fromRest = 0;
  if (!anyPositiveWeight(net)) return Status::ok;  // the rates do not depend on each other
  if (!s.searchStates) return Status::ok;
  // The search from the top is always the damped iteration: a mix could
  // settle on a state the iteration does not reach (an unstable one between
  // the two it finds).
  OperatingPoint high;
  RateFailure ignored;
  bool atLow = false;
  TheorySettings damped = s;
  damped.fixedPoint = FixedPointMethod::damped;
  status = solveOperatingPoint(net, in, neuron, damped, std::vector<double>(n, 1.0 / neuron.params[solvers::kTRef]),
                               high, ignored, &low.rates, &atLow);
  if (status == Status::interrupted || status == Status::outOfMemory) return status;
  if (status == Status::ok && !atLow && distinctRates(high.rates, low.rates, s.tolerance)) {
    if (meanOf(high.rates) < meanOf(low.rates)) {
      states.insert(states.begin(), high);
      fromRest = 1;
    } else {
      states.push_back(high);
    }
  }
  return Status::ok;
}

LinearisedNetwork linearisedNetwork(const Network& net) {
  return LinearisedNetwork{net.n, net.weights.data(), net.charge.data(), net.tauSyn.data()};
}

// The radius of K(f) at a state whose susceptibilities on the grid are
// known (`grid`, N by F), or computed here when `grid` is null; NaN when
// `check` is none.
Status stabilityOf(const Network& net, const SolverNeuron& neuron, const OperatingPoint& op, const TheoryInputs& in,
                   int threads, RadiusCheck check, const Complex* grid, RadiusAt& radius) {
  if (check == RadiusCheck::none) {
    radius = RadiusAt{std::nan(""), std::nan("")};
    return Status::ok;
  }
  const solvers::DiscreteChain chain = neuron.chainAt(0.0, 0.0);
  Susceptibilities responses(neuron.params, neuron.grid, op.mu, op.noise, neuron.discrete ? &chain : nullptr);
  Status status = responses.prepare();
  if (status != Status::ok) return status;
  std::vector<Complex> computed;
  if (grid == nullptr) {
    computed.resize(static_cast<std::size_t>(net.n) * in.nFreq);
    status = responses.at(in.freqs, in.nFreq, threads, computed.data());
    if (status != Status::ok) return status;
    grid = computed.data();
  }
  return spectralRadius(linearisedNetwork(net), in.freqs, in.nFreq, grid, responses, threads, radius);
}

// The exact path's radius, its N-by-N matrices named where they do not fit:
// the eigenvalues of K take a complex N-by-N matrix per thread and the
// solver's work beside it (about three of them).
Status exactStabilityOf(const Network& net, const SolverNeuron& neuron, const OperatingPoint& op,
                        const TheoryInputs& in, int threads, RadiusCheck check, const Complex* grid,
                        RadiusAt& radius) {
  Status status;
  try {
    status = stabilityOf(net, neuron, op, in, threads, check, grid, radius);
  } catch (const std::bad_alloc&) {
    status = Status::outOfMemory;
  }
  if (status == Status::outOfMemory)
    shortOf("the exact path's radius of K, three complex N-by-N matrices per thread (N = %d, %.0f bytes each "
            "thread)%s",
            static_cast<int>(net.n), 3.0 * 16.0 * net.n * static_cast<double>(net.n), kSeriesNeedsNoMatrix);
  return status;
}

// ---------------------------------------------------------------------------
// The network stage's path: exact, or the series of lowrank_network.h

bool seriesPath(const TheorySettings& s, std::int32_t n) {
  return s.network == NetworkPath::series || (s.network == NetworkPath::automatic && n >= kSeriesFromNeurons);
}

// The radius on the series path, from the block means and the mask alone.
Status seriesStabilityOf(const NetworkModel& model, const SolverNeuron& neuron, const OperatingPoint& op,
                         const TheoryInputs& in, int threads, const Complex* grid, RadiusAt& radius) {
  std::vector<Complex> computed;
  if (grid == nullptr) {
    const solvers::DiscreteChain chain = neuron.chainAt(0.0, 0.0);
    Susceptibilities responses(neuron.params, neuron.grid, op.mu, op.noise, neuron.discrete ? &chain : nullptr);
    Status status = responses.prepare();
    if (status != Status::ok) return status;
    sized(computed, static_cast<std::size_t>(model.n) * in.nFreq, "the susceptibilities of another state (N by F)");
    status = responses.at(in.freqs, in.nFreq, threads, computed.data());
    if (status != Status::ok) return status;
    grid = computed.data();
  }
  try {
    return seriesRadius(model, in.freqs, in.nFreq, grid, threads, radius);
  } catch (const std::bad_alloc&) {
    shortOf("the series radius's working vectors (N = %d neurons)", static_cast<int>(model.n));
  }
}

// The series for every frequency into the stage, as networkAtEveryFrequency
// fills it.
Status seriesAtEveryFrequency(FrequencyStage& stage, int threads, double radiusOfK, SeriesResult& series,
                              TheoryFailure& failure, double secondOrderAbove = kSlowSeriesRadius) {
  const SeriesProblem problem{&stage.model,
                              stage.in.params,
                              stage.in.freqs,
                              stage.in.nFreq,
                              stage.fn.susceptibility.data(),
                              stage.fn.spectrum.data(),
                              stage.rates.data(),
                              stage.branches.data(),
                              radiusOfK,
                              secondOrderAbove};
  Status status;
  try {
    status = seriesNetworkStage(problem, threads, series, failure);
  } catch (const std::bad_alloc&) {
    shortOf("the network series' working vectors (N = %d neurons, %.0f synapses)", static_cast<int>(stage.model.n),
            static_cast<double>(stage.model.synTarget.size()));
  }
  if (status != Status::ok) return status;
  stage.pairCross.swap(series.pairCross);
  stage.integrals.total.swap(series.total);
  stage.integrals.common.swap(series.common);
  return Status::ok;
}

// The exact stage where the automatic path gives way to it; a sparse w0
// kept sparse is made dense for it.
Status exactOf(FrequencyStage& stage, const TheorySettings& settings) {
  if (stage.model.weights != nullptr) return networkAtEveryFrequency(stage, settings.threads);
  const std::int32_t n = stage.model.n;
  std::vector<double> dense;
  sized(dense, static_cast<std::size_t>(n) * n,
        "a dense copy of W for the exact inverse (N by N; the series path needs none: options.network 'series')");
  for (std::size_t s = 0; s < stage.model.synTarget.size(); ++s)
    dense[stage.model.synTarget[s] + static_cast<std::size_t>(n) * stage.model.synSource[s]] = stage.model.synWeight[s];
  NetworkModel denseModel = stage.model;
  denseModel.weights = dense.data();
  FrequencyStage exact{denseModel, stage.fn, stage.in, stage.rates, stage.branches, {}, {}};
  const Status status = networkAtEveryFrequency(exact, settings.threads);
  stage.pairCross.swap(exact.pairCross);
  stage.integrals.total.swap(exact.integrals.total);
  stage.integrals.common.swap(exact.integrals.common);
  return status;
}

// The path the settings ask for, and for the automatic one a look at how
// fast the series converges: where the radius of K or of its fluctuation
// part exceeds kSlowSeriesRadius it gives way to the exact inverse where
// that is affordable (report.radius is the described state's).
Status networkStage(FrequencyStage& stage, const TheorySettings& settings, TheoryReport& report,
                    SeriesResult& series, TheoryFailure& failure) {
  const std::int32_t n = stage.model.n;
  NetworkReport& r = report.network;
  r = NetworkReport{};
  if (!seriesPath(settings, n)) {
    std::snprintf(r.reason, sizeof r.reason,
                  settings.network == NetworkPath::exact ? "asked for (options.network 'exact')"
                                                         : "N = %d below %d neurons: the exact inverse is cheap",
                  static_cast<int>(n), static_cast<int>(kSeriesFromNeurons));
    return networkAtEveryFrequency(stage, settings.threads);
  }
  const bool automatic = settings.network == NetworkPath::automatic;
  const bool exactAffordable = automatic && n <= kExactUpToNeurons;
  if (exactAffordable && report.radius > kSlowSeriesRadius) {
    std::snprintf(r.reason, sizeof r.reason,
                  "the series converges slowly (radius of K %.3g above %g) and N = %d is at most %d: exact",
                  report.radius, kSlowSeriesRadius, static_cast<int>(n), static_cast<int>(kExactUpToNeurons));
    return exactOf(stage, settings);
  }
  // Where the exact path is affordable a slowly converging series gives way
  // to it, so the synapses' second order would be thrown away.
  Status status = seriesAtEveryFrequency(stage, settings.threads, report.radius, series, failure,
                                         exactAffordable ? HUGE_VAL : kSlowSeriesRadius);
  const double slowest = std::max(report.radius, series.report.fluctuationRadius);
  const bool slow = status == Status::solverFailed || (status == Status::ok && slowest > kSlowSeriesRadius);
  if (exactAffordable && slow) {
    const double radius = series.report.fluctuationRadius;
    failure.message[0] = '\0';
    std::snprintf(r.reason, sizeof r.reason,
                  "the series converges slowly (fluctuation radius %.3g above %g) and N = %d is at most %d: exact",
                  radius, kSlowSeriesRadius, static_cast<int>(n), static_cast<int>(kExactUpToNeurons));
    r.fluctuationRadius = radius;
    r.fluctuationFrequency = series.report.fluctuationFrequency;
    return exactOf(stage, settings);
  }
  if (status != Status::ok) return status;
  r = series.report;
  if (!automatic)
    std::snprintf(r.reason, sizeof r.reason, "asked for (options.network 'series')");
  else if (slow)
    std::snprintf(r.reason, sizeof r.reason,
                  "N = %d above %d: the series, though it converges slowly (radius of K %.3g, of the fluctuation "
                  "%.3g; above %g), with the synapses to second order: see the expected errors",
                  static_cast<int>(n), static_cast<int>(kExactUpToNeurons), report.radius, r.fluctuationRadius,
                  kSlowSeriesRadius);
  else
    std::snprintf(r.reason, sizeof r.reason,
                  "N = %d from %d neurons on, radius of K %.3g and of the fluctuation %.3g below %g: the series",
                  static_cast<int>(n), static_cast<int>(kSeriesFromNeurons), report.radius, r.fluctuationRadius,
                  kSlowSeriesRadius);
  return Status::ok;
}

// The series' errors made relative to the drifts just found.
void finishNetworkReport(const NetworkModel& model, const TheoryOutputs& out, SeriesResult& series,
                         TheoryReport& report) {
  if (report.network.taken != NetworkPath::series) return;
  double largest = 0.0;
  const std::int64_t n = model.n;
  if (out.synapseDriftMask != nullptr) {
    for (std::size_t s = 0; s < model.synTarget.size(); ++s) largest = std::max(largest, std::fabs(out.synapseDriftMask[s]));
  } else if (out.synapseDrift != nullptr) {
    for (std::size_t s = 0; s < model.synTarget.size(); ++s)
      largest = std::max(largest, std::fabs(out.synapseDrift[model.synTarget[s] + n * model.synSource[s]]));
  } else {
    for (int c = 0; c < 4; ++c)
      if (std::isfinite(out.classDrift[c])) largest = std::max(largest, std::fabs(out.classDrift[c]));
  }
  const char* reason = report.network.reason;
  char kept[sizeof report.network.reason];
  std::snprintf(kept, sizeof kept, "%s", reason);
  series.report = report.network;
  finishSeriesReport(series, out.classDrift, largest);
  report.network = series.report;
  std::snprintf(report.network.reason, sizeof report.network.reason, "%s", kept);
}

// Which synapses sit at a bound of the rule.
void countBounds(const NetworkModel& model, const std::vector<unsigned char>& branches, TheoryReport& report) {
  report.synapsesAtMax = report.synapsesAtZero = 0;
  for (std::size_t s = 0; s < model.synTarget.size(); ++s) {
    if (branches[s] == depressionOnly || branches[s] == noBranch) ++report.synapsesAtMax;
    if (branches[s] == potentiationOnly || branches[s] == noBranch) ++report.synapsesAtZero;
  }
}

Status runStages(const TheoryInputs& in, const TheorySettings& settings, const TheoryOutputs& out,
                 TheoryReport& report) {
  SolverNeuron neuron = solverNeuron(*in.params, settings);
  if (solvers::sizeGrid(neuron.params, neuron.grid) != solvers::GridProblem::none) return Status::solverFailed;
  const std::int32_t n = in.sizes->nNeurons;
  const Network net = describeNetwork(in, !seriesPath(settings, n));

  std::vector<OperatingPoint> states;
  std::size_t fromRest = 0;
  RateFailure failure;
  Status status = findStates(net, in, neuron, settings, states, fromRest, failure);
  if (status == Status::noStationaryRate) {
    report.failedNeuron = failure.neuron;
    report.failedMu = failure.mu;
    report.failedNoise = failure.noise;
  }
  if (status == Status::noFixedPoint) {
    const OperatingPoint& last = states.front();
    report.unsettledIterations = last.iterations;
    report.lastChange = last.residual;
    report.lastDamping = last.damping;
    report.neuronChanges = last.neuronChanges;
    report.changes = last.changes;
  }
  if (status != Status::ok) return status;
  // 'low' is the state from no synaptic input, 'high' the one of the
  // highest mean rate.
  const std::size_t described = settings.state == DescribedState::high ? states.size() - 1 : fromRest;
  const OperatingPoint& op = states[described];
  for (std::int32_t i = 0; i < n; ++i) {
    out.rates[i] = op.rates[i];
    out.muEff[i] = op.mu[i];
    out.noiseEff[i] = op.noise[i];
  }
  *out.iterations = op.iterations;

  NeuronFunctions fn;
  status = singleNeuronStage(neuron, op, in, settings, fn, *out.failure, report);
  if (status != Status::ok) return status;
  for (std::size_t e = 0; e < fn.spectrum.size(); ++e) {
    out.spectrum[e] = fn.spectrum[e];
    out.suscRe[e] = fn.susceptibility[e].real();
    out.suscIm[e] = fn.susceptibility[e].imag();
  }

  NetworkModel model = networkModel(net, in, settings);
  const bool series = seriesPath(settings, n);
  report.states.clear();
  for (std::size_t k = 0; k < states.size(); ++k) {
    RadiusAt radius;
    const Complex* grid = k == described ? fn.susceptibility.data() : nullptr;
    status = series ? seriesStabilityOf(model, neuron, states[k], in, settings.threads, grid, radius)
                    : exactStabilityOf(net, neuron, states[k], in, settings.threads, settings.radius, grid, radius);
    if (status != Status::ok) return status;
    StateReport state;
    state.rates = states[k].rates;
    state.radius = radius.radius;
    state.frequency = radius.frequency;
    state.iterations = states[k].iterations;
    state.described = k == described;
    state.residual = states[k].residual;
    state.atResolution = states[k].atResolution;
    report.states.push_back(state);
  }
  report.described = static_cast<std::int32_t>(described);
  report.radius = report.states[described].radius;
  report.frequency = report.states[described].frequency;
  report.stable = report.radius < 1.0;

  const std::vector<unsigned char> branches = branchesOf(model, in);
  countBounds(model, branches, report);
  SecondOrderSource second;
  if (settings.order == 2 && in.params->inputCorr != 0.0) {
    status = prepareSecondOrder(neuron, net, op, settings, in, second, *out.failure);
    if (status != Status::ok) return status;
    model.secondOrder = &second;
  }
  FrequencyStage stage{model, fn, in, op.rates, branches, {}, {}};
  SeriesResult seriesResult;
  status = networkStage(stage, settings, report, seriesResult, *out.failure);
  if (status != Status::ok) return status;
  if (model.secondOrder != nullptr && report.network.taken == NetworkPath::series) {
    status = addPropagatedSecondOrder(stage, settings.threads, *out.failure);
    if (status != Status::ok) return status;
  }
  // The series path's radius of K is at least that of its fluctuation part.
  if (report.network.taken == NetworkPath::series && report.network.fluctuationRadius > report.radius) {
    report.radius = report.states[described].radius = report.network.fluctuationRadius;
    report.frequency = report.states[described].frequency = report.network.fluctuationFrequency;
    report.stable = report.radius < 1.0;
  }
  for (std::size_t e = 0; e < stage.pairCross.size(); ++e) {
    out.crossRe[e] = stage.pairCross[e].real();
    out.crossIm[e] = stage.pairCross[e].imag();
  }
  status = lagStage(stage, out);
  if (status != Status::ok) return status;
  status = driftStage(net, model, stage, out);
  if (status == Status::ok) finishNetworkReport(model, out, seriesResult, report);
  return status;
}

}  // namespace stages

std::vector<double> integralWeights(const double* freqs, std::int32_t nFreq) {
  std::vector<double> w(nFreq, 0.0);
  if (nFreq == 0) return w;
  w[0] = freqs[0];
  for (std::int32_t m = 0; m + 1 < nFreq; ++m) {
    const double half = 0.5 * (freqs[m + 1] - freqs[m]);
    w[m] += half;
    w[m + 1] += half;
  }
  for (double& x : w) x *= 2.0;
  return w;
}

Status runNetworkTheory(const TheoryInputs& in, const TheorySettings& settings, const TheoryOutputs& out) {
  TheoryFailure own;
  TheoryOutputs described = out;
  if (described.failure == nullptr) described.failure = &own;
  TheoryFailure& failure = *described.failure;
  failure.message[0] = '\0';
  try {
    TheoryReport ownReport;
    return stages::runStages(in, settings, described, described.report != nullptr ? *described.report : ownReport);
  } catch (const stages::Shortfall& shortfall) {
    std::snprintf(failure.message, sizeof failure.message, "%s", shortfall.message);
  } catch (const std::bad_alloc&) {
    std::snprintf(failure.message, sizeof failure.message,
                  "the theory's working arrays for N = %d neurons at %d frequencies",
                  static_cast<int>(in.sizes->nNeurons), static_cast<int>(in.nFreq));
  }
  return Status::outOfMemory;
}

}  // namespace network_theory
