#include "network_cross_power.h"

#include <Eigen/Dense>

#include "grid_coefficients.h"

namespace network_theory {

namespace {

using RowMatrix = Eigen::Matrix<Complex, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Vector = Eigen::Matrix<Complex, Eigen::Dynamic, 1>;

}  // namespace

// M = (I - K)^-1 row by row, so that C_ij is one dot product of rows.
struct SpectraWorkspace::Matrices {
  RowMatrix propagator;  // I - K, then M
  RowMatrix scaled;      // M diag(d)
  Vector common;         // v = M u
  Eigen::PartialPivLU<RowMatrix> lu;
  explicit Matrices(std::int32_t n) : propagator(n, n), scaled(n, n), common(n), lu(n) {}
};

SpectraWorkspace::SpectraWorkspace(std::int32_t n) : m(new Matrices(n)) {}
SpectraWorkspace::~SpectraWorkspace() { delete m; }

// C0 = diag(d) + u u^H with u_i = sqrt(c) sigma_i A_i and d_i = S_i - |u_i|^2:
// the common input is rank one, so C = M diag(d) M^H + (M u)(M u)^H and
// C_ij = sum_k M_ik d_k conj(M_jk) + v_i conj(v_j).
void crossSpectraAt(const NetworkModel& model, double frequency, const NeuronColumns& neurons,
                    SpectraWorkspace& work, const FrequencyResult& result) {
  const std::int32_t n = model.n;
  const double omega = solvers::angularFrequency(frequency);
  Vector u(n);
  Eigen::VectorXd own(n);
  for (std::int32_t i = 0; i < n; ++i) {
    u[i] = model.commonAmplitude[i] * neurons.susceptibility[i];
    own[i] = neurons.spectrum[i] - std::norm(u[i]);
  }

  SpectraWorkspace::Matrices& w = *work.m;
  const bool coupled = model.coupled;
  if (coupled) {
    // I - K with K_ij = W_ij A_i J_i, J_i = q_i/(1 + i omega tauSyn_i).
    RowMatrix& p = w.propagator;
    p.setIdentity();
    for (std::int32_t i = 0; i < n; ++i) {
      const Complex gain = neurons.susceptibility[i] * (model.charge[i] / Complex(1.0, omega * model.tauSyn[i]));
      for (std::int32_t j = 0; j < n; ++j) {
        const double weight = model.weights[i + static_cast<std::int64_t>(n) * j];
        if (weight != 0.0) p(i, j) -= weight * gain;
      }
    }
    w.lu.compute(p);
    p = w.lu.inverse();
    w.scaled = p * own.asDiagonal();
    w.common = p * u;
  }

  auto total = [&](std::int32_t i, std::int32_t j) -> Complex {
    if (!coupled) return i == j ? Complex(neurons.spectrum[i], 0.0) : u[i] * std::conj(u[j]);
    // dot() conjugates its left operand: sum_k conj(M_jk) (M diag(d))_ik.
    return w.propagator.row(j).dot(w.scaled.row(i)) + w.common[i] * std::conj(w.common[j]);
  };
  auto withoutCoupling = [&](std::int32_t i, std::int32_t j) -> Complex {
    return i == j ? Complex(neurons.spectrum[i], 0.0) : u[i] * std::conj(u[j]);
  };

  for (std::size_t k = 0; k < model.pairA.size(); ++k) result.pairCross[k] = total(model.pairA[k], model.pairB[k]);
  for (std::size_t s = 0; s < model.synTarget.size(); ++s) {
    const std::int32_t i = model.synTarget[s], j = model.synSource[s];
    result.synapseTotal[s] = total(i, j);
    result.synapseCommon[s] = withoutCoupling(i, j);
  }
}

}  // namespace network_theory
