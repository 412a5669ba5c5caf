// Cost of the discrete-time neuron per operating point: the stationary state
// alone, and the stationary state with the rate response and ISI transform at
// 20 frequencies, at dt = 0.1 ms on grids of 0.05, 0.02 and 0.01 mV (the cost
// grows as 1/dV^3: the band widens as 1/dV on both sides); and one operating
// point of plastnet_theory, the default 260 frequencies at dV = 0.05, on 1, 2,
// 4 and 8 threads (the frequencies are independent; every count gives the
// same bits).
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

void runFrequencies(benchmark::State& state, const OperatingPoint& point, const std::vector<double>& freqs,
                    int threads) {
  const auto nf = static_cast<std::int32_t>(freqs.size());
  std::vector<double> planes(4 * freqs.size());
  double* q = planes.data();
  for (auto _ : state) {
    if (solvers::solveChainFrequencies(point.chain, freqs.data(), nf, {q, q + nf}, {q + 2 * nf, q + 3 * nf},
                                       threads) != solvers::Status::ok)
      state.SkipWithError("solve failed");
    benchmark::DoNotOptimize(q[0]);
  }
}

void BM_ChainFrequencies(benchmark::State& state) {
  const OperatingPoint point(gridStep(state));
  std::vector<double> freqs(20);
  for (std::size_t j = 0; j < freqs.size(); ++j) freqs[j] = 0.005 * static_cast<double>(j);
  runFrequencies(state, point, freqs, 1);
}
BENCHMARK(BM_ChainFrequencies)->Arg(50)->Arg(20)->Unit(benchmark::kMillisecond);

// 260 frequencies, as many as plastnet_theory's default grid at dt = 0.1 (the
// cost of a frequency does not depend on where it lies).
void BM_ChainOperatingPoint(benchmark::State& state) {
  const OperatingPoint point(0.05);
  std::vector<double> freqs(260);
  for (std::size_t j = 0; j < freqs.size(); ++j) freqs[j] = 1.0 * static_cast<double>(j) / 259.0;
  runFrequencies(state, point, freqs, static_cast<int>(state.range(0)));
  state.counters["threads"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ChainOperatingPoint)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
