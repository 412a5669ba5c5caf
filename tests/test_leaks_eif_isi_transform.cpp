// eif_isi_transform called many times through the stand-in host: every
// block taken with mxMalloc and every array created must be back after each
// call, on the normal path and on every kind of error, interrupts included.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/leak_check.h"
#include "mex.h"

namespace {

using leaks::Faults;
using leaks::Inputs;
using leaks::Outcome;

constexpr int kRepeats = 25;

// gL cm deltaT vT eL vTh vLb dV vRe tRef: 700 points.
std::vector<double> params() { return {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, 0.1, -72.0, 2.0}; }

void validInputs(Inputs& in) {
  in.add(leaks::column(params()))
      .add(leaks::scalar(2.5))
      .add(leaks::scalar(16.0))
      .add(leaks::row({0.001, 0.01, 0.1, 0.5}));
}

void expectClean(const Outcome& o, const std::string& context) {
  EXPECT_EQ(o.blocksLeft, 0) << context << " " << o.errorId;
  EXPECT_EQ(o.arraysLeft, 0) << context << " " << o.errorId;
}

TEST(IsiTransformLeaks, RepeatedValidCallsReturnEverythingForEveryOutputCount) {
  Inputs in;
  validInputs(in);
  for (int repeat = 0; repeat < kRepeats; ++repeat)
    for (int nlhs = 0; nlhs <= 1; ++nlhs) {
      const Outcome o = leaks::call(in, nlhs);
      ASSERT_EQ(o.errorId, "") << "nlhs " << nlhs;
      expectClean(o, "nlhs " + std::to_string(nlhs));
    }
}

struct ErrorCase {
  const char* name;
  void (*prepare)(Inputs&);
  int nlhs;
  Faults faults;
  const char* id;
};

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

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class IsiTransformErrorLeaks : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(IsiTransformErrorLeaks, RepeatedFailingCallsReturnEverything) {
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

INSTANTIATE_TEST_SUITE_P(EveryKindOfError, IsiTransformErrorLeaks, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(IsiTransformLeaks, AFailureAtAnyAllocationReleasesEverything) {
  Inputs in;
  validInputs(in);
  for (long after = 0; after < 8; ++after) {
    const Outcome o = leaks::call(in, 1, Faults{after, -1});
    EXPECT_TRUE(o.errorId.empty() || o.errorId == "eif_isi_transform:outOfMemory") << o.errorId;
    expectClean(o, "allocation " + std::to_string(after) + " fails");
  }
}

}  // namespace
