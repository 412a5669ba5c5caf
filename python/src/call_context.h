// The state of one call from Python into a kernel, seen by the host seam.
//
// A kernel runs with the GIL released so that other Python threads go on.
// It reaches the host (interrupt checks, progress lines) only from the thread
// that called it; that thread registers its call here, and the seam takes the
// GIL back for the moment it needs Python. Worker threads of a kernel find no
// call registered and never touch Python.
#pragma once

#include <Python.h>

#include <chrono>

namespace eifstdp {

struct CallContext;
void clearPendingError(CallContext& call);

// Lives on the calling thread's stack, so it is destroyed with the GIL held.
struct CallContext {
  CallContext() = default;
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;
  ~CallContext() { clearPendingError(*this); }

  PyObject* printer = nullptr;  // callable taking one line of text; null: sys.stdout
  bool stopRequested = false;   // a signal handler or the printer raised
  // When the signal handlers last ran: they run at most every few
  // milliseconds, since taking the GIL can wait for another thread's turn.
  std::chrono::steady_clock::time_point lastSignalCheck = std::chrono::steady_clock::now();
  PyObject* pendingType = nullptr;  // the exception that stopped the call, owned
  PyObject* pendingValue = nullptr;
  PyObject* pendingTraceback = nullptr;
};

// Registers `call` for the calling thread for the lifetime of the scope.
class CallScope {
 public:
  explicit CallScope(CallContext& call);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  CallContext* previous_;
};

// With the GIL held: keeps the Python error now set in `call` and asks the
// kernel to stop at its next interrupt check. A later error does not
// replace the first.
void keepPendingError(CallContext& call);

// With the GIL held: drops the kept error, if any.
void clearPendingError(CallContext& call);

}  // namespace eifstdp
