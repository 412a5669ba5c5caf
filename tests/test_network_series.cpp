// The network stage's series (block means by Woodbury, the fluctuation to
// first order on the mask) against the exact inverse of I - K.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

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

Compared compare(std::int32_t n, double scale, std::int32_t nFreq) {
  const fixture::SeriesNetwork net = fixture::seriesNetwork(n, scale, nFreq);
  fixture::SeriesOutputs series(net), exact(net);
  network_theory::TheorySettings s;
  s.tolerance = 1e-9;
  s.network = NetworkPath::series;
  EXPECT_EQ(fixture::runSeriesNetwork(net, s, series), Status::ok) << series.failure.message;
  s.network = NetworkPath::exact;
  EXPECT_EQ(fixture::runSeriesNetwork(net, s, exact), Status::ok) << exact.failure.message;
  const Compared c{errorsBetween(net, series, exact), series.report.network};
  std::printf("N = %d, scale %g: measured class %.2e synapse %.2e pair %.2e; expected class %.2e synapse %.2e "
              "pair %.2e; fluctuation radius %.3f, %d iterations\n",
              static_cast<int>(n), scale, c.measured.classDrift, c.measured.synapseDrift, c.measured.pairCross,
              c.report.classError, c.report.synapseError, c.report.pairError, c.report.fluctuationRadius,
              static_cast<int>(c.report.iterations));
  return c;
}

TEST(NetworkSeries, AgreesWithTheExactInverseAtTheStudysCoupling) {
  const Compared c = compare(1000, 0.5, 40);
  EXPECT_EQ(c.report.taken, NetworkPath::series);
  EXPECT_LT(c.measured.classDrift, 1e-3);
  EXPECT_LT(c.measured.synapseDrift, 1e-3);
  EXPECT_LT(c.measured.pairCross, 1e-3);
}

}  // namespace
