// The seam mapped onto the MEX API of MATLAB, Octave or the stand-in host.
#include "host_services.h"

#include <cstdlib>
#include <mutex>

#include "gateway.h"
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

namespace {

// Working memory comes from the C allocator in MATLAB and Octave: their
// mxMalloc ends the call with the host's own error when memory runs out
// (Octave: "failed to allocate N bytes"), which would leave the module no
// way to report <module>:outOfMemory. The stand-in's mxMalloc returns null
// and counts blocks for the leak tests, so it is kept there.
void* rawAllocate(std::size_t bytes) {
#if defined(HOST_STANDIN)
  return mxMalloc(bytes);
#else
  return std::malloc(bytes);
#endif
}

void rawRelease(void* block) {
#if defined(HOST_STANDIN)
  mxFree(block);
#else
  std::free(block);
#endif
}

// Every live block carries a header linking it into one list, so that the
// blocks of a call the host aborted (an error raised past the kernel's own
// release paths) can still be found and freed. 64 bytes keep the caller's
// memory aligned as the allocator's.
struct BlockHeader {
  BlockHeader* previous;
  BlockHeader* next;
  unsigned char padding[64 - 2 * sizeof(void*)];
};
static_assert(sizeof(BlockHeader) == 64, "the header keeps the allocator's alignment");

std::mutex registryMutex;
BlockHeader* liveList = nullptr;
std::size_t failedBytes = 0;

void link(BlockHeader* header) {
  std::lock_guard<std::mutex> lock(registryMutex);
  header->previous = nullptr;
  header->next = liveList;
  if (liveList != nullptr) liveList->previous = header;
  liveList = header;
}

void unlink(BlockHeader* header) {
  std::lock_guard<std::mutex> lock(registryMutex);
  if (header->previous != nullptr)
    header->previous->next = header->next;
  else
    liveList = header->next;
  if (header->next != nullptr) header->next->previous = header->previous;
}

}  // namespace

namespace gateway {

void releaseWorkingMemory() {
  for (;;) {
    BlockHeader* header;
    {
      std::lock_guard<std::mutex> lock(registryMutex);
      header = liveList;
      if (header == nullptr) return;
      liveList = header->next;
      if (liveList != nullptr) liveList->previous = nullptr;
    }
    rawRelease(header);
  }
}

std::size_t takeFailedRequest() {
  std::lock_guard<std::mutex> lock(registryMutex);
  const std::size_t bytes = failedBytes;
  failedBytes = 0;
  return bytes;
}

bool memoryAvailable(double bytes) {
  // No process has more than 2^47 bytes of address space on today's
  // machines; asking for more would only trouble a sanitizer's allocator.
  if (!(bytes < 140737488355328.0)) return false;
  if (bytes <= 0.0) return true;
  void* probe = rawAllocate(static_cast<std::size_t>(bytes));
  if (probe == nullptr) return false;
  rawRelease(probe);
  return true;
}

}  // namespace gateway

namespace host {

void* allocate(std::size_t bytes) {
  const std::size_t wanted = bytes == 0 ? 1 : bytes;
  void* raw = wanted <= static_cast<std::size_t>(-1) - sizeof(BlockHeader)
                  ? rawAllocate(wanted + sizeof(BlockHeader))
                  : nullptr;
  if (raw == nullptr) {
    std::lock_guard<std::mutex> lock(registryMutex);
    failedBytes = wanted;
    return nullptr;
  }
  BlockHeader* header = static_cast<BlockHeader*>(raw);
  link(header);
  return header + 1;
}

void release(void* block) {
  if (block == nullptr) return;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  unlink(header);
  rawRelease(header);
}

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
