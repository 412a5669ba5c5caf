// The seam mapped onto the Python interpreter: the C library's memory (which
// reports failure instead of raising), Python's signal handlers for Ctrl-C
// and a Python callable or sys.stdout for progress lines.
#include <cstdio>
#include <cstdlib>

#include "call_context.h"
#include "host_services.h"

namespace eifstdp {
namespace {
thread_local CallContext* currentCall = nullptr;
}

CallScope::CallScope(CallContext& call) : previous_(currentCall) { currentCall = &call; }

CallScope::~CallScope() { currentCall = previous_; }

void keepPendingError(CallContext& call) {
  call.stopRequested = true;
  if (call.pendingType != nullptr) {
    PyErr_Clear();
    return;
  }
  PyErr_Fetch(&call.pendingType, &call.pendingValue, &call.pendingTraceback);
}

void clearPendingError(CallContext& call) {
  Py_CLEAR(call.pendingType);
  Py_CLEAR(call.pendingValue);
  Py_CLEAR(call.pendingTraceback);
}

}  // namespace eifstdp

namespace host {

void* allocate(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

void release(void* block) { std::free(block); }

bool interruptPending() {
  eifstdp::CallContext* call = eifstdp::currentCall;
  if (call == nullptr) return false;
  if (call->stopRequested) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now - call->lastSignalCheck < std::chrono::milliseconds(10)) return false;
  call->lastSignalCheck = now;
  // Signal handlers run only here, on the calling thread with the GIL, and
  // only on the main thread does Python run them at all; elsewhere Ctrl-C
  // waits for the main thread as any Python code would.
  const PyGILState_STATE gil = PyGILState_Ensure();
  if (PyErr_CheckSignals() != 0) eifstdp::keepPendingError(*call);
  PyGILState_Release(gil);
  return call->stopRequested;
}

void print(const char* text) {
  eifstdp::CallContext* call = eifstdp::currentCall;
  if (call == nullptr) {
    std::fputs(text, stdout);
    std::fflush(stdout);
    return;
  }
  const PyGILState_STATE gil = PyGILState_Ensure();
  PyObject* result = nullptr;
  if (call->printer != nullptr) {
    result = PyObject_CallFunction(call->printer, "s", text);
  } else {
    PyObject* out = PySys_GetObject("stdout");  // borrowed
    if (out != nullptr && out != Py_None) {
      result = PyObject_CallMethod(out, "write", "s", text);
      if (result != nullptr) {
        Py_DECREF(result);
        result = PyObject_CallMethod(out, "flush", nullptr);
      }
    } else {
      result = Py_None;
      Py_INCREF(result);
    }
  }
  if (result == nullptr)
    eifstdp::keepPendingError(*call);
  else
    Py_DECREF(result);
  PyGILState_Release(gil);
}

}  // namespace host
