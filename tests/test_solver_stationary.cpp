// The stationary solver, called directly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "stationary_solver.h"

namespace {

using solvers::kDV;
using solvers::kIntegralScale;
using solvers::kTRef;
using solvers::kVRe;
using solvers::kVTh;

// A realistic neuron in ms, mV, mS/cm^2, uF/cm^2, uA/cm^2 on a whole-number
// grid: 7000 points of 0.01 mV from -100 mV, reset 2800 steps up.
std::vector<double> realisticParams() {
  return {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, 0.01, -72.0, 2.0, 1.0, 0.0, 1.0};
}

// A coarse grid with exact voltages: 10 points of 0.5 from 0.
std::vector<double> coarseParams(double vRe) {
  return {0.1, 1.0, 1.4, 3.0, 1.0, 5.0, 0.0, 0.5, vRe, 2.0, 1.0, 0.0, 1.0};
}

struct Stationary {
  solvers::GridSize grid;
  std::vector<double> p0, pUnit, j0;
  double r0 = 0, meanW = 0;
};

Stationary solve(const std::vector<double>& params, double gIn, double muIn, double sigma2,
                 std::vector<double> wGrid = {}) {
  Stationary s;
  EXPECT_EQ(solvers::sizeGrid(params.data(), s.grid), solvers::GridProblem::none);
  const auto n = static_cast<std::size_t>(s.grid.n);
  if (wGrid.empty()) wGrid.assign(n, 1.0);
  s.p0.assign(n, -1.0);
  s.pUnit.assign(n, -1.0);
  s.j0.assign(n, -1.0);
  const solvers::StationaryInputs in{params.data(), gIn, muIn, sigma2, wGrid.data(), s.grid};
  const solvers::StationaryOutputs out{s.p0.data(), s.pUnit.data(), s.j0.data(), &s.r0, &s.meanW};
  EXPECT_EQ(solvers::solveStationary(in, out), solvers::Status::ok);
  return s;
}

double sum(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s;
}

TEST(StationarySolver, FluxStepsAtTheResetAndTheDensityNormalises) {
  const std::vector<double> p = realisticParams();
  const Stationary s = solve(p, 0.02, 2.5, 16.0);
  ASSERT_EQ(s.grid.n, 7000);
  ASSERT_EQ(s.grid.kRe, 2800);
  for (std::int32_t k = 0; k < s.grid.n; ++k) {
    ASSERT_EQ(s.j0[k], k > s.grid.kRe ? s.r0 : 0.0) << k;
    if (k < s.grid.n - 1) {
      ASSERT_GT(s.pUnit[k], 0.0) << k;
    }
  }
  EXPECT_EQ(s.pUnit.back(), 0.0);
  EXPECT_GT(s.r0, 0.0);
  const double dV = p[kDV];
  EXPECT_NEAR(dV * sum(s.pUnit) * s.r0 + s.r0 * p[kTRef], 1.0, 1e-12);
  // n - kRe equals (vTh - vRe)/dV here, so the refractory part adds r0*tRef.
  EXPECT_NEAR(dV * sum(s.p0), 1.0, 1e-9);
  for (std::int32_t k = 0; k < s.grid.n; ++k) {
    const double refractory = k >= s.grid.kRe ? s.r0 * p[kTRef] / (p[kVTh] - p[kVRe]) : 0.0;
    ASSERT_NEAR(s.p0[k], s.pUnit[k] * s.r0 + refractory, 1e-15) << k;
  }
}

TEST(StationarySolver, MeanWIsTheDensityWeightedMeanWhateverTheIntegralScale) {
  std::vector<double> p = realisticParams();
  std::vector<double> w(7000);
  for (std::size_t k = 0; k < w.size(); ++k) w[k] = std::sin(0.001 * static_cast<double>(k));
  const Stationary base = solve(p, 0.02, 2.5, 16.0, w);
  double weighted = 0.0;
  for (std::size_t k = 0; k < w.size(); ++k) weighted += base.p0[k] * w[k];
  EXPECT_NEAR(base.meanW, weighted / sum(base.p0), 1e-12);

  for (double scale : {7.3, 1e-3, -2.0}) {
    SCOPED_TRACE(scale);
    p[kIntegralScale] = scale;
    const Stationary scaled = solve(p, 0.02, 2.5, 16.0, w);
    EXPECT_EQ(scaled.p0, base.p0);
    EXPECT_EQ(scaled.pUnit, base.pUnit);
    EXPECT_EQ(scaled.j0, base.j0);
    EXPECT_EQ(scaled.r0, base.r0);
    EXPECT_NEAR(scaled.meanW, base.meanW, 1e-14);
  }
}

TEST(StationarySolver, ResetIndexDecidesWhereTheFluxDropsAndTheRefractoryPartLies) {
  struct Case {
    double vRe;
    std::int32_t kRe;
    int firstRefractory;  // first index carrying the refractory part; 10 = none
    bool fluxDrops;
  } cases[] = {{-0.5, -1, 0, false}, {0.0, 0, 0, true}, {2.0, 4, 4, true},
               {4.5, 9, 9, false},   {5.5, 11, 10, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kRe);
    const std::vector<double> p = coarseParams(c.vRe);
    const Stationary s = solve(p, 0.0, 0.5, 4.0);
    ASSERT_EQ(s.grid.n, 10);
    ASSERT_EQ(s.grid.kRe, c.kRe);
    const double refractory = s.r0 * p[kTRef] / (p[kVTh] - c.vRe);
    for (int k = 0; k < 10; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(s.j0[k], c.fluxDrops && k <= c.kRe ? 0.0 : s.r0);
      if (k >= c.firstRefractory)
        EXPECT_NEAR(s.p0[k] - s.pUnit[k] * s.r0, refractory, 1e-14);
      else
        EXPECT_EQ(s.p0[k], s.pUnit[k] * s.r0);
    }
  }
}

TEST(StationarySolver, TheResetFirstReachesTheDensityOneStepBelow) {
  // The density step reads the flux of the upper point: pUnit at kRe still
  // gets the unit flux from above, below kRe the density only decays.
  const std::vector<double> p = coarseParams(2.0);
  const Stationary s = solve(p, 0.0, 0.5, 4.0);
  const std::int32_t kRe = s.grid.kRe;
  const auto model = solvers::makeCoefficientModel(p.data(), 0.0, 0.5, 4.0,
                                                   solvers::DriftVariant::withConductance,
                                                   solvers::NearZeroTest::exactZero);
  auto aCoef = [&](std::int32_t k) {  // exact voltages on this grid
    return solvers::coefficientsAt(model, p[kVTh] - 0.5 * (s.grid.n - 1 - k)).aCoef;
  };
  for (std::int32_t k = 0; k < kRe; ++k) EXPECT_EQ(s.pUnit[k], s.pUnit[k + 1] * aCoef(k + 1)) << k;
  EXPECT_GT(s.pUnit[kRe], s.pUnit[kRe + 1] * aCoef(kRe + 1));
}

TEST(StationarySolver, SinglePointTakesNoStep) {
  // n = 1: r0 = 1/tRef and the density is the refractory part alone.
  std::vector<double> p = {0.1, 1.0, 1.4, 3.0, 1.0, 0.5, 0.0, 0.5, 0.0, 2.0, 1.0, 0.0, 1.0};
  const Stationary s = solve(p, 0.0, 0.5, 4.0, {3.5});
  ASSERT_EQ(s.grid.n, 1);
  EXPECT_EQ(s.r0, 0.5);
  EXPECT_EQ(s.j0[0], 0.5);
  EXPECT_EQ(s.pUnit[0], 0.0);
  EXPECT_EQ(s.p0[0], (0.5 * 2.0) / 0.5);
  EXPECT_EQ(s.meanW, 3.5);

  p[kVRe] = 0.5;  // kRe = 1: no refractory part, an empty density
  const Stationary empty = solve(p, 0.0, 0.5, 4.0, {3.5});
  EXPECT_EQ(empty.p0[0], 0.0);
  EXPECT_TRUE(std::isnan(empty.meanW));
}

TEST(StationarySolver, DegenerateParametersPassIntoTheResults) {
  std::vector<double> p = coarseParams(2.0);
  p[kTRef] = 0.0;
  const Stationary noRefractory = solve(p, 0.0, 0.5, 4.0);
  double fromTheTop = 0.0;  // the order in which the solver sums
  for (auto it = noRefractory.pUnit.rbegin(); it != noRefractory.pUnit.rend(); ++it) fromTheTop += *it;
  EXPECT_EQ(noRefractory.r0, 1.0 / (fromTheTop * 0.5));

  // vRe = vTh rounds the reset index to n or above, so the division by
  // vTh - vRe = 0 never reaches the density.
  p = coarseParams(5.0);
  const Stationary atThreshold = solve(p, 0.0, 0.5, 4.0);
  EXPECT_GE(atThreshold.grid.kRe, atThreshold.grid.n);
  for (std::int32_t k = 0; k < atThreshold.grid.n; ++k)
    EXPECT_EQ(atThreshold.p0[k], atThreshold.pUnit[k] * atThreshold.r0);

  p = coarseParams(2.0);
  p[kIntegralScale] = 0.0;
  EXPECT_TRUE(std::isnan(solve(p, 0.0, 0.5, 4.0).meanW));
}

TEST(StationarySolver, BCoefTakesItsLimitOnlyWhereGCoefIsExactlyZero) {
  // At the top point V = vTh = eL, so the drift is muIn (the exponential term
  // underflows); with tau = 1 pUnit just below the top is bCoef there.
  const double sigma2 = 1.0, dV = 0.5;
  for (double gCoef : {0.0, 5e-7, -5e-7}) {
    SCOPED_TRACE(gCoef);
    const std::vector<double> p = {1.0, 1.0, 1e-3, 100.0, 5.0, 5.0, 0.0, dV, 50.0, 1.0, 1.0, 0.0, 1.0};
    const Stationary s = solve(p, 0.0, -gCoef, sigma2);
    const double general = (std::exp(gCoef * dV) - 1.0) / (gCoef * sigma2);
    EXPECT_EQ(s.pUnit[8], gCoef == 0.0 ? dV / sigma2 : general);
  }
}

}  // namespace
