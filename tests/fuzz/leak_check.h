// Calls of a module's mexFunction through the stand-in host for the leak
// tests: builds the inputs, makes the call, destroys what it returned, and
// reports the host error (if any) and what the call left behind.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "mex.h"

namespace leaks {

// What one call left: blocks and arrays still alive after its outputs were
// destroyed, compared with before the call (the caller's inputs still held).
struct Outcome {
  std::string errorId;  // empty after a normal return
  std::string message;  // the error's text, as the host shows it
  long blocksLeft = 0;
  long arraysLeft = 0;
};

inline mxArray* real(std::size_t rows, std::size_t columns, const std::vector<double>& values) {
  mxArray* a = mxCreateDoubleMatrix(rows, columns, mxREAL);
  double* data = mxGetPr(a);
  for (std::size_t e = 0; e < rows * columns && e < values.size(); ++e) data[e] = values[e];
  return a;
}

inline mxArray* row(const std::vector<double>& values) { return real(1, values.size(), values); }
inline mxArray* column(const std::vector<double>& values) { return real(values.size(), 1, values); }
inline mxArray* scalar(double value) { return mxCreateDoubleScalar(value); }

// Owns a list of inputs for as long as the test needs them.
class Inputs {
 public:
  Inputs() = default;
  Inputs(const Inputs&) = delete;
  Inputs& operator=(const Inputs&) = delete;
  ~Inputs() {
    for (mxArray* a : arrays_) mxDestroyArray(a);
  }
  Inputs& add(mxArray* a) {
    arrays_.push_back(a);
    return *this;
  }
  // Replaces input `index` (0-based) by `a`.
  Inputs& replace(std::size_t index, mxArray* a) {
    mxDestroyArray(arrays_[index]);
    arrays_[index] = a;
    return *this;
  }
  // Drops the inputs from `count` on.
  Inputs& truncate(std::size_t count) {
    while (arrays_.size() > count) {
      mxDestroyArray(arrays_.back());
      arrays_.pop_back();
    }
    return *this;
  }
  int count() const { return static_cast<int>(arrays_.size()); }
  const mxArray** data() { return const_cast<const mxArray**>(arrays_.data()); }

 private:
  std::vector<mxArray*> arrays_;
};

// Fault injection for one call.
struct Faults {
  long failAllocationsAfter = -1;
  long interruptAfterChecks = -1;
};

inline Outcome call(Inputs& inputs, int nlhs, Faults faults = Faults()) {
  Outcome outcome;
  const long blocks = standin::liveBlocks();
  const long arrays = standin::liveArrays();
  std::vector<mxArray*> plhs(static_cast<std::size_t>(nlhs > 1 ? nlhs : 1), nullptr);
  standin::failAllocationsAfter(faults.failAllocationsAfter);
  standin::interruptAfterChecks(faults.interruptAfterChecks);
  try {
    mexFunction(nlhs, plhs.data(), inputs.count(), inputs.data());
  } catch (const standin::HostError& e) {
    outcome.errorId = e.id;
    outcome.message = e.what();
  }
  standin::failAllocationsAfter(-1);
  standin::interruptAfterChecks(-1);
  standin::takePrinted();
  if (outcome.errorId.empty())
    for (mxArray* a : plhs) mxDestroyArray(a);
  outcome.blocksLeft = standin::liveBlocks() - blocks;
  outcome.arraysLeft = standin::liveArrays() - arrays;
  return outcome;
}

}  // namespace leaks
