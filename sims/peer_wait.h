// How the threads of a run wait for each other.
//
// A step at a few thousand neurons lasts tens of microseconds and holds
// dozens of hand-overs, less than a sleeping thread takes to wake; so a
// wait spins first. A peer that has run out of its time slice, its core
// taken by other work on the machine, answers only after milliseconds: a
// wait then gives its own core up on every look (SpinWait), and the calling
// thread counts how long its waits lasted beyond what a running peer needs
// (StallMeter), so that the run can stop using threads the machine does
// not give it (RunThreads, plastnet_kernel.cpp). How the threads'
// waits pair up: docs/threading.md, Waits and memory orders.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#include <time.h>
#endif

namespace sims {

inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// A wait on another thread: spins briefly, then gives the core up on every
// look, so that a machine with fewer cores than threads still moves on.
// `spins` looks before the first yield: the helpers' waits for work spin
// briefly; the calling thread, whose yield can hand its core to other work
// for a time slice, spins longer (kCallerSpins, about 0.1 ms).
class SpinWait {
 public:
  static constexpr int kSpins = 512;
  static constexpr int kCallerSpins = 4096;
  explicit SpinWait(int spins = kSpins) : spinsBeforeYield_(spins) {}
  void once() {
    if (++spins_ < spinsBeforeYield_)
      cpuPause();
    else
      std::this_thread::yield();
  }
  bool spunOut() const { return spins_ >= spinsBeforeYield_; }

 private:
  int spinsBeforeYield_;
  int spins_ = 0;
};

// The calling thread's waits on its peers, with the time they were stalled:
// the part of each wait beyond kGrace after its spinning, which a peer that
// runs does not need (its work between two hand-overs is far shorter), and
// a peer that lost its core does. Used by one thread only.
class StallMeter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::int64_t kGraceNanoseconds = 100000;

  template <typename Done>
  void waitUntil(const Done& done) {
    SpinWait wait(SpinWait::kCallerSpins);
    while (!done() && !wait.spunOut()) wait.once();
    if (done()) return;
    const Clock::time_point start = Clock::now();
    while (!done()) wait.once();
    const std::int64_t waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    if (waited > kGraceNanoseconds) stalled_ += waited - kGraceNanoseconds;
  }
  std::int64_t stalledNanoseconds() const { return stalled_; }

 private:
  std::int64_t stalled_ = 0;
};

// The processor time thread `thread` has had, or -1 where the system does
// not tell. A thread of the run never sleeps (it spins or yields), so where
// its time falls behind the wall clock's, other work held its core.
inline std::int64_t cpuNanosecondsOf(std::thread& thread) {
#if defined(__linux__)
  clockid_t clock;
  timespec time;
  if (thread.joinable() && pthread_getcpuclockid(thread.native_handle(), &clock) == 0 &&
      clock_gettime(clock, &time) == 0)
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
#else
  (void)thread;
#endif
  return -1;
}

// The least share of a span that each of a set of threads ran, from their
// processor times at its start (mark) and its end; 1 where unknown.
template <int kMost>
class RunShares {
 public:
  void mark(std::thread* threads, int count) {
    count_ = count < kMost ? count : kMost;
    for (int i = 0; i < count_; ++i) marks_[i] = cpuNanosecondsOf(threads[i]);
  }
  double least(std::thread* threads, double spanSeconds) const {
    double share = 1.0;
    for (int i = 0; i < count_; ++i) {
      const std::int64_t now = cpuNanosecondsOf(threads[i]);
      if (now < 0 || marks_[i] < 0 || spanSeconds <= 0.0) continue;
      const double ran = 1e-9 * static_cast<double>(now - marks_[i]) / spanSeconds;
      share = ran < share ? ran : share;
    }
    return share;
  }

 private:
  std::int64_t marks_[kMost] = {};
  int count_ = 0;
};

}  // namespace sims
