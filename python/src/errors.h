// Python exceptions that carry the identifiers of the MEX modules in their
// text ("plastnet:badInput: ..."), so that one search finds an error in
// either host.
#pragma once

#include <Python.h>

namespace eifstdp {

// Sets a Python error of `type` with the text "<module>:<kind>: <message>"
// and throws pybind11::error_already_set.
[[noreturn]] void raise(PyObject* type, const char* module, const char* kind, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// ValueError "<module>:badInput: ...".
[[noreturn]] void badInput(const char* module, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

}  // namespace eifstdp
