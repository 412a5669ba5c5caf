#include "lowrank_network.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numeric>

#include "frequency_threads.h"
#include "grid_coefficients.h"
#include "host_services.h"
#include "vector_clones.h"

// -DSERIES_TIMERS prints the time of the block solves and of the synapses'
// pass of each call to stderr (for tuning; off in every build).
#ifdef SERIES_TIMERS
#include <chrono>
#define TIMER_START double solveSeconds = 0, addSeconds = 0; std::chrono::steady_clock::time_point t0, t1;
#define TIMER_BEGIN t0 = std::chrono::steady_clock::now();
#define TIMER_SPLIT t1 = std::chrono::steady_clock::now(); solveSeconds += std::chrono::duration<double>(t1 - t0).count();
#define TIMER_END addSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
#define TIMER_REPORT std::fprintf(stderr, "series: solves %.2f s, synapses %.2f s\n", solveSeconds, addSeconds);
#else
#define TIMER_START
#define TIMER_BEGIN
#define TIMER_SPLIT
#define TIMER_END
#define TIMER_REPORT
#endif

namespace network_theory {

namespace {

// The products of the hot loops, without the library's checks for NaN
// operands (none reach them: the inputs are finite).
inline Complex times(Complex a, Complex b) {
  return Complex(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
}
inline Complex timesConj(Complex a, Complex b) {  // a conj(b)
  return Complex(a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag());
}

constexpr int kSolved = 5;            // L (2), R u, R D conj(H) (2), solved with E
constexpr int kTransposed = 2;        // H (2), solved with E^T
constexpr double kSolveTolerance = 1e-9;  // relative change of every solved column at convergence
constexpr std::int32_t kMaxSolveIterations = 2000;
constexpr std::int32_t kErrorSamples = 128;  // synapses whose second-order terms are formed

// W of the mask by columns and by rows, with the block means.
struct SparseWeights {
  std::int32_t n = 0, nA = 0;
  std::vector<std::int64_t> colStart, rowStart;
  std::vector<std::int32_t> colRow, rowCol;
  std::vector<double> colValue, rowValue;
  double mean[2][2] = {};        // B: block means, target block by source block
  std::vector<double> reverse;   // W_ji of each synapse j -> i

  int block(std::int32_t i) const { return i < nA ? 0 : 1; }

  double at(std::int32_t i, std::int32_t j) const {  // W_ij
    const auto first = colRow.begin() + colStart[j], last = colRow.begin() + colStart[j + 1];
    const auto found = std::lower_bound(first, last, i);
    return found != last && *found == i ? colValue[found - colRow.begin()] : 0.0;
  }
};

SparseWeights sparseWeights(const NetworkModel& model) {
  SparseWeights w;
  w.n = model.n;
  w.nA = std::max(0, std::min(model.nA, model.n));
  const std::int32_t n = model.n;
  const std::size_t synapses = model.synTarget.size();
  w.colStart.assign(n + 1, 0);
  w.rowStart.assign(n + 1, 0);
  std::size_t nonzero = 0;
  for (std::size_t s = 0; s < synapses; ++s)
    if (model.synWeight[s] != 0.0) {
      ++w.colStart[model.synSource[s] + 1];
      ++w.rowStart[model.synTarget[s] + 1];
      ++nonzero;
    }
  for (std::int32_t j = 0; j < n; ++j) {
    w.colStart[j + 1] += w.colStart[j];
    w.rowStart[j + 1] += w.rowStart[j];
  }
  w.colRow.resize(nonzero);
  w.colValue.resize(nonzero);
  w.rowCol.resize(nonzero);
  w.rowValue.resize(nonzero);
  std::vector<std::int64_t> colNext(w.colStart.begin(), w.colStart.end() - 1),
      rowNext(w.rowStart.begin(), w.rowStart.end() - 1);
  double sums[2][2] = {};
  // Column-major synapse order: rows increase within a column, columns within a row.
  for (std::size_t s = 0; s < synapses; ++s) {
    const double value = model.synWeight[s];
    if (value == 0.0) continue;
    const std::int32_t i = model.synTarget[s], j = model.synSource[s];
    w.colRow[colNext[j]] = i;
    w.colValue[colNext[j]++] = value;
    w.rowCol[rowNext[i]] = j;
    w.rowValue[rowNext[i]++] = value;
    sums[w.block(i)][w.block(j)] += value;
  }
  const double sizes[2] = {static_cast<double>(w.nA), static_cast<double>(n - w.nA)};
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) w.mean[a][b] = sizes[a] * sizes[b] > 0.0 ? sums[a][b] / (sizes[a] * sizes[b]) : 0.0;
  w.reverse.resize(synapses);
  for (std::size_t s = 0; s < synapses; ++s) w.reverse[s] = w.at(model.synSource[s], model.synTarget[s]);
  return w;
}

// g_i = A_i q_i/(1 + i omega tauSyn_i), as the exact path forms it.
Complex gainOf(const NetworkModel& model, std::int32_t i, double omega, Complex susceptibility) {
  return susceptibility * (model.charge[i] / Complex(1.0, omega * model.tauSyn[i]));
}

// What one synapse's covariance needs of its two neurons at one frequency.
struct NeuronFactors {
  Complex g, u, v, L[2], T[2], Z[2];
  double d, s;  // S_i - |u_i|^2 and S_i
};

// E x for `columns` interleaved vectors (x[i*columns + c]) and E^T y for
// `tColumns` (y likewise), in one pass over the columns of W.
struct Operator {
  const SparseWeights& w;
  const Complex* g;

  template <int columns, int tColumns>
  void apply(const Complex* x, Complex* ex, const Complex* y, Complex* ety, Complex* scratchT) const {
    const std::int32_t n = w.n;
    Complex sx[2][columns > 0 ? columns : 1] = {}, st[2][tColumns > 0 ? tColumns : 1] = {};
    for (std::int32_t i = 0; i < n; ++i) {
      const int b = w.block(i);
      for (int c = 0; c < columns; ++c) {
        sx[b][c] += x[i * columns + c];
        ex[i * columns + c] = Complex(0.0, 0.0);
      }
      for (int c = 0; c < tColumns; ++c) {
        scratchT[i * tColumns + c] = times(g[i], y[i * tColumns + c]);
        st[b][c] += scratchT[i * tColumns + c];
      }
    }
    for (std::int32_t j = 0; j < n; ++j) {
      Complex xj[columns > 0 ? columns : 1], acc[tColumns > 0 ? tColumns : 1];
      for (int c = 0; c < columns; ++c) xj[c] = x[j * columns + c];
      for (int c = 0; c < tColumns; ++c) acc[c] = Complex(0.0, 0.0);
      for (std::int64_t e = w.colStart[j]; e < w.colStart[j + 1]; ++e) {
        const std::int32_t i = w.colRow[e];
        const double value = w.colValue[e];
        for (int c = 0; c < columns; ++c) ex[i * columns + c] += value * xj[c];
        for (int c = 0; c < tColumns; ++c) acc[c] += value * scratchT[i * tColumns + c];
      }
      const int b = w.block(j);
      for (int c = 0; c < tColumns; ++c)
        ety[j * tColumns + c] = acc[c] - (w.mean[0][b] * st[0][c] + w.mean[1][b] * st[1][c]);
    }
    for (std::int32_t i = 0; i < n; ++i) {
      const int a = w.block(i);
      for (int c = 0; c < columns; ++c)
        ex[i * columns + c] = times(g[i], ex[i * columns + c] - (w.mean[a][0] * sx[0][c] + w.mean[a][1] * sx[1][c]));
    }
  }
};

struct FrequencyWork {
  std::vector<Complex> g, x, xNext, ex, h, hNext, eth, scratchT;
  std::vector<Complex> rowI, rowJ, colI, colJ;
  explicit FrequencyWork(std::int32_t n)
      : g(n), x(kSolved * static_cast<std::size_t>(n)), xNext(x.size()), ex(x.size()),
        h(kTransposed * static_cast<std::size_t>(n)), hNext(h.size()), eth(h.size()), scratchT(h.size()),
        rowI(n), rowJ(n), colI(n), colJ(n) {}
};

// One frequency's block solves, factors, pairs and sampled second-order
// terms.
struct FrequencyOutcome {
  double radius = 0.0;
  std::int32_t iterations = 0;
  bool diverged = false;
};

struct GroupWork;

class SeriesStage {
 public:
  SeriesStage(const SeriesProblem& p, const SparseWeights& w) : p_(p), w_(w), n_(p.model->n) {}

  // E_ik along k for row i, E_kj along k for column j.
  void rowOfE(std::int32_t i, const Complex* g, Complex* row) const {
    const int a = w_.block(i);
    const Complex toA = -g[i] * w_.mean[a][0], toB = -g[i] * w_.mean[a][1];
    for (std::int32_t k = 0; k < n_; ++k) row[k] = k < w_.nA ? toA : toB;
    for (std::int64_t e = w_.rowStart[i]; e < w_.rowStart[i + 1]; ++e) row[w_.rowCol[e]] += g[i] * w_.rowValue[e];
  }
  void columnOfE(std::int32_t j, const Complex* g, Complex* column) const {
    const int b = w_.block(j);
    for (std::int32_t k = 0; k < n_; ++k) column[k] = -g[k] * w_.mean[w_.block(k)][b];
    for (std::int64_t e = w_.colStart[j]; e < w_.colStart[j + 1]; ++e) {
      const std::int32_t k = w_.colRow[e];
      column[k] += g[k] * w_.colValue[e];
    }
  }

  // (E^2 D + E D E^H + D (E^H)^2)_ij.
  Complex secondOrder(std::int32_t i, std::int32_t j, const NeuronFactors* f, FrequencyWork& work) const {
    const Complex* g = work.g.data();
    rowOfE(i, g, work.rowI.data());
    rowOfE(j, g, work.rowJ.data());
    columnOfE(i, g, work.colI.data());
    columnOfE(j, g, work.colJ.data());
    Complex e2ij(0.0, 0.0), e2ji(0.0, 0.0), ede(0.0, 0.0);
    for (std::int32_t k = 0; k < n_; ++k) {
      e2ij += times(work.rowI[k], work.colJ[k]);
      e2ji += times(work.rowJ[k], work.colI[k]);
      ede += f[k].d * timesConj(work.rowI[k], work.rowJ[k]);
    }
    return e2ij * f[j].d + ede + f[i].d * std::conj(e2ji);
  }

  // C_ij with R D R^H to first order; wij = W_ij, wji = W_ji.
  Complex firstOrder(std::int32_t i, std::int32_t j, double wij, double wji, const NeuronFactors& fi,
                     const NeuronFactors& fj) const {
    const int a = w_.block(i), b = w_.block(j);
    Complex c = fi.g * ((wij - w_.mean[a][b]) * fj.d) + std::conj(fj.g * ((wji - w_.mean[b][a]) * fi.d));
    if (i == j) c += fi.d;
    c += timesConj(fi.T[0], fj.L[0]) + timesConj(fi.T[1], fj.L[1]) + timesConj(fi.L[0], fj.Z[0]) +
         timesConj(fi.L[1], fj.Z[1]) + timesConj(fi.v, fj.v);
    return c;
  }

  // Solves frequencies g0 ... g0 + kGroup - 1 (those below nFreq) on
  // `threads`: factors[f] gets g, u, s, d of frequency g0 + f, outcomes[f]
  // its iterations and radius, `work` the solved vectors.
  // false when Ctrl-C came (looked for before every step over W).
  bool solveGroup(std::int32_t g0, GroupWork& work, NeuronFactors* const* factors, FrequencyOutcome* outcomes,
                  int threads) const;
  // The rest of frequency g0 + f's factors from the solved vectors, its
  // pairs and sampled second-order terms.
  void finishFrequency(std::int32_t f, const GroupWork& work, FrequencyWork& one, NeuronFactors* factors,
                       Complex* pairs, Complex* pairSecond, const std::vector<std::int32_t>& samples,
                       Complex* sampled, const std::vector<std::int32_t>& selves, Complex* selfSecond) const;

 private:
  const SeriesProblem& p_;
  const SparseWeights& w_;
  std::int32_t n_;
};

// Largest squared modulus over a column of interleaved vectors.
template <int columns>
void columnNorms(const Complex* x, std::int32_t n, double* largest) {
  for (int c = 0; c < columns; ++c) largest[c] = 0.0;
  for (std::int32_t i = 0; i < n; ++i)
    for (int c = 0; c < columns; ++c) largest[c] = std::max(largest[c], std::norm(x[i * columns + c]));
}

// kGroup consecutive frequencies (from a multiple of kGroup) are solved
// together by every thread, in one pass over W per step: W is read once for
// all of them, each neuron's kGroup * kSolved values lie side by side, and
// the threads share one group's vectors in the cache. The pass is cut into
// fixed chunks of kChunkNeurons neurons, each computing E x on its rows
// (sums over each row of W in increasing column order) and E^T h on its
// columns; the chunks' partial sums are added in chunk order. A group is
// iterated until every one of its frequencies has converged; nothing of it
// depends on the thread count.
constexpr int kGroup = 8;
constexpr int kGroupSolved = kGroup * kSolved, kGroupTransposed = kGroup * kTransposed;
constexpr std::int32_t kChunkNeurons = 128;

struct GroupWork {
  std::vector<Complex> g;            // N by kGroup
  std::vector<Complex> x, xNext;     // N by kGroup by kSolved
  std::vector<Complex> h, hNext, t;  // N by kGroup by kTransposed
  // Per chunk: the largest |x|^2, |change|^2 of every column, the sum of
  // the changes of h (by frequency).
  struct ChunkNorms {
    double sizeX[kGroupSolved], changeX[kGroupSolved], sizeH[kGroupTransposed], changeH[kGroupTransposed];
    double step[kGroup];
  };
  std::vector<ChunkNorms> norms;
  explicit GroupWork(std::int32_t n)
      : g(kGroup * static_cast<std::size_t>(n)), x(kGroupSolved * static_cast<std::size_t>(n)), xNext(x.size()),
        h(kGroupTransposed * static_cast<std::size_t>(n)), hNext(h.size()), t(h.size()),
        norms((n + kChunkNeurons - 1) / kChunkNeurons) {}
};

bool SeriesStage::solveGroup(std::int32_t g0, GroupWork& work, NeuronFactors* const* factors,
                             FrequencyOutcome* outcomes, int threads) const {
  const NetworkModel& model = *p_.model;
  const std::int32_t n = n_;
  const std::int32_t width = std::min<std::int32_t>(kGroup, p_.nFreq - g0);
  for (std::int32_t f = 0; f < kGroup; ++f) {
    const bool real = f < width;
    const double omega = real ? solvers::angularFrequency(p_.freqs[g0 + f]) : 0.0;
    const std::size_t column = static_cast<std::size_t>(n) * (g0 + f);
    for (std::int32_t i = 0; i < n; ++i) {
      Complex& gain = work.g[kGroup * static_cast<std::size_t>(i) + f];
      if (!real) {
        gain = Complex(0.0, 0.0);
        continue;
      }
      const Complex a = p_.susceptibility[column + i];
      NeuronFactors& x = factors[f][i];
      x.g = gain = model.coupled ? gainOf(model, i, omega, a) : Complex(0.0, 0.0);
      x.u = model.commonAmplitude[i] * a;
      x.s = p_.spectrum[column + i];
      x.d = x.s - std::norm(x.u);
      // Order 2: the diagonal its source leaves out (SecondOrderSource).
      if (const SecondOrderSource* second = model.secondOrder) {
        const Complex* pi = second->at(g0 + f);
        x.d -= second->weight[i] * second->weight[i] * pi[second->groupOf[i] * (second->groups + 1)].real();
      }
    }
  }
  // x = [L0 L1 Ru Z'0 Z'1] with right-hand sides [U0 U1 u d conj(H0) d conj(H1)],
  // h = [H0 H1] with right-hand sides V = P; each frequency's side by side.
  auto rightHandSide = [&](std::int32_t i, const Complex* h, Complex* out) {
    const int a = w_.block(i);
    for (std::int32_t f = 0; f < kGroup; ++f) {
      Complex* o = out + kSolved * f;
      if (f >= width) {
        for (int c = 0; c < kSolved; ++c) o[c] = Complex(0.0, 0.0);
        continue;
      }
      const Complex gain = work.g[kGroup * static_cast<std::size_t>(i) + f];
      const NeuronFactors& x = factors[f][i];
      const Complex* hf = h + static_cast<std::size_t>(kGroupTransposed) * i + kTransposed * f;
      o[0] = gain * w_.mean[a][0];
      o[1] = gain * w_.mean[a][1];
      o[2] = x.u;
      o[3] = x.d * std::conj(hf[0]);
      o[4] = x.d * std::conj(hf[1]);
    }
  };
  auto indicator = [&](std::int32_t i, Complex* out) {
    const int a = w_.block(i);
    for (std::int32_t f = 0; f < kGroup; ++f) {
      out[kTransposed * f] = Complex(a == 0 ? 1.0 : 0.0, 0.0);
      out[kTransposed * f + 1] = Complex(a == 1 ? 1.0 : 0.0, 0.0);
    }
  };
  for (std::int32_t i = 0; i < n; ++i) {
    indicator(i, work.h.data() + static_cast<std::size_t>(kGroupTransposed) * i);
    rightHandSide(i, work.h.data(), work.x.data() + static_cast<std::size_t>(kGroupSolved) * i);
  }
  const std::int32_t chunks = static_cast<std::int32_t>(work.norms.size());
  Complex sx[2][kGroupSolved], st[2][kGroupTransposed];
  // One step on the neurons of one chunk: x' = b(h) + E x on its rows,
  // h' = V + E^T h on its columns, and the chunk's norms.
  auto step = [&](std::int32_t chunk) {
    const std::int32_t first = chunk * kChunkNeurons, last = std::min(n, first + kChunkNeurons);
    GroupWork::ChunkNorms& norm = work.norms[chunk];
    norm = GroupWork::ChunkNorms{};
    for (std::int32_t i = first; i < last; ++i) {
      const std::size_t xi = static_cast<std::size_t>(kGroupSolved) * i, hi = static_cast<std::size_t>(kGroupTransposed) * i;
      double ex[2 * kGroupSolved] = {}, eth[2 * kGroupTransposed] = {};
      for (std::int64_t e = w_.rowStart[i]; e < w_.rowStart[i + 1]; ++e) {
        const double value = w_.rowValue[e];
        const double* xj = reinterpret_cast<const double*>(work.x.data() + kGroupSolved * static_cast<std::size_t>(w_.rowCol[e]));
        for (int k = 0; k < 2 * kGroupSolved; ++k) ex[k] += value * xj[k];
      }
      for (std::int64_t e = w_.colStart[i]; e < w_.colStart[i + 1]; ++e) {
        const double value = w_.colValue[e];
        const double* ti = reinterpret_cast<const double*>(work.t.data() + kGroupTransposed * static_cast<std::size_t>(w_.colRow[e]));
        for (int k = 0; k < 2 * kGroupTransposed; ++k) eth[k] += value * ti[k];
      }
      Complex* xn = work.xNext.data() + xi;
      Complex* hn = work.hNext.data() + hi;
      rightHandSide(i, work.h.data(), xn);
      indicator(i, hn);
      const int a = w_.block(i);
      for (std::int32_t f = 0; f < kGroup; ++f) {
        const Complex gain = work.g[kGroup * static_cast<std::size_t>(i) + f];
        for (int c = 0; c < kSolved; ++c) {
          const int k = kSolved * f + c;
          xn[k] += times(gain, Complex(ex[2 * k], ex[2 * k + 1]) - (w_.mean[a][0] * sx[0][k] + w_.mean[a][1] * sx[1][k]));
          norm.sizeX[k] = std::max(norm.sizeX[k], std::norm(xn[k]));
          norm.changeX[k] = std::max(norm.changeX[k], std::norm(xn[k] - work.x[xi + k]));
        }
        for (int c = 0; c < kTransposed; ++c) {
          const int k = kTransposed * f + c;
          hn[k] += Complex(eth[2 * k], eth[2 * k + 1]) - (w_.mean[0][a] * st[0][k] + w_.mean[1][a] * st[1][k]);
          const double change = std::norm(hn[k] - work.h[hi + k]);
          norm.sizeH[k] = std::max(norm.sizeH[k], std::norm(hn[k]));
          norm.changeH[k] = std::max(norm.changeH[k], change);
          norm.step[f] += change;
        }
      }
    }
  };
  double lastStep[kGroup] = {};
  bool done[kGroup] = {};
  std::vector<double> ratios[kGroup];
  for (std::int32_t f = 0; f < kGroup; ++f) {
    outcomes[f] = FrequencyOutcome{};
    done[f] = f >= width;
  }
  const double tolerance2 = kSolveTolerance * kSolveTolerance;
  for (std::int32_t k = 1;; ++k) {
    bool all = true;
    for (std::int32_t f = 0; f < width; ++f) all = all && done[f];
    if (all) break;
    // A slowly converging group takes many steps, each a pass over W.
    if (host::interruptPending()) return false;
    if (k > kMaxSolveIterations) {
      for (std::int32_t f = 0; f < width; ++f)
        if (!done[f]) outcomes[f].diverged = done[f] = true;
      break;
    }
    // t = g h and the block sums of x and t, in neuron order.
    for (int b = 0; b < 2; ++b) {
      for (int q = 0; q < kGroupSolved; ++q) sx[b][q] = Complex(0.0, 0.0);
      for (int q = 0; q < kGroupTransposed; ++q) st[b][q] = Complex(0.0, 0.0);
    }
    for (std::int32_t i = 0; i < n; ++i) {
      const int b = w_.block(i);
      const Complex* xi = work.x.data() + static_cast<std::size_t>(kGroupSolved) * i;
      for (int q = 0; q < kGroupSolved; ++q) sx[b][q] += xi[q];
      const Complex* hi = work.h.data() + static_cast<std::size_t>(kGroupTransposed) * i;
      Complex* ti = work.t.data() + static_cast<std::size_t>(kGroupTransposed) * i;
      for (int f = 0; f < kGroup; ++f)
        for (int c = 0; c < kTransposed; ++c) {
          ti[kTransposed * f + c] = times(work.g[kGroup * static_cast<std::size_t>(i) + f], hi[kTransposed * f + c]);
          st[b][kTransposed * f + c] += ti[kTransposed * f + c];
        }
    }
    const solvers::Status status =
        solvers::runChunks(threads, chunks, [&](int, std::int32_t chunk) { step(chunk); }, [](std::int32_t) { return 0; });
    if (status != solvers::Status::ok) throw std::bad_alloc();
    double sizeX[kGroupSolved] = {}, changeX[kGroupSolved] = {}, sizeH[kGroupTransposed] = {},
           changeH[kGroupTransposed] = {}, steps[kGroup] = {};
    for (const GroupWork::ChunkNorms& norm : work.norms) {
      for (int q = 0; q < kGroupSolved; ++q) {
        sizeX[q] = std::max(sizeX[q], norm.sizeX[q]);
        changeX[q] = std::max(changeX[q], norm.changeX[q]);
      }
      for (int q = 0; q < kGroupTransposed; ++q) {
        sizeH[q] = std::max(sizeH[q], norm.sizeH[q]);
        changeH[q] = std::max(changeH[q], norm.changeH[q]);
      }
      for (int f = 0; f < kGroup; ++f) steps[f] += norm.step[f];
    }
    work.x.swap(work.xNext);
    work.h.swap(work.hNext);
    for (std::int32_t f = 0; f < width; ++f) {
      if (done[f]) continue;
      const double size = std::sqrt(steps[f]);
      if (k > 1 && lastStep[f] > 0.0 && size > 0.0) ratios[f].push_back(size / lastStep[f]);
      lastStep[f] = size;
      bool converged = true;
      for (int c = 0; c < kSolved; ++c)
        converged = converged && changeX[kSolved * f + c] <= tolerance2 * sizeX[kSolved * f + c];
      for (int c = 0; c < kTransposed; ++c)
        converged = converged && changeH[kTransposed * f + c] <= tolerance2 * sizeH[kTransposed * f + c];
      outcomes[f].iterations = k;
      const std::vector<double>& r = ratios[f];
      if (converged) {
        done[f] = true;
      } else if (k >= 30 && r.size() >= 3 && r.back() >= 1.0 && r[r.size() - 2] >= 1.0) {
        outcomes[f].diverged = done[f] = true;
      }
    }
  }
  for (std::int32_t f = 0; f < width; ++f) {
    // The fluctuation radius from the last steps (geometric mean of up to three ratios).
    const std::vector<double>& r = ratios[f];
    if (r.empty()) continue;
    const std::size_t count = std::min<std::size_t>(3, r.size());
    double logSum = 0.0;
    for (std::size_t q = r.size() - count; q < r.size(); ++q) logSum += std::log(r[q]);
    outcomes[f].radius = std::exp(logSum / static_cast<double>(count));
  }
  return true;
}

// S = I - V^T L, its inverse; Yt = S^-1 H^T; v = R u + L (Yt u); Z = Z' S^-H;
// Q = Yt D Yt^H; T = Z + L Q; then the pairs and the sampled second-order terms.
void SeriesStage::finishFrequency(std::int32_t f, const GroupWork& work, FrequencyWork& one, NeuronFactors* factors,
                                  Complex* pairs, Complex* pairSecond, const std::vector<std::int32_t>& samples,
                                  Complex* sampled, const std::vector<std::int32_t>& selves,
                                  Complex* selfSecond) const {
  const NetworkModel& model = *p_.model;
  const std::int32_t n = n_;
  auto xOf = [&](std::int32_t i) { return work.x.data() + static_cast<std::size_t>(kGroupSolved) * i + kSolved * f; };
  auto hOf = [&](std::int32_t i) {
    return work.h.data() + static_cast<std::size_t>(kGroupTransposed) * i + kTransposed * f;
  };
  Complex s[2][2] = {{1.0, 0.0}, {0.0, 1.0}};
  for (std::int32_t i = 0; i < n; ++i) {
    const int a = w_.block(i);
    s[a][0] -= xOf(i)[0];
    s[a][1] -= xOf(i)[1];
  }
  const Complex det = s[0][0] * s[1][1] - s[0][1] * s[1][0];
  const Complex inv[2][2] = {{s[1][1] / det, -s[0][1] / det}, {-s[1][0] / det, s[0][0] / det}};
  Complex yu[2] = {}, q[2][2] = {};
  for (std::int32_t i = 0; i < n; ++i) {
    const Complex* h = hOf(i);
    const Complex y0 = inv[0][0] * h[0] + inv[0][1] * h[1];
    const Complex y1 = inv[1][0] * h[0] + inv[1][1] * h[1];
    const double d = factors[i].d;
    yu[0] += times(y0, factors[i].u);
    yu[1] += times(y1, factors[i].u);
    q[0][0] += d * timesConj(y0, y0);
    q[0][1] += d * timesConj(y0, y1);
    q[1][0] += d * timesConj(y1, y0);
    q[1][1] += d * timesConj(y1, y1);
  }
  Complex* g = one.g.data();
  for (std::int32_t i = 0; i < n; ++i) {
    NeuronFactors& fi = factors[i];
    const Complex* xi = xOf(i);
    g[i] = fi.g;
    fi.L[0] = xi[0];
    fi.L[1] = xi[1];
    fi.v = xi[2] + times(xi[0], yu[0]) + times(xi[1], yu[1]);
    for (int a = 0; a < 2; ++a) fi.Z[a] = timesConj(xi[3], inv[a][0]) + timesConj(xi[4], inv[a][1]);
    for (int b = 0; b < 2; ++b) fi.T[b] = fi.Z[b] + times(xi[0], q[0][b]) + times(xi[1], q[1][b]);
  }
  const std::size_t nPairs = model.pairA.size();
  for (std::size_t k = 0; k < nPairs; ++k) {
    const std::int32_t a = model.pairA[k], b = model.pairB[k];
    pairSecond[k] = secondOrder(a, b, factors, one);
    pairs[k] = firstOrder(a, b, w_.at(a, b), w_.at(b, a), factors[a], factors[b]) + pairSecond[k];
  }
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const std::int32_t syn = samples[k];
    sampled[k] = secondOrder(model.synTarget[syn], model.synSource[syn], factors, one);
  }
  // A neuron's own covariance sums the fluctuation coherently: its
  // self-synapse takes the second order too.
  for (std::size_t k = 0; k < selves.size(); ++k) {
    const std::int32_t i = model.synTarget[selves[k]];
    selfSecond[k] = secondOrder(i, i, factors, one);
  }
}

// A target's factors with a synapse's kernel k multiplied in: Re(k C_ij)
// is then the real part of products with the source's factors alone.
struct TurnedTarget {
  Complex T[2], L[2], v, u;  // k T, k L, k v, k u
  double kg, d, s;           // Re(k g), d, S
};

void turnedOnto(Complex k, const NeuronFactors* factors, std::int32_t n, TurnedTarget* out) {
  for (std::int32_t i = 0; i < n; ++i) {
    const NeuronFactors& f = factors[i];
    TurnedTarget& t = out[i];
    for (int r = 0; r < 2; ++r) {
      t.T[r] = times(k, f.T[r]);
      t.L[r] = times(k, f.L[r]);
    }
    t.v = times(k, f.v);
    t.u = times(k, f.u);
    t.kg = k.real() * f.g.real() - k.imag() * f.g.imag();
    t.d = f.d;
    t.s = f.s;
  }
}

PairOrder orderOf(std::int32_t post, std::int32_t pre) {
  if (pre == post) return PairOrder::self;
  return pre < post ? PairOrder::preBelowPost : PairOrder::preAbovePost;
}

// The STDP kernels of one frequency, by branch (both, potentiation,
// depression) and order, as the exact path's drift integrands take them.
struct FrequencyKernels {
  Complex k[3][3];
};

FrequencyKernels kernelsAt(const sims::SimParameters& p, double frequency) {
  sims::SimParameters potentiation = p, depression = p;
  potentiation.etaMinus = 0.0;
  depression.etaPlus = 0.0;
  const sims::SimParameters* rules[3] = {&p, &potentiation, &depression};
  FrequencyKernels kernels;
  for (int b = 0; b < 3; ++b)
    for (PairOrder order : {PairOrder::preBelowPost, PairOrder::preAbovePost, PairOrder::self})
      kernels.k[b][static_cast<int>(order)] = stdpKernel(*rules[b], order, frequency);
  return kernels;
}

std::vector<std::int32_t> sampleSynapses(const SeriesProblem& p) {
  std::vector<std::int32_t> samples;
  const std::size_t synapses = p.model->synTarget.size();
  const std::size_t count = std::min<std::size_t>(kErrorSamples, synapses);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t s = (2 * k + 1) * synapses / (2 * count);
    if (p.branches[s] != kSeriesNoBranch) samples.push_back(static_cast<std::int32_t>(s));
  }
  return samples;
}

// ---------------------------------------------------------------------------
// The synapses' second order where the series converges slowly
//
// (E^2 D + E D E^H + D (E^H)^2)_ij with E = G W~, W~ = W - P B P^T:
//   g_i d_j (W~ G W~)_ij + g_i conj(g_j) (W~ D W~^T)_ij + d_i conj(g_j (W~ G W~)_ji).
// Per frequency that is O(N) per synapse. The gains g(f) and the d(f) of
// the neurons have low rank over the frequencies (their shapes follow the
// operating points): g(f) = sum_a Q_a c_a(f), d(f) = sum_b P_b gamma_b(f)
// with orthonormal Q_a, P_b from pivoted Gram-Schmidt on the frequency
// columns, to kRankTolerance of the largest column. Then the masked
// products M_a = W~ diag(Q_a) W~ and N_b = W~ diag(P_b) W~^T are formed once
// per component, not per frequency (one pass over W per neuron's row, its
// row of both dense), and the frequency sums of the drift integrals fold
// into small tensors: with k(f) a synapse's kernel and w_f the weights,
//   TA[a'][b'][a] = sum_f w_f k c_a' gamma_b' c_a,
//   TB[a'][a''][b] = sum_f w_f k c_a' conj(c_a'') gamma_b,
//   TC[b'][a''][a] = sum_f w_f k gamma_b' conj(c_a'') conj(c_a),
// the synapse j -> i adds Re of
//   sum Q_a'(i) P_b'(j) M_a,ij TA + sum Q_a'(i) conj(Q_a''(j)) N_b,ij TB
//   + sum P_b'(i) conj(Q_a''(j)) conj(M_a,ji) TC.
// The truncation is measured at the sampled synapses against their exact
// second order and stated with the error.

constexpr int kMaxRank = 10;
constexpr double kRankTolerance = 1e-4;
constexpr std::int32_t kTile = 2048;  // neurons of y and z at a time: 160 + 64 KB at rank 5 and 3

inline Complex conjugateOf(Complex z) { return std::conj(z); }
inline double conjugateOf(double x) { return x; }
inline double squareOf(Complex z) { return std::norm(z); }
inline double squareOf(double x) { return x * x; }

// columns ~ sum_a basis_a coefficient_a(f): basis N by kMaxRank
// (basis[kMaxRank * i + a]), coefficient F by kMaxRank.
template <typename T>
struct LowRank {
  int rank = 0;
  std::vector<T> basis, coefficient;
  double residual = 0.0;  // largest column's residual over the largest column
};

// Pivoted Gram-Schmidt on the columns of `columns` (N by F), consumed.
template <typename T>
LowRank<T> lowRankOf(std::vector<T>& columns, std::int32_t n, std::int32_t nFreq) {
  LowRank<T> lr;
  lr.basis.assign(static_cast<std::size_t>(n) * kMaxRank, T(0.0));
  lr.coefficient.assign(static_cast<std::size_t>(nFreq) * kMaxRank, T(0.0));
  std::vector<double> size(nFreq, 0.0);
  auto columnSize = [&](std::int32_t f) {
    double s = 0.0;
    const T* x = columns.data() + static_cast<std::size_t>(n) * f;
    for (std::int32_t i = 0; i < n; ++i) s += squareOf(x[i]);
    return s;
  };
  double largest = 0.0;
  for (std::int32_t f = 0; f < nFreq; ++f) largest = std::max(largest, size[f] = columnSize(f));
  if (!(largest > 0.0)) return lr;
  std::vector<T> q(n);
  for (int a = 0;; ++a) {
    const std::int32_t pivot = static_cast<std::int32_t>(std::max_element(size.begin(), size.end()) - size.begin());
    lr.residual = std::sqrt(size[pivot] / largest);
    if (a == kMaxRank || lr.residual <= kRankTolerance) break;
    const T* x = columns.data() + static_cast<std::size_t>(n) * pivot;
    const double scale = 1.0 / std::sqrt(size[pivot]);
    for (std::int32_t i = 0; i < n; ++i) lr.basis[static_cast<std::size_t>(kMaxRank) * i + a] = q[i] = x[i] * scale;
    for (std::int32_t f = 0; f < nFreq; ++f) {
      T* y = columns.data() + static_cast<std::size_t>(n) * f;
      T c(0.0);
      for (std::int32_t i = 0; i < n; ++i) c += conjugateOf(q[i]) * y[i];
      for (std::int32_t i = 0; i < n; ++i) y[i] -= q[i] * c;
      lr.coefficient[static_cast<std::size_t>(kMaxRank) * f + a] = c;
      size[f] = columnSize(f);
    }
    lr.rank = a + 1;
  }
  return lr;
}

// y_j += c v_j over one row or column of W, `width` doubles a neuron (even,
// up to 2 kMaxRank), fixed at compile time so that the loop is unrolled
// onto the vector units.
using RowScatter = void (*)(const std::int32_t* index, const double* value, std::int64_t count, const double* c,
                            double* y);
template <int width>
EIF_VECTOR_CLONES void scatterInto(const std::int32_t* index, const double* value, std::int64_t count, const double* c,
                                   double* y) {
  double coefficient[width];
  for (int t = 0; t < width; ++t) coefficient[t] = c[t];
  for (std::int64_t e = 0; e < count; ++e) {
    double* yj = y + static_cast<std::size_t>(width) * index[e];
    const double v = value[e];
    for (int t = 0; t < width; ++t) yj[t] += coefficient[t] * v;
  }
}
void scatterNone(const std::int32_t*, const double*, std::int64_t, const double*, double*) {}
RowScatter rowScatter(int width) {
  static const RowScatter byWidth[] = {scatterNone,      scatterInto<2>,  scatterInto<4>,  scatterInto<6>,
                                       scatterInto<8>,   scatterInto<10>, scatterInto<12>, scatterInto<14>,
                                       scatterInto<16>,  scatterInto<18>, scatterInto<20>};
  static_assert(sizeof byWidth / sizeof byWidth[0] == kMaxRank + 1, "a width for every rank");
  return byWidth[width / 2];
}

struct SecondOrderSynapses {
  LowRank<Complex> gain;
  LowRank<double> power, own;  // d and sigma = diag(E D E^H)
  // By kind in use, kMaxRank^2 each: TS1[a][e] = sum_f w_f k c_a tau_e,
  // TS2[e][a] = sum_f w_f k tau_e conj(c_a).
  std::vector<Complex> ts1, ts2;
  // By kind in use: TA (rg rd rg), TB (rg rg rd), TC (rd rg rg), each kMaxRank^3.
  std::vector<Complex> ta, tb, tc;
};

constexpr std::size_t kCube = static_cast<std::size_t>(kMaxRank) * kMaxRank * kMaxRank;
inline std::size_t at3(int x, int y, int z) { return (static_cast<std::size_t>(x) * kMaxRank + y) * kMaxRank + z; }

// The synapses' second order, Re of it (kernel and weights in) into
// `atTarget` (the terms of row i: the first two) and `atSource` (the third,
// from row j), and the coherent part of the third order, E_ij sigma_j +
// sigma_i conj(E_ji) with sigma = diag(E D E^H), into `coherent`: on average
// over the synapses the third order does not vanish, it is rho^2 times the
// first order's E_ij d_j (at N = 400 and radius of K 0.3 this left a bias of
// 7e-4 on the class drifts). Each synapse's values are written by one
// thread. `take[s]`: 0 skips s. `rows` (null: every row): the rows of W
// formed, each giving the first two terms of the synapses onto it and the
// third of the synapses from it.
Status secondOrderPass(const SeriesProblem& p, const SparseWeights& w, const std::vector<double>& powers,
                       const std::vector<int>& kinds,
                       const int* kindOf, const std::vector<unsigned char>& take, int threads,
                       SecondOrderSynapses& so, std::vector<double>& atTarget, std::vector<double>& atSource,
                       std::vector<double>& coherent, const std::vector<unsigned char>* rows = nullptr) {
  const NetworkModel& model = *p.model;
  const std::int32_t n = model.n, nFreq = p.nFreq;
  const std::size_t nSyn = model.synTarget.size();
  // The low-rank factors of g and d over the frequencies.
  {
    std::vector<Complex> g(static_cast<std::size_t>(n) * nFreq);
    std::vector<double> d(powers);
    for (std::int32_t f = 0; f < nFreq; ++f) {
      const double omega = solvers::angularFrequency(p.freqs[f]);
      for (std::int32_t i = 0; i < n; ++i) {
        const std::size_t e = static_cast<std::size_t>(n) * f + i;
        g[e] = model.coupled ? gainOf(model, i, omega, p.susceptibility[e]) : Complex(0.0, 0.0);
      }
    }
    so.power = lowRankOf(d, n, nFreq);
    // sigma_j = (E D E^H)_jj = |g_j|^2 sum_k W~_jk^2 d_k.
    const double* P = so.power.basis.data();
    const int rd = so.power.rank;
    double blockP[2][kMaxRank] = {};
    for (std::int32_t k = 0; k < n; ++k)
      for (int b = 0; b < rd; ++b) blockP[w.block(k)][b] += P[static_cast<std::size_t>(kMaxRank) * k + b];
    std::vector<double> squares(static_cast<std::size_t>(n) * kMaxRank, 0.0);
    for (std::int32_t j = 0; j < n; ++j) {
      const int a = w.block(j);
      double* v = squares.data() + static_cast<std::size_t>(kMaxRank) * j;
      for (std::int64_t e = w.rowStart[j]; e < w.rowStart[j + 1]; ++e) {
        const std::int32_t k = w.rowCol[e];
        const double m = w.mean[a][w.block(k)], x = w.rowValue[e] - m;
        for (int b = 0; b < rd; ++b) v[b] += (x * x - m * m) * P[static_cast<std::size_t>(kMaxRank) * k + b];
      }
      for (int b = 0; b < rd; ++b)
        v[b] += w.mean[a][0] * w.mean[a][0] * blockP[0][b] + w.mean[a][1] * w.mean[a][1] * blockP[1][b];
    }
    std::vector<double> sigma(g.size());
    for (std::int32_t f = 0; f < nFreq; ++f) {
      const double* gamma = so.power.coefficient.data() + static_cast<std::size_t>(kMaxRank) * f;
      for (std::int32_t j = 0; j < n; ++j) {
        const std::size_t e = static_cast<std::size_t>(n) * f + j;
        const double* v = squares.data() + static_cast<std::size_t>(kMaxRank) * j;
        double sum = 0.0;
        for (int b = 0; b < rd; ++b) sum += gamma[b] * v[b];
        sigma[e] = std::norm(g[e]) * sum;
      }
    }
    so.own = lowRankOf(sigma, n, nFreq);
    so.gain = lowRankOf(g, n, nFreq);
  }
  const int rg = so.gain.rank, rd = so.power.rank, rs = so.own.rank;
  const std::size_t nKinds = kinds.size();
  so.ta.assign(nKinds * kCube, Complex(0.0, 0.0));
  so.tb.assign(so.ta.size(), Complex(0.0, 0.0));
  so.tc.assign(so.ta.size(), Complex(0.0, 0.0));
  so.ts1.assign(nKinds * kMaxRank * kMaxRank, Complex(0.0, 0.0));
  so.ts2.assign(so.ts1.size(), Complex(0.0, 0.0));
  const std::vector<double> weights = integralWeights(p.freqs, nFreq);
  for (std::int32_t f = 0; f < nFreq; ++f) {
    const FrequencyKernels kernels = kernelsAt(*p.params, p.freqs[f]);
    const Complex* c = so.gain.coefficient.data() + static_cast<std::size_t>(kMaxRank) * f;
    const double* gamma = so.power.coefficient.data() + static_cast<std::size_t>(kMaxRank) * f;
    for (std::size_t t = 0; t < nKinds; ++t) {
      const Complex k = weights[f] * kernels.k[kinds[t] / 3][kinds[t] % 3];
      Complex* ta = so.ta.data() + t * kCube;
      Complex* tb = so.tb.data() + t * kCube;
      Complex* tc = so.tc.data() + t * kCube;
      for (int x = 0; x < rg; ++x)
        for (int y = 0; y < rd; ++y) {
          const Complex kxy = k * c[x] * gamma[y];
          for (int z = 0; z < rg; ++z) ta[at3(x, y, z)] += kxy * c[z];
        }
      for (int x = 0; x < rg; ++x)
        for (int y = 0; y < rg; ++y) {
          const Complex kxy = k * c[x] * std::conj(c[y]);
          for (int z = 0; z < rd; ++z) tb[at3(x, y, z)] += kxy * gamma[z];
        }
      for (int x = 0; x < rd; ++x)
        for (int y = 0; y < rg; ++y) {
          const Complex kxy = k * gamma[x] * std::conj(c[y]);
          for (int z = 0; z < rg; ++z) tc[at3(x, y, z)] += kxy * std::conj(c[z]);
        }
      const double* tau = so.own.coefficient.data() + static_cast<std::size_t>(kMaxRank) * f;
      Complex* ts1 = so.ts1.data() + t * kMaxRank * kMaxRank;
      Complex* ts2 = so.ts2.data() + t * kMaxRank * kMaxRank;
      for (int x = 0; x < rg; ++x)
        for (int y = 0; y < rs; ++y) {
          ts1[x * kMaxRank + y] += k * c[x] * tau[y];
          ts2[y * kMaxRank + x] += k * tau[y] * std::conj(c[x]);
        }
    }
  }
  const Complex* Q = so.gain.basis.data();
  const double* P = so.power.basis.data();
  const double* S = so.own.basis.data();
  // The block means' parts of M and N need, per neuron j and block b:
  // tQ[j][b][a] = sum of Q_a(k) W_kj over the targets k of j in block b,
  // uP[j][b][c] = sum of P_c(k) W_jk over the sources k of j in block b;
  // and the block sums of Q and P.
  std::vector<Complex> tQ(static_cast<std::size_t>(n) * 2 * kMaxRank, Complex(0.0, 0.0));
  std::vector<double> uP(tQ.size(), 0.0);
  Complex sigmaQ[2][kMaxRank] = {};
  double rhoP[2][kMaxRank] = {};
  for (std::int32_t j = 0; j < n; ++j) {
    Complex* t = tQ.data() + static_cast<std::size_t>(j) * 2 * kMaxRank;
    for (std::int64_t e = w.colStart[j]; e < w.colStart[j + 1]; ++e) {
      const std::int32_t k = w.colRow[e];
      const int b = w.block(k);
      for (int a = 0; a < rg; ++a) t[b * kMaxRank + a] += Q[static_cast<std::size_t>(kMaxRank) * k + a] * w.colValue[e];
    }
    double* u = uP.data() + static_cast<std::size_t>(j) * 2 * kMaxRank;
    for (std::int64_t e = w.rowStart[j]; e < w.rowStart[j + 1]; ++e) {
      const std::int32_t k = w.rowCol[e];
      const int b = w.block(k);
      for (int c = 0; c < rd; ++c) u[b * kMaxRank + c] += P[static_cast<std::size_t>(kMaxRank) * k + c] * w.rowValue[e];
    }
    const int b = w.block(j);
    for (int a = 0; a < rg; ++a) sigmaQ[b][a] += Q[static_cast<std::size_t>(kMaxRank) * j + a];
    for (int c = 0; c < rd; ++c) rhoP[b][c] += P[static_cast<std::size_t>(kMaxRank) * j + c];
  }
  // The synapses of each target, in source order.
  std::vector<std::int64_t> targetStart(static_cast<std::size_t>(n) + 1, 0);
  for (std::size_t s = 0; s < nSyn; ++s) ++targetStart[model.synTarget[s] + 1];
  for (std::int32_t i = 0; i < n; ++i) targetStart[i + 1] += targetStart[i];
  std::vector<std::int32_t> byTarget(nSyn);
  {
    std::vector<std::int64_t> next(targetStart.begin(), targetStart.end() - 1);
    for (std::size_t s = 0; s < nSyn; ++s) byTarget[next[model.synTarget[s]]++] = static_cast<std::int32_t>(s);
  }
  std::vector<std::int64_t> sourceStart(static_cast<std::size_t>(n) + 1, 0);
  for (std::size_t s = 0; s < nSyn; ++s) ++sourceStart[model.synSource[s] + 1];
  for (std::int32_t j = 0; j < n; ++j) sourceStart[j + 1] += sourceStart[j];

  atTarget.assign(nSyn, 0.0);
  atSource.assign(nSyn, 0.0);
  coherent.assign(nSyn, 0.0);
  // Doubles per neuron of the dense rows of M and N, even for the vector
  // units (the padding's coefficients are zero).
  const int mg = 2 * rg, mz = rd + rd % 2;
  const RowScatter scatterY = rowScatter(mg), scatterZ = rowScatter(mz);
  // Where each row and column of W enters each tile of kTile neurons.
  const std::int32_t tiles = (n + kTile - 1) / kTile;
  std::vector<std::int64_t> rowTiles(static_cast<std::size_t>(n) * (tiles + 1)), colTiles(rowTiles.size());
  auto tilesOf = [&](const std::vector<std::int64_t>& start, const std::vector<std::int32_t>& index,
                     std::vector<std::int64_t>& out) {
    for (std::int32_t k = 0; k < n; ++k) {
      std::int64_t e = start[k];
      for (std::int32_t tile = 0; tile <= tiles; ++tile) {
        const std::int64_t bound = std::min<std::int64_t>(n, static_cast<std::int64_t>(tile) * kTile);
        while (e < start[k + 1] && index[e] < bound) ++e;
        out[static_cast<std::size_t>(k) * (tiles + 1) + tile] = tile == tiles ? start[k + 1] : e;
      }
    }
  };
  tilesOf(w.rowStart, w.rowCol, rowTiles);
  tilesOf(w.colStart, w.colRow, colTiles);
  struct RowWork {
    std::vector<double> y, z;          // N by 2 rg, N by rd
    std::vector<Complex> pa, pb, pc;   // by kind: kMaxRank^2 each
    std::vector<Complex> ps1, ps2;     // by kind: kMaxRank each
    std::vector<double> cq;            // per synapse of the row: W_rk Q(k) (2 kMaxRank), W_rk P(k) (kMaxRank)
    RowWork(std::int32_t n, int mg, int mz, std::size_t kinds)
        : y(static_cast<std::size_t>(n) * std::max(mg, 1)), z(static_cast<std::size_t>(n) * std::max(mz, 1)),
          pa(kinds * kMaxRank * kMaxRank), pb(pa.size()), pc(pa.size()), ps1(kinds * kMaxRank), ps2(ps1.size()) {}
  };
  std::vector<std::unique_ptr<RowWork>> scratch;
  for (int t = 0; t < threads; ++t) scratch.emplace_back(new RowWork(n, mg, mz, nKinds));
  const double(&B)[2][2] = w.mean;
  auto row = [&](int thread, std::int32_t r) {
    if (rows && !(*rows)[r]) return;
    RowWork& rw = *scratch[thread];
    double* y = rw.y.data();
    double* z = rw.z.data();
    Complex s1[2][kMaxRank] = {};
    double s2[2][kMaxRank] = {};
    const Complex* qr = Q + static_cast<std::size_t>(kMaxRank) * r;
    // The dense rows: y_j = sum_k W_rk Q(k) W_kj, z_j = sum_k W_rk P(k) W_jk,
    // each tile of j in turn (its part of y and z stays in the core's cache).
    const std::int64_t first = w.rowStart[r], count = w.rowStart[r + 1] - first;
    if (rw.cq.size() < static_cast<std::size_t>(count) * 3 * kMaxRank) rw.cq.resize(static_cast<std::size_t>(count) * 3 * kMaxRank);
    for (std::int64_t e = 0; e < count; ++e) {
      const std::int32_t k = w.rowCol[first + e];
      const double v = w.rowValue[first + e];
      const int b = w.block(k);
      double* cq = rw.cq.data() + static_cast<std::size_t>(e) * 3 * kMaxRank;
      double* cp = cq + 2 * kMaxRank;
      for (int t = 0; t < 3 * kMaxRank; ++t) cq[t] = 0.0;
      for (int a = 0; a < rg; ++a) {
        const Complex c = Q[static_cast<std::size_t>(kMaxRank) * k + a] * v;
        s1[b][a] += c;
        cq[2 * a] = c.real();
        cq[2 * a + 1] = c.imag();
      }
      for (int c = 0; c < rd; ++c) s2[b][c] += cp[c] = P[static_cast<std::size_t>(kMaxRank) * k + c] * v;
    }
    for (std::int32_t tile = 0; tile < tiles; ++tile) {
      const std::size_t from = static_cast<std::size_t>(tile) * kTile, to = std::min<std::size_t>(n, from + kTile);
      std::fill(y + mg * from, y + mg * to, 0.0);
      std::fill(z + mz * from, z + mz * to, 0.0);
      for (std::int64_t e = 0; e < count; ++e) {
        const std::size_t k = static_cast<std::size_t>(w.rowCol[first + e]);
        const double* cq = rw.cq.data() + static_cast<std::size_t>(e) * 3 * kMaxRank;
        const std::int64_t* rowAt = rowTiles.data() + k * (tiles + 1) + tile;
        const std::int64_t* colAt = colTiles.data() + k * (tiles + 1) + tile;
        scatterY(w.rowCol.data() + rowAt[0], w.rowValue.data() + rowAt[0], rowAt[1] - rowAt[0], cq, y);
        scatterZ(w.colRow.data() + colAt[0], w.colValue.data() + colAt[0], colAt[1] - colAt[0], cq + 2 * kMaxRank, z);
      }
    }
    const int ar = w.block(r);
    // M_a at (r, j) with the block means' parts.
    auto mAt = [&](std::int32_t j, Complex* m) {
      const int bj = w.block(j);
      const Complex* t = tQ.data() + static_cast<std::size_t>(j) * 2 * kMaxRank;
      const double* yj = y + static_cast<std::size_t>(mg) * j;
      for (int a = 0; a < rg; ++a) {
        Complex v(yj[2 * a], yj[2 * a + 1]);
        for (int c = 0; c < 2; ++c)
          v += -s1[c][a] * B[c][bj] - B[ar][c] * t[c * kMaxRank + a] + (B[ar][c] * B[c][bj]) * sigmaQ[c][a];
        m[a] = v;
      }
    };
    // Per kind: PA[b'][a] = sum_a' Q_a'(r) TA[a'][b'][a], PB[a''][b] = sum_a'
    // Q_a'(r) TB[a'][a''][b], PC[b'][a] = sum_a'' conj(Q_a''(r)) TC[b'][a''][a].
    for (std::size_t t = 0; t < nKinds; ++t) {
      Complex* pa = rw.pa.data() + t * kMaxRank * kMaxRank;
      Complex* pb = rw.pb.data() + t * kMaxRank * kMaxRank;
      Complex* pc = rw.pc.data() + t * kMaxRank * kMaxRank;
      const Complex* ta = so.ta.data() + t * kCube;
      const Complex* tb = so.tb.data() + t * kCube;
      const Complex* tc = so.tc.data() + t * kCube;
      for (int x = 0; x < kMaxRank * kMaxRank; ++x) pa[x] = pb[x] = pc[x] = Complex(0.0, 0.0);
      for (int x = 0; x < rg; ++x)
        for (int y2 = 0; y2 < rd; ++y2)
          for (int a = 0; a < rg; ++a) pa[y2 * kMaxRank + a] += qr[x] * ta[at3(x, y2, a)];
      for (int x = 0; x < rg; ++x)
        for (int y2 = 0; y2 < rg; ++y2)
          for (int b = 0; b < rd; ++b) pb[y2 * kMaxRank + b] += qr[x] * tb[at3(x, y2, b)];
      for (int x = 0; x < rd; ++x)
        for (int y2 = 0; y2 < rg; ++y2)
          for (int a = 0; a < rg; ++a) pc[x * kMaxRank + a] += std::conj(qr[y2]) * tc[at3(x, y2, a)];
    }
    // The third order's coherent part, E_ij sigma_j + sigma_i conj(E_ji):
    // PS1[e] = sum_a Q_a(r) TS1[a][e], PS2[a] = sum_e S_e(r) TS2[e][a].
    const double* sr = S + static_cast<std::size_t>(kMaxRank) * r;
    for (std::size_t t = 0; t < nKinds; ++t) {
      Complex* ps1 = rw.ps1.data() + t * kMaxRank;
      Complex* ps2 = rw.ps2.data() + t * kMaxRank;
      const Complex* ts1 = so.ts1.data() + t * kMaxRank * kMaxRank;
      const Complex* ts2 = so.ts2.data() + t * kMaxRank * kMaxRank;
      for (int x = 0; x < kMaxRank; ++x) ps1[x] = ps2[x] = Complex(0.0, 0.0);
      for (int a = 0; a < rg; ++a)
        for (int e = 0; e < rs; ++e) {
          ps1[e] += qr[a] * ts1[a * kMaxRank + e];
          ps2[a] += sr[e] * ts2[e * kMaxRank + a];
        }
    }
    Complex m[kMaxRank];
    // The synapses onto r: the first two terms.
    for (std::int64_t e = targetStart[r]; e < targetStart[r + 1]; ++e) {
      const std::int32_t s = byTarget[e];
      if (!take[s]) continue;
      const std::int32_t j = model.synSource[s];
      const std::size_t t = static_cast<std::size_t>(kindOf[3 * p.branches[s] + static_cast<int>(orderOf(r, j))]);
      const Complex* pa = rw.pa.data() + t * kMaxRank * kMaxRank;
      const Complex* pb = rw.pb.data() + t * kMaxRank * kMaxRank;
      mAt(j, m);
      const int bj = w.block(j);
      const double* zj = z + static_cast<std::size_t>(mz) * j;
      const double* u = uP.data() + static_cast<std::size_t>(j) * 2 * kMaxRank;
      double nb[kMaxRank];
      for (int b = 0; b < rd; ++b) {
        double v = zj[b];
        for (int c = 0; c < 2; ++c) v += -s2[c][b] * B[bj][c] - B[ar][c] * u[c * kMaxRank + b] + (B[ar][c] * B[bj][c]) * rhoP[c][b];
        nb[b] = v;
      }
      const double* pj = P + static_cast<std::size_t>(kMaxRank) * j;
      const Complex* qj = Q + static_cast<std::size_t>(kMaxRank) * j;
      Complex sum(0.0, 0.0);
      for (int b = 0; b < rd; ++b) {
        Complex inner(0.0, 0.0);
        for (int a = 0; a < rg; ++a) inner += pa[b * kMaxRank + a] * m[a];
        sum += pj[b] * inner;
      }
      for (int a = 0; a < rg; ++a) {
        Complex inner(0.0, 0.0);
        for (int b = 0; b < rd; ++b) inner += pb[a * kMaxRank + b] * nb[b];
        sum += std::conj(qj[a]) * inner;
      }
      const Complex* ps1 = rw.ps1.data() + t * kMaxRank;
      const Complex* ps2 = rw.ps2.data() + t * kMaxRank;
      const double* sj = S + static_cast<std::size_t>(kMaxRank) * j;
      Complex toJ(0.0, 0.0), toI(0.0, 0.0);
      for (int e2 = 0; e2 < rs; ++e2) toJ += sj[e2] * ps1[e2];
      for (int a = 0; a < rg; ++a) toI += std::conj(qj[a]) * ps2[a];
      atTarget[s] = sum.real();
      coherent[s] = ((model.synWeight[s] - B[ar][bj]) * toJ + (w.reverse[s] - B[bj][ar]) * toI).real();
    }
    // The synapses from r: the third term, from M at (r, i).
    for (std::int64_t e = sourceStart[r]; e < sourceStart[r + 1]; ++e) {
      const std::size_t s = static_cast<std::size_t>(e);
      if (!take[s]) continue;
      const std::int32_t i = model.synTarget[s];
      const std::size_t t = static_cast<std::size_t>(kindOf[3 * p.branches[s] + static_cast<int>(orderOf(i, r))]);
      const Complex* pc = rw.pc.data() + t * kMaxRank * kMaxRank;
      mAt(i, m);
      const double* pi = P + static_cast<std::size_t>(kMaxRank) * i;
      Complex sum(0.0, 0.0);
      for (int b = 0; b < rd; ++b) {
        Complex inner(0.0, 0.0);
        for (int a = 0; a < rg; ++a) inner += pc[b * kMaxRank + a] * std::conj(m[a]);
        sum += pi[b] * inner;
      }
      atSource[s] = sum.real();
    }
  };
  const solvers::Status status = solvers::runChunks(
      threads, n, [&](int thread, std::int32_t r) { row(thread, r); }, [](std::int32_t) { return 1; });
  if (status == solvers::Status::interrupted) return Status::interrupted;
  if (status != solvers::Status::ok) throw std::bad_alloc();
  return Status::ok;
}

// The first order's omitted term, the second, at every synapse where the
// pass costs at most a share of the stage, else at the synapses onto and
// from an even subset of the rows of W, in work about a tenth of the
// stage's. A sample of single synapses misses a sparse mask's tails: there
// few pairs share an input or a path of two synapses, and those few carry
// the largest second order (at 8 synapses a neuron the extrapolation from
// 128 synapses stated a twelfth of the error made). From a subset of the
// rows the two parts, onto the target and from the source, are bounded
// apart, each by its largest or the largest of as many normal deviates of
// its spread. `stageWork`: the first order's work, as the stage counts it.
// `classMean`: of each class (as classErrorAbs), the mean second order and
// the mean coherent third beside it, which a class's mean does not average
// away, in modulus.
constexpr double kPassWorkPerEntry = 20.0;  // per entry of a row or column the pass scatters
constexpr double kEveryRowBelowWork = 2.0e9, kEveryRowShare = 0.25, kRowSubsetShare = 0.1;

Status firstOrderOmitted(const SeriesProblem& p, const SparseWeights& w, const std::vector<double>& powers,
                         const std::vector<int>& kinds, const int* kindOf, const std::vector<unsigned char>& take,
                         int threads, double stageWork, double& largest, double classMean[4]) {
  const NetworkModel& model = *p.model;
  const std::int32_t n = model.n;
  const std::size_t nSyn = model.synTarget.size();
  double passWork = 0.0;
  for (std::int32_t r = 0; r < n; ++r)
    for (std::int64_t e = w.rowStart[r]; e < w.rowStart[r + 1]; ++e) {
      const std::int32_t k = w.rowCol[e];
      passWork += static_cast<double>((w.rowStart[k + 1] - w.rowStart[k]) + (w.colStart[k + 1] - w.colStart[k]));
    }
  passWork *= kPassWorkPerEntry;
  const bool everyRow = p.errorRowStride > 0 ? p.errorRowStride == 1
                                              : passWork <= std::max(kEveryRowBelowWork, kEveryRowShare * stageWork);
  std::vector<unsigned char> rows(static_cast<std::size_t>(n), 1);
  if (!everyRow) {
    const double stride = p.errorRowStride > 0 ? p.errorRowStride
                                               : std::ceil(passWork / (kRowSubsetShare * stageWork));
    const std::int32_t every = static_cast<std::int32_t>(std::min<double>(n, stride));
    for (std::int32_t r = 0; r < n; ++r) rows[r] = r % every == every / 2;
  }
  SecondOrderSynapses so;
  std::vector<double> atTarget, atSource, coherent;
  const Status status =
      secondOrderPass(p, w, powers, kinds, kindOf, take, threads, so, atTarget, atSource, coherent, &rows);
  if (status != Status::ok) return status;
  largest = 0.0;
  double secondOnto[4] = {}, secondFrom[4] = {}, third[4] = {}, onto[4] = {}, from[4] = {};
  for (std::size_t s = 0; s < nSyn; ++s) {
    if (!take[s]) continue;
    const int cls = (model.synSource[s] < model.nA ? 0 : 2) + (model.synTarget[s] < model.nA ? 0 : 1);
    if (rows[model.synTarget[s]]) {
      secondOnto[cls] += atTarget[s];
      third[cls] += coherent[s];
      onto[cls] += 1.0;
    }
    if (rows[model.synSource[s]]) {
      secondFrom[cls] += atSource[s];
      from[cls] += 1.0;
    }
  }
  for (int c = 0; c < 4; ++c) {
    const double meanOnto = onto[c] > 0.0 ? secondOnto[c] / onto[c] : 0.0;
    const double meanFrom = from[c] > 0.0 ? secondFrom[c] / from[c] : 0.0;
    classMean[c] = std::fabs(meanOnto + meanFrom) + (onto[c] > 0.0 ? std::fabs(third[c] / onto[c]) : 0.0);
  }
  if (everyRow) {
    for (std::size_t s = 0; s < nSyn; ++s)
      if (take[s]) largest = std::max(largest, std::fabs(atTarget[s] + atSource[s]));
    return Status::ok;
  }
  double top[2] = {}, squares[2] = {}, counts[2] = {};
  for (std::size_t s = 0; s < nSyn; ++s) {
    if (!take[s]) continue;
    const std::int32_t ends[2] = {model.synTarget[s], model.synSource[s]};
    const double parts[2] = {atTarget[s], atSource[s]};
    for (int h = 0; h < 2; ++h)
      if (rows[ends[h]]) {
        top[h] = std::max(top[h], std::fabs(parts[h]));
        squares[h] += parts[h] * parts[h];
        counts[h] += 1.0;
      }
  }
  const double extreme = std::sqrt(2.0 * std::log(std::max<double>(2.0, static_cast<double>(nSyn))));
  for (int h = 0; h < 2; ++h)
    if (counts[h] > 0.0) largest += std::max(top[h], std::sqrt(squares[h] / counts[h]) * extreme);
  return Status::ok;
}

// The pairs' coherent third order, E_ab sigma_b + sigma_a conj(E_ba) at
// every frequency, sigma_b = |g_b|^2 sum_k W~_bk^2 d_k (O(N) each).
void addCoherentToPairs(const SeriesProblem& p, const SparseWeights& w, const std::vector<double>& powers,
                        std::vector<Complex>& pairCross) {
  const NetworkModel& model = *p.model;
  const std::int32_t n = model.n;
  const std::size_t nPairs = model.pairA.size();
  auto sigmaOf = [&](std::int32_t b, std::int32_t f, Complex g) {
    const std::size_t column = static_cast<std::size_t>(n) * f;
    auto d = [&](std::int32_t k) { return powers[column + k]; };
    const int a = w.block(b);
    double sum = 0.0;
    for (std::int32_t k = 0; k < n; ++k) {
      const double m = w.mean[a][w.block(k)];
      sum += m * m * d(k);
    }
    for (std::int64_t e = w.rowStart[b]; e < w.rowStart[b + 1]; ++e) {
      const std::int32_t k = w.rowCol[e];
      const double m = w.mean[a][w.block(k)], x = w.rowValue[e] - m;
      sum += (x * x - m * m) * d(k);
    }
    return std::norm(g) * sum;
  };
  for (std::int32_t f = 0; f < p.nFreq; ++f) {
    const double omega = solvers::angularFrequency(p.freqs[f]);
    const std::size_t column = static_cast<std::size_t>(n) * f;
    for (std::size_t k = 0; k < nPairs; ++k) {
      const std::int32_t a = model.pairA[k], b = model.pairB[k];
      const Complex ga = gainOf(model, a, omega, p.susceptibility[column + a]);
      const Complex gb = gainOf(model, b, omega, p.susceptibility[column + b]);
      const int ba = w.block(a), bb = w.block(b);
      const Complex eab = ga * (w.at(a, b) - w.mean[ba][bb]), eba = gb * (w.at(b, a) - w.mean[bb][ba]);
      pairCross[k + nPairs * f] += eab * sigmaOf(b, f, gb) + sigmaOf(a, f, ga) * std::conj(eba);
    }
  }
}

constexpr std::size_t kSynapsesPerChunk = 1 << 14;

}  // namespace

Status seriesNetworkStage(const SeriesProblem& p, int requestedThreads, SeriesResult& result,
                          TheoryFailure& failure) {
  const NetworkModel& model = *p.model;
  const std::int32_t n = model.n, nFreq = p.nFreq;
  const std::size_t nPairs = model.pairA.size(), nSyn = model.synTarget.size();
  const SparseWeights w = sparseWeights(model);
  const SeriesStage stage(p, w);
  const std::vector<double> weights = integralWeights(p.freqs, nFreq);
  std::vector<std::int32_t> samples = sampleSynapses(p);
  result.pairCross.assign(nPairs * nFreq, Complex(0.0, 0.0));
  result.total.assign(nSyn, 0.0);
  result.common.assign(nSyn, 0.0);
  std::vector<double> sampledDrift(samples.size(), 0.0);
  std::vector<Complex> pairSecond;

  const double work = (20.0 * kSolved * (static_cast<double>(w.colRow.size()) + n) + 10.0 * nSyn) * nFreq + 1.0;
  const std::int32_t groups = (nFreq + kGroup - 1) / kGroup;
  const std::int32_t chunkCount = (n + kChunkNeurons - 1) / kChunkNeurons;
  const int threads = solvers::threadsFor(requestedThreads, work, 2.0e6, std::max<std::int32_t>(chunkCount, 1));
  // A group of frequencies is solved by every thread, finished one
  // frequency per thread, then every synapse adds its frequencies in
  // increasing order.
  const std::int32_t batch = kGroup;
  GroupWork group(n);
  std::vector<std::unique_ptr<FrequencyWork>> scratch;
  for (int t = 0; t < threads; ++t) scratch.emplace_back(new FrequencyWork(n));
  std::vector<NeuronFactors> factors(static_cast<std::size_t>(n) * batch);
  std::vector<NeuronFactors*> factorsOf(batch);
  for (std::int32_t slot = 0; slot < batch; ++slot) factorsOf[slot] = factors.data() + static_cast<std::size_t>(n) * slot;
  std::vector<FrequencyKernels> kernels(batch);
  std::vector<FrequencyOutcome> outcomes(static_cast<std::size_t>(groups) * kGroup);
  std::vector<Complex> sampled(samples.size() * static_cast<std::size_t>(batch));
  pairSecond.resize(nPairs * static_cast<std::size_t>(groups) * kGroup);
  result.pairCross.resize(pairSecond.size());
  const std::int32_t chunks = static_cast<std::int32_t>((nSyn + kSynapsesPerChunk - 1) / kSynapsesPerChunk);
  // Self-synapses take the second order (O(N) each) while that costs no
  // more than a few passes over W; else the sample holds some of them.
  std::vector<std::int32_t> selves;
  for (std::size_t s = 0; s < nSyn; ++s)
    if (model.synTarget[s] == model.synSource[s] && p.branches[s] != kSeriesNoBranch)
      selves.push_back(static_cast<std::int32_t>(s));
  if (static_cast<double>(selves.size()) * n > 8.0 * (static_cast<double>(w.colRow.size()) + n)) {
    const std::size_t count = std::min<std::size_t>(16, selves.size());
    for (std::size_t k = 0; k < count; ++k) samples.push_back(selves[(2 * k + 1) * selves.size() / (2 * count)]);
    selves.clear();
  }
  std::vector<Complex> selfSecond(selves.size() * static_cast<std::size_t>(batch));
  std::vector<double> selfDrift(selves.size(), 0.0);
  sampledDrift.assign(samples.size(), 0.0);
  sampled.assign(samples.size() * static_cast<std::size_t>(batch), Complex(0.0, 0.0));
  // The kernels in use, 3 * branch + order, and their place among them.
  std::vector<int> kinds;
  int kindOf[9];
  {
    bool used[9] = {};
    for (std::size_t s = 0; s < nSyn; ++s)
      if (p.branches[s] != kSeriesNoBranch)
        used[3 * p.branches[s] + static_cast<int>(orderOf(model.synTarget[s], model.synSource[s]))] = true;
    for (int t = 0; t < 9; ++t) {
      kindOf[t] = used[t] ? static_cast<int>(kinds.size()) : 0;
      if (used[t]) kinds.push_back(t);
    }
  }
  // d = S - |u|^2 of every neuron at every frequency, for the second order.
  std::vector<double> powers(static_cast<std::size_t>(n) * nFreq);
  std::vector<TurnedTarget> turned(static_cast<std::size_t>(n) * batch * std::max<std::size_t>(kinds.size(), 1));

  TIMER_START
  for (std::int32_t f0 = 0; f0 < nFreq; f0 += batch) {
    TIMER_BEGIN
    if (host::interruptPending()) return Status::interrupted;
    const std::int32_t count = std::min(batch, nFreq - f0);
    if (!stage.solveGroup(f0, group, factorsOf.data(), outcomes.data() + f0, threads)) return Status::interrupted;
    solvers::Status status = solvers::runChunks(
        threads, count,
        [&](int thread, std::int32_t slot) {
          const std::int32_t f = f0 + slot;
          if (!outcomes[f].diverged)
            stage.finishFrequency(slot, group, *scratch[thread], factorsOf[slot], result.pairCross.data() + nPairs * f,
                                  pairSecond.data() + nPairs * f, samples, sampled.data() + samples.size() * slot,
                                  selves, selfSecond.data() + selves.size() * slot);
          kernels[slot] = kernelsAt(*p.params, p.freqs[f]);
        },
        [](std::int32_t) { return 1; });
    if (status == solvers::Status::interrupted) return Status::interrupted;
    if (status != solvers::Status::ok) throw std::bad_alloc();
    TIMER_SPLIT
    for (std::int32_t slot = 0; slot < count; ++slot) {
      const FrequencyOutcome& o = outcomes[f0 + slot];
      if (o.diverged) {
        std::snprintf(failure.message, sizeof failure.message,
                      "the network stage's series does not converge at %g cycles/ms: the radius of K less its block "
                      "means is about %.3g (1 or more); use options.network 'exact'",
                      p.freqs[f0 + slot], o.radius);
        return Status::solverFailed;
      }
    }
    // Each kernel in use turned onto every target's factors, so that a
    // synapse forms Re(kernel C) from real products alone.
    status = solvers::runChunks(
        threads, count,
        [&](int, std::int32_t slot) {
          for (std::size_t t = 0; t < kinds.size(); ++t) {
            const Complex k = kernels[slot].k[kinds[t] / 3][kinds[t] % 3];
            turnedOnto(k, factorsOf[slot], n, turned.data() + (static_cast<std::size_t>(slot) * kinds.size() + t) * n);
          }
        },
        [](std::int32_t) { return 0; });
    if (status != solvers::Status::ok) throw std::bad_alloc();
    // The synapses take the group's frequencies with every thread together:
    // its factors stay in the shared cache while the synapses stream past.
    status = solvers::runChunks(
        threads, chunks,
        [&](int, std::int32_t chunk) {
          const std::size_t first = static_cast<std::size_t>(chunk) * kSynapsesPerChunk;
          const std::size_t last = std::min(nSyn, first + kSynapsesPerChunk);
          for (std::int32_t slot = 0; slot < count; ++slot) {
            const NeuronFactors* fs = factorsOf[slot];
            const TurnedTarget* targets = turned.data() + static_cast<std::size_t>(slot) * kinds.size() * n;
            const double weight = weights[f0 + slot];
            const FrequencyKernels& k = kernels[slot];
            for (std::size_t s = first; s < last; ++s) {
              const unsigned char branch = p.branches[s];
              if (branch == kSeriesNoBranch) continue;
              const std::int32_t i = model.synTarget[s], j = model.synSource[s];
              const int order = static_cast<int>(orderOf(i, j));
              const TurnedTarget& ti = targets[static_cast<std::size_t>(kindOf[3 * branch + order]) * n + i];
              const NeuronFactors& fj = fs[j];
              const Complex kernel = k.k[branch][order];
              const int a = w.block(i), b = w.block(j);
              // Re(k g_i) (W_ij - m) d_j + Re(k conj(g_j)) (W_ji - m) d_i + Re(k a_i . conj(b_j)).
              const double kgj = kernel.real() * fj.g.real() + kernel.imag() * fj.g.imag();
              double total = ti.kg * ((model.synWeight[s] - w.mean[a][b]) * fj.d) +
                             kgj * ((w.reverse[s] - w.mean[b][a]) * ti.d);
              total += ti.T[0].real() * fj.L[0].real() + ti.T[0].imag() * fj.L[0].imag() +
                       ti.T[1].real() * fj.L[1].real() + ti.T[1].imag() * fj.L[1].imag() +
                       ti.L[0].real() * fj.Z[0].real() + ti.L[0].imag() * fj.Z[0].imag() +
                       ti.L[1].real() * fj.Z[1].real() + ti.L[1].imag() * fj.Z[1].imag() +
                       ti.v.real() * fj.v.real() + ti.v.imag() * fj.v.imag();
              double common;
              if (i == j) {
                total += (ti.d - p.rates[i]) * kernel.real();
                common = (ti.s - p.rates[i]) * kernel.real();
              } else {
                common = ti.u.real() * fj.u.real() + ti.u.imag() * fj.u.imag();
              }
              result.total[s] += weight * total;
              result.common[s] += weight * common;
            }
          }
        },
        [](std::int32_t) { return 1; });
    if (status == solvers::Status::interrupted) return Status::interrupted;
    if (status != solvers::Status::ok) throw std::bad_alloc();
    TIMER_END
    for (std::int32_t slot = 0; slot < count; ++slot) {
      const FrequencyKernels& k = kernels[slot];
      for (std::int32_t i = 0; i < n; ++i) powers[static_cast<std::size_t>(n) * (f0 + slot) + i] = factorsOf[slot][i].d;
      for (std::size_t e = 0; e < samples.size(); ++e) {
        const std::int32_t s = samples[e];
        const std::int32_t i = model.synTarget[s], j = model.synSource[s];
        const Complex kernel = k.k[p.branches[s]][static_cast<int>(orderOf(i, j))];
        sampledDrift[e] += weights[f0 + slot] * (sampled[samples.size() * slot + e] * kernel).real();
      }
      for (std::size_t e = 0; e < selves.size(); ++e) {
        const std::int32_t s = selves[e];
        const double add =
            weights[f0 + slot] * (selfSecond[selves.size() * slot + e] * k.k[p.branches[s]][static_cast<int>(PairOrder::self)]).real();
        result.total[s] += add;
        selfDrift[e] += add;
      }
    }
  }
  pairSecond.resize(nPairs * nFreq);
  result.pairCross.resize(nPairs * nFreq);
  TIMER_REPORT
  NetworkReport& r = result.report;
  r.taken = NetworkPath::series;
  r.synapseOrder = 1;
  r.pairOrder = 2;
  r.fluctuationRadius = 0.0;
  r.fluctuationFrequency = nFreq > 0 ? p.freqs[0] : 0.0;
  r.iterations = 0;
  for (std::int32_t f = 0; f < nFreq; ++f) {
    if (outcomes[f].radius > r.fluctuationRadius) {
      r.fluctuationRadius = outcomes[f].radius;
      r.fluctuationFrequency = p.freqs[f];
    }
    r.iterations = std::max(r.iterations, outcomes[f].iterations);
  }
  // Where the series converges slowly the synapses take the second order
  // too; the sample's exact second order measures its truncation. Else the
  // second order, formed but not added, bounds what the first omits.
  std::vector<double> truncation;
  double largestSecond = 0.0;  // over the synapses, from their own second order
  double classSecond[4] = {};  // at first order: each class's mean omitted terms
  std::vector<unsigned char> take(model.coupled && nFreq > 0 ? nSyn : 0, 0);
  for (std::size_t s = 0; s < take.size(); ++s)
    take[s] = p.branches[s] != kSeriesNoBranch && (model.synTarget[s] != model.synSource[s] || selves.empty());
  if (model.coupled && nFreq > 0 && std::max(r.fluctuationRadius, p.radiusOfK) > p.synapseSecondOrderAbove) {
    SecondOrderSynapses so;
    std::vector<double> atTarget, atSource, coherent;
    const Status status = secondOrderPass(p, w, powers, kinds, kindOf, take, threads, so, atTarget, atSource, coherent);
    if (status != Status::ok) return status;
    for (std::size_t s = 0; s < nSyn; ++s)
      if (take[s]) {
        result.total[s] += (atTarget[s] + atSource[s]) + coherent[s];
        largestSecond = std::max(largestSecond, std::fabs(atTarget[s] + atSource[s]));
      }
    addCoherentToPairs(p, w, powers, result.pairCross);
    truncation.resize(samples.size());
    for (std::size_t e = 0; e < samples.size(); ++e)
      truncation[e] = sampledDrift[e] - (atTarget[samples[e]] + atSource[samples[e]]);
    r.synapseOrder = 2;
    result.gainRank = so.gain.rank;
    result.powerRank = so.power.rank;
  } else if (model.coupled && nFreq > 0) {
    const Status status = firstOrderOmitted(p, w, powers, kinds, kindOf, take, threads, work, largestSecond, classSecond);
    if (status != Status::ok) return status;
  }
  // What the series leaves out: the first omitted term, and the rest of a
  // geometric series of ratio rho after it.
  const double ratio = std::min(std::max(r.fluctuationRadius, p.radiusOfK), 0.99);
  const double rest = 1.0 / (1.0 - ratio);
  // The largest over every synapse from the sample: its own largest, or
  // the largest of as many normal deviates of the sample's spread.
  double sampleLargest = 0.0, sampleSquares = 0.0;
  double sums[4] = {}, squares[4] = {}, counts[4] = {};
  for (std::size_t e = 0; e < samples.size(); ++e) {
    const std::int32_t s = samples[e];
    const int cls = (model.synSource[s] < model.nA ? 0 : 2) + (model.synTarget[s] < model.nA ? 0 : 1);
    sampleLargest = std::max(sampleLargest, std::fabs(sampledDrift[e]));
    sampleSquares += sampledDrift[e] * sampledDrift[e];
    sums[cls] += sampledDrift[e];
    squares[cls] += sampledDrift[e] * sampledDrift[e];
    counts[cls] += 1.0;
  }
  // At second order the omitted term is the third, about ratio times the
  // second, and the truncation of the low-rank factors adds its own.
  const double omitted = truncation.empty() ? 1.0 : ratio;
  const double extreme = std::sqrt(2.0 * std::log(std::max<double>(2.0, static_cast<double>(nSyn))));
  for (std::size_t e = 0; e < selves.size(); ++e)
    sampleLargest = std::max(sampleLargest, std::fabs(selfDrift[e]) * ratio / omitted);
  const double spreadAll = samples.empty() ? 0.0 : std::sqrt(sampleSquares / static_cast<double>(samples.size()));
  // Every synapse's own second order (or a subset of the rows' bound on
  // it) stands beside the sample's extrapolation, which a sparse mask's
  // tails outgrow (at 8 synapses a neuron the sample's was half the largest).
  result.synapseErrorAbs = std::max({sampleLargest, spreadAll * extreme, largestSecond}) * omitted * rest;
  double cut = 0.0, cutSquares = 0.0, cutSums[4] = {}, cutSquaresOf[4] = {};
  for (std::size_t e = 0; e < truncation.size(); ++e) {
    const std::int32_t s = samples[e];
    const int cls = (model.synSource[s] < model.nA ? 0 : 2) + (model.synTarget[s] < model.nA ? 0 : 1);
    cut = std::max(cut, std::fabs(truncation[e]));
    cutSquares += truncation[e] * truncation[e];
    cutSums[cls] += truncation[e];
    cutSquaresOf[cls] += truncation[e] * truncation[e];
  }
  if (!truncation.empty())
    result.synapseErrorAbs += std::max(cut, std::sqrt(cutSquares / static_cast<double>(truncation.size())) * extreme);
  for (int c = 0; c < 4; ++c) {
    if (counts[c] == 0.0) {
      result.classErrorAbs[c] = result.synapseErrorAbs;
      continue;
    }
    const double mean = sums[c] / counts[c];
    const double spread = std::sqrt(std::max(0.0, squares[c] / counts[c] - mean * mean) / counts[c]);
    result.classErrorAbs[c] = std::max(std::fabs(mean) + spread, classSecond[c]) * omitted * rest;
    if (!truncation.empty()) {
      const double cutMean = cutSums[c] / counts[c];
      const double cutSpread = std::sqrt(std::max(0.0, cutSquaresOf[c] / counts[c] - cutMean * cutMean) / counts[c]);
      result.classErrorAbs[c] += std::fabs(cutMean) + cutSpread;
    }
  }
  // A pair's third-order term and beyond, about ratio/(1 - ratio) times
  // its second, against the pair's largest cross-power.
  r.pairError = 0.0;
  for (std::size_t k = 0; k < nPairs; ++k) {
    double second = 0.0, largest = 0.0;
    for (std::int32_t f = 0; f < nFreq; ++f) {
      second = std::max(second, std::abs(pairSecond[k + nPairs * f]));
      largest = std::max(largest, std::abs(result.pairCross[k + nPairs * f]));
    }
    if (largest > 0.0) r.pairError = std::max(r.pairError, second * ratio * rest / largest);
  }
  return Status::ok;
}

void finishSeriesReport(SeriesResult& result, const double classDrift[4], double largestSynapseDrift) {
  NetworkReport& r = result.report;
  r.classError = 0.0;
  for (int c = 0; c < 4; ++c)
    if (std::isfinite(classDrift[c]) && classDrift[c] != 0.0)
      r.classError = std::max(r.classError, result.classErrorAbs[c] / std::fabs(classDrift[c]));
  r.synapseError = largestSynapseDrift > 0.0 ? result.synapseErrorAbs / largestSynapseDrift : 0.0;
}

namespace {

// rho(E) by power steps from a fixed start, and the outlying eigenvalue of
// the block means refined by fixed-point steps; at one frequency.
// `stop` is asked before every step over W; true ends the steps early.
template <typename Stop>
double radiusAt(const NetworkModel& model, const SparseWeights& w, double frequency, const Complex* susceptibility,
                FrequencyWork& work, const Stop& stop) {
  const std::int32_t n = model.n;
  const double omega = solvers::angularFrequency(frequency);
  for (std::int32_t i = 0; i < n; ++i) work.g[i] = gainOf(model, i, omega, susceptibility[i]);
  const Operator op{w, work.g.data()};
  // Bulk: ||E^k x|| grows as rho^k.
  std::vector<Complex>& x = work.colI;
  std::vector<Complex>& ex = work.colJ;
  for (std::int32_t i = 0; i < n; ++i) x[i] = Complex(1.0 + 0.5 * std::sin(1.0 + i), 0.5 * std::cos(2.0 * i));
  double bulk = 0.0, last = 0.0;
  for (int step = 0; step < 40; ++step) {
    if (stop()) return 0.0;
    op.apply<1, 0>(x.data(), ex.data(), nullptr, nullptr, work.scratchT.data());
    double size = 0.0, before = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
      size += std::norm(ex[i]);
      before += std::norm(x[i]);
    }
    if (size == 0.0 || before == 0.0) break;
    const double ratio = std::sqrt(size / before);
    bulk = step > 0 ? std::sqrt(ratio * last) : ratio;
    last = ratio;
    const double scale = 1.0 / std::sqrt(size);
    for (std::int32_t i = 0; i < n; ++i) x[i] = ex[i] * scale;
  }
  // Outliers: lambda with 1 an eigenvalue of V^T (lambda - E)^-1 U.
  Complex classGain[2] = {};
  for (std::int32_t i = 0; i < n; ++i) classGain[w.block(i)] += work.g[i];
  auto largestEigenvalue = [](const Complex m[2][2], Complex near, bool useNear) {
    const Complex trace = m[0][0] + m[1][1], det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    const Complex root = std::sqrt(trace * trace - 4.0 * det);
    const Complex l1 = 0.5 * (trace + root), l2 = 0.5 * (trace - root);
    if (useNear) return std::abs(l1 - near) <= std::abs(l2 - near) ? l1 : l2;
    return std::abs(l1) >= std::abs(l2) ? l1 : l2;
  };
  Complex meanField[2][2];
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) meanField[a][b] = classGain[a] * w.mean[a][b];
  Complex lambda = largestEigenvalue(meanField, 0.0, false);
  std::vector<Complex>& l = work.x;  // N by 2 interleaved in the first 2N
  std::vector<Complex>& el = work.ex;
  for (int refine = 0; refine < 4 && std::abs(lambda) > 1.05 * bulk && std::abs(lambda) > 0.0; ++refine) {
    // X = (I - E/lambda)^-1 U by x <- U + E x/lambda.
    for (std::int32_t i = 0; i < n; ++i)
      for (int b = 0; b < 2; ++b) l[2 * i + b] = work.g[i] * w.mean[w.block(i)][b];
    for (int step = 0; step < 200; ++step) {
      if (stop()) return 0.0;
      op.apply<2, 0>(l.data(), el.data(), nullptr, nullptr, work.scratchT.data());
      double change = 0.0, size = 0.0;
      for (std::int32_t i = 0; i < n; ++i)
        for (int b = 0; b < 2; ++b) {
          const Complex next = work.g[i] * w.mean[w.block(i)][b] + el[2 * i + b] / lambda;
          change = std::max(change, std::norm(next - l[2 * i + b]));
          size = std::max(size, std::norm(next));
          l[2 * i + b] = next;
        }
      if (change <= 1e-20 * size) break;
    }
    Complex m[2][2] = {};
    for (std::int32_t i = 0; i < n; ++i)
      for (int b = 0; b < 2; ++b) m[w.block(i)][b] += l[2 * i + b];
    lambda = largestEigenvalue(m, lambda, true);
  }
  return std::max(std::abs(lambda), bulk);
}

}  // namespace

Status seriesRadius(const NetworkModel& model, const double* freqs, std::int32_t nFreq, const Complex* susceptibility,
                    int requestedThreads, RadiusAt& result) {
  result = RadiusAt{0.0, std::numeric_limits<double>::quiet_NaN()};
  if (nFreq == 0 || model.synTarget.empty()) return Status::ok;
  const SparseWeights w = sparseWeights(model);
  if (w.colRow.empty()) return Status::ok;
  const std::int32_t n = model.n;
  // The mean-field eigenvalue at every frequency ranks them.
  std::vector<double> meanField(nFreq);
  for (std::int32_t f = 0; f < nFreq; ++f) {
    const double omega = solvers::angularFrequency(freqs[f]);
    Complex classGain[2] = {};
    for (std::int32_t i = 0; i < n; ++i)
      classGain[w.block(i)] += gainOf(model, i, omega, susceptibility[static_cast<std::size_t>(n) * f + i]);
    const Complex m00 = classGain[0] * w.mean[0][0], m01 = classGain[0] * w.mean[0][1];
    const Complex m10 = classGain[1] * w.mean[1][0], m11 = classGain[1] * w.mean[1][1];
    const Complex trace = m00 + m11, root = std::sqrt(trace * trace - 4.0 * (m00 * m11 - m01 * m10));
    meanField[f] = std::max(std::abs(0.5 * (trace + root)), std::abs(0.5 * (trace - root)));
  }
  std::vector<std::int32_t> order(nFreq);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) { return meanField[a] > meanField[b]; });
  // The lowest frequency too: the bulk is largest where |A| is.
  std::vector<std::int32_t> picked(order.begin(), order.begin() + std::min<std::int32_t>(4, nFreq));
  if (std::find(picked.begin(), picked.end(), 0) == picked.end()) picked.push_back(0);
  std::vector<double> radii(picked.size(), 0.0);
  const int threads = solvers::threadsFor(requestedThreads, 1e9, 2.0e6, static_cast<std::int32_t>(picked.size()));
  std::vector<std::unique_ptr<FrequencyWork>> scratch;
  for (int t = 0; t < threads; ++t) scratch.emplace_back(new FrequencyWork(n));
  // The calling thread looks for Ctrl-C before each of its steps, the
  // others stop at their next step after it saw one.
  std::atomic<bool> interrupted{false};
  const solvers::Status status = solvers::runChunks(
      threads, static_cast<std::int32_t>(picked.size()),
      [&](int thread, std::int32_t k) {
        const std::int32_t f = picked[k];
        auto stop = [&interrupted, thread] {
          if (thread == 0 && host::interruptPending()) interrupted.store(true);
          return interrupted.load();
        };
        radii[k] = radiusAt(model, w, freqs[f], susceptibility + static_cast<std::size_t>(n) * f, *scratch[thread], stop);
      },
      [](std::int32_t) { return 1; });
  if (interrupted.load()) return Status::interrupted;
  if (status != solvers::Status::ok) return fromSolver(status);
  for (std::size_t k = 0; k < picked.size(); ++k)
    if (radii[k] > result.radius || std::isnan(result.frequency)) {
      result.radius = radii[k];
      result.frequency = freqs[picked[k]];
    }
  return Status::ok;
}

}  // namespace network_theory
