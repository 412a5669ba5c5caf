// The spike event on the calling thread: the spiking neuron's own state,
// the recording, and the deliveries with their depression (all of them
// alone, or with helpers only those onto the block being swept).
#include <cstdint>

#include "network.h"
#include "plastnet_delivery.h"
#include "plastnet_owners.h"
#include "synapse_walkers.h"

namespace sims {

// Spike of neuron k at time t, inside the sweep. Neurons up to k hold this
// step's values in the next* arrays, those after k still their values of the
// previous step. The event delivers at once, since a delivery can bring a
// later neuron of the sweep to threshold, and depresses each weight w(i,k)
// it delivered. The potentiation of w(k,i), one weight in each source's
// column, scattered over memory, waits for the end of the sweep
// (learnFromStepSpikes, plastnet_walks.cpp), where the walks of all the
// step's spikes touch distinct weights and helper threads can share them.
//
// On w(k,i) one operation can fall between k's event and its potentiation:
// the spike of a source i > k later in the same sweep, which delivers and
// depresses w(k,i); that event applies k's pending potentiation of w(k,i)
// first (with i's trace as k's event saw it, i not being swept then), and
// the walk leaves it out. So every weight sees its operations in sweep order.
//
// With helper threads the event itself does only the synapses onto the
// block being swept, whose updates the sweep needs next; the owners of the
// other targets apply the rest (applyEvents, plastnet_owners.cpp), in the
// order of the events. The publication below must come after every write a
// helper reads for the event: docs/threading.md, Events.
void spikeEvent(Run& run, std::int32_t k, double t) {
  const SimParameters& p = run.p;
  NeuronState& s = run.ws.state;
  const std::int32_t n = run.z.nNeurons;
  SynapseWalkers* const helpers = helpersOf(run);
  s.next.v[k] = p.vTh;
  s.lastSpike[k] = t;
  s.next.xPlus[k] = s.next.xPlus[k] + 1.0;
  s.next.xMinus[k] = s.next.xMinus[k] + 1.0;
  if (!s.onRampList[k]) {
    s.onRampList[k] = 1;
    s.rampList[s.rampCount++] = k;
  }
  if (s.stepCounted) {
    s.spikeCount[k] = s.spikeCount[k] + 1.0;
    run.ws.rec.spikeRing[k + static_cast<std::int64_t>(n) * run.ws.rec.ringHead] = 1;
    if (run.spikeTimes != nullptr) logSpike(run, k, t);
  }
  const Deliveries deliver(run, k, t);
  const EventLearning learning(run, k);
  const EventLearning* const learn = s.stepCounted ? &learning : nullptr;
  if (helpers == nullptr) {
    applyRuns(deliver, run.ws.links, targetRunsOf(run.ws.links, k, s.computedTo), learn);
  } else {
    const TargetWindows windows(run);
    const std::int64_t sweptEnd = windows.sweptEnd(k), blockEnd = windows.blockEnd(k);
    applyRuns(deliver, run.ws.links, {sweptEnd, sweptEnd, blockEnd, blockEnd}, learn);
  }
  s.spikedThisStep[k] = 1;
  s.stepSpikers[s.stepSpikerCount++] = k;
  if (helpers != nullptr) helpers->publishEvents(s.stepSpikerCount);
}

}  // namespace sims
