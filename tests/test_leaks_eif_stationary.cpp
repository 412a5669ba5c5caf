// eif_stationary called many times through the stand-in host: every block
// taken with mxMalloc and every array created must be back after each call,
// on the normal path for every output count and when memory runs out (the
// refusals of inputs are in the gateway test's table).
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

// The failures only fault injection makes: the host's memory running out
// and the user's interrupt. Every refusal of an input, with its message, is
// in the gateway test's table, which checks leaks too.
const ErrorCase kErrorCases[] = {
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
