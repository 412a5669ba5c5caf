// Helper threads for the depression and potentiation walks of a step
// (learnFromStepSpikes in plastnet_step.cpp). The walks of one step touch distinct weights and
// read only values the sweep has finished with, so any split of them gives
// the same bits; the calling thread takes a share too and waits for the
// others before the step goes on. Helpers touch the run's arrays only, never
// the host, and wait for work by spinning on a counter, giving the core up
// after a while.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace sims {

struct Run;

class alignas(64) SynapseWalkers {
 public:
  static constexpr int kMaxHelpers = 126;

  SynapseWalkers() = default;
  SynapseWalkers(const SynapseWalkers&) = delete;
  SynapseWalkers& operator=(const SynapseWalkers&) = delete;
  ~SynapseWalkers() { stop(); }

  // Starts up to `helpers` threads for `run` (fewer when the system has no
  // more to give) and returns how many run.
  int start(Run& run, int helpers);

  // Runs walk(run, share, shares) for every share 0 ... shares-1, where
  // shares is the helpers plus the calling thread, which takes share 0.
  void walk(void (*work)(Run&, int share, int shares));

  int helpers() const { return started_; }
  void stop();

 private:
  void serve(int share);

  Run* run_ = nullptr;
  void (*work_)(Run&, int, int) = nullptr;
  int started_ = 0;
  std::thread threads_[kMaxHelpers];
  alignas(64) std::atomic<std::int64_t> round_{0};   // by the caller: rounds handed out
  alignas(64) std::atomic<int> finished_{0};         // by the helpers: shares done in this round
  alignas(64) std::atomic<bool> stopping_{false};
};

}  // namespace sims
