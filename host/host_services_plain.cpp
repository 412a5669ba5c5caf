// The seam without a host: C library memory and standard output. Used by the
// benchmarks and by programs that call the kernels directly.
#include "host_services.h"

#include <cstdio>
#include <cstdlib>

namespace host {

void* allocate(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

void release(void* block) { std::free(block); }

bool interruptPending() { return false; }

void print(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace host
