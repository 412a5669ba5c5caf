#include "synapse_walkers.h"

#include <system_error>

namespace sims {
namespace {

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

int SynapseWalkers::start(Run& run, int helpers) {
  run_ = &run;
  if (helpers > kMaxHelpers) helpers = kMaxHelpers;
  for (int h = 0; h < helpers; ++h) {
    try {
      threads_[h] = std::thread([this, h] { serve(h + 1); });
    } catch (const std::system_error&) {
      break;  // the threads that run share the walks
    }
    ++started_;
  }
  return started_;
}

void SynapseWalkers::serve(int share) {
  std::int64_t seen = 0;
  for (;;) {
    for (int spins = 0; round_.load(std::memory_order_acquire) == seen; ++spins) {
      if (stopping_.load(std::memory_order_relaxed)) return;
      if (spins < 4096)
        pause();
      else
        std::this_thread::yield();
    }
    ++seen;
    work_(*run_, share, started_ + 1);
    finished_.fetch_add(1, std::memory_order_release);
  }
}

void SynapseWalkers::walk(void (*work)(Run&, int, int)) {
  work_ = work;
  finished_.store(0, std::memory_order_relaxed);
  round_.fetch_add(1, std::memory_order_release);
  work(*run_, 0, started_ + 1);
  while (finished_.load(std::memory_order_acquire) < started_) pause();
}

void SynapseWalkers::stop() {
  stopping_.store(true, std::memory_order_relaxed);
  for (int h = 0; h < started_; ++h) threads_[h].join();
  started_ = 0;
}

}  // namespace sims
