// The second order in the common input: the cross-power that two neurons
// sharing the common white noise have beyond linear response,
//
//   C2_ab(f) = (c^2 sigma_a^2 sigma_b^2 / 2) int K2_a(f', f - f') conj(K2_b(f', f - f')) df',
//
// the term of second order of the Wiener expansion of each neuron's rate
// conditional on the common noise (sqrt(c) sigma_i times one unit white
// noise), K2 the second-order response of the neuron with its full noise
// (solvers/second_order_response.h). For a != b only: conditional on the
// common noise the two neurons are independent.
//
// The f' integral is a sum over the uniform grid kCommonStep (2 Hz) up to
// |f'| <= kCommonHalfWidth steps (0.8 cycles/ms); C2 is formed there at the
// multiples of kCommonStep up to kCommonOutputs - 1 steps (0.5 cycles/ms),
// interpolated between them by cubic Lagrange polynomials (C2(-f) =
// conj(C2(f)) at the low end) and continued above as C2(f_top) (f_top/f)^2,
// the law it follows there (f^2 C2 still grows by 4 % from 0.5 to 2
// cycles/ms). Measured at 8 and 26 Hz (noiseD 16, dV 0.01): on an f' grid
// twice as fine the term changes by 2e-7 of its largest modulus, on one
// twice as wide by 8e-5, and the interpolation at the odd multiples of
// 1 Hz differs from the term formed there by 1.4e-4 (2e-3 of C2(0) for two
// 26-Hz neurons, whose C2 peaks near 40 Hz). At noiseD 2 the f' sum is as
// close, but C2 peaks sharply at the firing rate and the interpolation
// errs there by up to 7e-3 of the peak.
//
// In the network C2 is a source beside the first-order ones (the private
// part diag(S - |u|^2) and the common u u^H): the cross-power of the
// coupled network is M (C_source) M^H with M = (I - K)^-1 at every
// frequency, so the pairs and the drifts' integrals of C take M C2 M^H,
// those of C0 (without coupling) C2 itself. C2 has rank G, the distinct
// operating points: C2 = B Pi B^T less its diagonal, B_ag = c sigma_a^2 for
// the group g of neuron a, Pi_gh the pair integral of the groups
// (SecondOrderSource in network_cross_power.h). The left-out diagonal is
// taken off the private part (the full S_a already holds every order of a
// neuron with itself); the exact path forms M B beside M, the series path
// (I - K)^-1 B by an iterative solve (propagatedSource).
//
// The mixed terms. With x_i = sqrt(c) sigma_i xi (the common noise) and
// y_i = sum_k W_ik q_i (J_i * ds_k) (the synaptic current's fluctuation,
// its shot part in D_i), the second order of neuron i's rate is
//   1/2 K2_i[x_i + y_i, x_i + y_i] = 1/2 K2_i[x_i, x_i] + K2_i[x_i, y_i] + 1/2 K2_i[y_i, y_i].
// The first gives C2. The second, the mixed term, meets neuron j's train
// through the joint third cumulant of the common noise, the train of i's
// presynaptic k and that of j. Its leading part is k = j, the synapse
// j -> i itself, of order c W (C2 is of order c^2):
//   X_ij(f) = sqrt(c) sigma_i W_ij int K2_i(f', f - f') J_i(f - f') B_j(f', f - f') df',
// J_i = q_i/(1 + i w tauSyn_i), B_j the bicumulant density of (xi at f',
// s_j at f - f', s_j at -f), of order sqrt(c) sigma_j; it enters the source
// at (i, j) and conj at (j, i), through M as C2 does. k != j is of order
// c^(3/2) W^2 or smaller; the term through Cum(xi, xi, s_k) (k's own second
// order) is of order c^2 W. By Gaussian integration by parts,
// Cum(xi(t1), s_j(t2), s_j(t3)) = sqrt(c) sigma_j R_j(t1; t2, t3), R_j the
// response of j's autocovariance to a unit current pulse at t1:
//  - t2 = t3, the spike's own delta: K1_j(t2 - t1), all a Poisson train
//    would have;
//  - t1 < t2 < t3: K1_j(t2 - t1) (rho_j(t3 - t2) - r_j) - r_j K1_j(t3 - t1),
//    rho_j the rate after a spike (the reset forgets the pulse);
//  - t2 < t1 < t3: r_j (h_j(t3 - t1; t1 - t2) - K1_j(t3 - t1)), h_j the rate
//    response to the pulse of a neuron released from the reset at t2: the
//    response solve of K2 with the density after a spike in place of p1 as
//    its source;
//  - t3 < t2: the same with t2 and t3 exchanged.
// solvers::mixedBicumulant and mixedBicumulantTable form B_j whole (its
// transforms there); mixedPairIntegrals the f' integral on the grid of C2,
// CommonInputTerm::prepareMixed and mixedSource the network's source by
// classes of synapses, and the exact path's frequency stage carries a
// model's MixedSource as M X M^H. The theory does not yet enter it: no
// check against simulation has shown it whole, so order 2 is C2 alone and
// the series path has no mixed source at all. Its size, for a synapse
// between an 8-Hz and a 26-Hz neuron (noiseD 16, q 4.9, tauSyn 5) at
// c = 0.1, against the first-order A_i J_i S_j of the same synapse: -1.3 %
// (8-Hz target) and -0.7 % (26-Hz target) below 10 Hz, 10-20 % of it at
// 50-100 Hz. mixedTerm interpolates and continues it above 0.5 cycles/ms
// as C2 is (the 1/f^2 law there is C2's, not yet measured for X). The
// bicumulant's table costs about 2.7 times C2's
// (bench_solvers: 1.9 s on one thread, 1.0 s on four).
#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "grid_coefficients.h"
#include "network_cross_power.h"
#include "network_theory.h"
#include "second_order_response.h"

namespace network_theory {

constexpr double kCommonStep = 0.002;
constexpr std::int32_t kCommonHalfWidth = 400;
constexpr std::int32_t kCommonOutputs = 251;

solvers::WienerGrid commonInputGrid();

// The K2 tables of the distinct operating points (mu_i, D_i) of the
// neurons, and the pair integrals formed from them on demand.
class CommonInputTerm {
 public:
  // params and grid: the continuum neuron of the theory (13 SolverParams).
  // solverFailed when a table is not finite (failedNeuron() says whose).
  // Throws std::bad_alloc when memory runs out.
  Status prepare(const double* params, solvers::GridSize grid, const std::vector<double>& mu,
                 const std::vector<double>& noise, int threads);
  std::int32_t failedNeuron() const { return failed_; }

  // int K2_a conj(K2_b) df' / 2 on `freqs` for neurons a and b (without
  // the factor c^2 sigma_a^2 sigma_b^2), cached by their operating points.
  const std::vector<std::complex<double>>& pairTerm(std::int32_t a, std::int32_t b, const double* freqs,
                                                    std::int32_t nFreq);

  // The distinct operating points and the one of each neuron.
  std::int32_t groups() const { return static_cast<std::int32_t>(tables_.size()); }
  const std::vector<std::int32_t>& groupOf() const { return groupOf_; }

  // After prepare: the bicumulant tables of the groups for the mixed term
  // (mixedBicumulantTable, 32 n (halfWidth + outputs) bytes of working
  // memory per table while it is formed). Same failures as prepare.
  Status prepareMixed(const double* params, solvers::GridSize grid, int threads);
  // The mixed term of a synapse from a neuron of group `source` onto one of
  // group `target` with the kernel q/(1 + i w tauSyn), without its factor
  // c sigma_i sigma_j W_ij, on `freqs` (interpolated as C2 is), cached.
  const std::vector<std::complex<double>>& mixedTerm(std::int32_t target, std::int32_t source, double charge,
                                                     double tauSyn, const double* freqs, std::int32_t nFreq);

 private:
  solvers::WienerGrid grid_{};
  std::int32_t failed_ = -1;
  std::vector<std::int32_t> groupOf_;
  std::vector<std::pair<double, double>> points_;  // (mu, D) of each group
  std::vector<std::vector<std::complex<double>>> tables_, bicumulants_;
  std::map<std::tuple<std::int32_t, std::int32_t, double, double>, std::vector<std::complex<double>>> mixed_;
  std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::complex<double>>> pairs_;
};

// The network's second-order source on `freqs`: b_a = c sigma_a^2 and
// Pi_gh = pairTerm of the groups g and h (Hermitian in g, h). Throws
// std::bad_alloc when its G^2 F entries do not fit.
SecondOrderSource secondOrderSource(CommonInputTerm& term, double inputCorr, const std::vector<double>& sigma,
                                    const double* freqs, std::int32_t nFreq);

// The network's mixed source on `freqs` (prepareMixed done): a class per
// (target group, source group, q, tauSyn of the target) among the
// synapses of nonzero W, factor_s = c sigma_i sigma_j W_s. Throws
// std::bad_alloc when it does not fit.
MixedSource mixedSource(CommonInputTerm& term, const NetworkModel& model, double inputCorr,
                        const std::vector<double>& sigma, const double* freqs, std::int32_t nFreq);

// Y = (I - K)^-1 B (N by G, column-major), K_ij = W_ij g_i with
// g_i = A_i q_i/(1 + i omega tauSyn_i) over the synapses of the model, by
// BiCGSTAB on the sparse I - K to a relative residual of 1e-12: the series
// path's propagated source, without the dense inverse. The pattern of
// I - K is made once; each frequency fills its values. One per thread.
class PropagatedSource {
 public:
  PropagatedSource(const NetworkModel& model, const SecondOrderSource& source);
  ~PropagatedSource();
  PropagatedSource(const PropagatedSource&) = delete;
  PropagatedSource& operator=(const PropagatedSource&) = delete;
  // false when it does not converge.
  bool solve(double frequency, const std::complex<double>* susceptibility, std::vector<std::complex<double>>& y);

 private:
  struct Solver;
  const NetworkModel& model_;
  const SecondOrderSource& source_;
  Solver* solver_;
};

// Half the integral over f' of K2_a conj(K2_b) at the grid's outputs
// m = 0 ... outputs - 1, from the two tables of secondOrderTable.
std::vector<std::complex<double>> pairIntegrals(const solvers::WienerGrid& grid,
                                                const std::vector<std::complex<double>>& a,
                                                const std::vector<std::complex<double>>& b);

// The mixed term of the synapse j -> i at the grid's outputs without its
// factor c sigma_i sigma_j W_ij: the integral over f' of
// K2_i(f', f - f') J_i(f - f') B_j(f', f - f'), J_i = q_i/(1 + i w tauSyn_i),
// from i's table of secondOrderTable and j's of mixedBicumulantTable.
std::vector<std::complex<double>> mixedPairIntegrals(const solvers::WienerGrid& grid,
                                                     const std::vector<std::complex<double>>& k2Target,
                                                     const std::vector<std::complex<double>>& bicumulantSource,
                                                     double charge, double tauSyn);

// The integrals at the outputs, at frequency f (see the header comment).
std::complex<double> interpolateCommon(const solvers::WienerGrid& grid, const std::vector<std::complex<double>>& at,
                                       double f);

}  // namespace network_theory
