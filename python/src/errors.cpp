/*
 * Formats printf-style arguments into a stack buffer and throws the text as a Python exception, so
 * callers must hold the GIL.
 */
#include "errors.h"

#include <pybind11/pybind11.h>

#include <cstdarg>
#include <cstdio>

namespace eifstdp {
namespace {

[[noreturn]] void raiseText(PyObject* type, const char* module, const char* kind, const char* message) {
  PyErr_Format(type, "%s:%s: %s", module, kind, message);
  // The constructor takes over the pending Python error, so PyErr_Format has to run first.
  throw pybind11::error_already_set();
}

}  // namespace

void raise(PyObject* type, const char* module, const char* kind, const char* format, ...) {
  char message[512];
  va_list args;
  va_start(args, format);
  // Text beyond 511 characters is cut off.
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  raiseText(type, module, kind, message);
}

void badInput(const char* module, const char* format, ...) {
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  raiseText(PyExc_ValueError, module, "badInput", message);
}

}  // namespace eifstdp
