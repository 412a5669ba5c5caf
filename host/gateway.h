// Input checks and output hand-over shared by every gateway.
//
// A gateway runs inside the user's MATLAB or Octave session, so it checks
// everything it is given before it touches any data. Each failed check raises
// the host error "<module>:<kind>" with a message that names the argument and
// says what was expected; these functions do not return then.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mex.h"

namespace gateway {

// Raises "<module>:<kind>" with a printf-style message.
[[noreturn]] void fail(const char* module, const char* kind, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// The call must pass between minInputs and maxInputs inputs and ask for at
// most maxOutputs outputs.
void checkArgumentCounts(const char* module, int nlhs, int maxOutputs, int nrhs, int minInputs,
                         int maxInputs);

// A real, full (non-sparse) double array.
void checkRealDouble(const char* module, const mxArray* array, const char* name);

// A real full double array of at least `count` elements.
void checkRealDoubleAtLeast(const char* module, const mxArray* array, const char* name,
                            std::size_t count);

// The element of a real full double scalar: exactly one element, since a
// longer array would have the rest of its elements ignored unseen.
double realScalar(const char* module, const mxArray* array, const char* name);

// An on/off field of an options struct: a logical or real numeric scalar,
// true when nonzero; `name` is the field's name. NaN is refused, as the
// hosts' own `if NaN` refuses it, rather than taken as true.
bool optionSwitch(const char* module, const mxArray* value, const char* name);

// The value of a real, full numeric scalar of any class (double, single,
// int8 ... uint64) as a double, so that a count given as int32(4) or
// single(2) means 4 or 2; false for anything else (logical, char, complex,
// sparse, not exactly one element). The caller checks the range.
bool numericScalar(const mxArray* value, double* out);

// A short text option that must be one of a few words: a char vector (or '')
// of fewer than `capacity` characters, copied into `text`. False for
// anything else, also for text with a NUL in it, which would otherwise read
// as the word before it.
bool readWord(const mxArray* value, char* text, std::size_t capacity);

// Refuses the call ("<module>:badInput") when the environment variable
// EIF_NUM_THREADS is set to anything but a whole number of 1 or more
// (blanks around it allowed; unset or blank means no cap): the cap would
// otherwise be dropped without a word and the call take every core.
void checkThreadCapVariable(const char* module);

// Converts a double to a 32-bit signed integer by truncation toward zero,
// failing when the value is not a number or the truncation is out of range.
std::int32_t truncateToInt32(const char* module, double value, const char* what);

// Hands the created outputs to the host: the host gives room for
// max(nlhs, 1) outputs, so the first ones go into plhs and the others are
// destroyed. Null entries are skipped.
void deliverOutputs(int nlhs, mxArray* plhs[], mxArray* const created[], int count);

// Number of outputs the host has room for: max(nlhs, 1).
int outputSlots(int nlhs);

// The kernels' working memory (host::allocate) comes from the C allocator in
// a MEX module, every block on one list. This frees every block still on it:
// fail() calls it before it raises, and checkArgumentCounts() at the start of
// every call, for blocks of a call that the host aborted with its own error.
void releaseWorkingMemory();

// The byte count of the last request host::allocate could not meet (0 when
// none), for the outOfMemory message; reading it clears it.
std::size_t takeFailedRequest();

// True when `bytes` could be had from the C allocator now (taken and given
// back at once). Outputs are created by the host, which aborts the call with
// its own error when it cannot supply them; probing their total first lets
// the module report outOfMemory itself.
bool memoryAvailable(double bytes);

// Raises "<module>:outOfMemory" naming `what` and the bytes it needed.
[[noreturn]] void failOutOfMemory(const char* module, const char* what, double bytes);

// The outputs of `bytes` in total, or outOfMemory before any is created.
void checkOutputMemory(const char* module, double bytes);

// A real full double array of exactly `count` elements.
void checkRealDoubleCount(const char* module, const mxArray* array, const char* name,
                          std::size_t count);

}  // namespace gateway
