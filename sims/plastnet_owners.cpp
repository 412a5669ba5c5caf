// The helpers' side of a sweep: the table of target windows, and the loop
// that applies every published spike event to the synapses onto the
// neurons a helper owns. The rules: docs/threading.md, Ownership, Events
// and Event order at every target.
#include "plastnet_owners.h"

#include <cstdint>

#include "synapse_walkers.h"

namespace sims {

void buildTargetWindows(Run& run, int share, int shares) {
  const Connectivity& l = run.ws.links;
  const std::int64_t n = run.z.nNeurons;
  const int helpers = run.threads->walkers->helpers();
  const SweepBlocks blocks = SweepBlocks::of(run);
  std::int32_t* const table = run.threads->targetWindows;
  // Two forward scans of each list: one through the helpers' boundaries,
  // which increase, one to the end of k's own targets and of its block.
  for (std::int64_t k = n * share / shares; k < n * (share + 1) / shares; ++k) {
    const std::int32_t neuron = static_cast<std::int32_t>(k);
    const std::int64_t begin = l.outStart[k], end = l.outStart[k + 1];
    std::int64_t q = begin;
    for (int h = 0; h <= helpers; ++h) {
      q = scanToTarget(l, q, end, h < helpers ? blocks.ownedBy(h, helpers).lo : run.z.nNeurons);
      table[h * n + k] = static_cast<std::int32_t>(q - begin);
    }
    const std::int64_t sweptEnd = scanToTarget(l, begin, end, neuron + 1);
    table[(helpers + 1) * n + k] = static_cast<std::int32_t>(sweptEnd - begin);
    const std::int32_t blockEnd = blocks.endOf(neuron);
    const std::int64_t blockRunEnd = scanToTarget(l, sweptEnd, end, blockEnd);
    table[(helpers + 2) * n + k] = static_cast<std::int32_t>(blockRunEnd - begin);
    const std::int32_t nextEnd = blockEnd < run.z.nNeurons ? blocks.endOf(blockEnd) : blockEnd;
    table[(helpers + 3) * n + k] = static_cast<std::int32_t>(scanToTarget(l, blockRunEnd, end, nextEnd) - begin);
  }
}

// The events' runs onto the next block, with the deliveries of a target not
// yet computed (toLater) and the depression by its trace at the start of
// the step, as at the event itself: nothing they read has changed since.
void applyNextBlockRuns(Run& run, std::int32_t from, std::int32_t to) {
  const NeuronState& s = run.ws.state;
  const TargetWindows windows(run);
  for (std::int32_t event = from; event < to; ++event) {
    const std::int32_t k = s.stepSpikers[event];
    const std::int64_t blockEnd = windows.blockEnd(k), nextEnd = windows.nextBlockEnd(k);
    if (blockEnd == nextEnd) continue;
    const Deliveries deliver(run, k, s.lastSpike[k]);  // the event's time
    const EventLearning learning(run, k);
    applyRuns(deliver, run.ws.links, {blockEnd, blockEnd, blockEnd, nextEnd}, s.stepCounted ? &learning : nullptr);
  }
}

// Every spike event as the sweep publishes it, on the synapses onto the
// neurons the helper owns, apart from those in the event's own block and
// the next (the sweep does them). The weights it changes and the currents
// it adds to are its own; what it reads of the sweep (the traces of swept
// neurons, whose spikes came first) was written before the event was
// published.
void applyEvents(Run& run, int helper, int helpers) {
  SynapseWalkers& feed = *run.threads->walkers;
  const NeuronState& s = run.ws.state;
  const SweepBlocks::Range owned = SweepBlocks::of(run).ownedBy(helper, helpers);
  const bool owns = owned.lo < owned.hi;
  const TargetWindows windows(run);
  // Each event's synapses in two parts: onto neurons two blocks and more
  // after the event's, which the sweep waits for, and onto swept ones,
  // which only the end of the sweep needs. A target swept by one event is swept by every later one
  // (events come in increasing index), so doing the later parts of all
  // events first keeps every target's operations in event order
  // (docs/threading.md, Event order at every target).
  std::int32_t laterDone = 0, sweptDone = 0;
  auto apply = [&](std::int32_t event, bool laterPart) {
    const ScopedStageTime timed(run.threads->helperTimes[kStageTimers ? helper : 0].eventNanoseconds);
    const std::int32_t k = s.stepSpikers[event];
    const TargetRuns runs = windows.helperRunsOf(k, helper);
    const Deliveries deliver(run, k, s.lastSpike[k]);  // the event's time
    const EventLearning learning(run, k);
    const EventLearning* const learn = s.stepCounted ? &learning : nullptr;
    if (laterPart)
      applyRuns(deliver, run.ws.links, {runs.blockEnd, runs.blockEnd, runs.blockEnd, runs.end}, learn);
    else
      applyRuns(deliver, run.ws.links, {runs.first, runs.sweptEnd, runs.sweptEnd, runs.sweptEnd}, learn);
  };
  for (SpinWait wait;;) {
    const std::int32_t published = feed.publishedEvents();
    if (laterDone < published) {
      if (owns) apply(laterDone, true);
      feed.markApplied(helper, ++laterDone);
      wait = SpinWait();
    } else if (sweptDone < laterDone) {
      if (owns) apply(sweptDone, false);
      ++sweptDone;
      wait = SpinWait();
    } else {
      if (feed.eventsClosed() && laterDone == feed.publishedEvents()) return;
      if (feed.stopping()) return;
      wait.once();
    }
  }
}

}  // namespace sims
