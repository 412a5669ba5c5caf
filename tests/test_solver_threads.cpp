// The frequency loops spread over threads: every thread count gives the bits
// of one thread, and so do the quiet variants for worker threads of a
// caller's; EIF_NUM_THREADS caps the count.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "frequency_threads.h"
#include "isi_transform_solver.h"
#include "linear_response_solver.h"
#include "stationary_solver.h"

namespace {

// The realistic neuron on a coarser grid (1400 points, reset at 560).
std::vector<double> params() {
  return {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, 0.05, -72.0, 2.0, 5.0, 0.0, 1.0};
}

// An odd count, so that one pass carries a lone frequency; zero and
// non-finite entries included.
std::vector<double> frequencies() {
  std::vector<double> f;
  for (int j = 0; j < 36; ++j) f.push_back(0.004 * (j + 1) * (j % 4 == 3 ? -1.0 : 1.0));
  f.insert(f.end(), {0.0, 25.0, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN(), 0.002});
  return f;
}

solvers::GridSize gridOf(const std::vector<double>& p) {
  solvers::GridSize grid{};
  EXPECT_EQ(solvers::sizeGrid(p.data(), grid), solvers::GridProblem::none);
  return grid;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// threads -1: the quiet variant.
constexpr int kQuiet = -1;

std::vector<double> isiPlanes(int threads) {
  const std::vector<double> p = params(), f = frequencies();
  std::vector<double> planes(2 * f.size(), -1.0);
  const solvers::IsiInputs in{p.data(), 2.5, 16.0, f.data(), static_cast<std::int32_t>(f.size()), gridOf(p)};
  const solvers::ComplexColumn column{planes.data(), planes.data() + f.size()};
  std::vector<double> aCoef(in.grid.n), bCoef(in.grid.n);
  EXPECT_EQ(threads == kQuiet ? solvers::transformIsiQuietly(in, column, aCoef.data(), bCoef.data())
                              : solvers::transformIsi(in, column, threads),
            solvers::Status::ok);
  return planes;
}

std::vector<double> responsePlanes(int threads) {
  const std::vector<double> p = params(), f = frequencies();
  const solvers::GridSize grid = gridOf(p);
  std::vector<double> w(grid.n), p0(grid.n), pUnit(grid.n), j0(grid.n);
  for (std::int32_t k = 0; k < grid.n; ++k) w[k] = 0.05 * (1.0 + std::tanh(0.05 * (k - 800.0)));
  double r0 = 0, meanW = 0;
  EXPECT_EQ(solvers::solveStationary({p.data(), 0.03, 2.5, 16.0, w.data(), grid},
                                     {p0.data(), pUnit.data(), j0.data(), &r0, &meanW}),
            solvers::Status::ok);
  const std::size_t nFreq = f.size();
  std::vector<double> planes(6 * nFreq, -1.0);
  double* q = planes.data();
  const solvers::ResponseColumns out{{q, q + nFreq}, {q + 2 * nFreq, q + 3 * nFreq}, {q + 4 * nFreq, q + 5 * nFreq}};
  const solvers::ResponseInputs in{p.data(), 0.03, 2.5, 16.0, w.data(), 0.1, r0, p0.data(),
                                   pUnit.data(), f.data(), static_cast<std::int32_t>(nFreq), grid};
  if (threads != kQuiet) {
    EXPECT_EQ(solvers::respondLinearly(in, out, threads), solvers::Status::ok);
    return planes;
  }
  // A workspace that served a longer grid first.
  solvers::ResponseWorkspace work;
  std::vector<double> longer = p;
  longer[solvers::kVLb] = -120.0;
  const solvers::GridSize longGrid = gridOf(longer);
  std::vector<double> w2(longGrid.n, 0.0), p02(longGrid.n, 0.0), pUnit2(longGrid.n, 0.0), spare(6 * nFreq);
  const solvers::ResponseColumns spareOut{{spare.data(), spare.data() + nFreq},
                                          {spare.data() + 2 * nFreq, spare.data() + 3 * nFreq},
                                          {spare.data() + 4 * nFreq, spare.data() + 5 * nFreq}};
  const solvers::ResponseInputs first{longer.data(), 0.03, 2.5, 16.0, w2.data(), 0.1, r0, p02.data(),
                                      pUnit2.data(), f.data(), static_cast<std::int32_t>(nFreq), longGrid};
  EXPECT_EQ(solvers::respondLinearlyQuietly(first, spareOut, work), solvers::Status::ok);
  EXPECT_EQ(solvers::respondLinearlyQuietly(in, out, work), solvers::Status::ok);
  return planes;
}

TEST(FrequencyThreads, EveryThreadCountGivesTheBitsOfOneThread) {
  const std::vector<double> isiAlone = isiPlanes(1);
  const std::vector<double> responseAlone = responsePlanes(1);
  for (int threads : {2, 3, 7, 0, kQuiet}) {
    SCOPED_TRACE(threads);
    EXPECT_TRUE(sameBits(isiPlanes(threads), isiAlone));
    EXPECT_TRUE(sameBits(responsePlanes(threads), responseAlone));
  }
}

TEST(FrequencyThreads, EnvironmentTextCapsTheThreadCount) {
  struct Case {
    const char* text;
    int cap;
  } cases[] = {{nullptr, 0}, {"", 0},      {"4", 4},   {" 3\n", 3},  {"1", 1},
               {"0", 0},     {"-2", 0},    {"2x", 0},  {"1.5", 0},   {"99999999999", solvers::kMaxThreads}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(unset)" : c.text);
    EXPECT_EQ(solvers::threadCapFromText(c.text), c.cap);
  }
}

#if defined(__linux__)
// A process confined to one core (taskset, a Slurm cpuset) starts one
// thread by default, not one per core of the machine.
TEST(FrequencyThreads, TheDefaultCountFollowsTheCoresTheProcessMayUse) {
  if (std::getenv("EIF_NUM_THREADS") != nullptr) GTEST_SKIP() << "EIF_NUM_THREADS is set";
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  const int confined = solvers::availableThreads();
  ASSERT_EQ(sched_setaffinity(0, sizeof(allowed), &allowed), 0);
  EXPECT_EQ(confined, 1);
  EXPECT_EQ(solvers::availableThreads(), std::min(CPU_COUNT(&allowed), solvers::kMaxThreads));
}
#endif

TEST(FrequencyThreads, SmallCallsStayOnOneThreadAndNoThreadIsIdle) {
  // requested count, work, work per thread, chunks -> threads
  struct Case {
    int requested;
    double work, perThread;
    std::int32_t chunks;
    int threads;
  } cases[] = {{3, 10.0, 1e9, 100, 3},  // a caller's count is used as given
               {7, 1e12, 1.0, 4, 4},    // never more threads than chunks
               {0, 10.0, 1e9, 100, 1},  // too little work for a second thread
               {0, 1e12, 1e9, 0, 1}};   // no chunk at all still counts one
  for (const Case& c : cases)
    EXPECT_EQ(solvers::threadsFor(c.requested, c.work, c.perThread, c.chunks), c.threads);
  EXPECT_EQ(solvers::threadsFor(0, 1e12, 1.0, 1000), solvers::availableThreads());
}

}  // namespace
