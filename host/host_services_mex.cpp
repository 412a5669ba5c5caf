// The seam mapped onto the MEX API of MATLAB, Octave or the stand-in host.
#include "host_services.h"

#include "mex.h"

#if defined(HOST_OCTAVE)
#include <csignal>
#include <octave/quit.h>
#elif defined(HOST_STANDIN)
// standin::consumeInterruptCheck comes with the stand-in's mex.h.
#elif defined(MATLAB_MEX_FILE)
// Not in MATLAB's public headers, but exported by libut and the usual way
// for a MEX file to notice Ctrl-C.
extern "C" bool utIsInterruptPending(void);
#endif

namespace host {

void* allocate(std::size_t bytes) { return mxMalloc(bytes == 0 ? 1 : bytes); }

void release(void* block) { mxFree(block); }

bool interruptPending() {
#if defined(HOST_OCTAVE)
  // The interrupt is taken over here: the module stops with its own error,
  // and Octave must not raise a second one for the same Ctrl-C afterwards.
  if (octave_interrupt_state > 0) {
    octave_interrupt_state = 0;
    return true;
  }
  return false;
#elif defined(HOST_STANDIN)
  return standin::consumeInterruptCheck();
#elif defined(MATLAB_MEX_FILE)
  return utIsInterruptPending();
#else
  return false;
#endif
}

void print(const char* text) {
  mexPrintf("%s", text);
  mexEvalString("drawnow;");
}

}  // namespace host
