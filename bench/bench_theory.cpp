// Cost of one plastnet_theory call for the study's network (N = 100, 200)
// and a large one (N = 1000): two blocks, 10 % random connectivity, weights
// scaled so that each neuron receives about the same synaptic input, with
// the continuum neuron and (N = 200) the discrete one; and of
// the lag stage's share on 3 neurons, maxLag 500 against 5000 ms (the
// transform of all lags at once costs about the grid plus the lags). And the
// study's network (tests/series_network_fixture.h: biases 1.9 + 0.4 U,
// w0 0.5/(0.1 N), inputCorr 0.1) from 100 to 10^4 neurons, its network
// stage alone on the series path and the whole call, a sparse w0 from
// 2000 neurons on.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "lowrank_network.h"
#include "network_theory.h"
#include "plastnet_fixture.h"
#include "plastnet_kernel.h"
#include "random.h"
#include "theory_stages.h"
#include "series_network_fixture.h"
#include "network_cross_power.h"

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
               network_theory::NeuronModel neuron = network_theory::NeuronModel::continuum, int order = 1) {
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
  settings.order = order;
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

// What options.order 2 costs per operating point: 3 unconnected neurons at
// inputCorr 0.2 in `points` operating points (biases 1.9, 2.4, 2.15), order
// 1 or 2, on `threads` (0: every core); the difference of orders over the
// points is the cost of one point's second-order table and its pairs.
void BM_PlastnetTheoryOrderTwo(benchmark::State& state) {
  Network net = makeNetwork(3);
  std::fill(net.w0.begin(), net.w0.end(), 0.0);
  const int points = static_cast<int>(state.range(0));
  const double biases[3] = {1.9, 2.4, 2.15};
  for (int i = 0; i < 3; ++i) net.bias[i] = biases[i < points ? i : 0];
  runTheory(state, net, 3, static_cast<int>(state.range(2)), network_theory::NeuronModel::continuum,
            static_cast<int>(state.range(1)));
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

// The same for the discrete neuron on its default grid of dV 0.05 (every
// solve a banded elimination of a few ms); arguments N and threads.
void BM_FixedPointStageDiscrete(benchmark::State& state) {
  namespace stages = network_theory::stages;
  const int n = static_cast<int>(state.range(0));
  StageNetwork s;
  makeStageNetwork(n, static_cast<int>(state.range(1)), s);
  s.settings.neuron = network_theory::NeuronModel::discrete;
  s.settings.dV = 0.05;
  s.neuron = stages::solverNeuron(s.params, s.settings);
  solvers::sizeGrid(s.neuron.params, s.neuron.grid);
  const stages::Network net = stages::describeNetwork(s.in);
  stages::OperatingPoint op;
  network_theory::Status status = network_theory::Status::ok;
  for (auto _ : state) {
    stages::RateFailure failure;
    status = stages::solveOperatingPoint(net, s.in, s.neuron, s.settings, std::vector<double>(n, 0.0), op, failure);
  }
  state.counters["iterations"] = op.iterations;
  state.counters["converged"] = status == network_theory::Status::ok;
}
BENCHMARK(BM_FixedPointStageDiscrete)->Args({200, 1})->Args({200, 4})->Unit(benchmark::kSecond)->Iterations(1);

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
BENCHMARK(BM_PlastnetTheoryOrderTwo)
    ->ArgNames({"points", "order", "threads"})
    ->ArgsProduct({{1, 3}, {1, 2}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The whole call with the discrete neuron (dV 0.05) on the two-block
// network of 200 neurons; arguments N and threads.
void BM_PlastnetTheoryDiscrete(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  runTheory(state, makeNetwork(n), n, static_cast<int>(state.range(1)), network_theory::NeuronModel::discrete);
}
BENCHMARK(BM_PlastnetTheoryDiscrete)->Args({200, 4})->Args({200, 1})->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_PlastnetTheoryMaxLag)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// The study's network, up to 10^4 neurons

// Its mask in compressed columns, drawn column by column (the dense
// fixture's N^2 draws are 800 MB at 10^4): each entry of column j is a
// synapse with probability 0.1, no self-synapses.
struct SparseNetwork {
  fixture::SeriesNetwork net;  // params, bias, noiseD, freqs; w0 left empty
  std::vector<std::int64_t> starts{0}, rows;
  std::vector<double> values;
  sims::SparseWeights w0{};
};

SparseNetwork sparseStudyNetwork(std::int32_t n, double scale = 0.5) {
  SparseNetwork s;
  s.net = fixture::seriesNetwork(3);
  std::vector<double>& p = s.net.params;
  p[sims::kNA] = n - n / 2;
  p[sims::kNB] = n / 2;
  sims::readSimSetup(p.data(), &s.net.sim, &s.net.sizes);
  s.net.bias.resize(n);
  sims::drawUniforms(sims::stateWordFromSeed(5), s.net.bias.data(), n);
  for (double& b : s.net.bias) b = 1.9 + 0.4 * b;
  s.net.noiseD.assign(n, 16.0);
  s.net.w0.clear();
  std::vector<double> column(n);
  const double w = scale / (0.1 * n);
  for (std::int32_t j = 0; j < n; ++j) {
    sims::drawUniforms(sims::stateWordFromSeed(1000 + j), column.data(), n);
    for (std::int32_t i = 0; i < n; ++i)
      if (column[i] < 0.1 && i != j) {
        s.rows.push_back(i);
        s.values.push_back(w);
      }
    s.starts.push_back(static_cast<std::int64_t>(s.rows.size()));
  }
  s.w0 = sims::SparseWeights{s.starts.data(), s.rows.data(), s.values.data()};
  return s;
}

// The whole call on the study's network: dense w0 below 2000 neurons,
// sparse from there on (the drift then on the mask).
void BM_StudyNetworkTheory(benchmark::State& state) {
  const std::int32_t n = static_cast<std::int32_t>(state.range(0));
  const bool sparse = n >= 2000;
  SparseNetwork s = sparse ? sparseStudyNetwork(n) : SparseNetwork{};
  if (!sparse) s.net = fixture::seriesNetwork(n);
  fixture::SeriesOutputs o(s.net, !sparse);
  std::vector<double> maskDrift(s.values.size());
  if (sparse) o.out.synapseDriftMask = maskDrift.data();
  static const std::int32_t pairs[6] = {0, 0, 1, 1, 2, 2};
  const network_theory::TheoryInputs in{&s.net.sim, &s.net.sizes, s.net.bias.data(), s.net.noiseD.data(),
                                        sparse ? nullptr : s.net.w0.data(), s.net.freqs.data(),
                                        static_cast<std::int32_t>(s.net.freqs.size()), pairs, 3,
                                        sparse ? &s.w0 : nullptr};
  network_theory::TheorySettings settings;
  for (auto _ : state) {
    if (network_theory::runNetworkTheory(in, settings, o.out) != network_theory::Status::ok) {
      state.SkipWithError(o.failure.message);
      return;
    }
  }
  const network_theory::NetworkReport& r = o.report.network;
  state.counters["series"] = r.taken == network_theory::NetworkPath::series;
  state.counters["synapseError"] = r.synapseError;
  state.counters["classError"] = r.classError;
  state.counters["radius"] = o.report.radius;
  state.counters["rateHz"] = 1000.0 * o.perNeuron[0];
}

// The network stage's model of the study's sparse network (D 16 for the
// common input's amplitude), the pairs (0, 1), (0, 2) and (1, 2).
network_theory::NetworkModel studyModel(const SparseNetwork& s) {
  const std::int32_t n = s.net.sizes.nNeurons;
  network_theory::NetworkModel model;
  model.n = n;
  model.nA = s.net.sim.nA;
  model.coupled = true;
  for (std::int32_t i = 0; i < n; ++i) {
    const double tau = i < model.nA ? s.net.sim.tauSynA : s.net.sim.tauSynB;
    model.tauSyn.push_back(tau);
    model.charge.push_back(tau - s.net.sim.dt);
    model.commonAmplitude.push_back(std::sqrt(s.net.sim.inputCorr * 2.0 * 16.0 * s.net.sim.cm * s.net.sim.gL));
  }
  for (std::int32_t j = 0; j < n; ++j)
    for (std::int64_t e = s.starts[j]; e < s.starts[j + 1]; ++e) {
      model.synTarget.push_back(static_cast<std::int32_t>(s.rows[e]));
      model.synSource.push_back(j);
      model.synWeight.push_back(s.values[e]);
      model.synW0.push_back(s.values[e]);
    }
  model.pairA = {0, 0, 1};
  model.pairB = {1, 2, 2};
  return model;
}

// The network stage alone on the series path: every synapse's drift
// integrals and the default pairs at the 260 default frequencies, from
// single-neuron functions of three operating points dealt to the neurons
// (the stage's cost does not depend on their values).
void BM_SeriesNetworkStage(benchmark::State& state) {
  const std::int32_t n = static_cast<std::int32_t>(state.range(0));
  SparseNetwork s = sparseStudyNetwork(n);
  // A(f), S(f) of three unconnected neurons.
  fixture::SeriesNetwork three = fixture::seriesNetwork(3);
  std::fill(three.w0.begin(), three.w0.end(), 0.0);
  fixture::SeriesOutputs threeOut(three);
  if (fixture::runSeriesNetwork(three, network_theory::TheorySettings{}, threeOut) != network_theory::Status::ok) {
    state.SkipWithError("the single-neuron functions failed");
    return;
  }
  const std::size_t nFreq = three.freqs.size();
  std::vector<std::complex<double>> susceptibility(static_cast<std::size_t>(n) * nFreq);
  std::vector<double> spectrum(susceptibility.size()), rates(n);
  for (std::size_t f = 0; f < nFreq; ++f)
    for (std::int32_t i = 0; i < n; ++i) {
      const std::size_t from = i % 3 + 3 * f, to = i + static_cast<std::size_t>(n) * f;
      susceptibility[to] = {threeOut.out.suscRe[from], threeOut.out.suscIm[from]};
      spectrum[to] = threeOut.out.spectrum[from];
    }
  for (std::int32_t i = 0; i < n; ++i) rates[i] = threeOut.perNeuron[i % 3];
  network_theory::NetworkModel model = studyModel(s);
  const std::vector<unsigned char> branches(model.synTarget.size(), network_theory::kSeriesBothBranches);
  const network_theory::SeriesProblem problem{&model,          &s.net.sim,         three.freqs.data(),
                                              static_cast<std::int32_t>(nFreq), susceptibility.data(),
                                              spectrum.data(), rates.data(),      branches.data()};
  network_theory::SeriesProblem problemAt = problem;
  // Argument 2: 1 takes the synapses to second order whatever the radius.
  if (state.range(1) == 1) problemAt.synapseSecondOrderAbove = -1.0;
  network_theory::SeriesResult result;
  network_theory::TheoryFailure failure{};
  for (auto _ : state) {
    if (network_theory::seriesNetworkStage(problemAt, 0, result, failure) != network_theory::Status::ok) {
      state.SkipWithError(failure.message);
      return;
    }
  }
  state.counters["synapses"] = static_cast<double>(model.synTarget.size());
  state.counters["iterations"] = result.report.iterations;
  state.counters["fluctuationRadius"] = result.report.fluctuationRadius;
  state.counters["synapseOrder"] = result.report.synapseOrder;
  state.counters["gainRank"] = result.gainRank;
  state.counters["powerRank"] = result.powerRank;
}

// What options.order 2 adds to the series path: the rank-G part of the
// second-order source, (I - K)^-1 B solved per frequency and its products
// on the pairs and every synapse, for G operating points (the source's
// values do not change the cost; the series' own share of it, its D less
// the source's diagonal, costs nothing). The study's mask, 260 frequencies.
void BM_SeriesSecondOrder(benchmark::State& state) {
  const std::int32_t n = static_cast<std::int32_t>(state.range(0)), groups = static_cast<std::int32_t>(state.range(1));
  SparseNetwork s = sparseStudyNetwork(n);
  fixture::SeriesNetwork three = fixture::seriesNetwork(3);
  std::fill(three.w0.begin(), three.w0.end(), 0.0);
  fixture::SeriesOutputs threeOut(three);
  if (fixture::runSeriesNetwork(three, network_theory::TheorySettings{}, threeOut) != network_theory::Status::ok) {
    state.SkipWithError("the single-neuron functions failed");
    return;
  }
  const std::int32_t nFreq = static_cast<std::int32_t>(three.freqs.size());
  network_theory::stages::NeuronFunctions fn;
  fn.susceptibility.resize(static_cast<std::size_t>(n) * nFreq);
  fn.spectrum.resize(fn.susceptibility.size());
  std::vector<double> rates(n);
  for (std::int32_t f = 0; f < nFreq; ++f)
    for (std::int32_t i = 0; i < n; ++i) {
      const std::size_t from = i % 3 + 3 * static_cast<std::size_t>(f), to = i + static_cast<std::size_t>(n) * f;
      fn.susceptibility[to] = {threeOut.out.suscRe[from], threeOut.out.suscIm[from]};
      fn.spectrum[to] = threeOut.out.spectrum[from];
    }
  for (std::int32_t i = 0; i < n; ++i) rates[i] = threeOut.perNeuron[i % 3];
  network_theory::NetworkModel model = studyModel(s);
  network_theory::SecondOrderSource source;
  source.groups = groups;
  for (std::int32_t i = 0; i < n; ++i) {
    source.groupOf.push_back(i % groups);
    source.weight.push_back(0.1 * model.commonAmplitude[i] * model.commonAmplitude[i]);
  }
  source.pi.assign(static_cast<std::size_t>(groups) * groups * nFreq, {1e-6, 0.0});
  source.freqs = three.freqs;
  model.secondOrder = &source;
  const std::vector<unsigned char> branches(model.synTarget.size(), 0);
  static const std::int32_t pairs[6] = {0, 0, 1, 1, 2, 2};
  const network_theory::TheoryInputs in{&s.net.sim, &s.net.sizes, s.net.bias.data(), s.net.noiseD.data(), nullptr,
                                        three.freqs.data(), nFreq, pairs, 3, &s.w0};
  network_theory::TheoryFailure failure{};
  for (auto _ : state) {
    network_theory::stages::FrequencyStage stage{model, fn, in, rates, branches, {}, {}};
    stage.pairCross.assign(3 * static_cast<std::size_t>(nFreq), {0.0, 0.0});
    stage.integrals.total.assign(model.synTarget.size(), 0.0);
    stage.integrals.common.assign(model.synTarget.size(), 0.0);
    if (network_theory::stages::addPropagatedSecondOrder(stage, 0, failure) != network_theory::Status::ok) {
      state.SkipWithError(failure.message);
      return;
    }
  }
  state.counters["synapses"] = static_cast<double>(model.synTarget.size());
}

// The whole call at four times the study's coupling (radius of K above
// 0.3): the series takes the synapses to second order.
void BM_StrongSeriesNetworkTheory(benchmark::State& state) {
  const std::int32_t n = static_cast<std::int32_t>(state.range(0));
  SparseNetwork s = sparseStudyNetwork(n, 2.0);
  fixture::SeriesOutputs o(s.net, false);
  std::vector<double> maskDrift(s.values.size());
  o.out.synapseDriftMask = maskDrift.data();
  static const std::int32_t pairs[6] = {0, 0, 1, 1, 2, 2};
  const network_theory::TheoryInputs in{&s.net.sim, &s.net.sizes, s.net.bias.data(), s.net.noiseD.data(), nullptr,
                                        s.net.freqs.data(), static_cast<std::int32_t>(s.net.freqs.size()), pairs, 3,
                                        &s.w0};
  network_theory::TheorySettings settings;
  settings.network = network_theory::NetworkPath::series;
  for (auto _ : state) {
    if (network_theory::runNetworkTheory(in, settings, o.out) != network_theory::Status::ok) {
      state.SkipWithError(o.failure.message);
      return;
    }
  }
  const network_theory::NetworkReport& r = o.report.network;
  state.counters["synapseOrder"] = r.synapseOrder;
  state.counters["synapseError"] = r.synapseError;
  state.counters["classError"] = r.classError;
  state.counters["radius"] = o.report.radius;
  state.counters["rateHz"] = 1000.0 * o.perNeuron[0];
}

BENCHMARK(BM_StrongSeriesNetworkTheory)->Arg(3000)->Arg(10000)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_StudyNetworkTheory)->Arg(100)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_SeriesNetworkStage)
    ->Args({1000, 0})
    ->Args({3000, 0})
    ->Args({10000, 0})
    ->Args({1000, 1})
    ->Args({3000, 1})
    ->Args({10000, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK(BM_SeriesSecondOrder)
    ->ArgNames({"n", "groups"})
    ->Args({1000, 2})
    ->Args({3000, 2})
    ->Args({3000, 8})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
