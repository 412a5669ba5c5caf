// The generators alone: one uniform or one Gaussian deviate at a time, and
// the block stream that the simulation draws its noise from.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "deviate_stream.h"
#include "random.h"

namespace {

void BM_Ran2(benchmark::State& state) {
  std::int64_t word = -12345;
  for (auto _ : state) benchmark::DoNotOptimize(sims::ran2(word));
  // Iterations over elapsed time, inverted, is seconds per call: 100 million calls in one second
  // give 1e-8, printed with a prefix as 10n.
  state.counters["ns_per_uniform"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Gasdev(benchmark::State& state) {
  std::int64_t word = -12345;
  for (auto _ : state) benchmark::DoNotOptimize(sims::gasdev(word));
  state.counters["ns_per_deviate"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DeviateStream(benchmark::State& state) {
  const std::int64_t chunk = state.range(0);
  // Allocated once ahead of the loop, so the timing covers the draws and not the allocation.
  std::vector<double> out(static_cast<std::size_t>(chunk));
  sims::DeviateStream stream;
  sims::beginDeviates(stream, -12345);
  for (auto _ : state) {
    sims::drawDeviates(stream, out.data(), chunk);
    benchmark::DoNotOptimize(out.data());
  }
  sims::endDeviates(stream);
  // An iteration draws a whole chunk, so the count is scaled by it: 1000 iterations at 1001 make
  // 1,001,000 deviates, comparable with BM_Gasdev's figure.
  state.counters["ns_per_deviate"] = benchmark::Counter(static_cast<double>(state.iterations()) * chunk,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_Ran2);
BENCHMARK(BM_Gasdev);
// The argument becomes chunk, so the two runs show how block length affects the cost.
BENCHMARK(BM_DeviateStream)->Arg(1001)->Arg(101);
