// eif_stationary called many times through the stand-in host: every block
// taken with mxMalloc and every array created must be back after each call,
// on the normal path for every output count and on every kind of error.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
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

// gL cm deltaT vT eL vTh vLb dV vRe tRef integralScale eSyn gSynScale: 700 points.
std::vector<double> params() { return {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, 0.1, -72.0, 2.0, 1.0, 0.0, 1.0}; }

void validInputs(Inputs& in) {
  in.add(leaks::column(params()))
      .add(leaks::scalar(0.02))
      .add(leaks::scalar(2.5))
      .add(leaks::scalar(16.0))
      .add(leaks::column(std::vector<double>(700, 0.5)));
}

void expectClean(const Outcome& o, const std::string& context) {
  EXPECT_EQ(o.blocksLeft, 0) << context << " " << o.errorId;
  EXPECT_EQ(o.arraysLeft, 0) << context << " " << o.errorId;
}

TEST(StationaryLeaks, RepeatedValidCallsReturnEverythingForEveryOutputCount) {
  Inputs in;
  validInputs(in);
  for (int repeat = 0; repeat < kRepeats; ++repeat)
    for (int nlhs = 0; nlhs <= 5; ++nlhs) {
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

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class StationaryErrorLeaks : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(StationaryErrorLeaks, RepeatedFailingCallsReturnEverything) {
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

INSTANTIATE_TEST_SUITE_P(EveryKindOfError, StationaryErrorLeaks, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(StationaryLeaks, AFailureAtAnyAllocationReleasesEverything) {
  Inputs in;
  validInputs(in);
  for (long after = 0; after < 8; ++after) {
    const Outcome o = leaks::call(in, 5, Faults{after, -1});
    EXPECT_TRUE(o.errorId.empty() || o.errorId == "eif_stationary:outOfMemory") << o.errorId;
    expectClean(o, "allocation " + std::to_string(after) + " fails");
  }
}

}  // namespace
