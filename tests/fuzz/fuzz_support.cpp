#include "fuzz_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>

namespace fuzz {

bool verbose = false;

// Reading past the end yields zeros instead of failing, so a short input still gives a complete,
// repeatable case.
std::uint8_t Reader::byte() { return pos_ < size_ ? data_[pos_++] : 0; }

std::uint32_t Reader::u32() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | byte();
  return value;
}

double Reader::rawDouble() {
  std::uint64_t bits = (static_cast<std::uint64_t>(u32()) << 32) | u32();
  double value;
  // Copying the bits lets any pattern through, including NaNs, infinities and denormals.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Besides special floating-point values, the table holds limits of integer conversions. 2147483647
// and 2147483648 lie on either side of the int32 maximum, 46340 squared fits in int32 while 46341
// squared does not, and 9.3e18 exceeds the int64 range.
double interestingValue(Reader& in) {
  static const double table[] = {
      0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 3.0, 7.9, -7.9, 0.1, 0.3, 100.0, 1e6,
      std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max(),
      -std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
      -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(), 1e-300, 1e300,
      2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0, 2147483398.0, 2147483399.0, 46340.0,
      46341.0, 4294967296.0, 9.3e18, -9.3e18, 1e-9, 65536.0};
  return table[in.below(sizeof table / sizeof table[0])];
}

// Some cases stay near the plausible value: factors and divisors run from 1 to 16, shifts from -10
// to 10, and powers of two from -20 to 20. A value of 2.5 shifted by 10 becomes 12.5. The others
// replace it or flip its sign.
double mutateValue(Reader& in, double plausible) {
  switch (in.below(8)) {
    case 0: return interestingValue(in);
    case 1: return in.rawDouble();
    case 2: return -plausible;
    case 3: return plausible * (1.0 + in.below(16));
    case 4: return plausible / (1.0 + in.below(16));
    case 5: return plausible + (static_cast<double>(in.below(21)) - 10.0);
    case 6: return std::ldexp(plausible, static_cast<int>(in.below(41)) - 20);
    default: return 0.0;
  }
}

// Between 0 and maxMutations changes are made. The same index can be drawn twice, in which case
// the second change starts from the already changed value. An empty vector returns early because
// there is no index to draw.
std::vector<double> mutateVector(Reader& in, std::vector<double> values, int maxMutations) {
  if (values.empty()) return values;
  const int count = static_cast<int>(in.below(static_cast<std::size_t>(maxMutations) + 1));
  for (int m = 0; m < count; ++m) {
    const std::size_t index = in.below(values.size());
    values[index] = mutateValue(in, values[index]);
  }
  return values;
}

mxArray* doubleMatrix(std::size_t rows, std::size_t columns, const std::vector<double>& values) {
  mxArray* a = mxCreateDoubleMatrix(rows, columns, mxREAL);
  double* data = mxGetPr(a);
  // Values fill column by column. Surplus values are dropped and missing ones stay zero, so
  // callers may pass a vector that does not match the shape: 7 values in a 2-by-3 matrix lose the
  // last one.
  for (std::size_t e = 0; e < rows * columns && e < values.size(); ++e) data[e] = values[e];
  return a;
}

mxArray* doubleColumn(const std::vector<double>& values) { return doubleMatrix(values.size(), 1, values); }
mxArray* doubleRow(const std::vector<double>& values) { return doubleMatrix(1, values.size(), values); }

namespace {

// Each choice gives at least two dimensions, which the sparse case of randomArray relies on when
// it reads dims[0] and dims[1].
void randomDims(Reader& in, std::vector<mwSize>& dims) {
  switch (in.below(8)) {
    case 0: dims = {0, 0}; break;
    case 1: dims = {1, 0}; break;
    case 2: dims = {0, 1 + in.below(4)}; break;
    case 3: dims = {1, 1}; break;
    case 4: dims = {1, 1 + in.below(40)}; break;
    case 5: dims = {1 + in.below(40), 1}; break;
    case 6: dims = {1 + in.below(8), 1 + in.below(8)}; break;
    default: dims = {1 + in.below(4), 1 + in.below(4), 1 + in.below(4)}; break;
  }
}

void fillNumeric(Reader& in, mxArray* a) {
  const std::size_t count = mxGetNumberOfElements(a);
  if (count == 0) return;
  // Elements are written at byte offsets, so each case must use the element width of its class: 8
  // for double, 4 for single and int32, 2 for char, 1 for logical.
  unsigned char* data = static_cast<unsigned char*>(mxGetData(a));
  const mxClassID id = mxGetClassID(a);
  for (std::size_t e = 0; e < count; ++e) {
    switch (id) {
      case mxDOUBLE_CLASS: {
        const double v = in.chance(70) ? interestingValue(in) : in.rawDouble();
        std::memcpy(data + 8 * e, &v, 8);
        break;
      }
      case mxSINGLE_CLASS: {
        const float v = static_cast<float>(in.chance(50) ? static_cast<double>(in.below(100)) : 0.5);
        std::memcpy(data + 4 * e, &v, 4);
        break;
      }
      case mxINT32_CLASS: {
        const std::int32_t v = static_cast<std::int32_t>(in.u32());
        std::memcpy(data + 4 * e, &v, 4);
        break;
      }
      case mxLOGICAL_CLASS: data[e] = in.byte() % 2; break;
      case mxCHAR_CLASS: {
        // Codes 32 to 126, the printable ASCII characters.
        const std::uint16_t v = static_cast<std::uint16_t>(32 + in.below(95));
        std::memcpy(data + 2 * e, &v, 2);
        break;
      }
      default: break;
    }
  }
  if (double* imag = mxGetPi(a))
    for (std::size_t e = 0; e < count; ++e) imag[e] = interestingValue(in);
}

}  // namespace

mxArray* randomArray(Reader& in) {
  std::vector<mwSize> dims;
  randomDims(in, dims);
  mxArray* a = nullptr;
  switch (in.below(8)) {
    case 0: a = mxCreateNumericArray(dims.size(), dims.data(), mxDOUBLE_CLASS, mxREAL); break;
    case 1: a = mxCreateNumericArray(dims.size(), dims.data(), mxSINGLE_CLASS, mxREAL); break;
    case 2: a = mxCreateNumericArray(dims.size(), dims.data(), mxINT32_CLASS, mxREAL); break;
    case 3: a = mxCreateNumericArray(dims.size(), dims.data(), mxLOGICAL_CLASS, mxREAL); break;
    case 4: a = mxCreateNumericArray(dims.size(), dims.data(), mxCHAR_CLASS, mxREAL); break;
    case 5: a = mxCreateNumericArray(dims.size(), dims.data(), mxDOUBLE_CLASS, mxCOMPLEX); break;
    // Returned before fillNumeric, which writes one value per element of the full shape, while
    // this array has room for a single stored entry. A third dimension is ignored.
    case 6: return mxCreateSparse(dims[0], dims[1], 1, in.chance(20) ? mxCOMPLEX : mxREAL);
    // optionsStruct can in turn call randomArray for a field value, so structs may be nested.
    default: return optionsStruct(in);
  }
  fillNumeric(in, a);
  return a;
}

mxArray* optionsStruct(Reader& in) {
  static const char* const names[] = {"progress", "Progress", "verbose"};
  const char* fields[2];
  int count = 0;
  // Layouts 0 to 4 give the field progress alone, 5 gives one other name, 6 gives progress with
  // verbose, and 7 gives a struct without fields.
  const std::size_t layout = in.below(8);
  if (layout < 5) {
    fields[count++] = names[0];
  } else if (layout == 5) {
    fields[count++] = names[1 + in.below(2)];
  } else if (layout == 6) {
    fields[count++] = names[0];
    fields[count++] = names[2];
  }
  const std::size_t rows = in.chance(85) ? 1 : in.below(3);
  mxArray* s = mxCreateStructMatrix(rows, 1, count, fields);
  for (int f = 0; f < count; ++f) {
    mxArray* value = nullptr;
    switch (in.below(6)) {
      case 0: case 1: {
        value = mxCreateLogicalMatrix(1, 1);
        static_cast<unsigned char*>(mxGetData(value))[0] = in.byte() % 2;
        break;
      }
      case 2: value = mxCreateDoubleScalar(in.chance(50) ? 1.0 : interestingValue(in)); break;
      case 3: value = mxCreateLogicalMatrix(in.below(3), in.below(3)); break;
      // The field exists but has no value set, which differs from a field holding an empty array.
      case 4: value = nullptr; break;
      default: value = randomArray(in); break;
    }
    if (value) mxSetField(s, 0, fields[f], value);
  }
  return s;
}

// An empty string means the array fits; other text is the problem that runCase reports. Class and
// storage are tested before shape.
std::string expectRealDouble(const mxArray* a, std::size_t rows, std::size_t columns) {
  char text[200];
  if (!mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a)) return "not a real full double array";
  if (mxGetNumberOfDimensions(a) != 2 || mxGetM(a) != rows || mxGetN(a) != columns) {
    std::snprintf(text, sizeof text, "shape %zux%zu (ndims %zu), expected %zux%zu",
                  static_cast<std::size_t>(mxGetM(a)), static_cast<std::size_t>(mxGetN(a)),
                  static_cast<std::size_t>(mxGetNumberOfDimensions(a)), rows, columns);
    return text;
  }
  return "";
}

// A real array is refused even if its shape fits. For an empty frequency list the callers expect 0
// rows and 1 column.
std::string expectComplexDouble(const mxArray* a, std::size_t rows, std::size_t columns) {
  char text[200];
  if (!mxIsDouble(a) || !mxIsComplex(a) || mxIsSparse(a)) return "not a complex full double array";
  if (mxGetNumberOfDimensions(a) != 2 || mxGetM(a) != rows || mxGetN(a) != columns) {
    std::snprintf(text, sizeof text, "shape %zux%zu (ndims %zu), expected %zux%zu",
                  static_cast<std::size_t>(mxGetM(a)), static_cast<std::size_t>(mxGetN(a)),
                  static_cast<std::size_t>(mxGetNumberOfDimensions(a)), rows, columns);
    return text;
  }
  return "";
}

void readCallSetup(Reader& in, Case& c, int maxNlhs) {
  // Mostly a valid output count, sometimes one too many, up to 6.
  const std::size_t pick = in.below(10);
  // The first branch gives 0 to maxNlhs, the second 0 to 6 whatever the module supports.
  c.nlhs = pick < 8 ? maxNlhs - static_cast<int>(in.below(static_cast<std::size_t>(maxNlhs) + 1))
                    : static_cast<int>(in.below(7));
  // A single draw picks the fault, so a case has a failing allocation or an interrupt but not
  // both, and 18 of the 20 values set neither.
  const std::size_t fault = in.below(20);
  if (fault == 18) c.failAllocationsAfter = static_cast<long>(in.below(6));
  if (fault == 19) c.interruptAfterChecks = static_cast<long>(in.below(4));
}

namespace {

[[noreturn]] void finding(const char* module, const Case& c, const std::string& what) {
  std::fprintf(stderr, "FINDING in %s (nrhs %zu, nlhs %d, failAllocationsAfter %ld, interruptAfterChecks %ld): %s\n",
               module, c.inputs.size(), c.nlhs, c.failAllocationsAfter, c.interruptAfterChecks,
               what.c_str());
  // abort makes libFuzzer treat the finding as a crash and keep the input that caused it.
  std::abort();
}

// The bytes of an input as the module sees them, to show it wrote nothing.
std::vector<unsigned char> contentOf(const mxArray* a) {
  std::vector<unsigned char> bytes;
  // Sparse and struct inputs give an empty snapshot both before and after the call, so runCase
  // does not compare their contents.
  if (mxIsSparse(a) || mxIsStruct(a)) return bytes;
  const std::size_t size = mxGetNumberOfElements(a) * mxGetElementSize(a);
  if (size == 0) return bytes;
  const unsigned char* data = static_cast<const unsigned char*>(mxGetData(a));
  bytes.assign(data, data + size);
  if (const double* imag = mxGetPi(a)) {
    const unsigned char* im = reinterpret_cast<const unsigned char*>(imag);
    bytes.insert(bytes.end(), im, im + 8 * mxGetNumberOfElements(a));
  }
  return bytes;
}

// Disarms both faults when the scope ends, whether the gateway returned or threw. Otherwise a
// leftover setting could reach the checks below or the next case.
struct FaultReset {
  ~FaultReset() {
    standin::failAllocationsAfter(-1);
    standin::interruptAfterChecks(-1);
  }
};

}  // namespace

// Takes over the inputs of the case and destroys them at the end, so a caller frees them only if
// it never gets here. The output check runs for each slot that was filled, and only after a normal
// return.
void runCase(const char* module, Case& c, const OutputCheck& check) {
  const std::string prefix = std::string(module) + ":";
  const int nrhs = static_cast<int>(c.inputs.size());
  // MATLAB provides one output slot even when nlhs is 0, so a gateway may set plhs[0] in that
  // case.
  const int slots = c.nlhs > 1 ? c.nlhs : 1;

  // Exactly sized argument arrays, so that AddressSanitizer sees any read
  // past nrhs inputs or write past the output slots.
  std::unique_ptr<const mxArray*[]> prhs(new const mxArray*[static_cast<std::size_t>(nrhs)]);
  for (int i = 0; i < nrhs; ++i) prhs[i] = c.inputs[static_cast<std::size_t>(i)];
  std::unique_ptr<mxArray*[]> plhs(new mxArray*[static_cast<std::size_t>(slots)]);
  for (int i = 0; i < slots; ++i) plhs[i] = nullptr;

  std::vector<std::vector<unsigned char>> before;
  for (const mxArray* a : c.inputs) before.push_back(contentOf(a));

  // Counted after the inputs are built, so that only what the call leaves behind shows up as a
  // difference.
  const long blocksBefore = standin::liveBlocks();
  const long arraysBefore = standin::liveArrays();
  std::string error;
  bool returned = false;
  {
    FaultReset reset;
    standin::failAllocationsAfter(c.failAllocationsAfter);
    standin::interruptAfterChecks(c.interruptAfterChecks);
    standin::takePrinted();
    try {
      mexFunction(c.nlhs, plhs.get(), nrhs, prhs.get());
      returned = true;
    } catch (const standin::HostError& e) {
      // The identifier must start with the module name and a colon and have something after it:
      // eif_stationary:badInput passes, eif_stationary: alone does not.
      if (e.id.compare(0, prefix.size(), prefix) != 0 || e.id.size() == prefix.size())
        finding(module, c, "host error with identifier '" + e.id + "': " + e.what());
      if (std::string(e.what()).empty()) finding(module, c, "host error '" + e.id + "' without a message");
      error = e.id;
    } catch (const std::exception& e) {
      finding(module, c, std::string("C++ exception escaped the gateway: ") + e.what());
    } catch (...) {
      finding(module, c, "unknown exception escaped the gateway");
    }
  }
  if (verbose) std::fprintf(stderr, "  %s: nrhs %d nlhs %d -> %s\n", module, nrhs, c.nlhs,
                            returned ? "returned" : error.c_str());

  for (std::size_t i = 0; i < c.inputs.size(); ++i)
    if (contentOf(c.inputs[i]) != before[i])
      finding(module, c, "input " + std::to_string(i + 1) + " was modified");

  if (returned) {
    for (int i = 0; i < slots; ++i) {
      // An empty slot is a finding only if that output was requested; with nlhs 0 the first slot
      // may stay empty.
      if (plhs[i] == nullptr) {
        if (i < c.nlhs) finding(module, c, "output " + std::to_string(i + 1) + " was not set");
        continue;
      }
      for (const mxArray* input : c.inputs)
        if (plhs[i] == input) finding(module, c, "an input was returned as output " + std::to_string(i + 1));
      // Two slots sharing one array would make the loop below destroy it twice.
      for (int j = 0; j < i; ++j)
        if (plhs[j] == plhs[i]) finding(module, c, "one array returned twice");
      const std::string problem = check(i, plhs[i]);
      if (!problem.empty()) finding(module, c, "output " + std::to_string(i + 1) + ": " + problem);
    }
    // Outputs must go before the live counts are compared. After an error nothing is destroyed
    // here, so an array the gateway created and did not free counts as left behind.
    for (int i = 0; i < slots; ++i) mxDestroyArray(plhs[i]);
  }
  if (standin::liveBlocks() != blocksBefore)
    finding(module, c, std::to_string(standin::liveBlocks() - blocksBefore) + " mxMalloc blocks not freed" +
                           (returned ? "" : " after error " + error));
  if (standin::liveArrays() != arraysBefore)
    finding(module, c, std::to_string(standin::liveArrays() - arraysBefore) + " arrays left behind" +
                           (returned ? "" : " after error " + error));

  for (mxArray* a : c.inputs) mxDestroyArray(a);
  c.inputs.clear();
}

}  // namespace fuzz
