// The one seam between the numerical kernels and whatever hosts them.
//
// Kernels take their working memory, print and look for a user interrupt only
// through these functions. In a MEX module they map to the host's allocator,
// printing and Ctrl-C state (host_services_mex.cpp); without a host they map
// to the C library (host_services_plain.cpp). Kernels never include mex.h.
#pragma once

#include <cstddef>

namespace host {

// Working memory. Returns nullptr when the memory cannot be had (a host may
// instead abort the call with its own error; its allocator then releases
// every block of the call).
void* allocate(std::size_t bytes);
void release(void* block);

// True when the user asked to stop the computation (Ctrl-C). Cheap enough to
// call every few milliseconds, not every inner iteration.
bool interruptPending();

// One line of text for the user, shown at once.
void print(const char* text);

}  // namespace host
