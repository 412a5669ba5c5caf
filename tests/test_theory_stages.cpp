// The theory's stages called alone (network_theory/theory_stages.h), where
// the whole call cannot show a fault: the operating point of a coupled pair
// against a hand solve of its two equations, the fixed point's stop at the
// rates' own resolution on a network of many operating points, and the
// single-neuron stage's interpolant in mu against its exact solves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "mex.h"
#include "network_theory.h"
#include "neuron_functions_gap.h"
#include "plastnet_fixture.h"
#include "plastnet_kernel.h"
#include "network_cross_power.h"
#include "random.h"
#include "series_network_fixture.h"
#include "theory_stages.h"

namespace {

namespace stages = network_theory::stages;
using network_theory::Status;

// A network of the fixture's neuron, nA neurons in block A and the rest in
// B, with the inputs a stage reads.
struct StageInputs {
  std::vector<double> raw = fixture::simParams();
  std::vector<double> bias, noiseD, w0;
  sims::SimParameters p{};
  sims::SimSizes z{};
  network_theory::TheorySettings settings;

  StageInputs(std::int32_t nA, std::int32_t nB) {
    raw[sims::kNA] = nA;
    raw[sims::kNB] = nB;
    raw[sims::kTMax] = 2000.0;
    raw[sims::kTBurn] = 100.0;
    raw[sims::kMaxLag] = 50.0;
    raw[sims::kBinWidth] = 2.0;
    settings.threads = 1;
  }
  network_theory::TheoryInputs inputs() {
    const sims::SimSetupCheck setup = sims::readSimSetup(raw.data(), &p, &z);
    EXPECT_TRUE(setup.ok) << setup.message;
    network_theory::TheoryInputs in{};
    in.params = &p;
    in.sizes = &z;
    in.bias = bias.data();
    in.noiseD = noiseD.data();
    in.w0 = w0.data();
    return in;
  }
  stages::SolverNeuron neuron() {
    stages::SolverNeuron neuron = stages::solverNeuron(p, settings);
    EXPECT_EQ(solvers::sizeGrid(neuron.params, neuron.grid), solvers::GridProblem::none);
    return neuron;
  }
};

double rateAt(const stages::SolverNeuron& neuron, double mu, double noise) {
  stages::StationaryState state(neuron.grid.n);
  EXPECT_EQ(stages::solveAt(neuron, mu, noise, state), Status::ok);
  return state.r0;
}

TEST(OperatingPointStage, CoupledPairIsTheHandSolveOfItsTwoEquations) {
  // Neuron 0 (block A, tauSyn 5) and neuron 1 (block B, tauSyn 8), of
  // different bias and noise, coupled both ways with different weights and
  // shot noise on: given r0, neuron 1's equation gives r1 outright, and
  // neuron 0's is then one equation in r0, solved here by the secant rule on
  // the stationary solver itself. A swapped index of W, charge or noise, a
  // shot noise without the square of the weight or of the charge, or rates
  // taken from the step before the last solve all move the rates far more
  // than the tolerance.
  // (A third neuron, unconnected, makes up the smallest network.)
  StageInputs s(1, 2);
  s.bias = {2.1, 1.7, 1.9};
  s.noiseD = {14.0, 20.0, 16.0};
  s.w0 = {0.0, 0.9, 0.0, 0.35, 0.0, 0.0, 0.0, 0.0, 0.0};  // column-major: 0 -> 1 is 0.9, 1 -> 0 is 0.35
  s.settings.shotNoise = true;
  s.settings.tolerance = 1e-12;
  const network_theory::TheoryInputs in = s.inputs();
  const stages::SolverNeuron neuron = s.neuron();
  const double q[2] = {s.p.tauSynA - s.p.dt, s.p.tauSynB - s.p.dt};
  const double shot = 1.0 / (2.0 * s.p.cm * s.p.gL);
  auto rate1Given0 = [&](double r0) {
    return rateAt(neuron, s.bias[1] + q[1] * 0.9 * r0, s.noiseD[1] + 0.81 * r0 * q[1] * q[1] * shot);
  };
  auto residual = [&](double r0) {
    const double r1 = rate1Given0(r0);
    return rateAt(neuron, s.bias[0] + q[0] * 0.35 * r1, s.noiseD[0] + 0.1225 * r1 * q[0] * q[0] * shot) - r0;
  };
  double a = 0.01, b = 0.03, ga = residual(a), gb = residual(b);
  for (int step = 0; step < 40 && gb != ga && std::fabs(b - a) > 1e-15 * b; ++step) {
    const double c = b - gb * (b - a) / (gb - ga);
    a = b;
    ga = gb;
    b = c;
    gb = residual(b);
  }
  const double hand[3] = {b, rate1Given0(b), rateAt(neuron, s.bias[2], s.noiseD[2])};

  const stages::Network net = stages::describeNetwork(in);
  stages::OperatingPoint op;
  stages::RateFailure failure;
  ASSERT_EQ(stages::solveOperatingPoint(net, in, neuron, s.settings, {0.0, 0.0, 0.0}, op, failure), Status::ok);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(op.rates[i], hand[i], 1e-9 * hand[i]) << "neuron " << i;
  EXPECT_GT(std::fabs(hand[1] - hand[0]), 0.2 * hand[0]) << hand[0] << " " << hand[1];  // far from symmetric
}

// The two-block network of 10 % connectivity, w0 0.5/(0.1 N), biases
// 1.9 + 0.4 U and D 16: every neuron at its own operating point.
StageInputs manyOperatingPoints(std::int32_t n) {
  StageInputs s(n / 2, n - n / 2);
  s.raw[sims::kTauSynB] = s.raw[sims::kTauSynA];
  s.bias.resize(n);
  sims::drawUniforms(sims::stateWordFromSeed(23), s.bias.data(), s.bias.size());
  for (double& b : s.bias) b = 1.9 + 0.4 * b;
  s.noiseD.assign(n, 16.0);
  s.w0.resize(static_cast<std::size_t>(n) * n);
  sims::drawUniforms(sims::stateWordFromSeed(3), s.w0.data(), s.w0.size());
  for (std::size_t e = 0; e < s.w0.size(); ++e) s.w0[e] = s.w0[e] < 0.1 && e % (n + 1) != 0 ? 0.5 / (0.1 * n) : 0.0;
  return s;
}

TEST(OperatingPointStage, StopsAtTheRatesOwnResolutionWithTheSameBitsOnEveryThreadCount) {
  // A tolerance of 1e-13 lies below what the rates of 200 operating points
  // resolve: the iteration stops where its change stalls, with the rates of
  // its smallest change, which agree with those of a reachable tolerance
  // to about that change (the map contracts by about 0.1 per step). A rule
  // that returned the last iterate, or stopped on slow progress, shows in
  // the residual or the rates.
  StageInputs s = manyOperatingPoints(200);
  const network_theory::TheoryInputs in = s.inputs();
  const stages::SolverNeuron neuron = s.neuron();
  const stages::Network net = stages::describeNetwork(in);
  const std::vector<double> rest(200, 0.0);
  stages::RateFailure failure;
  s.settings.tolerance = 1e-9;
  stages::OperatingPoint reachable;
  ASSERT_EQ(stages::solveOperatingPoint(net, in, neuron, s.settings, rest, reachable, failure), Status::ok);
  EXPECT_FALSE(reachable.atResolution);
  EXPECT_LE(reachable.residual, 1e-9);

  s.settings.tolerance = 1e-13;
  stages::OperatingPoint stalled[2];
  const int threads[2] = {1, 4};
  for (int k = 0; k < 2; ++k) {
    s.settings.threads = threads[k];
    ASSERT_EQ(stages::solveOperatingPoint(net, in, neuron, s.settings, rest, stalled[k], failure), Status::ok);
  }
  const stages::OperatingPoint& op = stalled[0];
  EXPECT_TRUE(op.atResolution);
  EXPECT_GT(op.residual, 1e-13);
  EXPECT_LE(op.residual, 1e-7);
  EXPECT_EQ(op.residual, *std::min_element(op.changes.begin() + 1, op.changes.end()));
  for (std::int32_t i = 0; i < 200; ++i)
    EXPECT_NEAR(op.rates[i], reachable.rates[i], 1e-8 * reachable.rates[i]) << "neuron " << i;
  EXPECT_EQ(stalled[1].rates, op.rates);
  EXPECT_EQ(stalled[1].mu, op.mu);
  EXPECT_EQ(stalled[1].changes, op.changes);
}

TEST(OperatingPointStage, DiscreteNeuronsWorkerSolveReachesNoHostAndGivesTheBitsOfTheHostsSolve) {
  // The fixed point deals the discrete chain's stationary solves to worker
  // threads: one state reused from point to point (the band of the kernel
  // narrows and widens with mu) must give the bits of the host's solve
  // while every host allocation fails and an interrupt is pending.
  StageInputs s(1, 2);
  s.settings.neuron = network_theory::NeuronModel::discrete;
  s.settings.dV = 0.05;
  s.inputs();
  const stages::SolverNeuron neuron = s.neuron();
  const double points[][2] = {{2.4, 16.0}, {0.5, 4.0}, {4.0, 25.0}, {2.4, 16.0}, {1.9, 9.0}};
  stages::StationaryState worker(neuron.grid.n);
  for (const auto& point : points) {
    stages::StationaryState host(neuron.grid.n);
    ASSERT_EQ(stages::solveAt(neuron, point[0], point[1], host), Status::ok);
    standin::failAllocationsAfter(0);
    standin::interruptAfterChecks(0);
    const Status status = stages::stationaryAt(neuron, point[0], point[1], worker);
    standin::failAllocationsAfter(-1);
    standin::interruptAfterChecks(-1);
    ASSERT_EQ(status, Status::ok) << "mu " << point[0];
    EXPECT_EQ(worker.r0, host.r0) << "mu " << point[0];
    EXPECT_EQ(worker.p0, host.p0) << "mu " << point[0];
  }
}

TEST(OperatingPointStage, AcceleratedSearchReachesTheDampedStatesInFewerIterations) {
  // Recurrent networks whose iteration from rest contracts slowly (by
  // about 0.65 per step near the state), one of them so strongly coupled
  // that the damped iteration halves its damping on the way. The
  // accelerated search from rest must find the same states (the same count,
  // the same rates to the tolerance over the contraction, the same one
  // first) in at most half the iterations of the damped one; a mix that
  // hopped to another state, stopped early or left the rates' domain shows
  // here.
  struct Case {
    const char* name;
    double biasShift, weightScale;
    bool needsDamping;
  };
  const Case cases[] = {{"recurrent", 0.0, 12.0, false}, {"strongly coupled", -0.6, 32.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StageInputs s = manyOperatingPoints(200);
    for (double& w : s.w0) w *= c.weightScale;
    for (double& b : s.bias) b += c.biasShift;
    s.settings.shotNoise = true;
    s.settings.tolerance = 1e-10;
    s.settings.threads = 2;
    const network_theory::TheoryInputs in = s.inputs();
    const stages::SolverNeuron neuron = s.neuron();
    const stages::Network net = stages::describeNetwork(in);
    std::vector<stages::OperatingPoint> found[2];
    std::size_t fromRest[2] = {0, 0};
    stages::RateFailure failure;
    const network_theory::FixedPointMethod methods[2] = {network_theory::FixedPointMethod::damped,
                                                         network_theory::FixedPointMethod::accelerated};
    for (int m = 0; m < 2; ++m) {
      s.settings.fixedPoint = methods[m];
      ASSERT_EQ(stages::findStates(net, in, neuron, s.settings, found[m], fromRest[m], failure), Status::ok);
    }
    ASSERT_EQ(found[1].size(), found[0].size());
    EXPECT_EQ(fromRest[1], fromRest[0]);
    const stages::OperatingPoint& damped = found[0][fromRest[0]];
    const stages::OperatingPoint& accelerated = found[1][fromRest[1]];
    EXPECT_EQ(damped.damping < 1.0, c.needsDamping) << damped.damping;
    EXPECT_FALSE(accelerated.atResolution);
    EXPECT_LE(accelerated.residual, 1e-10);
    EXPECT_LE(2 * accelerated.iterations, damped.iterations) << accelerated.iterations << " " << damped.iterations;
    for (std::size_t k = 0; k < found[0].size(); ++k)
      for (std::int32_t i = 0; i < 200; ++i)
        ASSERT_NEAR(found[1][k].rates[i], found[0][k].rates[i], 2e-9 * found[0][k].rates[i])
            << "state " << k << " neuron " << i;
  }
}

TEST(NetworkStage, PowerSeriesPropagatorMeetsItsBoundAndTheLuPathKeepsItsBits) {
  // One frequency of the exact network stage on a 60-neuron mask (10 %),
  // each neuron's susceptibility of its own modulus and phase so that K is
  // a generic complex matrix, scaled to a row-sum norm kappa: with a
  // tolerance the propagator is its power series where the bound is met in
  // at most kMostPowerTerms terms, else the LU, whose bits it then keeps.
  // The pairs are every neuron with itself, every synapse (post, pre) and
  // two pairs off the mask; a synapse's total is its pair's. A series that
  // took a row for a column, dropped a gain or a term shows at kappa 0.25
  // far above the bound.
  const fixture::SeriesNetwork net = fixture::seriesNetwork(60);
  const std::int32_t n = 60;
  network_theory::NetworkModel model;
  model.n = n;
  model.nA = 30;
  model.coupled = true;
  model.weights = net.w0.data();
  std::vector<double> rowSum(n, 0.0);
  for (std::int32_t j = 0; j < n; ++j)
    for (std::int32_t i = 0; i < n; ++i)
      if (net.w0[i + static_cast<std::size_t>(n) * j] != 0.0) {
        model.synTarget.push_back(i);
        model.synSource.push_back(j);
        model.synWeight.push_back(net.w0[i + static_cast<std::size_t>(n) * j]);
        model.synW0.push_back(model.synWeight.back());
        rowSum[i] += model.synWeight.back();
      }
  for (std::int32_t i = 0; i < n; ++i) {
    model.tauSyn.push_back(i < 30 ? 5.0 : 8.0);
    model.charge.push_back(model.tauSyn.back() - 0.1);
    model.commonAmplitude.push_back(0.3 + 0.01 * i);
    model.pairA.push_back(i);
    model.pairB.push_back(i);
  }
  for (std::size_t e = 0; e < model.synTarget.size(); ++e) {
    model.pairA.push_back(model.synTarget[e]);
    model.pairB.push_back(model.synSource[e]);
  }
  model.pairA.insert(model.pairA.end(), {0, 17});
  model.pairB.insert(model.pairB.end(), {1, 42});
  const double frequency = 0.3, omega = 2.0 * M_PI * frequency;
  double largestRow = 0.0;
  for (double r : rowSum) largestRow = std::fmax(largestRow, r);

  struct Case {
    double kappa;
    bool series;
  };
  for (const Case c : {Case{0.05, true}, Case{0.25, true}, Case{0.6, false}}) {
    SCOPED_TRACE(c.kappa);
    std::vector<std::complex<double>> susceptibility(n);
    std::vector<double> powerDensity(n);
    double kappa = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
      const std::complex<double> filter = model.charge[i] / std::complex<double>(1.0, omega * model.tauSyn[i]);
      susceptibility[i] = std::polar((1.0 - 0.3 * (i % 5) / 5.0) / std::abs(filter), 0.7 * i);
      kappa = std::fmax(kappa, std::abs(susceptibility[i] * filter) * rowSum[i]);
      powerDensity[i] = 0.02 + 0.001 * i;
    }
    for (auto& a : susceptibility) a *= c.kappa / kappa;
    const network_theory::NeuronColumns columns{susceptibility.data(), powerDensity.data()};
    const std::size_t pairs = model.pairA.size(), synapses = model.synTarget.size();
    std::vector<std::complex<double>> cross[2], total[2], common[2];
    for (int k = 0; k < 2; ++k) {
      model.powerTolerance = k == 0 ? 0.0 : 1e-6;
      model.synapsePair.clear();
      if (k == 1)
        for (std::size_t e = 0; e < synapses; ++e) model.synapsePair.push_back(static_cast<std::int64_t>(n + e));
      cross[k].resize(pairs);
      total[k].resize(synapses);
      common[k].resize(synapses);
      network_theory::SpectraWorkspace work(n);
      const network_theory::FrequencyResult result{cross[k].data(), total[k].data(), common[k].data()};
      ASSERT_TRUE(network_theory::crossSpectraAt(model, frequency, columns, work, result, [] { return false; }));
    }
    double largest = 0.0, gap = 0.0;
    for (std::size_t k = 0; k < pairs; ++k) largest = std::fmax(largest, std::abs(cross[0][k]));
    for (std::size_t k = 0; k < pairs; ++k) gap = std::fmax(gap, std::abs(cross[1][k] - cross[0][k]) / largest);
    if (c.series) {
      EXPECT_GT(gap, 0.0);  // the other path, not the LU's bits
      EXPECT_LT(gap, 1e-5);
    } else {
      EXPECT_EQ(cross[1], cross[0]);
    }
    EXPECT_EQ(common[1], common[0]);
    for (int k = 0; k < 2; ++k)
      for (std::size_t e = 0; e < synapses; ++e) ASSERT_EQ(total[k][e], cross[k][n + e]) << "synapse " << e;
  }
}

using fixture::largestGap;

TEST(SingleNeuronStage, InterpolantMeetsItsEstimateInMuAndInDAndFewPointsTakeTheExactPath) {
  // 120 operating points across the fluctuation- and the mean-driven regime
  // (mu 1.8 to 3.2, the rheobase at 2.26), one D, from 0.001 to 1 cycle/ms:
  // the interpolant lies within its target of every exact solve, and the
  // estimate it reports is not below what it reaches by more than rounding.
  StageInputs s(60, 60);
  s.bias.assign(120, 2.0);
  s.noiseD.assign(120, 16.0);
  s.w0.assign(120 * 120, 0.0);
  std::vector<double> freqs;
  for (int k = 0; k < 16; ++k) freqs.push_back(0.001 * std::pow(1000.0, k / 15.0));
  network_theory::TheoryInputs in = s.inputs();
  in.freqs = freqs.data();
  in.nFreq = static_cast<std::int32_t>(freqs.size());
  const stages::SolverNeuron neuron = s.neuron();
  stages::OperatingPoint op;
  op.noise.assign(120, 16.0);
  for (int i = 0; i < 120; ++i) op.mu.push_back(1.8 + 1.4 * ((i * 37) % 120) / 119.0);
  op.rates.assign(120, 0.0);
  network_theory::TheoryFailure failure;
  network_theory::TheoryReport report;
  stages::NeuronFunctions exact, interpolated;
  ASSERT_EQ(stages::singleNeuronFunctions(neuron, op, in, 2, exact, failure), Status::ok);
  s.settings.singleNeuron = network_theory::SingleNeuronPath::interpolated;
  ASSERT_EQ(stages::singleNeuronStage(neuron, op, in, s.settings, interpolated, failure, report), Status::ok);
  ASSERT_TRUE(report.interpolated) << report.exactBecause;
  EXPECT_LE(report.interpolationError, stages::kInterpolationTarget);
  EXPECT_GT(report.interpolationError, 0.0);
  const double gap = largestGap(interpolated, exact, 120, in.nFreq);
  EXPECT_LE(gap, stages::kInterpolationTarget);
  EXPECT_LE(gap, report.interpolationError + 1e-12);

  // Shot noise: 800 neurons, each D its own within a few percent. The
  // interpolant in mu and D meets its estimate as well.
  stages::OperatingPoint shot;
  for (int i = 0; i < 800; ++i) {
    shot.mu.push_back(1.8 + 1.4 * ((i * 37) % 800) / 799.0);
    shot.noise.push_back(16.0 + 0.5 * ((i * 53) % 800) / 799.0);
  }
  shot.rates.assign(800, 0.0);
  stages::NeuronFunctions exactInD, inD;
  ASSERT_EQ(stages::singleNeuronFunctions(neuron, shot, in, 2, exactInD, failure), Status::ok);
  ASSERT_EQ(stages::singleNeuronStage(neuron, shot, in, s.settings, inD, failure, report), Status::ok);
  ASSERT_TRUE(report.interpolated) << report.exactBecause;
  EXPECT_LE(report.interpolationError, stages::kInterpolationTarget);
  EXPECT_GT(report.interpolationNodes, 17 * 3);
  const double gapInD = largestGap(inD, exactInD, 800, in.nFreq);
  EXPECT_LE(gapInD, report.interpolationError + 1e-12);

  // Fewer distinct operating points than nodes: every function from its
  // exact solve, and why.
  op.mu.resize(12);
  op.noise.resize(12);
  op.rates.resize(12);
  stages::NeuronFunctions exactFew, fellBack;
  ASSERT_EQ(stages::singleNeuronFunctions(neuron, op, in, 2, exactFew, failure), Status::ok);
  ASSERT_EQ(stages::singleNeuronStage(neuron, op, in, s.settings, fellBack, failure, report), Status::ok);
  EXPECT_FALSE(report.interpolated);
  EXPECT_NE(report.exactBecause.find("12 distinct operating points"), std::string::npos) << report.exactBecause;
  EXPECT_EQ(fellBack.spectrum, exactFew.spectrum);
  EXPECT_EQ(fellBack.susceptibility, exactFew.susceptibility);
}

}  // namespace
