// The network theory's stages against what can be worked out by hand on two
// or three neurons: the network stage at one frequency (its explicit 2-by-2
// inverse and the direction in time of the common input), the operating
// point's drive and shot noise, the STDP drift of every synapse and class
// from the call's own spectra, and the lag axis of the covariances.
//
// The operating point, the frequency integral of the drift, the lag stage
// and the class means are reached only through runNetworkTheory; each case
// recomputes its stage from the outputs of the stages before it, so that a
// fault shows in the stage that has it. Weights lie strictly inside
// (0, wMax), where the rule has no bound to respect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "grid_coefficients.h"
#include "network_cross_power.h"
#include "network_theory.h"
#include "plastnet_fixture.h"
#include "plastnet_kernel.h"
#include "stationary_solver.h"
#include "theory_checks.h"

namespace {

using Complex = std::complex<double>;
using network_theory::PairOrder;
using network_theory::Status;

// ---------------------------------------------------------------------------
// Closed forms of two neurons

// (I - K)^-1 C0 (I - K)^-H of two neurons, every matrix written out.
struct TwoByTwo {
  Complex m[2][2];
};

TwoByTwo inverseOfIMinus(const Complex k[2][2]) {
  const Complex a = 1.0 - k[0][0], b = -k[0][1], c = -k[1][0], d = 1.0 - k[1][1];
  const Complex det = a * d - b * c;
  return {{{d / det, -b / det}, {-c / det, a / det}}};
}

TwoByTwo sandwich(const TwoByTwo& m, const Complex c0[2][2]) {
  TwoByTwo c{};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k)
        for (int l = 0; l < 2; ++l) c.m[i][j] += m.m[i][k] * c0[k][l] * std::conj(m.m[j][l]);
  return c;
}

// The spectra without coupling: S_i on the diagonal, the common input
// c sigma_i sigma_j A_i conj(A_j) off it.
void commonSpectra(const Complex a[2], const double s[2], const double amplitude[2], Complex c0[2][2]) {
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      c0[i][j] = i == j ? Complex(s[i], 0.0) : amplitude[i] * a[i] * std::conj(amplitude[j] * a[j]);
}

// K_ij = W_ij A_i q_i / (1 + i omega tauSyn_i), W column-major.
void couplingMatrix(const double* w, const Complex a[2], const double q[2], const double tau[2], double f,
                    Complex k[2][2]) {
  const double omega = solvers::angularFrequency(f);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) k[i][j] = w[i + 2 * j] * a[i] * q[i] / Complex(1.0, omega * tau[i]);
}

double relativeGap(Complex got, Complex expected) { return std::abs(got - expected) / std::abs(expected); }

TEST(NetworkStage, TwoNeuronCrossSpectraAreTheExplicitInverseAndTheCommonInputRunsForward) {
  // Two neurons with self-synapses and both cross synapses, at one
  // frequency, susceptibilities of different phase (neuron 1 answers later)
  // so that C_01 and C_10 differ: C = M C0 M^H with M the explicit inverse
  // of I - K and C0_01 = c sigma_0 sigma_1 A_0 conj(A_1). Coupled and
  // uncoupled; every pair and every synapse.
  const double f = 0.2;
  const Complex a[2] = {std::polar(0.02, -0.3), std::polar(0.05, -1.1)};
  const double s[2] = {0.02, 0.035};
  const double amplitude[2] = {std::sqrt(0.2) * 1.2, std::sqrt(0.2) * 0.8};
  const double w[4] = {0.3, 0.2, 0.5, 0.4};  // (0,0), (1,0), (0,1), (1,1): column-major, j onto i
  const double q[2] = {4.9, 7.9}, tau[2] = {5.0, 8.0};
  for (bool coupled : {true, false}) {
    network_theory::NetworkModel model;
    model.n = 2;
    model.weights = w;
    model.coupled = coupled;
    model.charge = {q[0], q[1]};
    model.tauSyn = {tau[0], tau[1]};
    model.commonAmplitude = {amplitude[0], amplitude[1]};
    model.synTarget = {0, 1, 0, 1};
    model.synSource = {0, 0, 1, 1};
    model.pairA = {0, 1, 0, 1};
    model.pairB = {1, 0, 0, 1};
    network_theory::SpectraWorkspace work(2);
    std::vector<Complex> pairs(4), total(4), common(4);
    const network_theory::NeuronColumns neurons{a, s};
    ASSERT_TRUE(network_theory::crossSpectraAt(model, f, neurons, work, {pairs.data(), total.data(), common.data()},
                                               [] { return false; }));
    Complex k[2][2], c0[2][2];
    couplingMatrix(w, a, q, tau, f, k);
    commonSpectra(a, s, amplitude, c0);
    const TwoByTwo identity{{{1.0, 0.0}, {0.0, 1.0}}};
    const TwoByTwo c = sandwich(coupled ? inverseOfIMinus(k) : identity, c0);
    for (int p = 0; p < 4; ++p) {
      const int i = model.pairA[p], j = model.pairB[p];
      EXPECT_LT(relativeGap(pairs[p], c.m[i][j]), 1e-12) << "pair (" << i << ", " << j << "), coupled " << coupled;
    }
    for (int e = 0; e < 4; ++e) {
      const int i = model.synTarget[e], j = model.synSource[e];
      EXPECT_LT(relativeGap(total[e], c.m[i][j]), 1e-12) << "synapse " << j << " -> " << i << ", coupled " << coupled;
      EXPECT_LT(relativeGap(common[e], c0[i][j]), 1e-12) << "synapse " << j << " -> " << i << ", coupled " << coupled;
    }
    // Without coupling C_01 = c sigma_0 sigma_1 A_0 conj(A_1), of phase
    // +0.8 rad: its covariance lies at negative lags t_0 - t_1, neuron 0
    // answering the shared input first.
    if (!coupled) {
      EXPECT_NEAR(std::arg(pairs[0]), 0.8, 1e-12);
    }
  }
}

// ---------------------------------------------------------------------------
// Whole calls, plain C++

// A theory call of the fixture's neuron with storage for every output.
struct Call {
  std::vector<double> raw = fixture::simParams();
  std::vector<double> bias, noiseD, w0, freqs;
  std::vector<std::int32_t> pairs;  // K by 2, column-major
  network_theory::TheorySettings settings;
  sims::SimParameters p{};
  sims::SimSizes z{};
  std::vector<double> rates, muEff, noiseEff, spectrum, suscRe, suscIm, crossRe, crossIm, lags, covariance,
      correlogram, synapseDrift;
  double classDrift[4], classRate[4], classCommon[4], classCoupling[4], classCount[4], iterations = 0;

  Call() {
    raw[sims::kTMax] = 2000.0;
    raw[sims::kTBurn] = 100.0;
    raw[sims::kMaxLag] = 50.0;
    raw[sims::kBinWidth] = 2.0;
    settings.threads = 1;
  }
  std::int32_t n() const { return z.nNeurons; }
  std::int32_t nFreq() const { return static_cast<std::int32_t>(freqs.size()); }
  std::int32_t nPairs() const { return static_cast<std::int32_t>(pairs.size() / 2); }
  std::int32_t columns() const { return 2 * z.nBins + 1; }

  Status run() {
    const sims::SimSetupCheck setup = sims::readSimSetup(raw.data(), &p, &z);
    EXPECT_TRUE(setup.ok) << setup.message;
    EXPECT_TRUE(network_theory::checkTheoryModel(p, z).ok);
    const std::size_t n = z.nNeurons, f = freqs.size(), k = pairs.size() / 2, l = 2 * z.nBins + 1;
    for (std::vector<double>* v : {&rates, &muEff, &noiseEff}) v->assign(n, 0.0);
    for (std::vector<double>* v : {&spectrum, &suscRe, &suscIm}) v->assign(n * f, 0.0);
    crossRe.assign(k * f, 0.0);
    crossIm.assign(k * f, 0.0);
    lags.assign(l, 0.0);
    covariance.assign(k * l, 0.0);
    correlogram.assign(k * l, 0.0);
    synapseDrift.assign(n * n, 0.0);
    // Member by member, so that outputs added later stay null here.
    network_theory::TheoryInputs in{};
    in.params = &p;
    in.sizes = &z;
    in.bias = bias.data();
    in.noiseD = noiseD.data();
    in.w0 = w0.data();
    in.freqs = freqs.data();
    in.nFreq = nFreq();
    in.pairs = pairs.data();
    in.nPairs = nPairs();
    network_theory::TheoryOutputs out{};
    out.rates = rates.data();
    out.muEff = muEff.data();
    out.noiseEff = noiseEff.data();
    out.spectrum = spectrum.data();
    out.suscRe = suscRe.data();
    out.suscIm = suscIm.data();
    out.crossRe = crossRe.data();
    out.crossIm = crossIm.data();
    out.lags = lags.data();
    out.covariance = covariance.data();
    out.correlogram = correlogram.data();
    out.synapseDrift = synapseDrift.data();
    out.classDrift = classDrift;
    out.classRate = classRate;
    out.classCommon = classCommon;
    out.classCoupling = classCoupling;
    out.classCount = classCount;
    out.iterations = &iterations;
    return network_theory::runNetworkTheory(in, settings, out);
  }
  Complex susceptibility(std::int32_t i, std::int32_t f) const {
    return {suscRe[i + n() * static_cast<std::size_t>(f)], suscIm[i + n() * static_cast<std::size_t>(f)]};
  }
  Complex cross(std::int32_t k, std::int32_t f) const {
    return {crossRe[k + nPairs() * static_cast<std::size_t>(f)], crossIm[k + nPairs() * static_cast<std::size_t>(f)]};
  }
  double sigma(std::int32_t i) const { return std::sqrt(2.0 * noiseD[i] * p.cm * p.gL); }
  double tauSyn(std::int32_t i) const { return i < p.nA ? p.tauSynA : p.tauSynB; }
};

// The stationary rate of one operating point on the call's voltage grid.
double stationaryRate(const Call& c, double mu, double noise) {
  double sp[solvers::kParamsWithConductance];
  network_theory::solverParamsOf(c.p, c.settings, sp);
  solvers::GridSize grid;
  EXPECT_EQ(solvers::sizeGrid(sp, grid), solvers::GridProblem::none);
  std::vector<double> p0(grid.n), pUnit(grid.n), flux(grid.n), w(grid.n, 0.0);
  double r0 = 0.0, meanW = 0.0;
  const solvers::StationaryInputs in{sp, 0.0, mu, noise, w.data(), grid};
  EXPECT_EQ(solvers::solveStationary(in, {p0.data(), pUnit.data(), flux.data(), &r0, &meanW}), solvers::Status::ok);
  return r0;
}

TEST(OperatingPoint, DriveAndShotNoiseAreTheDeliveredChargesAndTheRatesTheirStationaryRates) {
  // Three neurons of two classes (tauSyn 5 and 8), a negative weight that
  // must deliver nothing: mu_i = bias_i + q_i sum_j W_ij r_j and, with shot
  // noise, D_i = noiseD_i + q_i^2 sum_j W_ij^2 r_j / (2 cm gL), from the
  // call's own rates; the rates are the stationary ones of that mu and D.
  for (bool shot : {true, false}) {
    Call c;
    c.raw[sims::kNA] = 2.0;
    c.raw[sims::kNB] = 1.0;
    c.bias = {1.9, 2.1, 2.4};
    c.noiseD = {16.0, 12.0, 20.0};
    c.w0 = {0.0, 0.6, 0.3, 0.8, 0.0, -0.5, 0.4, 0.7, 0.2};  // column-major, j onto i
    c.freqs = {0.05, 0.2};
    c.pairs = {0, 1};
    c.settings.shotNoise = shot;
    ASSERT_EQ(c.run(), Status::ok);
    for (std::int32_t i = 0; i < 3; ++i) {
      const double q = c.tauSyn(i) - c.p.dt;
      double drive = 0.0, squares = 0.0;
      for (std::int32_t j = 0; j < 3; ++j) {
        const double w = std::max(c.w0[i + 3 * j], 0.0);
        drive += w * c.rates[j];
        squares += w * w * c.rates[j];
      }
      // mu and D come from the iterate before the converged rates: equal
      // within the fixed point's tolerance on the synaptic parts.
      const double slack = 10.0 * c.settings.tolerance;
      EXPECT_NEAR(c.muEff[i], c.bias[i] + q * drive, slack * q * drive + 1e-14) << "neuron " << i;
      const double shotPart = shot ? q * q * squares / (2.0 * c.p.cm * c.p.gL) : 0.0;
      EXPECT_NEAR(c.noiseEff[i], c.noiseD[i] + shotPart, slack * shotPart + 1e-14)
          << "neuron " << i << ", shot noise " << shot;
      EXPECT_NEAR(c.rates[i], stationaryRate(c, c.muEff[i], c.noiseEff[i]), 1e-9 * c.rates[i]) << "neuron " << i;
    }
    if (shot) {
      EXPECT_GT(c.noiseEff[1] - c.noiseD[1], 1e-3) << "the shot noise is large enough to see";
    }
  }
}

// The STDP kernel of one synapse from the step rule's weights L_d, summed
// lag by lag (lag d steps = post minus pre): for distinct neurons the later
// index takes its pairings one step later, and a self-synapse pairs a spike
// with every earlier one. Independent of network_theory::stdpKernel.
Complex kernelOfTheRule(const sims::SimParameters& p, std::int32_t post, std::int32_t pre, double f) {
  const double rhoPlus = 1.0 - p.dt / p.tauPlus, rhoMinus = 1.0 - p.dt / p.tauMinus;
  const double omega = solvers::angularFrequency(f), half = 0.5 * omega * p.dt;
  Complex sum = 0.0;
  for (int d = -30000; d <= 30000; ++d) {
    double l = 0.0;
    if (pre == post)
      l = d > 0 ? p.etaPlus * std::pow(rhoPlus, d) + p.etaMinus * std::pow(rhoMinus, d) : 0.0;
    else if (pre < post)  // the pre spike is delivered first within a step
      l = d >= 0 ? p.etaPlus * std::pow(rhoPlus, d) : p.etaMinus * std::pow(rhoMinus, -d - 1);
    else
      l = d > 0 ? p.etaPlus * std::pow(rhoPlus, d - 1) : p.etaMinus * std::pow(rhoMinus, -d);
    sum += l * std::exp(Complex(0.0, omega * d * p.dt));
  }
  return p.dt * (std::sin(half) / half) * sum;
}

TEST(StdpDrift, TwoNeuronsEverySynapseAndClassByHand) {
  // nA = nB = 1, all four synapses (two self-synapses), common input and
  // different biases: the cross-covariance is asymmetric in time. From the
  // call's A_i, S_i and rates the drift of synapse j -> i is
  //   rate term + 2 Re sum_f w_f (C_ij(f) - delta_ij r_i) kernel_ij(f),
  // w_f the weights of the grid's piecewise-linear integral (constant below
  // the first point), C from the explicit inverse, the kernel from the lag
  // sum of the rule, the common part with C0 in place of C. A few
  // frequencies up to 0.9 cycles/ms, where the two pair orders' kernels
  // differ by half (measured 0.56 of the kernel), are the whole integral
  // here; Im C_01 reaches 1.4 times Re C_01 on them.
  Call c;
  c.raw[sims::kNA] = 1.0;
  c.raw[sims::kNB] = 2.0;
  c.raw[sims::kInputCorr] = 0.2;
  c.bias = {1.9, 2.4, 2.1};
  c.noiseD = {16.0, 14.0, 16.0};
  // (0,0), (1,0), (0,1), (1,1) as in the network stage's case; neuron 2,
  // the third the model needs, has no synapse, so that (I - K)^-1 is the
  // two-neuron one and 1 on neuron 2.
  const double w[4] = {0.3, 0.2, 0.5, 0.4};
  c.w0 = {w[0], w[1], 0.0, w[2], w[3], 0.0, 0.0, 0.0, 0.0};
  c.freqs = {0.02, 0.1, 0.35, 0.9};
  c.pairs = {0, 1, 1, 0};  // (0, 1) and (1, 0)
  ASSERT_EQ(c.run(), Status::ok);
  const sims::SimParameters& p = c.p;
  const double rhoPlus = 1.0 - p.dt / p.tauPlus, rhoMinus = 1.0 - p.dt / p.tauMinus;
  const double q[2] = {c.tauSyn(0) - p.dt, c.tauSyn(1) - p.dt}, tau[2] = {c.tauSyn(0), c.tauSyn(1)};
  const double amplitude[2] = {std::sqrt(p.inputCorr) * c.sigma(0), std::sqrt(p.inputCorr) * c.sigma(1)};

  std::vector<double> weight(c.nFreq(), 0.0);
  weight[0] = 2.0 * c.freqs[0];
  for (std::int32_t m = 0; m + 1 < c.nFreq(); ++m) {
    weight[m] += c.freqs[m + 1] - c.freqs[m];
    weight[m + 1] += c.freqs[m + 1] - c.freqs[m];
  }
  double total[2][2] = {}, common[2][2] = {};
  double kernelGap = 0.0, imagShare = 0.0;
  for (std::int32_t f = 0; f < c.nFreq(); ++f) {
    const Complex a[2] = {c.susceptibility(0, f), c.susceptibility(1, f)};
    const double s[2] = {c.spectrum[0 + 3 * f], c.spectrum[1 + 3 * f]};
    Complex k[2][2], c0[2][2];
    couplingMatrix(w, a, q, tau, c.freqs[f], k);
    commonSpectra(a, s, amplitude, c0);
    const TwoByTwo cc = sandwich(inverseOfIMinus(k), c0);
    EXPECT_LT(relativeGap(c.cross(0, f), cc.m[0][1]), 1e-10) << "C_01 at f " << f;
    EXPECT_LT(relativeGap(c.cross(1, f), cc.m[1][0]), 1e-10) << "C_10 at f " << f;
    imagShare = std::max(imagShare, std::fabs(cc.m[0][1].imag() / cc.m[0][1].real()));
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        const Complex kernel = kernelOfTheRule(p, i, j, c.freqs[f]);
        const double own = i == j ? c.rates[i] : 0.0;
        total[i][j] += weight[f] * ((cc.m[i][j] - own) * kernel).real();
        common[i][j] += weight[f] * ((c0[i][j] - own) * kernel).real();
      }
    const Complex below = kernelOfTheRule(p, 1, 0, c.freqs[f]), above = kernelOfTheRule(p, 0, 1, c.freqs[f]);
    kernelGap = std::max(kernelGap, std::abs(below - above) / std::abs(below));
  }
  EXPECT_GT(kernelGap, 0.3) << "the grid tells the pair orders apart";
  EXPECT_GT(imagShare, 0.5) << "the cross-spectrum is asymmetric in time";

  // Classes (pre -> post): A->A is 0 -> 0, A->B is 0 -> 1, B->A is 1 -> 0, B->B is 1 -> 1.
  const int classPost[4] = {0, 1, 0, 1}, classPre[4] = {0, 0, 1, 1};
  for (int cls = 0; cls < 4; ++cls) {
    const int i = classPost[cls], j = classPre[cls];
    const double ri = c.rates[i], rj = c.rates[j];
    const double rate = i == j ? ri * ri * (p.etaPlus * rhoPlus * p.tauPlus + p.etaMinus * rhoMinus * p.tauMinus) +
                                     ri * (p.etaPlus + p.etaMinus)
                               : ri * rj * (p.etaPlus * p.tauPlus + p.etaMinus * p.tauMinus);
    const double drift = rate + total[i][j];
    const double scale = std::fabs(rate) + std::fabs(common[i][j]) + std::fabs(total[i][j] - common[i][j]);
    const double tolerance = 1e-10 * scale;
    EXPECT_NEAR(c.synapseDrift[i + 3 * j], drift, tolerance) << "synapse " << j << " -> " << i;
    EXPECT_EQ(c.classCount[cls], 1.0) << "class " << cls;
    EXPECT_NEAR(c.classDrift[cls], drift, tolerance) << "class " << cls;
    EXPECT_NEAR(c.classRate[cls], rate, tolerance) << "class " << cls;
    EXPECT_NEAR(c.classCommon[cls], common[i][j], tolerance) << "class " << cls;
    EXPECT_NEAR(c.classCoupling[cls], total[i][j] - common[i][j], tolerance) << "class " << cls;
  }
}

TEST(LagAxis, CovariancesAreTheCrossSpectraOnEachColumnsStepsAndFollowTheSynapse) {
  // 1 -> 0 alone, no common input: neuron 0 follows neuron 1, so the
  // covariance of the pair (0, 1), the lag being t_0 - t_1, lies at positive
  // lags and that of (1, 0) at negative ones. Every column is the mean over
  // its lag steps d of Cbar(d) = integral (C(f) - delta_ab r_a) sinc(omega
  // dt/2) exp(i omega d dt) df, plus r_a/dt at d = 0 for a neuron with
  // itself (Filon's sum lag by lag, here); T.correlogram is the expectation
  // of plastnet's output 3 over the counted span, the count product's
  // covariance being the cross-spectrum at the lowest frequency times the span.
  Call c;
  c.raw[sims::kNA] = 3.0;
  c.raw[sims::kNB] = 0.0;
  c.raw[sims::kInputCorr] = 0.0;
  c.bias = {1.9, 2.4, 2.1};
  c.noiseD = {16.0, 16.0, 16.0};
  c.w0 = {0.0, 0.0, 0.0, 0.6, 0.0, 0.0, 0.0, 0.0, 0.0};  // 1 -> 0 alone
  c.freqs.resize(network_theory::defaultFrequencies(0.1, nullptr));
  network_theory::defaultFrequencies(0.1, c.freqs.data());
  c.pairs = {0, 1, 1, 1, 0, 1};  // (0, 1), (1, 0), (1, 1)
  ASSERT_EQ(c.run(), Status::ok);
  const sims::SimParameters& p = c.p;
  const double counted = p.tMax - p.tBurn;
  std::vector<Complex> g(c.nFreq());
  for (std::int32_t k = 0; k < c.nPairs(); ++k) {
    const std::int32_t a = c.pairs[k], b = c.pairs[k + c.nPairs()];
    const double own = a == b ? c.rates[a] : 0.0;
    for (std::int32_t f = 0; f < c.nFreq(); ++f) {
      const double half = 0.5 * solvers::angularFrequency(c.freqs[f]) * p.dt;
      g[f] = (c.cross(k, f) - own) * (std::sin(half) / half);
    }
    double scale = 0.0, moment = 0.0, mass = 0.0;
    for (std::int32_t col = 0; col < c.columns(); ++col) scale = std::max(scale, std::fabs(c.covariance[k + c.nPairs() * col]));
    for (std::int32_t col = 0; col < c.columns(); ++col) {
      const network_theory::ColumnLags steps = network_theory::columnLags(c.z, col);
      ASSERT_LE(steps.first, steps.last);
      EXPECT_NEAR(c.lags[col], 0.5 * (steps.first + steps.last) * p.dt, 1e-12) << "column " << col;
      double sum = 0.0, pairs = 0.0;
      for (std::int32_t d = steps.first; d <= steps.last; ++d) {
        double lagged = network_theory::hermitianTransform(c.freqs.data(), g.data(), c.nFreq(),
                                                           solvers::angularFrequency(d * p.dt));
        if (a == b && d == 0) lagged += c.rates[a] / p.dt;
        sum += lagged;
        pairs += (counted - std::fabs(d * p.dt)) * p.dt * (c.rates[a] * c.rates[b] + lagged);
      }
      const double mean = sum / (steps.last - steps.first + 1);
      EXPECT_NEAR(c.covariance[k + c.nPairs() * col], mean, 1e-10 * scale) << "pair " << k << ", column " << col;
      const double product = c.rates[a] * c.rates[b] * counted * counted + counted * c.cross(k, 0).real();
      const double output3 = pairs / (p.tMax * p.binWidth) - product / (p.tMax * p.tMax);
      EXPECT_NEAR(c.correlogram[k + c.nPairs() * col], output3, 1e-10 * std::fabs(output3) + 1e-10 * scale)
          << "pair " << k << ", column " << col;
      moment += c.lags[col] * c.covariance[k + c.nPairs() * col];
      mass += c.covariance[k + c.nPairs() * col];
    }
    // The covariance's centre of mass (measured: +8.7 ms and -8.7 ms).
    if (k == 0) {
      EXPECT_GT(moment / mass, 4.0) << "(0, 1): the follower's spikes come after";
    } else if (k == 1) {
      EXPECT_LT(moment / mass, -4.0) << "(1, 0): the driver's spikes come before";
    }
  }
}

}  // namespace
