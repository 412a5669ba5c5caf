// A small in-process host: arrays are plain heap objects, errors are C++
// exceptions. It checks the gateways' use of the API as strictly as it can
// (destroying an unknown array or freeing an unknown block aborts the test).
#include "mex.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

// One type serves every class: classId and sparse decide which members count. makeArray builds
// each one and enters it in arrays(), the register that requireLive consults, and mxDestroyArray
// takes it out again.
struct mxArray {
  mxClassID classId = mxDOUBLE_CLASS;
  bool complex = false;
  bool sparse = false;
  // At least two entries once makeArray is done, so mxGetM can read dims[0] without a check.
  std::vector<mwSize> dims;
  std::vector<unsigned char> real;  // element storage of the class
  std::vector<double> imag;         // only for complex double
  // Sparse arrays: compressed columns, real (and imag) holding nzmax values.
  std::vector<mwIndex> jc, ir;
  // The struct owns these values and mxDestroyArray destroys them with it. A null value is a field
  // that was declared but not set.
  std::map<std::string, mxArray*> fields;  // 1-by-1 structs only
  // Keeps a field's value out of liveArrays(): a struct holding two arrays counts as one.
  bool ownedByStruct = false;
};

namespace {

// Lookups compare addresses only, so requireLive can test a pointer without reading what it points
// to.
std::set<const mxArray*>& arrays() {
  static std::set<const mxArray*> live;
  return live;
}

std::set<void*>& blocks() {
  static std::set<void*> live;
  return live;
}

// Negative: off. Above zero: that many more calls succeed. At zero each call fails, until
// failAllocationsAfter sets a new count.
long allocationsBeforeFailure = -1;
std::size_t largestBlock = 0;
long checksBeforeInterrupt = -1;
std::string printed;

// Classes without raw element storage here, such as structs and cells, give 0, so their real stays
// empty and mxGetPr returns null for them.
std::size_t elementSize(mxClassID id) {
  switch (id) {
    case mxDOUBLE_CLASS: case mxINT64_CLASS: case mxUINT64_CLASS: return 8;
    case mxSINGLE_CLASS: case mxINT32_CLASS: case mxUINT32_CLASS: return 4;
    case mxINT16_CLASS: case mxUINT16_CLASS: case mxCHAR_CLASS: return 2;
    case mxINT8_CLASS: case mxUINT8_CLASS: case mxLOGICAL_CLASS: return 1;
    default: return 0;
  }
}

std::size_t countOf(const std::vector<mwSize>& dims) {
  std::size_t count = 1;
  for (mwSize d : dims) count *= d;
  return count;
}

// Like the real hosts, trailing singleton dimensions beyond the second are dropped.
mxArray* makeArray(mxClassID id, std::vector<mwSize> dims, bool complex) {
  while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
  while (dims.size() < 2) dims.push_back(1);
  // By now dims {4, 3, 1} has become {4, 3} and {5} has become {5, 1}.
  auto* a = new mxArray;
  a->classId = id;
  a->complex = complex;
  a->dims = dims;
  // Zero-filled bytes: a 2-by-3 int16 array takes 6 * 2 = 12.
  a->real.assign(countOf(dims) * elementSize(id), 0);
  if (complex) a->imag.assign(countOf(dims), 0.0);
  arrays().insert(a);
  return a;
}

// Aborts instead of throwing, so a test that catches HostError cannot take misuse of the API for
// an expected error.
void requireLive(const mxArray* a, const char* what) {
  if (a == nullptr || arrays().count(a) == 0) {
    std::fprintf(stderr, "stand-in host: %s on an array it does not know\n", what);
    std::abort();
  }
}

}  // namespace

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity) {
  return makeArray(mxDOUBLE_CLASS, {m, n}, complexity == mxCOMPLEX);
}

mxArray* mxCreateDoubleScalar(double value) {
  mxArray* a = makeArray(mxDOUBLE_CLASS, {1, 1}, false);
  std::memcpy(a->real.data(), &value, sizeof value);
  return a;
}

mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classId, mxComplexity complexity) {
  // imag holds doubles only, so a complex request for another class yields a real array.
  return makeArray(classId, {m, n}, complexity == mxCOMPLEX && classId == mxDOUBLE_CLASS);
}

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classId,
                              mxComplexity complexity) {
  return makeArray(classId, std::vector<mwSize>(dims, dims + ndim),
                   complexity == mxCOMPLEX && classId == mxDOUBLE_CLASS);
}

mxArray* mxCreateLogicalMatrix(mwSize m, mwSize n) { return makeArray(mxLOGICAL_CLASS, {m, n}, false); }

mxArray* mxCreateString(const char* text) {
  std::size_t length = std::strlen(text);
  // Empty text becomes 0-by-0 and "abc" 1-by-3. No terminator is stored, so the element count is
  // the text length.
  mxArray* a = makeArray(mxCHAR_CLASS, {length ? 1u : 0u, length}, false);
  for (std::size_t i = 0; i < length; ++i) {
    // Going through unsigned char avoids sign extension where char is signed: byte 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    char16_t c = static_cast<unsigned char>(text[i]);
    std::memcpy(a->real.data() + 2 * i, &c, 2);
  }
  return a;
}

// A sparse double matrix as the hosts store it: n+1 column starts (all 0, no
// entries yet) and room for nzmax (at least 1) rows and values, which callers
// fill through mxGetJc, mxGetIr and mxGetPr.
mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity) {
  // With room for one entry at least, ir and real are never empty, so mxGetIr and mxGetPr give
  // usable pointers even for a matrix without entries.
  if (nzmax == 0) nzmax = 1;
  // Built as 0-by-0 and given its size afterwards, because makeArray would allocate dense storage:
  // 100000 by 100000 doubles would take 80 GB.
  mxArray* a = makeArray(mxDOUBLE_CLASS, {0, 0}, false);
  a->dims = {m, n};
  a->complex = complexity == mxCOMPLEX;
  a->sparse = true;
  a->jc.assign(n + 1, 0);
  a->ir.assign(nzmax, 0);
  a->real.assign(nzmax * sizeof(double), 0);
  if (a->complex) a->imag.assign(nzmax, 0.0);
  return a;
}

mwIndex* mxGetJc(const mxArray* a) {
  requireLive(a, "mxGetJc");
  // Null for a full array. The const_cast lets callers fill the column starts through the returned
  // pointer.
  return a->sparse ? const_cast<mwIndex*>(a->jc.data()) : nullptr;
}

mwIndex* mxGetIr(const mxArray* a) {
  requireLive(a, "mxGetIr");
  return a->sparse ? const_cast<mwIndex*>(a->ir.data()) : nullptr;
}

mwSize mxGetNzmax(const mxArray* a) {
  requireLive(a, "mxGetNzmax");
  // For a sparse array this is the room allocated, not the number of entries in use.
  return a->sparse ? a->ir.size() : mxGetNumberOfElements(a);
}

mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** fieldNames) {
  mxArray* a = makeArray(mxSTRUCT_CLASS, {m, n}, false);
  // Declared names exist at once with null values, so they count in mxGetNumberOfFields; a
  // repeated name gives one field.
  for (int f = 0; f < nfields; ++f) a->fields[fieldNames[f]] = nullptr;
  return a;
}

// Ownership of value passes to the struct, and a value already in the slot is destroyed, which
// ends any pointer to it. The value must not sit in another field too, or mxDestroyArray would
// reach it twice. The index is ignored.
void mxSetField(mxArray* array, mwIndex, const char* field, mxArray* value) {
  requireLive(array, "mxSetField");
  mxArray*& slot = array->fields[field];
  if (slot) mxDestroyArray(slot);
  slot = value;
  if (value) value->ownedByStruct = true;
}

// Destroys field values first, recursively. A caller that has already destroyed a field's value
// itself makes the recursive call abort in requireLive.
void mxDestroyArray(mxArray* array) {
  if (array == nullptr) return;
  requireLive(array, "mxDestroyArray");
  for (auto& field : array->fields) {
    if (field.second) {
      field.second->ownedByStruct = false;
      mxDestroyArray(field.second);
    }
  }
  arrays().erase(array);
  delete array;
}

mxClassID mxGetClassID(const mxArray* a) { requireLive(a, "mxGetClassID"); return a->classId; }
// Also true for sparse arrays, so code that needs full storage must ask mxIsSparse as well.
bool mxIsDouble(const mxArray* a) { return mxGetClassID(a) == mxDOUBLE_CLASS; }
bool mxIsComplex(const mxArray* a) { requireLive(a, "mxIsComplex"); return a->complex; }
bool mxIsSparse(const mxArray* a) { requireLive(a, "mxIsSparse"); return a->sparse; }
bool mxIsStruct(const mxArray* a) { return mxGetClassID(a) == mxSTRUCT_CLASS; }
bool mxIsLogical(const mxArray* a) { return mxGetClassID(a) == mxLOGICAL_CLASS; }
bool mxIsChar(const mxArray* a) { return mxGetClassID(a) == mxCHAR_CLASS; }
// Goes by the dimensions: a 3-by-3 sparse matrix without entries is not empty.
bool mxIsEmpty(const mxArray* a) { return mxGetNumberOfElements(a) == 0; }

bool mxIsLogicalScalarTrue(const mxArray* a) {
  // The element count is tested before real[0] is read, since an empty logical array has no bytes.
  return mxIsLogical(a) && mxGetNumberOfElements(a) == 1 && a->real[0] != 0;
}

mwSize mxGetM(const mxArray* a) { requireLive(a, "mxGetM"); return a->dims[0]; }

// Folds all dimensions after the first into one: 2-by-3-by-4 gives 12.
mwSize mxGetN(const mxArray* a) {
  requireLive(a, "mxGetN");
  mwSize n = 1;
  for (std::size_t i = 1; i < a->dims.size(); ++i) n *= a->dims[i];
  return n;
}

mwSize mxGetNumberOfElements(const mxArray* a) { requireLive(a, "mxGetNumberOfElements"); return countOf(a->dims); }
std::size_t mxGetElementSize(const mxArray* a) { requireLive(a, "mxGetElementSize"); return elementSize(a->classId); }
mwSize mxGetNumberOfDimensions(const mxArray* a) { requireLive(a, "mxGetNumberOfDimensions"); return a->dims.size(); }
const mwSize* mxGetDimensions(const mxArray* a) { requireLive(a, "mxGetDimensions"); return a->dims.data(); }

// Like the real hosts, the data pointers of an empty array may be null; the
// pointers of a non-double array are its raw data.
double* mxGetPr(const mxArray* a) {
  requireLive(a, "mxGetPr");
  return a->real.empty() ? nullptr : reinterpret_cast<double*>(const_cast<unsigned char*>(a->real.data()));
}

double* mxGetPi(const mxArray* a) {
  requireLive(a, "mxGetPi");
  return a->imag.empty() ? nullptr : const_cast<double*>(a->imag.data());
}

void* mxGetData(const mxArray* a) { return mxGetPr(a); }

double mxGetScalar(const mxArray* a) {
  requireLive(a, "mxGetScalar");
  // Only doubles are read; a logical or int32 scalar gives 0.0.
  if (a->real.empty() || a->classId != mxDOUBLE_CLASS) return 0.0;
  double value;
  std::memcpy(&value, a->real.data(), sizeof value);
  return value;
}

mxArray* mxGetField(const mxArray* a, mwIndex index, const char* field) {
  requireLive(a, "mxGetField");
  if (a->classId != mxSTRUCT_CLASS || index != 0) return nullptr;
  auto it = a->fields.find(field);
  // Null means either an unknown name or a field not yet set.
  return it == a->fields.end() ? nullptr : it->second;
}

// Fields are numbered in the order of their names (the real hosts keep the
// order of creation; gateways must not depend on either).
int mxGetNumberOfFields(const mxArray* a) {
  requireLive(a, "mxGetNumberOfFields");
  return a->classId == mxSTRUCT_CLASS ? static_cast<int>(a->fields.size()) : 0;
}

// Returns end() for a bad number or a non-struct, which both callers turn into null. They call
// requireLive first, as this does not.
static std::map<std::string, mxArray*>::const_iterator fieldNumber(const mxArray* a, int number) {
  if (a->classId != mxSTRUCT_CLASS || number < 0 || number >= static_cast<int>(a->fields.size()))
    return a->fields.end();
  auto it = a->fields.begin();
  std::advance(it, number);
  return it;
}

const char* mxGetFieldNameByNumber(const mxArray* a, int number) {
  requireLive(a, "mxGetFieldNameByNumber");
  auto it = fieldNumber(a, number);
  // Points into the map's key, so it lasts only as long as the struct.
  return it == a->fields.end() ? nullptr : it->first.c_str();
}

mxArray* mxGetFieldByNumber(const mxArray* a, mwIndex index, int number) {
  requireLive(a, "mxGetFieldByNumber");
  auto it = fieldNumber(a, number);
  return index != 0 || it == a->fields.end() ? nullptr : it->second;
}

// Like the hosts: 1 (and an empty or cut text) when the buffer is too short
// or the array is not text.
int mxGetString(const mxArray* a, char* buffer, mwSize length) {
  requireLive(a, "mxGetString");
  // With no room even for the terminator, the buffer is left untouched.
  if (length == 0) return 1;
  buffer[0] = '\0';
  if (a->classId != mxCHAR_CLASS) return 1;
  const std::size_t count = countOf(a->dims);
  std::size_t i = 0;
  // One place is kept for the terminator: "abcd" into a buffer of 3 gives "ab" and returns 1; it
  // needs 5 to return 0.
  for (; i < count && i + 1 < length; ++i) {
    char16_t c;
    std::memcpy(&c, a->real.data() + 2 * i, 2);
    buffer[i] = static_cast<char>(c);
  }
  buffer[i] = '\0';
  return i < count ? 1 : 0;
}

mwIndex mxCalcSingleSubscript(const mxArray* a, mwSize nsubs, const mwIndex* subs) {
  requireLive(a, "mxCalcSingleSubscript");
  mwIndex index = 0;
  mwIndex stride = 1;
  for (mwSize d = 0; d < nsubs; ++d) {
    index += subs[d] * stride;
    // Column-major and zero-based: in a 3-by-4 array, subscripts {2, 1} give 2 + 1 * 3 = 5.
    // Dimensions beyond the stored ones count as 1.
    stride *= d < a->dims.size() ? a->dims[d] : 1;
  }
  return index;
}

void* mxMalloc(std::size_t bytes) {
  // Recorded before the failure test, so takeLargestBlock() also reports requests that were
  // refused.
  if (bytes > largestBlock) largestBlock = bytes;
  if (allocationsBeforeFailure == 0) return nullptr;
  if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
  // A request for 0 bytes still gets a block of its own, so null always means failure.
  void* block = std::malloc(bytes ? bytes : 1);
  if (block) blocks().insert(block);
  return block;
}

void* mxCalloc(std::size_t count, std::size_t bytes) {
  // Catches a product that would wrap round to a small size. It returns before mxMalloc, so
  // neither the largest block nor the failure countdown changes.
  if (bytes != 0 && count > static_cast<std::size_t>(-1) / bytes) return nullptr;
  void* block = mxMalloc(count * bytes);
  if (block) std::memset(block, 0, count * bytes);
  return block;
}

void mxFree(void* block) {
  if (block == nullptr) return;
  // Erasing finds nothing for a block already freed as well as for a foreign one, so both abort
  // before std::free sees them.
  if (blocks().erase(block) == 0) {
    std::fprintf(stderr, "stand-in host: mxFree of a block it did not hand out\n");
    std::abort();
  }
  std::free(block);
}

void mexErrMsgIdAndTxt(const char* id, const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // HostError copies the text, which it must, as the message buffer goes when the stack unwinds.
  // Text beyond 1023 characters is cut.
  throw standin::HostError(id, message);
}

int mexPrintf(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  printed += text;
  // This is the full formatted length, even when the recorded text was cut to 1023 characters.
  return length;
}

void mexWarnMsgIdAndTxt(const char* id, const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  printed += std::string("warning(") + id + "): " + message + "\n";
}

// Commands are not run; each one reports success.
int mexEvalString(const char*) { return 0; }

namespace standin {

long liveBlocks() { return static_cast<long>(blocks().size()); }

std::size_t takeLargestBlock() {
  const std::size_t largest = largestBlock;
  largestBlock = 0;
  return largest;
}
long liveArrays() {
  long count = 0;
  for (const mxArray* a : arrays()) count += a->ownedByStruct ? 0 : 1;
  return count;
}
void failAllocationsAfter(long count) { allocationsBeforeFailure = count; }
void interruptAfterChecks(long count) { checksBeforeInterrupt = count; }

bool consumeInterruptCheck() {
  if (checksBeforeInterrupt < 0) return false;
  // Fires once and switches itself off: after a count of 2, two checks return false, the third
  // true and later ones false.
  if (checksBeforeInterrupt == 0) { checksBeforeInterrupt = -1; return true; }
  --checksBeforeInterrupt;
  return false;
}

std::string takePrinted() {
  std::string text;
  // The swap hands over the text and leaves printed empty for the next call.
  text.swap(printed);
  return text;
}

}  // namespace standin
