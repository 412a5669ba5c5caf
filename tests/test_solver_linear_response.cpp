// The linear-response solver, called directly and fed by the stationary
// solver as a calling script would.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "linear_response_solver.h"
#include "stationary_solver.h"

namespace {

using cplx = std::complex<double>;
using solvers::kDV;
using solvers::kGSynScale;
using solvers::kIntegralScale;
using solvers::kTRef;
using solvers::kVRe;

constexpr double kPi = 3.14159265;

// The realistic neuron of the stationary tests: 7000 points of 0.01 mV,
// reset 2800 steps up, conductance input reversing at 0 mV.
std::vector<double> realisticParams() {
  return {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, 0.01, -72.0, 2.0, 5.0, 0.0, 1.0};
}

struct StationaryState {
  std::vector<double> p0, pUnit;
  double r0 = 0, meanW = 0;
};

solvers::GridSize gridOf(const std::vector<double>& params) {
  solvers::GridSize grid{};
  EXPECT_EQ(solvers::sizeGrid(params.data(), grid), solvers::GridProblem::none);
  return grid;
}

StationaryState stationary(const std::vector<double>& params, double gIn, double muIn,
                           double sigma2, const std::vector<double>& wGrid) {
  const solvers::GridSize grid = gridOf(params);
  StationaryState s;
  s.p0.resize(grid.n);
  s.pUnit.resize(grid.n);
  std::vector<double> j0(grid.n);
  EXPECT_EQ(solvers::solveStationary({params.data(), gIn, muIn, sigma2, wGrid.data(), grid},
                                     {s.p0.data(), s.pUnit.data(), j0.data(), &s.r0, &s.meanW}),
            solvers::Status::ok);
  return s;
}

struct Responses {
  std::vector<cplx> rate, g, vMean;
};

struct Call {
  std::vector<double> params;
  double gIn, muIn, sigma2;
  std::vector<double> wGrid;
  double muAmp;
  StationaryState state;
};

Responses respond(const Call& c, const std::vector<double>& freqs) {
  const auto nFreq = freqs.size();
  std::vector<double> planes(6 * nFreq, -1.0);
  double* plane = planes.data();
  const solvers::ResponseColumns out{{plane, plane + nFreq},
                                     {plane + 2 * nFreq, plane + 3 * nFreq},
                                     {plane + 4 * nFreq, plane + 5 * nFreq}};
  const solvers::ResponseInputs in{c.params.data(), c.gIn,        c.muIn,
                                   c.sigma2,        c.wGrid.data(), c.muAmp,
                                   c.state.r0,      c.state.p0.data(), c.state.pUnit.data(),
                                   freqs.data(),    static_cast<std::int32_t>(nFreq),
                                   gridOf(c.params)};
  EXPECT_EQ(solvers::respondLinearly(in, out), solvers::Status::ok);
  Responses r;
  for (std::size_t j = 0; j < nFreq; ++j) {
    r.rate.emplace_back(out.rateResp.re[j], out.rateResp.im[j]);
    r.g.emplace_back(out.gResp.re[j], out.gResp.im[j]);
    r.vMean.emplace_back(out.vMeanResp.re[j], out.vMeanResp.im[j]);
  }
  return r;
}

// The realistic neuron in a self-consistent state: gIn = meanW.
Call realisticCall(std::vector<double> params = realisticParams(), double muAmp = 0.1) {
  Call c;
  c.params = std::move(params);
  c.muIn = 2.5;
  c.sigma2 = 16.0;
  c.muAmp = muAmp;
  const std::int32_t n = gridOf(c.params).n;
  c.wGrid.resize(n);
  for (std::int32_t k = 0; k < n; ++k) c.wGrid[k] = 0.05 * (1.0 + std::tanh(0.01 * (k - 4000.0)));
  c.gIn = stationary(c.params, 0.0, c.muIn, c.sigma2, c.wGrid).meanW;
  c.state = stationary(c.params, c.gIn, c.muIn, c.sigma2, c.wGrid);
  return c;
}

void expectAllZero(const Responses& r) {
  for (const auto* list : {&r.rate, &r.g, &r.vMean})
    for (const cplx& v : *list) {
      EXPECT_EQ(v.real(), 0.0);
      EXPECT_EQ(v.imag(), 0.0);
    }
}

bool allNaN(const Responses& r, std::size_t j) {
  return std::isnan(r.rate[j].real()) && std::isnan(r.g[j].real()) &&
         std::isnan(r.vMean[j].real());
}

bool allFinite(const Responses& r, std::size_t j) {
  return std::isfinite(std::abs(r.rate[j])) && std::isfinite(std::abs(r.g[j])) &&
         std::isfinite(std::abs(r.vMean[j]));
}

// Two grid points with the reset off the grid: the driven solutions have no
// flux at the bottom, so the rate factors vanish and everything follows from
// the densities one step below the top, pMu_0 and pG_0, in closed form.
struct TwoPoint {
  cplx gResp, vMeanResp;
};

TwoPoint twoPointResponse(const Call& c, double bTop, double f) {
  const std::vector<double>& p = c.params;
  const double gL = p[0], vTh = p[5], vLb = p[6], dV = p[7], scale = p[10], eSyn = p[11];
  const double stationaryTop = c.state.pUnit[1] * c.state.r0;
  const double pMu0 = bTop * -(stationaryTop * (c.muAmp / gL));
  const double pG0 = bTop * (stationaryTop * (vTh - eSyn));  // threshold-anchored top
  const double weight = dV * (c.wGrid[0] - c.gIn) / scale;
  const cplx driveMu = weight * pMu0, driveG = weight * pG0;
  const double relaxRate = (c.muAmp / gL + c.state.p0[0] + c.state.p0[1]) * dV / scale;
  const cplx gResp = driveMu / (cplx(relaxRate, 2 * kPi * f) - (p[kGSynScale] / gL) * driveG);
  return {gResp, dV * vLb * (pMu0 + gResp * pG0)};  // lower-anchored V_0 = vLb
}

Call twoPointCall(std::vector<double> params, double gIn, double muIn, double sigma2) {
  Call c;
  c.params = std::move(params);
  c.gIn = gIn;
  c.muIn = muIn;
  c.sigma2 = sigma2;
  c.wGrid = {2.0, -1.0};
  c.muAmp = 0.6;
  c.state.r0 = 0.7;
  c.state.p0 = {0.3, 0.5};
  c.state.pUnit = {1e300, 0.8};  // element 0 is never read
  return c;
}

void expectTwoPoint(const Call& c, double bTop, double f) {
  const Responses r = respond(c, {f});
  const TwoPoint expected = twoPointResponse(c, bTop, f);
  EXPECT_EQ(r.rate[0].real(), 0.0);
  EXPECT_EQ(r.rate[0].imag(), 0.0);
  EXPECT_NEAR(r.g[0].real(), expected.gResp.real(), 1e-14);
  EXPECT_NEAR(r.g[0].imag(), expected.gResp.imag(), 1e-14);
  EXPECT_NEAR(r.vMean[0].real(), expected.vMeanResp.real(), 1e-14);
  EXPECT_NEAR(r.vMean[0].imag(), expected.vMeanResp.imag(), 1e-14);
}

TEST(LinearResponse, TwoPointGridMatchesTheClosedForm) {
  // Lower-anchored grid 1, 1.5 (vTh = 2), reset 7 steps up.
  const std::vector<double> p = {0.5, 1.5, 1.0, 2.0, 0.25, 2.0, 1.0, 0.5, 4.5, 1.3, 2.5, -0.75, 0.8};
  const double gIn = 0.4, muIn = 0.9, sigma2 = 1.7, vTop = 1.5;
  const double drift = p[0] * p[2] * std::exp((vTop - p[3]) / p[2]) +
                       ((gIn * p[12] * (p[11] - vTop) + p[0] * (p[4] - vTop)) + muIn);
  const double gCoef = -drift / (sigma2 * p[0]);
  const double bTop = (std::exp(gCoef * p[7]) - 1.0) / (gCoef * sigma2);
  // tau = cm/gL = 3 enters only through tau*flux, which is 0 for the driven pairs.
  for (double f : {0.05, -0.4}) {
    SCOPED_TRACE(f);
    expectTwoPoint(twoPointCall(p, gIn, muIn, sigma2), bTop, f);
  }
}

TEST(LinearResponse, BCoefTakesItsLimitBelowOneMillionth) {
  // The top point 1.5 sits at eL with the exponential term underflowing and
  // no conductance input, so gCoef there is -muIn (gL = sigma2 = 1).
  const std::vector<double> p = {1.0, 1.0, 1e-3, 100.0, 1.5, 2.0, 1.0, 0.5, 4.5, 1.3, 2.5, -0.75, 0.8};
  for (double gCoef : {0.0, 5e-7, -5e-7, 1e-6, -1e-6}) {
    SCOPED_TRACE(gCoef);
    const bool limit = std::fabs(gCoef) < 1e-6;
    const double bTop = limit ? 0.5 : (std::exp(gCoef * 0.5) - 1.0) / gCoef;
    expectTwoPoint(twoPointCall(p, 0.0, -gCoef, 1.0), bTop, 0.05);
  }
}

TEST(LinearResponse, ZeroModulationGivesZeroResponses) {
  expectAllZero(respond(realisticCall(realisticParams(), 0.0), {0.001, 0.02, 0.3}));
}

TEST(LinearResponse, SinglePointGivesZeroResponses) {
  Call c = twoPointCall({0.5, 1.5, 1.0, 2.0, 0.25, 1.5, 1.0, 0.5, 1.0, 1.3, 2.5, -0.75, 0.8},
                        0.4, 0.9, 1.7);
  ASSERT_EQ(gridOf(c.params).n, 1);
  expectAllZero(respond(c, {0.05, -0.4}));
}

TEST(LinearResponse, ZeroFrequencyIsNaNOnlyWhenTheResetCancelsTheThresholdFlux) {
  const Responses inside = respond(realisticCall(), {0.0, 0.01});
  EXPECT_TRUE(allNaN(inside, 0));
  EXPECT_TRUE(allFinite(inside, 1));
  // Resets at -3 steps, at the top point and above the grid enter no step.
  for (double vRe : {-100.03, -30.01, -20.0}) {
    SCOPED_TRACE(vRe);
    std::vector<double> p = realisticParams();
    p[kVRe] = vRe;
    EXPECT_TRUE(allFinite(respond(realisticCall(p), {0.0}), 0));
  }
}

TEST(LinearResponse, RefractoryRampLiesFromTheResetIndexUp) {
  // With kRe >= n neither the reset nor the ramp exists, so tRef changes
  // nothing; with kRe = n - 1 the ramp holds the top point.
  for (double vRe : {-30.0, -30.01}) {
    SCOPED_TRACE(vRe);
    std::vector<double> p = realisticParams();
    p[kVRe] = vRe;
    Call c = realisticCall(p);
    const Responses base = respond(c, {0.02});
    c.params[kTRef] = 5.0;
    const Responses longer = respond(c, {0.02});
    if (vRe == -30.0)
      EXPECT_EQ(longer.vMean, base.vMean);
    else
      EXPECT_NE(longer.vMean, base.vMean);
  }
}

TEST(LinearResponse, WithoutConductanceFeedbackTheRateIgnoresTheProfile) {
  std::vector<double> p = realisticParams();
  p[kGSynScale] = 0.0;
  Call c = realisticCall(p);
  const std::vector<double> freqs = {0.002, 0.05, 0.7};
  const Responses base = respond(c, freqs);
  for (double& w : c.wGrid) w = 3.0 * w + 0.01;
  c.params[kIntegralScale] = 0.5;
  const Responses changed = respond(c, freqs);
  EXPECT_EQ(changed.rate, base.rate);
  EXPECT_NE(changed.g, base.g);
  EXPECT_NE(changed.vMean, base.vMean);  // vMeanResp keeps gResp*pRespG
}

TEST(LinearResponse, AFrequencyAloneEqualsTheSameInsideAList) {
  const Call c = realisticCall();
  const Responses list = respond(c, {0.3, 0.007, -0.02, 1.5});
  const Responses alone = respond(c, {-0.02});
  EXPECT_EQ(alone.rate[0], list.rate[2]);
  EXPECT_EQ(alone.g[0], list.g[2]);
  EXPECT_EQ(alone.vMean[0], list.vMean[2]);
}

TEST(LinearResponse, DensityResponseConservesProbability) {
  // With wGrid = 1 and gIn = 0, driveMu is dV*sum(pRespMu)/integralScale:
  // the free density and the refractory ramp must carry the probability that
  // the rate response moves, at its delay, so the sum vanishes up to O(dV).
  // Without the conductance term driveMu = gResp*(relaxRate + i*omega).
  std::vector<double> p = realisticParams();
  p[kGSynScale] = 0.0;
  Call c;
  c.params = p;
  c.gIn = 0.0;
  c.muIn = 2.5;
  c.sigma2 = 16.0;
  c.muAmp = 0.1;
  c.wGrid.assign(gridOf(p).n, 1.0);
  c.state = stationary(p, 0.0, c.muIn, c.sigma2, c.wGrid);
  double p0Sum = c.muAmp / p[0];
  for (double x : c.state.p0) p0Sum += x;
  const double relaxRate = p0Sum * p[kDV] / p[kIntegralScale];
  const std::vector<double> freqs = {0.01, 0.05, 0.2};
  const Responses r = respond(c, freqs);
  for (std::size_t j = 0; j < freqs.size(); ++j) {
    SCOPED_TRACE(freqs[j]);
    const cplx mass = r.g[j] * cplx(relaxRate, 2 * kPi * freqs[j]) * p[kIntegralScale];
    EXPECT_LT(std::abs(mass), 1e-2 * std::abs(r.rate[j]) * p[kTRef]);
  }
}

// Central difference of the stationary state in muIn, at gIn = 0.
struct StationarySlopes {
  double rate, meanVoltage;
};

StationarySlopes stationarySlopes(const std::vector<double>& params, double muIn, double sigma2) {
  const solvers::GridSize grid = gridOf(params);
  const std::vector<double> w(grid.n, 0.0);
  auto meanVoltage = [&](const StationaryState& s) {
    double sum = 0.0, v = params[5];  // threshold-anchored, from the top down
    for (std::int32_t k = grid.n - 1; k >= 0; --k, v -= params[kDV]) sum += v * s.p0[k];
    return sum * params[kDV];
  };
  const double h = 1e-3;
  const StationaryState up = stationary(params, 0.0, muIn + h, sigma2, w);
  const StationaryState down = stationary(params, 0.0, muIn - h, sigma2, w);
  return {(up.r0 - down.r0) / (2 * h), (meanVoltage(up) - meanVoltage(down)) / (2 * h)};
}

TEST(LinearResponse, LowFrequencyLimitIsTheSlopeOfTheStationaryState) {
  // gSynScale = 0, gIn = 0 and wGrid = 0 switch the conductance level off, so
  // the responses at low frequency are muAmp times the slopes in muIn. The
  // two grids differ by their anchoring, which costs O(dV) relative error.
  std::vector<double> p = realisticParams();
  p[kGSynScale] = 0.0;
  Call c;
  c.params = p;
  c.gIn = 0.0;
  c.muIn = 2.5;
  c.sigma2 = 16.0;
  c.muAmp = 0.2;
  c.wGrid.assign(gridOf(p).n, 0.0);
  c.state = stationary(p, 0.0, c.muIn, c.sigma2, c.wGrid);
  const Responses r = respond(c, {1e-7});
  const StationarySlopes slopes = stationarySlopes(p, c.muIn, c.sigma2);
  EXPECT_NEAR(r.rate[0].real() / (c.muAmp * slopes.rate), 1.0, 3e-3);
  // The refractory ramp carries most of this slope.
  EXPECT_NEAR(r.vMean[0].real() / (c.muAmp * slopes.meanVoltage), 1.0, 3e-2);
  EXPECT_EQ(r.g[0].real(), 0.0);
}

}  // namespace
