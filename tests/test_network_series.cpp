// The network stage's series (block means by Woodbury, the fluctuation to
// first order on the mask) against the exact inverse of I - K.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "network_theory.h"
#include "series_network_fixture.h"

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

// At the study's coupling the series is within 1e-3 of the exact inverse;
// where it is coupled strongly enough for the error to show, the error it
// states is not exceeded by more than a factor 3. One case a test, so that
// each has its own time-out (the exact inverse at N = 600 is slow under
// the sanitizers).
struct SeriesCase {
  const char* name;
  std::int32_t n;
  double scale;
  bool withinStudyBound;
  bool mixed;  // self-synapses on every third neuron, a negative w0, one above wMax
};

class NetworkSeriesCase : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(NetworkSeriesCase, AgreesWithTheExactInverseWithinTheErrorItStates) {
  const SeriesCase& c = GetParam();
  fixture::SeriesNetwork net = fixture::seriesNetwork(c.n, c.scale, c.mixed ? 12 : 16);
  if (c.mixed) {
    const std::size_t n = static_cast<std::size_t>(c.n);
    for (std::size_t i = 0; i < n; i += 3) net.w0[i + n * i] = c.scale / (0.1 * c.n);
    net.w0[5 + n * 7] = -0.1;
    net.w0[9] = 2.0 * net.sim.wMax;
  }
  const Compared r = compare(net);
  const Errors& m = r.measured;
  std::printf("N = %d, scale %g%s: measured class %.2e synapse %.2e pair %.2e; stated %.2e %.2e %.2e; "
              "fluctuation radius %.3f, %d iterations\n",
              static_cast<int>(c.n), c.scale, c.mixed ? " (mixed)" : "", m.classDrift, m.synapseDrift, m.pairCross,
              r.report.classError, r.report.synapseError, r.report.pairError, r.report.fluctuationRadius,
              static_cast<int>(r.report.iterations));
  EXPECT_EQ(r.report.taken, NetworkPath::series);
  EXPECT_EQ(r.report.synapseOrder, 1);
  EXPECT_EQ(r.report.pairOrder, 2);
  if (c.withinStudyBound) {
    EXPECT_LT(m.classDrift, 1e-3) << c.n;
    EXPECT_LT(m.synapseDrift, 1e-3) << c.n;
    EXPECT_LT(m.pairCross, 1e-3) << c.n;
  } else {
    EXPECT_GT(m.synapseDrift, 1e-3) << c.n << ": the error should show";
  }
  EXPECT_LE(m.classDrift, 3.0 * r.report.classError) << c.n;
  EXPECT_LE(m.synapseDrift, 3.0 * r.report.synapseError) << c.n;
  EXPECT_LE(m.pairCross, 3.0 * r.report.pairError) << c.n;
}

INSTANTIATE_TEST_SUITE_P(NetworkSeries, NetworkSeriesCase,
                         ::testing::Values(SeriesCase{"StudyCoupling600", 600, 0.5, true, false},
                                           SeriesCase{"FourTimesCoupled400", 400, 2.0, false, false},
                                           SeriesCase{"MixedWeights500", 500, 0.5, true, true}),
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

}  // namespace
