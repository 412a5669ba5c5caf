// The second-order rate response K2 against the stationary rate it must
// reproduce: its limit at zero frequencies (d^2 r0/dmu^2) and its sum rule
// over f' (dr0/dD), both by central differences of the stationary solver;
// and its first-order densities, solved from below, against the linear
// solver's rate response.
//
// The stationary solver's grid is threshold-anchored, the response
// solvers' coefficients lower-anchored: the two discretisations differ by
// O(dV), which the cases measure at dV = 0.01 and check to halve at 0.005.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "isi_transform_solver.h"
#include "linear_response_solver.h"
#include "second_order_response.h"
#include "stationary_solver.h"

namespace {

using cplx = std::complex<double>;

// plastnet's default neuron (noiseD 16) on the theory's grid, without
// conductance input: bias 1.9 fires at 8 Hz, 2.4 at 26 Hz.
constexpr double kNoise = 16.0;
constexpr double kCmGL = 1.0 * 0.1;

std::vector<double> neuronParams(double dV) {
  return {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, dV, -72.0, 2.0, 1.0, 0.0, 0.0};
}

struct State {
  std::vector<double> params, p0, pUnit;
  double mu = 0.0, r0 = 0.0;
  solvers::GridSize grid{};
  solvers::SecondOrderNeuron neuron() const { return {params.data(), mu, kNoise, r0, pUnit.data(), grid}; }
};

State stationary(double dV, double mu, double noise = kNoise) {
  State s;
  s.params = neuronParams(dV);
  s.mu = mu;
  EXPECT_EQ(solvers::sizeGrid(s.params.data(), s.grid), solvers::GridProblem::none);
  s.p0.resize(s.grid.n);
  s.pUnit.resize(s.grid.n);
  std::vector<double> j0(s.grid.n), w(s.grid.n, 0.0);
  double meanW = 0.0;
  EXPECT_EQ(solvers::solveStationary({s.params.data(), 0.0, mu, noise, w.data(), s.grid},
                                     {s.p0.data(), s.pUnit.data(), j0.data(), &s.r0, &meanW}),
            solvers::Status::ok);
  return s;
}

double rateAt(double dV, double mu, double noise) { return stationary(dV, mu, noise).r0; }

double k2AtZero(const State& s) {
  const double zero = 0.0;
  cplx k2;
  EXPECT_EQ(solvers::respondSecondOrder(s.neuron(), &zero, &zero, 1, &k2), solvers::Status::ok);
  EXPECT_EQ(k2.imag(), 0.0);
  return k2.real();
}

// The integral of K2(f, -f) over all f from the table's output 0 on a grid
// up to |f| = 2, with the tail above it, where K2(f, -f) falls as 1/f^2:
// 2 K2(F, -F) F.
double sumRule(const State& s) {
  const solvers::WienerGrid grid{0.004, 500, 1};
  std::vector<cplx> table;
  EXPECT_EQ(solvers::secondOrderTable(s.neuron(), grid, table), solvers::Status::ok);
  double sum = 0.0;
  for (std::int32_t k = 0; k < grid.termsAt(0); ++k) sum += table[k].real();
  const double top = grid.halfWidth * grid.step;
  return grid.step * sum + 2.0 * table[0].real() * top;
}

struct Case {
  double mu;
  double limitTolerance;  // relative deviation of K2(0, 0) at dV = 0.01
  double sumTolerance;    // relative deviation of the sum rule
};

class SecondOrderAgainstStationary : public ::testing::TestWithParam<Case> {};

// K2(0, 0) = d^2 r0/dmu^2. At 26 Hz the curvature is near its zero (a
// fortieth of the 8-Hz one), so the O(dV) difference of the grids weighs
// more there.
TEST_P(SecondOrderAgainstStationary, LimitAtZeroFrequenciesIsTheCurvatureInMu) {
  const Case c = GetParam();
  double deviation[2];
  for (int g = 0; g < 2; ++g) {
    const double dV = g == 0 ? 0.01 : 0.005, h = 0.01;
    const State s = stationary(dV, c.mu);
    const double curvature = (rateAt(dV, c.mu + h, kNoise) - 2.0 * s.r0 + rateAt(dV, c.mu - h, kNoise)) / (h * h);
    deviation[g] = k2AtZero(s) - curvature;
    if (g == 0) {
      EXPECT_NEAR(k2AtZero(s), curvature, c.limitTolerance * std::fabs(curvature)) << "mu " << c.mu;
    }
  }
  EXPECT_NEAR(deviation[1] / deviation[0], 0.5, 0.1) << "the deviation is the grids' O(dV)";
}

// Added white current of power e raises D by e/(2 cm gL) and the rate by
// (e/2) int K2(f, -f) df. Met within 0.2 % (8 Hz) and 0.3 % (26 Hz) at
// dV = 0.01 and at 0.005.
TEST_P(SecondOrderAgainstStationary, SumRuleOverFrequenciesIsTheSlopeInD) {
  const Case c = GetParam();
  const double dV = 0.01, h = 0.05;
  const double slope = (rateAt(dV, c.mu, kNoise + h) - rateAt(dV, c.mu, kNoise - h)) / (2.0 * h) / kCmGL;
  EXPECT_NEAR(sumRule(stationary(dV, c.mu)), slope, c.sumTolerance * slope) << "mu " << c.mu;
}

INSTANTIATE_TEST_SUITE_P(Rates, SecondOrderAgainstStationary,
                         ::testing::Values(Case{1.9, 0.003, 0.004}, Case{2.4, 0.03, 0.005}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.mu < 2.0 ? std::string("EightHertz") : std::string("TwentySixHertz");
                         });

// The densities solved from below give the linear solver's rate response
// (the same discrete equations solved another way), and the table's
// adjoint weights give the direct second-order solutions, at low and high
// frequencies and both signs.
TEST(SecondOrderResponse, AgreesWithTheLinearSolverAndWithItsTable) {
  const State s = stationary(0.01, 1.9);
  const std::vector<double> freqs = {0.001, 0.01, 0.1, 1.0, 4.0};
  const auto nFreq = static_cast<std::int32_t>(freqs.size());
  std::vector<cplx> k1(nFreq);
  ASSERT_EQ(solvers::respondFirstOrder(s.neuron(), freqs.data(), nFreq, k1.data()), solvers::Status::ok);
  std::vector<double> planes(6 * nFreq), w(s.grid.n, 0.0);
  double* p = planes.data();
  const solvers::ResponseInputs in{s.params.data(), 0.0,  s.mu,        kNoise, w.data(), 1.0, s.r0, s.p0.data(),
                                   s.pUnit.data(),  freqs.data(), nFreq, s.grid};
  ASSERT_EQ(solvers::respondLinearly(in, {{p, p + nFreq}, {p + 2 * nFreq, p + 3 * nFreq}, {p + 4 * nFreq, p + 5 * nFreq}}),
            solvers::Status::ok);
  for (std::int32_t e = 0; e < nFreq; ++e)
    EXPECT_LT(std::abs(k1[e] - cplx(p[e], p[nFreq + e])), 1e-8 * std::abs(k1[e])) << "f " << freqs[e];

  const solvers::WienerGrid grid{0.05, 30, 8};
  std::vector<cplx> table;
  ASSERT_EQ(solvers::secondOrderTable(s.neuron(), grid, table, 3), solvers::Status::ok);
  std::vector<double> f1, f2;
  std::vector<cplx> fromTable;
  for (std::int32_t m : {0, 3, 7})
    for (std::int32_t k : {-30, -4, 0, 2, 30 + m}) {
      f1.push_back(k * grid.step);
      f2.push_back((m - k) * grid.step);
      fromTable.push_back(table[grid.offsetOf(m) + (k + grid.halfWidth)]);
    }
  std::vector<cplx> direct(f1.size());
  ASSERT_EQ(solvers::respondSecondOrder(s.neuron(), f1.data(), f2.data(), static_cast<std::int32_t>(f1.size()),
                                        direct.data()),
            solvers::Status::ok);
  for (std::size_t e = 0; e < direct.size(); ++e)
    EXPECT_LT(std::abs(fromTable[e] - direct[e]), 1e-8 * std::abs(direct[e])) << "f1 " << f1[e] << " f2 " << f2[e];

  std::vector<cplx> oneThread;
  ASSERT_EQ(solvers::secondOrderTable(s.neuron(), grid, oneThread, 1), solvers::Status::ok);
  EXPECT_TRUE(oneThread == table) << "the table is the same bits for every thread count";
}

// The neuron released from the reset, three ways. The rate after a spike,
// less its limit, plus r/(i w) is F/(1 - F) for the interval solver's F
// (the same discrete equations solved another way). A current step applied
// from the spike on changes the rate after the spike by the pulses' sum,
// int h(t - tau; tau) dtau: in transforms H(f, f) + K1(f)/(i w) is the
// derivative in mu of rho + r/(i w), i.e.
//   H(f, f) = d rho(f)/d mu - (K1(f) - K1(0))/(i w),
// which the central differences of rateAfterSpike check (the pulse's
// source, its sign and the re-entry at once). And H stays finite as the
// release time's frequency goes to 0, approaching its value there linearly:
// h goes to K1 at long release times (a pole left by a wrong limit would
// grow tenfold from 1e-3 to 1e-4).
TEST(ReleasedNeuron, AgreesWithTheIntervalTransformAndTheStepInMu) {
  const State s = stationary(0.01, 1.9);
  const std::vector<double> freqs = {-0.05, 0.002, 0.01, 0.05, 0.3};
  const auto nFreq = static_cast<std::int32_t>(freqs.size());
  std::vector<cplx> rho(nFreq);
  ASSERT_EQ(solvers::rateAfterSpike(s.neuron(), freqs.data(), nFreq, rho.data()), solvers::Status::ok);
  const double zero = 0.0;

  std::vector<double> isi(2 * nFreq);
  ASSERT_EQ(solvers::transformIsi({s.params.data(), s.mu, kNoise, freqs.data(), nFreq, s.grid},
                                  {isi.data(), isi.data() + nFreq}, 1),
            solvers::Status::ok);
  // i w (F/(1 - F) - rho) is the rate of the same equations at every f.
  std::vector<cplx> rate(nFreq);
  for (std::int32_t e = 0; e < nFreq; ++e) {
    const cplx f(isi[e], isi[nFreq + e]);
    rate[e] = cplx(0.0, 2.0 * M_PI * freqs[e]) * (f / (1.0 - f) - rho[e]);
    EXPECT_LT(std::abs(rate[e] - rate[0]), 1e-8 * s.r0) << "f " << freqs[e];
  }
  EXPECT_NEAR(rate[0].real(), s.r0, 0.01 * s.r0) << "the discrete rate is the stationary one to O(dV)";
  // The pulse's source is the derivative of the equations in mu to O(dV):
  // 0.1 % below 0.1 cycles per time unit, 0.8 % at 0.3, halving with dV.
  std::vector<cplx> deviation[2];
  for (int g = 0; g < 2; ++g) {
    const State at = g == 0 ? s : stationary(0.005, 1.9);
    const double h = 1e-3;
    std::vector<cplx> up(nFreq), down(nFreq), diagonal(nFreq), k1At(nFreq), k1Zero(1);
    solvers::SecondOrderNeuron above = at.neuron(), below = at.neuron();
    above.muIn += h;
    below.muIn -= h;
    ASSERT_EQ(solvers::rateAfterSpike(above, freqs.data(), nFreq, up.data()), solvers::Status::ok);
    ASSERT_EQ(solvers::rateAfterSpike(below, freqs.data(), nFreq, down.data()), solvers::Status::ok);
    ASSERT_EQ(solvers::respondFirstOrderDiscrete(at.neuron(), &zero, 1, k1Zero.data()), solvers::Status::ok);
    ASSERT_EQ(solvers::respondFirstOrderDiscrete(at.neuron(), freqs.data(), nFreq, k1At.data()), solvers::Status::ok);
    ASSERT_EQ(solvers::respondAfterRelease(at.neuron(), freqs.data(), freqs.data(), nFreq, diagonal.data()),
              solvers::Status::ok);
    for (std::int32_t e = 0; e < nFreq; ++e) {
      const cplx iw(0.0, 2.0 * M_PI * freqs[e]);
      const cplx expected = (up[e] - down[e]) / (2.0 * h) - (k1At[e] - k1Zero[0]) / iw;
      deviation[g].push_back(diagonal[e] - expected);
      if (g == 0) {
        EXPECT_LT(std::abs(diagonal[e] - expected), 0.01 * std::abs(expected)) << "f " << freqs[e];
      }
    }
  }
  for (std::int32_t e = 0; e < nFreq; ++e)
    EXPECT_NEAR(std::abs(deviation[1][e] / deviation[0][e]), 0.5, 0.1) << "the deviation is O(dV); f " << freqs[e];

  const std::vector<double> pulse = {0.0, 0.01, -0.2};
  for (double fs : pulse) {
    const std::vector<double> fPulse(3, fs), fRelease = {0.0, 1e-3, 1e-4};
    std::vector<cplx> released(3);
    ASSERT_EQ(solvers::respondAfterRelease(s.neuron(), fPulse.data(), fRelease.data(), 3, released.data()),
              solvers::Status::ok);
    const double coarse = std::abs(released[1] - released[0]), fine = std::abs(released[2] - released[0]);
    EXPECT_LT(fine, 0.2 * coarse) << "fPulse " << fs;
    EXPECT_LT(coarse, 0.2 * std::abs(released[0])) << "fPulse " << fs;
  }
}

// A constant current shifts the autocovariance of the train by the
// pulses' sum over t1: the bicumulant at f1 = 0 is the derivative in mu of
// the power density r (1 + 2 Re rho(f2)), every time order of it at once
// (the delta alone would give K1(0), the Poisson train's). The pulse's
// source is the derivative in mu to O(dV), as above.
TEST(ReleasedNeuron, BicumulantAtZeroNoiseFrequencyIsTheSlopeOfThePowerDensity) {
  const std::vector<double> f2 = {0.0, 0.004, 0.02, -0.03, 0.1};
  const auto nFreq = static_cast<std::int32_t>(f2.size());
  const std::vector<double> f1(nFreq, 0.0);
  for (double mu : {1.9, 2.4}) {
    const State s = stationary(0.01, mu);
    std::vector<cplx> b(nFreq);
    ASSERT_EQ(solvers::mixedBicumulant(s.neuron(), f1.data(), f2.data(), nFreq, b.data()), solvers::Status::ok);
    const double h = 1e-3;
    auto power = [&](double shift, std::vector<double>& out) {
      solvers::SecondOrderNeuron at = s.neuron();
      at.muIn += shift;
      std::vector<cplx> rho(nFreq);
      ASSERT_EQ(solvers::rateAfterSpike(at, f2.data(), nFreq, rho.data()), solvers::Status::ok);
      const double rate = solvers::responseRate(at);
      for (std::int32_t e = 0; e < nFreq; ++e) out.push_back(rate * (1.0 + 2.0 * rho[e].real()));
    };
    std::vector<double> up, down;
    power(h, up);
    power(-h, down);
    for (std::int32_t e = 0; e < nFreq; ++e) {
      const double slope = (up[e] - down[e]) / (2.0 * h);
      EXPECT_LT(std::abs(b[e] - slope), 0.01 * std::fabs(slope)) << "mu " << mu << " f2 " << f2[e];
    }
  }
}

// The bicumulant's table (adjoint passes) against its direct solves, at
// low and high frequencies, both signs and the entries where a difference
// quotient meets its limit (k = m, and m = 0); the same bits on 1 and 3
// threads.
TEST(ReleasedNeuron, BicumulantTableAgreesWithTheDirectSolves) {
  const State s = stationary(0.01, 1.9);
  const solvers::WienerGrid grid{0.05, 30, 8};
  std::vector<cplx> table, oneThread;
  ASSERT_EQ(solvers::mixedBicumulantTable(s.neuron(), grid, table, 3), solvers::Status::ok);
  std::vector<double> f1, f2;
  std::vector<cplx> fromTable;
  for (std::int32_t m : {0, 3, 7})
    for (std::int32_t k : {-30, -4, 0, 2, m, 30 + m}) {
      f1.push_back(k * grid.step);
      f2.push_back((m - k) * grid.step);
      fromTable.push_back(table[grid.offsetOf(m) + (k + grid.halfWidth)]);
    }
  std::vector<cplx> direct(f1.size());
  ASSERT_EQ(solvers::mixedBicumulant(s.neuron(), f1.data(), f2.data(), static_cast<std::int32_t>(f1.size()),
                                     direct.data()),
            solvers::Status::ok);
  for (std::size_t e = 0; e < direct.size(); ++e)
    EXPECT_LT(std::abs(fromTable[e] - direct[e]), 1e-8 * std::abs(direct[e])) << "f1 " << f1[e] << " f2 " << f2[e];
  ASSERT_EQ(solvers::mixedBicumulantTable(s.neuron(), grid, oneThread, 1), solvers::Status::ok);
  EXPECT_TRUE(oneThread == table) << "the table is the same bits for every thread count";
}

}  // namespace
