#include "network_cross_power.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include <map>
#include <utility>

#include <Eigen/Dense>

#include "grid_coefficients.h"

namespace network_theory {

namespace {

using RowMatrix = Eigen::Matrix<Complex, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Vector = Eigen::Matrix<Complex, Eigen::Dynamic, 1>;
using RowMap = Eigen::Map<RowMatrix>;
using ColumnMatrix = Eigen::Matrix<Complex, Eigen::Dynamic, Eigen::Dynamic>;
using RealRowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Complex multiply-adds between two requests to stop: under 0.1 s on one
// core (about 2e9 a second in the inverse at N = 2000); fewer would cost the
// triangular solves their efficiency.
constexpr double kOperationsPerBlock = 1.5e8;
constexpr std::int32_t kPanel = 64;

std::int32_t blockWidth(double operationsPerColumn, std::int32_t columns) {
  const double width = std::floor(kOperationsPerBlock / std::fmax(operationsPerColumn, 1.0));
  return static_cast<std::int32_t>(std::fmax(1.0, std::fmin(width, columns)));
}

// Columns j0 ... j0+width-1 of the LU, rows from j0 down, one column at a
// time: the largest modulus of the column pivots, swapping whole rows.
void factorPanel(RowMap& a, std::int32_t j0, std::int32_t width, std::int32_t* pivots) {
  const std::int32_t n = static_cast<std::int32_t>(a.rows());
  for (std::int32_t j = j0; j < j0 + width; ++j) {
    std::int32_t best = j;
    double largest = -1.0;
    for (std::int32_t i = j; i < n; ++i) {
      const double size = std::norm(a(i, j));
      if (size > largest) {
        largest = size;
        best = i;
      }
    }
    pivots[j] = best;
    if (best != j) a.row(j).swap(a.row(best));
    const Complex pivot = a(j, j);
    if (pivot != Complex(0.0, 0.0))
      for (std::int32_t i = j + 1; i < n; ++i) a(i, j) /= pivot;
    const std::int32_t rest = j0 + width - j - 1;
    if (rest > 0 && j + 1 < n)
      a.block(j + 1, j + 1, n - j - 1, rest).noalias() -= a.col(j).tail(n - j - 1) * a.row(j).segment(j + 1, rest);
  }
}

}  // namespace

const Complex* SecondOrderSource::atFrequency(double frequency) const {
  const auto found = std::lower_bound(freqs.begin(), freqs.end(), frequency);
  return found != freqs.end() && *found == frequency ? at(static_cast<std::int32_t>(found - freqs.begin())) : nullptr;
}

const Complex* MixedSource::atFrequency(double frequency) const {
  const auto found = std::lower_bound(freqs.begin(), freqs.end(), frequency);
  return found != freqs.end() && *found == frequency
             ? chi.data() + static_cast<std::size_t>(classes) * (found - freqs.begin())
             : nullptr;
}

Complex MixedSource::entry(const NetworkModel& model, const Complex* at, std::int32_t i, std::int32_t j) const {
  // The synapses in column-major order: those from j are a run of targets.
  Complex x(0.0, 0.0);
  for (std::size_t s = 0; s < model.synTarget.size(); ++s) {
    if (model.synTarget[s] == i && model.synSource[s] == j) x += factor[s] * at[classOf[s]];
    if (model.synTarget[s] == j && model.synSource[s] == i) x += std::conj(factor[s] * at[classOf[s]]);
  }
  return x;
}

Complex MixedSource::atSynapse(const Complex* at, std::size_t s) const {
  Complex x = factor[s] * at[classOf[s]];
  if (reverse[s] >= 0) x += std::conj(factor[reverse[s]] * at[classOf[reverse[s]]]);
  return x;
}

void MixedSource::indexReverse(const NetworkModel& model) {
  std::map<std::pair<std::int32_t, std::int32_t>, std::int64_t> at;
  for (std::size_t s = 0; s < model.synTarget.size(); ++s) at[{model.synTarget[s], model.synSource[s]}] = s;
  reverse.assign(model.synTarget.size(), -1);
  for (std::size_t s = 0; s < model.synTarget.size(); ++s) {
    const auto found = at.find({model.synSource[s], model.synTarget[s]});
    if (found != at.end()) reverse[s] = found->second;
  }
}

bool invertInBlocks(Complex* data, Complex* inverseData, std::int32_t n, const StopRequest& stop) {
  RowMap a(data, n, n), inverse(inverseData, n, n);
  std::vector<std::int32_t> pivots(n);
  // P A = L U, panel by panel (right-looking), the trailing update in
  // blocks of columns.
  for (std::int32_t k0 = 0; k0 < n; k0 += kPanel) {
    const std::int32_t kb = std::min(kPanel, n - k0), next = k0 + kb, right = n - next;
    factorPanel(a, k0, kb, pivots.data());
    if (stop()) return false;
    if (right == 0) break;
    auto u12 = a.block(k0, next, kb, right);
    a.block(k0, k0, kb, kb).triangularView<Eigen::UnitLower>().solveInPlace(u12);
    const std::int32_t width = blockWidth(static_cast<double>(right) * kb, right);
    for (std::int32_t c0 = 0; c0 < right; c0 += width) {
      const std::int32_t cw = std::min(width, right - c0);
      a.block(next, next + c0, right, cw).noalias() -= a.block(next, k0, right, kb) * a.block(k0, next + c0, kb, cw);
      if (stop()) return false;
    }
  }
  // A^-1 = U^-1 L^-1 P, in blocks of columns of P.
  const std::int32_t width = blockWidth(static_cast<double>(n) * n, n);
  ColumnMatrix b(n, width);
  for (std::int32_t c0 = 0; c0 < n; c0 += width) {
    const std::int32_t cw = std::min(width, n - c0);
    auto block = b.leftCols(cw);
    block.setZero();
    for (std::int32_t c = 0; c < cw; ++c) block(c0 + c, c) = Complex(1.0, 0.0);
    for (std::int32_t j = 0; j < n; ++j)
      if (pivots[j] != j) block.row(j).swap(block.row(pivots[j]));
    a.triangularView<Eigen::UnitLower>().solveInPlace(block);
    a.triangularView<Eigen::Upper>().solveInPlace(block);
    inverse.middleCols(c0, cw) = block;
    if (stop()) return false;
  }
  return true;
}

// M = (I - K)^-1 row by row, so that C_ij is one dot product of rows.
struct SpectraWorkspace::Matrices {
  RowMatrix propagator;  // I - K, then M
  RowMatrix scaled;      // M diag(d)
  Vector common;         // v = M u
  Eigen::PartialPivLU<RowMatrix> lu;
  RowMatrix second, secondPi;  // Y = M B and Y Pi at order 2 (N by G)
  // The power series' real and imaginary parts of its last term and of W
  // times it, sized at its first use.
  RealRowMatrix termRe, termIm, productRe, productIm;
  RowMatrix mixed;             // M X, the mixed source carried (N by N)
  explicit Matrices(std::int32_t n) : propagator(n, n), scaled(n, n), common(n), lu(n) {}
};

SpectraWorkspace::SpectraWorkspace(std::int32_t n) : m(new Matrices(n)) {}
SpectraWorkspace::~SpectraWorkspace() { delete m; }

namespace {

// A_i J_i, the gain of neuron i's row of K.
Complex gainOf(const NetworkModel& model, const Complex* susceptibility, double omega, std::int32_t i) {
  return susceptibility[i] * (model.charge[i] / Complex(1.0, omega * model.tauSyn[i]));
}

// The terms m of the power series that bound what it leaves out by
// model.powerTolerance, from the row-sum norm kappa of K; 0 where the LU is
// wanted (no tolerance, kappa >= 1 or more than kMostPowerTerms terms).
std::int32_t powerTerms(const NetworkModel& model, const Complex* susceptibility, double omega) {
  if (!(model.powerTolerance > 0.0)) return 0;
  std::vector<double> rowSum(model.n, 0.0);
  for (std::size_t s = 0; s < model.synTarget.size(); ++s) rowSum[model.synTarget[s]] += model.synWeight[s];
  double kappa = 0.0;
  for (std::int32_t i = 0; i < model.n; ++i)
    kappa = std::fmax(kappa, std::abs(gainOf(model, susceptibility, omega, i)) * rowSum[i]);
  if (!(kappa < 1.0)) return 0;
  double left = kappa;  // kappa^(m+1) / kappa
  for (std::int32_t m = 1; m <= kMostPowerTerms; ++m) {
    left *= kappa;
    if (left <= model.powerTolerance * (1.0 - kappa)) return m;
  }
  return 0;
}

// M = I + K (I + K (... (I + K))), m factors of K, into w.propagator. K =
// diag(g) W with W real: each term takes W X in real arithmetic, the real
// and imaginary parts of X apart (every synapse j -> i adds W_ij times row
// j to row i, in the synapses' order), and then the rows' gains, X <- I +
// diag(g) (W X). On large networks `stop` is asked after each term (false:
// stopped, w.propagator unfinished).
bool powerSeries(const NetworkModel& model, const Complex* susceptibility, double omega, std::int32_t terms,
                 SpectraWorkspace::Matrices& w, const StopRequest& stop) {
  const std::int32_t n = model.n;
  for (RealRowMatrix* m : {&w.termRe, &w.termIm, &w.productRe, &w.productIm})
    if (m->rows() != n) m->resize(n, n);
  std::vector<Complex> gain(n);
  for (std::int32_t i = 0; i < n; ++i) gain[i] = gainOf(model, susceptibility, omega, i);
  w.termRe.setIdentity();
  w.termIm.setZero();
  for (std::int32_t term = 0; term < terms; ++term) {
    w.productRe.setZero();
    w.productIm.setZero();
    for (std::size_t s = 0; s < model.synTarget.size(); ++s) {
      const double weight = model.synWeight[s];
      if (weight == 0.0) continue;
      const std::int32_t i = model.synTarget[s], j = model.synSource[s];
      w.productRe.row(i) += weight * w.termRe.row(j);
      w.productIm.row(i) += weight * w.termIm.row(j);
    }
    for (std::int32_t i = 0; i < n; ++i) {
      const double gr = gain[i].real(), gi = gain[i].imag();
      w.termRe.row(i) = gr * w.productRe.row(i) - gi * w.productIm.row(i);
      w.termIm.row(i) = gr * w.productIm.row(i) + gi * w.productRe.row(i);
      w.termRe(i, i) += 1.0;
    }
    if (n >= kBlockedFrom && stop()) return false;
  }
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j < n; ++j) w.propagator(i, j) = Complex(w.termRe(i, j), w.termIm(i, j));
  return true;
}

}  // namespace

// C0 = diag(d) + u u^H with u_i = sqrt(c) sigma_i A_i and d_i = S_i - |u_i|^2:
// the common input is rank one, so C = M diag(d) M^H + (M u)(M u)^H and
// C_ij = sum_k M_ik d_k conj(M_jk) + v_i conj(v_j).
bool crossSpectraAt(const NetworkModel& model, double frequency, const NeuronColumns& neurons,
                    SpectraWorkspace& work, const FrequencyResult& result, const StopRequest& stop) {
  const std::int32_t n = model.n;
  const double omega = solvers::angularFrequency(frequency);
  Vector u(n);
  Eigen::VectorXd own(n);
  for (std::int32_t i = 0; i < n; ++i) {
    u[i] = model.commonAmplitude[i] * neurons.susceptibility[i];
    own[i] = neurons.spectrum[i] - std::norm(u[i]);
  }
  // Order 2: the source gains B Pi B^T less its diagonal (SecondOrderSource).
  const Complex* pi = model.secondOrder != nullptr ? model.secondOrder->atFrequency(frequency) : nullptr;
  const SecondOrderSource* second = pi != nullptr ? model.secondOrder : nullptr;
  const std::int32_t groups = second != nullptr ? second->groups : 0;
  auto secondSource = [&](std::int32_t a, std::int32_t b) {
    return (second->weight[a] * second->weight[b]) * pi[second->groupOf[a] + groups * second->groupOf[b]];
  };
  if (second != nullptr)
    for (std::int32_t i = 0; i < n; ++i) own[i] -= secondSource(i, i).real();

  const Complex* chi = model.mixed != nullptr ? model.mixed->atFrequency(frequency) : nullptr;
  const MixedSource* mixed = chi != nullptr ? model.mixed : nullptr;

  SpectraWorkspace::Matrices& w = *work.m;
  const bool coupled = model.coupled;
  const std::int32_t terms = coupled ? powerTerms(model, neurons.susceptibility, omega) : 0;
  if (coupled && terms > 0) {
    if (!powerSeries(model, neurons.susceptibility, omega, terms, w, stop)) return false;
    w.scaled = w.propagator * own.asDiagonal();
    w.common = w.propagator * u;
  } else if (coupled) {
    // I - K with K_ij = W_ij A_i J_i, J_i = q_i/(1 + i omega tauSyn_i).
    RowMatrix& p = w.propagator;
    p.setIdentity();
    for (std::int32_t i = 0; i < n; ++i) {
      const Complex gain = gainOf(model, neurons.susceptibility, omega, i);
      for (std::int32_t j = 0; j < n; ++j) {
        const double weight = model.weights[i + static_cast<std::int64_t>(n) * j];
        if (weight != 0.0) p(i, j) -= weight * gain;
      }
    }
    if (n < kBlockedFrom) {
      w.lu.compute(p);
      p = w.lu.inverse();
    } else {
      if (!invertInBlocks(p.data(), w.scaled.data(), n, stop)) return false;
      p.swap(w.scaled);
    }
    w.scaled = p * own.asDiagonal();
    w.common = p * u;
  }
  if (coupled && second != nullptr) {
    // Y = M B column by group, then Y Pi: M B Pi B^T M^H = (Y Pi) Y^H.
    const RowMatrix& p = w.propagator;
    w.second.setZero(n, groups);
    for (std::int32_t i = 0; i < n; ++i)
      for (std::int32_t a = 0; a < n; ++a) w.second(i, second->groupOf[a]) += p(i, a) * second->weight[a];
    w.secondPi = w.second * Eigen::Map<const ColumnMatrix>(pi, groups, groups);
  }
  if (coupled && chi != nullptr) {
    const RowMatrix& p = w.propagator;
    // M X, synapse by synapse: x_s at (i, j) adds x_s M(:, i) to column j,
    // conj(x_s) at (j, i) conj(x_s) M(:, j) to column i.
    w.mixed.setZero(n, n);
    for (std::size_t s = 0; s < model.synTarget.size(); ++s) {
      const std::int32_t i = model.synTarget[s], j = model.synSource[s];
      const Complex x = mixed->factor[s] * chi[mixed->classOf[s]];
      if (x == Complex(0.0, 0.0)) continue;
      w.mixed.col(j) += x * p.col(i);
      w.mixed.col(i) += std::conj(x) * p.col(j);
    }
  }

  auto total = [&](std::int32_t i, std::int32_t j) -> Complex {
    if (!coupled) return i == j ? Complex(neurons.spectrum[i], 0.0) : u[i] * std::conj(u[j]);
    // dot() conjugates its left operand: sum_k conj(M_jk) (M diag(d))_ik.
    return w.propagator.row(j).dot(w.scaled.row(i)) + w.common[i] * std::conj(w.common[j]);
  };
  auto withoutCoupling = [&](std::int32_t i, std::int32_t j) -> Complex {
    return i == j ? Complex(neurons.spectrum[i], 0.0) : u[i] * std::conj(u[j]);
  };
  // Order 2's share: C2 itself without coupling, (Y Pi) Y^H with it.
  auto secondWithout = [&](std::int32_t i, std::int32_t j) {
    return i == j ? Complex(0.0, 0.0) : secondSource(i, j);
  };
  auto secondTotal = [&](std::int32_t i, std::int32_t j) {
    return coupled ? w.second.row(j).dot(w.secondPi.row(i)) : secondWithout(i, j);
  };

  // The mixed term's share: X without coupling, (M X) M^H with it.
  // A neuron with itself keeps its power density without coupling.
  auto mixedWithout = [&](std::int32_t i, std::int32_t j) {
    return i == j ? Complex(0.0, 0.0) : mixed->entry(model, chi, i, j);
  };
  auto mixedTotal = [&](std::int32_t i, std::int32_t j) {
    return coupled ? w.propagator.row(j).dot(w.mixed.row(i)) : mixedWithout(i, j);
  };

  for (std::size_t k = 0; k < model.pairA.size(); ++k) {
    result.pairCross[k] = total(model.pairA[k], model.pairB[k]);
    if (second != nullptr) result.pairCross[k] += secondTotal(model.pairA[k], model.pairB[k]);
    if (mixed != nullptr) result.pairCross[k] += mixedTotal(model.pairA[k], model.pairB[k]);
  }
  const bool listed = !model.synapsePair.empty();
  // Each total is a dot product of N terms.
  const std::size_t perBlock = static_cast<std::size_t>(blockWidth(coupled ? n : 1, 1 << 30));
  for (std::size_t s = 0; s < model.synTarget.size(); ++s) {
    if (s % perBlock == perBlock - 1 && n >= kBlockedFrom && stop()) return false;
    const std::int32_t i = model.synTarget[s], j = model.synSource[s];
    // A listed pair's value holds the order-2 shares already, added in the same order.
    const bool fromPair = listed && model.synapsePair[s] >= 0;
    result.synapseTotal[s] = fromPair ? result.pairCross[model.synapsePair[s]] : total(i, j);
    result.synapseCommon[s] = withoutCoupling(i, j);
    if (second != nullptr) {
      if (!fromPair) result.synapseTotal[s] += secondTotal(i, j);
      result.synapseCommon[s] += secondWithout(i, j);
    }
    if (mixed != nullptr) {
      const Complex own = i == j ? Complex(0.0, 0.0) : mixed->atSynapse(chi, s);
      if (!fromPair) result.synapseTotal[s] += coupled ? mixedTotal(i, j) : own;
      result.synapseCommon[s] += own;
    }
  }
  return true;
}

}  // namespace network_theory
