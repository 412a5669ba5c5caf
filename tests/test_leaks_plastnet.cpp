// plastnet called many times through the stand-in host: every block taken
// with mxMalloc and every array created must be back after each call, on
// the normal path for every output count and on every kind of error.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "leak_cases.h"
#include "mex.h"
#include "plastnet_fixture.h"

namespace {

using leaks::ErrorCase;
using leaks::expectClean;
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

TEST(PlastnetLeaks, RepeatedValidCallsReturnEverythingForEveryOutputCount) {
  Inputs in;
  validInputs(in);
  const long blocks = standin::liveBlocks();
  const long arrays = standin::liveArrays();
  leaks::expectValidCallsClean(in, 5, kRepeats);
  EXPECT_EQ(standin::liveBlocks(), blocks);
  EXPECT_EQ(standin::liveArrays(), arrays);
}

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

class PlastnetErrorLeaks : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PlastnetErrorLeaks, RepeatedFailingCallsReturnEverything) {
  Inputs in;
  validInputs(in);
  leaks::expectFailingCallsClean(GetParam(), in, kRepeats);
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfError, PlastnetErrorLeaks, ::testing::ValuesIn(kErrorCases),
                         leaks::CaseName());

// Whichever allocation fails, the call either succeeds or reports the lack of
// memory, and nothing stays behind.
TEST(PlastnetLeaks, AFailureAtAnyAllocationReleasesEverything) {
  Inputs in;
  validInputs(in);
  leaks::expectAllocationFailuresClean(in, 8, {1, 5}, "plastnet:outOfMemory");
}

// A run long enough to reach the interrupt check, stopped at its first or a
// later check.
TEST(PlastnetLeaks, InterruptedRunsReturnEverything) {
  std::vector<double> params = fixture::simParams();
  params[sims::kTMax] = 30000.0;  // tMax: 300000 steps of 4 neurons
  params[sims::kSnapInterval] = 30000.0;  // one snapshot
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
  params[sims::kNB] = 512;
  params[sims::kNA] = 512;
  params[sims::kTMax] = 10;
  params[sims::kTBurn] = 0;
  params[sims::kDt] = 1;
  params[sims::kSnapInterval] = 10.0 / 1.5e9;  // snapInterval: 1.5e9 snapshots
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
