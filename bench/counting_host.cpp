/*
 * Serves the kernels' memory from malloc and free and counts the requests; releases do not lower
 * the count.
 */
#include "counting_host.h"

#include <cstdio>
#include <cstdlib>

#include "host_services.h"

namespace {
long allocations = 0;
}  // namespace

namespace bench {
long hostAllocations() { return allocations; }
}  // namespace bench

namespace host {
void* allocate(std::size_t bytes) {
  ++allocations;
  // malloc(0) may return null, which would look like exhausted memory.
  return std::malloc(bytes == 0 ? 1 : bytes);
}
void release(void* block) { std::free(block); }
bool interruptPending() { return false; }
void print(const char* text) { std::fputs(text, stdout); }
}  // namespace host
