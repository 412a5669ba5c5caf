// plastnet called many times through the stand-in host: every block taken
// with mxMalloc and every array created must be back after each call, on
// the normal path for every output count and on every kind of error.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/leak_check.h"
#include "mex.h"
#include "plastnet_fixture.h"

namespace {

using leaks::Faults;
using leaks::Inputs;
using leaks::Outcome;

constexpr int kRepeats = 25;

// The five inputs of a small valid call for these parameters.
void validInputs(Inputs& in, const std::vector<double>& params = fixture::simParams()) {
  const int n = fixture::neurons(params);
  in.add(leaks::row(params))
      .add(leaks::scalar(7))
      .add(leaks::column(std::vector<double>(n, 3.0)))
      .add(leaks::column(std::vector<double>(n, 16.0)))
      .add(leaks::real(n, n, fixture::mixedWeights(n)));
}

void expectClean(const Outcome& o, const std::string& context) {
  EXPECT_EQ(o.blocksLeft, 0) << context << (o.errorId.empty() ? "" : " (error " + o.errorId + ")");
  EXPECT_EQ(o.arraysLeft, 0) << context << (o.errorId.empty() ? "" : " (error " + o.errorId + ")");
}

TEST(PlastnetLeaks, RepeatedValidCallsReturnEverythingForEveryOutputCount) {
  Inputs in;
  validInputs(in);
  const long blocks = standin::liveBlocks();
  const long arrays = standin::liveArrays();
  for (int repeat = 0; repeat < kRepeats; ++repeat)
    for (int nlhs = 0; nlhs <= 5; ++nlhs) {
      const Outcome o = leaks::call(in, nlhs);
      ASSERT_EQ(o.errorId, "") << "nlhs " << nlhs;
      expectClean(o, "nlhs " + std::to_string(nlhs));
    }
  EXPECT_EQ(standin::liveBlocks(), blocks);
  EXPECT_EQ(standin::liveArrays(), arrays);
}

// One way to make the call fail: what to change in the valid inputs, with
// how many outputs, and the error it must end in.
struct ErrorCase {
  const char* name;
  void (*prepare)(Inputs&);
  int nlhs;
  Faults faults;
  const char* id;
};

std::vector<double> paramsWith(std::size_t index, double value) {
  std::vector<double> p = fixture::simParams();
  p[index] = value;
  return p;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

const ErrorCase kErrorCases[] = {
    {"no inputs", [](Inputs& in) { in.truncate(0); }, 1, {}, "plastnet:nargin"},
    {"four inputs", [](Inputs& in) { in.truncate(4); }, 1, {}, "plastnet:nargin"},
    {"seven inputs", [](Inputs& in) { in.add(leaks::scalar(1)).add(leaks::scalar(1)); }, 1, {}, "plastnet:nargin"},
    {"six outputs", [](Inputs&) {}, 6, {}, "plastnet:nargout"},
    {"short SimParams", [](Inputs& in) { in.replace(0, leaks::row(std::vector<double>(34, 1.0))); }, 5, {},
     "plastnet:badInput"},
    {"complex SimParams",
     [](Inputs& in) { in.replace(0, mxCreateDoubleMatrix(1, 35, mxCOMPLEX)); }, 5, {}, "plastnet:badInput"},
    {"NaN seed", [](Inputs& in) { in.replace(1, leaks::scalar(kNaN)); }, 5, {}, "plastnet:badInput"},
    {"sparse seed", [](Inputs& in) { in.replace(1, mxCreateSparse(1, 1, 1, mxREAL)); }, 5, {}, "plastnet:badInput"},
    {"negative nA", [](Inputs& in) { in.replace(0, leaks::row(paramsWith(18, -1))); }, 5, {}, "plastnet:badInput"},
    {"zero dt", [](Inputs& in) { in.replace(0, leaks::row(paramsWith(16, 0))); }, 5, {}, "plastnet:badInput"},
    {"snapshot count beyond 2^31", [](Inputs& in) { in.replace(0, leaks::row(paramsWith(34, 1e-12))); }, 5, {},
     "plastnet:badInput"},
    {"short bias", [](Inputs& in) { in.replace(2, leaks::column({3.0})); }, 5, {}, "plastnet:badInput"},
    {"int32 noiseD",
     [](Inputs& in) { in.replace(3, mxCreateNumericMatrix(4, 1, mxINT32_CLASS, mxREAL)); }, 5, {},
     "plastnet:badInput"},
    {"struct w0",
     [](Inputs& in) { in.replace(4, mxCreateStructMatrix(1, 1, 0, nullptr)); }, 5, {}, "plastnet:badInput"},
    {"w0 not N by N", [](Inputs& in) { in.replace(4, leaks::real(4, 3, std::vector<double>(12, 0.1))); }, 5, {},
     "plastnet:badInput"},
    {"no memory for the working arrays", [](Inputs&) {}, 5, {0, -1}, "plastnet:outOfMemory"},
    {"no memory, one output", [](Inputs&) {}, 1, {0, -1}, "plastnet:outOfMemory"},
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class PlastnetErrorLeaks : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PlastnetErrorLeaks, RepeatedFailingCallsReturnEverything) {
  const ErrorCase& c = GetParam();
  Inputs in;
  validInputs(in);
  c.prepare(in);
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    const Outcome o = leaks::call(in, c.nlhs, c.faults);
    ASSERT_EQ(o.errorId, c.id) << c.name;
    expectClean(o, c.name);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfError, PlastnetErrorLeaks, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// Whichever allocation fails, the call either succeeds or reports the lack of
// memory, and nothing stays behind.
TEST(PlastnetLeaks, AFailureAtAnyAllocationReleasesEverything) {
  Inputs in;
  validInputs(in);
  for (long after = 0; after < 8; ++after)
    for (int nlhs : {1, 5}) {
      const Outcome o = leaks::call(in, nlhs, Faults{after, -1});
      EXPECT_TRUE(o.errorId.empty() || o.errorId == "plastnet:outOfMemory") << o.errorId;
      expectClean(o, "allocation " + std::to_string(after) + " fails, nlhs " + std::to_string(nlhs));
    }
}

// A run long enough to reach the interrupt check, stopped at its first or a
// later check.
TEST(PlastnetLeaks, InterruptedRunsReturnEverything) {
  std::vector<double> params = fixture::simParams();
  params[14] = 30000.0;  // tMax: 300000 steps of 4 neurons
  params[34] = 30000.0;  // one snapshot
  Inputs in;
  validInputs(in, params);
  for (int repeat = 0; repeat < 5; ++repeat)
    for (int nlhs : {0, 5}) {
      const Outcome o = leaks::call(in, nlhs, Faults{-1, repeat % 2});
      ASSERT_EQ(o.errorId, "plastnet:interrupted");
      expectClean(o, "interrupted, nlhs " + std::to_string(nlhs));
    }
}

// The weight snapshots of a 1024-neuron network with more than 2^30
// snapshots exceed what the gateway will ask the host for. The outputs made
// before that check must not be left behind.
TEST(PlastnetLeaks, SnapshotsTooLargeLeaveNoArrays) {
  std::vector<double> params = fixture::simParams();
  params[17] = 512;  // nB
  params[18] = 512;  // nA
  params[14] = 10;   // tMax
  params[15] = 0;    // tBurn
  params[16] = 1;    // dt
  params[34] = 10.0 / 1.5e9;  // snapInterval: 1.5e9 snapshots
  Inputs in;
  in.add(leaks::row(params))
      .add(leaks::scalar(7))
      .add(leaks::column(std::vector<double>(1024, 3.0)))
      .add(leaks::column(std::vector<double>(1024, 16.0)))
      .add(leaks::real(1024, 1024, {}));
  const Outcome o = leaks::call(in, 5);
  ASSERT_EQ(o.errorId, "plastnet:outOfMemory");
  expectClean(o, "snapshots too large");
}

}  // namespace
