// Cost of the discrete-time neuron per operating point, at dt = 0.1 and
// 0.05 ms (the arguments in um and us: 50/100 is dV 0.05, dt 0.1):
//  - the stationary state alone, on grids of 0.05, 0.02 and 0.01 mV (the
//    cost grows as 1/dV^3: the band widens as 1/dV on both sides; a smaller
//    dt narrows it as sqrt(dt)), from the host's memory and in a reused
//    workspace as the fixed point's worker threads make it;
//  - the stationary state with the rate response and ISI transform at 20
//    frequencies on one thread;
//  - one operating point of plastnet_theory's single-neuron stage: the
//    stationary state into a workspace, then both columns at the default
//    260 frequencies from it, on 1, 2, 4 and 8 threads (the frequencies are
//    independent; every count gives the same bits).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "discrete_chain.h"

namespace {

constexpr double kMuIn = 2.4;
constexpr double kSigma2 = 9.0;

struct OperatingPoint {
  std::vector<double> params;
  solvers::DiscreteChain chain{};
  OperatingPoint(double dV, double dt) : params{0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, dV, -72.0, 2.0} {
    chain.params = params.data();
    chain.muIn = kMuIn;
    chain.sigma2 = kSigma2;
    chain.dt = dt;
    chain.ramp = solvers::rampOf(params.data(), dt, solvers::RampEnd::wholeSteps);
    chain.exponential = solvers::ChainExponential::simulation;
    solvers::sizeGrid(params.data(), chain.grid);
  }
};

// Arguments 0 and 1: dV in um, dt in us.
OperatingPoint pointOf(const benchmark::State& state) {
  return OperatingPoint(1e-3 * static_cast<double>(state.range(0)), 1e-3 * static_cast<double>(state.range(1)));
}

void BM_ChainStationary(benchmark::State& state) {
  const OperatingPoint point = pointOf(state);
  std::vector<double> p0(static_cast<std::size_t>(point.chain.grid.n));
  solvers::ChainStationary out{};
  for (auto _ : state) {
    if (solvers::solveChainStationary(point.chain, p0.data(), out) != solvers::Status::ok)
      state.SkipWithError("solve failed");
    benchmark::DoNotOptimize(out.r0);
  }
}
BENCHMARK(BM_ChainStationary)
    ->Args({50, 100})->Args({20, 100})->Args({10, 100})->Args({50, 50})->Args({20, 50})
    ->Unit(benchmark::kMillisecond);

// The fixed point's solve: one workspace per thread, reused point after point.
void BM_ChainStationaryInWorkspace(benchmark::State& state) {
  const OperatingPoint point = pointOf(state);
  std::vector<double> p0(static_cast<std::size_t>(point.chain.grid.n));
  solvers::ChainStationary out{};
  solvers::ChainWorkspace work;
  for (auto _ : state) {
    if (solvers::solveChainStationary(point.chain, work, p0.data(), out, false) != solvers::Status::ok)
      state.SkipWithError("solve failed");
    benchmark::DoNotOptimize(out.r0);
  }
}
BENCHMARK(BM_ChainStationaryInWorkspace)->Args({50, 100})->Args({50, 50})->Unit(benchmark::kMillisecond);

void BM_ChainFrequencies(benchmark::State& state) {
  const OperatingPoint point = pointOf(state);
  std::vector<double> freqs(20);
  for (std::size_t j = 0; j < freqs.size(); ++j) freqs[j] = 0.005 * static_cast<double>(j);
  const auto nf = static_cast<std::int32_t>(freqs.size());
  std::vector<double> planes(4 * freqs.size());
  double* q = planes.data();
  for (auto _ : state) {
    if (solvers::solveChainFrequencies(point.chain, freqs.data(), nf, {q, q + nf}, {q + 2 * nf, q + 3 * nf}, 1) !=
        solvers::Status::ok)
      state.SkipWithError("solve failed");
    benchmark::DoNotOptimize(q[0]);
  }
}
BENCHMARK(BM_ChainFrequencies)->Args({50, 100})->Args({20, 100})->Args({50, 50})->Unit(benchmark::kMillisecond);

// plastnet_theory's default grid at dt 0.1 and 0.05: 100 cells of 0.002
// up to 0.2, 80 of 0.01 up to 1 and 80 of 0.05 up to 5 cycles/ms, each at
// its centre; the ISI column's phase floor lies below the first.
std::vector<double> theoryFrequencies() {
  std::vector<double> freqs;
  double start = 0.0;
  for (const auto& band : {std::pair<int, double>{100, 0.002}, {80, 0.01}, {80, 0.05}}) {
    for (int c = 0; c < band.first; ++c) freqs.push_back(start + (c + 0.5) * band.second);
    start += band.first * band.second;
  }
  return freqs;
}

// Arguments: threads, dt in us (dV 0.05).
void BM_ChainOperatingPoint(benchmark::State& state) {
  const double dt = 1e-3 * static_cast<double>(state.range(1));
  const OperatingPoint point(0.05, dt);
  const std::vector<double> freqs = theoryFrequencies();
  const auto nf = static_cast<std::int32_t>(freqs.size());
  std::vector<double> planes(4 * freqs.size()), p0(static_cast<std::size_t>(point.chain.grid.n));
  double* q = planes.data();
  const int threads = static_cast<int>(state.range(0));
  solvers::ChainWorkspace work;
  solvers::ChainStationary out{};
  for (auto _ : state) {
    if (solvers::solveChainStationary(point.chain, work, p0.data(), out, true) != solvers::Status::ok ||
        solvers::solveChainFrequencies(point.chain, work, freqs.data(), freqs.data(), nf, {q, q + nf},
                                       {q + 2 * nf, q + 3 * nf}, threads) != solvers::Status::ok)
      state.SkipWithError("solve failed");
    benchmark::DoNotOptimize(q[0]);
  }
  state.counters["threads"] = threads;
  state.counters["nFreq"] = nf;
}
BENCHMARK(BM_ChainOperatingPoint)
    ->Args({1, 100})->Args({2, 100})->Args({4, 100})->Args({8, 100})->Args({1, 50})->Args({4, 50})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
