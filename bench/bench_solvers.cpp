// Cost of the three solvers per grid point (and per frequency), on the
// realistic neuron with 7000 grid points and 200 frequencies.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "isi_transform_solver.h"
#include "linear_response_solver.h"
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

void BM_IsiTransform(benchmark::State& state) {
  const solvers::GridSize g = grid();
  const std::vector<double> f = frequencies(static_cast<std::size_t>(state.range(0)));
  std::vector<double> re(f.size()), im(f.size());
  const auto nFreq = static_cast<std::int32_t>(f.size());
  for (auto _ : state) {
    solvers::transformIsi({kParams.data(), kMuIn, kSigma2, f.data(), nFreq, g}, {re.data(), im.data()});
    benchmark::DoNotOptimize(re.data());
  }
  state.counters["per_point_and_frequency"] = perUnit(static_cast<double>(g.n) * nFreq);
}
BENCHMARK(BM_IsiTransform)->Arg(200);

void BM_LinearResponse(benchmark::State& state) {
  const solvers::GridSize g = grid();
  StationaryRun s(static_cast<std::size_t>(g.n));
  s.run(g);
  const std::vector<double> f = frequencies(static_cast<std::size_t>(state.range(0)));
  const auto nFreq = static_cast<std::int32_t>(f.size());
  std::vector<double> planes(6 * f.size());
  double* q = planes.data();
  const solvers::ResponseColumns out{{q, q + nFreq}, {q + 2 * nFreq, q + 3 * nFreq},
                                     {q + 4 * nFreq, q + 5 * nFreq}};
  const solvers::ResponseInputs in{kParams.data(), kGIn,    kMuIn,           kSigma2,
                                   s.w.data(),     0.1,     s.r0,            s.p0.data(),
                                   s.pUnit.data(), f.data(), nFreq,          g};
  for (auto _ : state) {
    solvers::respondLinearly(in, out);
    benchmark::DoNotOptimize(q);
  }
  state.counters["per_point_and_frequency"] = perUnit(static_cast<double>(g.n) * nFreq);
}
BENCHMARK(BM_LinearResponse)->Arg(200);

}  // namespace
