// The weight trajectory: the step rule's variance rate against its closed
// forms and against the rule itself, then whole plastnet_trajectory calls
// through the stand-in host.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "discrete_chain.h"
#include "mex.h"
#include "network_theory.h"
#include "plastnet_fixture.h"
#include "plastnet_kernel.h"
#include "solver_gateway_fixture.h"
#include "theory_validity.h"
#include "trajectory.h"

namespace {

using network_theory::PairOrder;

sims::SimParameters paramsWith(double etaPlus, double etaMinus, double tauPlus, double tauMinus) {
  std::vector<double> raw = fixture::simParams();
  raw[sims::kEtaPlus] = etaPlus;
  raw[sims::kEtaMinus] = etaMinus;
  raw[sims::kTauPlus] = tauPlus;
  raw[sims::kTauMinus] = tauMinus;
  sims::SimParameters p;
  sims::SimSizes z;
  EXPECT_TRUE(sims::readSimSetup(raw.data(), &p, &z).ok);
  return p;
}

// L_d of the step rule (network_theory.h), lag d steps, post minus pre.
double lagKernel(const sims::SimParameters& p, PairOrder order, int d) {
  const double rhoPlus = 1.0 - p.dt / p.tauPlus, rhoMinus = 1.0 - p.dt / p.tauMinus;
  switch (order) {
    case PairOrder::preBelowPost:
      return d >= 0 ? p.etaPlus * std::pow(rhoPlus, d) : p.etaMinus * std::pow(rhoMinus, -d - 1);
    case PairOrder::preAbovePost:
      return d > 0 ? p.etaPlus * std::pow(rhoPlus, d - 1) : p.etaMinus * std::pow(rhoMinus, -d);
    case PairOrder::self:
      return d > 0 ? p.etaPlus * std::pow(rhoPlus, d) + p.etaMinus * std::pow(rhoMinus, d) : 0.0;
  }
  return 0.0;
}

TEST(WeightDiffusion, SquareSumIsTheStepRuleSummedOverLags) {
  const sims::SimParameters p = paramsWith(0.01, -0.004, 15.0, 25.0);
  for (PairOrder order : {PairOrder::preBelowPost, PairOrder::preAbovePost, PairOrder::self}) {
    double sum = 0.0;
    for (int d = -40000; d <= 40000; ++d) sum += lagKernel(p, order, d) * lagKernel(p, order, d) * p.dt;
    EXPECT_NEAR(network_theory::stepRuleSquareSum(p, order), sum, 1e-12 * std::fabs(sum))
        << "order " << static_cast<int>(order);
  }
  // The continuous rule's etaPlus^2 tauPlus/2 + etaMinus^2 tauMinus/2 as dt -> 0.
  sims::SimParameters fine = p;
  fine.dt = 1e-4;
  const double continuous = 0.01 * 0.01 * 15.0 / 2.0 + 0.004 * 0.004 * 25.0 / 2.0;
  EXPECT_NEAR(network_theory::stepRuleSquareSum(fine, PairOrder::preBelowPost), continuous, 1e-5 * continuous);
}

TEST(WeightDiffusion, IsThePoissonClosedFormForFlatSpectra) {
  // S = r at every frequency: b = r_i r_j [Q + (r_i + r_j) A^2].
  const sims::SimParameters p = paramsWith(0.01, -0.004, 15.0, 25.0);
  const std::vector<double> freqs{0.001, 0.01, 0.1, 1.0, 5.0};
  const double ri = 0.03, rj = 0.05;
  const std::vector<double> si(freqs.size(), ri), sj(freqs.size(), rj);
  const double area = p.etaPlus * p.tauPlus + p.etaMinus * p.tauMinus;
  for (PairOrder order : {PairOrder::preBelowPost, PairOrder::preAbovePost}) {
    const double closed = ri * rj * (network_theory::stepRuleSquareSum(p, order) + (ri + rj) * area * area);
    const double b = network_theory::weightDiffusion(p, order, ri, rj, si.data(), sj.data(), freqs.data(), 5);
    EXPECT_NEAR(b, closed, 1e-12 * closed);
  }
}

// A train of at most one spike per step: after a spike, `dead` steps
// without one, then a spike in each step with probability p; dead = 0 is
// the Bernoulli train. Its rate and its spectrum from the renewal formula
// S = r (1 - |F|^2)/|1 - F|^2, exact on the lattice, with F the transform
// of the interval m + k steps, k >= 1 geometric.
struct DeadTimeTrain {
  double rate;
  int dead;
  double dt;
  double probability() const { return 1.0 / (1.0 / (rate * dt) - dead); }
  double spectrum(double f) const {
    const double p = probability();
    const std::complex<double> z = std::exp(std::complex<double>(0.0, -2.0 * 3.14159265 * f * dt));
    const std::complex<double> isi = std::pow(z, dead) * p * z / (1.0 - (1.0 - p) * z);
    return rate * (1.0 - std::norm(isi)) / std::norm(1.0 - isi);
  }
};

// The step rule on two independent such trains, in the simulation's sweep
// order: a spike of the lower index is handled first, every neuron's traces
// decay just before its own spike test. Returns the weight change over
// `steps` steps after `warmUp` steps, without bounds.
double ruleChange(const sims::SimParameters& p, bool preFirst, const DeadTimeTrain& post, const DeadTimeTrain& pre,
                  int warmUp, int steps, std::mt19937_64& generator) {
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  double plusPre = 0.0, minusPost = 0.0, w = 0.0;
  const double pPost = post.probability(), pPre = pre.probability();
  int quietPost = 0, quietPre = 0;
  auto sweepPre = [&](bool counted) {
    plusPre += p.dt * (-plusPre / p.tauPlus);
    const bool spike = quietPre == 0 && uniform(generator) < pPre;
    quietPre = spike ? pre.dead : (quietPre > 0 ? quietPre - 1 : 0);
    if (spike) {
      plusPre += 1.0;
      if (counted) w += p.etaMinus * minusPost;  // depression by the target's trace
    }
  };
  auto sweepPost = [&](bool counted) {
    minusPost += p.dt * (-minusPost / p.tauMinus);
    const bool spike = quietPost == 0 && uniform(generator) < pPost;
    quietPost = spike ? post.dead : (quietPost > 0 ? quietPost - 1 : 0);
    if (spike) {
      minusPost += 1.0;
      if (counted) w += p.etaPlus * plusPre;  // potentiation by the source's trace
    }
  };
  for (int s = 0; s < warmUp + steps; ++s) {
    const bool counted = s >= warmUp;
    if (preFirst) {
      sweepPre(counted);
      sweepPost(counted);
    } else {
      sweepPost(counted);
      sweepPre(counted);
    }
  }
  return w;
}

TEST(WeightDiffusion, MatchesTheStepRuleOnIndependentTrains) {
  // An unbalanced rule (A = 0.1) at high rates: the A^2 part is about two
  // thirds of b, the Q part the rest, so losing either fails; trains with a
  // dead time of 4 ms take a third off b through their spectra. Tolerance:
  // 4 standard errors of a variance from `runs` samples, sqrt(2/(runs - 1)),
  // plus 1.5 % for the ends of the window (pairs across them).
  const sims::SimParameters p = paramsWith(0.01, -0.002, 15.0, 25.0);
  const int runs = 2500, warmUp = 3000, steps = 40000;
  std::vector<double> freqs;
  for (int f = 0; f < 4000; ++f) freqs.push_back((f + 0.5) * (0.5 / p.dt) / 4000);
  struct Case {
    int dead;
    bool preFirst;
  };
  for (const Case c : {Case{0, true}, Case{0, false}, Case{40, true}}) {
    const DeadTimeTrain post{0.1, c.dead, p.dt}, pre{0.08, c.dead, p.dt};
    const PairOrder order = c.preFirst ? PairOrder::preBelowPost : PairOrder::preAbovePost;
    std::vector<double> postSpectrum, preSpectrum;
    for (double f : freqs) {
      postSpectrum.push_back(post.spectrum(f));
      preSpectrum.push_back(pre.spectrum(f));
    }
    std::mt19937_64 generator(20240611u + static_cast<unsigned>(c.dead) + (c.preFirst ? 0u : 1u));
    double sum = 0.0, square = 0.0;
    for (int r = 0; r < runs; ++r) {
      const double w = ruleChange(p, c.preFirst, post, pre, warmUp, steps, generator);
      sum += w;
      square += w * w;
    }
    const double mean = sum / runs;
    const double measured = (square - runs * mean * mean) / (runs - 1) / (steps * p.dt);
    const double predicted = network_theory::weightDiffusion(p, order, post.rate, pre.rate, postSpectrum.data(),
                                                             preSpectrum.data(), freqs.data(),
                                                             static_cast<std::int32_t>(freqs.size()));
    const double tolerance = (4.0 * std::sqrt(2.0 / (runs - 1)) + 0.015) * predicted;
    if (c.dead > 0) {  // the spectra matter: Poisson trains of the same rates would be far off
      const double area = p.etaPlus * p.tauPlus + p.etaMinus * p.tauMinus;
      const double poisson = post.rate * pre.rate *
                             (network_theory::stepRuleSquareSum(p, order) + (post.rate + pre.rate) * area * area);
      EXPECT_GT(std::fabs(poisson - predicted), 3.0 * tolerance) << predicted / poisson;
    }
    EXPECT_NEAR(measured, predicted, tolerance) << "dead " << c.dead << (c.preFirst ? ", pre below post" : "");
    // The drift of the same runs: the rate term r_i r_j A.
    const double drift = mean / (steps * p.dt);
    const double rateTerm = post.rate * pre.rate * (p.etaPlus * p.tauPlus + p.etaMinus * p.tauMinus);
    EXPECT_NEAR(drift, rateTerm, 4.0 * std::sqrt(measured / (runs * steps * p.dt)) + 0.01 * rateTerm);
  }
}

// ---------------------------------------------------------------------------
// Whole calls

using gateway::column;

mxArray* matrix(const std::vector<double>& values, std::size_t rows, std::size_t cols) {
  return gateway::matrix(rows, cols, values);
}

// Four identical neurons, all-to-all without autapses, weights halfway
// between the bounds; no common input.
struct Trajectory {
  std::vector<double> params = fixture::simParams();
  std::vector<double> bias{2.2, 2.2, 2.2, 2.2};
  std::vector<double> noiseD{16.0, 16.0, 16.0, 16.0};
  std::vector<double> w0 = std::vector<double>(16, 0.0);
  std::vector<double> times{500.0, 2500.0, 4500.0, 6500.0};
  std::vector<std::pair<std::string, mxArray*>> options;
  Trajectory() {
    params[sims::kNB] = 2.0;
    params[sims::kNA] = 2.0;
    params[sims::kInputCorr] = 0.0;
    params[sims::kTMax] = 7000.0;
    params[sims::kTBurn] = 500.0;
    params[sims::kWMax] = 1.0;
    params[sims::kEtaPlus] = 0.005;
    params[sims::kEtaMinus] = -0.005;
    params[sims::kTauPlus] = 20.0;
    params[sims::kTauMinus] = 20.0;
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i)
        if (i != j) w0[i + 4 * j] = 0.5;
  }
  void option(const std::string& name, mxArray* value) { options.push_back({name, value}); }

  // Runs the call; the caller destroys the result.
  mxArray* run() {
    const int n = static_cast<int>(bias.size());
    std::vector<mxArray*> in{column(params), column(bias), column(noiseD), matrix(w0, n, n),
                             matrix(times, 1, times.size())};
    if (!options.empty()) {
      std::vector<const char*> names;
      for (auto& o : options) names.push_back(o.first.c_str());
      mxArray* s = mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data());
      for (auto& o : options) mxSetField(s, 0, o.first.c_str(), o.second);
      options.clear();
      in.push_back(s);
    }
    mxArray* out[1] = {nullptr};
    std::vector<const mxArray*> inputs(in.begin(), in.end());
    try {
      mexFunction(1, out, static_cast<int>(inputs.size()), inputs.data());
    } catch (...) {
      for (mxArray* a : in) mxDestroyArray(a);
      throw;
    }
    for (mxArray* a : in) mxDestroyArray(a);
    return out[0];
  }
};

std::vector<double> values(const mxArray* s, const char* name) {
  const mxArray* f = mxGetField(s, 0, name);
  const double* p = mxGetPr(f);
  return std::vector<double>(p, p + mxGetNumberOfElements(f));
}

TEST(PlastnetTrajectory, PathsSpreadAtTheRulesVarianceRate) {
  // No correlations (no common input, coupling off) and a balanced rule:
  // every synapse has the same drift and variance rate, so the spread of
  // its paths after t is sqrt(b t). Neurons driven by noise far below
  // threshold fire as Poisson trains do (0.5 Hz), and b is the Poisson
  // closed form there. Tolerances: the variance of n samples has the
  // relative standard error sqrt(2/n), 4 of them; the spectra within 3 %.
  Trajectory t;
  t.bias.assign(4, 0.8);
  t.noiseD.assign(4, 36.0);
  t.option("coupling", mxCreateDoubleScalar(0));
  t.option("replicas", mxCreateDoubleScalar(400));
  mxArray* r = t.run();
  const std::vector<double> stdev = values(r, "std"), diffusion = values(r, "diffusion"), rates = values(r, "rates");
  const std::vector<double> mean = values(r, "mean"), count = values(r, "count"), zero = values(r, "atZero");
  ASSERT_EQ(stdev.size(), 16u);
  sims::SimParameters p;
  sims::SimSizes z;
  ASSERT_TRUE(sims::readSimSetup(t.params.data(), &p, &z).ok);
  const double rate = rates[0];
  const double poisson = rate * rate * network_theory::stepRuleSquareSum(p, PairOrder::preBelowPost);
  for (int k = 1; k < 4; ++k) {
    const double elapsed = t.times[k] - t.params[sims::kTBurn];
    for (int c = 0; c < 4; ++c) {
      const std::size_t at = c + 4 * k;
      const double paths = count[c] * 400.0;
      EXPECT_NEAR(diffusion[at], poisson, 0.03 * poisson) << "class " << c;
      EXPECT_NEAR(stdev[at] * stdev[at] / elapsed, diffusion[at], 4.0 * std::sqrt(2.0 / paths) * diffusion[at])
          << "class " << c << " at " << t.times[k];
      EXPECT_NEAR(mean[at], 0.5, 4.0 * stdev[at] / std::sqrt(paths));
      EXPECT_EQ(zero[at], 0.0);
    }
  }
  // Before plasticity the weights are w0.
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(mean[c], 0.5);
    EXPECT_EQ(stdev[c], 0.0);
  }
  mxDestroyArray(r);
}

TEST(PlastnetTrajectory, PerSynapseMomentsPoolToTheClasses) {
  Trajectory t;
  t.option("synapses", mxCreateDoubleScalar(1));
  mxArray* r = t.run();
  const mxArray* m = mxGetField(r, 0, "synapseMean");
  ASSERT_EQ(mxGetNumberOfDimensions(m), 3u);
  EXPECT_EQ(mxGetDimensions(m)[2], 4u);
  const std::vector<double> synapseMean = values(r, "synapseMean"), mean = values(r, "mean");
  const std::vector<double> synapseVariance = values(r, "synapseVariance");
  for (int k = 0; k < 4; ++k) {
    // Class A->B: post 2, 3, pre 0, 1; every synapse has the same number of paths.
    double sum = 0.0;
    for (int j = 0; j < 2; ++j)
      for (int i = 2; i < 4; ++i) sum += synapseMean[i + 4 * j + 16 * k];
    EXPECT_NEAR(sum / 4.0, mean[1 + 4 * k], 1e-15);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(synapseMean[i + 4 * i + 16 * k], 0.0);  // no autapses: off the mask
      EXPECT_EQ(synapseVariance[i + 4 * i + 16 * k], 0.0);
    }
  }
  EXPECT_GT(synapseVariance[1 + 16 * 3], 0.0);
  mxDestroyArray(r);
}

TEST(PlastnetTrajectory, SameBitsForEveryThreadCount) {
  std::vector<std::vector<double>> first;
  for (double threads : {1.0, 3.0}) {
    Trajectory t;
    t.params[sims::kInputCorr] = 0.2;
    t.option("threads", mxCreateDoubleScalar(threads));
    mxArray* r = t.run();
    std::vector<std::vector<double>> all{values(r, "mean"), values(r, "std"), values(r, "rates"),
                                         values(r, "diffusion")};
    if (first.empty()) first = all;
    for (std::size_t k = 0; k < all.size(); ++k)
      EXPECT_EQ(fixture::checksum(all[k].data(), all[k].size()), fixture::checksum(first[k].data(), first[k].size()))
          << "output " << k << " with " << threads << " threads";
    mxDestroyArray(r);
  }
}

TEST(PlastnetTrajectory, RefusesWhatIsOutsideItsDomain) {
  struct Case {
    const char* what;
    void (*change)(Trajectory&);
    const char* fragment;
  };
  const Case cases[] = {
      {"times not increasing", [](Trajectory& t) { t.times = {100.0, 100.0}; }, "times (input 5) must be increasing"},
      {"times falling", [](Trajectory& t) { t.times = {200.0, 100.0}; }, "times (input 5) must be increasing"},
      {"negative time", [](Trajectory& t) { t.times = {-1.0, 100.0}; }, "finite and non-negative, element 1"},
      {"NaN time", [](Trajectory& t) { t.times = {0.0, std::nan("")}; }, "finite and non-negative, element 2"},
      {"infinite time", [](Trajectory& t) { t.times = {HUGE_VAL}; }, "finite and non-negative"},
      {"no times", [](Trajectory& t) { t.times.clear(); }, "times (input 5) must be a vector"},
      {"no noise", [](Trajectory& t) { t.noiseD[1] = 0.0; }, "noiseD (input 3)(2) must be positive"},
      {"NaN weight", [](Trajectory& t) { t.w0[4] = std::nan(""); }, "w0 (input 4) must be finite"},
      {"no counted span", [](Trajectory& t) { t.params[sims::kTBurn] = t.params[sims::kTMax]; },
       "tMax must exceed tBurn"},
      {"unknown option", [](Trajectory& t) { t.option("replica", mxCreateDoubleScalar(1)); },
       "options.replica is not"},
      {"no replicas", [](Trajectory& t) { t.option("replicas", mxCreateDoubleScalar(0)); }, "options.replicas"},
      {"fractional seed", [](Trajectory& t) { t.option("seed", mxCreateDoubleScalar(1.5)); }, "options.seed"},
      {"zero step", [](Trajectory& t) { t.option("maxStep", mxCreateDoubleScalar(0)); }, "options.maxStep"},
      {"NaN weight step", [](Trajectory& t) { t.option("weightStep", mxCreateDoubleScalar(std::nan(""))); },
       "options.weightStep"},
      {"grid above reset", [](Trajectory& t) { t.option("vLb", mxCreateDoubleScalar(-60)); }, "options.vLb"},
      {"negative check step", [](Trajectory& t) { t.option("checkStep", mxCreateDoubleScalar(-0.1)); },
       "options.checkStep must be non-negative"},
  };
  for (const Case& c : cases) {
    Trajectory t;
    c.change(t);
    try {
      mxArray* r = t.run();
      mxDestroyArray(r);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const standin::HostError& e) {
      EXPECT_EQ(e.id, "plastnet_trajectory:badInput") << c.what;
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << c.what << ": " << e.what();
    }
    EXPECT_EQ(standin::liveArrays(), 0) << c.what;
    EXPECT_EQ(standin::liveBlocks(), 0) << c.what;
  }
}

TEST(PlastnetTrajectory, InterruptLeavesNothingBehind) {
  // Early (in the first theory call) and late (among the paths or a later call).
  for (long checks : {0L, 5L, 60L}) {
    Trajectory t;
    standin::interruptAfterChecks(checks);
    try {
      mxArray* r = t.run();
      mxDestroyArray(r);
      ADD_FAILURE() << "after " << checks << " checks: no interrupt";
    } catch (const standin::HostError& e) {
      EXPECT_EQ(e.id, "plastnet_trajectory:interrupted") << "after " << checks << " checks";
    }
    standin::interruptAfterChecks(-1);
    EXPECT_EQ(standin::liveArrays(), 0);
    EXPECT_EQ(standin::liveBlocks(), 0);
  }
}

TEST(PlastnetTrajectory, SaysWhereTheTheoryStopped) {
  // One fixed-point iteration cannot converge: the first call fails, every
  // time is NaN, and a warning names the time.
  Trajectory t;
  t.option("maxIterations", mxCreateDoubleScalar(1));
  standin::takeWarnings();
  mxArray* r = t.run();
  EXPECT_EQ(values(r, "stopTime")[0], t.params[sims::kTBurn]);
  for (double m : values(r, "mean")) EXPECT_TRUE(std::isnan(m));
  const std::string warned = standin::takeWarnings();
  EXPECT_NE(warned.find("plastnet_trajectory:theoryStopped: "), std::string::npos) << warned;
  mxDestroyArray(r);
}


// The kernel called directly, for settings the gateway does not offer.
struct KernelRun {
  std::vector<double> mean, stdev, atZero, atMax, drift, diffusion, count, rates, radius, states;
  double calls = 0.0, stop = 0.0, unstable = 0.0, several = 0.0;
};

KernelRun runKernel(const Trajectory& t, const network_theory::TrajectorySettings& settings) {
  sims::SimParameters p;
  sims::SimSizes z;
  EXPECT_TRUE(sims::readSimSetup(t.params.data(), &p, &z).ok);
  std::vector<double> freqs(network_theory::trajectoryFrequencies(p.dt, nullptr));
  network_theory::trajectoryFrequencies(p.dt, freqs.data());
  const std::size_t nt = t.times.size(), n = t.bias.size();
  KernelRun k;
  for (auto* v : {&k.mean, &k.stdev, &k.atZero, &k.atMax, &k.drift, &k.diffusion}) v->resize(4 * nt);
  k.count.resize(4);
  k.rates.resize(n * nt);
  k.radius.resize(nt);
  k.states.resize(nt);
  network_theory::TrajectoryOutputs out{};
  out.classMean = k.mean.data();
  out.classStd = k.stdev.data();
  out.classAtZero = k.atZero.data();
  out.classAtMax = k.atMax.data();
  out.classDrift = k.drift.data();
  out.classDiffusion = k.diffusion.data();
  out.classCount = k.count.data();
  out.rates = k.rates.data();
  out.theoryCalls = &k.calls;
  out.stopTime = &k.stop;
  out.radius = k.radius.data();
  out.states = k.states.data();
  out.unstableTime = &k.unstable;
  out.severalStatesTime = &k.several;
  const network_theory::TrajectoryInputs in{&p,          &z,   t.bias.data(), t.noiseD.data(),
                                            t.w0.data(), freqs.data(), static_cast<std::int32_t>(freqs.size()),
                                            t.times.data(), static_cast<std::int32_t>(nt)};
  EXPECT_EQ(network_theory::runTrajectory(in, settings, out), network_theory::Status::ok);
  return k;
}

TEST(PlastnetTrajectory, WarmStartKeepsTheTrajectory) {
  // Each fixed point from the last call's rates in place of zero: the rates
  // agree to the fixed point's tolerance (1e-8 relative, a few times that
  // through the contraction), and so do the weights that follow from them.
  Trajectory t;
  t.params[sims::kInputCorr] = 0.2;
  network_theory::TrajectorySettings warm;
  warm.maxStep = 500.0;
  network_theory::TrajectorySettings cold = warm;
  cold.warmStart = false;
  const KernelRun a = runKernel(t, warm), b = runKernel(t, cold);
  ASSERT_GT(a.calls, 3.0);
  EXPECT_EQ(a.calls, b.calls);
  for (std::size_t e = 0; e < a.rates.size(); ++e) EXPECT_NEAR(a.rates[e], b.rates[e], 1e-6 * b.rates[e]) << e;
  for (std::size_t e = 0; e < a.mean.size(); ++e) {
    EXPECT_NEAR(a.mean[e], b.mean[e], 1e-7) << e;
    EXPECT_NEAR(a.drift[e], b.drift[e], 1e-5 * std::fabs(b.drift[e]) + 1e-15) << e;
    EXPECT_NEAR(a.radius[e / 4], b.radius[e / 4], 1e-6) << e;
  }
}

TEST(PlastnetTrajectory, SaysWhereTheNetworkIsUnstable) {
  // 20 neurons all-to-all: at w0 = 0.1 the network is stable (radius about
  // 0.3), at 0.45 the spectral radius of K(f) exceeds 1 from the start, so
  // the first call at tBurn is unstable.
  for (double w : {0.1, 0.45}) {
    Trajectory t;
    const int n = 20;
    t.params[sims::kNA] = t.params[sims::kNB] = n / 2;
    t.bias.assign(n, 2.2);
    t.noiseD.assign(n, 16.0);
    t.w0.assign(n * n, w);
    for (int i = 0; i < n; ++i) t.w0[i + n * i] = 0.0;
    t.times = {500.0, 1500.0};
    standin::takeWarnings();
    mxArray* r = t.run();
    const std::string warned = standin::takeWarnings();
    const bool unstable = w == 0.45;
    const std::vector<double> radius = values(r, "radius"), states = values(r, "states");
    const mxArray* stable = mxGetField(r, 0, "stable");
    ASSERT_TRUE(mxIsLogical(stable));
    ASSERT_EQ(radius.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(radius[k] >= 1.0, unstable) << "w " << w << " radius " << radius[k];
      EXPECT_GT(radius[k], 0.2) << "w " << w;
      EXPECT_EQ(static_cast<const mxLogical*>(mxGetData(stable))[k], !unstable);
      EXPECT_EQ(states[k], 1.0);
    }
    if (unstable) {
      EXPECT_EQ(values(r, "unstableTime")[0], t.params[sims::kTBurn]);
      EXPECT_NE(warned.find("plastnet_trajectory:unstable: "), std::string::npos) << warned;
      EXPECT_NE(warned.find("t = 500 ms"), std::string::npos) << warned;
    } else {
      EXPECT_TRUE(std::isnan(values(r, "unstableTime")[0]));
      EXPECT_EQ(warned.find("plastnet_trajectory:unstable"), std::string::npos) << warned;
    }
    EXPECT_TRUE(std::isnan(values(r, "severalStatesTime")[0]));
    mxDestroyArray(r);
  }
}

// K(f) = diag(g(f)) W of a made-up network: g_i = a_i/(1 + i omega tau_i)
// times q_i/(1 + i omega tauSyn), so that no solver is needed.
struct MadeUpNetwork {
  std::int32_t n;
  std::vector<double> weights, charge, tauSyn, freqs;
  std::vector<network_theory::Complex> susceptibility;
  MadeUpNetwork(std::int32_t size, double density, double weight, unsigned seed) : n(size) {
    std::mt19937 draw(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    weights.assign(static_cast<std::size_t>(n) * n, 0.0);
    for (std::int32_t j = 0; j < n; ++j)
      for (std::int32_t i = 0; i < n; ++i)
        if (i != j && uniform(draw) < density) weights[i + n * j] = weight * (0.5 + uniform(draw));
    charge.assign(n, 4.9);
    tauSyn.assign(n, 5.0);
    for (double f = 0.001; f < 1.0; f *= 1.15) freqs.push_back(f);
    for (double f : freqs)
      for (std::int32_t i = 0; i < n; ++i)
        susceptibility.push_back((0.02 + 0.001 * (i % 7)) /
                                 network_theory::Complex(1.0, 2.0 * 3.14159265 * f * (3.0 + i % 5)));
  }
  network_theory::LinearisedNetwork linearised() const {
    return {n, weights.data(), charge.data(), tauSyn.data()};
  }
};

TEST(WarmRadius, IsTheGridRadiusCallAfterCall) {
  // Power iteration from the last call's eigenvectors against the exact
  // eigenvalues over the grid, on a sparse random network whose weights
  // grow by 1 % a call, and on a directed ring, whose eigenvalues all have
  // the same modulus (no iteration converges: the exact ones are taken).
  MadeUpNetwork sparse(80, 0.15, 0.3, 5);
  network_theory::WarmRadius warm;
  for (int call = 0; call < 4; ++call) {
    network_theory::RadiusAt exact, fast;
    ASSERT_EQ(network_theory::gridRadius(sparse.linearised(), sparse.freqs.data(),
                                         static_cast<std::int32_t>(sparse.freqs.size()), sparse.susceptibility.data(),
                                         2, exact),
              network_theory::Status::ok);
    ASSERT_EQ(warm.at(sparse.linearised(), sparse.freqs.data(), static_cast<std::int32_t>(sparse.freqs.size()),
                      sparse.susceptibility.data(), call % 2 + 1, fast),
              network_theory::Status::ok);
    EXPECT_GT(exact.radius, 0.1) << call;
    EXPECT_NEAR(fast.radius, exact.radius, 1e-8 * exact.radius) << call;
    EXPECT_EQ(fast.frequency, exact.frequency) << call;
    for (double& w : sparse.weights) w *= 1.01;
  }
  EXPECT_EQ(warm.exactFallbacks(), 0);

  MadeUpNetwork ring(12, 0.0, 0.0, 1);
  for (std::int32_t i = 0; i < ring.n; ++i) ring.weights[(i + 1) % ring.n + ring.n * i] = 2.0;
  network_theory::WarmRadius cold;
  network_theory::RadiusAt exact, fast;
  const std::int32_t nFreq = static_cast<std::int32_t>(ring.freqs.size());
  ASSERT_EQ(network_theory::gridRadius(ring.linearised(), ring.freqs.data(), nFreq, ring.susceptibility.data(), 1,
                                       exact),
            network_theory::Status::ok);
  ASSERT_EQ(cold.at(ring.linearised(), ring.freqs.data(), nFreq, ring.susceptibility.data(), 1, fast),
            network_theory::Status::ok);
  EXPECT_GT(cold.exactFallbacks(), 0);
  EXPECT_NEAR(fast.radius, exact.radius, 1e-12 * exact.radius);
}

TEST(PlastnetTrajectory, FullChecksAtACadenceKeepTheWeights) {
  // The search for another state and the radius between grid frequencies
  // at every call (checkStep 0) or only at the first (a step no class
  // mean covers): the same weights and rates to the bit; in between the
  // radius is the one at the grid points, at most the refined one and
  // close to it.
  auto run = [](double checkStep) {
    Trajectory t;
    t.params[sims::kInputCorr] = 0.2;
    t.option("checkStep", mxCreateDoubleScalar(checkStep));
    t.option("maxStep", mxCreateDoubleScalar(500.0));
    return t.run();
  };
  mxArray* every = run(0.0);
  mxArray* once = run(10.0);
  for (const char* name : {"mean", "std", "atZero", "rates", "drift", "diffusion", "theoryCalls"})
    EXPECT_EQ(values(every, name), values(once, name)) << name;
  const mxArray* everyCheck = mxGetField(every, 0, "fullCheck");
  const mxArray* onceCheck = mxGetField(once, 0, "fullCheck");
  ASSERT_TRUE(mxIsLogical(everyCheck) && mxIsLogical(onceCheck));
  const std::vector<double> refined = values(every, "radius"), grid = values(once, "radius");
  ASSERT_GT(values(every, "theoryCalls")[0], 3.0);
  for (std::size_t k = 0; k < refined.size(); ++k) {
    EXPECT_TRUE(static_cast<const mxLogical*>(mxGetData(everyCheck))[k]) << k;
    const bool first = k == 0;
    EXPECT_EQ(static_cast<const mxLogical*>(mxGetData(onceCheck))[k], first) << k;
    if (first) {
      EXPECT_EQ(grid[k], refined[k]);
    } else {
      EXPECT_LE(grid[k], refined[k] * (1.0 + 1e-9)) << k;
      EXPECT_GT(grid[k], 0.98 * refined[k]) << k;
    }
    EXPECT_EQ(values(once, "states")[k], 1.0);
  }
  mxDestroyArray(every);
  mxDestroyArray(once);
}

TEST(PlastnetTrajectory, AnotherStateKeepsTheFullChecksOn) {
  // plastnet_theory's bistable network (100 neurons, 20 % at w0 0.5, bias
  // 1.5: about 2 Hz from rest, 190 Hz from the top): the first call finds
  // both states, and every later call searches again whatever checkStep.
  Trajectory t;
  const int n = 100;
  t.params[sims::kNA] = n;
  t.params[sims::kNB] = 0.0;
  t.params[sims::kInputCorr] = 0.1;
  t.bias.assign(n, 1.5);
  t.noiseD.assign(n, 16.0);
  t.w0.assign(n * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      if (i != j && (i * 37 + j * 11) % 5 == 0) t.w0[i + n * j] = 0.5;
  t.times = {500.0, 1500.0, 2500.0};
  std::vector<double> f;
  for (int m = 0; m < 40; ++m) f.push_back(0.001 + 0.025 * m);
  t.option("freqs", matrix(f, 1, f.size()));
  t.option("maxStep", mxCreateDoubleScalar(1000.0));
  t.option("checkStep", mxCreateDoubleScalar(10.0));
  standin::takeWarnings();
  mxArray* r = t.run();
  EXPECT_NE(standin::takeWarnings().find("plastnet_trajectory:severalStates"), std::string::npos);
  EXPECT_EQ(values(r, "severalStatesTime")[0], t.params[sims::kTBurn]) << values(r, "stopTime")[0];
  const mxArray* checked = mxGetField(r, 0, "fullCheck");
  for (std::size_t k = 0; k < t.times.size(); ++k) {
    EXPECT_EQ(values(r, "states")[k], 2.0) << k;
    EXPECT_TRUE(static_cast<const mxLogical*>(mxGetData(checked))[k]) << k;
  }
  mxDestroyArray(r);
}

TEST(PlastnetTrajectory, RefractoryClockReachesTheTheory) {
  // 'steps' counts tRef in whole steps: other rates from the first call on.
  // The fixture's tRef is a whole number of steps, so 'steps' holds the
  // neuron one step less (tRef/dt - 1 steps) and it fires faster.
  std::vector<double> rates[2];
  for (int steps = 0; steps < 2; ++steps) {
    Trajectory t;
    if (steps) t.option("refractory", mxCreateString("steps"));
    mxArray* r = t.run();
    rates[steps] = values(r, "rates");
    mxDestroyArray(r);
  }
  EXPECT_GT(rates[1][0], rates[0][0] * (1.0 + 1e-6));
  Trajectory bad;
  bad.option("refractory", mxCreateString("time"));
  EXPECT_THROW(mxDestroyArray(bad.run()), standin::HostError);
  EXPECT_EQ(standin::liveArrays(), 0);
}

// neuron 'discrete': every theory call takes the simulation's own chain. At
// the first time the weights are w0, so the rates are the chain's fixed
// point mu_i = bias_i + q_i sum_j W_ij r_j (q = tauSyn - dt), each the
// chain's stationary rate on the grid of 0.05 (the default for the chain);
// they lie about 1 % below the continuum's at dt = 0.1. A grid too coarse
// for the one-step deviation is refused.
TEST(PlastnetTrajectory, DiscreteNeuronIsTheChainsFixedPoint) {
  Trajectory t;
  t.times = {500.0, 2500.0};
  t.option("neuron", mxCreateString("discrete"));
  t.option("replicas", mxCreateDoubleScalar(2));
  mxArray* r = t.run();
  const std::vector<double> rates = values(r, "rates");
  mxDestroyArray(r);
  Trajectory continuum;
  continuum.times = t.times;
  continuum.option("replicas", mxCreateDoubleScalar(2));
  mxArray* c = continuum.run();
  const std::vector<double> continuumRates = values(c, "rates");
  mxDestroyArray(c);
  const std::vector<double>& p = t.params;
  for (int i = 0; i < 4; ++i) {
    const double q = (i < p[sims::kNA] ? p[sims::kTauSynA] : p[sims::kTauSynB]) - p[sims::kDt];
    double input = 0.0;
    for (int j = 0; j < 4; ++j) input += t.w0[i + 4 * j] * rates[j];
    double sp[10] = {p[sims::kGL],  p[sims::kCm], p[sims::kDeltaT], p[sims::kVT],  p[sims::kEL],
                     p[sims::kVTh], -100.0,       0.05,             p[sims::kVRe], p[sims::kTRef]};
    solvers::GridSize grid;
    ASSERT_EQ(solvers::sizeGrid(sp, grid), solvers::GridProblem::none);
    const solvers::DiscreteChain chain{sp, t.bias[i] + q * input, t.noiseD[i], p[sims::kDt],
                                       solvers::rampOf(sp, p[sims::kDt], solvers::RampEnd::fullRamp),
                                       solvers::ChainExponential::simulation, grid};
    std::vector<double> p0(grid.n);
    solvers::ChainStationary stationary{};
    ASSERT_EQ(solvers::solveChainStationary(chain, p0.data(), stationary), solvers::Status::ok);
    EXPECT_NEAR(rates[i], stationary.r0, 1e-6 * stationary.r0) << i;
    EXPECT_LT(rates[i], continuumRates[i] * 0.997) << i;
  }
  Trajectory coarse;
  coarse.option("neuron", mxCreateString("discrete"));
  coarse.option("dV", mxCreateDoubleScalar(0.8));  // above sqrt(2*16*0.1*0.1) = 0.57
  EXPECT_THROW(mxDestroyArray(coarse.run()), standin::HostError);
  Trajectory unknown;
  unknown.option("neuron", mxCreateString("chain"));
  EXPECT_THROW(mxDestroyArray(unknown.run()), standin::HostError);
  EXPECT_EQ(standin::liveArrays(), 0);
}

// Counts of any numeric class mean what the double means, as in plastnet_theory.
TEST(PlastnetTrajectory, CountsOfAnyNumericClass) {
  Trajectory plain;
  plain.option("replicas", mxCreateDoubleScalar(4));
  mxArray* expected = plain.run();
  Trajectory typed;
  mxArray* four = mxCreateNumericMatrix(1, 1, mxINT32_CLASS, mxREAL);
  *static_cast<std::int32_t*>(mxGetData(four)) = 4;
  typed.option("replicas", four);
  mxArray* got = typed.run();
  EXPECT_EQ(values(got, "mean"), values(expected, "mean"));
  mxDestroyArray(expected);
  mxDestroyArray(got);
}

// order 2 reaches every theory call: with common input the second-order
// term moves the drifts (by about 1e-3 of themselves in this network, as
// in plastnet_theory); without it the term is 0 and no bit moves.
TEST(PlastnetTrajectory, SecondOrderReachesEveryCall) {
  auto drift = [](double inputCorr, double order) {
    Trajectory t;
    t.params[sims::kInputCorr] = inputCorr;
    t.params[sims::kEtaMinus] = -0.006;
    t.times = {500.0, 1500.0};
    t.option("replicas", mxCreateDoubleScalar(2));
    t.option("order", mxCreateDoubleScalar(order));
    mxArray* r = t.run();
    std::vector<double> d = values(r, "drift");
    mxDestroyArray(r);
    return d;
  };
  const std::vector<double> first = drift(0.2, 1.0), second = drift(0.2, 2.0);
  double moved = 0.0;
  for (int c = 0; c < 4; ++c) moved = std::max(moved, std::fabs(second[c] - first[c]) / std::fabs(first[c]));
  EXPECT_GT(moved, 1e-4);
  EXPECT_LT(moved, 1e-2);
  EXPECT_EQ(drift(0.0, 1.0), drift(0.0, 2.0));
  Trajectory bad;
  bad.option("order", mxCreateDoubleScalar(3));
  EXPECT_THROW(mxDestroyArray(bad.run()), standin::HostError);
  EXPECT_EQ(standin::liveArrays(), 0);
}

}  // namespace
