// The single-neuron stage from interpolation cells kept across calls
// (network_theory/single_neuron_cache.h) against the exact solves: the
// functions within the cells' estimate, no solve for points that stay in
// their cells, new cells where points move out, the exact path where the
// cache does not apply, Ctrl-C while a cell is solved; and the
// interpolation nodes and the exact path's operating points solved on
// worker threads with the bits of one thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "mex.h"
#include "network_theory.h"
#include "neuron_functions_gap.h"
#include "plastnet_fixture.h"
#include "plastnet_kernel.h"
#include "random.h"
#include "single_neuron_cache.h"
#include "theory_stages.h"
#include "trajectory.h"

namespace {

namespace stages = network_theory::stages;
using network_theory::SingleNeuronCache;
using network_theory::Status;

// The fixture's neuron and a grid from 0.001 to 1 cycle/ms.
struct CacheInputs {
  std::vector<double> raw = fixture::simParams();
  std::vector<double> freqs;
  sims::SimParameters p{};
  sims::SimSizes z{};
  network_theory::TheorySettings settings;
  network_theory::TheoryInputs in{};
  stages::SolverNeuron neuron{};

  explicit CacheInputs(std::int32_t n) {
    raw[sims::kNA] = n / 2;
    raw[sims::kNB] = n - n / 2;
    raw[sims::kTMax] = 2000.0;
    raw[sims::kTBurn] = 100.0;
    raw[sims::kMaxLag] = 50.0;
    raw[sims::kBinWidth] = 2.0;
    settings.threads = 2;
    for (int k = 0; k < 16; ++k) freqs.push_back(0.001 * std::pow(1000.0, k / 15.0));
    const sims::SimSetupCheck setup = sims::readSimSetup(raw.data(), &p, &z);
    EXPECT_TRUE(setup.ok) << setup.message;
    in.params = &p;
    in.sizes = &z;
    in.freqs = freqs.data();
    in.nFreq = static_cast<std::int32_t>(freqs.size());
    neuron = stages::solverNeuron(p, settings);
    EXPECT_EQ(solvers::sizeGrid(neuron.params, neuron.grid), solvers::GridProblem::none);
  }
};

// n operating points spread over mu in [muLo, muHi] and D in [dLo, dHi].
stages::OperatingPoint spread(std::int32_t n, double muLo, double muHi, double dLo, double dHi) {
  stages::OperatingPoint op;
  for (std::int32_t i = 0; i < n; ++i) {
    op.mu.push_back(muLo + (muHi - muLo) * ((i * 37) % n) / (n - 1.0));
    op.noise.push_back(dLo + (dHi - dLo) * ((i * 53) % n) / (n - 1.0));
  }
  op.rates.assign(n, 0.0);
  return op;
}

using fixture::largestGap;

struct StageRun {
  stages::NeuronFunctions fn;
  network_theory::TheoryReport report;
};

StageRun runStage(const CacheInputs& s, const stages::OperatingPoint& op, const network_theory::TheorySettings& settings) {
  StageRun run;
  network_theory::TheoryFailure failure;
  EXPECT_EQ(stages::singleNeuronStage(s.neuron, op, s.in, settings, run.fn, failure, run.report), Status::ok)
      << failure.message;
  return run;
}

stages::NeuronFunctions exactFunctions(const CacheInputs& s, const stages::OperatingPoint& op) {
  stages::NeuronFunctions fn;
  network_theory::TheoryFailure failure;
  EXPECT_EQ(stages::singleNeuronFunctions(s.neuron, op, s.in, 2, fn, failure), Status::ok) << failure.message;
  return fn;
}

TEST(SingleNeuronCache, FollowsMovingPointsWithinItsEstimateAndSolvesOnlyNewCells) {
  // 100 neurons across the fluctuation- and the mean-driven regime (mu 1.8
  // to 3.2 about the rheobase 2.26), each its own D, as shot noise gives
  // them. Calls in turn: the first fills a cell; points moved within it are
  // read from it without a solve; points moved beyond it add cells. Every
  // call's functions lie within the largest estimate of the cells it read
  // (which is at most the cache's target) of the exact solves.
  CacheInputs s(100);
  SingleNeuronCache cache;
  network_theory::TheorySettings settings = s.settings;
  settings.singleNeuronCache = &cache;
  struct Call {
    double muLo, muHi, dLo, dHi;
    bool solves;  // new nodes expected
  };
  const Call calls[] = {
      {1.8, 3.2, 16.0, 17.0, true},
      {1.9, 3.1, 16.1, 16.9, false},   // inside the first cell
      {1.7, 3.3, 15.9, 17.1, false},   // still inside: the cell is 1.5 spans wide
      {2.6, 4.0, 16.0, 17.0, true},    // beyond it in mu
      {1.8, 3.2, 18.0, 19.0, true},    // beyond it in D
  };
  std::int64_t solved = 0;
  for (const Call& c : calls) {
    SCOPED_TRACE(testing::Message() << "mu " << c.muLo << "-" << c.muHi << ", D " << c.dLo << "-" << c.dHi);
    const stages::OperatingPoint op = spread(100, c.muLo, c.muHi, c.dLo, c.dHi);
    const StageRun run = runStage(s, op, settings);
    ASSERT_TRUE(run.report.interpolated) << run.report.exactBecause;
    EXPECT_GT(run.report.interpolationError, 0.0);
    EXPECT_LE(run.report.interpolationError, network_theory::kCacheTarget);
    const double gap = largestGap(run.fn, exactFunctions(s, op), 100, s.in.nFreq);
    EXPECT_LE(gap, run.report.interpolationError);
    EXPECT_EQ(cache.nodesSolved() > solved, c.solves);
    solved = cache.nodesSolved();
  }
  EXPECT_GE(cache.cells(), 3u);
}

TEST(SingleNeuronCache, TakesTheExactPathWhereItDoesNotApplyAndStartsOverOnAnotherProblem) {
  CacheInputs s(100);
  const stages::OperatingPoint many = spread(100, 1.8, 3.2, 16.0, 17.0);
  const stages::OperatingPoint few = spread(network_theory::kCacheFrom - 1, 1.8, 3.2, 16.0, 17.0);
  // Paths that must give the exact bits: fewer distinct points than the
  // cache is worth, and the exact path asked for.
  struct Case {
    const char* what;
    const stages::OperatingPoint* op;
    network_theory::SingleNeuronPath path;
  };
  const Case cases[] = {
      {"few points", &few, network_theory::SingleNeuronPath::automatic},
      {"few points, interpolation asked for", &few, network_theory::SingleNeuronPath::interpolated},
      {"exact asked for", &many, network_theory::SingleNeuronPath::exact},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SingleNeuronCache cache;
    network_theory::TheorySettings settings = s.settings;
    settings.singleNeuronCache = &cache;
    settings.singleNeuron = c.path;
    const StageRun run = runStage(s, *c.op, settings);
    const stages::NeuronFunctions exact = exactFunctions(s, *c.op);
    EXPECT_FALSE(run.report.interpolated);
    EXPECT_EQ(run.fn.susceptibility, exact.susceptibility);
    EXPECT_EQ(run.fn.spectrum, exact.spectrum);
    EXPECT_EQ(cache.nodesSolved(), 0);
    if (c.path == network_theory::SingleNeuronPath::interpolated) {
      EXPECT_NE(run.report.exactBecause.find("fewer distinct"), std::string::npos) << run.report.exactBecause;
    }
  }

  // Another frequency grid (or neuron) empties the cache: the next call
  // holds and solves what a fresh cache does, with its bits, and agrees
  // with the exact solves on the new grid.
  SingleNeuronCache cache, fresh;
  network_theory::TheorySettings settings = s.settings, freshSettings = s.settings;
  settings.singleNeuronCache = &cache;
  freshSettings.singleNeuronCache = &fresh;
  ASSERT_TRUE(runStage(s, many, settings).report.interpolated);
  const std::int64_t first = cache.nodesSolved();
  for (double& f : s.freqs) f *= 1.5;
  const StageRun moved = runStage(s, many, settings);
  ASSERT_TRUE(moved.report.interpolated) << moved.report.exactBecause;
  const StageRun anew = runStage(s, many, freshSettings);
  EXPECT_EQ(cache.cells(), fresh.cells());
  EXPECT_EQ(cache.nodesSolved() - first, fresh.nodesSolved());
  EXPECT_EQ(moved.fn.susceptibility, anew.fn.susceptibility);
  EXPECT_LE(largestGap(moved.fn, exactFunctions(s, many), 100, s.in.nFreq), moved.report.interpolationError);

  // A neuron's D below half the least D of the first call: the cells stop
  // short of D = 0 there, and the call takes the exact path.
  stages::OperatingPoint quiet = many;
  quiet.noise[7] = 7.0;
  settings.singleNeuron = network_theory::SingleNeuronPath::interpolated;
  const StageRun below = runStage(s, quiet, settings);
  EXPECT_FALSE(below.report.interpolated);
  EXPECT_NE(below.report.exactBecause.find("below half"), std::string::npos) << below.report.exactBecause;
  EXPECT_EQ(below.fn.spectrum, exactFunctions(s, quiet).spectrum);
  settings.singleNeuron = network_theory::SingleNeuronPath::automatic;

  // One D for every neuron (no shot noise) after calls with many: the
  // lattice starts over without a D direction.
  stages::OperatingPoint oneD = many;
  oneD.noise.assign(100, 16.0);
  const StageRun flat = runStage(s, oneD, settings);
  ASSERT_TRUE(flat.report.interpolated) << flat.report.exactBecause;
  EXPECT_LE(largestGap(flat.fn, exactFunctions(s, oneD), 100, s.in.nFreq), flat.report.interpolationError);
}

TEST(SingleNeuronCache, InterruptWhileSolvingACellKeepsNoPartOfIt) {
  // Ctrl-C at the first, an early and a later look: the stage says
  // interrupted, and the next call holds and gives what a fresh cache does.
  CacheInputs s(100);
  const stages::OperatingPoint op = spread(100, 1.8, 3.2, 16.0, 17.0);
  SingleNeuronCache fresh;
  network_theory::TheorySettings freshSettings = s.settings;
  freshSettings.singleNeuronCache = &fresh;
  const StageRun reference = runStage(s, op, freshSettings);
  ASSERT_TRUE(reference.report.interpolated) << reference.report.exactBecause;
  for (long checks : {0L, 3L, 40L}) {
    SCOPED_TRACE(checks);
    SingleNeuronCache cache;
    network_theory::TheorySettings settings = s.settings;
    settings.singleNeuronCache = &cache;
    stages::NeuronFunctions fn;
    network_theory::TheoryFailure failure;
    network_theory::TheoryReport report;
    standin::interruptAfterChecks(checks);
    EXPECT_EQ(stages::singleNeuronStage(s.neuron, op, s.in, settings, fn, failure, report), Status::interrupted);
    standin::interruptAfterChecks(-1);
    const StageRun after = runStage(s, op, settings);
    EXPECT_EQ(cache.cells(), fresh.cells());
    EXPECT_EQ(after.fn.susceptibility, reference.fn.susceptibility);
    EXPECT_EQ(after.fn.spectrum, reference.fn.spectrum);
  }
}

TEST(SingleNeuronCache, NodesAndPointsOnWorkerThreadsGiveTheBitsOfOneThread) {
  // plastnet_theory's interpolated path solves its nodes, and its exact
  // path its operating points, one per worker thread: every count gives
  // the bits of one thread.
  CacheInputs s(120);
  const stages::OperatingPoint op = spread(120, 1.8, 3.2, 16.0, 16.0);
  for (network_theory::SingleNeuronPath path :
       {network_theory::SingleNeuronPath::interpolated, network_theory::SingleNeuronPath::exact}) {
    network_theory::TheorySettings settings = s.settings;
    settings.singleNeuron = path;
    settings.threads = 1;
    const StageRun alone = runStage(s, op, settings);
    EXPECT_EQ(alone.report.interpolated, path == network_theory::SingleNeuronPath::interpolated)
        << alone.report.exactBecause;
    for (int threads : {3, 0}) {
      SCOPED_TRACE(threads);
      settings.threads = threads;
      const StageRun threaded = runStage(s, op, settings);
      EXPECT_EQ(threaded.fn.susceptibility, alone.fn.susceptibility);
      EXPECT_EQ(threaded.fn.spectrum, alone.fn.spectrum);
      EXPECT_EQ(threaded.report.interpolationNodes, alone.report.interpolationNodes);
    }
  }
  // A frequency beyond what the solvers resolve: the same failure, named
  // for the same neuron, from one thread and from three.
  s.freqs.back() = 50.0;
  std::string words[2];
  for (int k = 0; k < 2; ++k) {
    stages::NeuronFunctions fn;
    network_theory::TheoryFailure failure;
    EXPECT_EQ(stages::singleNeuronFunctions(s.neuron, op, s.in, k == 0 ? 1 : 3, fn, failure),
              Status::solverFailed);
    words[k] = failure.message;
  }
  EXPECT_NE(words[0].find("lies beyond what the single-neuron solvers resolve"), std::string::npos) << words[0];
  EXPECT_EQ(words[1], words[0]);
}

TEST(SingleNeuronCache, TrajectoryWithItFollowsTheExactPath) {
  // 80 neurons, 20 % connectivity, each its own bias, shot noise: 80
  // distinct operating points per call, so the cache is taken. The first
  // call sees the same weights either way: its class drifts and diffusions
  // agree within 1e-6 (of the largest class drift, of each diffusion) (the cells' functions lie within their
  // 1e-3 estimate, which on such networks means 1e-7 and less). Later calls
  // see weights that moved by drifts differing that little; the class
  // means after 3 s agree within 1e-4 (their spread across the paths is
  // 1e-2).
  std::vector<double> raw = fixture::simParams();
  raw[sims::kNA] = 40;
  raw[sims::kNB] = 40;
  raw[sims::kInputCorr] = 0.2;
  raw[sims::kTBurn] = 500.0;
  raw[sims::kTMax] = 3500.0;
  raw[sims::kWMax] = 0.5;
  raw[sims::kEtaPlus] = 0.01;
  raw[sims::kEtaMinus] = -0.0105;
  raw[sims::kTauPlus] = 20.0;
  raw[sims::kTauMinus] = 20.0;
  raw[sims::kTauSynB] = raw[sims::kTauSynA];
  const std::int32_t n = 80;
  std::vector<double> bias(n), noiseD(n, 16.0), w0(static_cast<std::size_t>(n) * n);
  for (std::int32_t i = 0; i < n; ++i) bias[i] = (i < 40 ? 2.0 : 1.8) + 0.002 * i;
  sims::drawUniforms(sims::stateWordFromSeed(7), w0.data(), w0.size());
  for (std::size_t e = 0; e < w0.size(); ++e) w0[e] = w0[e] < 0.2 && e % (n + 1) != 0 ? 0.2 : 0.0;
  sims::SimParameters p{};
  sims::SimSizes z{};
  ASSERT_TRUE(sims::readSimSetup(raw.data(), &p, &z).ok);
  std::vector<double> freqs(network_theory::trajectoryFrequencies(p.dt, nullptr));
  network_theory::trajectoryFrequencies(p.dt, freqs.data());
  const std::vector<double> times{500.0, 1500.0, 2500.0, 3500.0};
  const std::int32_t nTimes = static_cast<std::int32_t>(times.size());
  struct Run {
    std::vector<double> classes = std::vector<double>(6 * 4 * 4), counts = std::vector<double>(4),
                        rates = std::vector<double>(80 * 4);
    double calls = 0.0, stop = 0.0;
  } runs[2];
  for (int cached = 0; cached < 2; ++cached) {
    Run& r = runs[cached];
    network_theory::TrajectoryOutputs out{};
    out.classMean = r.classes.data();
    out.classStd = out.classMean + 4 * nTimes;
    out.classAtZero = out.classStd + 4 * nTimes;
    out.classAtMax = out.classAtZero + 4 * nTimes;
    out.classDrift = out.classAtMax + 4 * nTimes;
    out.classDiffusion = out.classDrift + 4 * nTimes;
    out.classCount = r.counts.data();
    out.rates = r.rates.data();
    out.theoryCalls = &r.calls;
    out.stopTime = &r.stop;
    const network_theory::TrajectoryInputs in{&p,           &z,           bias.data(),  noiseD.data(), w0.data(),
                                              freqs.data(), static_cast<std::int32_t>(freqs.size()),
                                              times.data(), nTimes};
    network_theory::TrajectorySettings settings;
    settings.theory.shotNoise = true;
    settings.theory.threads = 2;
    if (!cached) settings.theory.singleNeuron = network_theory::SingleNeuronPath::exact;
    ASSERT_EQ(network_theory::runTrajectory(in, settings, out), Status::ok);
    ASSERT_TRUE(std::isnan(r.stop));
  }
  const double* exactClasses = runs[0].classes.data();
  const double* cachedClasses = runs[1].classes.data();
  // A class's drift may nearly vanish (a small difference of larger
  // terms): its gap is measured against the largest class drift.
  double driftScale = 0.0;
  for (int c = 0; c < 4; ++c) driftScale = std::fmax(driftScale, std::fabs(exactClasses[16 * nTimes + c]));
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    const std::size_t drift = 16 * nTimes + c, diffusion = 20 * nTimes + c, lastMean = c + 4 * (nTimes - 1);
    EXPECT_NEAR(cachedClasses[drift], exactClasses[drift], 1e-6 * driftScale);
    EXPECT_NEAR(cachedClasses[diffusion], exactClasses[diffusion], 1e-6 * exactClasses[diffusion]);
    EXPECT_NEAR(cachedClasses[lastMean], exactClasses[lastMean], 1e-4);
    EXPECT_NE(cachedClasses[lastMean], 0.2);  // the weights moved
  }
  EXPECT_EQ(runs[1].calls, runs[0].calls);
}

}  // namespace
