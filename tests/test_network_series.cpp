// The network stage's series (block means by Woodbury, the fluctuation to
// first order on the mask) against the exact inverse of I - K.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "lowrank_network.h"
#include "mex.h"
#include "network_theory.h"
#include "series_network_fixture.h"
#include "solver_gateway_fixture.h"

namespace {

using network_theory::NetworkPath;
using network_theory::Status;

struct Errors {
  double classDrift = 0.0, synapseDrift = 0.0, pairCross = 0.0;
};

// Relative: each class's drift against itself, every synapse's against the
// largest synapse drift, each pair's cross-power at every frequency against
// that pair's largest.
Errors errorsBetween(const fixture::SeriesNetwork& net, const fixture::SeriesOutputs& series,
                     const fixture::SeriesOutputs& exact) {
  Errors e;
  for (int c = 0; c < 4; ++c)
    e.classDrift = std::max(e.classDrift, std::fabs(series.classes[c] - exact.classes[c]) / std::fabs(exact.classes[c]));
  double largest = 0.0, apart = 0.0;
  for (std::size_t s = 0; s < exact.drift.size(); ++s) {
    largest = std::max(largest, std::fabs(exact.drift[s]));
    apart = std::max(apart, std::fabs(series.drift[s] - exact.drift[s]));
  }
  e.synapseDrift = apart / largest;
  const std::size_t f = net.freqs.size();
  for (std::size_t k = 0; k < 3; ++k) {
    double size = 0.0, off = 0.0;
    for (std::size_t m = 0; m < f; ++m) {
      const std::size_t at = k + 3 * m;
      size = std::max(size, std::hypot(exact.pairPlanes[at], exact.pairPlanes[at + 3 * f]));
      off = std::max(off, std::hypot(series.pairPlanes[at] - exact.pairPlanes[at],
                                     series.pairPlanes[at + 3 * f] - exact.pairPlanes[at + 3 * f]));
    }
    e.pairCross = std::max(e.pairCross, off / size);
  }
  return e;
}

struct Compared {
  Errors measured;
  network_theory::NetworkReport report;
};

Compared compare(const fixture::SeriesNetwork& net) {
  fixture::SeriesOutputs series(net), exact(net);
  network_theory::TheorySettings s;
  s.tolerance = 1e-9;
  s.network = NetworkPath::series;
  EXPECT_EQ(fixture::runSeriesNetwork(net, s, series), Status::ok) << series.failure.message;
  s.network = NetworkPath::exact;
  EXPECT_EQ(fixture::runSeriesNetwork(net, s, exact), Status::ok) << exact.failure.message;
  EXPECT_NEAR(series.report.radius, exact.report.radius, 0.02 * exact.report.radius);
  return {errorsBetween(net, series, exact), series.report.network};
}

// At the study's coupling the series is within 1e-3 of the exact inverse
// and the synapses take the first order, whose stated error holds as it is,
// on sparse masks too (at 20 and 8 synapses a neuron the error stated from
// 128 sampled synapses fell to a third of the one made). Where the radius
// exceeds 0.3 they take
// the second order and the coherent part of the third: the error it
// states holds as it is (at 20 and 8 synapses a neuron too, where it is
// 2e-3; at 8, radius of K 0.64 and fluctuation radius 0.23),
// and at N = 400 and 4 times the study's coupling
// the synapses' error falls from 3.5e-3 (first order) to 6e-4 and the
// classes' from 6.5e-4 to 7e-6. One case a test, so that each has its own
// time-out (the exact inverse at N = 600 is slow under the sanitizers).
struct SeriesCase {
  const char* name;
  std::int32_t n;
  double scale, connectivity;
  bool mixed;  // self-synapses on every third neuron, a negative w0, one above wMax
  int synapseOrder;
  bool withinStudyBound;  // 1e-3 on every drift and pair
  std::int32_t nFreq = 16;
};

class NetworkSeriesCase : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(NetworkSeriesCase, AgreesWithTheExactInverseWithinTheErrorItStates) {
  const SeriesCase& c = GetParam();
  fixture::SeriesNetwork net = fixture::seriesNetwork(c.n, c.scale, c.mixed ? 12 : c.nFreq, c.connectivity);
  if (c.mixed) {
    const std::size_t n = static_cast<std::size_t>(c.n);
    for (std::size_t i = 0; i < n; i += 3) net.w0[i + n * i] = c.scale / (c.connectivity * c.n);
    net.w0[5 + n * 7] = -0.1;
    net.w0[9] = 2.0 * net.sim.wMax;
  }
  const Compared r = compare(net);
  const Errors& m = r.measured;
  std::printf("N = %d, scale %g, connectivity %g%s: measured class %.2e synapse %.2e pair %.2e; stated %.2e %.2e "
              "%.2e; fluctuation radius %.3f, %d iterations, synapses to order %d\n",
              static_cast<int>(c.n), c.scale, c.connectivity, c.mixed ? " (mixed)" : "", m.classDrift, m.synapseDrift,
              m.pairCross, r.report.classError, r.report.synapseError, r.report.pairError, r.report.fluctuationRadius,
              static_cast<int>(r.report.iterations), static_cast<int>(r.report.synapseOrder));
  EXPECT_EQ(r.report.taken, NetworkPath::series);
  EXPECT_EQ(r.report.synapseOrder, c.synapseOrder);
  EXPECT_EQ(r.report.pairOrder, 2);
  if (c.withinStudyBound) {
    EXPECT_LT(m.classDrift, 1e-3) << c.n;
    EXPECT_LT(m.synapseDrift, 1e-3) << c.n;
    EXPECT_LT(m.pairCross, 1e-3) << c.n;
  }
  EXPECT_LE(m.classDrift, r.report.classError) << c.n;
  EXPECT_LE(m.synapseDrift, r.report.synapseError) << c.n;
  EXPECT_LE(m.pairCross, r.report.pairError) << c.n;
}

INSTANTIATE_TEST_SUITE_P(
    NetworkSeries, NetworkSeriesCase,
    ::testing::Values(SeriesCase{"StudyCoupling600", 600, 0.5, 0.1, false, 1, true},
                      SeriesCase{"FourTimesCoupled400", 400, 2.0, 0.1, false, 2, true},
                      SeriesCase{"MixedWeights500", 500, 0.5, 0.1, true, 1, true},
                      SeriesCase{"StrongMixed500", 500, 2.0, 0.1, true, 2, true},
                      SeriesCase{"Sparse800", 800, 1.5, 0.025, false, 2, false, 8},
                      SeriesCase{"VerySparse800", 800, 4.0, 0.01, false, 2, false, 8},
                      SeriesCase{"SparseFirstOrder800", 800, 0.5, 0.025, false, 1, false, 8},
                      SeriesCase{"VerySparseFirstOrder800", 800, 0.5, 0.01, false, 1, false, 8}),
    [](const ::testing::TestParamInfo<SeriesCase>& info) { return std::string(info.param.name); });

// The automatic path: exact for small networks, the series from 500
// neurons on, exact again where the series converges slowly.
TEST(NetworkSeries, AutomaticPathTakesTheSeriesWhereItConvergesFast) {
  struct Case {
    std::int32_t n;
    double scale;
    NetworkPath taken;
    const char* reason;
  };
  const Case cases[] = {{100, 0.5, NetworkPath::exact, "below 500"},
                        {600, 0.5, NetworkPath::series, "the series"},
                        {600, 2.5, NetworkPath::exact, "converges slowly"}};
  for (const Case& c : cases) {
    const fixture::SeriesNetwork net = fixture::seriesNetwork(c.n, c.scale, 8);
    fixture::SeriesOutputs o(net);
    ASSERT_EQ(fixture::runSeriesNetwork(net, network_theory::TheorySettings{}, o), Status::ok) << o.failure.message;
    const network_theory::NetworkReport& r = o.report.network;
    EXPECT_EQ(r.taken, c.taken) << c.n << " " << c.scale << ": " << r.reason;
    EXPECT_NE(std::string(r.reason).find(c.reason), std::string::npos) << r.reason;
    if (c.taken == NetworkPath::exact) {
      EXPECT_EQ(r.synapseOrder, 0);
      EXPECT_EQ(r.classError, 0.0);
    } else {
      EXPECT_GT(r.synapseError, 0.0);
      EXPECT_GT(r.fluctuationRadius, 0.0);
    }
  }
}

std::vector<double> allBits(const fixture::SeriesOutputs& o, bool withDrift = true) {
  std::vector<double> v(o.perNeuron);
  v.insert(v.end(), o.planes.begin(), o.planes.end());
  v.insert(v.end(), o.pairPlanes.begin(), o.pairPlanes.end());
  v.insert(v.end(), o.lagged.begin(), o.lagged.end());
  v.insert(v.end(), o.classes.begin(), o.classes.end());
  if (withDrift) v.insert(v.end(), o.drift.begin(), o.drift.end());
  v.push_back(o.report.radius);
  v.push_back(o.report.network.fluctuationRadius);
  v.push_back(o.report.network.synapseError);
  return v;
}

// A sparse w0 gives the bits of the dense one, its drift on the mask; the
// thread count changes no bit.
TEST(NetworkSeries, SparseWeightsAndThreadCountsChangeNoBit) {
  const fixture::SeriesNetwork net = fixture::seriesNetwork(600, 0.5, 8);
  const std::int32_t n = 600;
  std::vector<std::int64_t> starts{0}, rows;
  std::vector<double> values;
  for (std::int32_t j = 0; j < n; ++j) {
    for (std::int32_t i = 0; i < n; ++i)
      if (net.w0[i + static_cast<std::size_t>(n) * j] != 0.0) {
        rows.push_back(i);
        values.push_back(net.w0[i + static_cast<std::size_t>(n) * j]);
      }
    starts.push_back(static_cast<std::int64_t>(rows.size()));
  }
  const sims::SparseWeights sparse{starts.data(), rows.data(), values.data()};
  static const std::int32_t pairs[6] = {0, 0, 1, 1, 2, 2};
  network_theory::TheorySettings s;
  s.threads = 1;
  fixture::SeriesOutputs dense(net), fromSparse(net, false), threaded(net);
  ASSERT_EQ(fixture::runSeriesNetwork(net, s, dense), Status::ok);
  std::vector<double> maskDrift(values.size());
  fromSparse.out.synapseDriftMask = maskDrift.data();
  const network_theory::TheoryInputs in{&net.sim, &net.sizes, net.bias.data(), net.noiseD.data(), nullptr,
                                        net.freqs.data(), static_cast<std::int32_t>(net.freqs.size()), pairs, 3,
                                        &sparse};
  ASSERT_EQ(network_theory::runNetworkTheory(in, s, fromSparse.out), Status::ok);
  s.threads = 4;
  ASSERT_EQ(fixture::runSeriesNetwork(net, s, threaded), Status::ok);
  EXPECT_EQ(dense.report.network.taken, NetworkPath::series);
  const std::vector<double> a = allBits(fromSparse, false), b = allBits(dense, false);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t e = 0; e < a.size(); ++e) ASSERT_EQ(a[e], b[e]) << "element " << e << " of " << a.size();
  EXPECT_EQ(allBits(threaded), allBits(dense));
  for (std::int32_t j = 0, e = 0; j < n; ++j)
    for (; e < starts[j + 1]; ++e)
      ASSERT_EQ(maskDrift[e], dense.drift[rows[e] + static_cast<std::size_t>(n) * j]) << rows[e] << ", " << j;
}

// The series stage's inputs for `net` as the call builds them: its mask and
// the single-neuron functions of three unconnected neurons of the study
// dealt to the neurons in turn.
struct StageInputs {
  fixture::SeriesNetwork net;
  network_theory::NetworkModel model;
  std::vector<std::complex<double>> susceptibility;
  std::vector<double> power, rates;  // S_i(f), N by F
  std::vector<unsigned char> branches;
  network_theory::SeriesProblem problem() const {
    return network_theory::SeriesProblem{&model,         &net.sim,      net.freqs.data(),
                                         static_cast<std::int32_t>(net.freqs.size()), susceptibility.data(),
                                         power.data(), rates.data(), branches.data()};
  }
};

StageInputs stageInputs(const fixture::SeriesNetwork& net) {
  StageInputs s;
  s.net = net;
  const std::int32_t n = static_cast<std::int32_t>(net.bias.size());
  fixture::SeriesNetwork three = fixture::seriesNetwork(3, 0.5, 0);
  three.freqs = net.freqs;
  std::fill(three.w0.begin(), three.w0.end(), 0.0);
  fixture::SeriesOutputs threeOut(three);
  EXPECT_EQ(fixture::runSeriesNetwork(three, network_theory::TheorySettings{}, threeOut), Status::ok);
  const std::size_t nFreq = net.freqs.size();
  s.susceptibility.resize(static_cast<std::size_t>(n) * nFreq);
  s.power.resize(s.susceptibility.size());
  for (std::size_t f = 0; f < nFreq; ++f)
    for (std::int32_t i = 0; i < n; ++i) {
      const std::size_t from = i % 3 + 3 * f, to = i + static_cast<std::size_t>(n) * f;
      s.susceptibility[to] = {threeOut.out.suscRe[from], threeOut.out.suscIm[from]};
      s.power[to] = threeOut.planes[from];  // the first N by F of the planes
    }
  for (std::int32_t i = 0; i < n; ++i) s.rates.push_back(threeOut.perNeuron[i % 3]);
  network_theory::NetworkModel& m = s.model;
  m.n = n;
  m.nA = net.sim.nA;
  m.coupled = true;
  for (std::int32_t i = 0; i < n; ++i) {
    const double tau = i < m.nA ? net.sim.tauSynA : net.sim.tauSynB;
    m.tauSyn.push_back(tau);
    m.charge.push_back(tau - net.sim.dt);
    m.commonAmplitude.push_back(std::sqrt(net.sim.inputCorr * 2.0 * net.noiseD[i] * net.sim.cm * net.sim.gL));
  }
  for (std::int32_t j = 0; j < n; ++j)
    for (std::int32_t i = 0; i < n; ++i) {
      const double w = net.w0[i + static_cast<std::size_t>(n) * j];
      if (w == 0.0) continue;
      m.synTarget.push_back(i);
      m.synSource.push_back(j);
      m.synWeight.push_back(w > 0.0 ? w : 0.0);
      m.synW0.push_back(w);
    }
  m.pairA = {0, 0, 1};
  m.pairB = {1, 2, 2};
  s.branches.assign(m.synTarget.size(), network_theory::kSeriesBothBranches);
  return s;
}

// The k-th look for Ctrl-C says yes, for every k until the stage gets
// through: each stop is interrupted, and the stage looks at least once
// before every step over W (the block solves of a slowly converging group
// take many, the radius's power steps 40 at each frequency it examines,
// the second order's masked products one row of W times W per neuron),
// so that a stop comes within one such step, at 10^4 neurons 10-50 ms.
// On one thread, where the calling thread takes every step (with more, the
// others stop at their next step after it saw Ctrl-C: the gateway's case).
TEST(NetworkSeries, CtrlCStopsTheStagesWithinOneStepOverW) {
  const StageInputs in = stageInputs(fixture::seriesNetwork(300, 12.0, 8));
  struct Stage {
    const char* name;
    std::function<Status(int& steps)> run;  // steps: the least looks for Ctrl-C its work asks for
  };
  const Stage stages[] = {
      {"seriesNetworkStage",
       [&](int& steps) {
         network_theory::SeriesProblem firstOrder = in.problem();
         firstOrder.synapseSecondOrderAbove = 10.0;
         network_theory::SeriesResult r;
         network_theory::TheoryFailure failure{};
         const Status status = network_theory::seriesNetworkStage(firstOrder, 1, r, failure);
         steps = r.report.iterations;
         return status;
       }},
      {"seriesNetworkStage, synapses to second order",
       [&](int& steps) {
         network_theory::SeriesResult r;
         network_theory::TheoryFailure failure{};
         const Status status = network_theory::seriesNetworkStage(in.problem(), 1, r, failure);
         steps = r.report.iterations + in.model.n;  // and a look before each row of the masked products
         return status;
       }},
      {"seriesRadius", [&](int& steps) {
         network_theory::RadiusAt radius;
         steps = 40;
         return network_theory::seriesRadius(in.model, in.net.freqs.data(), static_cast<std::int32_t>(in.net.freqs.size()),
                                             in.susceptibility.data(), 1, radius);
       }}};
  for (const Stage& stage : stages) {
    long k = 0;
    int steps = 0;
    for (;; ++k) {
      standin::interruptAfterChecks(k);
      const Status status = stage.run(steps);
      if (status == Status::ok) break;
      ASSERT_EQ(status, Status::interrupted) << stage.name << " at check " << k;
      ASSERT_LT(k, 100000) << stage.name;
    }
    standin::interruptAfterChecks(-1);
    std::printf("%s: %ld looks for Ctrl-C, %d steps\n", stage.name, k, steps);
    EXPECT_GT(steps, 20) << stage.name << ": the case should converge slowly";
    EXPECT_GE(k, steps) << stage.name << ": looks for Ctrl-C in a whole run";
  }
}

// The synapses' second order (forced here) and the thread count: the same
// bits from 1 and 4 threads; and the stage's first-order drifts are kept
// as they were, the second order added to them.
TEST(NetworkSeries, SecondOrderChangesNoBitWithTheThreadCount) {
  const StageInputs in = stageInputs(fixture::seriesNetwork(300, 0.5, 8));
  network_theory::SeriesProblem forced = in.problem();
  forced.synapseSecondOrderAbove = -1.0;
  network_theory::SeriesResult first, one, four;
  network_theory::TheoryFailure failure{};
  ASSERT_EQ(network_theory::seriesNetworkStage(in.problem(), 1, first, failure), Status::ok);
  ASSERT_EQ(network_theory::seriesNetworkStage(forced, 1, one, failure), Status::ok);
  ASSERT_EQ(network_theory::seriesNetworkStage(forced, 4, four, failure), Status::ok);
  EXPECT_EQ(first.report.synapseOrder, 1);
  EXPECT_EQ(one.report.synapseOrder, 2);
  EXPECT_GT(one.gainRank, 0);
  EXPECT_EQ(one.total, four.total);
  EXPECT_EQ(one.common, four.common);
  EXPECT_EQ(one.common, first.common);
  ASSERT_EQ(one.pairCross.size(), four.pairCross.size());
  for (std::size_t k = 0; k < one.pairCross.size(); ++k) EXPECT_EQ(one.pairCross[k], four.pairCross[k]) << k;
  double changed = 0.0;
  for (std::size_t s = 0; s < one.total.size(); ++s) changed = std::max(changed, std::fabs(one.total[s] - first.total[s]));
  EXPECT_GT(changed, 0.0);
  EXPECT_EQ(one.synapseErrorAbs, four.synapseErrorAbs);
}

// The first order's stated error from a subset of the rows of W (every
// k-th, as large networks take it) on a sparse mask, whose tails a sample
// misses: not below the largest second order over every synapse, and no
// result's bit changes.
TEST(NetworkSeries, FirstOrderErrorFromASubsetOfRowsBoundsEverySynapse) {
  const StageInputs in = stageInputs(fixture::seriesNetwork(800, 0.5, 8, 0.01));
  network_theory::SeriesProblem every = in.problem();
  every.errorRowStride = 1;
  network_theory::SeriesResult all;
  network_theory::TheoryFailure failure{};
  ASSERT_EQ(network_theory::seriesNetworkStage(every, 2, all, failure), Status::ok);
  ASSERT_EQ(all.report.synapseOrder, 1);
  for (std::int32_t stride : {4, 16}) {
    network_theory::SeriesProblem subset = in.problem();
    subset.errorRowStride = stride;
    network_theory::SeriesResult r;
    ASSERT_EQ(network_theory::seriesNetworkStage(subset, 2, r, failure), Status::ok);
    std::printf("every %d-th row: synapse error %.3e, from every row %.3e\n", static_cast<int>(stride),
                r.synapseErrorAbs, all.synapseErrorAbs);
    EXPECT_GE(r.synapseErrorAbs, all.synapseErrorAbs) << stride;
    EXPECT_EQ(r.total, all.total);
    EXPECT_EQ(r.common, all.common);
  }
}

// Through the gateway on the series path: every stop is the module's
// interrupted and leaves no array and no block behind.
TEST(NetworkSeries, CtrlCOnTheSeriesPathEndsTheCallCleanly) {
  const fixture::SeriesNetwork net = fixture::seriesNetwork(60, 2.5, 16);
  const std::size_t n = net.bias.size();
  int interrupted = 0;
  for (long k = 0;; k = k < 8 ? k + 1 : 2 * k) {
    std::vector<mxArray*> in{gateway::column(net.params), gateway::column(net.bias), gateway::column(net.noiseD),
                             gateway::matrix(n, n, net.w0)};
    const char* names[] = {"network", "freqs", "threads"};
    mxArray* options = mxCreateStructMatrix(1, 1, 3, names);
    mxSetField(options, 0, "network", mxCreateString("series"));
    mxSetField(options, 0, "freqs", gateway::matrix(1, net.freqs.size(), net.freqs));
    mxSetField(options, 0, "threads", mxCreateDoubleScalar(2));
    in.push_back(options);
    std::vector<const mxArray*> inputs(in.begin(), in.end());
    mxArray* out[1] = {nullptr};
    standin::interruptAfterChecks(k);
    bool done = false;
    try {
      mexFunction(1, out, static_cast<int>(inputs.size()), inputs.data());
      done = true;
    } catch (const standin::HostError& e) {
      EXPECT_EQ(e.id, "plastnet_theory:interrupted") << "at check " << k << ": " << e.what();
      ++interrupted;
    }
    standin::interruptAfterChecks(-1);
    for (mxArray* a : in) mxDestroyArray(a);
    if (done) {
      char path[16] = "";
      mxGetString(mxGetField(mxGetField(out[0], 0, "network"), 0, "path"), path, sizeof path);
      EXPECT_STREQ(path, "series");
      mxDestroyArray(out[0]);
      break;
    }
    EXPECT_EQ(standin::liveArrays(), 0) << "at check " << k;
    EXPECT_EQ(standin::liveBlocks(), 0) << "at check " << k;
    ASSERT_LT(k, 1L << 30);
  }
  EXPECT_GT(interrupted, 10);
}

}  // namespace
