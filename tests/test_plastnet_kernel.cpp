// The simulation kernel without a host: derived sizes, the step's order
// effects, plasticity, the snapshot schedule, the correlogram geometry, and
// the whole run against the plain reference simulation and a golden checksum.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "network.h"
#include "plastnet_fixture.h"
#include "plastnet_kernel.h"
#include "plastnet_reference.h"
#include "random.h"

namespace {

using Params = std::vector<double>;

struct SimSetup {
  sims::SimParameters params;
  sims::SimSizes sizes;
};

SimSetup setupOf(const Params& raw) {
  SimSetup s{};
  const sims::SimSetupCheck check = sims::readSimSetup(raw.data(), &s.params, &s.sizes);
  EXPECT_TRUE(check.ok) << check.message;
  return s;
}

struct Outputs {
  std::vector<double> noise, corrs, rates, snaps, spikeTimes;
};

// Entries the modules refuse but the kernel still computes with: set in the
// parameters after the checks (none of them changes a size), so that the
// reference scenarios keep pinning the kernel's arithmetic there.
using KernelOnly = std::vector<std::pair<int, double>>;

void setParameter(sims::SimParameters& p, int index, double value) {
  switch (index) {
    case 6: p.vRe = value; break;
    case 7: p.tRef = value; break;
    case 27: p.etaMinus = value; break;
    default: FAIL() << "no kernel-only setting for SimParams index " << index;
  }
}

using Runner = sims::SimStatus (*)(const sims::SimParameters&, const sims::SimSizes&, const sims::SimInputs&,
                                   const sims::SimOutputs&, const sims::SimOptions&);

// Thread counts a run in small pieces switches to before given steps,
// (step, threads), and the steps it runs (all when negative): set by a test
// for the runs it makes, as stopping and restarting threads midway does.
using ThreadSchedule = std::vector<std::pair<std::int32_t, int>>;
ThreadSchedule scheduledThreads;
std::int32_t stepsToRun = -1;

// runPlastnet's time loop with the threads it is asked for, however few
// cores the machine has, and none stopped unless scheduledThreads says so;
// no interrupts, no progress. In small pieces: sweep blocks of 3 neurons
// (the run takes 256), so that the small scenarios have spikes that deliver
// to later blocks and helpers that own a few blocks each, and every step's
// potentiation walks handed out to the helper threads, however few synapses
// they hold (the run itself shares only walks large enough to gain), with
// helpers however small the network. Otherwise in the run's own blocks,
// with helpers from its own size on. options.report, when set, gets who
// computed the run.
sims::SimStatus runAsAsked(const sims::SimParameters& params, const sims::SimSizes& sizes,
                           const sims::SimInputs& inputs, const sims::SimOutputs& outputs,
                           const sims::SimOptions& options, bool smallPieces) {
  sims::Workspace ws{};
  sims::Run run{params, sizes, inputs, outputs, ws, sims::DeviateStream()};
  run.refractory = options.refractory;
  run.spikeTimes = options.spikeTimes;
  if (!sims::beginRun(run)) return sims::SimStatus::outOfMemory;
  sims::ThreadSettings settings;
  if (smallPieces) {
    settings.walkSharingFrom = 1;
    settings.helpersFrom = 0;
    settings.sweepBlock = 3;
  }
  settings.policy = {false, false};
  {
    sims::RunThreads threads(run, options.threads, settings);
    if (smallPieces) {
      EXPECT_EQ(threads.helpers(), options.threads < 3 ? 0 : options.threads - 2);
    }
    double t = 0.0;
    const std::int32_t steps = stepsToRun < 0 ? sizes.nSteps : stepsToRun;
    for (std::int32_t step = 0; step < steps; ++step) {
      for (const auto& change : scheduledThreads)
        if (change.first == step) {
          threads.use(change.second, step);
          EXPECT_EQ(threads.threads(), change.second < options.threads ? change.second : options.threads);
        }
      threads.advance(step, t);
    }
    if (options.report != nullptr) {
      *options.report = threads.report();
      options.report->threadsAsked = options.threads;
    }
  }
  sims::assembleOutputs(run);
  sims::endRun(run);
  return run.spikeLogFailed ? sims::SimStatus::outOfMemory : sims::SimStatus::ok;
}

sims::SimStatus runInSmallPieces(const sims::SimParameters& params, const sims::SimSizes& sizes,
                                 const sims::SimInputs& inputs, const sims::SimOutputs& outputs,
                                 const sims::SimOptions& options) {
  return runAsAsked(params, sizes, inputs, outputs, options, true);
}

sims::SimStatus runInItsOwnBlocks(const sims::SimParameters& params, const sims::SimSizes& sizes,
                                  const sims::SimInputs& inputs, const sims::SimOutputs& outputs,
                                  const sims::SimOptions& options) {
  return runAsAsked(params, sizes, inputs, outputs, options, false);
}

// Who computes a run and in which form w0 and the snapshots travel; none of
// it may change a bit.
struct Form {
  int threads = 1;
  bool sparse = false;       // w0 in compressed columns, with an explicit 0 stored in every column
  bool perSynapse = false;   // snapshots S by nSnap
  bool whole = false;        // by runPlastnet itself, not in small pieces
  sims::RunReport* report = nullptr;  // who computed the run, when set
};

// w0 in compressed columns; each column also stores one explicit 0 (where
// it has room), which must not become a synapse.
struct CompressedColumns {
  std::vector<std::int64_t> start, row;
  std::vector<double> value;
  explicit CompressedColumns(const std::vector<double>& w0, int n) {
    for (int j = 0; j < n; ++j) {
      start.push_back(static_cast<std::int64_t>(row.size()));
      bool zeroStored = false;
      for (int i = 0; i < n; ++i) {
        const double w = w0[i + static_cast<std::size_t>(n) * j];
        if (w == 0.0 && !std::signbit(w) && zeroStored) continue;
        if (w == 0.0 && !std::signbit(w)) zeroStored = true;
        row.push_back(i);
        value.push_back(w);
      }
    }
    start.push_back(static_cast<std::int64_t>(row.size()));
  }
  sims::SparseWeights view() const { return {start.data(), row.data(), value.data()}; }
};

// The dense snapshots at the synapses only, slice by slice in column-major
// order: what the per-synapse form must hold.
std::vector<double> atSynapses(const std::vector<double>& dense, const std::vector<double>& w0) {
  std::vector<double> picked;
  for (std::size_t slice = 0; !w0.empty() && slice < dense.size() / w0.size(); ++slice)
    for (std::size_t e = 0; e < w0.size(); ++e)
      if (w0[e] != 0.0) picked.push_back(dense[slice * w0.size() + e]);
  return picked;
}

// One run by `runner` (the fast path unless told), with the spike times
// logged when `refractory` or `spikeTimes` asks for options.
Outputs simulate(const Params& raw, double seed, const std::vector<double>& bias,
                 const std::vector<double>& noiseD, const std::vector<double>& w0,
                 const KernelOnly& kernelOnly = {}, Runner runner = sims::runPlastnet,
                 sims::RefractoryClock refractory = sims::RefractoryClock::elapsedTime, const Form& form = {}) {
  SimSetup s = setupOf(raw);
  for (const auto& change : kernelOnly) setParameter(s.params, change.first, change.second);
  Outputs o;
  o.noise.assign(s.sizes.nSteps, 0.0);
  o.corrs.assign(3 * (2 * s.sizes.nBins + 1), 0.0);
  o.rates.assign(s.sizes.nNeurons, 0.0);
  sims::SimInputs in{seed, bias.data(), noiseD.data(), w0.data()};
  const CompressedColumns columns(w0, s.sizes.nNeurons);
  if (form.sparse) {
    in.w0 = nullptr;
    in.w0Sparse = columns.view();
  }
  o.snaps.assign(form.perSynapse ? sims::synapseCount(in, s.sizes.nNeurons) * s.sizes.nSnap
                                 : sims::snapshotElementCount(s.sizes),
                 0.0);
  sims::SimOutputs out{o.noise.data(), o.corrs.data(), o.rates.data(), o.snaps.data()};
  out.snapshotsPerSynapse = form.perSynapse;
  sims::SpikeTimes log;
  sims::SimOptions options;
  options.threads = form.threads;
  options.refractory = refractory;
  options.spikeTimes = &log;
  options.report = form.report;
  EXPECT_EQ(runner(s.params, s.sizes, in, out, options), sims::SimStatus::ok);
  o.spikeTimes.assign(log.columns, log.columns + 2 * log.count);
  sims::releaseSpikeTimes(log);
  return o;
}

void expectSameBits(const std::vector<double>& a, const std::vector<double>& b, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  EXPECT_EQ(fixture::checksum(a.data(), a.size()), fixture::checksum(b.data(), b.size())) << what;
}

struct Scenario {
  const char* name;
  std::vector<std::pair<int, double>> changes;  // SimParams index, value
  int nNeurons;
  KernelOnly kernelOnly = {};  // outside the modules' domain
  double negativeWeight = -0.3;  // the one negative entry of the weights
  sims::RefractoryClock refractory = sims::RefractoryClock::elapsedTime;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class AgainstReference : public ::testing::TestWithParam<Scenario> {};

TEST_P(AgainstReference, EveryOutputBitMatches) {
  Params p = fixture::simParams();
  const Scenario& sc = GetParam();
  p[sims::kNA] = 2;
  p[sims::kNB] = sc.nNeurons - 2;
  for (const auto& change : sc.changes) p[change.first] = change.second;
  const int n = sc.nNeurons;
  std::vector<double> bias(n), noiseD(n);
  for (int j = 0; j < n; ++j) {
    bias[j] = 3.2 + 0.2 * (j % 3);
    noiseD[j] = 12.0 + j;
  }
  std::vector<double> w0 = fixture::mixedWeights(n);
  w0[2 + n * 1] = sc.negativeWeight;
  sims::resetGeneratorStatics();
  const Outputs fast = simulate(p, 31, bias, noiseD, w0, sc.kernelOnly, sims::runPlastnet, sc.refractory);
  const Outputs reference = simulate(p, 31, bias, noiseD, w0, sc.kernelOnly, sims::runPlastnetReference, sc.refractory);
  expectSameBits(fast.noise, reference.noise, "common noise");
  expectSameBits(fast.rates, reference.rates, "rates");
  expectSameBits(fast.corrs, reference.corrs, "correlograms");
  expectSameBits(fast.snaps, reference.snaps, "snapshots");
  expectSameBits(fast.spikeTimes, reference.spikeTimes, "spike times");
  // Every thread count, sparse w0 and per-synapse snapshots, one at a time
  // and together; the whole run (blocks of 256, and so few neurons that it
  // starts no helper: RealConfiguration has them) and in small pieces.
  const Form forms[] = {{1},       {2},       {3},          {4},          {8},      {2, false, false, true},
                        {3, false, false, true}, {1, true}, {1, false, true}, {8, true, true}};
  for (const Form& form : forms) {
    const std::string what = "threads " + std::to_string(form.threads) + (form.sparse ? ", sparse" : "") +
                             (form.perSynapse ? ", per synapse" : "") + (form.whole ? ", whole" : "");
    const Runner runner = form.whole ? sims::runPlastnet : runInSmallPieces;
    const Outputs other = simulate(p, 31, bias, noiseD, w0, sc.kernelOnly, runner, sc.refractory, form);
    expectSameBits(other.noise, reference.noise, ("common noise, " + what).c_str());
    expectSameBits(other.rates, reference.rates, ("rates, " + what).c_str());
    expectSameBits(other.corrs, reference.corrs, ("correlograms, " + what).c_str());
    expectSameBits(other.snaps, form.perSynapse ? atSynapses(reference.snaps, w0) : reference.snaps,
                   ("snapshots, " + what).c_str());
    expectSameBits(other.spikeTimes, reference.spikeTimes, ("spike times, " + what).c_str());
  }
  double spikes = 0;
  for (double r : fast.rates) spikes += r * p[sims::kTMax];
  EXPECT_GE(spikes, 8.0) << "the scenario should exercise spikes after the burn-in";
  // The threshold scan works in blocks of 32 neurons: the last neuron of
  // every block must take part.
  for (int j = 31; j < n; j += 32) EXPECT_GT(reference.rates[j], 0.0) << "neuron " << j;
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, AgainstReference,
    ::testing::Values(
        Scenario{"Mixed", {}, 4},
        Scenario{"Larger", {{sims::kTMax, 80.0}}, 13},
        Scenario{"NoRefractoryAndNoBurnIn", {{sims::kTBurn, 0.0}}, 5, {{sims::kTRef, 0.0}}},
        Scenario{"ShortestRefractoryPeriod", {{sims::kTRef, 0.1}, {sims::kTBurn, 0.0}}, 5},
        // Past two blocks of the threshold scan, with a 50-neuron block A.
        Scenario{"SeventyNeurons", {{sims::kNB, 20.0}, {sims::kNA, 50.0}}, 70},
        Scenario{"OddStepsPerBinDropsTheOuterBin", {{sims::kBinWidth, 0.5}, {sims::kMaxLag, 3.0}}, 4},
        Scenario{"SnapshotsEveryStep", {{sims::kSnapInterval, 0.01}}, 4},
        Scenario{"StrongPlasticity", {{sims::kEtaPlus, 0.4}, {sims::kEtaMinus, -0.3}, {sims::kWMax, 0.6}}, 6},
        Scenario{"AllCommonNoise", {{sims::kInputCorr, 1.0}}, 4},
        // tRef beyond t + tMax: every neuron starts on the ramp.
        Scenario{"RefractoryFromTheStart", {{sims::kTRef, 61.0}, {sims::kTBurn, 0.0}}, 13},
        // vRe = vTh: the ramp sits at threshold, so refractory neurons spike
        // again in every step.
        Scenario{"ResetAtThreshold", {}, 4, {{sims::kVRe, -30.0}}},
        // A reversed depression (positive etaMinus) meets a weight held at
        // exactly 0 by wMax = 0 from a negative start: a zero weight neither
        // delivers nor learns.
        Scenario{"ReversedDepressionAtZeroWeight", {{sims::kWMax, 0.0}, {sims::kEtaPlus, 0.4}}, 4,
                 {{sims::kEtaMinus, 0.3}}, -0.01},
        // -0 is no synapse: its snapshot entries are +0 like every absent one.
        Scenario{"NegativeZeroIsNoSynapse", {}, 4, {}, -0.0},
        // tRef = 2.05 ms is 20.5 steps: the clock of whole steps rounds it.
        Scenario{"RefractoryClockOfWholeSteps", {{sims::kTRef, 2.05}}, 13, {}, -0.3,
                 sims::RefractoryClock::wholeSteps}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// A fixed run whose every output bit is pinned: any change of the stream, the
// order of operations or the recording shows here.
TEST(Regression, SmallRunChecksum) {
  Params p = fixture::simParams();
  p[sims::kTMax] = 40.0;
  p[sims::kTBurn] = 10.0;
  const int n = 5;
  p[sims::kNB] = 3;
  std::vector<double> bias(n, 2.8), noiseD(n, 16.0);
  const std::vector<double> w0 = fixture::mixedWeights(n);
  for (const Form form : {Form{1}, Form{2}, Form{3}, Form{4}, Form{8}, Form{2, true}}) {
    const Outputs o = simulate(p, 12345, bias, noiseD, w0, {}, runInSmallPieces,
                               sims::RefractoryClock::elapsedTime, form);
    std::uint64_t hash = fixture::checksum(o.noise.data(), o.noise.size());
    hash = fixture::checksum(o.corrs.data(), o.corrs.size(), hash);
    hash = fixture::checksum(o.rates.data(), o.rates.size(), hash);
    hash = fixture::checksum(o.snaps.data(), o.snaps.size(), hash);
    EXPECT_EQ(hash, 6132891767016796003ull)
        << std::hex << hash << std::dec << " threads " << form.threads << (form.sparse ? " sparse" : "");
  }
}

// A run stops its threads when the machine does not let them run and
// starts others later, between steps: the generator with steps drawn ahead
// of the run, the helpers amid their rounds. Every output keeps the bits of
// one thread, and so do the generator statics a run that ends then leaves
// (12 neurons: 13 deviates a step, so that a step too many or too few
// changes the spare).
TEST(Threads, StoppedAndStartedMidwayKeepTheBitsOfOneThread) {
  Params p = fixture::simParams();
  const int n = 12;
  p[sims::kNA] = 2;
  p[sims::kNB] = n - 2;
  p[sims::kTMax] = 80.0;
  std::vector<double> bias(n), noiseD(n);
  for (int j = 0; j < n; ++j) {
    bias[j] = 3.2 + 0.2 * (j % 3);
    noiseD[j] = 12.0 + j;
  }
  const std::vector<double> w0 = fixture::mixedWeights(n);
  struct Case {
    const char* what;
    int threads;
    ThreadSchedule schedule;
  };
  const Case cases[] = {
      {"all stopped, then all started again", 8, {{100, 1}, {101, 8}, {400, 1}, {700, 8}}},
      {"fewer helpers, then the generator alone, then more", 6, {{50, 3}, {51, 2}, {300, 4}, {301, 6}}},
      {"the generator stopped and started", 2, {{1, 1}, {2, 2}, {200, 1}, {500, 2}}},
      {"started from one thread", 5, {{0, 1}, {10, 5}, {11, 3}}},
  };
  // Runs of every step, and runs that end right after a stop (the stopped
  // generator's steps unused) or a few steps into a restart.
  for (const std::int32_t steps : {-1, 101, 103, 401, 702}) {
    stepsToRun = steps;
    scheduledThreads.clear();
    sims::resetGeneratorStatics();
    const Outputs one = simulate(p, 31, bias, noiseD, w0, {}, runInSmallPieces);
    const sims::GasdevStatics oneLeft = sims::gasdevStatics;
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + ", " + std::to_string(steps) + " steps";
      scheduledThreads = c.schedule;
      sims::resetGeneratorStatics();
      Form form;
      form.threads = c.threads;
      const Outputs other = simulate(p, 31, bias, noiseD, w0, {}, runInSmallPieces,
                                     sims::RefractoryClock::elapsedTime, form);
      expectSameBits(other.noise, one.noise, ("common noise, " + what).c_str());
      expectSameBits(other.rates, one.rates, ("rates, " + what).c_str());
      expectSameBits(other.corrs, one.corrs, ("correlograms, " + what).c_str());
      expectSameBits(other.snaps, one.snaps, ("snapshots, " + what).c_str());
      expectSameBits(other.spikeTimes, one.spikeTimes, ("spike times, " + what).c_str());
      EXPECT_EQ(sims::gasdevStatics.iset, oneLeft.iset) << what;
      EXPECT_EQ(sims::gasdevStatics.gset, oneLeft.gset) << what;
    }
  }
  stepsToRun = -1;
  scheduledThreads.clear();
  double spikes = 0;
  for (double r : simulate(p, 31, bias, noiseD, w0).rates) spikes += r * p[sims::kTMax];
  EXPECT_GE(spikes, 50.0) << "the helpers should have spike events to apply";
}

// Bits cannot tell who computed a run; its report can. With the policy off
// a run takes what it asks for: the generator from 2 threads, helpers from 3.
TEST(Threads, ReportSaysWhoComputedTheRun) {
  Params p = fixture::simParams();
  const int n = 12;
  p[sims::kNB] = n - 2;
  const std::vector<double> bias(n, 3.4), noiseD(n, 14.0), w0 = fixture::mixedWeights(n);
  for (const int threads : {1, 2, 3, 6}) {
    sims::RunReport report;
    Form form;
    form.threads = threads;
    form.report = &report;
    simulate(p, 31, bias, noiseD, w0, {}, runInSmallPieces, sims::RefractoryClock::elapsedTime, form);
    const std::string what = std::to_string(threads) + " threads";
    EXPECT_EQ(report.threadsAsked, threads) << what;
    EXPECT_EQ(report.threadsAllowed, threads) << what;
    EXPECT_EQ(report.threadsAtStart, threads) << what;
    EXPECT_EQ(report.mostThreads, threads) << what;
    EXPECT_EQ(report.fewestThreads, threads) << what;
    EXPECT_EQ(report.mostHelpers, threads >= 3 ? threads - 2 : 0) << what;
    EXPECT_EQ(report.generatorRan, threads >= 2) << what;
    EXPECT_EQ(report.sheds, 0) << what;
    EXPECT_EQ(report.searches, 0) << what;
  }
  // Threads stopped and started midway show as the fewest and the most.
  sims::RunReport report;
  Form form;
  form.threads = 5;
  form.report = &report;
  scheduledThreads = {{10, 1}, {20, 3}};
  simulate(p, 31, bias, noiseD, w0, {}, runInSmallPieces, sims::RefractoryClock::elapsedTime, form);
  scheduledThreads.clear();
  EXPECT_EQ(report.threadsAtStart, 5);
  EXPECT_EQ(report.mostThreads, 5);
  EXPECT_EQ(report.fewestThreads, 1);
  EXPECT_EQ(report.mostHelpers, 3);
}

// The stage timers (built in with EIF_STAGE_TIMERS, else absent): the
// calling thread's stages add up to no more than the call took, each
// thread's stages are where that thread worked (drawing on the caller
// without a generator, on the generator with one; events on the helpers
// with them), and a build without the timers reports none.
TEST(Threads, StageTimesSayWhereTheRunWent) {
  Params p = fixture::simParams();
  const int n = 12;
  p[sims::kNB] = n - 2;
  const std::vector<double> bias(n, 3.4), noiseD(n, 14.0), w0 = fixture::mixedWeights(n);
  for (const int threads : {1, 3}) {
    sims::RunReport report;
    Form form;
    form.threads = threads;
    form.report = &report;
    const auto start = std::chrono::steady_clock::now();
    simulate(p, 31, bias, noiseD, w0, {}, runInSmallPieces, sims::RefractoryClock::elapsedTime, form);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const sims::RunStages& t = report.stages;
    const double callerStages =
        t.draw + t.deviateWaits + t.sweep + t.events + t.helperWaits + t.walks + t.recording + t.threadChanges;
    const std::string what = std::to_string(threads) + " threads";
    if (!sims::kStageTimers) {
      EXPECT_FALSE(t.timed) << what;
      EXPECT_EQ(callerStages + t.helperEvents + t.helperWalks + t.generatorDraw, 0.0) << what;
      continue;
    }
    EXPECT_TRUE(t.timed) << what;
    EXPECT_EQ(t.steps, static_cast<std::int32_t>(std::lround(p[sims::kTMax] / p[sims::kDt]))) << what;
    EXPECT_GT(callerStages, 0.0) << what;
    EXPECT_LE(callerStages, wall) << what;
    EXPECT_GT(t.sweep, 0.0) << what;
    EXPECT_GT(t.events, 0.0) << what;
    EXPECT_EQ(t.draw > 0.0, threads == 1) << what;
    EXPECT_EQ(t.generatorDraw > 0.0, threads >= 2) << what;
    EXPECT_EQ(t.helperEvents > 0.0, threads >= 3) << what;
  }
}

// The configuration large runs take: sweep blocks of 256 and helpers from
// 2048 neurons, with 16 synapses onto each neuron from all over the
// network, so that spike events deliver into blocks the helpers own and
// into the block being swept. Four threads keep the bits of one, and the
// report shows that the helpers and the generator did the work; runPlastnet
// itself (its policy on) reports what it took within what was asked.
TEST(Threads, RealConfigurationKeepsTheBitsOfOneThread) {
  Params p = fixture::simParams();
  const int n = 2048;
  p[sims::kNA] = 1024;
  p[sims::kNB] = n - 1024;
  p[sims::kTMax] = 30.0;
  p[sims::kTBurn] = 10.0;
  std::vector<double> bias(n), noiseD(n), w0(static_cast<std::size_t>(n) * n, 0.0);
  for (int j = 0; j < n; ++j) {
    bias[j] = 3.2 + 0.2 * (j % 3);
    noiseD[j] = 12.0 + j % 13;
    for (int m = 0; m < 16; ++m) w0[(j + 1 + 131 * m) % n + static_cast<std::size_t>(n) * j] = 0.4;
  }
  w0[2 + static_cast<std::size_t>(n) * 1] = -0.3;
  Form one;
  one.perSynapse = true;
  sims::resetGeneratorStatics();
  const Outputs reference = simulate(p, 31, bias, noiseD, w0, {}, sims::runPlastnet,
                                     sims::RefractoryClock::elapsedTime, one);
  sims::RunReport asAsked, whole;
  Form four = one;
  four.threads = 4;
  four.report = &asAsked;
  Form wholeFour = four;
  wholeFour.report = &whole;
  const struct { const char* what; Runner runner; Form form; } runs[] = {
      {"the run's own blocks, 4 threads", runInItsOwnBlocks, four},
      {"runPlastnet, 4 threads", sims::runPlastnet, wholeFour}};
  for (const auto& run : runs) {
    sims::resetGeneratorStatics();
    const Outputs other = simulate(p, 31, bias, noiseD, w0, {}, run.runner, sims::RefractoryClock::elapsedTime, run.form);
    expectSameBits(other.noise, reference.noise, run.what);
    expectSameBits(other.rates, reference.rates, run.what);
    expectSameBits(other.corrs, reference.corrs, run.what);
    expectSameBits(other.snaps, reference.snaps, run.what);
    expectSameBits(other.spikeTimes, reference.spikeTimes, run.what);
  }
  EXPECT_EQ(asAsked.threadsAtStart, 4);
  EXPECT_EQ(asAsked.fewestThreads, 4);
  EXPECT_EQ(asAsked.mostHelpers, 2);
  EXPECT_TRUE(asAsked.generatorRan);
  EXPECT_EQ(whole.threadsAsked, 4);
  EXPECT_LE(whole.threadsAllowed, 4);
  EXPECT_GE(whole.fewestThreads, 1);
  EXPECT_LE(whole.fewestThreads, whole.mostThreads);
  EXPECT_LE(whole.mostThreads, whole.threadsAllowed);
  EXPECT_LE(whole.mostHelpers, whole.mostThreads >= 3 ? whole.mostThreads - 2 : 0);
  // However full the machine looks, a run allowed two threads starts with
  // its generator (a stall may shed it later), so that asking for more
  // threads never starts a run on fewer than asking for two.
  EXPECT_GE(whole.threadsAtStart, std::min(2, whole.threadsAllowed));
  EXPECT_EQ(whole.generatorRan, whole.threadsAllowed >= 2);
  EXPECT_GE(reference.spikeTimes.size() / 2, 2000u) << "the helpers should have spike events to apply";
}

// The thread policy: the most threads a run may take, from the count asked
// (0: left out), EIF_NUM_THREADS, the cores and the network's size, and
// what bound it (the tightest; of two that give the same count, the one
// named first in ThreadLimit). Sizes on both sides of each threshold of the
// default settings: the generator from 256 neurons, no helpers up to ten
// sweep blocks (2560 neurons), then one for each two blocks more.
TEST(Threads, PolicyTakesTheCountThatHelpsAtTheSize) {
  using sims::ThreadLimit;
  const sims::ThreadSettings on;
  sims::ThreadSettings off;
  off.policy = {false, false};
  const struct {
    std::int32_t n;
    int asked, cap, cores;
    bool policy;
    int threads;
    ThreadLimit limit;
  } cases[] = {
      {100, 0, 0, 15, true, 1, ThreadLimit::size},     {100, 8, 0, 15, true, 1, ThreadLimit::size},
      {255, 2, 0, 15, true, 1, ThreadLimit::size},     {256, 0, 0, 15, true, 2, ThreadLimit::size},
      {1000, 1, 0, 15, true, 1, ThreadLimit::asked},   {1000, 15, 0, 15, true, 2, ThreadLimit::size},
      {2560, 8, 0, 15, true, 2, ThreadLimit::size},    {3072, 0, 0, 15, true, 3, ThreadLimit::size},
      {4000, 0, 0, 15, true, 5, ThreadLimit::size},    {4000, 4, 0, 15, true, 4, ThreadLimit::asked},
      {4000, 15, 0, 15, true, 5, ThreadLimit::size},   {10000, 0, 0, 15, true, 15, ThreadLimit::cores},
      {10000, 8, 0, 15, true, 8, ThreadLimit::asked},  {10000, 0, 6, 15, true, 6, ThreadLimit::environment},
      {10000, 12, 6, 4, true, 4, ThreadLimit::cores},  {10000, 12, 4, 4, true, 4, ThreadLimit::environment},
      {10000, 0, 0, 0, true, 17, ThreadLimit::size},   {20000, 0, 0, 64, true, 36, ThreadLimit::size},
      {20000, 500, 0, 0, true, 36, ThreadLimit::size}, {20000, -3, 0, 15, true, 1, ThreadLimit::asked},
      {1000, 8, 0, 4, false, 8, ThreadLimit::asked},   {1000, 0, 0, 4, false, 2, ThreadLimit::size},
      {1000, 8, 3, 4, false, 3, ThreadLimit::environment},
  };
  for (const auto& c : cases) {
    const sims::ThreadChoice choice = sims::allowedThreads(c.asked, c.cap, c.cores, c.n, c.policy ? on : off);
    const std::string what = "N " + std::to_string(c.n) + ", asked " + std::to_string(c.asked) + ", cap " +
                             std::to_string(c.cap) + ", cores " + std::to_string(c.cores) +
                             (c.policy ? "" : ", policy off");
    EXPECT_EQ(choice.threads, c.threads) << what;
    EXPECT_STREQ(sims::threadLimitName(choice.limit), sims::threadLimitName(c.limit)) << what;
  }
  // The whole run reports the same choice: a 12-neuron network takes one
  // thread whatever it asks, and says why.
  const char* const saved = std::getenv("EIF_NUM_THREADS");
  const std::string kept = saved ? saved : "";
  Params p = fixture::simParams();
  p[sims::kNB] = 10;
  const std::vector<double> bias(12, 3.4), noiseD(12, 14.0), w0 = fixture::mixedWeights(12);
  const struct { const char* cap; int asked; ThreadLimit limit; } runs[] = {
      {nullptr, sims::kThreadsForSize, ThreadLimit::size}, {nullptr, 8, ThreadLimit::size},
      {"1", 8, ThreadLimit::environment}};
  for (const auto& r : runs) {
    if (r.cap)
      setenv("EIF_NUM_THREADS", r.cap, 1);
    else
      unsetenv("EIF_NUM_THREADS");
    sims::RunReport report;
    Form form;
    form.threads = r.asked;
    form.report = &report;
    simulate(p, 31, bias, noiseD, w0, {}, sims::runPlastnet, sims::RefractoryClock::elapsedTime, form);
    EXPECT_EQ(report.threadsAsked, r.asked);
    EXPECT_EQ(report.threadsAllowed, 1) << r.asked;
    EXPECT_EQ(report.mostThreads, 1) << r.asked;
    EXPECT_STREQ(sims::threadLimitName(report.threadsLimitedBy), sims::threadLimitName(r.limit)) << r.asked;
  }
  if (saved)
    setenv("EIF_NUM_THREADS", kept.c_str(), 1);
  else
    unsetenv("EIF_NUM_THREADS");
}

// EIF_NUM_THREADS caps the threads a run asks for when it holds a whole
// number from 1; anything else leaves the request (kept within 1 ... 128).
TEST(Threads, EnvironmentCapsTheRequest) {
  const char* const saved = std::getenv("EIF_NUM_THREADS");
  const std::string kept = saved ? saved : "";
  const struct { const char* cap; int requested, threads; } cases[] = {
      {nullptr, 8, 8}, {"2", 8, 2}, {" 3 ", 8, 3}, {"16", 8, 8}, {"0", 8, 8},
      {"two", 8, 8}, {"-2", 8, 8}, {"", 8, 8}, {nullptr, 0, 1}, {nullptr, 500, 128}};
  for (const auto& c : cases) {
    if (c.cap)
      setenv("EIF_NUM_THREADS", c.cap, 1);
    else
      unsetenv("EIF_NUM_THREADS");
    EXPECT_EQ(sims::runThreads(c.requested), c.threads) << (c.cap ? c.cap : "unset") << ", " << c.requested;
  }
  if (saved)
    setenv("EIF_NUM_THREADS", kept.c_str(), 1);
  else
    unsetenv("EIF_NUM_THREADS");
}

// ---------------------------------------------------------------------------
// Derived sizes

TEST(Sizes, DerivedFromQuotientsByTruncationAndCeiling) {
  struct Case {
    std::vector<std::pair<int, double>> changes;
    std::int32_t nSteps, burnInSteps, nSnap, capacity, nBins, stepsPerBin, ringLength;
  };
  const Case cases[] = {
      // 0.3/0.1 lies just below 3.
      // The ring: (5 + 0.5)/0.1 also lies just below 55.
      {{{sims::kTMax, 0.3}, {sims::kTBurn, 0.0}, {sims::kSnapInterval, 0.1}}, 2, 0, 2, 0, 5, 10, 56},
      {{}, 600, 200, 4, 12, 5, 10, 56},
      // (N*50)*tMax/1000 below 1 gives no columns.
      {{{sims::kTMax, 4.9}, {sims::kTBurn, 0.0}}, 49, 0, 0, 0, 5, 10, 56},
      // tBurn at tMax: nothing is counted, no snapshots.
      {{{sims::kTBurn, 60.0}}, 600, 600, 0, 12, 5, 10, 56},
      {{{sims::kMaxLag, 3.0}, {sims::kBinWidth, 0.5}}, 600, 200, 4, 12, 6, 5, 34},
  };
  for (const Case& c : cases) {
    Params p = fixture::simParams();
    for (const auto& change : c.changes) p[change.first] = change.second;
    const sims::SimSizes z = setupOf(p).sizes;
    EXPECT_EQ(z.nSteps, c.nSteps);
    EXPECT_EQ(z.burnInSteps, c.burnInSteps);
    EXPECT_EQ(z.nSnap, c.nSnap);
    EXPECT_EQ(z.capacity, c.capacity);
    EXPECT_EQ(z.nBins, c.nBins);
    EXPECT_EQ(z.stepsPerBin, c.stepsPerBin);
    EXPECT_EQ(z.ringLength, c.ringLength);
  }
}

TEST(Sizes, BlockSizesTruncateAndSecondBlockMayBeEmpty) {
  Params p = fixture::simParams();
  p[sims::kNA] = 3.9;
  p[sims::kNB] = 0.0;
  const SimSetup s = setupOf(p);
  EXPECT_EQ(s.sizes.nNeurons, 3);
  EXPECT_EQ(s.params.nA, 3);
}

TEST(Sizes, RejectsValuesThatWouldLeaveTheIntegerRange) {
  struct Case {
    int index;
    double value;
  };
  const Case cases[] = {
      {sims::kNA, -1.0},   {sims::kNB, -2.0},          {sims::kNA, 0.0},           {sims::kNA, 5e4},
      {sims::kNA, NAN},    {sims::kDt, 0.0},           {sims::kDt, -0.1},          {sims::kDt, NAN},
      {sims::kTMax, -1},   {sims::kTMax, 1e300},       {sims::kTMax, INFINITY},    {sims::kTBurn, 1e300},
      {sims::kTBurn, NAN}, {sims::kSnapInterval, 0.0}, {sims::kSnapInterval, NAN}, {sims::kMaxLag, 0.0},
      {sims::kMaxLag, -1}, {sims::kBinWidth, 0.0},     {sims::kBinWidth, NAN},     {sims::kMaxLag, 1e12},
      {sims::kTMax, 3e9},  {sims::kBinWidth, 1e-320}};
  for (const Case& c : cases) {
    Params p = fixture::simParams();
    p[c.index] = c.value;
    sims::SimParameters params;
    sims::SimSizes sizes;
    EXPECT_FALSE(sims::readSimSetup(p.data(), &params, &sizes).ok) << "index " << c.index << " = " << c.value;
  }
}

// Every entry outside the model's domain is refused with its 1-based index,
// its name and what it must be; unusual values the model still defines pass.
TEST(Domains, RefusedWithTheEntryAndItsRange) {
  struct Case {
    int index;
    double value;
    const char* mentions;
  };
  const Case refused[] = {
      {sims::kGL, 0.0, "SimParams(1), gL, must be positive and finite"},
      {sims::kGL, -0.1, "SimParams(1), gL"},
      {sims::kDeltaT, 0.0, "SimParams(2), deltaT"},
      {sims::kVT, NAN, "SimParams(3), vT, must be a finite number"},
      {sims::kEL, INFINITY, "SimParams(4), eL"},
      {sims::kCm, -1.0, "SimParams(5), cm"},
      {sims::kVTh, INFINITY, "SimParams(6), vTh"},
      {sims::kVTh, NAN, "SimParams(6), vTh"},
      {sims::kVRe, -30.0, "SimParams(7), vRe, must be below vTh"},
      {sims::kVRe, -20.0, "SimParams(7), vRe"},
      {sims::kTRef, 0.0, "SimParams(8), tRef, must be at least dt"},
      {sims::kTRef, 0.05, "SimParams(8), tRef"},
      {sims::kTRef, -1.0, "SimParams(8), tRef"},
      {sims::kTRef, INFINITY, "SimParams(8), tRef"},
      {sims::kInputCorr, -0.1, "SimParams(14), inputCorr, must be from 0 to 1"},
      {sims::kInputCorr, 1.5, "SimParams(14)"},
      {sims::kInputCorr, NAN, "SimParams(14)"},
      {sims::kTMax, 0.0, "SimParams(15), tMax"},
      {sims::kTMax, 0.05, "SimParams(17), dt, must be at most tMax"},
      {sims::kDt, 5.0, "SimParams(8), tRef, must be at least dt"},
      {sims::kDt, 100.0, "SimParams(17), dt, must be at most tMax"},
      {sims::kTBurn, -1.0, "SimParams(16), tBurn"},
      {sims::kTBurn, 61.0, "SimParams(16), tBurn, must lie from 0 to tMax"},
      {sims::kTauSynA, 0.0, "SimParams(20), tauSynA, must be positive"},
      {sims::kTauSynB, -5.0, "SimParams(21), tauSynB"},
      {sims::kWMax, -0.5, "SimParams(23), wMax"},
      {sims::kEtaPlus, -0.01, "SimParams(27), etaPlus"},
      {sims::kEtaPlus, NAN, "SimParams(27), etaPlus"},
      {sims::kEtaMinus, 0.01, "SimParams(28), etaMinus, must be finite and at most 0"},
      {sims::kTauMinus, 0.0, "SimParams(29), tauMinus"},
      {sims::kTauPlus, NAN, "SimParams(30), tauPlus"},
      {sims::kSnapInterval, -10.0, "SimParams(35), snapInterval"},
  };
  for (const Case& c : refused) {
    Params p = fixture::simParams();
    p[c.index] = c.value;
    sims::SimParameters params;
    sims::SimSizes sizes;
    const sims::SimSetupCheck check = sims::readSimSetup(p.data(), &params, &sizes);
    EXPECT_FALSE(check.ok) << "index " << c.index << " = " << c.value;
    EXPECT_NE(std::string(check.message).find(c.mentions), std::string::npos) << check.message;
  }
  const std::pair<int, double> accepted[] = {{sims::kInputCorr, 0.0},     {sims::kInputCorr, 1.0},
                                             {sims::kTRef, 0.1},          {sims::kTRef, 1e3},
                                             {sims::kTBurn, 0.0},         {sims::kTBurn, 60.0},
                                             {sims::kDt, 60.0},           {sims::kTauSynA, INFINITY},
                                             {sims::kTauMinus, INFINITY}, {sims::kSnapInterval, INFINITY},
                                             {sims::kWMax, 0.0},          {sims::kEtaPlus, 0.0},
                                             {sims::kEtaMinus, 0.0},      {sims::kEL, -1e3},
                                             {sims::kVRe, -1e3}};
  for (const auto& a : accepted) {
    Params p = fixture::simParams();
    p[a.first] = a.second;
    if (a.first == 16) p[sims::kTRef] = 60.0;  // tRef >= dt
    sims::SimParameters params;
    sims::SimSizes sizes;
    const sims::SimSetupCheck check = sims::readSimSetup(p.data(), &params, &sizes);
    EXPECT_TRUE(check.ok) << "index " << a.first << " = " << a.second << ": " << check.message;
  }
}

TEST(Domains, NeuronInputsFiniteAndNoiseNotNegative) {
  const std::vector<double> bias = {1.0, 2.0, 3.0}, noise = {0.0, 4.0, 16.0};
  EXPECT_TRUE(sims::checkNeuronInputs(bias.data(), noise.data(), 3).ok);
  struct Case {
    std::vector<double> bias, noise;
    const char* mentions;
  };
  const Case cases[] = {{{1.0, NAN, 3.0}, noise, "bias(2) must be a finite current"},
                        {{1.0, 2.0, -INFINITY}, noise, "bias(3)"},
                        {bias, {0.0, -1.0, 16.0}, "noiseD(2) must be finite and at least 0"},
                        {bias, {0.0, 4.0, NAN}, "noiseD(3)"},
                        {bias, {INFINITY, 4.0, 1.0}, "noiseD(1)"}};
  for (const Case& c : cases) {
    const sims::SimSetupCheck check = sims::checkNeuronInputs(c.bias.data(), c.noise.data(), 3);
    EXPECT_FALSE(check.ok) << c.mentions;
    EXPECT_NE(std::string(check.message).find(c.mentions), std::string::npos) << check.message;
  }
}

// ---------------------------------------------------------------------------
// Correlogram geometry

// Column offset (relative to the centre) that a lag of `lag` steps lands in.
int columnOfLag(int lag, int stepsPerBin) {
  return lag >= 0 ? sims::positiveLagBin(lag, stepsPerBin) : -sims::negativeLagBin(-lag, stepsPerBin);
}

TEST(BinGeometry, TenAndFiveStepsPerBin) {
  struct Range {
    int column, firstLag, lastLag;
  };
  const struct {
    int stepsPerBin;
    std::vector<Range> ranges;
  } cases[] = {
      {10, {{0, -4, 5}, {1, 6, 15}, {-1, -14, -5}}},
      {5, {{0, -1, 2}, {1, 3, 7}, {-1, -6, -2}}},
      {1, {{0, 0, 0}, {1, 1, 1}, {-2, -1, -1}}},
  };
  for (const auto& c : cases)
    for (const Range& r : c.ranges)
      for (int lag = r.firstLag - 1; lag <= r.lastLag + 1; ++lag) {
        const bool inside = lag >= r.firstLag && lag <= r.lastLag;
        EXPECT_EQ(columnOfLag(lag, c.stepsPerBin) == r.column, inside)
            << "stepsPerBin " << c.stepsPerBin << " lag " << lag;
      }
}

// ---------------------------------------------------------------------------
// The step, driven one step at a time

// A network of N neurons without noise, whose state the tests set directly.
struct SteppedNet {
  Params raw;
  SimSetup setup;
  std::vector<double> bias, noiseD, w0;
  Outputs o;
  sims::SimInputs in{};
  sims::SimOutputs out{};
  sims::Workspace ws{};
  std::unique_ptr<sims::Run> run;
  double t = 0.0;
  std::int32_t step = 0;

  SteppedNet(Params p, std::vector<double> weights, double biasValue) : raw(std::move(p)) {
    setup = setupOf(raw);
    const int n = setup.sizes.nNeurons;
    bias.assign(n, biasValue);
    noiseD.assign(n, 0.0);
    w0 = std::move(weights);
    o.noise.assign(setup.sizes.nSteps, 0.0);
    o.corrs.assign(3 * (2 * setup.sizes.nBins + 1), 0.0);
    o.rates.assign(n, 0.0);
    o.snaps.assign(sims::snapshotElementCount(setup.sizes), 0.0);
    in = sims::SimInputs{1.0, bias.data(), noiseD.data(), w0.data()};
    out = sims::SimOutputs{o.noise.data(), o.corrs.data(), o.rates.data(), o.snaps.data()};
    run.reset(new sims::Run{setup.params, setup.sizes, in, out, ws, sims::DeviateStream()});
    EXPECT_TRUE(sims::beginRun(*run));
  }
  ~SteppedNet() { sims::endRun(*run); }
  sims::NeuronState& state() { return ws.state; }
  void advance() { sims::advanceStep(*run, step++, t); }
  double w(int i, int j) const { return sims::weightAt(ws.links, i, j); }
};

Params quietParams(int nNeurons) {
  Params p = fixture::simParams();
  p[sims::kNA] = nNeurons;
  p[sims::kNB] = 0;
  return p;
}

TEST(Step, SpikeHoldsThenRampsDownThenIntegratesAgain) {
  SteppedNet net(quietParams(3), std::vector<double>(9, 0.0), 0.0);
  auto& s = net.state();
  for (int k = 0; k < 3; ++k) s.now.v[k] = -60.0;
  s.now.v[0] = -29.0;  // above the cut-off: spikes in the first step
  net.advance();
  const double vTh = -30.0, vRe = -72.0, tRef = 2.0;
  EXPECT_EQ(s.now.v[0], vTh);
  EXPECT_EQ(s.lastSpike[0], net.t);
  double previous = vTh;
  int rampSteps = 0;
  while (net.t - s.lastSpike[0] < tRef - 1e-9 || rampSteps == 0) {
    net.advance();
    if (!(net.t - s.lastSpike[0] < tRef)) break;
    ++rampSteps;
    EXPECT_EQ(s.now.v[0], vTh - ((net.t - s.lastSpike[0]) / tRef) * (vTh - vRe));
    EXPECT_LT(s.now.v[0], previous);
    previous = s.now.v[0];
  }
  EXPECT_GE(rampSteps, 18);
  EXPECT_LE(rampSteps, 20);
  EXPECT_GT(previous, vRe);
  EXPECT_LE(previous - vRe, (0.1 / tRef) * (vTh - vRe) + 1e-9);
  // The first step off the ramp integrates from the last ramp value, which
  // the leak pulls toward eL = vRe by a little.
  EXPECT_NE(s.now.v[0], vTh - ((net.t - s.lastSpike[0]) / tRef) * (vTh - vRe));
  EXPECT_LT(s.now.v[0], previous);
  EXPECT_GT(s.now.v[0], previous - 0.05);
}

TEST(Step, SpikeReachesHigherIndicesInTheSameStepAndLowerOnesInTheNext) {
  // 0 -> 1 and 1 -> 0, both 0.7; both neurons spike in the first step, in
  // the burn-in regime.
  std::vector<double> w0(9, 0.0);
  w0[1 + 3 * 0] = 0.7;
  w0[0 + 3 * 1] = 0.7;
  SteppedNet net(quietParams(3), w0, 0.0);
  auto& s = net.state();
  s.now.v[0] = -20.0;
  s.now.v[1] = -20.0;
  s.now.v[2] = -60.0;
  net.advance();
  ASSERT_EQ(s.lastSpike[0], net.t);
  ASSERT_EQ(s.lastSpike[1], net.t);
  const double tau = 5.0, dt = 0.1;
  // Neuron 1 got 0's spike before its own decay in this step.
  EXPECT_EQ(s.now.iSyn[1], 0.7 + dt * (-0.7 / tau));
  // Neuron 0 got 1's spike after its own update: it decays next step first.
  EXPECT_EQ(s.now.iSyn[0], 0.7);
  net.advance();
  EXPECT_EQ(s.now.iSyn[0], 0.7 + dt * (-0.7 / tau));
}

TEST(Plasticity, SameStepPairLearnsAsymmetricallyFromTheSweepOrder) {
  // From the first step on the plastic regime holds (tBurn = 0). Neurons 0
  // and 1 spike in step 0 with all traces zero before it: 0's event sees 1's
  // traces still zero, 1's event sees 0's raised traces.
  Params p = quietParams(3);
  p[sims::kTBurn] = 0.0;
  std::vector<double> w0(9, 0.0);
  w0[1 + 3 * 0] = 0.5;  // 0 -> 1
  w0[0 + 3 * 1] = 0.5;  // 1 -> 0
  SteppedNet net(p, w0, 0.0);
  auto& s = net.state();
  s.now.v[0] = s.now.v[1] = -20.0;
  s.now.v[2] = -60.0;
  net.advance();
  const double etaPlus = 0.05, etaMinus = -0.04;
  EXPECT_EQ(net.w(1, 0), 0.5 + etaPlus * 1.0);   // depressed by xMinus_1 = 0, then potentiated by xPlus_0 = 1
  EXPECT_EQ(net.w(0, 1), 0.5 + etaMinus * 1.0);  // potentiated by xPlus_1 = 0, then depressed by xMinus_0 = 1
  EXPECT_EQ(s.spikeCount[0], 1.0);
  EXPECT_EQ(s.spikeCount[1], 1.0);
}

TEST(Plasticity, BoundsMaskAndSignsOfTheWeights) {
  Params p = quietParams(4);
  p[sims::kTBurn] = 0.0;
  p[sims::kWMax] = 0.6;
  p[sims::kEtaPlus] = 0.5;
  p[sims::kEtaMinus] = -0.5;
  std::vector<double> w0(16, 0.0);
  auto at = [](int i, int j) { return i + 4 * j; };
  w0[at(0, 1)] = 0.55;  // 1 -> 0: potentiated when 0 spikes, capped at wMax
  w0[at(0, 2)] = 0.9;   // 2 -> 0: above wMax, never potentiated, kept
  w0[at(3, 0)] = 0.2;   // 0 -> 3: depressed when 0 spikes, floored at 0
  w0[at(2, 0)] = -0.3;  // 0 -> 2: negative, does not deliver, not depressed
  w0[at(0, 0)] = 0.4;   // self-synapse: depressed, then potentiated
  SteppedNet net(p, w0, 0.0);
  auto& s = net.state();
  for (int k = 0; k < 4; ++k) s.now.v[k] = -60.0;
  s.now.xPlus[1] = s.now.xPlus[2] = 1.0;  // sources' traces
  s.now.xMinus[3] = 1.0;              // target's trace
  s.now.v[0] = -20.0;
  net.advance();
  ASSERT_EQ(s.lastSpike[0], net.t);
  const double xMinusTarget = 1.0 + 0.1 * (-1.0 / 20.0);
  EXPECT_EQ(net.w(0, 1), 0.6);
  EXPECT_EQ(net.w(0, 2), 0.9);
  EXPECT_EQ(net.w(3, 0), 0.0) << "0.2 - 0.5*" << xMinusTarget << " floors at 0";
  EXPECT_EQ(s.now.iSyn[3], 0.2 + 0.1 * (-0.2 / 5.0)) << "delivered with the weight before depression";
  EXPECT_EQ(net.w(2, 0), -0.3);
  EXPECT_EQ(s.now.iSyn[2], 0.0);
  const double selfDepressed = std::fmax(0.4 + -0.5 * s.now.xMinus[0], 0.0);
  EXPECT_EQ(net.w(0, 0), std::fmin(selfDepressed + 0.5 * s.now.xPlus[0], 0.6));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (w0[at(i, j)] == 0.0) {
        EXPECT_EQ(net.w(i, j), 0.0) << i << "," << j;
      }
}

TEST(Plasticity, BurnInDeliversEveryMaskedWeightAndLearnsNothing) {
  std::vector<double> w0(9, 0.0);
  w0[1 + 3 * 0] = -0.25;
  w0[2 + 3 * 0] = NAN;  // counts as a synapse
  SteppedNet net(quietParams(3), w0, 0.0);
  auto& s = net.state();
  s.now.v[0] = -20.0;
  s.now.v[1] = s.now.v[2] = -60.0;
  net.advance();
  EXPECT_EQ(s.now.iSyn[1], -0.25 + 0.1 * (0.25 / 5.0));
  EXPECT_TRUE(std::isnan(s.now.iSyn[2]));
  EXPECT_EQ(net.w(1, 0), -0.25);
  EXPECT_EQ(s.spikeCount[0], 0.0);
}

// ---------------------------------------------------------------------------
// Snapshots

std::vector<int> snapshotSteps(std::int32_t nSteps, std::int32_t burnInSteps, std::int32_t nSnap) {
  sims::SimSizes z{};
  z.nSteps = nSteps;
  z.burnInSteps = burnInSteps;
  z.nSnap = nSnap;
  std::vector<int> steps;
  std::int32_t index = 0;
  for (std::int32_t s = 0; s < nSteps; ++s)
    if (sims::snapshotDue(z, s, index)) {
      steps.push_back(s);
      ++index;
    }
  return steps;
}

TEST(Snapshots, ScheduleNeverPassesTheLastSlice) {
  EXPECT_EQ(snapshotSteps(10, 2, 4), (std::vector<int>{2, 4, 6, 8}));
  EXPECT_EQ(snapshotSteps(10, 0, 10), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(snapshotSteps(11, 2, 4), (std::vector<int>{2, 4, 6, 8}));  // stride 2 would reach 10
  EXPECT_EQ(snapshotSteps(10, 2, 0), (std::vector<int>{}));
  EXPECT_EQ(snapshotSteps(10, 7, 5), (std::vector<int>{7, 8, 9}));    // stride 0: every step
  EXPECT_EQ(snapshotSteps(10, 12, 2), (std::vector<int>{}));
}

// ---------------------------------------------------------------------------
// Correlogram accumulation

TEST(Correlograms, SameStepSpikesOfAPairCountOnceAtTheCentre) {
  SteppedNet net(quietParams(3), std::vector<double>(9, 0.0), 0.0);
  sims::Recording& r = net.ws.rec;
  const std::int64_t n = 3;
  r.spikeRing[0 + n * r.ringHead] = 1;
  r.spikeRing[1 + n * r.ringHead] = 1;
  sims::accumulateCorrelograms(*net.run);
  const int bins = net.setup.sizes.nBins + 1;
  for (int e = 0; e < 6 * bins; ++e) EXPECT_EQ(r.lagHist[e], e == 0 ? 1.0 : 0.0) << e;
}

TEST(Correlograms, EarlierSpikeOfTheSecondNeuronIsAPositiveLag) {
  SteppedNet net(quietParams(3), std::vector<double>(9, 0.0), 0.0);
  sims::Recording& r = net.ws.rec;
  const std::int64_t n = 3;
  const std::int32_t length = net.setup.sizes.ringLength;
  // b = 2 spiked 12 steps before a = 0 spikes now: lag +12 steps, bin 1.
  r.spikeRing[2 + n * ((r.ringHead + 12) % length)] = 1;
  r.spikeRing[0 + n * r.ringHead] = 1;
  sims::accumulateCorrelograms(*net.run);
  const int bins = net.setup.sizes.nBins + 1;
  EXPECT_EQ(r.lagHist[(2 * 1 + 0) * bins + 1], 1.0);  // pair (0, 2), side 0, bin 1
  double total = 0;
  for (int e = 0; e < 6 * bins; ++e) total += r.lagHist[e];
  EXPECT_EQ(total, 1.0);
}

TEST(Correlograms, SilentSecondNeuronGivesNaNRowAndSilentFirstGivesZeros) {
  Params p = quietParams(3);
  p[sims::kTBurn] = 0.0;
  p[sims::kTMax] = 30.0;
  std::vector<double> w0(9, 0.0);
  // Only neuron 1 fires (its bias alone drives it); 0 and 2 stay silent.
  SteppedNet net(p, w0, 0.0);
  auto& s = net.state();
  for (int k = 0; k < 3; ++k) s.now.v[k] = -70.0;
  net.bias[1] = 5.0;
  for (int i = 0; i < net.setup.sizes.nSteps; ++i) net.advance();
  sims::assembleOutputs(*net.run);
  ASSERT_GT(s.spikeCount[1], 0.0);
  ASSERT_EQ(s.spikeCount[0], 0.0);
  const int columns = 2 * net.setup.sizes.nBins + 1;
  for (int c = 0; c < columns; ++c) {
    EXPECT_EQ(net.o.corrs[0 + 3 * c], 0.0);           // pair (0, 1): a silent
    EXPECT_TRUE(std::isnan(net.o.corrs[1 + 3 * c]));  // pair (0, 2): b silent
  }
  EXPECT_EQ(net.o.rates[1], s.spikeCount[1] / 30.0);
}

}  // namespace
