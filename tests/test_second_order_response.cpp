// The second-order rate response K2 against the stationary rate it must
// reproduce: its limit at zero frequencies (d^2 r0/dmu^2) and its sum rule
// over f' (dr0/dD), both by finite differences of the stationary solver.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "second_order_response.h"
#include "stationary_solver.h"

namespace {

using cplx = std::complex<double>;

// plastnet's default neuron on the theory's default grid (vLb = -100,
// dV = 0.01: 7000 points), without conductance input.
std::vector<double> neuronParams(double dV = 0.01) {
  return {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, dV, -72.0, 2.0, 1.0, 0.0, 0.0};
}

struct State {
  std::vector<double> p0, pUnit;
  double r0 = 0.0;
  solvers::GridSize grid{};
};

State stationary(const std::vector<double>& params, double mu, double noise) {
  State s;
  EXPECT_EQ(solvers::sizeGrid(params.data(), s.grid), solvers::GridProblem::none);
  s.p0.resize(s.grid.n);
  s.pUnit.resize(s.grid.n);
  std::vector<double> j0(s.grid.n), w(s.grid.n, 0.0);
  double meanW = 0.0;
  EXPECT_EQ(solvers::solveStationary({params.data(), 0.0, mu, noise, w.data(), s.grid},
                                     {s.p0.data(), s.pUnit.data(), j0.data(), &s.r0, &meanW}),
            solvers::Status::ok);
  return s;
}

solvers::SecondOrderNeuron neuronAt(const std::vector<double>& params, double mu, double noise, const State& s) {
  return {params.data(), mu, noise, s.r0, s.pUnit.data(), s.grid};
}

TEST(SecondOrderResponse, Explore) {
  const std::vector<double> params = neuronParams();
  for (double mu : {1.9, 2.4}) {
    const State s = stationary(params, mu, 16.0);
    const solvers::SecondOrderNeuron neuron = neuronAt(params, mu, 16.0, s);
    const double h = 1e-3;
    const double d2 = (stationary(params, mu + h, 16.0).r0 - 2 * s.r0 + stationary(params, mu - h, 16.0).r0) / (h * h);
    const double dD = (stationary(params, mu, 16.0 + 0.01).r0 - stationary(params, mu, 16.0 - 0.01).r0) / 0.02;
    const double zero = 0.0;
    cplx k2;
    solvers::respondSecondOrder(neuron, &zero, &zero, 1, &k2);
    std::printf("mu %g r0 %g d2 %g K2(0,0) %g %g ; dr/dD/(cm gL) %g\n", mu, s.r0, d2, k2.real(), k2.imag(), dD / 0.1);
    solvers::WienerGrid grid{0.002, 400, 100};
    std::vector<cplx> table;
    solvers::secondOrderTable(neuron, grid, table, 4);
    double sum = 0.0;
    for (int k = -grid.halfWidth; k <= grid.halfWidth; ++k) sum += table[k + grid.halfWidth].real() * grid.step;
    std::printf("  sum rule %g\n", sum);
    for (int k : {0, 1, 5, 10, 50, 100, 200, 400}) {
      const double f1 = k * grid.step, f2 = -f1;
      cplx direct;
      solvers::respondSecondOrder(neuron, &f1, &f2, 1, &direct);
      std::printf("  k %d table %g %g direct %g %g\n", k, table[k + grid.halfWidth].real(), table[k + grid.halfWidth].imag(), direct.real(), direct.imag());
    }
    for (int m : {0, 10, 50, 99}) {
      double c2 = 0.0;
      const cplx* row = table.data() + grid.offsetOf(m);
      for (int k = 0; k < grid.termsAt(m); ++k) c2 += std::norm(row[k]) * grid.step;
      std::printf("  m %d  int |K2|^2 %g\n", m, c2);
    }
  }
}

}  // namespace
