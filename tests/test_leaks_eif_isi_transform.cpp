// eif_isi_transform called many times through the stand-in host: every
// block taken with mxMalloc and every array created must be back after each
// call, on the normal path, when memory runs out and on interrupts (the
// refusals of inputs are in the gateway test's table).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "leak_cases.h"
#include "mex.h"

namespace {

using leaks::ErrorCase;
using leaks::Inputs;

constexpr int kRepeats = 25;

// gL cm deltaT vT eL vTh vLb dV vRe tRef: 700 points.
std::vector<double> params() { return {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, 0.1, -72.0, 2.0}; }

void validInputs(Inputs& in) {
  in.add(leaks::column(params()))
      .add(leaks::scalar(2.5))
      .add(leaks::scalar(16.0))
      .add(leaks::row({0.001, 0.01, 0.1, 0.5}));
}

TEST(IsiTransformLeaks, RepeatedValidCallsReturnEverythingForEveryOutputCount) {
  Inputs in;
  validInputs(in);
  leaks::expectValidCallsClean(in, 1, kRepeats);
}

// The failures only fault injection makes: the host's memory running out
// and the user's interrupt. Every refusal of an input, with its message, is
// in the gateway test's table, which checks leaks too.
const ErrorCase kErrorCases[] = {
    {"no memory", [](Inputs&) {}, 1, {0, -1}, "eif_isi_transform:outOfMemory"},
    {"no memory for the second array", [](Inputs&) {}, 0, {1, -1}, "eif_isi_transform:outOfMemory"},
    {"interrupted at the first frequency", [](Inputs&) {}, 1, {-1, 0}, "eif_isi_transform:interrupted"},
    {"interrupted at the last frequency", [](Inputs&) {}, 1, {-1, 3}, "eif_isi_transform:interrupted"},
};

class IsiTransformErrorLeaks : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(IsiTransformErrorLeaks, RepeatedFailingCallsReturnEverything) {
  Inputs in;
  validInputs(in);
  leaks::expectFailingCallsClean(GetParam(), in, kRepeats);
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfError, IsiTransformErrorLeaks, ::testing::ValuesIn(kErrorCases),
                         leaks::CaseName());

TEST(IsiTransformLeaks, AFailureAtAnyAllocationReleasesEverything) {
  Inputs in;
  validInputs(in);
  leaks::expectAllocationFailuresClean(in, 8, {1}, "eif_isi_transform:outOfMemory");
}

}  // namespace
