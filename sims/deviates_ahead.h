// A generator thread that draws the next step's deviates while the calling
// thread runs the step before.
//
// The stream is one sequence whoever draws it: the thread draws whole steps
// of `perStep` deviates in order, into two buffers used in turn, and is never
// more than two steps ahead of the steps the caller has released. It touches
// its own copy of the stream (handed back when it stops) and the two buffers
// only, never the host. The threads signal
// each other by spinning on counters (a step at N = 1000 lasts about ten
// microseconds, less than a sleeping thread takes to wake), yielding the core
// after a while so that an oversubscribed machine still makes progress; the
// caller's waits count their stalls (peer_wait.h), so that a run can stop a
// generator the machine does not let run and draw on its own.
// The counters' orders: docs/threading.md, The generator.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "deviate_stream.h"
#include "peer_wait.h"
#include "stage_timers.h"

namespace sims {

class alignas(64) DeviatesAhead {
 public:
  DeviatesAhead() = default;
  DeviatesAhead(const DeviatesAhead&) = delete;
  DeviatesAhead& operator=(const DeviatesAhead&) = delete;
  ~DeviatesAhead() { stop(); }

  // Starts drawing steps drawnTo ... steps-1 into buffers[step % 2], the
  // stream standing at the deviates of drawnTo; the caller's next step is
  // nextStep, and those from nextStep up to drawnTo (at most two) are in
  // their buffers already (a generator stopped before drew them). False,
  // with nothing started, when the system has no thread to give. Not while
  // a thread runs.
  bool start(DeviateStream& stream, double* const buffers[2], std::int64_t perStep, std::int32_t steps,
             std::int32_t nextStep = 0, std::int32_t drawnTo = 0);

  // The deviates of `step` (the next one not yet taken), once drawn.
  const double* take(std::int32_t step);

  // The caller is done with the deviates of `step`; its buffer may be refilled.
  void release(std::int32_t step);

  // Stops and joins the thread (also when it is still drawing, at the end of
  // its step). Then the deviates drawn and not taken are unreadCount() of
  // them, starting with firstUnread().
  void stop();
  std::int64_t unreadCount() const;
  double firstUnread() const;
  // After stop: the steps drawn, counted from step 0 (those not taken lie in
  // their buffers), the stream standing after the last of them.
  std::int32_t stepsDrawn() const { return drawn_.load(std::memory_order_acquire); }

  // The caller's time stalled in take, over all starts.
  std::int64_t stalledNanoseconds() const { return meter_.stalledNanoseconds(); }
  // From markRunShare on, the share of the time that the generator ran.
  void markRunShare() { share_.mark(&thread_, thread_.joinable() ? 1 : 0); }
  double runShare(double seconds) { return share_.least(&thread_, seconds); }
  // With the stage timers: the generator's time drawing, over all starts.
  double drawSeconds() const { return 1e-9 * static_cast<double>(drawNanoseconds_.load(std::memory_order_relaxed)); }

 private:
  void draw();

  DeviateStream* stream_ = nullptr;
  double* buffers_[2] = {nullptr, nullptr};
  std::int64_t perStep_ = 0;
  std::int32_t steps_ = 0;
  std::int32_t firstDrawn_ = 0;
  std::thread thread_;
  StallMeter meter_;  // the caller's
  RunShares<1> share_;
  alignas(64) std::int32_t taken_ = 0;  // the caller's own count
  // Each counter on a cache line of its own, written by one side only.
  alignas(64) std::atomic<std::int32_t> drawn_{0};     // steps drawn, by the generator
  alignas(64) std::atomic<std::int32_t> released_{0};  // steps released, by the caller
  alignas(64) std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> drawNanoseconds_{0};  // by the generator, read by the caller for its report only
  // The generator's own copy of the stream while it runs, on lines of its
  // own: the caller's Run holds the stream beside values every step reads.
  alignas(64) DeviateStream local_;
};

}  // namespace sims
