// Where a run's time goes, by stage, when the build asks for it (the CMake
// option EIF_STAGE_TIMERS defines the macro of the same name). Otherwise
// every call here is empty and compiles to nothing, so the default build
// pays nothing for it. The times go into the run report
// (RunReport::stages). They read the clock only: no bit of a run depends
// on them.
#pragma once

#include <chrono>
#include <cstdint>

#include "plastnet_kernel.h"

namespace sims {

#if defined(EIF_STAGE_TIMERS)
constexpr bool kStageTimers = true;
#else
constexpr bool kStageTimers = false;
#endif

// The calling thread's stages, in RunStages order.
enum class Stage : int { draw, deviateWaits, sweep, events, helperWaits, walks, recording, threadChanges, count };

// One thread's stopwatch: each lap gives the time since the last lap (or
// start) to the stage that just ended.
class StageClock {
 public:
  using Clock = std::chrono::steady_clock;
  void start() {
    if constexpr (kStageTimers) last_ = Clock::now();
  }
  void lap(Stage stage) {
    if constexpr (kStageTimers) {
      const Clock::time_point now = Clock::now();
      nanoseconds_[static_cast<int>(stage)] += std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_).count();
      last_ = now;
    } else {
      (void)stage;
    }
  }
  double seconds(Stage stage) const { return 1e-9 * static_cast<double>(nanoseconds_[static_cast<int>(stage)]); }

 private:
  Clock::time_point last_{};
  std::int64_t nanoseconds_[static_cast<int>(Stage::count)] = {};
};

// Time spent in one piece of work on a thread other than the caller's,
// added to `total` when the scope ends.
class ScopedStageTime {
 public:
  explicit ScopedStageTime(std::int64_t& total) : total_(total) {
    if constexpr (kStageTimers) start_ = StageClock::Clock::now();
  }
  ~ScopedStageTime() {
    if constexpr (kStageTimers)
      total_ += std::chrono::duration_cast<std::chrono::nanoseconds>(StageClock::Clock::now() - start_).count();
  }
  ScopedStageTime(const ScopedStageTime&) = delete;
  ScopedStageTime& operator=(const ScopedStageTime&) = delete;

 private:
  std::int64_t& total_;
  StageClock::Clock::time_point start_{};
};

// A helper's own times, on a cache line of its own.
struct alignas(64) HelperStageTimes {
  std::int64_t eventNanoseconds = 0;
  std::int64_t walkNanoseconds = 0;
};

}  // namespace sims
