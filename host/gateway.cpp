/*
 * Checks and converts the arguments of a MEX call and hands its outputs back to MATLAB. The checks
 * report through fail, which ends the call, so the code after a check can rely on what it tested.
 * numericScalar and readWord instead return false and leave the response to their caller.
 * checkArgumentCounts also clears state kept between calls, so it belongs ahead of the other
 * checks.
 */
#include "gateway.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gateway {

// Longer text is cut to the buffers, 95 characters for the identifier and 511 for the message.
void fail(const char* module, const char* kind, const char* format, ...) {
  char identifier[96];
  std::snprintf(identifier, sizeof identifier, "%s:%s", module, kind);
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // Control never returns to the caller, so working memory is released here. The message is
  // formatted first, while arguments that point into that memory can still be read.
  releaseWorkingMemory();
  // The message goes through "%s" so that no user text is read as a format.
  mexErrMsgIdAndTxt(identifier, "%s", message);
  // mexErrMsgIdAndTxt does not return; this keeps [[noreturn]] honest on hosts
  // whose header does not say so.
  std::abort();
}

void checkArgumentCounts(const char* module, int nlhs, int maxOutputs, int nrhs, int minInputs,
                         int maxInputs) {
  // Both calls come before the count tests, so a call refused for its counts has also dropped what
  // an earlier one left.
  releaseWorkingMemory();
  takeFailedRequest();
  if (nrhs < minInputs || nrhs > maxInputs) {
    if (minInputs == maxInputs)
      fail(module, "nargin", "expected %d inputs, got %d", minInputs, nrhs);
    fail(module, "nargin", "expected %d to %d inputs, got %d", minInputs, maxInputs, nrhs);
  }
  if (nlhs > maxOutputs)
    fail(module, "nargout", "at most %d outputs are returned, %d were requested", maxOutputs, nlhs);
}

void checkRealDouble(const char* module, const mxArray* array, const char* name) {
  if (array == nullptr || !mxIsDouble(array) || mxIsComplex(array) || mxIsSparse(array))
    fail(module, "badInput", "%s must be a real, full double array", name);
}

// Only the element count is tested, not the shape, and extra elements are accepted.
void checkRealDoubleAtLeast(const char* module, const mxArray* array, const char* name,
                            std::size_t count) {
  checkRealDouble(module, array, name);
  std::size_t have = static_cast<std::size_t>(mxGetNumberOfElements(array));
  if (have < count)
    fail(module, "badInput", "%s must have at least %zu elements, it has %zu", name, count, have);
}

double realScalar(const char* module, const mxArray* array, const char* name) {
  checkRealDoubleCount(module, array, name, 1);
  return mxGetPr(array)[0];
}

// Rounds toward zero: 2.9 gives 2 and -2.9 gives -2. The test is negated so that NaN, which fails
// both comparisons, is refused before the cast, where it would be undefined behaviour.
std::int32_t truncateToInt32(const char* module, double value, const char* what) {
  // The open interval (-2^31 - 1, 2^31) is exactly what truncates into range.
  if (!(value > -2147483649.0 && value < 2147483648.0))
    fail(module, "badInput", "%s (%g) is outside the 32-bit integer range", what, value);
  return static_cast<std::int32_t>(value);
}

void failOutOfMemory(const char* module, const char* what, double bytes) {
  fail(module, "outOfMemory", "not enough memory for %s: %.0f bytes could not be had", what, bytes);
}

void checkOutputMemory(const char* module, double bytes) {
  if (!memoryAvailable(bytes)) failOutOfMemory(module, "the outputs", bytes);
}

void checkRealDoubleCount(const char* module, const mxArray* array, const char* name,
                          std::size_t count) {
  checkRealDouble(module, array, name);
  const std::size_t have = static_cast<std::size_t>(mxGetNumberOfElements(array));
  if (have != count)
    fail(module, "badInput", "%s must have exactly %zu element%s, it has %zu", name, count,
         count == 1 ? "" : "s", have);
}

// Logicals are taken first because numericScalar has no case for their class. Any nonzero number
// counts as true, 0.5 included; NaN is refused separately since it would compare unequal to zero.
bool optionSwitch(const char* module, const mxArray* value, const char* name) {
  if (mxIsLogical(value) && mxGetNumberOfElements(value) == 1 && !mxIsSparse(value))
    return mxIsLogicalScalarTrue(value);
  double x = 0.0;
  if (!numericScalar(value, &x))
    fail(module, "badInput", "options.%s must be true or false (a logical or numeric scalar)", name);
  if (std::isnan(x)) fail(module, "badInput", "options.%s must be true or false, got NaN", name);
  return x != 0.0;
}

namespace {

// T must match the array's class and the array must hold an element; numericScalar ensures both.
template <typename T>
double firstElement(const mxArray* array) {
  T value;
  std::memcpy(&value, mxGetData(array), sizeof value);
  return static_cast<double>(value);
}

}  // namespace

// On false, out is left untouched. 64-bit integers beyond 2^53 may be rounded in the conversion to
// double.
bool numericScalar(const mxArray* value, double* out) {
  if (value == nullptr || mxGetNumberOfElements(value) != 1 || mxIsComplex(value) || mxIsSparse(value))
    return false;
  switch (mxGetClassID(value)) {
    case mxDOUBLE_CLASS: *out = firstElement<double>(value); return true;
    case mxSINGLE_CLASS: *out = firstElement<float>(value); return true;
    case mxINT8_CLASS: *out = firstElement<std::int8_t>(value); return true;
    case mxUINT8_CLASS: *out = firstElement<std::uint8_t>(value); return true;
    case mxINT16_CLASS: *out = firstElement<std::int16_t>(value); return true;
    case mxUINT16_CLASS: *out = firstElement<std::uint16_t>(value); return true;
    case mxINT32_CLASS: *out = firstElement<std::int32_t>(value); return true;
    case mxUINT32_CLASS: *out = firstElement<std::uint32_t>(value); return true;
    case mxINT64_CLASS: *out = firstElement<std::int64_t>(value); return true;
    case mxUINT64_CLASS: *out = firstElement<std::uint64_t>(value); return true;
    default: return false;
  }
}

// capacity must be at least 1, since text is emptied before any test.
bool readWord(const mxArray* value, char* text, std::size_t capacity) {
  text[0] = '\0';
  if (value == nullptr || !mxIsChar(value) || mxGetNumberOfDimensions(value) != 2) return false;
  const std::size_t length = static_cast<std::size_t>(mxGetNumberOfElements(value));
  // An equal length is refused too, as the terminator needs a place. Rows and columns both pass,
  // and so does an empty 0-by-0 array, giving an empty word.
  if (length >= capacity || (length > 1 && mxGetM(value) != 1 && mxGetN(value) != 1)) return false;
  if (mxGetString(value, text, static_cast<mwSize>(capacity)) != 0) return false;
  // A character of code zero inside the array would end the C string early, so the lengths must
  // agree.
  return std::strlen(text) == length;
}

void checkThreadCapVariable(const char* module) {
  const char* text = std::getenv("EIF_NUM_THREADS");
  if (text == nullptr) return;
  // The grammar the kernels read the cap with: blanks or tabs, digits, then
  // blanks, tabs or line ends. Nothing but blanks is no cap.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const char* p = text;
  while (blank(*p)) ++p;
  if (*p == '\0') return;
  // The scan restarts because line ends are allowed only after the digits: a lone newline means no
  // cap, but a newline before 4 is refused.
  p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool positive = false;
  // The digits are never converted, so a long number cannot overflow here. "04" passes, "00" fails
  // for want of a nonzero digit, and "4 2" fails at the 2.
  for (; *p >= '0' && *p <= '9'; ++p) positive = positive || *p != '0';
  while (blank(*p)) ++p;
  if (*p != '\0' || !positive)
    fail(module, "badInput",
         "the environment variable EIF_NUM_THREADS must be a whole number of 1 or more (the most threads a "
         "call takes, e.g. setenv('EIF_NUM_THREADS', '4')), or blank or unset for no cap; it is '%.40s'",
         text);
}

// MATLAB provides plhs[0] even when nlhs is 0, so one value can always be returned.
int outputSlots(int nlhs) { return nlhs > 1 ? nlhs : 1; }

// Takes ownership of each created array: with nlhs 1 and count 3, the first is returned and the
// other two are destroyed.
void deliverOutputs(int nlhs, mxArray* plhs[], mxArray* const created[], int count) {
  const int slots = outputSlots(nlhs);
  for (int i = 0; i < count; ++i) {
    if (i < slots)
      plhs[i] = created[i];
    else if (created[i] != nullptr)
      mxDestroyArray(created[i]);
  }
}

}  // namespace gateway
