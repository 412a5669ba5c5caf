// From the frequency domain to plastnet's lag axis: the correlogram columns'
// exact lag steps, Filon's rule for the inverse transforms (lag by lag, and
// for all lags at once through chirp-z transforms), and the STDP kernel of
// the simulation's step rule.
#include "lag_transforms.h"

#include <algorithm>
#include <cmath>

#include "grid_coefficients.h"
#include "host_services.h"

namespace network_theory {

namespace {

using Complex = std::complex<double>;

// E0 = integral_0^1 exp(i phi u) du and E1 = integral_0^1 u exp(i phi u) du;
// by their series where the closed forms cancel.
struct FilonWeights {
  Complex e0, e1;
};

FilonWeights filonWeights(double phi) {
  const Complex iPhi(0.0, phi);
  if (std::fabs(phi) < 0.1) {
    Complex e0(0.0, 0.0), e1(0.0, 0.0), power(1.0, 0.0);
    double factorial = 1.0;  // n!
    for (int n = 0; n <= 10; ++n) {
      e0 += power / (factorial * (n + 1));
      e1 += power / (factorial * (n + 2));
      power *= iPhi;
      factorial *= n + 1;
    }
    return {e0, e1};
  }
  const Complex phasor = std::exp(iPhi);
  const Complex e0 = (phasor - 1.0) / iPhi;
  return {e0, phasor / iPhi + (phasor - 1.0) / (phi * phi)};
}

// One cell of Filon's sum at k: h exp(i k f) (g0 (E0 - E1) + g1 E1).
Complex filonCell(double k, double f, double h, Complex g0, Complex g1) {
  const FilonWeights w = filonWeights(k * h);
  return h * std::exp(Complex(0.0, k * f)) * (g0 * (w.e0 - w.e1) + g1 * w.e1);
}

// ---------------------------------------------------------------------------
// Chirp-z transforms

// Products written out: the library's complex product handles infinities
// through a call that the FFT's inner loop cannot afford.
inline Complex times(Complex a, Complex b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// exp(i c m) for a whole number m (|m| < 2^53): c*m split exactly into
// hi + lo (lo by a fused multiply-add), so that the phase carries no more
// than the rounding of c itself, whatever the size of m.
Complex phasor(double c, std::int64_t m) {
  const double x = static_cast<double>(m);
  const double hi = c * x;
  const double lo = std::fma(c, x, -hi);
  const Complex big(std::cos(hi), std::sin(hi));
  return times(big, Complex(std::cos(lo), std::sin(lo)));
}

std::int32_t powerOfTwoAtLeast(std::int64_t n) {
  std::int32_t p = 1;
  while (p < n) p *= 2;
  return p;
}

// In-place radix-2 FFT of `size` points (a power of two, at most the
// table's), X_k = sum_n x_n exp(-+2 pi i n k/size); the inverse is unscaled.
void fft(Complex* x, std::int32_t size, bool inverse, const std::vector<Complex>& twiddles,
         std::int32_t tableSize) {
  for (std::int32_t i = 1, j = 0; i < size; ++i) {
    std::int32_t bit = size >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (std::int32_t length = 2; length <= size; length *= 2) {
    const std::int32_t half = length / 2, stride = tableSize / length;
    for (std::int32_t start = 0; start < size; start += length)
      for (std::int32_t k = 0; k < half; ++k) {
        const Complex w = inverse ? std::conj(twiddles[k * stride]) : twiddles[k * stride];
        const Complex u = x[start + k], v = times(x[start + k + half], w);
        x[start + k] = u + v;
        x[start + k + half] = u - v;
      }
  }
}

// A run needs this many cells before its chirp transforms cost less than
// the direct sum; at most kMaxRunCells go into one run (longer ones are cut
// into several), so that one block of FFTs takes milliseconds and every
// phase factor stays below 2^53.
constexpr std::int32_t kMinRunCells = 16;
constexpr std::int32_t kMaxRunCells = 1 << 16;
constexpr std::int32_t kMinBlock = 256;
// Evaluations of the direct sum between looks for Ctrl-C (a few ms).
constexpr std::int64_t kEvaluationsPerCheck = 1 << 15;

// Points start ... start + J lie on f_start + j h to rounding: within a
// few units in the last place of the largest.
bool onOneLine(const double* f, std::int32_t start, std::int32_t cells) {
  const double h = (f[start + cells] - f[start]) / cells;
  const double tolerance = 8.0 * 2.220446049250313e-16 * std::fabs(f[start + cells]);
  for (std::int32_t j = 1; j < cells; ++j)
    if (!(std::fabs(f[start + j] - (f[start] + j * h)) <= tolerance)) return false;
  return true;
}

}  // namespace

double hermitianTransform(const double* freqs, const Complex* g, std::int32_t nFreq, double k) {
  if (nFreq <= 0) return 0.0;
  // Constant from 0 to the first frequency.
  Complex sum = g[0] * freqs[0] * filonWeights(k * freqs[0]).e0;
  for (std::int32_t m = 0; m + 1 < nFreq; ++m)
    sum += filonCell(k, freqs[m], freqs[m + 1] - freqs[m], g[m], g[m + 1]);
  // The negative frequencies give the conjugate.
  return 2.0 * sum.real();
}

// ---------------------------------------------------------------------------
// LagTransform

LagTransform::LagTransform(const double* freqs, std::int32_t nFreq, double dt, std::int32_t first,
                           std::int32_t last)
    : freqs_(freqs), nFreq_(nFreq), dt_(dt), first_(first), last_(last) {
  const std::int64_t lags = static_cast<std::int64_t>(last) - first + 1;
  // Runs of points on one line, greedily from the lowest cell: the longest
  // found by doubling and then halving the gap, so that every cell is looked
  // at a few times only.
  std::int32_t m = 0;
  while (m + 1 < nFreq) {
    const std::int32_t room = std::min(nFreq - 1 - m, kMaxRunCells);
    std::int32_t cells = 0;
    if (lags > 0 && room >= kMinRunCells && onOneLine(freqs, m, kMinRunCells)) {
      cells = kMinRunCells;
      std::int32_t beyond = 0;  // a length found not on one line
      while (cells < room) {
        const std::int32_t next = std::min(2 * cells, room);
        if (!onOneLine(freqs, m, next)) {
          beyond = next;
          break;
        }
        cells = next;
      }
      while (beyond - cells > 1) {
        const std::int32_t middle = cells + (beyond - cells) / 2;
        (onOneLine(freqs, m, middle) ? cells : beyond) = middle;
      }
    }
    if (cells == 0) {
      directCells_.push_back(m);
      ++m;
      continue;
    }
    Run run{m, cells, (freqs[m + cells] - freqs[m]) / cells, 0, 0};
    // Blocks of at least as many lags as cells: the FFTs then cost a few
    // operations per lag and cell count.
    const std::int32_t wide = powerOfTwoAtLeast(std::max(cells, kMinBlock));
    run.fftSize = 2 * wide;
    run.block = run.fftSize - cells + 1;
    if (lags < run.block) {
      run.fftSize = powerOfTwoAtLeast(cells + lags - 1);
      run.block = static_cast<std::int32_t>(lags);
    }
    largestFft_ = std::max(largestFft_, run.fftSize);
    runs_.push_back(run);
    m += cells;
  }
  twiddles_.resize(largestFft_ / 2);
  const double twoPi = 6.283185307179586;
  for (std::int32_t k = 0; k < largestFft_ / 2; ++k) {
    const double angle = -twoPi * k / largestFft_;
    twiddles_[k] = Complex(std::cos(angle), std::sin(angle));
  }
}

std::int32_t LagTransform::cellsInRuns() const {
  std::int32_t cells = 0;
  for (const Run& run : runs_) cells += run.cells;
  return cells;
}

double LagTransform::workingBytes() const {
  const double lags = static_cast<double>(last_) - first_ + 1;
  return sizeof(Complex) * (lags + 4.0 * largestFft_);
}

Status LagTransform::addBoundary(const Complex* g, Complex* sums) const {
  const double f0 = freqs_[0];
  for (std::int32_t d = first_; d <= last_; ++d) {
    const std::int64_t e = static_cast<std::int64_t>(d) - first_;
    if (e % kEvaluationsPerCheck == kEvaluationsPerCheck - 1 && host::interruptPending()) return Status::interrupted;
    const double k = solvers::angularFrequency(d * dt_);
    sums[e] = g[0] * f0 * filonWeights(k * f0).e0;
  }
  return Status::ok;
}

Status LagTransform::addDirectCells(const Complex* g, Complex* sums) const {
  std::int64_t evaluations = 0;
  for (std::int32_t m : directCells_) {
    const double f = freqs_[m], h = freqs_[m + 1] - freqs_[m];
    for (std::int32_t d = first_; d <= last_; ++d) {
      if (++evaluations % kEvaluationsPerCheck == 0 && host::interruptPending()) return Status::interrupted;
      sums[static_cast<std::int64_t>(d) - first_] += filonCell(solvers::angularFrequency(d * dt_), f, h, g[m], g[m + 1]);
    }
  }
  return Status::ok;
}

// The run's cells at every lag, block by block of B lags from d0:
//   sum_j exp(i k_d f_j) x_j = exp(i k_d a) sum_j W^(d j) x_j,  W = exp(i theta),
// with d j = d0 j + (e^2 + j^2 - (e - j)^2)/2 for d = d0 + e, so that the
// sum is the chirp W^(e^2/2) times the convolution of x_j W^(d0 j + j^2/2)
// with W^(-n^2/2), n = -(J - 1) ... B - 1. Filon's cells take two such sums,
// of g at the lower and at the upper points.
Status LagTransform::addRun(const Run& run, const Complex* g, Complex* sums, Scratch& s) const {
  Complex *x = s.x.data(), *y = s.y.data(), *kernel = s.kernel.data(), *post = s.post.data();
  const std::int32_t size = run.fftSize, cells = run.cells, block = run.block;
  const double a = freqs_[run.start], h = run.step;
  const double theta = solvers::angularFrequency(dt_) * h, halfTheta = 0.5 * theta;
  std::fill(kernel, kernel + size, Complex(0.0, 0.0));
  for (std::int64_t n = -(cells - 1); n < block; ++n) kernel[(n + size) % size] = phasor(halfTheta, -n * n);
  fft(kernel, size, false, twiddles_, largestFft_);
  const double scale = 1.0 / size;  // of the inverse FFT
  for (std::int64_t e = 0; e < block; ++e) post[e] = scale * phasor(halfTheta, e * e);
  for (std::int64_t d0 = first_; d0 <= last_; d0 += block) {
    if (host::interruptPending()) return Status::interrupted;
    const std::int32_t count = static_cast<std::int32_t>(std::min<std::int64_t>(block, last_ - d0 + 1));
    std::fill(x, x + size, Complex(0.0, 0.0));
    std::fill(y, y + size, Complex(0.0, 0.0));
    for (std::int64_t j = 0; j < cells; ++j) {
      const Complex chirp = phasor(halfTheta, j * (j + 2 * d0));
      x[j] = times(g[run.start + j], chirp);
      y[j] = times(g[run.start + j + 1], chirp);
    }
    fft(x, size, false, twiddles_, largestFft_);
    fft(y, size, false, twiddles_, largestFft_);
    for (std::int32_t e = 0; e < size; ++e) {
      x[e] = times(x[e], kernel[e]);
      y[e] = times(y[e], kernel[e]);
    }
    fft(x, size, true, twiddles_, largestFft_);
    fft(y, size, true, twiddles_, largestFft_);
    for (std::int32_t e = 0; e < count; ++e) {
      const std::int64_t d = d0 + e;
      const double k = solvers::angularFrequency(static_cast<double>(d) * dt_);
      const FilonWeights w = filonWeights(k * h);
      const Complex lower = times(x[e], post[e]), upper = times(y[e], post[e]);
      sums[d - first_] += h * std::exp(Complex(0.0, k * a)) * (lower * (w.e0 - w.e1) + upper * w.e1);
    }
  }
  return Status::ok;
}

Status LagTransform::apply(const Complex* g, double* out) const {
  const std::int64_t lags = static_cast<std::int64_t>(last_) - first_ + 1;
  if (lags <= 0 || nFreq_ <= 0) return Status::ok;
  std::vector<Complex> sums(static_cast<std::size_t>(lags));
  Scratch scratch{std::vector<Complex>(largestFft_), std::vector<Complex>(largestFft_),
                  std::vector<Complex>(largestFft_), std::vector<Complex>(largestFft_)};
  Status status = addBoundary(g, sums.data());
  if (status == Status::ok) status = addDirectCells(g, sums.data());
  for (std::size_t r = 0; r < runs_.size() && status == Status::ok; ++r)
    status = addRun(runs_[r], g, sums.data(), scratch);
  if (status != Status::ok) return status;
  // The negative frequencies give the conjugate.
  for (std::int64_t e = 0; e < lags; ++e) out[e] = 2.0 * sums[e].real();
  return Status::ok;
}

// ---------------------------------------------------------------------------
// The correlogram's geometry

ColumnLags columnLags(const sims::SimSizes& z, std::int32_t column) {
  const std::int32_t bin = column - z.nBins;
  ColumnLags lags{0, -1};
  bool any = false;
  auto take = [&](std::int32_t d) {
    if (!any || d < lags.first) lags.first = d;
    if (!any || d > lags.last) lags.last = d;
    any = true;
  };
  // Non-negative lags reach ringLength - 1 steps and go to the positive side
  // (the centre column for bin 0); negative lags reach ringLength - 2 steps.
  if (bin >= 0)
    for (std::int32_t d = 0; d < z.ringLength; ++d)
      if (sims::positiveLagBin(d, z.stepsPerBin) == bin) take(d);
  if (bin <= 0)
    for (std::int32_t d = 1; d <= z.ringLength - 2; ++d)
      if (sims::negativeLagBin(d, z.stepsPerBin) == -bin) take(-d);
  return lags;
}

Status allColumnLags(const sims::SimSizes& z, std::vector<ColumnLags>& columns) {
  const std::int32_t count = 2 * z.nBins + 1;
  columns.assign(count, ColumnLags{0, -1});
  std::vector<bool> any(count, false);
  auto take = [&](std::int32_t column, std::int32_t d) {
    ColumnLags& lags = columns[column];
    if (!any[column] || d < lags.first) lags.first = d;
    if (!any[column] || d > lags.last) lags.last = d;
    any[column] = true;
  };
  constexpr std::int32_t kStepsPerCheck = 1 << 22;
  for (std::int32_t d = 0; d < z.ringLength; ++d) {
    if (d % kStepsPerCheck == kStepsPerCheck - 1 && host::interruptPending()) return Status::interrupted;
    const std::int32_t bin = sims::positiveLagBin(d, z.stepsPerBin);
    if (bin >= 0 && bin <= z.nBins) take(z.nBins + bin, d);
  }
  for (std::int32_t d = 1; d <= z.ringLength - 2; ++d) {
    if (d % kStepsPerCheck == kStepsPerCheck - 1 && host::interruptPending()) return Status::interrupted;
    const std::int32_t bin = sims::negativeLagBin(d, z.stepsPerBin);
    if (bin >= 0 && bin <= z.nBins) take(z.nBins - bin, -d);
  }
  return Status::ok;
}

std::int32_t longestLagStep(const sims::SimSizes& z) {
  // The bins grow with the lag: the longest kept lags are at most a bin
  // below the ring's ends.
  std::int32_t longest = 0;
  for (std::int32_t d = z.ringLength - 1; d > longest; --d)
    if (sims::positiveLagBin(d, z.stepsPerBin) <= z.nBins) {
      longest = d;
      break;
    }
  for (std::int32_t d = z.ringLength - 2; d > longest; --d)
    if (sims::negativeLagBin(d, z.stepsPerBin) <= z.nBins) {
      longest = d;
      break;
    }
  return longest;
}

// ---------------------------------------------------------------------------
// STDP and the default grid

Complex stdpKernel(const sims::SimParameters& p, PairOrder order, double frequency) {
  const double omega = solvers::angularFrequency(frequency);
  const double theta = omega * p.dt;
  const double half = 0.5 * theta;
  const double boxAverage = half == 0.0 ? 1.0 : std::sin(half) / half;
  const Complex forward = std::exp(Complex(0.0, theta));   // one step of positive lag
  const Complex backward = std::conj(forward);
  const double rhoPlus = 1.0 - p.dt / p.tauPlus;
  const double rhoMinus = 1.0 - p.dt / p.tauMinus;
  // sum over m >= 0 of rho^m z^m = 1/(1 - rho z)
  const Complex potentiation = 1.0 / (1.0 - rhoPlus * forward);
  const Complex depression = 1.0 / (1.0 - rhoMinus * backward);
  Complex sum;
  switch (order) {
    case PairOrder::preBelowPost:  // potentiation from lag 0 on, depression from lag -1
      sum = p.etaPlus * potentiation + p.etaMinus * backward * depression;
      break;
    case PairOrder::preAbovePost:  // potentiation from lag 1 on, depression from lag 0
      sum = p.etaPlus * forward * potentiation + p.etaMinus * depression;
      break;
    case PairOrder::self:  // both updates for every earlier spike of the neuron, lags 1, 2, ...
      sum = p.etaPlus * rhoPlus * forward / (1.0 - rhoPlus * forward) +
            p.etaMinus * rhoMinus * forward / (1.0 - rhoMinus * forward);
      break;
  }
  return (p.dt * boxAverage) * sum;
}

std::int32_t defaultFrequencies(double dt, double* freqs) { return bandedFrequencies(dt, 1.0, freqs); }

std::int32_t bandedFrequencies(double dt, double coarsening, double* freqs) {
  const double top = std::fmin(5.0, 0.5 / dt);
  struct Band {
    double end, width;
  };
  const Band bands[3] = {{0.2, 0.002 * coarsening}, {1.0, 0.01 * coarsening}, {top, 0.05 * coarsening}};
  std::int32_t count = 0;
  double start = 0.0;
  for (const Band& band : bands) {
    const double end = std::fmin(band.end, top);
    const std::int32_t cells = static_cast<std::int32_t>(std::floor((end - start) / band.width + 0.5));
    for (std::int32_t c = 0; c < cells; ++c) {
      if (freqs) freqs[count] = start + (c + 0.5) * band.width;
      ++count;
    }
    start += cells * band.width;
    if (start >= top) break;
  }
  return count;
}

}  // namespace network_theory
