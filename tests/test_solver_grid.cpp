// The voltage grid, the reset index and the per-point coefficients shared by
// the three solvers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "grid_coefficients.h"

namespace {

using solvers::Anchoring;
using solvers::DriftVariant;
using solvers::GridProblem;
using solvers::NearZeroTest;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sets only the four entries the grid depends on and leaves the rest zero. The vector has the
// longer layout, the one with conductance entries.
std::vector<double> gridParams(double vLb, double vTh, double dV, double vRe) {
  std::vector<double> p(solvers::kParamsWithConductance, 0.0);
  p[solvers::kVLb] = vLb;
  p[solvers::kVTh] = vTh;
  p[solvers::kDV] = dV;
  p[solvers::kVRe] = vRe;
  return p;
}

struct SizeCase {
  const char* name;
  double vLb, vTh, dV, vRe;
  std::int32_t n, kRe;
};

TEST(GridSize, CountsPointsFromTheQuotientAndRoundsTheResetHalfAway) {
  const SizeCase cases[] = {
      {"ten whole steps", 0.0, 5.0, 0.5, 2.0, 10, 4},
      {"ten and a half steps", 0.0, 5.25, 0.5, 2.0, 10, 4},
      {"0.3 in steps of 0.1 falls just below 3", 0.0, 0.3, 0.1, 0.0, 2, 0},
      {"reset at +2.5 steps", 0.0, 5.0, 0.5, 1.25, 10, 3},
      {"reset at -2.5 steps", 0.0, 5.0, 0.5, -1.25, 10, -3},
      {"reset far above the grid", 0.0, 5.0, 0.5, 50.0, 10, 100},
      {"one point", -1.0, -0.5, 0.5, -1.0, 1, 0},
      {"largest 32-bit count", 0.0, 2147483647.0, 1.0, 0.0, 2147483647, 0},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // No row expects -7, so a field that sizeGrid left unwritten would show.
    solvers::GridSize size{-7, -7};
    ASSERT_EQ(solvers::sizeGrid(gridParams(c.vLb, c.vTh, c.dV, c.vRe).data(), size),
              GridProblem::none);
    EXPECT_EQ(size.n, c.n);
    EXPECT_EQ(size.kRe, c.kRe);
  }
}

struct ProblemCase {
  const char* name;
  double vLb, vTh, dV, vRe;
  GridProblem problem;
};

// A NaN has to land in a definite refusal: as a step it counts as not positive, as a bound it
// leaves no point, and as a reset it is out of range. An infinite threshold counts as too many
// points. The rows at 2^31 sit one past the largest 32-bit value.
TEST(GridSize, RefusesGridsWithoutUsablePoints) {
  const double inf = std::numeric_limits<double>::infinity();
  const ProblemCase cases[] = {
      {"zero step", 0.0, 5.0, 0.0, 0.0, GridProblem::stepNotPositive},
      {"negative step", 5.0, 0.0, -0.5, 0.0, GridProblem::stepNotPositive},
      {"NaN step", 0.0, 5.0, kNaN, 0.0, GridProblem::stepNotPositive},
      {"span below one step", 0.0, 0.4, 0.5, 0.0, GridProblem::noPoint},
      {"threshold below the lower bound", 0.0, -5.0, 0.5, 0.0, GridProblem::noPoint},
      {"NaN threshold", 0.0, kNaN, 0.5, 0.0, GridProblem::noPoint},
      {"NaN lower bound", kNaN, 5.0, 0.5, 0.0, GridProblem::noPoint},
      {"2^31 points", 0.0, 2147483648.0, 1.0, 0.0, GridProblem::tooManyPoints},
      {"infinite threshold", 0.0, inf, 0.5, 0.0, GridProblem::tooManyPoints},
      {"NaN reset", 0.0, 5.0, 0.5, kNaN, GridProblem::resetIndexOutOfRange},
      {"reset 2^31 steps up", 0.0, 5.0, 1.0, 2147483648.0, GridProblem::resetIndexOutOfRange},
      {"reset 2^31 + 1 steps down", 0.0, 5.0, 1.0, -2147483649.0,
       GridProblem::resetIndexOutOfRange},
  };
  for (const ProblemCase& c : cases) {
    SCOPED_TRACE(c.name);
    solvers::GridSize size{-7, -7};
    EXPECT_EQ(solvers::sizeGrid(gridParams(c.vLb, c.vTh, c.dV, c.vRe).data(), size), c.problem);
  }
  // The lowest reset index that still fits 32 bits is accepted; the last row above, one step
  // further down, is refused.
  solvers::GridSize size{0, 0};
  EXPECT_EQ(solvers::sizeGrid(gridParams(0.0, 5.0, 1.0, -2147483648.0).data(), size),
            GridProblem::none);
  EXPECT_EQ(size.kRe, std::numeric_limits<std::int32_t>::min());
}

// Records the voltage before each advance, so the first entry is the anchor itself and the last
// lies n - 1 steps from it.
std::vector<double> walkPoints(const std::vector<double>& params, Anchoring anchoring,
                               std::int32_t n) {
  std::vector<double> points;
  solvers::GridWalk walk = solvers::startWalk(params.data(), anchoring);
  for (std::int32_t k = 0; k < n; ++k, walk.advance()) points.push_back(walk.voltage);
  return points;
}

// Ten points span nine steps, or 4.5. The lower anchor climbs from 0 to 4.5 whatever the threshold
// is, while the other walk descends from vTh: 5 ends at 0.5 and 5.25 at 0.75. So the two walks do
// not visit the same voltages, even when the span is a whole number of steps.
TEST(GridWalk, AnchorsAtTheLowerBoundOrAtTheThreshold) {
  // dV = 0.5 keeps the running sums exact.
  struct Case {
    const char* name;
    double vTh;
    double lowerTop, thresholdBottom;
  } cases[] = {
      {"ten whole steps", 5.0, 4.5, 0.5},
      {"ten and a half steps", 5.25, 4.5, 0.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> params = gridParams(0.0, c.vTh, 0.5, 0.0);
    const std::vector<double> up = walkPoints(params, Anchoring::lowerAnchored, 10);
    EXPECT_EQ(up.front(), 0.0);
    EXPECT_EQ(up.back(), c.lowerTop);
    const std::vector<double> down = walkPoints(params, Anchoring::thresholdAnchored, 10);
    EXPECT_EQ(down.front(), c.vTh);
    EXPECT_EQ(down.back(), c.thresholdBottom);
  }
}

TEST(GridWalk, AccumulatesTheStepRatherThanMultiplyingIt) {
  const std::vector<double> params = gridParams(0.0, 1.0, 0.1, 0.0);
  const std::vector<double> up = walkPoints(params, Anchoring::lowerAnchored, 10);
  double v = 0.0;
  // Nine additions, in the same order as the walk makes them, so that the comparison can be exact.
  for (int k = 1; k < 10; ++k) v = v + 0.1;
  EXPECT_EQ(up.back(), v);
  // Without this difference the test could not tell a running sum from a product.
  EXPECT_NE(up.back(), 9 * 0.1);  // the product rounds differently here
}

// Values chosen so that every term of the drift is exact:
// gL*deltaT*exp(0) = 1, gL*(eL - V) = 2, gIn*gSynScale*(eSyn - V) = 3, muIn = 0.25.
std::vector<double> exactDriftParams() {
  std::vector<double> p(solvers::kParamsWithConductance, 0.0);
  p[solvers::kGL] = 0.5;
  p[solvers::kDeltaT] = 2.0;
  // Equal to the voltage the test evaluates at, which makes the exponent zero.
  p[solvers::kVT] = -1.0;
  p[solvers::kEL] = 3.0;
  p[solvers::kDV] = 0.125;
  p[solvers::kESyn] = 1.0;
  p[solvers::kGSynScale] = 0.5;
  return p;
}

// At v = -1 the drift is 1 + 2 + 3 + 0.25 = 6.25, and gCoef = -drift/(sigma2*gL) = -6.25/1.25 =
// -5. Then aCoef = exp(gCoef*dV) and bCoef = (aCoef - 1)/(gCoef*sigma2). Dropping the conductance
// term leaves 3.25, and gCoef becomes -2.6.
TEST(Coefficients, DriftVariantsTakeOrDropTheConductanceTerm) {
  const std::vector<double> p = exactDriftParams();
  const double v = -1.0;
  const double gIn = 3.0, muIn = 0.25, sigma2 = 2.5;  // sigma2*gL = 1.25
  const auto with = solvers::coefficientsAt(
      solvers::makeCoefficientModel(p.data(), gIn, muIn, sigma2, DriftVariant::withConductance,
                                    NearZeroTest::exactZero),
      v);
  EXPECT_EQ(with.drift, 6.25);
  EXPECT_EQ(with.gCoef, -5.0);
  EXPECT_EQ(with.aCoef, std::exp(-5.0 * 0.125));
  EXPECT_EQ(with.bCoef, (std::exp(-5.0 * 0.125) - 1.0) / (-5.0 * 2.5));

  // Without the conductance term only the first ten entries exist.
  const std::vector<double> ten(p.begin(), p.begin() + solvers::kParamsWithoutConductance);
  const auto without = solvers::coefficientsAt(
      solvers::makeCoefficientModel(ten.data(), 0.0, muIn, sigma2,
                                    DriftVariant::withoutConductance, NearZeroTest::exactZero),
      v);
  EXPECT_EQ(without.drift, 3.25);
  EXPECT_EQ(without.gCoef, -2.6);
}

// With the exponential term underflowing to 0, no conductance term, V = eL
// and sigma2*gL = +-1, gCoef is exactly -muIn/(sigma2*gL).
solvers::PointCoefficients coefficientsForGCoef(double muIn, double sigma2, NearZeroTest test) {
  // The exponent is (0 - 100)/1e-3 = -100000, far below what a double can hold as an exponential,
  // so that term is exactly 0. Passing gIn as 0 removes the conductance term although the variant
  // includes it.
  std::vector<double> p(solvers::kParamsWithConductance, 0.0);
  p[solvers::kGL] = 1.0;
  p[solvers::kDeltaT] = 1e-3;
  p[solvers::kVT] = 100.0;
  p[solvers::kEL] = 0.0;
  p[solvers::kDV] = 0.5;
  return solvers::coefficientsAt(
      solvers::makeCoefficientModel(p.data(), 0.0, muIn, sigma2, DriftVariant::withConductance,
                                    test),
      0.0);
}

// As gCoef goes to 0, (exp(gCoef*dV) - 1)/(gCoef*sigma2) tends to dV/sigma2, here 0.5/sigma2. The
// exact test takes this limit only at zero of either sign; the other takes it for magnitudes
// strictly below 1e-6, so 1e-6 itself keeps the general formula.
TEST(Coefficients, NearZeroTestsChooseTheLimitOfBCoef) {
  struct Case {
    const char* name;
    NearZeroTest test;
    double muIn, sigma2;
    bool limit;
  } cases[] = {
      {"exact: -0", NearZeroTest::exactZero, 0.0, 1.0, true},
      {"exact: +0", NearZeroTest::exactZero, 0.0, -1.0, true},
      {"exact: 5e-7", NearZeroTest::exactZero, -5e-7, 1.0, false},
      {"exact: -5e-7", NearZeroTest::exactZero, 5e-7, 1.0, false},
      {"below 1e-6: 0", NearZeroTest::belowOneMillionth, 0.0, 1.0, true},
      {"below 1e-6: 5e-7", NearZeroTest::belowOneMillionth, -5e-7, 1.0, true},
      {"below 1e-6: -5e-7", NearZeroTest::belowOneMillionth, 5e-7, 1.0, true},
      {"below 1e-6: 1e-6", NearZeroTest::belowOneMillionth, -1e-6, 1.0, false},
      {"below 1e-6: -1e-6", NearZeroTest::belowOneMillionth, 1e-6, 1.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto coef = coefficientsForGCoef(c.muIn, c.sigma2, c.test);
    // Confirms that the row reaches the gCoef it is named for before bCoef is judged. Equality
    // does not tell -0 from +0.
    ASSERT_EQ(coef.gCoef, -c.muIn / c.sigma2);
    // This is 0/0, a NaN, in the rows where gCoef is zero, but those rows expect the limit and
    // never use it.
    const double general = (coef.aCoef - 1.0) / (coef.gCoef * c.sigma2);
    const double limit = 0.5 / c.sigma2;
    EXPECT_EQ(coef.bCoef, c.limit ? limit : general);
    // Near zero the two formulas almost agree, so the rows that expect the general one also
    // require that the values differ; otherwise a pass would not show which was taken.
    if (!c.limit) {
      EXPECT_NE(general, limit);
    }
  }
}

// A NaN muIn makes gCoef NaN. Taking the limit there would return a finite 0.5 and hide the bad
// input, so bCoef must come out NaN under both tests.
TEST(Coefficients, NaNGCoefKeepsTheGeneralFormula) {
  for (NearZeroTest test : {NearZeroTest::exactZero, NearZeroTest::belowOneMillionth}) {
    EXPECT_TRUE(std::isnan(coefficientsForGCoef(kNaN, 1.0, test).bCoef));
  }
}

}  // namespace
