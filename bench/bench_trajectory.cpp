// Cost of plastnet_trajectory for the study network: 200 neurons in two
// blocks, 15 % random connectivity without autapses, w0 0.2, inputCorr 0.2,
// the study's STDP, shot noise on, 100 s of plasticity with the weights
// wanted every second (what a run of plastnet with snapInterval 1000 gives).
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "network_cross_power.h"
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

// The exact network stage at one frequency on the study network's mask
// (200 neurons, 15 %), every synapse a pair as in the trajectory's calls:
// the propagator by LU (terms 0) against its power series of that many
// terms, on susceptibilities whose row-sum norm of K is 0.1 (the grid
// above about 300 Hz).
void BM_StudyCrossPowerAtOneFrequency(benchmark::State& state) {
  const std::int32_t terms = static_cast<std::int32_t>(state.range(0));
  const Study s = studyNetwork(1.0);
  const std::int32_t n = 200;
  network_theory::NetworkModel model;
  model.n = n;
  model.nA = 100;
  model.coupled = true;
  model.weights = s.w0.data();
  for (std::int32_t i = 0; i < n; ++i) {
    model.tauSyn.push_back(5.0);
    model.charge.push_back(4.9);
    model.commonAmplitude.push_back(1.0);
  }
  std::vector<double> rowSum(n, 0.0);
  for (std::int32_t j = 0; j < n; ++j)
    for (std::int32_t i = 0; i < n; ++i)
      if (s.w0[i + static_cast<std::size_t>(n) * j] != 0.0) {
        model.synTarget.push_back(i);
        model.synSource.push_back(j);
        model.synWeight.push_back(s.w0[i + static_cast<std::size_t>(n) * j]);
        model.synW0.push_back(model.synWeight.back());
        rowSum[i] += model.synWeight.back();
      }
  for (std::int32_t i = 0; i < n; ++i) {
    model.pairA.push_back(i);
    model.pairB.push_back(i);
  }
  for (std::size_t e = 0; e < model.synTarget.size(); ++e) {
    model.pairA.push_back(model.synTarget[e]);
    model.pairB.push_back(model.synSource[e]);
    model.synapsePair.push_back(static_cast<std::int64_t>(n + e));
  }
  const double kappa = 0.1, frequency = 0.5;
  const double omega = 2.0 * 3.141592653589793 * frequency;
  double largestRow = 0.0;
  for (double r : rowSum) largestRow = std::fmax(largestRow, r);
  std::vector<std::complex<double>> susceptibility(n);
  std::vector<double> powerDensity(n, 0.02);
  for (std::int32_t i = 0; i < n; ++i) {
    const std::complex<double> filter = 4.9 / std::complex<double>(1.0, omega * 5.0);
    susceptibility[i] = std::polar(kappa / (largestRow * std::abs(filter)) * (1.0 - 0.2 * (i % 7) / 7.0), 0.3 * i);
  }
  // The bound kappa^(m+1)/(1 - kappa) just met at m = terms.
  model.powerTolerance = terms == 0 ? 0.0 : 1.01 * std::pow(kappa, terms + 1) / (1.0 - kappa);
  network_theory::SpectraWorkspace work(n);
  std::vector<std::complex<double>> pairCross(model.pairA.size()), total(model.synTarget.size()),
      common(model.synTarget.size());
  const network_theory::NeuronColumns columns{susceptibility.data(), powerDensity.data()};
  const network_theory::FrequencyResult result{pairCross.data(), total.data(), common.data()};
  for (auto _ : state) {
    network_theory::crossSpectraAt(model, frequency, columns, work, result, [] { return false; });
    benchmark::DoNotOptimize(pairCross.data());
  }
}
BENCHMARK(BM_StudyCrossPowerAtOneFrequency)->Arg(0)->Arg(4)->Arg(8)->Arg(12)->Unit(benchmark::kMillisecond);

}  // namespace
