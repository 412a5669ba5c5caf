// Shared pieces of the gateway fuzzers: a reader that turns the fuzz bytes
// into choices, builders of host arrays of every class and shape, and the
// call harness that decides what counts as a finding.
//
// A finding is anything but (a) a normal return with outputs of the
// documented shapes, or (b) a host error whose identifier starts with
// "<module>:"; and in both cases every block and array the call took must be
// back. Findings end the process with abort(), which libFuzzer records as a
// crash and the replay test as a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mex.h"

namespace fuzz {

// Reads choices from the fuzz bytes; once they run out every read gives 0.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte();
  std::uint32_t u32();
  double rawDouble();
  // A value in [0, n).
  std::size_t below(std::size_t n) { return n == 0 ? 0 : byte() % n; }
  // True with probability about percent/100.
  // A zero byte gives true: zero bytes pick the ordinary path.
  bool chance(unsigned percent) { return byte() % 100 < percent; }
  // True with probability about percent/100; a zero byte gives false.
  bool rare(unsigned percent) { return byte() % 100 >= 100 - percent; }
  bool empty() const { return pos_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Values that tend to break numerical code: NaN, infinities, huge, tiny,
// denormal, negative, the edges of the 32-bit range.
double interestingValue(Reader& in);

// A value for one entry: mostly `plausible`, sometimes a mutation of it
// (scaled, negated, an interesting value or raw bits).
double mutateValue(Reader& in, double plausible);

// Copies `values` and mutates up to `maxMutations` entries.
std::vector<double> mutateVector(Reader& in, std::vector<double> values, int maxMutations);

// Real double arrays with given content.
mxArray* doubleColumn(const std::vector<double>& values);
mxArray* doubleRow(const std::vector<double>& values);
mxArray* doubleMatrix(std::size_t rows, std::size_t columns, const std::vector<double>& values);

// An array of a class and shape the bytes choose: double, single, int32,
// logical, char, complex double, sparse, struct; empty, row, column, matrix
// or 3-D, at most a few dozen elements, values from interestingValue.
mxArray* randomArray(Reader& in);

// A struct of options: mostly {progress: logical}, sometimes odd fields.
mxArray* optionsStruct(Reader& in);

// Checks the shape of one delivered output; returns an empty string when it
// is right, otherwise what is wrong.
using OutputCheck = std::function<std::string(int index, const mxArray* output)>;

std::string expectRealDouble(const mxArray* a, std::size_t rows, std::size_t columns);
std::string expectComplexDouble(const mxArray* a, std::size_t rows, std::size_t columns);

// One fuzz case: the inputs (owned by the case), nlhs, and optional
// fault injection for the host allocator and the interrupt hook.
struct Case {
  std::vector<mxArray*> inputs;
  int nlhs = 1;
  long failAllocationsAfter = -1;
  long interruptAfterChecks = -1;
};

// Reads nlhs and the fault injection from the bytes.
void readCallSetup(Reader& in, Case& c, int maxNlhs);

// Calls the module's mexFunction with the case and checks the outcome as
// described at the top; destroys inputs and outputs. `check` is called for
// each delivered output after a normal return. Aborts on a finding.
void runCase(const char* module, Case& c, const OutputCheck& check);

// Set by the replay driver: print one line per case.
extern bool verbose;

}  // namespace fuzz

// libFuzzer's entry point, defined by each fuzz_<module>.cpp.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
