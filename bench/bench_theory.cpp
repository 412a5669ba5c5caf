// Cost of one plastnet_theory call for the study's network (N = 100, 200)
// and a large one (N = 1000): two blocks, 10 % random connectivity, weights
// scaled so that each neuron receives about the same synaptic input; and of
// the lag stage's share on 3 neurons, maxLag 500 against 5000 ms (the
// transform of all lags at once costs about the grid plus the lags).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "network_theory.h"
#include "plastnet_fixture.h"
#include "plastnet_kernel.h"
#include "random.h"
#include "theory_stages.h"

namespace {

struct Network {
  std::vector<double> params, bias, noiseD, w0, freqs;
};

// The tests' neuron and plasticity (tests/plastnet_fixture.h) in two blocks
// of n/2, with a mask from the simulation's own generator.
Network makeNetwork(int n, double maxLag = 50) {
  Network net;
  net.params = fixture::simParams();
  double* p = net.params.data();
  p[sims::kInputCorr] = 0.2;
  p[sims::kTMax] = 20000;
  p[sims::kTBurn] = 1000;
  p[sims::kNB] = n / 2;
  p[sims::kNA] = n - n / 2;
  p[sims::kTauSynB] = p[sims::kTauSynA];
  p[sims::kMaxLag] = maxLag;
  net.bias.assign(n, 1.9);
  net.noiseD.assign(n, 16.0);
  net.w0.assign(static_cast<std::size_t>(n) * n, 0.0);
  sims::drawUniforms(sims::stateWordFromSeed(17), net.w0.data(), net.w0.size());
  for (std::size_t e = 0; e < net.w0.size(); ++e)
    net.w0[e] = net.w0[e] < 0.1 && e % (n + 1) != 0 ? 0.2 * 100.0 / n : 0.0;
  net.freqs.resize(network_theory::defaultFrequencies(p[sims::kDt], nullptr));
  network_theory::defaultFrequencies(p[sims::kDt], net.freqs.data());
  return net;
}

// Runs the whole call for `net` on `threads` (0: every core).
void runTheory(benchmark::State& state, const Network& net, int n, int threads,
               network_theory::NeuronModel neuron = network_theory::NeuronModel::continuum) {
  sims::SimParameters params;
  sims::SimSizes sizes;
  if (!sims::readSimSetup(net.params.data(), &params, &sizes).ok) {
    state.SkipWithError("bad parameters");
    return;
  }
  const std::int32_t nFreq = static_cast<std::int32_t>(net.freqs.size());
  const std::int32_t pairs[6] = {0, 0, 1, 1, 2, 2};
  const std::int32_t columns = 2 * sizes.nBins + 1;
  const std::size_t nn = static_cast<std::size_t>(n);
  std::vector<double> perNeuron(3 * nn), spectra(3 * nn * nFreq), pairsF(6 * nFreq), lagged(7 * columns),
      drift(nn * nn + 21);
  network_theory::TheoryOutputs out{};
  out.rates = perNeuron.data();
  out.muEff = out.rates + nn;
  out.noiseEff = out.muEff + nn;
  out.spectrum = spectra.data();
  out.suscRe = out.spectrum + nn * nFreq;
  out.suscIm = out.suscRe + nn * nFreq;
  out.crossRe = pairsF.data();
  out.crossIm = out.crossRe + 3 * nFreq;
  out.lags = lagged.data();
  out.covariance = out.lags + columns;
  out.correlogram = out.covariance + 3 * columns;
  out.synapseDrift = drift.data();
  out.classDrift = out.synapseDrift + nn * nn;
  out.classRate = out.classDrift + 4;
  out.classCommon = out.classRate + 4;
  out.classCoupling = out.classCommon + 4;
  out.classCount = out.classCoupling + 4;
  out.iterations = out.classCount + 4;
  const network_theory::TheoryInputs in{&params, &sizes, net.bias.data(), net.noiseD.data(), net.w0.data(),
                                        net.freqs.data(), nFreq, pairs, 3};
  network_theory::TheorySettings settings;
  settings.threads = threads;
  settings.neuron = neuron;
  if (neuron == network_theory::NeuronModel::discrete) settings.dV = 0.05;  // the hosts' default for it
  for (auto _ : state) {
    if (network_theory::runNetworkTheory(in, settings, out) != network_theory::Status::ok) {
      state.SkipWithError("theory failed");
      return;
    }
  }
  state.counters["iterations"] = *out.iterations;
  state.counters["rateHz"] = 1000.0 * perNeuron[0];
}

void BM_PlastnetTheory(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  runTheory(state, makeNetwork(n), n, static_cast<int>(state.range(1)));
}

// 3 neurons on one thread, maxLag in ms: the single-neuron stage is the same
// for both, the rest is the lag stage.
void BM_PlastnetTheoryMaxLag(benchmark::State& state) {
  runTheory(state, makeNetwork(3, static_cast<double>(state.range(0))), 3, 1);
}

// One operating point (3 unconnected neurons of one bias) on the default
// frequency grid, one thread: the continuum neuron (0) against the
// discrete one on its default grid of dV 0.05 (1).
void BM_PlastnetTheoryOperatingPoint(benchmark::State& state) {
  Network net = makeNetwork(3);
  std::fill(net.w0.begin(), net.w0.end(), 0.0);
  runTheory(state, net, 3, 1,
            state.range(0) == 1 ? network_theory::NeuronModel::discrete : network_theory::NeuronModel::continuum);
  state.counters["nFreq"] = static_cast<double>(net.freqs.size());
}

// ---------------------------------------------------------------------------
// The fixed point and the single-neuron stage alone, on the two-block
// network of 10 % connectivity, w0 0.5/(0.1 N), biases 1.9 + 0.4 U, D 16,
// c 0.1: every neuron has its own operating point. The mask of seed 3 is one
// whose rates never met the tolerance 1e-10 at N = 2000 before the fixed
// point stopped at the rates' own resolution.

struct StageNetwork {
  Network net;
  sims::SimParameters params;
  sims::SimSizes sizes;
  network_theory::TheorySettings settings;
  network_theory::TheoryInputs in{};
  network_theory::stages::SolverNeuron neuron;
};

void makeStageNetwork(int n, int threads, StageNetwork& s) {
  s.net = makeNetwork(n);
  s.net.params[sims::kInputCorr] = 0.1;
  std::vector<double> u(n);
  sims::drawUniforms(sims::stateWordFromSeed(23), u.data(), u.size());
  for (int i = 0; i < n; ++i) s.net.bias[i] = 1.9 + 0.4 * u[i];
  sims::drawUniforms(sims::stateWordFromSeed(3), s.net.w0.data(), s.net.w0.size());
  for (std::size_t e = 0; e < s.net.w0.size(); ++e)
    s.net.w0[e] = s.net.w0[e] < 0.1 && e % (n + 1) != 0 ? 0.5 / (0.1 * n) : 0.0;
  sims::readSimSetup(s.net.params.data(), &s.params, &s.sizes);
  s.settings.threads = threads;
  s.neuron = network_theory::stages::solverNeuron(s.params, s.settings);
  solvers::sizeGrid(s.neuron.params, s.neuron.grid);
  s.in = network_theory::TheoryInputs{&s.params, &s.sizes, s.net.bias.data(), s.net.noiseD.data(), s.net.w0.data(),
                                      s.net.freqs.data(), static_cast<std::int32_t>(s.net.freqs.size()), nullptr, 0};
}

// The operating point from rest; arguments N and threads (0: every core).
void BM_FixedPointStage(benchmark::State& state) {
  namespace stages = network_theory::stages;
  const int n = static_cast<int>(state.range(0));
  StageNetwork s;
  makeStageNetwork(n, static_cast<int>(state.range(1)), s);
  const stages::SolverNeuron& neuron = s.neuron;
  const stages::Network net = stages::describeNetwork(s.in);
  stages::OperatingPoint op;
  network_theory::Status status = network_theory::Status::ok;
  for (auto _ : state) {
    stages::RateFailure failure;
    status = stages::solveOperatingPoint(net, s.in, neuron, s.settings, std::vector<double>(n, 0.0), op, failure);
  }
  state.counters["iterations"] = op.iterations;
  state.counters["converged"] = status == network_theory::Status::ok;
  state.counters["meanRateHz"] = 1000.0 * stages::meanOf(op.rates);
}

// The susceptibilities and power densities of every neuron at the operating
// points of rates all 16 Hz (each neuron its own mu), on the default grid;
// arguments N, threads, the path (0 exact, 1 interpolated) and shot noise
// (1: each neuron's D its own, the interpolant in mu and D).
void BM_SingleNeuronStage(benchmark::State& state) {
  namespace stages = network_theory::stages;
  const int n = static_cast<int>(state.range(0));
  StageNetwork s;
  makeStageNetwork(n, static_cast<int>(state.range(1)), s);
  const stages::SolverNeuron& neuron = s.neuron;
  stages::OperatingPoint op;
  op.rates.assign(n, 0.016);
  op.mu.assign(n, 0.0);
  op.noise.assign(n, 0.0);
  {
    const stages::Network net = stages::describeNetwork(s.in);
    stages::inputsAt(net, s.in, state.range(3) == 1, op.rates, op);
  }
  s.settings.singleNeuron =
      state.range(2) == 1 ? network_theory::SingleNeuronPath::interpolated : network_theory::SingleNeuronPath::exact;
  network_theory::TheoryReport report;
  for (auto _ : state) {
    stages::NeuronFunctions fn;
    network_theory::TheoryFailure failure;
    if (stages::singleNeuronStage(neuron, op, s.in, s.settings, fn, failure, report) != network_theory::Status::ok) {
      state.SkipWithError("single-neuron stage failed");
      return;
    }
  }
  state.counters["nodes"] = report.interpolationNodes;
  state.counters["estimatedError"] = report.interpolationError;
}

BENCHMARK(BM_FixedPointStage)->Args({1000, 0})->Args({2000, 0})->Args({10000, 0})->Args({1000, 1})
    ->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_SingleNeuronStage)->Args({1000, 0, 0, 0})->Args({2000, 0, 0, 0})->Args({10000, 0, 0, 0})
    ->Args({1000, 0, 1, 0})->Args({2000, 0, 1, 0})->Args({10000, 0, 1, 0})->Args({10000, 0, 1, 1})
    ->Unit(benchmark::kSecond)->Iterations(1);

// Threads: 0 lets the call use every core, 1 is one thread.
BENCHMARK(BM_PlastnetTheory)->Args({100, 0})->Args({200, 0})->Args({100, 1})->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_PlastnetTheory)->Args({1000, 0})->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_PlastnetTheoryOperatingPoint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PlastnetTheoryMaxLag)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
