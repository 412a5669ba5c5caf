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

// The first element of a real full double array that is not empty.
double realScalar(const char* module, const mxArray* array, const char* name);

// Converts a double to a 32-bit signed integer by truncation toward zero,
// failing when the value is not a number or the truncation is out of range.
std::int32_t truncateToInt32(const char* module, double value, const char* what);

// Hands the created outputs to the host: the host gives room for
// max(nlhs, 1) outputs, so the first ones go into plhs and the others are
// destroyed. Null entries are skipped.
void deliverOutputs(int nlhs, mxArray* plhs[], mxArray* const created[], int count);

// Number of outputs the host has room for: max(nlhs, 1).
int outputSlots(int nlhs);

}  // namespace gateway
