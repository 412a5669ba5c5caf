/*
 * Decides how many threads a frequency loop gets. A caller's positive request is kept up to the
 * hard limits; otherwise the allowed cores, lowered by EIF_NUM_THREADS, are cut to what the work
 * justifies.
 */
#include "frequency_threads.h"

#include <cstdlib>

#if defined(__linux__)
#include <sched.h>
#endif

namespace solvers {

namespace {

// The cores this process may run on: a cpuset (taskset, Slurm, a container)
// allows fewer than the machine has, and threads beyond them only take turns.
unsigned coresAllowed() {
#if defined(__linux__)
  cpu_set_t allowed;
  // Fails when the machine has more cores than cpu_set_t can hold; the library's count is then
  // used.
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  return std::thread::hardware_concurrency();
}

}  // namespace

int threadCapFromText(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  long value = 0;
  bool digits = false;
  for (; *text >= '0' && *text <= '9'; ++text) {
    digits = true;
    // Clamping at each digit keeps long numbers from overflowing: "1000" goes 1, 10, 100, 128.
    value = std::min<long>(value * 10 + (*text - '0'), kMaxThreads);
  }
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
  // Trailing characters void the whole text, so "4x" sets no cap rather than 4.
  if (!digits || *text != '\0' || value < 1) return 0;
  return static_cast<int>(value);
}

int availableThreads() {
  const unsigned hardware = coresAllowed();
  int threads = hardware == 0 ? 1 : static_cast<int>(std::min<unsigned>(hardware, kMaxThreads));
  const int cap = threadCapFromText(std::getenv("EIF_NUM_THREADS"));
  if (cap > 0) threads = std::min(threads, cap);
  return threads;
}

int threadsFor(int requested, double work, double workPerThread, std::int32_t chunks) {
  int threads = requested;
  if (threads <= 0) {
    threads = availableThreads();
    const double worthwhile = work / workPerThread;
    // Compared as doubles before the cast, so a huge quotient is never converted; 2.5 shares of
    // work give 2 threads.
    if (worthwhile < threads) threads = worthwhile < 1.0 ? 1 : static_cast<int>(worthwhile);
  }
  threads = std::min(threads, kMaxThreads);
  if (chunks < threads) threads = chunks;
  // Zero chunks still yield the calling thread.
  return threads < 1 ? 1 : threads;
}

}  // namespace solvers
