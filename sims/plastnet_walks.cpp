// The potentiation walks of a step's spikes, after the sweep: w(k,i) for
// every counted spike k and each of its sources i. Each weight is walked at
// most once a step, so any split of the walks over threads gives the same
// bits; large steps share them with the helpers (docs/threading.md,
// Ownership, The potentiation walks).
#include <cstdint>

#include "network.h"
#include "plastnet_delivery.h"
#include "synapse_walkers.h"

namespace sims {
namespace {

inline void prefetchForWrite(const double* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address, 1);
#else
  (void)address;
#endif
}

// Calls walk(k, first, end) with the part first ... end-1 of each step
// spike k's synapse list (starts[k] ... starts[k+1]-1) that share `share` of
// `shares` takes: the lists one after the other in the order of the spikes,
// cut into equal parts.
template <typename Walk>
void forShareOfSpikes(const NeuronState& s, const std::int64_t* starts, int share, int shares, Walk&& walk) {
  std::int64_t total = 0;
  for (std::int32_t e = 0; e < s.stepSpikerCount; ++e)
    total += starts[s.stepSpikers[e] + 1] - starts[s.stepSpikers[e]];
  const std::int64_t from = total * share / shares, to = total * (share + 1) / shares;
  std::int64_t offset = 0;  // synapses of the spikes before e
  for (std::int32_t e = 0; e < s.stepSpikerCount && offset < to; ++e) {
    const std::int32_t k = s.stepSpikers[e];
    const std::int64_t degree = starts[k + 1] - starts[k];
    const std::int64_t first = starts[k] + (from > offset ? from - offset : 0);
    const std::int64_t end = starts[k] + (to - offset < degree ? to - offset : degree);
    offset += degree;
    if (first < end) walk(k, first, end);
  }
}

// The potentiation walks of the step's counted spikes k, from the end of the
// sweep, before `now` and `next` trade places: w(k,i) for each source i,
// except those whose spike later in the sweep applied it (spikeEvent).
// Share `share` of `shares` takes that part of the walks' synapses, in the
// order of the spikes and of each one's sources. The incoming weights lie
// one in each source's column, far apart in large networks; the loads of
// later ones are started ahead.
void potentiateShare(Run& run, int share, int shares) {
  std::int64_t untimed = 0;  // the calling thread's share is timed as its walks stage
  const ScopedStageTime timed(kStageTimers && share > 0 ? run.threads->helperTimes[share - 1].walkNanoseconds : untimed);
  const NeuronState& s = run.ws.state;
  const Connectivity& l = run.ws.links;
  const double wMax = run.p.wMax, etaPlus = run.p.etaPlus;
  const double* const xPlus = s.now.xPlus;
  const double* const nextXPlus = s.next.xPlus;
  const std::uint8_t* const spiked = s.spikedThisStep;
  double* const weight = l.weight;
  const std::int32_t* const inSource = l.inSource;
  const std::int32_t* const inSynapse = l.inSynapse;
  constexpr std::int64_t kAhead = 32;
  forShareOfSpikes(s, l.inStart, share, shares, [&](std::int32_t k, std::int64_t first, std::int64_t end) {
    for (std::int64_t q = first; q < end; ++q) {
      if (q + kAhead < end) prefetchForWrite(weight + inSynapse[q + kAhead]);
      const std::int32_t i = inSource[q];
      if (i > k && spiked[i]) continue;  // applied by i's spike event
      potentiate(weight[inSynapse[q]], asSweepSees(xPlus, nextXPlus, i, k), etaPlus, wMax);
    }
  });
}

// Below a few thousand synapses (walkSharingFrom) handing the walks out
// costs more than it saves.
bool walksWorthSharing(const Run& run) {
  const NeuronState& s = run.ws.state;
  const std::int64_t worthSharing = run.threads->settings.walkSharingFrom;
  std::int64_t total = 0;
  for (std::int32_t e = 0; e < s.stepSpikerCount && total < worthSharing; ++e)
    total += run.ws.links.inStart[s.stepSpikers[e] + 1] - run.ws.links.inStart[s.stepSpikers[e]];
  return total >= worthSharing;
}

}  // namespace

void learnFromStepSpikes(Run& run) {
  NeuronState& s = run.ws.state;
  SynapseWalkers* const helpers = helpersOf(run);
  if (s.stepCounted) {
    if (helpers != nullptr && s.stepSpikerCount > 0 && walksWorthSharing(run))
      helpers->walk(potentiateShare);
    else
      potentiateShare(run, 0, 1);
  }
  for (std::int32_t e = 0; e < s.stepSpikerCount; ++e) s.spikedThisStep[s.stepSpikers[e]] = 0;
  s.stepSpikerCount = 0;
}

}  // namespace sims
