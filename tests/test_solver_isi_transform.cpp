// The inter-spike-interval transform, called directly.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "isi_transform_solver.h"
#include "stationary_solver.h"

namespace {


constexpr double kPi = 3.14159265;

// The realistic neuron of the stationary tests: 7000 points of 0.01 mV,
// reset 2800 steps up.
std::vector<double> realisticParams() {
  return {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, 0.01, -72.0, 2.0};
}

std::vector<std::complex<double>> transform(const std::vector<double>& params, double muIn,
                                            double sigma2, const std::vector<double>& freqs) {
  solvers::GridSize grid{};
  EXPECT_EQ(solvers::sizeGrid(params.data(), grid), solvers::GridProblem::none);
  std::vector<double> re(freqs.size(), -1.0), im(freqs.size(), -1.0);
  const solvers::IsiInputs in{params.data(), muIn, sigma2, freqs.data(),
                              static_cast<std::int32_t>(freqs.size()), grid};
  EXPECT_EQ(solvers::transformIsi(in, {re.data(), im.data()}), solvers::Status::ok);
  std::vector<std::complex<double>> out;
  for (std::size_t f = 0; f < freqs.size(); ++f) out.emplace_back(re[f], im[f]);
  return out;
}

TEST(IsiTransform, IsOneAtZeroFrequencyAndConjugateAtNegativeFrequencies) {
  const std::vector<double> freqs = {0.0, 0.003, 0.05, 0.4, -0.003, -0.05, -0.4};
  const auto c = transform(realisticParams(), 2.5, 16.0, freqs);
  EXPECT_EQ(c[0].real(), 1.0);
  EXPECT_EQ(c[0].imag(), 0.0);
  for (int f = 1; f <= 3; ++f) {
    SCOPED_TRACE(freqs[f]);
    EXPECT_EQ(c[f + 3].real(), c[f].real());
    EXPECT_EQ(c[f + 3].imag(), -c[f].imag());
    EXPECT_LT(std::abs(c[f]), 1.0);  // the transform of a probability density
  }
}

TEST(IsiTransform, SlopeAtZeroFrequencyGivesTheMeanInterval) {
  // c(omega) = 1 - i*omega*<T> + ..., and <T> = 1/r0 of the stationary state
  // (same neuron, no conductance input; the grids differ by their anchoring).
  std::vector<double> params = realisticParams();
  const double f = 1e-6;
  const auto c = transform(params, 2.5, 16.0, {f});
  const double meanInterval = -c[0].imag() / (2 * kPi * f);

  params.insert(params.end(), {1.0, 0.0, 0.0});
  solvers::GridSize grid{};
  ASSERT_EQ(solvers::sizeGrid(params.data(), grid), solvers::GridProblem::none);
  std::vector<double> w(grid.n, 1.0), p0(grid.n), pUnit(grid.n), j0(grid.n);
  double r0 = 0, meanW = 0;
  ASSERT_EQ(solvers::solveStationary({params.data(), 0.0, 2.5, 16.0, w.data(), grid},
                                     {p0.data(), pUnit.data(), j0.data(), &r0, &meanW}),
            solvers::Status::ok);
  EXPECT_NEAR(meanInterval * r0, 1.0, 1e-3);
}

TEST(IsiTransform, IsZeroWhenNoResetEntersTheGrid) {
  // Grid of 10 points from 0 in steps of 0.5; also n = 1.
  struct Case {
    const char* name;
    double vTh, vRe;
  } cases[] = {{"reset below the grid", 5.0, -0.5},
               {"reset at the top point", 5.0, 4.5},
               {"reset above the grid", 5.0, 7.0},
               {"single point", 0.5, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> p = {0.1, 1.0, 1.4, 3.0, 1.0, c.vTh, 0.0, 0.5, c.vRe, 2.0};
    for (const auto& entry : transform(p, 0.5, 4.0, {0.0, 0.1, -2.0})) {
      EXPECT_EQ(entry.real(), 0.0);
      EXPECT_EQ(entry.imag(), 0.0);
    }
  }
}

// The recurrence spelled out with the shared scalar steps, one frequency at
// a time: the flux step multiplies the purely imaginary factor through its
// zero real part, which decides signed zeros and what an overflowed density
// turns into.
// The steps of the recurrence on one frequency, written out.
solvers::Complex fluxBelow(solvers::Complex j, solvers::Complex p, double dVOmega) {
  return solvers::add(j, solvers::multiply(solvers::Complex{0.0, dVOmega}, p));
}
solvers::Complex densityBelow(solvers::Complex p, solvers::Complex j, double a, double b, double tau) {
  return {(tau * j.re) * b + p.re * a, (tau * j.im) * b + p.im * a};
}

std::complex<double> scalarTransform(const std::vector<double>& p, double muIn, double sigma2, double f) {
  solvers::GridSize grid{};
  EXPECT_EQ(solvers::sizeGrid(p.data(), grid), solvers::GridProblem::none);
  std::vector<double> a(grid.n), b(grid.n);
  const solvers::CoefficientModel model =
      solvers::makeCoefficientModel(p.data(), 0.0, muIn, sigma2, solvers::DriftVariant::withoutConductance,
                                    solvers::NearZeroTest::exactZero);
  solvers::fillLowerAnchoredCoefficients(model, p.data(), grid.n, a.data(), b.data());
  const double tau = p[1] / p[0];
  const double omega = solvers::angularFrequency(f);
  const double dVOmega = p[7] * omega;
  const solvers::Complex reentry = solvers::unitPhasor(p[9] * omega);
  solvers::Complex jA{1.0, 0.0}, pA{0.0, 0.0}, jB{0.0, 0.0}, pB{0.0, 0.0};
  for (std::int32_t k = grid.n - 2; k >= 0; --k) {
    const solvers::Complex jABelow = fluxBelow(jA, pA, dVOmega);
    const solvers::Complex jBBelow = fluxBelow(jB, pB, dVOmega);
    pA = densityBelow(pA, jA, a[k + 1], b[k + 1], tau);
    pB = densityBelow(pB, jB, a[k + 1], b[k + 1], tau);
    jA = jABelow;
    jB = k == grid.kRe ? solvers::Complex{jBBelow.re - reentry.re, jBBelow.im - reentry.im} : jBBelow;
  }
  const solvers::Complex c = solvers::negatedQuotient(jB, jA);
  return {c.re, c.im};
}

bool sameBits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

TEST(IsiTransform, EveryBitAsTheScalarRecurrenceIncludingZeroRealParts) {
  // With finite densities the zero real parts change no bit; once a density
  // overflows they decide between NaNs (the sign of the NaN at a tiny
  // frequency on the coarse grid).
  struct Case {
    const char* name;
    double dV, muIn, sigma2;
  } cases[] = {{"realistic", 0.01, 2.5, 16.0},
               {"overflowing densities", 0.01, -50.0, 0.01},
               {"overflowing densities on a coarse grid", 0.5, -20.0, 16.0}};
  const std::vector<double> freqs = {0.0, -0.0, 1e-300, 0.003, -0.05, 0.4, 1e-9};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> params = realisticParams();
    params[7] = c.dV;
    const auto lanes = transform(params, c.muIn, c.sigma2, freqs);
    for (std::size_t f = 0; f < freqs.size(); ++f) {
      SCOPED_TRACE(freqs[f]);
      const std::complex<double> scalar = scalarTransform(params, c.muIn, c.sigma2, freqs[f]);
      EXPECT_TRUE(sameBits(lanes[f].real(), scalar.real())) << lanes[f].real() << " vs " << scalar.real();
      EXPECT_TRUE(sameBits(lanes[f].imag(), scalar.imag())) << lanes[f].imag() << " vs " << scalar.imag();
    }
  }
}

TEST(IsiTransform, FourPointGridMatchesTheClosedForm) {
  // Four points 0 .. 1.5 in steps of 0.5 (gL = sigma2 = tau = 1), reset at
  // index 1, the exponential term underflowing. The densities read the
  // fluxes of the upper point, so the reset never reaches pB and
  //   jA_0 = 1 + i*dV*omega*(b_3 + b_2 + a_2*b_3),  jB_0 = -exp(-i*omega*tRef),
  // and the transform is exp(-i*omega*tRef)/jA_0. The top point sits at eL:
  // its gCoef is -muIn, and bCoef takes its limit only at exactly zero.
  const double dV = 0.5, tRef = 0.7, f = 0.3;
  const std::vector<double> p = {1.0, 1.0, 1e-3, 100.0, 1.5, 2.0, 0.0, dV, 0.5, tRef};
  const double omega = 2 * kPi * f;
  for (double gCoef : {0.0, 5e-7}) {
    SCOPED_TRACE(gCoef);
    const double b3 = gCoef == 0.0 ? dV : (std::exp(gCoef * dV) - 1.0) / gCoef;
    const double g2 = -(1.5 - 1.0) + gCoef;  // drift at V = 1 is (eL - V) + muIn
    const double a2 = std::exp(g2 * dV), b2 = (a2 - 1.0) / g2;
    const std::complex<double> jA0(1.0, dV * omega * (b3 + b2 + a2 * b3));
    const std::complex<double> expected = std::polar(1.0, -omega * tRef) / jA0;
    const auto c = transform(p, -gCoef, 1.0, {f});
    EXPECT_NEAR(c[0].real(), expected.real(), 1e-14);
    EXPECT_NEAR(c[0].imag(), expected.imag(), 1e-14);
  }
}

}  // namespace
