// Spreading the frequency loop of a solver over threads.
//
// The frequencies of a call are independent and each is computed by the
// same sequence of operations whichever thread takes it, so the outputs do
// not depend on the thread count. The calling thread is thread 0 and the
// only one that reaches the host: it checks for an interrupt before each
// chunk it takes and then tells the others to stop after their current
// chunk. Worker threads touch nothing but the solver's arrays; every scratch
// array they use is allocated by the calling thread before they start and
// released after they have joined.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>

#include "grid_coefficients.h"
#include "host_services.h"

namespace solvers {

// Most threads a call starts, the calling thread included.
constexpr int kMaxThreads = 128;

// The cap that the text of EIF_NUM_THREADS sets: a whole number from 1 up
// (surrounding blanks allowed, capped at kMaxThreads); 0, meaning no cap,
// for no text or anything else.
int threadCapFromText(const char* text);

// The cores the process may run on (its CPU affinity where the system
// tells it, else std::thread::hardware_concurrency(); 1 when unknown), capped by
// EIF_NUM_THREADS. Reads the environment, so only the calling thread calls it.
int availableThreads();

// The threads worth starting: `requested` when positive (a caller's choice),
// otherwise availableThreads() when the call holds at least
// `workPerThread` units of work (grid points times frequencies) for each;
// never more than `chunks`, never fewer than 1.
int threadsFor(int requested, double work, double workPerThread, std::int32_t chunks);

// Runs work(thread, chunk) for every chunk 0 .. chunks-1 on `threads`
// threads, chunks handed out in turn as threads become free. Before each
// chunk it takes, the calling thread asks host::interruptPending()
// checksBefore(chunk) times (once per frequency of the chunk); at the first
// yes no further chunk starts and the call returns interrupted once every
// thread has finished its current chunk. When a thread cannot be started
// the threads already running share the work. `work` must not throw; should
// it, the thread stops taking chunks and the call reports outOfMemory.
template <typename Work, typename Checks>
Status runChunks(int threads, std::int32_t chunks, const Work& work, const Checks& checksBefore) {
  std::atomic<std::int32_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  auto take = [&](int thread) noexcept {
    try {
      for (;;) {
        if (stop.load(std::memory_order_relaxed)) return;
        const std::int32_t chunk = next.fetch_add(1, std::memory_order_relaxed);
        if (chunk >= chunks) return;
        work(thread, chunk);
      }
    } catch (...) {
      failed.store(true);
      stop.store(true);
    }
  };

  threads = std::max(1, std::min(threads, kMaxThreads));
  std::thread workers[kMaxThreads];
  int started = 0;
  for (int t = 1; t < threads; ++t) {
    try {
      workers[t] = std::thread(take, t);
    } catch (const std::system_error&) {
      break;  // the threads that run take the remaining chunks
    }
    ++started;
  }

  bool interrupted = false;
  try {
    for (;;) {
      const std::int32_t chunk = next.fetch_add(1, std::memory_order_relaxed);
      if (chunk >= chunks || stop.load(std::memory_order_relaxed)) break;
      const int checks = checksBefore(chunk);
      for (int c = 0; c < checks && !interrupted; ++c) interrupted = host::interruptPending();
      if (interrupted) {
        stop.store(true);
        break;
      }
      work(0, chunk);
    }
  } catch (...) {
    failed.store(true);
    stop.store(true);
  }
  for (int t = 1; t <= started; ++t) workers[t].join();
  if (failed.load()) return Status::outOfMemory;
  return interrupted ? Status::interrupted : Status::ok;
}

}  // namespace solvers
