// The network theory against closed forms: the transforms and lag geometry
// it builds on, then whole plastnet_theory calls through the stand-in host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "discrete_chain.h"
#include "grid_coefficients.h"
#include "lag_transforms.h"
#include "mex.h"
#include "network_cross_power.h"
#include "network_theory.h"
#include "plastnet_fixture.h"
#include "plastnet_kernel.h"
#include "random.h"
#include "sparse_fixture.h"
#include "solver_gateway_fixture.h"
#include "stationary_solver.h"

namespace {

using Complex = std::complex<double>;
// Keep this truncated value. It differs from full pi by about 1e-9 relative, and the feed-forward
// test compares spectra containing 2 pi f to 1e-12 relative, so a more exact constant here would
// make it fail.
const double kPi = 3.14159265;  // the solvers' pi

// ---------------------------------------------------------------------------
// Building blocks

TEST(LagTransform, IsExactForPiecewiseLinearSpectra) {
  // g = 1 - f/F on an uneven grid ending at F (so nothing is cut off),
  // constant below the first point: against a fine midpoint sum of the same
  // function, for small k (series), large k and negative k.
  const double top = 0.8;
  // The last point equals `top`, where g is 0, so the integrand ends without a jump. The spacing
  // is uneven on purpose, from 0.02 up to 0.3, so a rule that assumed equal steps would show.
  std::vector<double> f{0.01, 0.05, 0.07, 0.2, 0.45, 0.5, 0.8};
  std::vector<Complex> g;
  for (double x : f) g.push_back(Complex(1.0 - x / top, 0.0));
  for (double k : {0.0, 1e-3, 0.5, 3.0, 40.0, -7.0}) {
    // The part below the first point: 2 g0 times the integral of cos(kx) from 0 to f0, which is 2
    // g0 sin(k f0)/k, with the limit 2 g0 f0 at k = 0. For k = 0 that is 2 * 0.9875 * 0.01 =
    // 0.01975, and the sum below adds 0.780125, giving 0.799875.
    double reference = k == 0.0 ? 2.0 * g[0].real() * f[0] : 2.0 * g[0].real() * std::sin(k * f[0]) / k;
    const int steps = 200000;
    for (int m = 0; m < steps; ++m) {
      const double x = f[0] + (top - f[0]) * (m + 0.5) / steps;
      // The factor 2 folds the negative frequencies onto the positive ones. For a real spectrum
      // the Hermitian halves add up to 2 g cos(kx), so the sign of k makes no difference here.
      reference += 2.0 * (1.0 - x / top) * std::cos(k * x) * (top - f[0]) / steps;
    }
    EXPECT_NEAR(network_theory::hermitianTransform(f.data(), g.data(), static_cast<std::int32_t>(f.size()), k),
                reference, 1e-9)
        << "k = " << k;
  }
}

// Grids for the lag transform: the default one (uniform runs and the
// cells between them), a user grid of log-spaced points below uniform runs
// of two steps, and one run longer than a chirp transform takes at once.
std::vector<double> defaultGrid(double dt) {
  std::vector<double> f(network_theory::defaultFrequencies(dt, nullptr));
  network_theory::defaultFrequencies(dt, f.data());
  return f;
}

std::vector<double> mixedGrid() {
  std::vector<double> f;
  for (int m = 0; m < 40; ++m) f.push_back(1e-4 * std::pow(1.1, m));
  for (int m = 1; m <= 3000; ++m) f.push_back(0.005 + 0.0005 * m);
  for (int m = 1; m <= 17; ++m) f.push_back(1.5 + 0.1 * m);  // one run just above the direct sum's length
  return f;
}

std::vector<double> longRun() {
  std::vector<double> f;
  for (int m = 1; m <= 70000; ++m) f.push_back(1e-4 * m);
  return f;
}

// A spectrum with a pole, a slow decay and a ripple from cell to cell.
std::vector<Complex> spectrumOn(const std::vector<double>& f) {
  std::vector<Complex> g;
  for (std::size_t m = 0; m < f.size(); ++m)
    g.push_back(1.0 / Complex(1.0, f[m] / 0.05) + 0.3 * std::exp(-f[m]) + 0.01 * std::sin(1.7 * m));
  return g;
}

TEST(LagTransform, AllLagsAtOnceAgreeWithFilonsSumLagByLag) {
  // Against the direct sum at lags spread over +-3000 ms (dt = 0.1), as a
  // share of the integral of |g|: the rounding of phases up to 2 pi 3000 ms
  // * 7 cycles/ms and of FFTs of up to 2^17 points (measured: 1e-15 on the
  // default grid, 2e-14 on the mixed one).
  struct Case {
    const char* grid;
    std::vector<double> f;
    std::int32_t minCellsInRuns;
  };
  const Case cases[] = {{"default", defaultGrid(0.1), 250}, {"mixed", mixedGrid(), 3000}, {"long run", longRun(), 69999}};
  const double dt = 0.1;
  const std::int32_t first = -30000, last = 29000;
  for (const Case& c : cases) {
    const std::int32_t nFreq = static_cast<std::int32_t>(c.f.size());
    const std::vector<Complex> g = spectrumOn(c.f);
    double scale = std::abs(g[0]) * c.f[0];
    for (std::int32_t m = 0; m + 1 < nFreq; ++m) scale += std::abs(g[m]) * (c.f[m + 1] - c.f[m]);
    const network_theory::LagTransform transform(c.f.data(), nFreq, dt, first, last);
    EXPECT_GE(transform.cellsInRuns(), c.minCellsInRuns) << c.grid;
    std::vector<double> all(last - first + 1);
    ASSERT_EQ(transform.apply(g.data(), all.data()), network_theory::Status::ok);
    double worst = 0.0;
    for (std::int32_t d = first; d <= last; d += (c.f.size() > 10000 ? 2311 : 97)) {
      const double direct =
          network_theory::hermitianTransform(c.f.data(), g.data(), nFreq, solvers::angularFrequency(d * dt));
      worst = std::fmax(worst, std::fabs(all[d - first] - direct) / scale);
    }
    EXPECT_LT(worst, 1e-12) << c.grid;
  }
}

// Derives the sizes through the same setup check the kernels use, from the fixture's parameters
// with three entries replaced. It uses EXPECT because ASSERT macros cannot be used in a function
// that returns a value.
sims::SimSizes sizesFor(double dt, double binWidth, double maxLag) {
  std::vector<double> p = fixture::simParams();
  p[sims::kDt] = dt;
  p[sims::kBinWidth] = binWidth;
  p[sims::kMaxLag] = maxLag;
  sims::SimParameters params;
  sims::SimSizes sizes;
  EXPECT_TRUE(sims::readSimSetup(p.data(), &params, &sizes).ok);
  return sizes;
}

TEST(LagTransform, ColumnsCollectTheLagStepsOfTheBinTables) {
  struct Case {
    // The ranges are inclusive and must join without gap or overlap. With ten steps each bin holds
    // ten lags: -14..-5, -4..5, 6..15. With five, the centre holds only four, -1..2, while its
    // neighbours hold five each: -6..-2 and 3..7.
    double binWidth;
    std::int32_t centreFirst, centreLast, nextFirst, nextLast, previousFirst, previousLast;
  };
  // dt = 0.1: ten steps per bin tile evenly; five (odd) steps put the
  // negative side one step nearer to zero.
  const Case cases[] = {{1.0, -4, 5, 6, 15, -14, -5}, {0.5, -1, 2, 3, 7, -6, -2}};
  for (const Case& c : cases) {
    const sims::SimSizes z = sizesFor(0.1, c.binWidth, 5.0);
    // Column nBins is the one around lag zero, with negative lags below it and positive ones
    // above.
    const network_theory::ColumnLags centre = network_theory::columnLags(z, z.nBins);
    const network_theory::ColumnLags next = network_theory::columnLags(z, z.nBins + 1);
    const network_theory::ColumnLags previous = network_theory::columnLags(z, z.nBins - 1);
    EXPECT_EQ(centre.first, c.centreFirst);
    EXPECT_EQ(centre.last, c.centreLast);
    EXPECT_EQ(next.first, c.nextFirst);
    EXPECT_EQ(next.last, c.nextLast);
    EXPECT_EQ(previous.first, c.previousFirst);
    EXPECT_EQ(previous.last, c.previousLast);
  }
}

// The kernel of the step rule, summed lag by lag.
Complex stdpKernelBySum(const sims::SimParameters& p, network_theory::PairOrder order, double f) {
  // Decay per time step as the step rule applies it, 1 - dt/tau rather than exp(-dt/tau). With the
  // exponential, the sum would miss the closed form by a term of order dt.
  const double rhoPlus = 1.0 - p.dt / p.tauPlus, rhoMinus = 1.0 - p.dt / p.tauMinus;
  const double omega = 2.0 * kPi * f, half = omega * p.dt / 2.0;
  // Each lag's value is held over one step of width dt, and the transform of such a box is dt
  // sin(half)/half. The quotient is 0/0 at f = 0, so its limit 1 is put in by hand.
  const double box = half == 0.0 ? 1.0 : std::sin(half) / half;
  Complex sum = 0.0;
  // The infinite sum is cut here, which is valid only while both decay factors raised to about
  // 20000 are negligible against the 1e-9 tolerance. Much longer time constants or a smaller dt
  // would need a wider range.
  for (int d = -20000; d <= 20000; ++d) {
    double l = 0.0;
    switch (order) {
      case network_theory::PairOrder::preBelowPost:
        // Lag 0 counts as potentiation in this order: d = 0 gives etaPlus and d = -1 gives
        // etaMinus, both undecayed. In the opposite order lag 0 falls on the etaMinus side and d =
        // 1 gives the undecayed etaPlus.
        l = d >= 0 ? p.etaPlus * std::pow(rhoPlus, d) : p.etaMinus * std::pow(rhoMinus, -d - 1);
        break;
      case network_theory::PairOrder::preAbovePost:
        l = d > 0 ? p.etaPlus * std::pow(rhoPlus, d - 1) : p.etaMinus * std::pow(rhoMinus, -d);
        break;
      case network_theory::PairOrder::self:
        // A neuron paired with itself has both terms on positive lags, already decayed by one step
        // at d = 1, and nothing at d <= 0.
        l = d > 0 ? p.etaPlus * std::pow(rhoPlus, d) + p.etaMinus * std::pow(rhoMinus, d) : 0.0;
        break;
    }
    sum += l * p.dt * box * std::exp(Complex(0.0, omega * d * p.dt));
  }
  return sum;
}

TEST(StdpKernel, IsTheStepRuleSummedOverLags) {
  std::vector<double> raw = fixture::simParams();
  sims::SimParameters p;
  sims::SimSizes z;
  ASSERT_TRUE(sims::readSimSetup(raw.data(), &p, &z).ok);
  using network_theory::PairOrder;
  for (PairOrder order : {PairOrder::preBelowPost, PairOrder::preAbovePost, PairOrder::self})
    for (double f : {0.0, 0.003, 0.05, 1.7}) {
      const Complex closed = network_theory::stdpKernel(p, order, f);
      const Complex summed = stdpKernelBySum(p, order, f);
      EXPECT_NEAR(closed.real(), summed.real(), 1e-9) << "f = " << f;
      EXPECT_NEAR(closed.imag(), summed.imag(), 1e-9) << "f = " << f;
    }
  // At f = 0 the rate term's integral of L for distinct neurons.
  const double area = p.etaPlus * p.tauPlus + p.etaMinus * p.tauMinus;
  // The area is exact in dt, because dt times the sum of (1 - dt/tau)^d from d = 0 is tau. Both
  // orders share it, since they differ only in the side that takes lag 0. The self kernel is left
  // out: its sums start at d = 1 and give tau - dt.
  EXPECT_NEAR(network_theory::stdpKernel(p, PairOrder::preBelowPost, 0.0).real(), area, 1e-12);
  EXPECT_NEAR(network_theory::stdpKernel(p, PairOrder::preAbovePost, 0.0).real(), area, 1e-12);
}

TEST(NetworkStage, InverseInBlocksIsTheInverseAndStopsBetweenBlocks) {
  // I - K of a random network at one frequency, past a panel and a block
  // of columns: A X = I to rounding, and a stop asked for ends it.
  for (std::int32_t n : {5, 77, 400}) {
    std::vector<double> u(2 * static_cast<std::size_t>(n) * n);
    sims::drawUniforms(sims::stateWordFromSeed(3), u.data(), u.size());
    std::vector<Complex> a(static_cast<std::size_t>(n) * n), work, inverse(a.size());
    for (std::size_t e = 0; e < a.size(); ++e) a[e] = Complex(u[2 * e] - 0.5, u[2 * e + 1] - 0.5) * (4.0 / n);
    for (std::int32_t i = 0; i < n; ++i) a[i + static_cast<std::size_t>(n) * i] += 1.0;
    work = a;
    ASSERT_TRUE(network_theory::invertInBlocks(work.data(), inverse.data(), n, [] { return false; }));
    double worst = 0.0;
    for (std::int32_t i = 0; i < n; ++i)
      for (std::int32_t j = 0; j < n; ++j) {
        Complex sum = 0.0;
        for (std::int32_t k = 0; k < n; ++k) sum += a[i * static_cast<std::size_t>(n) + k] * inverse[k * static_cast<std::size_t>(n) + j];
        worst = std::fmax(worst, std::abs(sum - (i == j ? 1.0 : 0.0)));
      }
    EXPECT_LT(worst, 1e-12) << "n = " << n;
    int asked = 0;
    work = a;
    EXPECT_FALSE(network_theory::invertInBlocks(work.data(), inverse.data(), n, [&asked] { return ++asked == 2; }))
        << "n = " << n;
  }
}

// ---------------------------------------------------------------------------
// Whole calls

using gateway::column;

mxArray* matrix(const std::vector<double>& values, std::size_t rows, std::size_t cols) {
  return gateway::matrix(rows, cols, values);
}

// Three neurons of the fixture's model, no plasticity bounds reached.
struct Theory {
  std::vector<double> params = fixture::simParams();
  std::vector<double> bias{1.9, 2.1, 2.4};
  std::vector<double> noiseD{16.0, 16.0, 16.0};
  std::vector<double> w0 = std::vector<double>(9, 0.0);
  std::vector<std::pair<std::string, mxArray*>> options;
  mxArray* sparseW0 = nullptr;  // given in place of w0 when set
  Theory() {
    // All three neurons sit in the A block, so the block averages that involve B are empty; the
    // drift test relies on this. N must stay equal to the length of the bias.
    params[sims::kNB] = 0.0;
    params[sims::kNA] = 3.0;
    params[sims::kTMax] = 2000.0;
    params[sims::kTBurn] = 100.0;
    params[sims::kInputCorr] = 0.1;
    params[sims::kMaxLag] = 200.0;  // maxLag: the whole covariance
    params[sims::kBinWidth] = 2.0;
  }
  // The array is handed over: `run` puts it into the options struct, which frees it along with the
  // other inputs.
  void option(const std::string& name, mxArray* value) { options.push_back({name, value}); }

  // Runs the call; the caller destroys the result.
  mxArray* run() {
    const int n = static_cast<int>(bias.size());
    std::vector<mxArray*> in{column(params), column(bias), column(noiseD),
                             sparseW0 != nullptr ? sparseW0 : matrix(w0, n, n)};
    // The sparse array now belongs to `in` and is destroyed below. Without the reset, a second run
    // would pass a freed pointer.
    sparseW0 = nullptr;
    if (!options.empty()) {
      std::vector<const char*> names;
      for (auto& o : options) names.push_back(o.first.c_str());
      // The names point into the strings of `options`, so that list may be cleared only after the
      // struct and its fields are set.
      mxArray* s = mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data());
      for (auto& o : options) mxSetField(s, 0, o.first.c_str(), o.second);
      options.clear();
      in.push_back(s);
    }
    mxArray* out[1] = {nullptr};
    std::vector<const mxArray*> inputs(in.begin(), in.end());
    try {
      mexFunction(1, out, static_cast<int>(inputs.size()), inputs.data());
    } catch (...) {
      for (mxArray* a : in) mxDestroyArray(a);
      throw;
    }
    for (mxArray* a : in) mxDestroyArray(a);
    return out[0];
  }
};

// Copies the data, so the vector stays valid after the result is destroyed. The order stays
// column-major: row i of column m in a three-row field is element i + 3 * m. The field must exist.
std::vector<double> real(const mxArray* s, const char* name) {
  const mxArray* f = mxGetField(s, 0, name);
  const double* p = mxGetPr(f);
  return std::vector<double>(p, p + mxGetNumberOfElements(f));
}

std::vector<double> imag(const mxArray* s, const char* name) {
  const mxArray* f = mxGetField(s, 0, name);
  // The field must be stored as complex, since mxGetPi gives null for a real array.
  const double* p = mxGetPi(f);
  return std::vector<double>(p, p + mxGetNumberOfElements(f));
}

// dr0/dmu by a central difference of the stationary solver on the theory's grid.
double rateSlope(const Theory& t, double mu, double noise, double dV) {
  const double* p = t.params.data();
  double sp[13] = {p[sims::kGL],  p[sims::kCm],  p[sims::kDeltaT], p[sims::kVT], p[sims::kEL],
                   p[sims::kVTh], -100.0,        dV,               p[sims::kVRe], p[sims::kTRef],
                   1.0,           0.0,           0.0};
  // The grid has to be sized first, because its n sets the length of every buffer the solver
  // fills.
  solvers::GridSize grid;
  EXPECT_EQ(solvers::sizeGrid(sp, grid), solvers::GridProblem::none);
  std::vector<double> p0(grid.n), pUnit(grid.n), j0(grid.n), w(grid.n, 0.0);
  auto rate = [&](double m) {
    double r0 = 0.0, meanW = 0.0;
    const solvers::StationaryInputs in{sp, 0.0, m, noise, w.data(), grid};
    EXPECT_EQ(solvers::solveStationary(in, {p0.data(), pUnit.data(), j0.data(), &r0, &meanW}), solvers::Status::ok);
    return r0;
  };
  // The error of a central difference falls with h squared, while rounding in the rates is
  // magnified by 1/(2h), so a much smaller step would not give a better slope.
  const double h = 1e-4;
  return (rate(mu + h) - rate(mu - h)) / (2.0 * h);
}

// A grid that reaches down to nearly f = 0.
mxArray* lowFrequencies() {
  // The first point stands in for f = 0, since the frequencies must be positive. The spacing then
  // widens from 0.002 to 0.01 at 0.2 and to 0.05 at 1.
  std::vector<double> f{1e-6};
  for (double x = 0.001; x < 5.0; x += x < 0.2 ? 0.002 : (x < 1.0 ? 0.01 : 0.05)) f.push_back(x);
  return matrix(f, 1, f.size());
}

TEST(PlastnetTheory, UnconnectedPairIntegratesToTheCommonInputThroughTheSlopes) {
  // The response solver's slope at f -> 0 approaches the stationary one to
  // first order in the grid step: 0.3 % apart at dV = 0.01, 0.07 % at 0.0025.
  const double dV = 0.0025;
  Theory t;
  t.option("freqs", lowFrequencies());
  // The theory call and `rateSlope` must use the same dV, or the ratio would also contain the
  // difference between two grids.
  t.option("dV", mxCreateDoubleScalar(dV));
  mxArray* r = t.run();
  const std::vector<double> rates = real(r, "rates"), cross = real(r, "crossSpectrum");
  const std::vector<double> cov = real(r, "covariance"), lags = real(r, "lags");
  const double c = t.params[sims::kInputCorr];
  const double sigma = std::sqrt(2.0 * 16.0 * t.params[sims::kCm] * t.params[sims::kGL]);
  for (int k = 0; k < 3; ++k) {
    // Pairs run through the upper triangle: k = 0, 1, 2 are neurons (0,1), (0,2), (1,2). As the
    // first column holds the lowest frequency, cross[k] is that pair's value near f = 0.
    const int a = k < 2 ? 0 : 1, b = k == 0 ? 1 : 2;
    const double closed = c * sigma * sigma * rateSlope(t, t.bias[a], 16.0, dV) * rateSlope(t, t.bias[b], 16.0, dV);
    EXPECT_NEAR(cross[k] / closed, 1.0, 1.5e-3) << "C(f -> 0) of pair " << k;
    // The area of the covariance over +-200 ms: all of it.
    double area = 0.0;
    // The integral of a covariance over all lags equals its cross spectrum at f = 0, so this sum
    // must reach the same closed form by a separate route.
    for (std::size_t col = 0; col < lags.size(); ++col) area += cov[k + 3 * col] * t.params[sims::kBinWidth];
    EXPECT_NEAR(area / closed, 1.0, 5e-3) << "area of pair " << k;
  }
  // Rates: the stationary rates of the biases (no synapses).
  EXPECT_GT(rates[0], 0.005);
  EXPECT_LT(rates[0], rates[1]);
  mxDestroyArray(r);
}

TEST(PlastnetTheory, SpectrumTendsToTheRateAndSusceptibilityIsCausal) {
  Theory t;
  mxArray* r = t.run();
  const std::vector<double> rates = real(r, "rates"), s = real(r, "spectrum"), f = real(r, "freqs");
  const std::vector<double> aRe = real(r, "susceptibility"), aIm = imag(r, "susceptibility");
  const std::size_t nF = f.size();
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(s[i + 3 * (nF - 1)] / rates[i], 1.0, 0.02) << "S(5/ms) of neuron " << i;
    // The response function a(tau) = integral A(f) exp(i omega tau) df
    // vanishes before the input.
    std::vector<Complex> a(nF);
    for (std::size_t m = 0; m < nF; ++m) a[m] = Complex(aRe[i + 3 * m], aIm[i + 3 * m]);
    double peak = 0.0, before = 0.0;
    // Lag 0 is skipped, because there both directions would evaluate the same value and the
    // comparison would say nothing about causality.
    for (double tau = 0.5; tau <= 30.0; tau += 0.5) {
      peak = std::fmax(peak, std::fabs(network_theory::hermitianTransform(f.data(), a.data(), nF, 2 * kPi * tau)));
      before = std::fmax(before, std::fabs(network_theory::hermitianTransform(f.data(), a.data(), nF, -2 * kPi * tau)));
    }
    EXPECT_LT(before, 0.03 * peak) << "neuron " << i;
  }
  mxDestroyArray(r);
}

TEST(PlastnetTheory, FeedForwardCrossSpectrumIsTheSynapseTimesTheSourceSpectrum) {
  // 2 -> 1 alone, no common input: (I - K)^-1 = I + K exactly, so
  // C_12 = K_12 S_2 = W A_1 q_1/(1 + i omega tauSyn) S_2.
  Theory t;
  t.params[sims::kInputCorr] = 0.0;
  // Rows are targets and columns are sources, so this is the synapse from the second neuron onto
  // the first.
  t.w0[0 + 3 * 1] = 0.2;
  mxArray* r = t.run();
  const std::vector<double> f = real(r, "freqs"), s = real(r, "spectrum");
  const std::vector<double> aRe = real(r, "susceptibility"), aIm = imag(r, "susceptibility");
  const std::vector<double> cRe = real(r, "crossSpectrum"), cIm = imag(r, "crossSpectrum");
  // The charge per unit weight is tauSynA - dt, which is dt times the sum of (1 - dt/tauSynA)^d
  // from d = 1. The same q must scale both the cross spectrum and the mean input below.
  const double q = t.params[sims::kTauSynA] - t.params[sims::kDt];
  for (std::size_t m = 0; m < f.size(); m += 37) {
    const Complex a1(aRe[0 + 3 * m], aIm[0 + 3 * m]);
    const Complex expected = 0.2 * a1 * q / Complex(1.0, 2 * kPi * f[m] * t.params[sims::kTauSynA]) * s[1 + 3 * m];
    const Complex got(cRe[0 + 3 * m], cIm[0 + 3 * m]);
    // The bound is relative, with a tiny absolute floor for frequencies where the expected value
    // itself nearly vanishes.
    EXPECT_NEAR(std::abs(got - expected), 0.0, 1e-12 * std::abs(expected) + 1e-18) << "f = " << f[m];
  }
  // Neuron 1 gets the synaptic charge into its mean input.
  const std::vector<double> mu = real(r, "muEff"), rates = real(r, "rates");
  EXPECT_DOUBLE_EQ(mu[0], t.bias[0] + q * 0.2 * rates[1]);
  EXPECT_EQ(mu[1], t.bias[1]);
  mxDestroyArray(r);
}

TEST(PlastnetTheory, DriftWithoutCorrelationsIsTheRateTerm) {
  Theory t;
  t.params[sims::kInputCorr] = 0.0;
  // Six tiny but non-zero weights provide the six synapses that `count` and the per-synapse drift
  // need, while hardly moving the rates.
  t.w0 = {0, 1e-9, 1e-9, 1e-9, 0, 1e-9, 1e-9, 1e-9, 0};
  t.option("coupling", mxCreateDoubleScalar(0.0));
  mxArray* r = t.run();
  const mxArray* drift = mxGetField(r, 0, "drift");
  const std::vector<double> rates = real(r, "rates"), perSynapse = real(r, "synapseDrift");
  const double area =
      t.params[sims::kEtaPlus] * t.params[sims::kTauPlus] + t.params[sims::kEtaMinus] * t.params[sims::kTauMinus];
  double expected = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (i != j) {
        EXPECT_NEAR(perSynapse[i + 3 * j], rates[i] * rates[j] * area, 1e-15);
        // The block mean averages over its six synapses, hence the division by 6.
        expected += rates[i] * rates[j] * area / 6.0;
      }
  EXPECT_NEAR(real(drift, "mean")[0], expected, 1e-15);
  EXPECT_NEAR(real(drift, "rate")[0], expected, 1e-15);
  EXPECT_EQ(real(drift, "coupling")[0], 0.0);
  EXPECT_EQ(real(drift, "count")[0], 6.0);
  EXPECT_TRUE(std::isnan(real(drift, "mean")[3])) << "no B block, no B->B synapse";
  mxDestroyArray(r);
}

// The checksum of every number in a result, field by field (nested
// structs included; real and imaginary parts), keyed by the field's path.
void collectNumbers(const mxArray* a, const std::string& path, std::vector<std::pair<std::string, std::uint64_t>>& out) {
  if (mxIsStruct(a)) {
    for (mwSize e = 0; e < mxGetNumberOfElements(a); ++e)
      for (int k = 0; k < mxGetNumberOfFields(a); ++k)
        collectNumbers(mxGetFieldByNumber(a, e, k),
                       path + "(" + std::to_string(e + 1) + ")." + mxGetFieldNameByNumber(a, k), out);
    return;
  }
  if (a == nullptr || !mxIsDouble(a)) return;
  const std::size_t n = mxGetNumberOfElements(a);
  out.push_back({path, fixture::checksum(mxGetPr(a), n)});
  if (mxIsComplex(a)) out.push_back({path + " (imaginary)", fixture::checksum(mxGetPi(a), n)});
}

TEST(PlastnetTheory, ThreadCountChangesNoBit) {
  // The continuum neuron on 3 neurons, and the discrete one on 8 neurons of
  // 8 operating points (its fixed point deals the points to the threads) on
  // a short grid whose lowest frequencies lie below the ISI transform's
  // phase floor (their ISI column takes a factorisation of its own).
  struct Case {
    const char* neuron;
    std::int32_t n;
    std::vector<double> threads;
  };
  const Case cases[] = {{"continuum", 3, {1.0, 2.0, 3.0}}, {"discrete", 8, {1.0, 4.0}}};
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::uint64_t>> first;
    for (double threads : c.threads) {
      Theory t;
      if (c.n == 3) {
        t.w0 = {0, 0.2, 0, 0.3, 0, 0.1, 0.2, 0, 0};
      } else {
        t.params[sims::kNA] = c.n;
        t.noiseD.assign(c.n, 16.0);
        t.w0.assign(static_cast<std::size_t>(c.n) * c.n, 0.05);
        for (std::int32_t i = 0; i < c.n; ++i) {
          t.w0[i + c.n * i] = 0.0;
          t.bias.resize(c.n);
          t.bias[i] = 1.9 + 0.1 * i;
        }
        t.option("freqs", matrix({1e-4, 2e-3, 0.01, 0.05, 0.2, 0.8}, 1, 6));
      }
      t.option("neuron", mxCreateString(c.neuron));
      t.option("threads", mxCreateDoubleScalar(threads));
      mxArray* r = t.run();
      std::vector<std::pair<std::string, std::uint64_t>> all;
      collectNumbers(r, "", all);
      for (const char* path : {"(1).rates", "(1).drift(1).mean", "(1).fixedPoints(1).radius"})
        EXPECT_NE(std::find_if(all.begin(), all.end(), [&](const auto& entry) { return entry.first == path; }), all.end())
            << path;
      if (first.empty())
        first = all;
      else
        EXPECT_EQ(all, first) << c.neuron << " with " << threads << " threads";
      mxDestroyArray(r);
    }
  }
}

TEST(PlastnetTheory, RefusesWhatIsOutsideTheTheory) {
  struct Case {
    const char* what;
    void (*change)(Theory&);
    const char* fragment;
  };
  const Case cases[] = {
      {"no noise", [](Theory& t) { t.noiseD[1] = 0.0; }, "noiseD (input 3)(2) must be positive"},
      {"NaN weight", [](Theory& t) { t.w0[4] = std::nan(""); }, "w0 (input 4) must be finite"},
      {"short bias", [](Theory& t) { t.bias.pop_back(); }, "bias (input 2) must have N"},
      {"no counted span", [](Theory& t) { t.params[sims::kTBurn] = t.params[sims::kTMax]; }, "tMax must exceed tBurn"},
      {"unknown option", [](Theory& t) { t.option("coupled", mxCreateDoubleScalar(1)); }, "options.coupled is not"},
      {"pair out of range", [](Theory& t) { t.option("pairs", matrix({1, 4}, 1, 2)); }, "options.pairs must hold"},
      {"frequencies not increasing", [](Theory& t) { t.option("freqs", matrix({0.1, 0.1}, 1, 2)); },
       "options.freqs must be finite and increasing"},
      {"grid above reset", [](Theory& t) { t.option("vLb", mxCreateDoubleScalar(-60)); }, "options.vLb"},
      // The solvers' squared bottom fluxes overflow above about 22.5 cycles/ms
      // here: NaN or 0 in place of A and F.
      {"frequency beyond the solvers", [](Theory& t) { t.option("freqs", matrix({0.1, 1, 50}, 1, 3)); },
       "frequency 3 of the grid, 50 cycles/ms, lies beyond what the single-neuron solvers resolve for neuron 1"},
      {"frequency the response cannot resolve", [](Theory& t) { t.option("freqs", matrix({1e-101}, 1, 1)); },
       "from 1e-100 cycles/ms up"},
      {"counted span within the lags", [](Theory& t) { t.params[sims::kTMax] = 300.0; },
       "the counted span tMax - tBurn = 200 ms must be longer than the longest lag of the correlograms, 201 ms"},
      {"a current that never decays", [](Theory& t) { t.params[sims::kTauSynA] = HUGE_VAL; t.w0[1] = 0.1; },
       "tauSynA = Inf is a synaptic current that never decays, and w0 (input 4)(2, 1)"},
      {"steps clock of one step", [](Theory& t) { t.params[sims::kTRef] = 0.14; t.option("refractory", mxCreateString("steps")); },
       "needs tRef of at least 1.5 dt"},
      {"unknown clock", [](Theory& t) { t.option("refractory", mxCreateString("time")); }, "options.refractory must be"},
      {"unknown state", [](Theory& t) { t.option("state", mxCreateString("middle")); }, "options.state must be"},
      {"unknown neuron", [](Theory& t) { t.option("neuron", mxCreateString("chain")); },
       "options.neuron must be 'continuum' or 'discrete'"},
      {"unknown network path", [](Theory& t) { t.option("network", mxCreateString("lowrank")); },
       "options.network must be 'auto', 'exact' or 'series'"},
      {"a current that never decays, sparse", [](Theory& t) {
         t.params[sims::kTauSynA] = HUGE_VAL;
         t.sparseW0 = mxCreateSparse(3, 3, 2, mxREAL);
         mwIndex* jc = mxGetJc(t.sparseW0);
         jc[0] = 0; jc[1] = 1; jc[2] = 2; jc[3] = 2;
         mxGetIr(t.sparseW0)[0] = 2;
         mxGetIr(t.sparseW0)[1] = 1;
         mxGetPr(t.sparseW0)[0] = 0.1;
         mxGetPr(t.sparseW0)[1] = 0.2;
       }, "tauSynA = Inf is a synaptic current that never decays, and w0 (input 4)(2, 2) = 0.2"},
      // The one-step deviation is sqrt(2*16*0.1*0.1) = 0.57 mV at dt = 0.1.
      {"grid coarser than the chain's step", [](Theory& t) {
         t.option("neuron", mxCreateString("discrete"));
         t.option("dV", mxCreateDoubleScalar(0.8));
       }, "options.neuron 'discrete' refuses neuron 1"},
  };
  for (const Case& c : cases) {
    Theory t;
    c.change(t);
    try {
      mxArray* r = t.run();
      mxDestroyArray(r);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const standin::HostError& e) {
      EXPECT_EQ(e.id, "plastnet_theory:badInput") << c.what;
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << c.what << ": " << e.what();
    }
    EXPECT_EQ(standin::liveArrays(), 0) << c.what;
  }
}

TEST(PlastnetTheory, SpectrumHoldsItsLimitAtTheLowestFrequencies) {
  // 1 - |F|^2 and |1 - F|^2 vanish together as f -> 0; the spectrum keeps
  // to its limit r CV^2 (here at 1e-6 cycles/ms) within 1 %.
  Theory t;
  t.option("freqs", matrix({1e-100, 1e-12, 1e-10, 1e-8, 1e-6}, 1, 5));
  mxArray* r = t.run();
  const std::vector<double> s = real(r, "spectrum");
  for (int i = 0; i < 3; ++i)
    for (int m = 0; m < 4; ++m) EXPECT_NEAR(s[i + 3 * m] / s[i + 3 * 4], 1.0, 0.01) << "neuron " << i << ", f " << m;
  mxDestroyArray(r);
}

TEST(PlastnetTheory, OutOfMemoryNamesWhatDidNotFitAndLeavesNothing) {
  struct Case {
    const char* what;
    bool sparse;
    const char* fragment;
  };
  // The first block asked of the host: the probe of the outputs (a sparse
  // w0 is read as it is, not copied).
  const Case cases[] = {{"sparse w0", true, "the outputs of N = 3 neurons at F = 260 frequencies"},
                        {"outputs", false, "the outputs of N = 3 neurons at F = 260 frequencies"}};
  for (const Case& c : cases) {
    Theory t;
    if (c.sparse) t.sparseW0 = mxCreateSparse(3, 3, 1, mxREAL);
    standin::failAllocationsAfter(0);
    try {
      mxArray* r = t.run();
      mxDestroyArray(r);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const standin::HostError& e) {
      EXPECT_EQ(e.id, "plastnet_theory:outOfMemory") << c.what;
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << c.what << ": " << e.what();
    }
    standin::failAllocationsAfter(-1);
    EXPECT_EQ(standin::liveArrays(), 0) << c.what;
    EXPECT_EQ(standin::liveBlocks(), 0) << c.what;
  }
}

TEST(PlastnetTheory, CtrlCEndsTheCallCleanlyAtEveryCheck) {
  // The k-th look for Ctrl-C says yes, for k from the first on until the
  // call gets through; maxLag 2000 ms makes the lag stage look many times.
  // Each stop is the module's error and leaves nothing behind.
  int interrupted = 0;
  for (long k = 0;; k = k < 8 ? k + 1 : 2 * k) {
    Theory t;
    t.params[sims::kMaxLag] = 2000.0;
    t.params[sims::kTMax] = 5000.0;
    t.w0 = {0, 0.2, 0, 0.3, 0, 0.1, 0.2, 0, 0};
    standin::interruptAfterChecks(k);
    try {
      mxDestroyArray(t.run());
      standin::interruptAfterChecks(-1);
      break;
    } catch (const standin::HostError& e) {
      EXPECT_EQ(e.id, "plastnet_theory:interrupted") << "at check " << k << ": " << e.what();
      ++interrupted;
    }
    EXPECT_EQ(standin::liveArrays(), 0) << "at check " << k;
    EXPECT_EQ(standin::liveBlocks(), 0) << "at check " << k;
    ASSERT_LT(k, 1L << 30);
  }
  EXPECT_GT(interrupted, 10);
  // The lag stage alone, and the columns' lags of a long ring.
  const std::vector<double> f = defaultGrid(0.1);
  const std::vector<Complex> g = spectrumOn(f);
  const network_theory::LagTransform transform(f.data(), static_cast<std::int32_t>(f.size()), 0.1, -20000, 20000);
  std::vector<double> out(40001);
  for (long k : {0L, 3L}) {
    standin::interruptAfterChecks(k);
    EXPECT_EQ(transform.apply(g.data(), out.data()), network_theory::Status::interrupted) << "at check " << k;
  }
  std::vector<network_theory::ColumnLags> columns;
  standin::interruptAfterChecks(0);
  EXPECT_EQ(network_theory::allColumnLags(sizesFor(0.1, 5000.0, 5e5), columns), network_theory::Status::interrupted);
  standin::interruptAfterChecks(-1);
}

TEST(LagTransform, AllColumnsInOnePassAreTheColumnsOneByOne) {
  for (double binWidth : {0.1, 0.5, 1.0, 2.3}) {
    const sims::SimSizes z = sizesFor(0.1, binWidth, 7.0);
    std::vector<network_theory::ColumnLags> all;
    ASSERT_EQ(network_theory::allColumnLags(z, all), network_theory::Status::ok);
    std::int32_t longest = 0;
    for (std::int32_t c = 0; c <= 2 * z.nBins; ++c) {
      const network_theory::ColumnLags one = network_theory::columnLags(z, c);
      EXPECT_EQ(all[c].first, one.first) << "binWidth " << binWidth << ", column " << c;
      EXPECT_EQ(all[c].last, one.last) << "binWidth " << binWidth << ", column " << c;
      if (one.last >= one.first) longest = std::max({longest, -one.first, one.last});
    }
    EXPECT_EQ(network_theory::longestLagStep(z), longest) << "binWidth " << binWidth;
  }
}

// A sparse w0 is read in place: storage that does not describe an N-by-N
// matrix is refused before anything reads it, and leaves nothing behind.
TEST(PlastnetTheory, RefusesMalformedSparseWeights) {
  const fixture::SparseFault faults[] = {fixture::kColumnStartsAt1, fixture::kFallingStarts, fixture::kPastRoom,
                                         fixture::kRowPastN, fixture::kRepeatedRow};
  for (const fixture::SparseFault fault : faults) {
    Theory t;
    t.sparseW0 = fixture::malformedSparse(fault, 3);
    // Read just before the call, so the comparison at the end covers working memory the refused
    // call took and did not return, besides the arrays counted separately.
    const long blocks = standin::liveBlocks();
    try {
      mxArray* r = t.run();
      mxDestroyArray(r);
      ADD_FAILURE() << "fault " << fault << ": no error";
    } catch (const standin::HostError& e) {
      EXPECT_EQ(e.id, "plastnet_theory:badInput") << "fault " << fault;
      EXPECT_NE(std::string(e.what()).find("w0 (input 4)"), std::string::npos) << e.what();
    }
    EXPECT_EQ(standin::liveArrays(), 0) << "fault " << fault;
    EXPECT_EQ(standin::liveBlocks(), blocks) << "fault " << fault;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Where the theory holds: stability, other states, the bounds of the rule

namespace {

double scalarField(const mxArray* s, const char* name) { return mxGetPr(mxGetField(s, 0, name))[0]; }

bool logicalField(const mxArray* s, const char* name, std::size_t at = 0) {
  return static_cast<const mxLogical*>(mxGetData(mxGetField(s, 0, name)))[at];
}

const mxArray* validity(const mxArray* r) { return mxGetField(r, 0, "validity"); }

// N neurons at one bias, every one onto every other with weight w.
Theory allToAll(int n, double w, double bias) {
  Theory t;
  t.params[sims::kNA] = n;
  t.bias.assign(n, bias);
  t.noiseD.assign(n, 16.0);
  t.w0.assign(static_cast<std::size_t>(n) * n, w);
  for (int i = 0; i < n; ++i) t.w0[i + n * i] = 0.0;
  return t;
}

}  // namespace

TEST(PlastnetTheoryValidity, RadiusOfAHomogeneousNetworkIsItsGainTimesTheWeightSum) {
  // K(f) = g(f) W with g = A q/(1 + i omega tauSyn): the eigenvalues are g
  // times those of W, the largest 19 w |g|. w = 0.3 is the unstable network
  // (radius 1.047 at 93 Hz), w = 0.1 a stable one; a chain has no cycle.
  const int n = 20;
  for (double w : {0.1, 0.3}) {
    Theory t = allToAll(n, w, 2.2);
    const double q = t.params[sims::kTauSynA] - t.params[sims::kDt], tau = t.params[sims::kTauSynA];
    standin::takeWarnings();
    mxArray* r = t.run();
    const std::string warnings = standin::takeWarnings();
    const std::vector<double> f = real(r, "freqs"), aRe = real(r, "susceptibility"), aIm = imag(r, "susceptibility");
    double gridMax = 0.0;
    std::size_t at = 0;
    for (std::size_t m = 0; m < f.size(); ++m) {
      const double g = (n - 1) * w * std::abs(Complex(aRe[n * m], aIm[n * m]) * q / Complex(1.0, 2 * kPi * f[m] * tau));
      if (g > gridMax) {
        gridMax = g;
        at = m;
      }
    }
    const double radius = scalarField(validity(r), "radius"), frequency = scalarField(validity(r), "radiusFrequency");
    EXPECT_GE(radius, gridMax * (1.0 - 1e-10)) << "w = " << w;
    EXPECT_LE(radius, gridMax * (1.0 + 1e-3)) << "w = " << w;
    EXPECT_GE(frequency, f[at - 1]);
    EXPECT_LE(frequency, f[at + 1]);
    const bool unstable = w == 0.3;
    if (unstable) {
      EXPECT_NEAR(radius, 1.047, 0.005);
    }
    EXPECT_EQ(logicalField(r, "stable"), !unstable);
    EXPECT_EQ(logicalField(validity(r), "stable"), !unstable);
    EXPECT_EQ(warnings.find("plastnet_theory:unstable") != std::string::npos, unstable) << warnings;
    if (unstable) {
      EXPECT_NE(warnings.find("spectral radius of K(f) is 1.04"), std::string::npos) << warnings;
    }
    mxDestroyArray(r);
  }
  Theory chain;
  chain.w0[1 + 3 * 0] = 2.0;
  chain.w0[2 + 3 * 1] = 2.0;
  mxArray* r = chain.run();
  EXPECT_EQ(scalarField(validity(r), "radius"), 0.0);
  EXPECT_TRUE(std::isnan(scalarField(validity(r), "radiusFrequency")));
  EXPECT_TRUE(logicalField(r, "stable"));
  mxDestroyArray(r);
}

TEST(PlastnetTheoryValidity, FindsTheLowAndTheHighStateOfABistableNetwork) {
  // 100 neurons, 20 % of the pairs connected with w0 = 0.5, bias 1.5: from
  // rest the rates settle at about 2 Hz, from the top at about 190 Hz (the
  // simulation sits near the high one).
  const int n = 100;
  auto network = [&]() {
    Theory t = allToAll(n, 0.0, 1.5);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        if (i != j && (i * 37 + j * 11) % 5 == 0) t.w0[i + n * j] = 0.5;
    std::vector<double> f;
    for (int m = 0; m < 40; ++m) f.push_back(0.001 + 0.025 * m);
    t.option("freqs", matrix(f, 1, f.size()));
    return t;
  };
  Theory low = network();
  standin::takeWarnings();
  mxArray* r = low.run();
  EXPECT_NE(standin::takeWarnings().find("plastnet_theory:severalStates"), std::string::npos);
  const mxArray* states = mxGetField(r, 0, "fixedPoints");
  ASSERT_EQ(mxGetM(mxGetField(states, 0, "rates")), 2u);
  const std::vector<double> mean = real(states, "meanRate"), rows = real(states, "rates");
  EXPECT_GT(mean[0], 0.001);
  EXPECT_LT(mean[0], 0.004);
  EXPECT_GT(mean[1], 0.15);
  EXPECT_TRUE(logicalField(states, "described", 0));
  EXPECT_FALSE(logicalField(states, "described", 1));
  EXPECT_TRUE(logicalField(states, "stable", 0));
  EXPECT_EQ(scalarField(validity(r), "states"), 2.0);
  EXPECT_EQ(scalarField(validity(r), "describedState"), 1.0);
  const std::vector<double> lowRates = real(r, "rates");
  for (int i = 0; i < n; ++i) EXPECT_EQ(rows[2 * i], lowRates[i]);

  Theory high = network();
  high.option("state", mxCreateString("high"));
  mxArray* h = high.run();
  standin::takeWarnings();
  const std::vector<double> highRates = real(h, "rates");
  for (int i = 0; i < n; ++i) EXPECT_EQ(rows[1 + 2 * i], highRates[i]) << "neuron " << i;
  EXPECT_EQ(scalarField(validity(h), "describedState"), 2.0);
  // Both are self-consistent: each rate is the stationary rate at its own input.
  const std::vector<double> mu = real(h, "muEff");
  // (muEff is the input of the last iterate's rates, one tolerance apart.)
  double drive = 0.0;
  for (int j = 0; j < n; ++j) drive += high.w0[0 + n * j] * highRates[j];
  EXPECT_NEAR(mu[0], 1.5 + (high.params[sims::kTauSynA] - high.params[sims::kDt]) * drive, 1e-8 * mu[0]);
  mxDestroyArray(h);
  mxDestroyArray(r);
}

TEST(PlastnetTheoryValidity, DriftFollowsTheBoundsOfTheRule) {
  // A weight at or above wMax is never potentiated, one at or below 0 never
  // depressed (nor delivers): the drift is then the drift of the other
  // branch alone, to the bit the drift of a rule without the missing one.
  struct Case {
    const char* what;
    double weight, wMax;
    double etaPlusOfReference, etaMinusOfReference;  // NaN: the rule's own
    double atMax, atZero;                           // share of the synapses
  };
  const double own = std::nan("");
  const Case cases[] = {
      {"every synapse above wMax", 0.1, 0.0, 0.0, own, 1, 0},
      {"every synapse at wMax", 0.1, 0.1, 0.0, own, 1, 0},
      {"negative synapses", -0.1, 1.0, own, 0.0, 0, 1},
  };
  for (const Case& c : cases) {
    auto build = [&](double wMax, double etaPlus, double etaMinus) {
      Theory t = allToAll(3, c.weight, 2.0);
      t.bias = {1.9, 2.1, 2.4};
      t.w0[0] = c.weight;  // a self-synapse too
      t.params[sims::kWMax] = wMax;
      if (!std::isnan(etaPlus)) t.params[sims::kEtaPlus] = etaPlus;
      if (!std::isnan(etaMinus)) t.params[sims::kEtaMinus] = etaMinus;
      return t;
    };
    mxArray* r = build(c.wMax, own, own).run();
    mxArray* reference = build(10.0, c.etaPlusOfReference, c.etaMinusOfReference).run();
    const std::vector<double> drift = real(r, "synapseDrift"), expected = real(reference, "synapseDrift");
    for (std::size_t e = 0; e < drift.size(); ++e) {
      EXPECT_EQ(drift[e], expected[e]) << c.what << ", element " << e;
      if (c.weight > 0.0) {
        EXPECT_LE(drift[e], 0.0) << c.what << ", element " << e;
      }
    }
    EXPECT_EQ(scalarField(validity(r), "synapsesAtMax"), 7 * c.atMax) << c.what;
    EXPECT_EQ(scalarField(validity(r), "synapsesAtZero"), 7 * c.atZero) << c.what;
    mxDestroyArray(r);
    mxDestroyArray(reference);
  }
}

TEST(PlastnetTheoryValidity, NamesTheNeuronWhoseRateCannotBeSolved) {
  // On one thread and on three (the operating points solved in parallel):
  // of two that fail, the first in the order of mu is named.
  for (double threads : {1.0, 3.0}) {
    Theory t;
    t.params[sims::kTauSynA] = HUGE_VAL;  // a current that never decays, but no synapse
    t.bias[0] = -1e6;
    t.noiseD[0] = 1e-6;
    t.bias[2] = -0.5e6;
    t.noiseD[2] = 1e-6;
    t.option("threads", mxCreateDoubleScalar(threads));
    try {
      mxArray* r = t.run();
      mxDestroyArray(r);
      ADD_FAILURE() << "no error";
    } catch (const standin::HostError& e) {
      EXPECT_EQ(e.id, "plastnet_theory:noStationaryRate");
      EXPECT_NE(std::string(e.what()).find("neuron 1 at its operating point mu = -1e+06"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(standin::liveArrays(), 0);
  }
  // Without synapses tauSyn plays no part.
  Theory infinite, finite;
  infinite.params[sims::kTauSynA] = HUGE_VAL;
  mxArray* a = infinite.run();
  mxArray* b = finite.run();
  EXPECT_EQ(real(a, "rates"), real(b, "rates"));
  EXPECT_EQ(real(a, "covariance"), real(b, "covariance"));
  mxDestroyArray(a);
  mxDestroyArray(b);
}

// A search cut short names how far it got and what can help: the largest
// last change, the neurons above the tolerance (the largest first), and more
// iterations, since the change was still falling; never the damping then.
TEST(PlastnetTheoryValidity, NoFixedPointNamesTheLastChangeAndTheNeuronsThatDidNotSettle) {
  Theory t;
  t.w0 = {0.0, 0.3, 0.2, 0.4, 0.0, 0.1, 0.2, 0.3, 0.0};
  t.option("maxIterations", mxCreateDoubleScalar(3));
  try {
    mxArray* r = t.run();
    mxDestroyArray(r);
    ADD_FAILURE() << "no error";
  } catch (const standin::HostError& e) {
    const std::string text = e.what();
    EXPECT_EQ(e.id, "plastnet_theory:noFixedPoint");
    EXPECT_NE(text.find("in 3 iterations"), std::string::npos) << text;
    EXPECT_NE(text.find("3 of 3 neurons by more than the tolerance: neurons "), std::string::npos) << text;
    EXPECT_NE(text.find("more options.maxIterations"), std::string::npos) << text;
    EXPECT_EQ(text.find("damping"), std::string::npos) << text;
  }
  EXPECT_EQ(standin::liveArrays(), 0);
}

// Counts given as int32(4) or single(2) mean what the double means, and a
// malformed EIF_NUM_THREADS is refused by name, as plastnet does, rather
// than dropped while the call takes every core.
TEST(PlastnetTheory, CountsOfAnyNumericClassAndTheThreadCapVariable) {
  auto scalarOf = [](mxClassID classId, double value) {
    mxArray* a = mxCreateNumericMatrix(1, 1, classId, mxREAL);
    if (classId == mxINT32_CLASS) *static_cast<std::int32_t*>(mxGetData(a)) = static_cast<std::int32_t>(value);
    if (classId == mxSINGLE_CLASS) *static_cast<float*>(mxGetData(a)) = static_cast<float>(value);
    return a;
  };
  Theory reference;
  reference.option("threads", mxCreateDoubleScalar(2));
  reference.option("maxIterations", mxCreateDoubleScalar(200));
  mxArray* expected = reference.run();
  Theory typed;
  typed.option("threads", scalarOf(mxINT32_CLASS, 2));
  typed.option("maxIterations", scalarOf(mxSINGLE_CLASS, 200));
  mxArray* got = typed.run();
  for (const char* name : {"rates", "spectrum", "covariance"}) {
    const mxArray* a = mxGetField(expected, 0, name);
    const mxArray* b = mxGetField(got, 0, name);
    ASSERT_EQ(mxGetNumberOfElements(a), mxGetNumberOfElements(b)) << name;
    EXPECT_EQ(std::memcmp(mxGetPr(a), mxGetPr(b), 8 * mxGetNumberOfElements(a)), 0) << name;
  }
  mxDestroyArray(expected);
  mxDestroyArray(got);

  const char* const saved = std::getenv("EIF_NUM_THREADS");
  const std::string kept = saved ? saved : "";
  setenv("EIF_NUM_THREADS", "4x", 1);
  Theory capped;
  try {
    mxDestroyArray(capped.run());
    ADD_FAILURE() << "EIF_NUM_THREADS = 4x was not refused";
  } catch (const standin::HostError& e) {
    EXPECT_EQ(e.id, "plastnet_theory:badInput");
    EXPECT_NE(std::string(e.what()).find("EIF_NUM_THREADS"), std::string::npos) << e.what();
  }
  if (saved) setenv("EIF_NUM_THREADS", kept.c_str(), 1); else unsetenv("EIF_NUM_THREADS");
  EXPECT_EQ(standin::liveArrays(), 0);
}

namespace {

// The chain of the fixture's neuron at (mu, D) on the grid of dV from -100.
solvers::DiscreteChain chainOf(const std::vector<double>& p, double mu, double noise, double dV, double* sp,
                               solvers::RampEnd end) {
  const double params[10] = {p[sims::kGL],  p[sims::kCm], p[sims::kDeltaT], p[sims::kVT],  p[sims::kEL],
                             p[sims::kVTh], -100.0,       dV,               p[sims::kVRe], p[sims::kTRef]};
  std::copy(params, params + 10, sp);
  solvers::GridSize grid;
  EXPECT_EQ(solvers::sizeGrid(sp, grid), solvers::GridProblem::none);
  return solvers::DiscreteChain{sp, mu, noise, p[sims::kDt], solvers::rampOf(sp, p[sims::kDt], end),
                                solvers::ChainExponential::simulation, grid};
}

}  // namespace

TEST(PlastnetTheory, DiscreteNeuronIsTheChainAndContinuumIsTheDefault) {
  // 'continuum' given is the default to the bit.
  Theory plain, named;
  named.option("neuron", mxCreateString("continuum"));
  mxArray* a = plain.run();
  mxArray* b = named.run();
  for (const char* field : {"rates", "spectrum", "susceptibility", "covariance", "synapseDrift"}) {
    EXPECT_EQ(real(a, field), real(b, field)) << field;
  }
  EXPECT_EQ(imag(a, "susceptibility"), imag(b, "susceptibility"));
  const std::vector<double> continuumRates = real(a, "rates");
  mxDestroyArray(a);
  mxDestroyArray(b);

  // 'discrete' with each ramp: the rates and susceptibilities are the
  // chain's of each neuron's bias and noise, on the grid of dV 0.05.
  const std::vector<double> f{0.005, 0.05};
  for (bool steps : {true, false}) {
    Theory t;
    t.option("neuron", mxCreateString("discrete"));
    t.option("refractory", mxCreateString(steps ? "steps" : "full"));
    t.option("freqs", matrix(f, 1, f.size()));
    mxArray* r = t.run();
    const std::vector<double> rates = real(r, "rates"), aRe = real(r, "susceptibility"), aIm = imag(r, "susceptibility");
    for (std::size_t i = 0; i < t.bias.size(); ++i) {
      double sp[10];
      const solvers::DiscreteChain chain = chainOf(t.params, t.bias[i], t.noiseD[i], 0.05, sp,
                                                   steps ? solvers::RampEnd::wholeSteps : solvers::RampEnd::fullRamp);
      std::vector<double> p0(chain.grid.n), re(f.size()), im(f.size());
      solvers::ChainStationary stationary{};
      ASSERT_EQ(solvers::solveChainStationary(chain, p0.data(), stationary), solvers::Status::ok);
      ASSERT_EQ(solvers::solveChainFrequencies(chain, f.data(), 2, {re.data(), im.data()}, {nullptr, nullptr}),
                solvers::Status::ok);
      EXPECT_EQ(rates[i], stationary.r0) << i;
      for (std::size_t m = 0; m < f.size(); ++m) {
        EXPECT_EQ(aRe[i + 3 * m], re[m]) << i;
        EXPECT_EQ(aIm[i + 3 * m], im[m]) << i;
      }
      // The Euler step lowers the rate of the full ramp by about 1 % at dt = 0.1.
      if (!steps) {
        EXPECT_LT(rates[i], continuumRates[i] * 0.997) << i;
      }
    }
    mxDestroyArray(r);
  }
}

TEST(PlastnetTheoryValidity, DiscreteRadiusIsTheChainsGainTimesTheWeightSum) {
  // As for the continuum: the eigenvalues of K are 19 w g(f); the refined
  // radius between the grid's frequencies must be made of the chain's A.
  const int n = 20;
  const double w = 0.1;
  Theory t = allToAll(n, w, 2.2);
  t.option("neuron", mxCreateString("discrete"));
  const double q = t.params[sims::kTauSynA] - t.params[sims::kDt], tau = t.params[sims::kTauSynA];
  mxArray* r = t.run();
  const std::vector<double> f = real(r, "freqs"), aRe = real(r, "susceptibility"), aIm = imag(r, "susceptibility");
  double gridMax = 0.0;
  for (std::size_t m = 0; m < f.size(); ++m)
    gridMax = std::max(gridMax, (n - 1) * w * std::abs(Complex(aRe[n * m], aIm[n * m]) * q /
                                                       Complex(1.0, 2 * kPi * f[m] * tau)));
  const double radius = scalarField(validity(r), "radius");
  EXPECT_GE(radius, gridMax * (1.0 - 1e-10));
  EXPECT_LE(radius, gridMax * (1.0 + 1e-3));
  mxDestroyArray(r);
}

TEST(PlastnetTheory, DiscretePairAreaIsTheChainsImpulseResponseArea) {
  // The lag stage on the default grid against the time domain: for two
  // unconnected neurons of one operating point the covariance over the
  // correlogram's lags (+-51 ms in bins of 2 ms) is c sigma^2/dt times the
  // windowed autocorrelation of the chain's impulse response.
  Theory t;
  t.bias = {2.4, 2.4, 1.9};
  t.params[sims::kInputCorr] = 0.05;
  t.params[sims::kMaxLag] = 50.0;
  t.option("neuron", mxCreateString("discrete"));
  t.option("refractory", mxCreateString("steps"));
  mxArray* r = t.run();
  const std::vector<double> cov = real(r, "covariance");
  double theoryArea = 0.0;
  for (std::size_t col = 0; col < cov.size() / 3; ++col) theoryArea += cov[3 * col] * t.params[sims::kBinWidth];
  mxDestroyArray(r);

  double sp[10];
  const solvers::DiscreteChain chain = chainOf(t.params, 2.4, 16.0, 0.05, sp, solvers::RampEnd::wholeSteps);
  const double dt = t.params[sims::kDt];
  constexpr std::int32_t reach = 2048, lags = 510;
  std::vector<double> g(reach);
  ASSERT_EQ(solvers::solveChainImpulseResponse(chain, reach, g.data()), solvers::Status::ok);
  const double sigma2 = 2.0 * 16.0 * t.params[sims::kGL] * t.params[sims::kCm];
  double area = 0.0;
  for (std::int32_t d = -lags; d < lags; ++d)
    for (std::int32_t k = 0; k + std::abs(d) < reach; ++k) area += g[k] * g[k + std::abs(d)];
  area *= 0.05 * sigma2 / (dt * dt);
  EXPECT_NEAR(theoryArea, area, 2e-3 * area);
}
