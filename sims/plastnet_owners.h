// With helper threads: who owns which neurons and synapses in a step, the
// table that lets each thread find its part of a spike event's synapses
// without searching, and the helpers' loop over the events of a sweep.
// The contract these enforce is docs/threading.md, Ownership.
#pragma once

#include <cstdint>

#include "network.h"
#include "plastnet_delivery.h"
#include "step_threads.h"

namespace sims {

// The sweep's blocks of `size` neurons over n and the helpers that own
// them: helper h of H owns a run of whole blocks, as equal as they come.
// ownerOf and ownedBy come from one arithmetic and must agree: the sweep
// waits for the owner of the block it is about to compute, and that must be
// the one helper that delivers into it.
struct SweepBlocks {
  std::int64_t n;
  std::int64_t size;

  static SweepBlocks of(const Run& run) { return {run.z.nNeurons, sweepBlockOf(run)}; }
  // The end of k's block.
  std::int32_t endOf(std::int32_t k) const {
    const std::int64_t end = (k / size + 1) * size;
    return static_cast<std::int32_t>(end < n ? end : n);
  }
  std::int64_t count() const { return (n + size - 1) / size; }
  int ownerOf(std::int32_t block, int helpers) const {
    const std::int64_t blocks = count();
    return static_cast<int>(((block + 1) * static_cast<std::int64_t>(helpers) + blocks - 1) / blocks - 1);
  }
  struct Range {
    std::int32_t lo, hi;
  };
  Range ownedBy(int helper, int helpers) const {
    const std::int64_t blocks = count();
    const std::int64_t lo = blocks * helper / helpers * size;
    const std::int64_t hi = blocks * (helper + 1) / helpers * size;
    return {static_cast<std::int32_t>(lo < n ? lo : n), static_cast<std::int32_t>(hi < n ? hi : n)};
  }
};

// Rows of the target-window table besides one per helper.
constexpr int kTargetWindowExtraRows = 4;

// The target-window table (StepThreads::targetWindows), row by row of N:
// row h (0 ... H, H helpers) holds, for every neuron k, the offset in k's
// list of synapses of its first target owned by helper h or a later one
// (row H: the list's length); row H+1 the offset of its first target after
// k, row H+2 of its first target in a later sweep block, row H+3 of its
// first target beyond the next block. A spike event finds its runs there
// without reading the list, which is seldom in the cache.
//
// With helpers the calling thread applies, of k's event, the run onto the
// rest of k's block (at the event) and the run onto the next block (when
// the sweep reaches that block, applyNextBlockRuns); the helpers the rest.
// So the sweep waits, before a block, only for the events of the blocks two
// and more before it, which the owner has had a block's time to apply.
class TargetWindows {
 public:
  explicit TargetWindows(const Run& run)
      : start_(run.ws.links.outStart), table_(run.threads->targetWindows), n_(run.z.nNeurons),
        helpers_(run.threads->walkers->helpers()) {}
  std::int64_t sweptEnd(std::int32_t k) const { return at(helpers_ + 1, k); }
  std::int64_t blockEnd(std::int32_t k) const { return at(helpers_ + 2, k); }
  std::int64_t nextBlockEnd(std::int32_t k) const { return at(helpers_ + 3, k); }
  // Helper h's window of k's synapses: the swept run (first ... sweptEnd-1)
  // and the run beyond the next block (blockEnd ... end-1), which are the
  // helper's parts of k's event.
  TargetRuns helperRunsOf(std::int32_t k, int h) const {
    const std::int64_t first = at(h, k), end = at(h + 1, k);
    return {first, clamp(sweptEnd(k), first, end), clamp(nextBlockEnd(k), first, end), end};
  }

 private:
  std::int64_t at(int row, std::int32_t k) const { return start_[k] + table_[static_cast<std::int64_t>(row) * n_ + k]; }
  static std::int64_t clamp(std::int64_t q, std::int64_t lo, std::int64_t hi) { return q < lo ? lo : (q > hi ? hi : q); }
  const std::int64_t* start_;
  const std::int32_t* table_;
  std::int64_t n_;
  int helpers_;
};

// Fills share `share` of `shares` of the target-window table (the neurons
// split evenly), from the synapse lists and the helpers' neurons; run as a
// walk of the helpers when they start (RunThreads).
void buildTargetWindows(Run& run, int share, int shares);

// A helper's part of the sweep (handed out by SynapseWalkers::openEvents).
void applyEvents(Run& run, int helper, int helpers);

// With helpers, on the calling thread before a block's currents are read:
// the runs onto that block of the events `from` ... to-1 (those of the
// block before it), which the events left to the sweep.
void applyNextBlockRuns(Run& run, std::int32_t from, std::int32_t to);

}  // namespace sims
