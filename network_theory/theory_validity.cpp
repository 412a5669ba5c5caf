/*
 * Decides whether the linear theory can describe a network, and words the answer. Checks first
 * refuse inputs the theory has no stationary state or reset point for. The radius code then strips
 * W to its recurrent core, turns susceptibilities into the gains of K(f), bounds the radius at
 * each grid frequency cheaply and solves eigenvalues in falling order of those bounds;
 * spectralRadius refines between grid points, while WarmRadius reuses eigenvectors kept from its
 * last call. Susceptibilities supplies values off the grid and, unless the neuron is discrete,
 * needs prepare() to succeed before at(). The remaining functions scale the limits of linear order
 * and build the host's messages from a finished report.
 */
#include "theory_validity.h"

// GCC sees an uninitialised scalar in Eigen's triangular products of the
// Hessenberg step that Eigen writes before it reads.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <Eigen/Dense>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>

#include "frequency_threads.h"
#include "host_services.h"
#include "linear_response_solver.h"
#include "stationary_solver.h"
#include "theory_checks.h"

namespace network_theory {

using solvers::domain_detail::failed;
using solvers::domain_detail::passed;

// The switch has no default, so a solver status outside the three listed falls through to
// solverFailed rather than passing as ok.
Status fromSolver(solvers::Status s) {
  switch (s) {
    case solvers::Status::ok: return Status::ok;
    case solvers::Status::outOfMemory: return Status::outOfMemory;
    case solvers::Status::interrupted: return Status::interrupted;
  }
  return Status::solverFailed;
}

namespace {

}  // namespace

// ---------------------------------------------------------------------------
// The refractory clock

RefractoryNeuron refractoryNeuronOf(const sims::SimParameters& p, RefractoryClock clock) {
  if (clock == RefractoryClock::full) return {p.tRef, p.vRe};
  // One step fewer than round(tRef/dt) is held. With tRef = 2 and dt = 0.1 that is 19 steps, so
  // held = 1.9.
  const double held = (std::round(p.tRef / p.dt) - 1.0) * p.dt;
  // The resume voltage lies on the straight line from vTh (held = 0) to vRe (held = tRef). With
  // vTh = 20, vRe = 10, tRef = 2 and held = 1.9 it is 20 - 10 * 0.95 = 10.5, a little above vRe.
  return {held, p.vTh - (p.vTh - p.vRe) * held / p.tRef};
}

// Tries the chain at every neuron's own bias and noiseD, without the synaptic input, and stops at
// the first one refused. The neuron number in the message is 1-based. Any model other than the
// discrete one passes untested.
solvers::DomainCheck checkNeuronModel(const sims::SimParameters& p, const TheorySettings& s, const double* bias,
                                      const double* noiseD, std::int32_t n) {
  if (s.neuron != NeuronModel::discrete) return passed();
  double params[13];
  solverParamsOf(p, s, params);
  solvers::GridSize grid;
  // This has to come before the loop: the same grid object goes into each chain below, so a
  // refused parameter vector must return here.
  const solvers::DomainCheck onGrid = solvers::checkSolverParams(params, 13, grid);
  if (!onGrid.ok) return onGrid;
  const solvers::ChainRamp ramp = chainRampOf(p, s.refractory, params);
  for (std::int32_t i = 0; i < n; ++i) {
    const solvers::DiscreteChain chain{params, bias[i], noiseD[i], p.dt, ramp, solvers::ChainExponential::simulation, grid};
    const solvers::DomainCheck check = solvers::checkChain(chain);
    if (!check.ok)
      return failed("options.neuron 'discrete' refuses neuron %d (bias %g, noiseD %g; options.dV %g): %s",
                    static_cast<int>(i + 1), bias[i], noiseD[i], s.dV, check.message);
  }
  return passed();
}

// The single place where the refractory clock is translated into the chain's ramp end, so that
// callers of the discrete neuron agree on it. Anything but steps gives the full ramp.
solvers::ChainRamp chainRampOf(const sims::SimParameters& p, RefractoryClock clock, const double* solverParams) {
  return solvers::rampOf(solverParams, p.dt,
                         clock == RefractoryClock::steps ? solvers::RampEnd::wholeSteps : solvers::RampEnd::fullRamp);
}

// Overwrites two entries of a vector that must already be filled; the other entries keep their
// values. Both come from one refractoryNeuronOf call because the shortened hold and the raised
// reset belong together.
void applyRefractoryClock(const sims::SimParameters& p, RefractoryClock clock, double solverParams[13]) {
  const RefractoryNeuron neuron = refractoryNeuronOf(p, clock);
  solverParams[solvers::kTRef] = neuron.tRef;
  solverParams[solvers::kVRe] = neuron.vRe;
}

solvers::DomainCheck checkValidityInputs(const sims::SimParameters& p, const TheorySettings& s, const double* w0,
                                         std::int32_t n) {
  if (s.refractory == RefractoryClock::steps && !(std::round(p.tRef / p.dt) >= 2.0))
    return failed("options.refractory 'steps' needs tRef of at least 1.5 dt (round(tRef/dt) >= 2 steps, so that "
                  "the neuron resumes below vTh), got tRef = %g, dt = %g",
                  p.tRef, p.dt);
  // 64-bit, because i + count * j passes the 32-bit range for large networks: N = 50000 gives
  // 2.5e9 elements.
  const std::int64_t count = n;
  for (std::int64_t i = 0; i < count; ++i) {
    const double tau = i < p.nA ? p.tauSynA : p.tauSynB;
    // Rows are the receiving neurons, and tauSyn belongs to the receiver. A finite time constant
    // therefore clears the whole row without reading its weights.
    if (std::isfinite(tau)) continue;
    for (std::int64_t j = 0; j < count; ++j)
      if (w0[i + count * j] > 0.0)
        return failed("%s = Inf is a synaptic current that never decays, and w0 (input 4)(%lld, %lld) = %g "
                      "delivers into it: the network has no stationary state",
                      i < p.nA ? "tauSynA" : "tauSynB", static_cast<long long>(i + 1),
                      static_cast<long long>(j + 1), w0[i + count * j]);
  }
  return passed();
}

// Gives the same verdict and words as the dense overload, reading the stored entries alone. The
// storage must have been checked beforehand, since columnStart and rowIndex are followed without
// bounds tests.
solvers::DomainCheck checkValidityInputs(const sims::SimParameters& p, const TheorySettings& s,
                                         const sims::SparseWeights& w0, std::int32_t n) {
  // With n = 0 the dense overload's loop never runs, so the null w0 is not read and just the clock
  // is tested.
  const solvers::DomainCheck clock = checkValidityInputs(p, s, nullptr, 0);
  if (!clock.ok) return clock;
  std::int64_t row = -1, column = -1;
  double value = 0.0;
  for (std::int64_t j = 0; j < n; ++j)
    for (std::int64_t e = w0.columnStart[j]; e < w0.columnStart[j + 1]; ++e) {
      const std::int64_t i = w0.rowIndex[e];
      const double tau = i < p.nA ? p.tauSynA : p.tauSynB;
      if (std::isfinite(tau) || !(w0.values[e] > 0.0)) continue;
      // Storage runs column by column while the dense overload scans row by row. Keeping the
      // lowest row, then the lowest column, names the same entry in both: if (3, 0) is met first
      // and (1, 2) later, (1, 2) is reported.
      if (row < 0 || i < row || (i == row && j < column)) {
        row = i;
        column = j;
        value = w0.values[e];
      }
    }
  if (row < 0) return passed();
  return failed("%s = Inf is a synaptic current that never decays, and w0 (input 4)(%lld, %lld) = %g "
                "delivers into it: the network has no stationary state",
                row < p.nA ? "tauSynA" : "tauSynB", static_cast<long long>(row + 1),
                static_cast<long long>(column + 1), value);
}

// ---------------------------------------------------------------------------
// Susceptibilities at any frequency

Susceptibilities::Susceptibilities(const double* solverParams, solvers::GridSize grid, const std::vector<double>& mu,
                                   const std::vector<double>& noise, const solvers::DiscreteChain* chain)
    : params_(solverParams), grid_(grid), n_(static_cast<std::int32_t>(mu.size())) {
  // The chain serves as a template: at() copies it and replaces muIn and sigma2 for each operating
  // point, so the values it arrives with there do not matter.
  if (chain != nullptr) {
    discrete_ = true;
    chain_ = *chain;
  }
  // Neurons share a group when mu and noise compare equal, with no tolerance. A thousand neurons
  // at one operating point then cost one solve instead of a thousand. mu and noise must have the
  // same length.
  for (std::size_t i = 0; i < mu.size(); ++i) groups_[{mu[i], noise[i]}].neurons.push_back(static_cast<std::int32_t>(i));
}

// Solves the stationary state of each operating point once, so that repeated at() calls reuse r0,
// p0 and pUnit. It stops at the first failure, leaving later groups without their arrays; at()
// must not follow a failed call.
Status Susceptibilities::prepare() {
  if (discrete_) return Status::ok;  // the chain solves its stationary state per call
  for (auto& entry : groups_) {
    Group& g = entry.second;
    g.p0.assign(grid_.n, 0.0);
    g.pUnit.assign(grid_.n, 0.0);
    g.wGrid.assign(grid_.n, 0.0);
    std::vector<double> flux(grid_.n);
    double meanW = 0.0;
    // The map key is the operating point itself: first is mu, second is the noise.
    const solvers::StationaryInputs in{params_, 0.0, entry.first.first, entry.first.second, g.wGrid.data(), grid_};
    // The flux and mean W are needed as places to write but dropped afterwards; the response in
    // at() takes the two densities and the rate.
    const Status status = fromSolver(solvers::solveStationary(in, {g.p0.data(), g.pUnit.data(), flux.data(), &g.r0, &meanW}));
    if (status != Status::ok) return status;
  }
  return Status::ok;
}

// Fills out, N by nFreq and column-major, with one solve per group copied to all its neurons. On
// an error it returns at once, so columns may be partly filled and out must not be used.
Status Susceptibilities::at(const double* freqs, std::int32_t nFreq, int threads, Complex* out) const {
  // The g and v columns are asked of the response solver but not read here; the rate response
  // alone goes into out.
  std::vector<double> rateRe(nFreq), rateIm(nFreq), gRe(nFreq), gIm(nFreq), vRe(nFreq), vIm(nFreq);
  // The chain's arrays, taken once and reused from group to group.
  solvers::ChainWorkspace work;
  std::vector<double> p0(discrete_ ? grid_.n : 0);
  for (const auto& entry : groups_) {
    const Group& g = entry.second;
    if (discrete_) {
      solvers::DiscreteChain chain = chain_;
      chain.muIn = entry.first.first;
      chain.sigma2 = entry.first.second;
      solvers::ChainStationary stationary;
      // The stationary solve comes first for each group because the frequency solve takes the same
      // workspace. That workspace passes from group to group, so its contents belong to the last
      // operating point solved.
      Status status = fromSolver(solvers::solveChainStationary(chain, work, p0.data(), stationary, true));
      if (status == Status::ok)
        status = fromSolver(solvers::solveChainFrequencies(chain, work, freqs, nullptr, nFreq,
                                                           {rateRe.data(), rateIm.data()}, {nullptr, nullptr}, threads));
      if (status != Status::ok) return status;
      // The real and imaginary columns hold one operating point, so each frequency's value is
      // written to all neurons of the group.
      for (std::int32_t f = 0; f < nFreq; ++f)
        for (std::int32_t i : g.neurons) out[i + static_cast<std::size_t>(n_) * f] = Complex(rateRe[f], rateIm[f]);
      continue;
    }
    const solvers::ResponseInputs response{params_, 0.0,        entry.first.first, entry.first.second, g.wGrid.data(),
                                           1.0,     g.r0,       g.p0.data(),       g.pUnit.data(),     freqs,
                                           nFreq,   grid_};
    const solvers::ResponseColumns columns{{rateRe.data(), rateIm.data()}, {gRe.data(), gIm.data()},
                                           {vRe.data(), vIm.data()}};
    const Status status = fromSolver(solvers::respondLinearly(response, columns, threads));
    if (status != Status::ok) return status;
    for (std::int32_t f = 0; f < nFreq; ++f)
      for (std::int32_t i : g.neurons) out[i + static_cast<std::size_t>(n_) * f] = Complex(rateRe[f], rateIm[f]);
  }
  return Status::ok;
}

// ---------------------------------------------------------------------------
// The spectral radius of K(f)

std::vector<std::int32_t> recurrentCore(const double* weights, std::int32_t n) {
  // Peels off neurons that cannot lie on a cycle. One without an input or an output among those
  // left adds just a zero eigenvalue, so removing it keeps the radius of K. In 1 -> 2 -> 3 <-> 4,
  // neuron 1 leaves for want of an input, then 2 does, and 3 and 4 remain. A neuron on a path
  // between two cycles stays as well, which costs time but changes no result.
  const std::int64_t m = n;
  std::vector<std::int64_t> inputs(n, 0), outputs(n, 0);
  for (std::int64_t j = 0; j < m; ++j)
    for (std::int64_t i = 0; i < m; ++i)
      if (weights[i + m * j] != 0.0) {
        // Element (i, j) is the connection from j to i. A self-connection counts as both an input
        // and an output, so it keeps its neuron in the core.
        ++inputs[i];
        ++outputs[j];
      }
  std::vector<char> in(n, 1);
  std::vector<std::int64_t> leaving;
  for (std::int64_t i = 0; i < m; ++i)
    if (inputs[i] == 0 || outputs[i] == 0) {
      // The flag is cleared at the moment of pushing, here and in the loop below. No neuron is
      // therefore queued twice, and no count is lowered twice for the same connection.
      in[i] = 0;
      leaving.push_back(i);
    }
  while (!leaving.empty()) {
    const std::int64_t r = leaving.back();
    leaving.pop_back();
    for (std::int64_t j = 0; j < m; ++j) {
      if (!in[j]) continue;
      if (weights[j + m * r] != 0.0) --inputs[j];  // r -> j is gone
      if (weights[r + m * j] != 0.0) --outputs[j];  // j -> r is gone
      if (inputs[j] == 0 || outputs[j] == 0) {
        in[j] = 0;
        leaving.push_back(j);
      }
    }
  }
  std::vector<std::int32_t> core;
  // Indices come out in increasing order, which lets WarmRadius compare two cores element by
  // element.
  for (std::int32_t i = 0; i < n; ++i)
    if (in[i]) core.push_back(i);
  return core;
}

namespace {

// W on the core as lists of rows (local indices), for |K| x.
struct CoreNetwork {
  std::vector<std::int32_t> neurons;
  // One entry more than there are core neurons: row a occupies rowStart[a] up to but not including
  // rowStart[a + 1] of column and weight. Columns are positions in neurons, not network indices.
  std::vector<std::int64_t> rowStart;
  std::vector<std::int32_t> column;
  std::vector<double> weight;
};

CoreNetwork coreOf(const LinearisedNetwork& net) {
  CoreNetwork core;
  core.neurons = recurrentCore(net.weights, net.n);
  const std::int64_t n = net.n;
  // The leading 0 is there even when the core is empty, so rowStart always has one entry more than
  // neurons.
  core.rowStart.push_back(0);
  for (std::int32_t a : core.neurons) {
    for (std::size_t b = 0; b < core.neurons.size(); ++b) {
      const double w = net.weights[a + n * core.neurons[b]];
      if (w != 0.0) {
        core.column.push_back(static_cast<std::int32_t>(b));
        core.weight.push_back(w);
      }
    }
    core.rowStart.push_back(static_cast<std::int64_t>(core.column.size()));
  }
  return core;
}

// g_i = A_i q_i/(1 + i omega tauSyn_i) on the core, as the cross-spectra form it.
void gainsAt(const LinearisedNetwork& net, const CoreNetwork& core, double frequency, const Complex* susceptibility,
             std::vector<Complex>& gain) {
  // Takes the susceptibilities of one frequency, indexed by network neuron, and returns gains
  // indexed by core position. The synapse acts as a low-pass filter: at omega tauSyn = 1 the
  // divisor is 1 + i, which lowers the gain's modulus by a factor of sqrt(2).
  const double omega = solvers::angularFrequency(frequency);
  gain.resize(core.neurons.size());
  for (std::size_t a = 0; a < core.neurons.size(); ++a) {
    const std::int32_t i = core.neurons[a];
    gain[a] = susceptibility[i] * (net.charge[i] / Complex(1.0, omega * net.tauSyn[i]));
  }
}

// max_i (|K| x)_i / x_i bounds the radius of |K| >= the radius of K from
// above for every positive x; power steps bring it down to that radius.
double radiusBound(const CoreNetwork& core, const std::vector<Complex>& gain) {
  const std::size_t m = core.neurons.size();
  // Starting from ones, the first bound is the largest row sum of |K|. For |K| = [1 1; 1 0] the
  // ratios are 2 and 1, then 1.5 and 2, then 1.667 and 1.5, so the bound falls from 2 to 1.667 on
  // its way to the radius 1.618. The weights enter without a modulus, so the bound holds for
  // non-negative ones.
  std::vector<double> x(m, 1.0), y(m), size(m);
  for (std::size_t a = 0; a < m; ++a) size[a] = std::abs(gain[a]);
  double bound = HUGE_VAL;
  for (int step = 0; step < 100; ++step) {
    double upper = 0.0, lower = HUGE_VAL, largest = 0.0;
    for (std::size_t a = 0; a < m; ++a) {
      double sum = 0.0;
      for (std::int64_t e = core.rowStart[a]; e < core.rowStart[a + 1]; ++e) sum += core.weight[e] * x[core.column[e]];
      y[a] = size[a] * sum;
      upper = std::max(upper, y[a] / x[a]);
      lower = std::min(lower, y[a] / x[a]);
      largest = std::max(largest, y[a]);
    }
    // The upper ratio of each step is a valid bound by itself, so the smallest one seen may be
    // kept. Stopping after 100 steps loses sharpness, not validity.
    bound = std::min(bound, upper);
    // The lowest and highest ratios enclose the radius of |K|, so further steps gain nothing once
    // they meet. A zero y would also leave nothing to divide by below.
    if (largest == 0.0 || upper - lower <= 1e-9 * upper) break;
    // The floor keeps x strictly positive, which both the bound and the division y / x require.
    for (std::size_t a = 0; a < m; ++a) x[a] = std::max(y[a] / largest, 1e-200);
  }
  return bound;
}

using ComplexMatrix = Eigen::Matrix<Complex, Eigen::Dynamic, Eigen::Dynamic>;

// Forms the core's K densely and takes the largest eigenvalue modulus, at a cost growing as m
// cubed. A solve that does not converge returns NaN, which better() lets through to the result. k
// is the caller's scratch, so repeated calls at one size can reuse its storage.
double exactRadius(const CoreNetwork& core, const std::vector<Complex>& gain, ComplexMatrix& k) {
  const std::int64_t m = static_cast<std::int64_t>(core.neurons.size());
  k.setZero(m, m);
  for (std::int64_t a = 0; a < m; ++a)
    for (std::int64_t e = core.rowStart[a]; e < core.rowStart[a + 1]; ++e) k(a, core.column[e]) = core.weight[e] * gain[a];
  // The false asks for eigenvalues without eigenvectors, which saves work not needed for a radius.
  Eigen::ComplexEigenSolver<ComplexMatrix> solver(k, false);
  if (solver.info() != Eigen::Success) return std::numeric_limits<double>::quiet_NaN();
  double radius = 0.0;
  for (std::int64_t e = 0; e < m; ++e) radius = std::max(radius, std::abs(solver.eigenvalues()[e]));
  return radius;
}

// A constant rather than the thread count: the batch size decides which frequencies are examined
// before the next stopping test, so tying it to threads would make results depend on the machine.
constexpr std::int32_t kBatch = 4;   // exact radii at a time on the grid
// Eight probes cut the interval into nine equal parts, leaving out both of its ends.
constexpr std::int32_t kProbes = 8;  // frequencies between the best one's neighbours

// Exact radii at `count` frequencies, in parallel; `gainsOf(slot, gain)`
// gives the gains of each.
template <typename Gains>
Status exactRadii(const CoreNetwork& core, std::int32_t count, int requestedThreads, const Gains& gainsOf,
                  std::vector<double>& radii) {
  // Sized for this batch, so radii[slot] belongs to gainsOf(slot) and holds nothing from an
  // earlier batch.
  radii.assign(count, 0.0);
  const double m = static_cast<double>(core.neurons.size());
  // The work estimate is m cubed per eigenvalue solve; threadsFor turns it into a number of
  // threads for at most count tasks.
  const int threads = solvers::threadsFor(requestedThreads, m * m * m * count + 1.0, 2.0e6, count);
  std::vector<std::unique_ptr<ComplexMatrix>> scratch;
  std::vector<std::vector<Complex>> gains(threads);
  for (int t = 0; t < threads; ++t) scratch.emplace_back(new ComplexMatrix(core.neurons.size(), core.neurons.size()));
  // Each thread works in its own matrix and gain vector and each slot writes its own element of
  // radii, so no lock is needed. gainsOf is called from several threads and must not change shared
  // state.
  auto work = [&](int thread, std::int32_t slot) {
    gainsOf(slot, gains[thread]);
    radii[slot] = exactRadius(core, gains[thread], *scratch[thread]);
  };
  return fromSolver(solvers::runChunks(threads, count, work, [](std::int32_t) { return 1; }));
}

// NaN beats any number and nothing beats NaN, so one failed eigenvalue solve ends the search and
// reaches the caller instead of being hidden by a smaller finite radius.
bool better(double radius, double best) { return radius > best || (std::isnan(radius) && !std::isnan(best)); }

// A NaN bound (a NaN gain) ranks above every number: that frequency is
// examined first, and its radius found NaN.
double rankedBound(const CoreNetwork& core, const std::vector<Complex>& gain) {
  const double bound = radiusBound(core, gain);
  return std::isnan(bound) ? HUGE_VAL : bound;
}

// The gains of K on the grid: at freqs[f] from column f of the N by nFreq
// susceptibilities.
struct GridGains {
  // Holds references and pointers into the caller's data, so it must not outlive the network, the
  // core or the grid arrays.
  const LinearisedNetwork& net;
  const CoreNetwork& core;
  const double* freqs;
  const Complex* susceptibility;
  void operator()(std::int32_t f, std::vector<Complex>& gain) const {
    gainsAt(net, core, freqs[f], susceptibility + static_cast<std::size_t>(net.n) * f, gain);
  }
};

// The upper bound of the radius at every grid frequency, in parallel (each
// frequency's bound is the same sum on any thread).
Status boundsOnTheGrid(const CoreNetwork& core, const GridGains& gridGains, std::int32_t nFreq, int threads,
                       std::vector<double>& bounds) {
  bounds.assign(nFreq, 0.0);
  // Estimates up to 100 power steps, each passing once over the stored weights, at every
  // frequency.
  const int boundThreads = solvers::threadsFor(threads, 100.0 * core.weight.size() * nFreq + 1.0, 2.0e6, nFreq);
  std::vector<std::vector<Complex>> boundGains(boundThreads);
  return fromSolver(solvers::runChunks(
      boundThreads, nFreq,
      [&](int thread, std::int32_t f) {
        gridGains(f, boundGains[thread]);
        bounds[f] = rankedBound(core, boundGains[thread]);
      },
      [](std::int32_t) { return 1; }));
}

// The indices of `bounds`, the highest bound first, ties in index order.
std::vector<std::int32_t> byFallingBound(const std::vector<double>& bounds) {
  std::vector<std::int32_t> order(bounds.size());
  std::iota(order.begin(), order.end(), 0);
  // The stable sort keeps equal bounds in index order, so the sequence of frequencies examined is
  // reproducible.
  std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) { return bounds[a] > bounds[b]; });
  return order;
}

// The largest exact radius among `bounds.size()` frequencies, computed in
// order of their bounds, kBatch at a time, until no bound left exceeds the
// best or `batches` batches are done (`best` and `bestAt` come in as the
// best so far, bestAt -1 for none). Ties go to the lower index. The
// frequencies examined depend on the bounds only, so the result does not
// depend on the thread count.
template <typename Gains>
Status bestByBounds(const CoreNetwork& core, const std::vector<double>& bounds, int threads, const Gains& gainsOf,
                    std::int32_t batches, double& best, std::int32_t& bestAt) {
  const std::int32_t count = static_cast<std::int32_t>(bounds.size());
  const std::vector<std::int32_t> order = byFallingBound(bounds);
  std::vector<double> radii;
  // A radius never exceeds its bound, so once the next bound is no larger than the best, the rest
  // cannot win. With bounds 3.0, 2.6, 2.2, 1.9, 1.5 and radii 1.4, 1.7, 1.2, 1.1 for the first
  // four, best is 1.7 and the fifth is never solved.
  for (std::int32_t first = 0; first < count && first / kBatch < batches && !(bounds[order[first]] <= best) &&
                              !std::isnan(best);
       first += kBatch) {
    // The host is asked between batches on the calling thread, so an interruption waits for at
    // most kBatch eigenvalue solves.
    if (host::interruptPending()) return Status::interrupted;
    const std::int32_t batch = std::min(kBatch, count - first);
    const Status status = exactRadii(
        core, batch, threads, [&](std::int32_t slot, std::vector<Complex>& g) { gainsOf(order[first + slot], g); },
        radii);
    if (status != Status::ok) return status;
    for (std::int32_t s = 0; s < batch; ++s) {
      const std::int32_t f = order[first + s];
      // bestAt is -1 while the best comes from outside this set of frequencies, and its index
      // cannot then be compared. A tie with that outside value leaves it standing.
      if (better(radii[s], best) || (radii[s] == best && bestAt >= 0 && f < bestAt)) {
        best = radii[s];
        bestAt = f;
      }
    }
  }
  return Status::ok;
}

}  // namespace

namespace {

// The grid stage of the radius: bounds at every frequency, then exact
// radii in order of the bounds. `bestAt` -1 when W has no cycle.
Status gridStage(const LinearisedNetwork& net, const CoreNetwork& core, const double* freqs, std::int32_t nFreq,
                 const Complex* susceptibility, int threads, RadiusAt& result, std::int32_t& bestAt) {
  // Stands as the answer when the core is empty: without a cycle all eigenvalues of K are 0, and
  // no frequency can be named, hence the NaN.
  result = RadiusAt{0.0, std::numeric_limits<double>::quiet_NaN()};
  bestAt = -1;
  if (core.neurons.empty() || nFreq == 0) return Status::ok;
  const GridGains gridGains{net, core, freqs, susceptibility};
  std::vector<double> bounds;
  Status status = boundsOnTheGrid(core, gridGains, nFreq, threads, bounds);
  if (status != Status::ok) return status;

  // Eigenvalues in order of the bounds until no bound can beat the best.
  double best = -1.0;
  // Starting at -1, below any radius, makes the first frequency examined a winner even at radius
  // 0, so bestAt is a valid index afterwards. Passing nFreq as the batch limit means the bounds
  // alone end the search.
  status = bestByBounds(core, bounds, threads, gridGains, nFreq, best, bestAt);
  if (status != Status::ok) return status;
  result.radius = best;
  result.frequency = freqs[bestAt];
  return Status::ok;
}

}  // namespace

Status gridRadius(const LinearisedNetwork& net, const double* freqs, std::int32_t nFreq,
                  const Complex* susceptibility, int threads, RadiusAt& result) {
  // Stops at the grid: a resonance between two grid points is missed here, and spectralRadius is
  // the one that looks for it.
  std::int32_t bestAt = -1;
  return gridStage(net, coreOf(net), freqs, nFreq, susceptibility, threads, result, bestAt);
}

Status spectralRadius(const LinearisedNetwork& net, const double* freqs, std::int32_t nFreq,
                      const Complex* susceptibility, const Susceptibilities& more, int threads, RadiusAt& result) {
  const CoreNetwork core = coreOf(net);
  std::int32_t bestAt = -1;
  Status status = gridStage(net, core, freqs, nFreq, susceptibility, threads, result, bestAt);
  // A negative bestAt with status ok means there is no cycle or no grid; the result of radius 0
  // already stands and there is nothing to refine.
  if (status != Status::ok || bestAt < 0) return status;
  const std::size_t n = static_cast<std::size_t>(net.n);

  // Two rounds of eight frequencies between the neighbours of the best
  // (a resonance can be sharp), examined as the grid was but at most the
  // four of the highest bounds each.
  double low = bestAt > 0 ? freqs[bestAt - 1] : 0.5 * freqs[0];
  // At the top of the grid the best frequency is itself the upper end, so no probe goes beyond the
  // highest grid frequency.
  double high = bestAt + 1 < nFreq ? freqs[bestAt + 1] : freqs[bestAt];
  std::vector<double> probe(kProbes), probeBounds(kProbes);
  // Column s of a holds the susceptibilities at probe[s]. probeGains reads both by reference, so
  // more.at() must refill a after the probes move and before the gains are taken.
  std::vector<Complex> a(n * kProbes), gain;
  auto probeGains = [&](std::int32_t s, std::vector<Complex>& g) { gainsAt(net, core, probe[s], a.data() + n * s, g); };
  for (int round = 0; round < 2 && high > low && !std::isnan(result.radius); ++round) {
    if (host::interruptPending()) return Status::interrupted;
    const double spacing = (high - low) / (kProbes + 1);
    // With a best at 20 between neighbours 10 and 30, the spacing is 20 / 9 = 2.22 and the probes
    // run from 12.2 to 27.8. If 20 stays best, the next round searches 17.8 to 22.2 with a spacing
    // of 0.49.
    for (std::int32_t s = 0; s < kProbes; ++s) probe[s] = low + spacing * (s + 1);
    status = more.at(probe.data(), kProbes, threads, a.data());
    if (status != Status::ok) return status;
    for (std::int32_t s = 0; s < kProbes; ++s) {
      probeGains(s, gain);
      probeBounds[s] = rankedBound(core, gain);
    }
    std::int32_t found = -1;
    // The limit of one batch means at most four exact radii per round. The grid's best radius goes
    // in as the value to beat, so a round can raise the result but not lower it.
    status = bestByBounds(core, probeBounds, threads, probeGains, 1, result.radius, found);
    if (status != Status::ok) return status;
    // When no probe wins, found stays -1 and the earlier frequency remains the centre of the next,
    // narrower interval.
    if (found >= 0) result.frequency = probe[found];
    // One spacing to either side reaches the neighbouring probes; the max and min keep the
    // interval inside the previous one.
    low = std::max(low, result.frequency - spacing);
    high = std::min(high, result.frequency + spacing);
  }
  return Status::ok;
}

// ---------------------------------------------------------------------------
// The radius from the last call's eigenvectors

namespace {

// y = K x on the core, K_ab = gain_a W_ab.
void applyCoupling(const CoreNetwork& core, const std::vector<Complex>& gain, const std::vector<Complex>& x,
                   std::vector<Complex>& y) {
  const std::size_t m = core.neurons.size();
  // y is written row by row while x is still being read, so the two must be different vectors.
  y.resize(m);
  for (std::size_t a = 0; a < m; ++a) {
    Complex sum(0.0, 0.0);
    for (std::int64_t e = core.rowStart[a]; e < core.rowStart[a + 1]; ++e) sum += core.weight[e] * x[core.column[e]];
    y[a] = gain[a] * sum;
  }
}

double norm2(const std::vector<Complex>& x) {
  double sum = 0.0;
  // std::norm is the squared modulus, so the root is taken once, over the whole sum.
  for (const Complex& v : x) sum += std::norm(v);
  return std::sqrt(sum);
}

// The modulus of the dominant eigenvalue by power iteration from x (unit
// length on return, the eigenvector's estimate); false when the residual
// did not fall to kPowerResidual within kPowerSteps steps.
bool powerRadius(const CoreNetwork& core, const std::vector<Complex>& gain, std::vector<Complex>& x,
                 double& radius) {
  const std::size_t m = core.neurons.size();
  // An empty or wrongly sized vector means there is no earlier estimate, as on a first call or
  // after a fallback, and the iteration starts from ones.
  if (x.size() != m) x.assign(m, Complex(1.0, 0.0));
  double length = norm2(x);
  // The negated test also catches a NaN length, which would otherwise spread through the division
  // below.
  if (!(length > 0.0) || !std::isfinite(length)) {
    x.assign(m, Complex(1.0, 0.0));
    length = norm2(x);
  }
  for (Complex& v : x) v /= length;
  std::vector<Complex> y;
  for (std::int32_t step = 0; step < kPowerSteps; ++step) {
    applyCoupling(core, gain, x, y);
    Complex lambda(0.0, 0.0);
    // x has unit length, so this product of x with K x is the Rayleigh quotient, the eigenvalue
    // estimate that makes the residual smallest.
    for (std::size_t a = 0; a < m; ++a) lambda += std::conj(x[a]) * y[a];
    const double size = norm2(y);
    if (!std::isfinite(size)) return false;
    if (size == 0.0) {
      radius = 0.0;
      return true;
    }
    double residual = 0.0;
    for (std::size_t a = 0; a < m; ++a) residual += std::norm(y[a] - lambda * x[a]);
    // x moves on before the convergence test, so the vector handed back has unit length and is one
    // step further than the one tested.
    for (std::size_t a = 0; a < m; ++a) x[a] = y[a] / size;
    // The residual is judged relative to |K x|, which makes the test independent of the overall
    // strength of the coupling.
    if (std::sqrt(residual) <= kPowerResidual * size) {
      radius = std::abs(lambda);
      return true;
    }
  }
  // Eigenvalues of equal modulus keep the vector from settling. For K = [0 4; 1 0], with
  // eigenvalues 2 and -2, a start from ones alternates between the directions (4, 1) and (1, 1),
  // and the caller has to solve exactly.
  return false;
}

}  // namespace

Status WarmRadius::at(const LinearisedNetwork& net, const double* freqs, std::int32_t nFreq,
                      const Complex* susceptibility, int threads, RadiusAt& result) {
  const CoreNetwork core = coreOf(net);
  result = RadiusAt{0.0, std::numeric_limits<double>::quiet_NaN()};
  // Stored vectors are indexed by core position and grid index, so a different core or number of
  // frequencies discards them all. Changed weights or frequency values do not: a vector is just a
  // starting point, and its residual is tested anew.
  if (core.neurons != core_ || vectors_.size() != static_cast<std::size_t>(nFreq)) {
    core_ = core.neurons;
    vectors_.assign(nFreq, std::vector<Complex>());
  }
  if (core.neurons.empty() || nFreq == 0) return Status::ok;
  const GridGains gridGains{net, core, freqs, susceptibility};
  std::vector<double> bounds;
  const Status status = boundsOnTheGrid(core, gridGains, nFreq, threads, bounds);
  if (status != Status::ok) return status;
  const std::vector<std::int32_t> order = byFallingBound(bounds);
  double best = -1.0;
  std::int32_t bestAt = -1;
  std::vector<Complex> gain;
  ComplexMatrix scratch;
  // Frequencies are taken one at a time, since each can spare the next ones; threads serve the
  // bounds alone. Frequencies not reached keep the vectors of an earlier call.
  for (std::int32_t f : order) {
    if (bounds[f] <= best || std::isnan(best)) break;
    if (host::interruptPending()) return Status::interrupted;
    gridGains(f, gain);
    double radius = 0.0;
    if (!powerRadius(core, gain, vectors_[f], radius)) {
      radius = exactRadius(core, gain, scratch);
      // The vector did not settle, so the next call starts this frequency from ones again. The
      // count lets the owner see how often the warm start failed.
      vectors_[f].clear();
      ++fallbacks_;
    }
    // The frequencies come in order of bounds, not of index, so a tie has to be sent to the lower
    // index explicitly.
    if (better(radius, best) || (radius == best && f < bestAt)) {
      best = radius;
      bestAt = f;
    }
  }
  result.radius = best;
  result.frequency = freqs[bestAt];
  return Status::ok;
}

// ---------------------------------------------------------------------------
// The limits of linear order and the messages

LinearOrderLimits linearOrderLimits(const sims::SimParameters& p) {
  // The constants are the sizes at inputCorr = 0.1 and dt = 0.1, scaled in proportion. inputCorr =
  // 0.3 triples the area excess, and dt = 0.05 halves both Euler terms.
  const double c = p.inputCorr / 0.1, h = p.dt / 0.1;
  return {kAreaExcessAtCorr01 * c, kEulerRateAtDt01 * h, kEulerAreaAtDt01 * h};
}

LinearOrderLimits linearOrderLimits(const sims::SimParameters& p, const TheorySettings& s) {
  LinearOrderLimits limits = linearOrderLimits(p);
  // The discrete neuron is solved as a chain in steps of dt, so the step's effect is already in
  // its results and no allowance remains.
  if (s.neuron == NeuronModel::discrete) limits.eulerRate = limits.eulerArea = 0.0;
  // Order 2 carries the common input's second order itself.
  if (s.order == 2) limits.areaExcess = 0.0;
  return limits;
}

namespace {

// The mean over the neurons in the rates' own unit, per ms; a state without rates gives 0 instead
// of dividing by zero.
double meanRate(const StateReport& state) {
  double sum = 0.0;
  for (double x : state.rates) sum += x;
  return state.rates.empty() ? 0.0 : sum / static_cast<double>(state.rates.size());
}

}  // namespace

// Formats the report without judging it: the caller decides that the radius is 1 or more. The
// factor 1000 turns cycles per ms into Hz, so 0.02 reads as 20 Hz.
std::string unstableMessage(const TheoryReport& r) {
  char text[512];
  std::snprintf(text, sizeof text,
                "the linearised network is unstable: the spectral radius of K(f) is %.4g (1 or more) at f = %.4g "
                "cycles/ms (%.4g Hz), so the spectra, covariances and drift describe no stationary state (stable "
                "is false)",
                r.radius, r.frequency, 1000.0 * r.frequency);
  return text;
}

std::string severalStatesMessage(const TheoryReport& r, const TheorySettings& s, const char* fields) {
  // The list grows in a string because the number of states is not fixed; the final snprintf cuts
  // the message off if it exceeds the buffer.
  std::string rates;
  for (const StateReport& state : r.states) {
    char number[32];
    std::snprintf(number, sizeof number, "%s%.4g", rates.empty() ? "" : ", ", 1000.0 * meanRate(state));
    rates += number;
  }
  char text[768];
  std::snprintf(text, sizeof text,
                "%d self-consistent states (mean rates %s Hz); the outputs describe state %d, %s; %s lists them",
                static_cast<int>(r.states.size()), rates.c_str(), static_cast<int>(r.described + 1),
                s.state == DescribedState::high ? "the highest (state 'high')"
                                                : "the one reached from rest (state 'low'; 'high' takes the highest)",
                fields);
  return text;
}

std::string noStationaryRateMessage(const TheoryReport& r) {
  char text[640];
  std::snprintf(text, sizeof text,
                "the stationary solver gives no finite rate for neuron %d at its operating point mu = %g mV/ms, "
                "D = %g mV^2: the density on the voltage grid over- or underflows there (the input lies too far "
                "below threshold for its noise), which no damping or number of iterations can change; raise the "
                "bias or noiseD of that neuron",
                static_cast<int>(r.failedNeuron + 1), r.failedMu, r.failedNoise);
  return text;
}

// Matches the option word exactly, case included, and leaves path untouched when it returns false,
// so a default set by the caller survives. word must not be null.
bool singleNeuronPathNamed(const char* word, SingleNeuronPath& path) {
  if (std::strcmp(word, "exact") == 0) {
    path = SingleNeuronPath::exact;
  } else if (std::strcmp(word, "interpolated") == 0) {
    path = SingleNeuronPath::interpolated;
  } else if (std::strcmp(word, "auto") == 0) {
    path = SingleNeuronPath::automatic;
  } else {
    return false;
  }
  return true;
}

std::string exactSingleNeuronMessage(const TheoryReport& r) {
  return "the single-neuron stage solved every operating point exactly in place of the interpolation asked for: " +
         r.exactBecause;
}

std::string noFixedPointMessage(const TheoryReport& r, const TheorySettings& s, const char* iterationsName,
                                const char* dampingName) {
  std::vector<std::int32_t> above;
  for (std::size_t i = 0; i < r.neuronChanges.size(); ++i)
    if (!(r.neuronChanges[i] <= s.tolerance)) above.push_back(static_cast<std::int32_t>(i));
  // Puts the neurons furthest from settling first, equal changes in index order, because no more
  // than five are listed.
  std::stable_sort(above.begin(), above.end(), [&r](std::int32_t a, std::int32_t b) {
    return r.neuronChanges[a] > r.neuronChanges[b];
  });
  std::string listed;
  char item[64];
  for (std::size_t k = 0; k < above.size() && k < 5; ++k) {
    std::snprintf(item, sizeof item, "%s%d (%.2g)", k > 0 ? ", " : "", static_cast<int>(above[k] + 1),
                  r.neuronChanges[above[k]]);
    listed += item;
  }
  if (above.size() > 5) listed += ", ...";
  // Still falling: the last change below half of that ten iterations
  // before (or of the first).
  const std::size_t count = r.changes.size();
  // With 25 changes the last, index 24, is compared with index 14; with 10 or fewer it is compared
  // with the first. A fall from 0.08 to 0.03 counts as still settling, one to 0.05 does not.
  const bool falling = count > 1 && r.changes[count - 1] < 0.5 * r.changes[count > 10 ? count - 11 : 0];
  char advice[240];
  if (falling)
    std::snprintf(advice, sizeof advice, "the rates were still settling; more %s lets them finish", iterationsName);
  else if (r.lastDamping == s.damping)
    std::snprintf(advice, sizeof advice, "the change neither fell nor grew; a smaller %s may let the rates settle",
                  dampingName);
  else
    std::snprintf(advice, sizeof advice,
                  "the change did not fall although the damping was cut to %.3g: the iteration finds no stable "
                  "self-consistent state from rest, which more iterations or damping do not change",
                  r.lastDamping);
  char text[900];
  std::snprintf(text, sizeof text,
                "the rates found no self-consistent fixed point in %d iterations: at the last the rates changed "
                "by up to %.3g of themselves (tolerance %g), %d of %d neurons by more than the tolerance: "
                "neurons %s; %s",
                static_cast<int>(r.unsettledIterations), r.lastChange, s.tolerance, static_cast<int>(above.size()),
                static_cast<int>(r.neuronChanges.size()), listed.c_str(), advice);
  return text;
}

}  // namespace network_theory
