// Helper threads of a run (from 3 threads on), for two kinds of work:
//
// - During the sweep, each helper applies the step's spike events to the
//   synapses onto the neurons it owns (a range of whole sweep blocks): the
//   deliveries and the depression of each weight, in the order of the
//   events. The sweep publishes each event when it has done its own part,
//   and waits before it computes a block until the block's owner has
//   applied every event published so far (openEvents ... closeEvents).
// - After the sweep, the potentiation walks of the step's spikes, any split
//   of which gives the same bits (walk); the calling thread takes a share.
//
// Helpers touch the run's arrays only, never the host, and wait for work by
// spinning on a counter, giving the core up after a while (peer_wait.h).
// The calling thread's waits count their stalls (stalledNanoseconds), by
// which the run sees helpers that the machine does not let run, and stops
// them (stop) at the end of a step; start may then begin others.
// Every counter's memory order and why it suffices: docs/threading.md,
// Waits and memory orders.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "peer_wait.h"
#include "step_threads.h"

namespace sims {

struct Run;

class alignas(64) SynapseWalkers {
 public:
  static constexpr int kMaxHelpers = kMaxStepHelpers;

  SynapseWalkers() = default;
  SynapseWalkers(const SynapseWalkers&) = delete;
  SynapseWalkers& operator=(const SynapseWalkers&) = delete;
  ~SynapseWalkers() { stop(); }

  // Starts up to `helpers` threads for `run` (fewer when the system has no
  // more to give) and returns how many run. Only while none runs (before
  // the first start or after stop), between two steps.
  int start(Run& run, int helpers);

  // Runs walk(run, share, shares) for every share 0 ... shares-1, where
  // shares is the helpers plus the calling thread, which takes share 0.
  void walk(void (*work)(Run&, int share, int shares));

  // Starts apply(run, helper, helpers) on every helper 0 ... helpers-1 for
  // the events of one sweep, and returns at once; closeEvents ends it.
  void openEvents(void (*apply)(Run&, int helper, int helpers));
  // The sweep side: events 0 ... count-1 may be applied.
  void publishEvents(std::int32_t count) { published_.store(count, std::memory_order_release); }
  // Waits until `helper` has applied events 0 ... count-1 (published) to
  // the neurons the sweep has not reached (what it applies to swept ones
  // may come later).
  void waitForHelper(int helper, std::int32_t count);
  // No more events in this sweep; returns once every helper has applied them all.
  void closeEvents();

  // The helper side, inside apply: the events published so far; whether
  // the sweep is closed (then the events published are all there are);
  // the report of events applied to the neurons not yet swept.
  std::int32_t publishedEvents() const { return published_.load(std::memory_order_acquire); }
  bool eventsClosed() const { return closed_.load(std::memory_order_acquire); }
  void markApplied(int helper, std::int32_t count) { applied_[helper].count.store(count, std::memory_order_release); }

  // Whether the run is being stopped (an apply loop then returns).
  bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

  int helpers() const { return started_; }
  // Stops and joins the helpers; between two steps only, where every helper
  // waits for its next round.
  void stop();

  // The calling thread's time stalled in its waits on the helpers, over
  // the whole run.
  std::int64_t stalledNanoseconds() const { return meter_.stalledNanoseconds(); }
  // From markRunShares on, the least share of the time that a helper ran.
  void markRunShares() { shares_.mark(threads_, started_); }
  double leastRunShare(double seconds) { return shares_.least(threads_, seconds); }

 private:
  void serve(int helper, std::int64_t seen);
  void handOut(void (*work)(Run&, int, int), bool callerShares);
  void waitForAll();

  Run* run_ = nullptr;
  void (*work_)(Run&, int, int) = nullptr;
  bool callerShares_ = true;  // walk: the caller takes share 0, helper h share h+1
  int started_ = 0;
  StallMeter meter_;  // the calling thread's
  RunShares<kMaxHelpers> shares_;
  std::thread threads_[kMaxHelpers];
  alignas(64) std::atomic<std::int64_t> round_{0};   // by the caller: rounds handed out
  alignas(64) std::atomic<int> finished_{0};         // by the helpers: shares done in this round
  alignas(64) std::atomic<bool> stopping_{false};
  alignas(64) std::atomic<std::int32_t> published_{0};
  std::atomic<bool> closed_{false};
  struct alignas(64) AppliedCount {
    std::atomic<std::int32_t> count{0};
  };
  AppliedCount applied_[kMaxHelpers];
};

}  // namespace sims
