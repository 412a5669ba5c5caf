// Cost of the plastnet time loop (set-up and assembly excluded) per neuron-step, for networks with 10 %
// random connectivity firing at realistic rates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "counting_host.h"
#include "network.h"
#include "plastnet_kernel.h"
#include "plastnet_reference.h"

namespace {

// w0 held sparse (compressed columns), and dense as well where N is small
// enough for the dense benchmarks.
struct Network {
  std::vector<double> params, bias, noiseD, w0;
  std::vector<std::int64_t> columnStart, rowIndex;
  std::vector<double> values;
};

// An EIF network (ms, mV) whose rate is set by the bias current.
Network makeNetwork(int n, double bias, double tMax) {
  Network net;
  net.params.assign(sims::kSimParamCount, 0.0);
  double* p = net.params.data();
  p[sims::kGL] = 0.1;
  p[sims::kDeltaT] = 1.4;
  p[sims::kVT] = -48;
  p[sims::kEL] = -72;
  p[sims::kCm] = 1;
  p[sims::kVTh] = -30;
  p[sims::kVRe] = -72;
  p[sims::kTRef] = 2;
  p[sims::kInputCorr] = 0.2;
  p[sims::kTMax] = tMax;
  p[sims::kTBurn] = tMax / 2;
  p[sims::kDt] = 0.1;
  p[sims::kNB] = n / 2;
  p[sims::kNA] = n - n / 2;
  p[sims::kTauSynA] = 5;
  p[sims::kTauSynB] = 5;
  p[sims::kWMax] = 0.2;
  p[sims::kEtaPlus] = 0.001;
  p[sims::kEtaMinus] = -0.001;
  p[sims::kTauMinus] = 20;
  p[sims::kTauPlus] = 20;
  p[sims::kMaxLag] = 50;
  p[sims::kBinWidth] = 1;
  p[sims::kSnapInterval] = tMax / 4;
  net.bias.assign(n, bias);
  net.noiseD.assign(n, 9.0);
  const bool dense = n <= 4000;
  if (dense) net.w0.assign(static_cast<std::size_t>(n) * n, 0.0);
  std::uint64_t state = 88172645463325252ull;  // xorshift: a fixed random mask
  for (std::int64_t j = 0; j < n; ++j) {
    net.columnStart.push_back(static_cast<std::int64_t>(net.rowIndex.size()));
    for (std::int64_t i = 0; i < n; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      if (state % 10 != 0) continue;
      net.rowIndex.push_back(i);
      net.values.push_back(0.05 * 100.0 / n);
      if (dense) net.w0[i + n * j] = 0.05 * 100.0 / n;
    }
  }
  net.columnStart.push_back(static_cast<std::int64_t>(net.rowIndex.size()));
  return net;
}

// With the stage timers built in (EIF_STAGE_TIMERS): where the last run's
// time went, in ms (sims::RunStages), as counters.
void addStageCounters(benchmark::State& state, const sims::RunReport& report) {
  const sims::RunStages& t = report.stages;
  if (!t.timed) return;
  const std::pair<const char*, double> stages[] = {
      {"draw", t.draw},         {"deviate_waits", t.deviateWaits}, {"sweep", t.sweep},
      {"events", t.events},     {"helper_waits", t.helperWaits},   {"walks", t.walks},
      {"recording", t.recording}, {"thread_changes", t.threadChanges}, {"helper_events", t.helperEvents},
      {"helper_walks", t.helperWalks}, {"generator_draw", t.generatorDraw}};
  for (const auto& stage : stages) state.counters[std::string(stage.first) + "_ms"] = 1e3 * stage.second;
}

// A run's inputs on `net` (its sparse w0 where it has one) and its outputs,
// with per-synapse snapshots: N*N*nSnap doubles would not fit at large N.
// `in` and `out` point into the buffers, so the struct stays where it is.
struct RunBuffers {
  std::vector<double> noise, corrs, rates, snaps;
  sims::SimInputs in;
  sims::SimOutputs out{};
  RunBuffers(const Network& net, const sims::SimSizes& sizes, int n)
      : noise(sizes.nSteps), corrs(3 * (2 * sizes.nBins + 1)), rates(n),
        in{17, net.bias.data(), net.noiseD.data(), net.w0.data()} {
    if (net.w0.empty()) {
      in.w0 = nullptr;
      in.w0Sparse = {net.columnStart.data(), net.rowIndex.data(), net.values.data()};
    }
    snaps.assign(sims::synapseCount(in, n) * static_cast<std::uint64_t>(sizes.nSnap), 0.0);
    out = sims::SimOutputs{noise.data(), corrs.data(), rates.data(), snaps.data()};
    out.snapshotsPerSynapse = true;
  }
  RunBuffers(const RunBuffers&) = delete;
  RunBuffers& operator=(const RunBuffers&) = delete;
};

// Arguments: N, bias times 100, threads (2: the deviates from a generator
// thread), taken as asked whatever the machine's load (BM_PlastnetBusyNode
// measures the whole call, which adapts its threads to the machine).
void BM_PlastnetTimeLoop(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const double bias = static_cast<double>(state.range(1)) / 100.0;
  const int threads = static_cast<int>(state.range(2));
  // 3000 steps up to N = 4000, fewer beyond (at least 400); the set-up is
  // timed apart.
  const double tMax = n <= 4000 ? 300.0 : std::max(40.0, 300.0 * 4000.0 / n);
  const Network net = makeNetwork(n, bias, tMax);
  sims::SimParameters params;
  sims::SimSizes sizes;
  if (!sims::readSimSetup(net.params.data(), &params, &sizes).ok) {
    state.SkipWithError("bad parameters");
    return;
  }
  RunBuffers b(net, sizes, n);
  const sims::SimInputs& in = b.in;
  const sims::SimOutputs& out = b.out;
  std::vector<double>& rates = b.rates;
  sims::RunReport report;
  for (auto _ : state) {
    state.PauseTiming();
    sims::Workspace ws{};
    sims::Run run{params, sizes, in, out, ws, sims::DeviateStream()};
    sims::beginRun(run);
    sims::ThreadSettings settings;
    settings.policy = {false, false};  // the threads asked for, whatever the machine's load
    state.ResumeTiming();
    long before = 0;
    {
      sims::RunThreads running(run, threads, settings);  // its helpers' table of target windows is the one allocation
      before = bench::hostAllocations();
      if ((threads >= 2 && !running.generatorRuns()) ||
          (threads >= 3 && n >= settings.helpersFrom && running.helpers() != threads - 2)) {
        state.SkipWithError("threads could not be started");
        break;
      }
      double t = 0.0;
      for (std::int32_t step = 0; step < sizes.nSteps; ++step) running.advance(step, t);
      report = running.report();
    }
    state.PauseTiming();
    if (bench::hostAllocations() != before) {
      state.SkipWithError("the time loop allocated memory");
      break;
    }
    sims::assembleOutputs(run);
    sims::endRun(run);
    state.ResumeTiming();
    benchmark::DoNotOptimize(rates.data());
  }
  double meanRate = 0;
  for (double r : rates) meanRate += r;
  meanRate = meanRate / n * 1000.0 * 2.0;  // rates divide by tMax; spikes counted over the second half
  state.counters["threads"] = threads;
  const double neuronSteps = static_cast<double>(n) * sizes.nSteps;
  state.counters["ns_per_neuron_step"] = benchmark::Counter(
      neuronSteps * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
  state.counters["rate_Hz"] = meanRate;
  addStageCounters(state, report);
}

#if defined(__linux__)
// Processes that keep every core busy while they live, as other jobs on a
// shared node do: one spinning child per core, in this session (so that the
// scheduler weighs them against the run's threads one for one), killed by
// pid when the benchmark ends, and with the benchmark if it dies first.
class CoreBurners {
 public:
  explicit CoreBurners(unsigned count) {
    for (unsigned c = 0; c < count; ++c) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (volatile unsigned long spin = 0;; spin = spin + 1) {
        }
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~CoreBurners() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  CoreBurners(const CoreBurners&) = delete;
  CoreBurners& operator=(const CoreBurners&) = delete;
  unsigned count() const { return static_cast<unsigned>(pids_.size()); }

 private:
  std::vector<pid_t> pids_;
};

// Whole plastnet calls (set-up included) on a node whose every core is
// busy elsewhere (busy = 1: a spinning process per core for the whole
// benchmark) or quiet (busy = 0). Arguments: N, threads, busy. A run must
// never pay for threads that the node cannot give it: busy, many threads
// should cost at most about what one costs; quiet, more threads should
// never be slower than fewer.
void BM_PlastnetBusyNode(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const bool busy = state.range(2) != 0;
  const Network net = makeNetwork(n, 2.75, n <= 4000 ? 300.0 : std::max(40.0, 300.0 * 4000.0 / n));
  sims::SimParameters params;
  sims::SimSizes sizes;
  if (!sims::readSimSetup(net.params.data(), &params, &sizes).ok) {
    state.SkipWithError("bad parameters");
    return;
  }
  RunBuffers b(net, sizes, n);
  const sims::SimInputs& in = b.in;
  const sims::SimOutputs& out = b.out;
  std::vector<double>& rates = b.rates;
  sims::SimOptions options;
  options.threads = threads;
  const CoreBurners burners(busy ? std::max(1u, std::thread::hardware_concurrency()) : 0u);
  for (auto _ : state) {
    if (sims::runPlastnet(params, sizes, in, out, options) != sims::SimStatus::ok) {
      state.SkipWithError("the run failed");
      break;
    }
    benchmark::DoNotOptimize(rates.data());
  }
  state.counters["burners"] = burners.count();
}

// Whole calls, 5000 steps, on a node partly busy elsewhere: `burners`
// spinning processes (of 15 cores here) beside whatever else runs. Arguments:
// N, threads, burners. What the thread policy must keep on a loaded node: a
// run asked for many threads, shedding those that stall it, never ends
// slower than at its own best count (compare the rows of one N, interleaved).
void BM_PlastnetLoadedNode(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Network net = makeNetwork(n, 2.75, 500.0);
  sims::SimParameters params;
  sims::SimSizes sizes;
  if (!sims::readSimSetup(net.params.data(), &params, &sizes).ok) {
    state.SkipWithError("bad parameters");
    return;
  }
  RunBuffers b(net, sizes, n);
  sims::RunReport report;
  sims::SimOptions options;
  options.threads = static_cast<int>(state.range(1));
  options.report = &report;
  const CoreBurners burners(static_cast<unsigned>(state.range(2)));
  for (auto _ : state) {
    if (sims::runPlastnet(params, sizes, b.in, b.out, options) != sims::SimStatus::ok) {
      state.SkipWithError("the run failed");
      break;
    }
    benchmark::DoNotOptimize(b.rates.data());
  }
  state.counters["fewest"] = report.fewestThreads;
  state.counters["most"] = report.mostThreads;
  state.counters["sheds"] = report.sheds;
  state.counters["undone"] = report.shedsUndone;
}
#endif

// Whole plastnet calls on the peer comparison's workload (10 % connectivity,
// about 40 Hz, dt 0.1 ms, 2 s), with the thread policy on as users get it:
// the count asked is a most. Arguments: N, threads (0: left out, the count
// for the size). The counters say which
// threads the run took (its report), so that a count that runs slower than
// a smaller one shows why.
void BM_PlastnetWholeCall(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Network net = makeNetwork(n, 2.75, 2000.0);
  sims::SimParameters params;
  sims::SimSizes sizes;
  if (!sims::readSimSetup(net.params.data(), &params, &sizes).ok) {
    state.SkipWithError("bad parameters");
    return;
  }
  RunBuffers b(net, sizes, n);
  const sims::SimInputs& in = b.in;
  const sims::SimOutputs& out = b.out;
  std::vector<double>& rates = b.rates;
  sims::RunReport report;
  sims::SimOptions options;
  options.threads = static_cast<int>(state.range(1));
  options.report = &report;
  for (auto _ : state) {
    if (sims::runPlastnet(params, sizes, in, out, options) != sims::SimStatus::ok) {
      state.SkipWithError("the run failed");
      break;
    }
    benchmark::DoNotOptimize(rates.data());
  }
  state.counters["allowed"] = report.threadsAllowed;
  state.counters["at_start"] = report.threadsAtStart;
  state.counters["most"] = report.mostThreads;
  state.counters["fewest"] = report.fewestThreads;
  state.counters["sheds"] = report.sheds;
  state.counters["undone"] = report.shedsUndone;
  state.counters["searches"] = report.searches;
  addStageCounters(state, report);
}

// The plain reference simulation on the same networks, set-up included
// (well under 1 % of its time): the figure the fast path is measured against.
void BM_PlastnetReference(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Network net = makeNetwork(n, static_cast<double>(state.range(1)) / 100.0, 300.0);
  sims::SimParameters params;
  sims::SimSizes sizes;
  if (!sims::readSimSetup(net.params.data(), &params, &sizes).ok) {
    state.SkipWithError("bad parameters");
    return;
  }
  std::vector<double> noise(sizes.nSteps), corrs(3 * (2 * sizes.nBins + 1)), rates(n),
      snaps(sims::snapshotElementCount(sizes));
  const sims::SimInputs in{17, net.bias.data(), net.noiseD.data(), net.w0.data()};
  const sims::SimOutputs out{noise.data(), corrs.data(), rates.data(), snaps.data()};
  for (auto _ : state) {
    sims::runPlastnetReference(params, sizes, in, out);
    benchmark::DoNotOptimize(rates.data());
  }
  state.counters["ns_per_neuron_step"] = benchmark::Counter(
      static_cast<double>(n) * sizes.nSteps * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

}  // namespace

// Bias 1.85 gives about 2 Hz, 2.4 about 25 Hz, 2.9 about 45 Hz.
BENCHMARK(BM_PlastnetTimeLoop)
    ->ArgNames({"N", "bias_x100", "threads"})
    ->ArgsProduct({{100, 1000, 4000}, {180, 225, 275}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// How the cost grows with N at 10 % connectivity and about 40 Hz (bias 2.75),
// and with the threads; w0 sparse beyond N = 4000.
BENCHMARK(BM_PlastnetTimeLoop)
    ->Name("BM_PlastnetScaling")
    ->ArgNames({"N", "bias_x100", "threads"})
    ->ArgsProduct({{1000, 2000, 4000, 10000, 20000}, {275}, {1, 2, 3, 4, 6, 8, 12, 15}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Where each kind of thread starts to pay (ThreadSettings::generatorFrom,
// helpersFrom, blocksPerHelper): the generator against one thread on small
// networks, and one helper more at a time just above helpersFrom.
BENCHMARK(BM_PlastnetTimeLoop)
    ->Name("BM_PlastnetGeneratorFrom")
    ->ArgNames({"N", "bias_x100", "threads"})
    ->ArgsProduct({{150, 200, 300, 500, 700}, {275}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PlastnetTimeLoop)
    ->Name("BM_PlastnetHelpersFrom")
    ->ArgNames({"N", "bias_x100", "threads"})
    ->ArgsProduct({{2048, 2600, 3200}, {275}, {2, 3, 4, 5, 6}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_PlastnetReference)
    ->ArgNames({"N", "bias_x100"})
    ->ArgsProduct({{100, 1000}, {180, 240}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#if defined(__linux__)
// Compare 1 and 15 threads busy with --benchmark_enable_random_interleaving,
// since the load of a shared machine drifts.
BENCHMARK(BM_PlastnetBusyNode)
    ->ArgNames({"N", "threads", "busy"})
    ->ArgsProduct({{1000, 2100, 4000, 10000}, {1, 2, 4, 8, 15}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

#if defined(__linux__)
BENCHMARK(BM_PlastnetLoadedNode)
    ->ArgNames({"N", "threads", "burners"})
    ->ArgsProduct({{4000, 10000}, {1, 2, 8, 15}, {0, 10}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

BENCHMARK(BM_PlastnetWholeCall)
    ->ArgNames({"N", "threads"})
    ->ArgsProduct({{1000, 2000, 4000, 10000, 20000}, {0, 1, 2, 3, 4, 6, 8, 12, 15}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
