// The checks the leak tests of every module share: a call that must leave
// nothing behind, valid calls for every output count, a table of failing
// calls, and the call with each allocation failing in turn. Each test file
// keeps its own inputs and its own table of failing calls.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <ostream>
#include <string>

#include "fuzz/leak_check.h"

namespace leaks {

// Nothing the call took is still alive after its outputs were destroyed.
inline void expectClean(const Outcome& o, const std::string& context) {
  const std::string error = o.errorId.empty() ? "" : " (error " + o.errorId + ")";
  EXPECT_EQ(o.blocksLeft, 0) << context << error;
  EXPECT_EQ(o.arraysLeft, 0) << context << error;
}

// Calls with 0 to `maxOutputs` outputs, `repeats` times over: each returns
// normally and leaves nothing behind.
inline void expectValidCallsClean(Inputs& in, int maxOutputs, int repeats) {
  for (int repeat = 0; repeat < repeats; ++repeat)
    for (int nlhs = 0; nlhs <= maxOutputs; ++nlhs) {
      const Outcome o = call(in, nlhs);
      ASSERT_EQ(o.errorId, "") << "nlhs " << nlhs;
      expectClean(o, "nlhs " + std::to_string(nlhs));
    }
}

// One way to make the call fail: what to change in the valid inputs, with
// how many outputs, the error it must end in and, where given, a piece of
// the message that names the argument and what it must be.
struct ErrorCase {
  const char* name;
  void (*prepare)(Inputs&);
  int nlhs;
  Faults faults;
  const char* id;
  const char* mentions = nullptr;
};

inline void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// The test name of a case: its name with every character that is not a
// letter or a digit replaced by '_'.
struct CaseName {
  std::string operator()(const ::testing::TestParamInfo<ErrorCase>& info) const {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
      name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
  }
};

// Prepares the valid inputs `in` as case `c` says and makes the failing call
// `repeats` times: each ends in the case's error, with its message, and
// leaves nothing behind.
inline void expectFailingCallsClean(const ErrorCase& c, Inputs& in, int repeats) {
  c.prepare(in);
  for (int repeat = 0; repeat < repeats; ++repeat) {
    const Outcome o = call(in, c.nlhs, c.faults);
    ASSERT_EQ(o.errorId, c.id) << c.name << ": " << o.message;
    if (c.mentions != nullptr) {
      EXPECT_NE(o.message.find(c.mentions), std::string::npos) << c.name << ": " << o.message;
    }
    expectClean(o, c.name);
  }
}

// Lets allocation 0, 1, ..., `allocations` - 1 fail, for each output count
// in `outputs`: the call either succeeds or ends in `outOfMemoryId`, and
// nothing stays behind.
inline void expectAllocationFailuresClean(Inputs& in, long allocations, std::initializer_list<int> outputs,
                                          const std::string& outOfMemoryId) {
  for (long after = 0; after < allocations; ++after)
    for (int nlhs : outputs) {
      const Outcome o = call(in, nlhs, Faults{after, -1});
      EXPECT_TRUE(o.errorId.empty() || o.errorId == outOfMemoryId) << o.errorId;
      expectClean(o, "allocation " + std::to_string(after) + " fails, nlhs " + std::to_string(nlhs));
    }
}

}  // namespace leaks
