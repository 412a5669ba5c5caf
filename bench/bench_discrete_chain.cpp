// Cost of the discrete-time neuron per operating point: the stationary state
// alone, and the stationary state with the rate response and ISI transform at
// 20 frequencies, at dt = 0.1 ms on grids of 0.05, 0.02 and 0.01 mV (the cost
// grows as 1/dV^3: the band widens as 1/dV on both sides).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "discrete_chain.h"

namespace {

constexpr double kMuIn = 2.4;
constexpr double kSigma2 = 9.0;
constexpr double kDt = 0.1;

struct OperatingPoint {
  std::vector<double> params;
  solvers::DiscreteChain chain{};
  explicit OperatingPoint(double dV) : params{0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, dV, -72.0, 2.0} {
    chain.params = params.data();
    chain.muIn = kMuIn;
    chain.sigma2 = kSigma2;
    chain.dt = kDt;
    chain.ramp = solvers::rampOf(params.data(), kDt, solvers::RampEnd::wholeSteps);
    chain.exponential = solvers::ChainExponential::simulation;
    solvers::sizeGrid(params.data(), chain.grid);
  }
};

double gridStep(const benchmark::State& state) { return 1e-3 * static_cast<double>(state.range(0)); }

void BM_ChainStationary(benchmark::State& state) {
  const OperatingPoint point(gridStep(state));
  std::vector<double> p0(static_cast<std::size_t>(point.chain.grid.n));
  solvers::ChainStationary out{};
  for (auto _ : state) {
    if (solvers::solveChainStationary(point.chain, p0.data(), out) != solvers::Status::ok)
      state.SkipWithError("solve failed");
    benchmark::DoNotOptimize(out.r0);
  }
}
BENCHMARK(BM_ChainStationary)->Arg(50)->Arg(20)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_ChainFrequencies(benchmark::State& state) {
  const OperatingPoint point(gridStep(state));
  constexpr std::int32_t kFrequencies = 20;
  std::vector<double> freqs(kFrequencies), planes(4 * kFrequencies);
  for (std::int32_t j = 0; j < kFrequencies; ++j) freqs[j] = 0.005 * j;
  double* q = planes.data();
  for (auto _ : state) {
    if (solvers::solveChainFrequencies(point.chain, freqs.data(), kFrequencies, {q, q + kFrequencies},
                                       {q + 2 * kFrequencies, q + 3 * kFrequencies}) != solvers::Status::ok)
      state.SkipWithError("solve failed");
    benchmark::DoNotOptimize(q[0]);
  }
}
BENCHMARK(BM_ChainFrequencies)->Arg(50)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace
