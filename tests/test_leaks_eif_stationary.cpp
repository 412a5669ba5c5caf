// eif_stationary called many times through the stand-in host: every block
// taken with mxMalloc and every array created must be back after each call,
// on the normal path for every output count and on every kind of error.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "leak_cases.h"
#include "mex.h"

namespace {

using leaks::ErrorCase;
using leaks::Inputs;

constexpr int kRepeats = 25;

// gL cm deltaT vT eL vTh vLb dV vRe tRef integralScale eSyn gSynScale: 700 points.
std::vector<double> params() { return {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, 0.1, -72.0, 2.0, 1.0, 0.0, 1.0}; }

void validInputs(Inputs& in) {
  in.add(leaks::column(params()))
      .add(leaks::scalar(0.02))
      .add(leaks::scalar(2.5))
      .add(leaks::scalar(16.0))
      .add(leaks::column(std::vector<double>(700, 0.5)));
}

TEST(StationaryLeaks, RepeatedValidCallsReturnEverythingForEveryOutputCount) {
  Inputs in;
  validInputs(in);
  leaks::expectValidCallsClean(in, 5, kRepeats);
}

std::vector<double> paramsWith(std::size_t index, double value) {
  std::vector<double> p = params();
  p[index] = value;
  return p;
}

const ErrorCase kErrorCases[] = {
    {"no inputs", [](Inputs& in) { in.truncate(0); }, 1, {}, "eif_stationary:nargin"},
    {"four inputs", [](Inputs& in) { in.truncate(4); }, 1, {}, "eif_stationary:nargin"},
    {"six inputs", [](Inputs& in) { in.add(leaks::scalar(1)); }, 1, {}, "eif_stationary:nargin"},
    {"six outputs", [](Inputs&) {}, 6, {}, "eif_stationary:nargout"},
    {"twelve parameters", [](Inputs& in) { in.replace(0, leaks::column(std::vector<double>(12, 1.0))); }, 5, {},
     "eif_stationary:badInput"},
    {"zero grid step", [](Inputs& in) { in.replace(0, leaks::column(paramsWith(7, 0.0))); }, 5, {},
     "eif_stationary:badInput"},
    {"NaN reset", [](Inputs& in) { in.replace(0, leaks::column(paramsWith(8, std::nan("")))); }, 5, {},
     "eif_stationary:badInput"},
    {"empty gIn", [](Inputs& in) { in.replace(1, mxCreateDoubleMatrix(0, 0, mxREAL)); }, 5, {},
     "eif_stationary:badInput"},
    {"complex sigma2", [](Inputs& in) { in.replace(3, mxCreateDoubleMatrix(1, 1, mxCOMPLEX)); }, 5, {},
     "eif_stationary:badInput"},
    {"short wGrid", [](Inputs& in) { in.replace(4, leaks::column(std::vector<double>(699, 0.5))); }, 5, {},
     "eif_stationary:badInput"},
    {"logical wGrid", [](Inputs& in) { in.replace(4, mxCreateLogicalMatrix(700, 1)); }, 5, {},
     "eif_stationary:badInput"},
    {"no memory", [](Inputs&) {}, 5, {0, -1}, "eif_stationary:outOfMemory"},
    {"no memory, no outputs", [](Inputs&) {}, 0, {0, -1}, "eif_stationary:outOfMemory"},
};

class StationaryErrorLeaks : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(StationaryErrorLeaks, RepeatedFailingCallsReturnEverything) {
  Inputs in;
  validInputs(in);
  leaks::expectFailingCallsClean(GetParam(), in, kRepeats);
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfError, StationaryErrorLeaks, ::testing::ValuesIn(kErrorCases),
                         leaks::CaseName());

TEST(StationaryLeaks, AFailureAtAnyAllocationReleasesEverything) {
  Inputs in;
  validInputs(in);
  leaks::expectAllocationFailuresClean(in, 8, {5}, "eif_stationary:outOfMemory");
}

}  // namespace
