#include "synapse_walkers.h"

#include <system_error>

namespace sims {

int SynapseWalkers::start(Run& run, int helpers) {
  run_ = &run;
  if (helpers > kMaxHelpers) helpers = kMaxHelpers;
  stopping_.store(false, std::memory_order_relaxed);
  // A helper started now waits for the round after those already handed out
  // (a run that stopped its helpers and starts others goes on counting).
  const std::int64_t seen = round_.load(std::memory_order_relaxed);
  for (int h = 0; h < helpers; ++h) {
    try {
      threads_[h] = std::thread([this, h, seen] { serve(h, seen); });
    } catch (const std::system_error&) {
      break;  // the threads that run share the work
    }
    ++started_;
  }
  return started_;
}

void SynapseWalkers::serve(int helper, std::int64_t seen) {
  for (;;) {
    for (SpinWait wait; round_.load(std::memory_order_acquire) == seen; wait.once())
      if (stopping_.load(std::memory_order_relaxed)) return;
    ++seen;
    if (callerShares_)
      work_(*run_, helper + 1, started_ + 1);
    else
      work_(*run_, helper, started_);
    finished_.fetch_add(1, std::memory_order_release);
  }
}

// The release of round_ publishes the round's work and the counters reset
// before it (docs/threading.md, Rounds).
void SynapseWalkers::handOut(void (*work)(Run&, int, int), bool callerShares) {
  work_ = work;
  callerShares_ = callerShares;
  finished_.store(0, std::memory_order_relaxed);
  // Comes last: the release pairs with the acquire load in serve and makes the three writes above
  // visible. Raised earlier, a helper could run the previous work or have its finish wiped by the
  // reset.
  round_.fetch_add(1, std::memory_order_release);
}

void SynapseWalkers::waitForAll() {
  meter_.waitUntil([this] { return finished_.load(std::memory_order_acquire) >= started_; });
}

void SynapseWalkers::walk(void (*work)(Run&, int, int)) {
  handOut(work, true);
  work(*run_, 0, started_ + 1);
  waitForAll();
}

void SynapseWalkers::openEvents(void (*apply)(Run&, int, int)) {
  published_.store(0, std::memory_order_relaxed);
  closed_.store(false, std::memory_order_relaxed);
  for (int h = 0; h < started_; ++h) applied_[h].count.store(0, std::memory_order_relaxed);
  handOut(apply, false);
}

// Acquires the owner's later parts of events 0 ... count-1
// (docs/threading.md, Events).
void SynapseWalkers::waitForHelper(int helper, std::int32_t count) {
  meter_.waitUntil([this, helper, count] { return applied_[helper].count.load(std::memory_order_acquire) >= count; });
}

void SynapseWalkers::closeEvents() {
  // Stored after the last publishEvents, so a helper that sees closed_ and then reads published_
  // gets the final count.
  closed_.store(true, std::memory_order_release);
  waitForAll();
}

void SynapseWalkers::stop() {
  stopping_.store(true, std::memory_order_relaxed);
  // A waiting helper leaves at its next look at stopping_, but one inside work_ must return from
  // it first. With started_ back at 0, a second call, as from the destructor, joins nothing.
  for (int h = 0; h < started_; ++h) threads_[h].join();
  started_ = 0;
}

}  // namespace sims
