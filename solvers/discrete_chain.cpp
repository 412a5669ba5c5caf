#include "discrete_chain.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <vector>

#include "frequency_threads.h"
#include "host_array.h"
#include "host_services.h"
#include "random.h"
#include "../sims/vector_clones.h"

namespace solvers {

namespace {

constexpr double kInvSqrtTwoPi = 0.39894228040143267794;
constexpr double kInvSqrtTwo = 0.70710678118654752440;
constexpr std::int32_t kMaxHeldSteps = 100000000;
// Columns of the elimination between two looks for a user interrupt.
constexpr std::int32_t kColumnsPerInterruptCheck = 64;
// Multiply-adds of elimination (grid points times band width times the
// reach above) worth a thread of their own: about 10 ms of work.
constexpr double kChainWorkPerThread = 1e7;

// The deterministic part of one step, in the simulation's order of evaluation.
struct StepMean {
  double gL, eL, vT, deltaT, muIn, dtOverCm, gLDeltaT;
  ChainExponential exponential;
  double operator()(double v) const {
    const double y = (v - vT) / deltaT;
    const double e = exponential == ChainExponential::simulation ? sims::fastExp(y) : std::exp(y);
    return v + dtOverCm * ((gL * (eL - v) + muIn) + gLDeltaT * e);
  }
};

StepMean stepMeanOf(const DiscreteChain& c) {
  const double* p = c.params;
  return {p[kGL], p[kEL], p[kVT], p[kDeltaT], c.muIn, c.dt / p[kCm], p[kGL] * p[kDeltaT], c.exponential};
}

double gaussianDensity(double x, double mean, double sd) {
  const double z = (x - mean) / sd;
  return kInvSqrtTwoPi * std::exp(-0.5 * z * z) / sd;
}

// Probability that a step with this mean ends at or above vTh.
double spikeProbability(double mean, double sd, double vTh) {
  return 0.5 * std::erfc((vTh - mean) / sd * kInvSqrtTwo);
}

// Where a solve's arrays come from: the host (the host's thread only), or
// the C++ heap of a ChainWorkspace, which any thread may use.
enum class Memory { host, heap };

// An array from either; a heap array keeps its storage between resets and
// only grows, so that a workspace reused for one operating point after
// another allocates once.
template <typename T>
class ChainArray {
 public:
  explicit ChainArray(Memory from = Memory::host) : from_(from) {}
  bool ok() const { return data_ != nullptr; }
  T* data() const { return data_; }
  T& operator[](std::size_t i) const { return data_[i]; }
  void reset(std::size_t count) {
    if (from_ == Memory::host) {
      host_.reset(count);
      data_ = host_.data();
      return;
    }
    try {
      if (heap_.size() < count) heap_.resize(count);
      data_ = count == 0 ? nullptr : heap_.data();
    } catch (const std::bad_alloc&) {
      std::vector<T>().swap(heap_);
      data_ = nullptr;
    }
  }

 private:
  Memory from_;
  T* data_ = nullptr;
  HostArray<T> host_;
  std::vector<T> heap_;
};

// The grid, its trapezoidal weights and the kernel columns: for source
// point k, the rows first[k] ... last[k] (empty when first > last) that lie
// within the kernel's reach of the step mean from V_k.
struct ChainGrid {
  std::int32_t n = 0;
  double sd = 0.0, vTh = 0.0, dV = 0.0;
  ChainArray<double> voltage, weight, mean;
  ChainArray<std::int32_t> first, last;
  std::int32_t below = 0, above = 0;  // reach of the band under and over the diagonal
  explicit ChainGrid(Memory from = Memory::host)
      : voltage(from), weight(from), mean(from), first(from), last(from) {}
  bool ok() const { return voltage.ok() && weight.ok() && mean.ok() && first.ok() && last.ok(); }
};

bool buildGrid(const DiscreteChain& c, ChainGrid& g) {
  const std::int32_t n = c.grid.n;
  g.n = n;
  g.sd = oneStepDeviation(c.params, c.sigma2, c.dt);
  g.vTh = c.params[kVTh];
  g.dV = c.params[kDV];
  g.below = g.above = 0;
  const auto count = static_cast<std::size_t>(n);
  g.voltage.reset(count);
  g.weight.reset(count);
  g.mean.reset(count);
  g.first.reset(count);
  g.last.reset(count);
  if (!g.ok()) return false;
  GridWalk walk = startWalk(c.params, Anchoring::thresholdAnchored);
  for (std::int32_t k = n - 1; k >= 0; --k, walk.advance()) g.voltage[k] = walk.voltage;
  const StepMean stepMean = stepMeanOf(c);
  const double reach = kKernelReachInSd * g.sd;
  const double v0 = g.voltage[0];
  for (std::int32_t k = 0; k < n; ++k) {
    g.weight[k] = k == 0 || k == n - 1 ? 0.5 * g.dV : g.dV;
    const double m = stepMean(g.voltage[k]);
    g.mean[k] = m;
    // Index bounds from the nominal spacing, clipped in double first so that
    // a far-off mean cannot overflow the conversion.
    const double lo = std::ceil((m - reach - v0) / g.dV);
    const double hi = std::floor((m + reach - v0) / g.dV);
    g.first[k] = static_cast<std::int32_t>(std::max(0.0, std::min(lo, static_cast<double>(n))));
    g.last[k] = static_cast<std::int32_t>(std::max(-1.0, std::min(hi, static_cast<double>(n - 1))));
    if (!(m == m)) {  // NaN mean: no row
      g.first[k] = n;
      g.last[k] = -1;
    }
    if (g.first[k] <= g.last[k]) {
      g.below = std::max(g.below, g.last[k] - k);
      g.above = std::max(g.above, k - g.first[k]);
    }
  }
  return true;
}

// Kernel entry T_jk = w_k K(V_j | V_k).
double kernelEntry(const ChainGrid& g, std::int32_t j, std::int32_t k) {
  return g.weight[k] * gaussianDensity(g.voltage[j], g.mean[k], g.sd);
}

// Arithmetic of the elimination for real and complex entries.
inline double mulSub(double a, double l, double u) { return a - l * u; }
inline Complex mulSub(Complex a, Complex l, Complex u) {
  return {a.re - (l.re * u.re - l.im * u.im), a.im - (l.re * u.im + l.im * u.re)};
}
inline double times(double a, double b) { return a * b; }
inline Complex times(Complex a, Complex b) { return multiply(a, b); }
inline double quotient(double a, double b) { return a / b; }
inline Complex quotient(Complex a, Complex b) { return divide(a, b); }
inline bool isZero(double a) { return a == 0.0; }
inline bool isZero(Complex a) { return a.re == 0.0 && a.im == 0.0; }

// A band matrix, row-major: entry (i, c) for c - i in -below ... above at
// i*width + (c - i + below). Eliminated without pivoting: I - z*T with
// |z| = 1 is weakly diagonally dominant by columns (each column of T holds
// at most the probability of not spiking), which elimination preserves, and
// the pivots stay at least 1 - dV/(s*sqrt(2*pi)) > 0.6 for dV <= s.
// lowEnd[c] is the last row that elimination of column c reaches: the
// running maximum of the kernel columns' last rows.
template <typename T>
struct Band {
  std::int32_t n = 0, below = 0, above = 0, width = 0;
  ChainArray<T> a;
  ChainArray<std::int32_t> lowEnd;
  explicit Band(Memory from = Memory::host) : a(from), lowEnd(from) {}
  T& at(std::int32_t i, std::int32_t c) const {
    return a[static_cast<std::size_t>(i) * width + static_cast<std::size_t>(c - i + below)];
  }
  bool take(const ChainGrid& g) {
    n = g.n;
    below = g.below;
    above = g.above;
    width = below + above + 1;
    a.reset(static_cast<std::size_t>(n) * static_cast<std::size_t>(width));
    lowEnd.reset(static_cast<std::size_t>(n));
    if (!a.ok() || !lowEnd.ok()) return false;
    std::int32_t reach = 0;
    for (std::int32_t c = 0; c < n; ++c) {
      if (g.first[c] <= g.last[c]) reach = std::max(reach, g.last[c]);
      lowEnd[c] = std::max(reach, c);
    }
    return true;
  }
};

// row[k] -= l * pivotRow[k] for k < count: the elimination's inner loop,
// nearly all of a frequency's time, built for AVX2 beside the baseline (the
// same IEEE operations in the same order, so the same bits).
EIF_VECTOR_CLONES void subtractScaledRow(double* __restrict row, const double* __restrict pivotRow, double l,
                                         std::int32_t count) {
  for (std::int32_t k = 0; k < count; ++k) row[k] = mulSub(row[k], l, pivotRow[k]);
}
EIF_VECTOR_CLONES void subtractScaledRow(Complex* __restrict row, const Complex* __restrict pivotRow, Complex l,
                                         std::int32_t count) {
  for (std::int32_t k = 0; k < count; ++k) row[k] = mulSub(row[k], l, pivotRow[k]);
}

// Fills I - z*T from the real kernel band (z real or complex).
inline double identityMinus(double z, double t, bool diagonal) { return (diagonal ? 1.0 : 0.0) - z * t; }
inline Complex identityMinus(Complex z, double t, bool diagonal) {
  return {(diagonal ? 1.0 : 0.0) - z.re * t, -(z.im * t)};
}

// Row by row: the diagonal sits at offset `below` in every row (no
// division per entry).
template <typename T, typename Z>
void fillIdentityMinus(const Band<double>& kernel, Z z, Band<T>& m) {
  const std::size_t width = static_cast<std::size_t>(m.width), diagonal = static_cast<std::size_t>(m.below);
  for (std::size_t row = 0, e = 0; row < static_cast<std::size_t>(m.n); ++row)
    for (std::size_t k = 0; k < width; ++k, ++e) m.a[e] = identityMinus(z, kernel.a[e], k == diagonal);
}

// Only the calling thread may look for an interrupt (checkInterrupts).
template <typename T>
bool factorise(Band<T>& m, bool checkInterrupts = true) {
  for (std::int32_t c = 0; c < m.n; ++c) {
    if (checkInterrupts && c % kColumnsPerInterruptCheck == kColumnsPerInterruptCheck - 1 && host::interruptPending())
      return false;
    const T pivot = m.at(c, c);
    const std::int32_t lastColumn = std::min(m.n - 1, c + m.above);
    for (std::int32_t i = c + 1; i <= m.lowEnd[c]; ++i) {
      if (c - i < -m.below) break;
      T& entry = m.at(i, c);
      if (isZero(entry)) continue;
      const T l = quotient(entry, pivot);
      entry = l;
      subtractScaledRow(&m.at(i, c + 1), &m.at(c, c + 1), l, lastColumn - c);
    }
  }
  return true;
}

// Solves in place with the factors of `factorise`.
template <typename T>
void solveFactorised(const Band<T>& m, T* b) {
  for (std::int32_t c = 0; c < m.n; ++c) {
    if (isZero(b[c])) continue;
    for (std::int32_t i = c + 1; i <= m.lowEnd[c] && i - c <= m.below; ++i) b[i] = mulSub(b[i], m.at(i, c), b[c]);
  }
  for (std::int32_t i = m.n - 1; i >= 0; --i) {
    T s = b[i];
    const std::int32_t lastColumn = std::min(m.n - 1, i + m.above);
    for (std::int32_t col = i + 1; col <= lastColumn; ++col) s = mulSub(s, m.at(i, col), b[col]);
    b[i] = quotient(s, m.at(i, i));
  }
}

// The kernel T (real, weights included) in band storage.
bool buildKernel(const ChainGrid& g, Band<double>& kernel) {
  if (!kernel.take(g)) return false;
  const std::size_t size = static_cast<std::size_t>(kernel.n) * kernel.width;
  for (std::size_t e = 0; e < size; ++e) kernel.a[e] = 0.0;
  for (std::int32_t k = 0; k < g.n; ++k)
    for (std::int32_t j = g.first[k]; j <= g.last[k]; ++j) kernel.at(j, k) = kernelEntry(g, j, k);
  return true;
}

// What the stationary solve leaves for the frequency solves.
struct StationaryState {
  double nu = 0.0;          // spike probability per step
  double reentryMean = 0.0; // mean of the first free step
  double reentrySpike = 0.0;  // A(reentry)
};

// m: the band that takes the factors of I - T. Only the host's thread may
// look for an interrupt (lookForInterrupts).
Status solveStationaryOn(const DiscreteChain& c, const ChainGrid& g, const Band<double>& kernel, Band<double>& m,
                         bool lookForInterrupts, double* p0, ChainStationary& out, StationaryState& state) {
  if (!m.take(g)) return Status::outOfMemory;
  fillIdentityMinus(kernel, 1.0, m);
  if (!factorise(m, lookForInterrupts)) return Status::interrupted;
  const double reentryMean = stepMeanOf(c)(c.ramp.reentryPotential);
  for (std::int32_t j = 0; j < g.n; ++j) p0[j] = gaussianDensity(g.voltage[j], reentryMean, g.sd);
  solveFactorised(m, p0);
  double mass = 0.0;
  for (std::int32_t k = 0; k < g.n; ++k) mass += g.weight[k] * p0[k];
  const double nu = 1.0 / (mass + static_cast<double>(c.ramp.heldSteps));
  double flux = 0.0;
  for (std::int32_t k = 0; k < g.n; ++k) {
    p0[k] *= nu;
    flux += g.weight[k] * spikeProbability(g.mean[k], g.sd, g.vTh) * p0[k];
  }
  const double reentrySpike = spikeProbability(reentryMean, g.sd, g.vTh);
  out.r0 = nu / c.dt;
  out.heldMass = static_cast<double>(c.ramp.heldSteps) * nu;
  out.fluxRate = flux / (1.0 - reentrySpike) / c.dt;
  state = {nu, reentryMean, reentrySpike};
  return Status::ok;
}

// The source of the response: d/dmuIn of the kernel applied to p0, and of
// the re-entry density times nu. d/dmu K(v'|u) = (dt/cm)*(v' - mean)/s^2 * K.
void modulationSource(const DiscreteChain& c, const ChainGrid& g, const Band<double>& kernel, const double* p0,
                      const StationaryState& state, double* source) {
  const double dMean = c.dt / c.params[kCm];
  const double s2 = g.sd * g.sd;
  for (std::int32_t j = 0; j < g.n; ++j) {
    const double offset = g.voltage[j] - state.reentryMean;
    source[j] = state.nu * (dMean * offset / s2) * gaussianDensity(g.voltage[j], state.reentryMean, g.sd);
  }
  for (std::int32_t k = 0; k < g.n; ++k)
    for (std::int32_t j = g.first[k]; j <= g.last[k]; ++j)
      source[j] += (dMean * (g.voltage[j] - g.mean[k]) / s2) * kernel.at(j, k) * p0[k];
}

// sum_{m=0}^{H-1} exp(-i*m*theta) = exp(-i*(H-1)*theta/2) * sin(H*theta/2)/sin(theta/2).
Complex heldPhasorSum(std::int32_t held, double theta) {
  const double half = 0.5 * theta;
  const double s = std::sin(half);
  const double h = static_cast<double>(held);
  const double magnitude = std::fabs(s) < 1e-300 ? h : std::sin(h * half) / s;
  return scale(magnitude, unitPhasor((h - 1.0) * half));
}

// Held steps of the full ramp: with tRef/dt a whole number M (to rounding)
// the longer ramp, M + 1; otherwise every step whose time since the spike,
// k*dt, lies below tRef is on the ramp, floor(tRef/dt) + 1 in all (one more
// than round(tRef/dt) only when the fraction is below one half).
double fullRampSteps(double ratio) {
  const double nearest = std::round(ratio);
  return (std::fabs(ratio - nearest) <= 1e-9 * nearest ? nearest : std::floor(ratio)) + 1.0;
}

}  // namespace

ChainRamp rampOf(const double* params, double dt, RampEnd end) {
  const double ratio = params[kTRef] / dt;
  const double held = end == RampEnd::wholeSteps ? std::round(ratio) : fullRampSteps(ratio);
  ChainRamp ramp;
  ramp.heldSteps = held >= 1.0 && held <= kMaxHeldSteps ? static_cast<std::int32_t>(held) : 0;
  const double sinceSpike = (held - 1.0) * dt;
  const double span = params[kVTh] - params[kVRe];
  // The simulation's ramp never passes vRe (sinceSpike/tRef may round to
  // just above 1 when tRef is a multiple of dt).
  ramp.reentryPotential =
      held <= 1.0 ? params[kVTh] : std::max(params[kVRe], params[kVTh] - (sinceSpike / params[kTRef]) * span);
  return ramp;
}

double oneStepDeviation(const double* params, double sigma2, double dt) {
  const double gL = params[kGL], cm = params[kCm];
  const double sigma = gL * std::sqrt(((2.0 * sigma2) * cm) / gL);
  return (std::sqrt(dt) / cm) * sigma;
}

DomainCheck checkChain(const DiscreteChain& c) {
  using domain_detail::failed;
  if (!(std::isfinite(c.dt) && c.dt > 0.0)) return failed("dt must be positive and finite, got %g", c.dt);
  if (!(std::isfinite(c.sigma2) && c.sigma2 > 0.0))
    return failed("sigma2 must be positive and finite, got %g", c.sigma2);
  if (!std::isfinite(c.muIn)) return failed("muIn must be a finite number, got %g", c.muIn);
  if (c.grid.n < 2) return failed("the grid must have at least 2 points, got %d", static_cast<int>(c.grid.n));
  const double sd = oneStepDeviation(c.params, c.sigma2, c.dt);
  if (!(c.params[kDV] <= sd))
    return failed("dV (SolverParams 8) must be at most the one-step deviation sqrt(2*sigma2*gL*dt/cm) = %g, got %g",
                  sd, c.params[kDV]);
  if (!(c.params[kTRef] >= c.dt))
    return failed("tRef (SolverParams 10) must be at least dt, as in the simulation, got %g < %g", c.params[kTRef], c.dt);
  if (c.ramp.heldSteps < 1 || c.ramp.heldSteps > kMaxHeldSteps)
    return failed("the ramp must hold 1 ... %d steps (tRef at least dt, tRef/dt at most 1e8), got %d",
                  static_cast<int>(kMaxHeldSteps), static_cast<int>(c.ramp.heldSteps));
  // Beyond an argument of about 710 the fast exponential's bits are a NaN.
  const double topArgument = (c.params[kVTh] - c.params[kVT]) / c.params[kDeltaT];
  if (!(topArgument <= 700.0))
    return failed("(vTh - vT)/deltaT must be at most 700, where the simulation's exponential still is a number, got %g",
                  topArgument);
  const double v = c.ramp.reentryPotential;
  if (!(v < c.params[kVTh] || c.ramp.heldSteps == 1) || !(v >= c.params[kVLb]))
    return failed("the reentry potential must lie in vLb ... vTh, got %g", v);
  return domain_detail::passed();
}

namespace {

// A stationary solve in arrays of one kind: the grid, the kernel, the
// factors of I - T and the density.
struct StationarySolve {
  ChainGrid grid;
  Band<double> kernel, factors;
  ChainArray<double> p0;
  StationaryState state;
  ChainStationary out{};
  explicit StationarySolve(Memory from) : grid(from), kernel(from), factors(from), p0(from) {}
  Status solve(const DiscreteChain& chain, bool lookForInterrupts) {
    if (!buildGrid(chain, grid) || !buildKernel(grid, kernel)) return Status::outOfMemory;
    p0.reset(static_cast<std::size_t>(grid.n));
    if (!p0.ok()) return Status::outOfMemory;
    return solveStationaryOn(chain, grid, kernel, factors, lookForInterrupts, p0.data(), out, state);
  }
};

// The working arrays of one thread's frequencies.
struct FrequencyScratch {
  Band<Complex> m;
  ChainArray<Complex> q, s;
  explicit FrequencyScratch(Memory from) : m(from), q(from), s(from) {}
  bool take(const ChainGrid& g) {
    q.reset(static_cast<std::size_t>(g.n));
    s.reset(static_cast<std::size_t>(g.n));
    return q.ok() && s.ok() && m.take(g);
  }
};

// Each thread's scratch of a frequency call, made when first wanted.
using ThreadScratch = std::unique_ptr<FrequencyScratch>[kMaxThreads];

}  // namespace

// The heap's stationary solve and the chain it holds, its SolverParams
// copied (the chain's own pointer may be to a caller's array that changes).
struct ChainWorkspace::Arrays {
  StationarySolve solved{Memory::heap};
  // The frequency calls' scratch, kept for the next call: working memory,
  // not state, so a call through a const workspace may take it.
  mutable ThreadScratch scratch;
  bool holds = false;
  DiscreteChain chain{};
  double params[kChainParams] = {};

  void remember(const DiscreteChain& c) {
    chain = c;
    std::copy(c.params, c.params + kChainParams, params);
    chain.params = params;
    holds = true;
  }
  bool isOf(const DiscreteChain& c) const {
    return holds && std::equal(params, params + kChainParams, c.params) && c.muIn == chain.muIn &&
           c.sigma2 == chain.sigma2 && c.dt == chain.dt && c.ramp.heldSteps == chain.ramp.heldSteps &&
           c.ramp.reentryPotential == chain.ramp.reentryPotential && c.exponential == chain.exponential &&
           c.grid.n == chain.grid.n && c.grid.kRe == chain.grid.kRe;
  }
};

ChainWorkspace::ChainWorkspace() = default;
ChainWorkspace::~ChainWorkspace() = default;
ChainWorkspace::ChainWorkspace(ChainWorkspace&&) noexcept = default;
ChainWorkspace& ChainWorkspace::operator=(ChainWorkspace&&) noexcept = default;

Status solveChainStationary(const DiscreteChain& chain, double* p0, ChainStationary& out) {
  StationarySolve solve(Memory::host);
  const Status status = solve.solve(chain, true);
  if (status != Status::ok) return status;
  std::copy(solve.p0.data(), solve.p0.data() + solve.grid.n, p0);
  out = solve.out;
  return Status::ok;
}

Status solveChainStationary(const DiscreteChain& chain, ChainWorkspace& work, double* p0, ChainStationary& out,
                            bool lookForInterrupts) {
  if (!work.arrays_) {
    work.arrays_.reset(new (std::nothrow) ChainWorkspace::Arrays);
    if (!work.arrays_) return Status::outOfMemory;
  }
  ChainWorkspace::Arrays& arrays = *work.arrays_;
  arrays.holds = false;
  const Status status = arrays.solved.solve(chain, lookForInterrupts);
  if (status != Status::ok) return status;
  arrays.remember(chain);
  const StationarySolve& solved = arrays.solved;
  std::copy(solved.p0.data(), solved.p0.data() + solved.grid.n, p0);
  out = solved.out;
  return Status::ok;
}

namespace {

// What every frequency of a call reads, and the working arrays of one thread.
struct FrequencyShared {
  const DiscreteChain* chain;
  const ChainGrid* grid;
  const Band<double>* kernel;
  const double* source;  // the modulation's source (n)
  const double* spike;   // w_k A(V_k) (n)
  StationaryState state;
};


// One factorisation: the columns it writes at row `row`.
struct FrequencyJob {
  double freq;
  std::int32_t row;
  bool rate, isi;
};

// One job. Only the calling thread (checkInterrupts) looks for a user
// interrupt: false when it saw one.
bool solveOneFrequency(const FrequencyShared& sh, const FrequencyJob& job, FrequencyScratch& w, bool checkInterrupts,
                       ComplexColumn rateResponse, ComplexColumn isiTransform) {
  const ChainGrid& g = *sh.grid;
  const StationaryState& state = sh.state;
  const std::int32_t held = sh.chain->ramp.heldSteps;
  const std::int32_t f = job.row;
  const double theta = angularFrequency(job.freq) * sh.chain->dt;
  const Complex z = unitPhasor(theta);
  fillIdentityMinus(*sh.kernel, z, w.m);
  if (!factorise(w.m, checkInterrupts)) return false;
  for (std::int32_t j = 0; j < g.n; ++j) {
    w.q[j] = {gaussianDensity(g.voltage[j], state.reentryMean, g.sd), 0.0};
    w.s[j] = {sh.source[j], 0.0};
  }
  solveFactorised(w.m, w.q.data());
  Complex freeMass{0.0, 0.0}, sourceMass{0.0, 0.0}, spikeSum{0.0, 0.0};
  for (std::int32_t k = 0; k < g.n; ++k) freeMass = add(freeMass, scale(g.weight[k], w.q[k]));
  for (std::int32_t k = 0; k < g.n; ++k) spikeSum = add(spikeSum, scale(sh.spike[k], w.q[k]));
  const Complex zHeld = unitPhasor(static_cast<double>(held) * theta);
  if (job.isi) {
    const Complex isi = multiply(zHeld, add({state.reentrySpike, 0.0}, multiply(z, spikeSum)));
    isiTransform.re[f] = isi.re;
    isiTransform.im[f] = isi.im;
  }
  if (job.rate) {
    solveFactorised(w.m, w.s.data());
    for (std::int32_t k = 0; k < g.n; ++k) sourceMass = add(sourceMass, scale(g.weight[k], w.s[k]));
    // Mass is conserved: the free mass the modulation moves is the
    // held mass it takes, nu1 * sum_{m<H} z^m, plus nu1 z^H q's mass.
    const Complex denominator = add(multiply(zHeld, freeMass), heldPhasorSum(held, theta));
    const Complex nu1 = negatedQuotient(sourceMass, denominator);
    rateResponse.re[f] = nu1.re / sh.chain->dt;
    rateResponse.im[f] = nu1.im / sh.chain->dt;
  }
  return true;
}

// Both columns from a solved stationary state: the rate response at
// freqs, the ISI transform at isiFreqs (null: at freqs). A row whose two
// frequencies differ takes two factorisations, each computed as a call of
// that frequency alone would compute it.
Status frequenciesOn(const DiscreteChain& chain, const ChainGrid& g, const Band<double>& kernel, const double* p0,
                     const StationaryState& state, const double* freqs, const double* isiFreqs, std::int32_t nFreq,
                     ComplexColumn rateResponse, ComplexColumn isiTransform, int threads, ThreadScratch& scratch,
                     Memory from) {
  const auto n = static_cast<std::size_t>(g.n);
  HostArray<double> source(n), spike(n);
  if (!source.ok() || !spike.ok()) return Status::outOfMemory;
  FrequencyShared shared{&chain, &g, &kernel, source.data(), spike.data(), state};
  modulationSource(chain, g, kernel, p0, state, source.data());
  for (std::int32_t k = 0; k < g.n; ++k) spike[k] = g.weight[k] * spikeProbability(g.mean[k], g.sd, g.vTh);
  if (nFreq <= 0) return Status::ok;

  const bool rate = rateResponse.re != nullptr, isi = isiTransform.re != nullptr;
  std::vector<FrequencyJob> jobs;
  std::vector<FrequencyJob> apart;  // the ISI column's own frequencies
  try {
    jobs.reserve(static_cast<std::size_t>(nFreq));
    for (std::int32_t f = 0; f < nFreq; ++f) {
      const bool sameIsi = isiFreqs == nullptr || isiFreqs[f] == freqs[f];
      if (rate || (isi && sameIsi)) jobs.push_back({freqs[f], f, rate, isi && sameIsi});
      if (isi && !sameIsi) apart.push_back({isiFreqs[f], f, false, true});
    }
    jobs.insert(jobs.end(), apart.begin(), apart.end());
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory;
  }
  const auto count = static_cast<std::int32_t>(jobs.size());
  if (count == 0) return Status::ok;

  // One job per chunk. Each thread's band and vectors are taken here,
  // before any thread starts; a thread beyond the first without memory is
  // not started.
  const double work = static_cast<double>(g.n) * (g.below + g.above + 1) * g.above;
  int used = threadsFor(threads, work * count, kChainWorkPerThread, count);
  for (int t = 0; t < used; ++t) {
    if (!scratch[t]) scratch[t].reset(new (std::nothrow) FrequencyScratch(from));
    if (!scratch[t] || !scratch[t]->take(g)) {
      if (t == 0) return Status::outOfMemory;
      used = t;
      break;
    }
  }
  // An interrupt seen inside the calling thread's factorisation stops the
  // chunks not yet begun on every thread.
  std::atomic<bool> cancelled{false};
  const Status run = runChunks(
      used, count,
      [&](int thread, std::int32_t k) {
        if (cancelled.load(std::memory_order_relaxed)) return;
        if (!solveOneFrequency(shared, jobs[k], *scratch[thread], thread == 0, rateResponse, isiTransform))
          cancelled.store(true, std::memory_order_relaxed);
      },
      [](std::int32_t) { return 1; });
  if (run != Status::ok) return run;
  return cancelled.load() ? Status::interrupted : Status::ok;
}

Status solveFreshFrequencies(const DiscreteChain& chain, const double* freqs, const double* isiFreqs,
                             std::int32_t nFreq, ComplexColumn rateResponse, ComplexColumn isiTransform, int threads) {
  StationarySolve solve(Memory::host);
  const Status status = solve.solve(chain, true);
  if (status != Status::ok) return status;
  ThreadScratch scratch;
  return frequenciesOn(chain, solve.grid, solve.kernel, solve.p0.data(), solve.state, freqs, isiFreqs, nFreq,
                       rateResponse, isiTransform, threads, scratch, Memory::host);
}

}  // namespace

Status solveChainFrequencies(const DiscreteChain& chain, const double* freqs, std::int32_t nFreq,
                             ComplexColumn rateResponse, ComplexColumn isiTransform, int threads) {
  return solveFreshFrequencies(chain, freqs, nullptr, nFreq, rateResponse, isiTransform, threads);
}

Status solveChainFrequencies(const DiscreteChain& chain, const ChainWorkspace& solved, const double* freqs,
                             const double* isiFreqs, std::int32_t nFreq, ComplexColumn rateResponse,
                             ComplexColumn isiTransform, int threads) {
  if (!solved.arrays_ || !solved.arrays_->isOf(chain))
    return solveFreshFrequencies(chain, freqs, isiFreqs, nFreq, rateResponse, isiTransform, threads);
  const ChainWorkspace::Arrays& arrays = *solved.arrays_;
  const StationarySolve& s = arrays.solved;
  return frequenciesOn(chain, s.grid, s.kernel, s.p0.data(), s.state, freqs, isiFreqs, nFreq, rateResponse,
                       isiTransform, threads, arrays.scratch, Memory::heap);
}

Status solveChainImpulseResponse(const DiscreteChain& chain, std::int32_t steps, double* response) {
  if (steps <= 0) return Status::ok;
  ChainGrid g;
  if (!buildGrid(chain, g)) return Status::outOfMemory;
  Band<double> kernel;
  if (!buildKernel(g, kernel)) return Status::outOfMemory;
  const auto n = static_cast<std::size_t>(g.n);
  const std::int32_t held = chain.ramp.heldSteps;
  HostArray<double> p0(n), x(n), next(n), reentry(n), spikes(static_cast<std::size_t>(steps));
  if (!p0.ok() || !x.ok() || !next.ok() || !reentry.ok() || !spikes.ok()) return Status::outOfMemory;
  ChainStationary stationary;
  StationaryState state;
  Band<double> factors;
  const Status status = solveStationaryOn(chain, g, kernel, factors, true, p0.data(), stationary, state);
  if (status != Status::ok) return status;
  // Step 0: the pulse moves the free density by the modulation's source,
  // and takes from the spikes what it adds to the free mass.
  modulationSource(chain, g, kernel, p0.data(), state, x.data());
  for (std::int32_t j = 0; j < g.n; ++j) reentry[j] = gaussianDensity(g.voltage[j], state.reentryMean, g.sd);
  for (std::int32_t t = 0; t < steps; ++t) {
    if (t % kColumnsPerInterruptCheck == kColumnsPerInterruptCheck - 1 && host::interruptPending())
      return Status::interrupted;
    if (t > 0) {
      // x <- T x + (spikes held since t - H) K(.|reentry)
      const double returning = t >= held ? spikes[t - held] : 0.0;
      for (std::int32_t i = 0; i < g.n; ++i) {
        const std::int32_t first = std::max(0, i - kernel.below), last = std::min(g.n - 1, i + kernel.above);
        double sum = returning * reentry[i];
        for (std::int32_t c = first; c <= last; ++c) sum += kernel.at(i, c) * x[c];
        next[i] = sum;
      }
      for (std::size_t i = 0; i < n; ++i) x[i] = next[i];
    }
    // The perturbation's mass is zero: free mass plus the H steps held.
    double mass = 0.0;
    for (std::int32_t k = 0; k < g.n; ++k) mass += g.weight[k] * x[k];
    for (std::int32_t m = std::max(0, t - held + 1); m < t; ++m) mass += spikes[m];
    spikes[t] = -mass;
    response[t] = spikes[t];
  }
  return Status::ok;
}

}  // namespace solvers
