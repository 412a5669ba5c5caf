// Cost of plastnet_trajectory for the study network: 200 neurons in two
// blocks, 15 % random connectivity without autapses, w0 0.2, inputCorr 0.2,
// the study's STDP, shot noise on, 100 s of plasticity with the weights
// wanted every second (what a run of plastnet with snapInterval 1000 gives).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "network_theory.h"
#include "plastnet_fixture.h"
#include "plastnet_kernel.h"
#include "random.h"
#include "trajectory.h"

namespace {

struct Study {
  std::vector<double> params, bias, noiseD, w0, freqs, times;
};

Study studyNetwork(double span) {
  Study s;
  s.params = fixture::simParams();
  double* p = s.params.data();
  p[sims::kInputCorr] = 0.2;
  p[sims::kTBurn] = 2000.0;
  p[sims::kTMax] = 2000.0 + span;
  p[sims::kNA] = 100;
  p[sims::kNB] = 100;
  p[sims::kTauSynB] = p[sims::kTauSynA];
  p[sims::kWMax] = 0.5;
  p[sims::kEtaPlus] = 0.005;
  p[sims::kEtaMinus] = -0.00525;
  p[sims::kTauPlus] = 20.0;
  p[sims::kTauMinus] = 20.0;
  p[sims::kMaxLag] = 80.0;
  p[sims::kBinWidth] = 4.0;
  const int n = 200;
  s.bias.assign(n, 1.8);
  for (int i = 0; i < 100; ++i) s.bias[i] = 2.0;
  s.noiseD.assign(n, 16.0);
  s.w0.assign(static_cast<std::size_t>(n) * n, 0.0);
  sims::drawUniforms(sims::stateWordFromSeed(20240611), s.w0.data(), s.w0.size());
  for (std::size_t e = 0; e < s.w0.size(); ++e) s.w0[e] = s.w0[e] < 0.15 && e % (n + 1) != 0 ? 0.2 : 0.0;
  s.freqs.resize(network_theory::trajectoryFrequencies(p[sims::kDt], nullptr));
  network_theory::trajectoryFrequencies(p[sims::kDt], s.freqs.data());
  for (double t = 2000.0; t <= 2000.0 + span; t += 1000.0) s.times.push_back(t);
  return s;
}

void BM_StudyTrajectory(benchmark::State& state) {
  const Study s = studyNetwork(static_cast<double>(state.range(0)) * 1000.0);
  sims::SimParameters params;
  sims::SimSizes sizes;
  if (!sims::readSimSetup(s.params.data(), &params, &sizes).ok) {
    state.SkipWithError("bad parameters");
    return;
  }
  const std::int32_t nTimes = static_cast<std::int32_t>(s.times.size());
  const std::size_t n = 200;
  std::vector<double> classes(6 * 4 * static_cast<std::size_t>(nTimes)), counts(4), rates(n * nTimes);
  double calls = 0.0, stop = 0.0;
  network_theory::TrajectoryOutputs out{};
  out.classMean = classes.data();
  out.classStd = out.classMean + 4 * nTimes;
  out.classAtZero = out.classStd + 4 * nTimes;
  out.classAtMax = out.classAtZero + 4 * nTimes;
  out.classDrift = out.classAtMax + 4 * nTimes;
  out.classDiffusion = out.classDrift + 4 * nTimes;
  out.classCount = counts.data();
  out.rates = rates.data();
  out.theoryCalls = &calls;
  out.stopTime = &stop;
  const network_theory::TrajectoryInputs in{&params, &sizes, s.bias.data(), s.noiseD.data(), s.w0.data(),
                                            s.freqs.data(), static_cast<std::int32_t>(s.freqs.size()),
                                            s.times.data(), nTimes};
  network_theory::TrajectorySettings settings;
  settings.theory.shotNoise = true;
  settings.theory.threads = static_cast<int>(state.range(1));
  settings.warmStart = state.range(2) != 0;
  if (state.range(3) != 0) settings.checkStep = 0.0;  // the full checks at every call
  for (auto _ : state) {
    if (network_theory::runTrajectory(in, settings, out) != network_theory::Status::ok) {
      state.SkipWithError("the trajectory failed");
      return;
    }
  }
  state.counters["theoryCalls"] = calls;
  state.counters["classMeanAA"] = out.classMean[4 * (nTimes - 1)];
}
// (seconds of plasticity, threads (0: the machine's), each fixed point from
// the last call's rates, the full checks at every call)
BENCHMARK(BM_StudyTrajectory)
    ->Args({10, 4, 1, 1})
    ->Args({10, 4, 1, 0})
    ->Args({100, 4, 1, 1})
    ->Args({100, 4, 1, 0})
    ->Args({100, 0, 1, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// One plastnet seed of the same network over the same span, the default
// single thread, snapshots every second: 16 of these are what the
// trajectory replaces.
void BM_StudySimulation(benchmark::State& state) {
  Study s = studyNetwork(static_cast<double>(state.range(0)) * 1000.0);
  s.params[sims::kSnapInterval] = 1000.0;
  sims::SimParameters params;
  sims::SimSizes sizes;
  if (!sims::readSimSetup(s.params.data(), &params, &sizes).ok) {
    state.SkipWithError("bad parameters");
    return;
  }
  const std::size_t n = 200;
  std::vector<double> noise(sizes.nSteps), corrs(3 * (2 * sizes.nBins + 1)), rates(n),
      snaps(sims::snapshotElementCount(sizes));
  const sims::SimInputs in{1, s.bias.data(), s.noiseD.data(), s.w0.data()};
  const sims::SimOutputs out{noise.data(), corrs.data(), rates.data(), snaps.data()};
  for (auto _ : state) {
    if (sims::runPlastnet(params, sizes, in, out, sims::SimOptions()) != sims::SimStatus::ok) {
      state.SkipWithError("the run failed");
      return;
    }
    benchmark::DoNotOptimize(rates.data());
  }
}
BENCHMARK(BM_StudySimulation)->Arg(100)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
