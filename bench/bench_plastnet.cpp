// Cost of the plastnet time loop (set-up and assembly excluded) per neuron-step, for networks with 10 %
// random connectivity firing at realistic rates.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "counting_host.h"
#include "network.h"
#include "plastnet_kernel.h"
#include "plastnet_reference.h"

namespace {

struct Network {
  std::vector<double> params, bias, noiseD, w0;
};

// An EIF network (ms, mV) whose rate is set by the bias current.
Network makeNetwork(int n, double bias, double tMax) {
  Network net;
  net.params.assign(35, 0.0);
  double* p = net.params.data();
  p[0] = 0.1; p[1] = 1.4; p[2] = -48; p[3] = -72; p[4] = 1; p[5] = -30; p[6] = -72; p[7] = 2;
  p[13] = 0.2; p[14] = tMax; p[15] = tMax / 2; p[16] = 0.1;
  p[17] = n / 2; p[18] = n - n / 2; p[19] = 5; p[20] = 5; p[22] = 0.2;
  p[26] = 0.001; p[27] = -0.001; p[28] = 20; p[29] = 20; p[32] = 50; p[33] = 1; p[34] = tMax / 4;
  net.bias.assign(n, bias);
  net.noiseD.assign(n, 9.0);
  net.w0.assign(static_cast<std::size_t>(n) * n, 0.0);
  std::uint64_t state = 88172645463325252ull;  // xorshift: a fixed random mask
  for (std::size_t e = 0; e < net.w0.size(); ++e) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    if (state % 10 == 0) net.w0[e] = 0.05 * 100.0 / n;
  }
  return net;
}

void BM_PlastnetTimeLoop(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const double bias = static_cast<double>(state.range(1)) / 100.0;
  const double tMax = 300.0;  // 3000 steps; the set-up is timed apart
  const Network net = makeNetwork(n, bias, tMax);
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
    state.PauseTiming();
    sims::Workspace ws{};
    sims::Run run{params, sizes, in, out, ws, sims::DeviateStream()};
    sims::beginRun(run);
    state.ResumeTiming();
    const long before = bench::hostAllocations();
    double t = 0.0;
    for (std::int32_t step = 0; step < sizes.nSteps; ++step) sims::advanceStep(run, step, t);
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
  const double neuronSteps = static_cast<double>(n) * sizes.nSteps;
  state.counters["ns_per_neuron_step"] = benchmark::Counter(
      neuronSteps * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
  state.counters["rate_Hz"] = meanRate;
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
    ->ArgNames({"N", "bias_x100"})
    ->ArgsProduct({{100, 1000, 4000}, {180, 225, 275}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_PlastnetReference)
    ->ArgNames({"N", "bias_x100"})
    ->ArgsProduct({{100, 1000}, {180, 240}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
