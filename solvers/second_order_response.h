// Second-order rate response of one EIF neuron under white noise, without
// conductance input, to a weak modulation I(t) of the input current:
//
//   r(t) = r0 + int K1(t - t1) I(t1) dt1
//             + 1/2 int int K2(t - t1, t - t2) I(t1) I(t2) dt1 dt2 + ...
//
// so that I = e1 exp(i w1 t) + e2 exp(i w2 t) gives the rate the term
// e1 e2 K2(f1, f2) exp(i (w1 + w2) t), and K2(0, 0) = d^2 r0/dmu^2. K2 is the
// response of the linear solver's threshold integration at f1 + f2 with
// the source -(p1(f1) + p1(f2))/gL in place of -p0/gL, p1(f) being the
// first-order density response of the free (non-refractory) neurons.
// Per unit current squared; K2(f2, f1) = K2(f1, f2) and
// K2(-f1, -f2) = conj(K2(f1, f2)).
//
// Added white current of power density e (two-sided) raises D by
// e/(2 cm gL) and the rate by e/2 times the integral of K2(f, -f) over all
// f, which gives the sum rule  int K2(f, -f) df = (dr0/dD)/(cm gL).
#pragma once

#include <complex>
#include <vector>

#include "grid_coefficients.h"

namespace solvers {

// The neuron and its stationary state (from solveStationary on the same
// params and grid): the 13 SolverParams (the conductance entries unread),
// muIn, sigma2 (= D), r0 and the unit-flux density pUnit.
struct SecondOrderNeuron {
  const double* params;
  double muIn, sigma2;
  double r0;
  const double* pUnit;  // n doubles
  GridSize grid;
};

// The first-order rate response K1 at each of `count` frequencies (the
// linear solver's rate response to a unit current, without conductance).
Status respondFirstOrder(const SecondOrderNeuron& neuron, const double* freqs, std::int32_t count,
                         std::complex<double>* k1);

// K2(f1[e], f2[e]) for e = 0 .. count-1, any signs.
Status respondSecondOrder(const SecondOrderNeuron& neuron, const double* f1, const double* f2, std::int32_t count,
                          std::complex<double>* k2);

// The response of a neuron released from the reset. A neuron spikes at 0
// (refractory until tRef, re-entering at the reset after every later
// spike); a unit current pulse at tau > 0 changes its rate at tau + s by
// h(s; tau), which goes to the stationary neuron's K1(s) as tau grows (the
// pulse meets the stationary density). respondAfterRelease gives
//   H(fPulse, fRelease) = int int (h(s; tau) - K1(s)) exp(-i (w_s s + w_tau tau)) ds dtau,
// w_s = 2 pi fPulse, w_tau = 2 pi fRelease, any signs, fRelease = 0
// included (the difference is integrable in tau): the response solve of K2
// with the density after the spike, less its limit, as its source. K1 here
// is that of the same discrete equations (respondFirstOrderDiscrete),
// whose stationary density differs from the stationary solver's by O(dV).
Status respondAfterRelease(const SecondOrderNeuron& neuron, const double* fPulse, const double* fRelease,
                           std::int32_t count, std::complex<double>* h);

// The rate after a spike at 0 less its limit, transformed:
// int (rho(t) - r) exp(-i w t) dt over t > 0 (the spike at 0 itself not
// included; rho + r/(i w) = F/(1 - F), F the interval transform), with r
// the rate of the same discrete equations; at 0 its limit.
Status rateAfterSpike(const SecondOrderNeuron& neuron, const double* freqs, std::int32_t count,
                      std::complex<double>* rho);

// K1 with the stationary density of the response solver's own equations
// (the limit of the density after a spike) in place of neuron.pUnit r0.
Status respondFirstOrderDiscrete(const SecondOrderNeuron& neuron, const double* freqs, std::int32_t count,
                                 std::complex<double>* k1);

// The rate of the response equations' own stationary density (the limit
// of the rate after a spike); NaN when memory runs out.
double responseRate(const SecondOrderNeuron& neuron);

// The bicumulant density of the unit white noise xi (at f1) and the
// neuron's train s (at f2 and at -(f1 + f2)), per unit of the noise's
// amplitude in the neuron's current:
//   B(f1, f2) = int int Cum(xi(t1), s(t2), s(t3)) exp(-i (w1 (t1 - t3) + w2 (t2 - t3))) dt1 dt2
// over sqrt(c) sigma. By Gaussian integration by parts the cumulant is the
// response R(t1; t2, t3) of the train's autocovariance to a unit current
// pulse at t1, which the reset splits by time order:
//  - t2 = t3: K1(t2 - t1), the spike's own delta: conj(K1(f1));
//  - t1 < t2 < t3: K1(t2 - t1) (rho(t3 - t2) - r) - r K1(t3 - t1) (the
//    reset forgets the pulse): conj(K1(f1)) rho(f3) - r (K1(f3) - K1(-f1))/(i w2);
//  - t2 < t1 < t3: r (h(t3 - t1; t1 - t2) - K1(t3 - t1)): r H(f3, -f2);
//  - and each with t2 and t3 exchanged (f2 and f3 = -(f1 + f2));
// rho, h and H as for rateAfterSpike and respondAfterRelease, K1 and r of
// the response equations (respondFirstOrderDiscrete, responseRate). At
// f1 = 0 it is the derivative in mu of the power density at f2,
// r (1 + 2 Re rho(f2)). Costs about ten solves of n points per entry.
Status mixedBicumulant(const SecondOrderNeuron& neuron, const double* f1, const double* f2, std::int32_t count,
                       std::complex<double>* b);

// The uniform grid of the pair integrals over f' (see secondOrderTable):
// f' = k*step for k = -halfWidth ... halfWidth + m at the output frequency
// m*step, m = 0 ... outputs - 1.
struct WienerGrid {
  double step;
  std::int32_t halfWidth;
  std::int32_t outputs;
  std::int32_t termsAt(std::int32_t m) const { return 2 * halfWidth + m + 1; }
  // Entries of a table: the sum of termsAt(m) over the outputs.
  std::size_t tableSize() const;
  std::size_t offsetOf(std::int32_t m) const;
};

// table[offsetOf(m) + (k + halfWidth)] = K2(k*step, (m - k)*step), for
// every output m and k = -halfWidth ... halfWidth + m. Costs
// halfWidth + outputs first-order solutions, `outputs` adjoint passes and
// (2 halfWidth + outputs) dot products of n terms per output; working
// memory 16 n (halfWidth + outputs) bytes. `threads` as for
// respondLinearly; the table is the same for every count.
Status secondOrderTable(const SecondOrderNeuron& neuron, const WienerGrid& grid, std::vector<std::complex<double>>& table,
                        int threads = 0);

// table[offsetOf(m) + (k + halfWidth)] = mixedBicumulant(k*step, (m - k)*step),
// on the layout of secondOrderTable, the two pulses' responses h by
// adjoint passes over the released densities and over the adjoint weights
// (each as costly as secondOrderTable's pass); working memory
// 32 n (halfWidth + outputs) bytes. The same bits for every thread count.
Status mixedBicumulantTable(const SecondOrderNeuron& neuron, const WienerGrid& grid,
                            std::vector<std::complex<double>>& table, int threads = 0);

}  // namespace solvers
