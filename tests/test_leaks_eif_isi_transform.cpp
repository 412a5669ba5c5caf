// eif_isi_transform called many times through the stand-in host: every
// block taken with mxMalloc and every array created must be back after each
// call, on the normal path and on every kind of error, interrupts included.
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

const ErrorCase kErrorCases[] = {
    {"no inputs", [](Inputs& in) { in.truncate(0); }, 1, {}, "eif_isi_transform:nargin"},
    {"five inputs", [](Inputs& in) { in.add(leaks::scalar(1)); }, 1, {}, "eif_isi_transform:nargin"},
    {"two outputs", [](Inputs&) {}, 2, {}, "eif_isi_transform:nargout"},
    {"nine parameters", [](Inputs& in) { in.replace(0, leaks::column(std::vector<double>(9, 1.0))); }, 1, {},
     "eif_isi_transform:badInput"},
    {"no grid point",
     [](Inputs& in) {
       std::vector<double> p = params();
       p[6] = p[5];  // vLb = vTh
       in.replace(0, leaks::column(p));
     },
     1, {}, "eif_isi_transform:badInput"},
    {"empty muIn", [](Inputs& in) { in.replace(1, mxCreateDoubleMatrix(0, 1, mxREAL)); }, 1, {},
     "eif_isi_transform:badInput"},
    {"sparse frequencies", [](Inputs& in) { in.replace(3, mxCreateSparse(1, 4, 4, mxREAL)); }, 1, {},
     "eif_isi_transform:badInput"},
    {"frequencies without rows", [](Inputs& in) { in.replace(3, mxCreateDoubleMatrix(0, 3, mxREAL)); }, 1, {},
     "eif_isi_transform:badInput"},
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
