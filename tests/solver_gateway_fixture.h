// What the gateway tests of the solvers share: arrays for the inputs, and a
// fixture that owns every array a test makes or receives, calls the gateway
// checking the output slots, checks each refusal with its identifier,
// message and leaks, and looks for leaks after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "mex.h"

namespace gateway {

inline mxArray* matrix(std::size_t m, std::size_t n, const std::vector<double>& values = {}) {
  mxArray* a = mxCreateDoubleMatrix(m, n, mxREAL);
  for (std::size_t i = 0; i < values.size() && i < m * n; ++i) mxGetPr(a)[i] = values[i];
  return a;
}
inline mxArray* column(const std::vector<double>& v) { return matrix(v.size(), 1, v); }
inline mxArray* scalar(double v) { return mxCreateDoubleScalar(v); }

// Every array a test makes or receives is destroyed before the leak check.
// `Own` is the test's own fixture; errorOf goes through its call, so a
// fixture that calls the gateway differently declares its own call.
template <class Own>
class Fixture : public testing::Test {
 public:
  void TearDown() override {
    for (mxArray* a : owned_) mxDestroyArray(a);
    owned_.clear();
    standin::failAllocationsAfter(-1);
    standin::interruptAfterChecks(-1);
    EXPECT_EQ(standin::liveArrays(), 0);
    EXPECT_EQ(standin::liveBlocks(), 0);
  }

  mxArray* keep(mxArray* a) {
    owned_.push_back(a);
    return a;
  }

  // Calls the gateway with room for max(nlhs, 1) outputs and checks that it
  // writes no slot beyond them.
  std::vector<mxArray*> call(int nlhs, const std::vector<mxArray*>& in) {
    const int slots = nlhs > 1 ? nlhs : 1;
    std::vector<mxArray*> plhs(slots + 2, nullptr);
    std::vector<const mxArray*> prhs(in.begin(), in.end());
    mexFunction(nlhs, plhs.data(), static_cast<int>(prhs.size()), prhs.data());
    for (int i = 0; i < slots; ++i) keep(plhs[i]);
    EXPECT_EQ(plhs[slots], nullptr);
    plhs.resize(slots);
    return plhs;
  }

  // The identifier and message of the error the call raises, or "" for none.
  std::pair<std::string, std::string> errorOf(int nlhs, const std::vector<mxArray*>& in) {
    try {
      static_cast<Own&>(*this).call(nlhs, in);
    } catch (const standin::HostError& e) {
      return {e.id, e.what()};
    }
    return {"", ""};
  }

  // Makes a call the gateway must refuse, again and again: each time it
  // raises `id` with a message that mentions `mentions`, and leaves no block
  // and no array behind.
  void expectRefused(int nlhs, const std::vector<mxArray*>& in, const std::string& id, const std::string& mentions) {
    constexpr int kRepeats = 25;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
      const long blocks = standin::liveBlocks();
      const long arrays = standin::liveArrays();
      const auto [raised, message] = errorOf(nlhs, in);
      ASSERT_EQ(raised, id) << message;
      EXPECT_NE(message.find(mentions), std::string::npos) << message;
      EXPECT_EQ(standin::liveBlocks(), blocks);
      EXPECT_EQ(standin::liveArrays(), arrays);
    }
  }

 private:
  std::vector<mxArray*> owned_;
};

}  // namespace gateway
