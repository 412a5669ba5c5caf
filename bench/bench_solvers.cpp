// Cost of the three solvers per grid point (and per frequency), on the
// realistic neuron with 7000 grid points and 200 frequencies, on one thread
// and on several. The host seam is defined here and counts the working
// arrays each call takes: the count must not grow with the number of
// frequencies, since nothing is allocated inside the frequency loop.
#include <benchmark/benchmark.h>

#include <complex>
#include <cstdint>
#include <vector>

#include "counting_host.h"
#include "isi_transform_solver.h"
#include "linear_response_solver.h"
#include "second_order_response.h"
#include "stationary_solver.h"

namespace {

const std::vector<double> kParams = {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0,
                                     0.01, -72.0, 2.0, 5.0, 0.0, 1.0};
constexpr double kMuIn = 2.5;
constexpr double kSigma2 = 16.0;
constexpr double kGIn = 0.03;

solvers::GridSize grid() {
  solvers::GridSize size{};
  solvers::sizeGrid(kParams.data(), size);
  return size;
}

std::vector<double> frequencies(std::size_t count) {
  std::vector<double> f(count);
  for (std::size_t j = 0; j < count; ++j) f[j] = 0.001 * static_cast<double>(j + 1);
  return f;
}

// Reported as time per unit of work: one grid point, or one grid point at one frequency.
benchmark::Counter perUnit(double unitsPerIteration) {
  return benchmark::Counter(unitsPerIteration,
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

struct StationaryRun {
  std::vector<double> w, p0, pUnit, j0;
  double r0 = 0, meanW = 0;
  explicit StationaryRun(std::size_t n) : w(n, 0.04), p0(n), pUnit(n), j0(n) {}
  solvers::Status run(const solvers::GridSize& g) {
    return solvers::solveStationary({kParams.data(), kGIn, kMuIn, kSigma2, w.data(), g},
                                    {p0.data(), pUnit.data(), j0.data(), &r0, &meanW});
  }
};

void BM_Stationary(benchmark::State& state) {
  const solvers::GridSize g = grid();
  StationaryRun s(static_cast<std::size_t>(g.n));
  for (auto _ : state) {
    s.run(g);
    benchmark::DoNotOptimize(s.r0);
  }
  state.counters["per_point"] = perUnit(g.n);
}
BENCHMARK(BM_Stationary);

struct IsiRun {
  std::vector<double> f, re, im;
  explicit IsiRun(std::size_t nFreq) : f(frequencies(nFreq)), re(nFreq), im(nFreq) {}
  // Working arrays taken by one call.
  long run(const solvers::GridSize& g, int threads) {
    const long before = bench::hostAllocations();
    solvers::transformIsi({kParams.data(), kMuIn, kSigma2, f.data(), static_cast<std::int32_t>(f.size()), g},
                          {re.data(), im.data()}, threads);
    return bench::hostAllocations() - before;
  }
};

struct ResponseRun {
  StationaryRun s;
  std::vector<double> f, planes;
  ResponseRun(const solvers::GridSize& g, std::size_t nFreq)
      : s(static_cast<std::size_t>(g.n)), f(frequencies(nFreq)), planes(6 * nFreq) {
    s.run(g);
  }
  long run(const solvers::GridSize& g, int threads) {
    const auto nFreq = static_cast<std::int32_t>(f.size());
    double* q = planes.data();
    const solvers::ResponseColumns out{{q, q + nFreq}, {q + 2 * nFreq, q + 3 * nFreq},
                                       {q + 4 * nFreq, q + 5 * nFreq}};
    const solvers::ResponseInputs in{kParams.data(), kGIn,    kMuIn,           kSigma2,
                                     s.w.data(),     0.1,     s.r0,            s.p0.data(),
                                     s.pUnit.data(), f.data(), nFreq,          g};
    const long before = bench::hostAllocations();
    solvers::respondLinearly(in, out, threads);
    return bench::hostAllocations() - before;
  }
};

// Runs the frequency-loop benchmark; arguments (nFreq, threads), threads 0
// for the call's own choice. Fails when, on the same thread count, a call of
// four times the frequencies takes a different number of working arrays.
template <typename Run, typename Make>
void frequencyBenchmark(benchmark::State& state, const Make& make) {
  const solvers::GridSize g = grid();
  const auto nFreq = static_cast<std::size_t>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  Run run = make(g, nFreq);
  const int fixed = threads == 0 ? 2 : threads;
  const long perCall = run.run(g, fixed);
  Run larger = make(g, 4 * nFreq);
  if (larger.run(g, fixed) != perCall) {
    state.SkipWithError("the working arrays grow with the number of frequencies");
    return;
  }
  for (auto _ : state) {
    run.run(g, threads);
    benchmark::DoNotOptimize(run);
  }
  state.counters["per_point_and_frequency"] = perUnit(static_cast<double>(g.n) * nFreq);
  state.counters["arrays_per_call"] = static_cast<double>(run.run(g, threads));
}

void BM_IsiTransform(benchmark::State& state) {
  frequencyBenchmark<IsiRun>(state, [](const solvers::GridSize&, std::size_t nFreq) { return IsiRun(nFreq); });
}
BENCHMARK(BM_IsiTransform)->ArgNames({"nFreq", "threads"})->Args({200, 1})->Args({200, 2})->Args({200, 4})->Args({200, 0})->Args({20, 1})->Args({20, 0})->UseRealTime();

void BM_LinearResponse(benchmark::State& state) {
  frequencyBenchmark<ResponseRun>(
      state, [](const solvers::GridSize& g, std::size_t nFreq) { return ResponseRun(g, nFreq); });
}
BENCHMARK(BM_LinearResponse)->ArgNames({"nFreq", "threads"})->Args({200, 1})->Args({200, 2})->Args({200, 4})->Args({200, 0})->Args({20, 1})->Args({20, 0})->UseRealTime();

// The second-order response table of one operating point as plastnet_theory's
// order 2 forms it (f' steps of 0.002 up to 0.8, outputs up to 0.5 cycles/ms:
// network_theory/second_order_common.h), on the neuron without conductance
// input at 8 Hz (bias 1.9, D 16), 7000 grid points.
void BM_SecondOrderTable(benchmark::State& state) {
  std::vector<double> params = kParams;
  params[solvers::kGSynScale] = 0.0;
  params[solvers::kIntegralScale] = 1.0;
  const solvers::GridSize g = grid();
  std::vector<double> w(g.n, 0.0), p0(g.n), pUnit(g.n), j0(g.n);
  double r0 = 0.0, meanW = 0.0;
  solvers::solveStationary({params.data(), 0.0, 1.9, kSigma2, w.data(), g}, {p0.data(), pUnit.data(), j0.data(), &r0, &meanW});
  const solvers::SecondOrderNeuron neuron{params.data(), 1.9, kSigma2, r0, pUnit.data(), g};
  const solvers::WienerGrid wiener{0.002, 400, 251};
  std::vector<std::complex<double>> table;
  for (auto _ : state) {
    solvers::secondOrderTable(neuron, wiener, table, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(table.data());
  }
  state.counters["entries"] = static_cast<double>(wiener.tableSize());
}
BENCHMARK(BM_SecondOrderTable)->ArgNames({"threads"})->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bicumulant of the common noise and a train, on the same grid and neuron.
void BM_MixedBicumulantTable(benchmark::State& state) {
  std::vector<double> params = kParams;
  params[solvers::kGSynScale] = 0.0;
  params[solvers::kIntegralScale] = 1.0;
  const solvers::GridSize g = grid();
  std::vector<double> w(g.n, 0.0), p0(g.n), pUnit(g.n), j0(g.n);
  double r0 = 0.0, meanW = 0.0;
  solvers::solveStationary({params.data(), 0.0, 1.9, kSigma2, w.data(), g}, {p0.data(), pUnit.data(), j0.data(), &r0, &meanW});
  const solvers::SecondOrderNeuron neuron{params.data(), 1.9, kSigma2, r0, pUnit.data(), g};
  const solvers::WienerGrid wiener{0.002, 400, 251};
  std::vector<std::complex<double>> table;
  for (auto _ : state) {
    solvers::mixedBicumulantTable(neuron, wiener, table, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(table.data());
  }
  state.counters["entries"] = static_cast<double>(wiener.tableSize());
}
BENCHMARK(BM_MixedBicumulantTable)->ArgNames({"threads"})->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
