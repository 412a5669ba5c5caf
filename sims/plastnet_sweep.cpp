// The sweep of one step on the calling thread: the refractory ramps put in,
// then block by block every neuron's update computed ahead and the threshold
// scan in increasing index with the spike events (plastnet_delivery.cpp),
// then the potentiation walks of the step's spikes (plastnet_walks.cpp).
// This is the plain simulation's step (plastnet_reference.cpp) made fast on
// one thread; with helpers, it only adds a wait before each block
// (plastnet_owners.h).
#include <cstdint>
#include <cstring>
#include <utility>

#include "network.h"
#include "plastnet_owners.h"
#include "random.h"
#include "synapse_walkers.h"
#include "vector_clones.h"

namespace sims {
namespace {

// `pick ? a : b`, written with bit masks: a plain blend that the compiler
// vectorises, where the conditional form keeps a branch (its comparison
// might trap, as far as the compiler knows).
inline double bitwiseChoice(bool pick, double a, double b) {
  const std::uint64_t mask = 0 - static_cast<std::uint64_t>(pick);
  std::uint64_t aBits, bBits;
  std::memcpy(&aBits, &a, sizeof a);
  std::memcpy(&bBits, &b, sizeof b);
  const std::uint64_t chosen = (aBits & mask) | (bBits & ~mask);
  double result;
  std::memcpy(&result, &chosen, sizeof result);
  return result;
}

// Everything a step changes in the neurons from ... to-1, computed at once
// as if no spike of this step reached them after this point; a neuron on its
// refractory ramp keeps the potential applyRamps gave it. Plain element-wise
// loops over arrays that do not overlap, which the compiler vectorises.
struct AheadArrays {
  StepArrays now;   // read
  StepArrays next;  // written
  const double* tauSyn;
  const double* sigma;
  const double* privateDeviate;
  const double* bias;
  const double* lastSpike;
  double* noiseTerm;
  double* expTerm;
};

// In two stages: what does not depend on the deliveries (the traces, the
// noise, the exponential term), which the sweep can compute while helpers
// still deliver to the block, then the current and the potential.
enum class AheadStage { beforeDeliveries, afterDeliveries };

EIF_VECTOR_CLONES void computeAhead(const Run& run, const AheadArrays& a, std::int32_t from, std::int32_t to,
                                    double t, AheadStage stage) {
  const SimParameters& p = run.p;
  const double dt = p.dt, tauPlus = p.tauPlus, tauMinus = p.tauMinus, vT = p.vT, deltaT = p.deltaT;
  const double rampLimit = run.rampLimit;
  const PotentialUpdate update = run.update;
  const double commonDeviate = run.ws.state.deviates[0];
  const NoiseMix mix = run.noise;
  const double* __restrict iSyn = a.now.iSyn;
  const double* __restrict xPlus = a.now.xPlus;
  const double* __restrict xMinus = a.now.xMinus;
  const double* __restrict v = a.now.v;
  const double* __restrict tauSyn = a.tauSyn;
  const double* __restrict sigma = a.sigma;
  const double* __restrict privateDeviate = a.privateDeviate;
  const double* __restrict bias = a.bias;
  const double* __restrict lastSpike = a.lastSpike;
  double* __restrict nextISyn = a.next.iSyn;
  double* __restrict nextXPlus = a.next.xPlus;
  double* __restrict nextXMinus = a.next.xMinus;
  double* __restrict nextV = a.next.v;
  double* __restrict noiseTerm = a.noiseTerm;
  double* __restrict expTerm = a.expTerm;
  if (stage == AheadStage::beforeDeliveries) {
    for (std::int32_t k = from; k < to; ++k) nextXPlus[k] = decayed(xPlus[k], dt, tauPlus);
    for (std::int32_t k = from; k < to; ++k) nextXMinus[k] = decayed(xMinus[k], dt, tauMinus);
    for (std::int32_t k = from; k < to; ++k) {
      noiseTerm[k] = mix.apply(sigma[k], commonDeviate, privateDeviate[k]);
      expTerm[k] = fastExp((v[k] - vT) / deltaT);
    }
    return;
  }
  for (std::int32_t k = from; k < to; ++k) nextISyn[k] = decayed(iSyn[k], dt, tauSyn[k]);
  for (std::int32_t k = from; k < to; ++k) {
    const double updated = update.apply(v[k], bias[k], nextISyn[k], expTerm[k], noiseTerm[k]);
    nextV[k] = bitwiseChoice(t - lastSpike[k] < rampLimit, nextV[k], updated);
  }
}

// Puts the refractory neurons on their ramp (into next.v, which the block
// updates keep) and drops those that are off it.
void applyRamps(Run& run, double t) {
  NeuronState& s = run.ws.state;
  const double vTh = run.p.vTh, tRef = run.p.tRef, rampSpan = run.p.vTh - run.p.vRe;
  const double rampLimit = run.rampLimit;
  std::int32_t kept = 0;
  for (std::int32_t q = 0; q < s.rampCount; ++q) {
    const std::int32_t i = s.rampList[q];
    const double sinceSpike = t - s.lastSpike[i];
    if (sinceSpike < rampLimit) {
      s.next.v[i] = rampPotential(vTh, rampSpan, tRef, sinceSpike);
      s.rampList[kept++] = i;
    } else {
      s.onRampList[i] = 0;
    }
  }
  s.rampCount = kept;
}

// The spike events among the neurons from ... to-1, in increasing index:
// each neuron whose potential has reached threshold spikes, with the
// potential as earlier events in the sweep left it. Potentials at threshold
// are rare, so groups of neurons without one are passed over after one
// vectorised look; a group's look comes after every event of the groups
// before it.
EIF_VECTOR_CLONES void spikesInOrder(Run& run, double t, std::int32_t from, std::int32_t to) {
  constexpr std::int32_t kGroup = 32;
  const double vTh = run.p.vTh;
  const double* const nextV = run.ws.state.next.v;  // spike events write into it, but never move it
  for (std::int32_t start = from; start < to; start += kGroup) {
    const std::int32_t end = to - start < kGroup ? to : start + kGroup;
    std::int32_t atThreshold = 0;
    for (std::int32_t k = start; k < end; ++k) atThreshold |= static_cast<std::int32_t>(nextV[k] >= vTh);
    if (atThreshold == 0) continue;
    for (std::int32_t k = start; k < end; ++k)
      if (nextV[k] >= vTh) {
        lapStage(run, Stage::sweep);
        spikeEvent(run, k, t);
        lapStage(run, Stage::events);
      }
  }
}

}  // namespace

// One step of the sweep over all neurons, in increasing index. A neuron's
// update depends on the others only through deliveries of spikes earlier in
// the same sweep; so the updates are computed a block of neurons at a time,
// just before the sweep looks for potentials at threshold in that block, and
// a delivery to a later block only adds to the current its update starts
// from. A spike event that delivers to a neuron later in its own block makes
// that neuron's update again (Deliveries::toBlock). The ramps go in first;
// the block updates keep them. With helpers, a block's currents are read
// once its owner has applied every event of the blocks two and more before
// it, and the sweep the events of the block just before (docs/threading.md,
// A step, in order, and Events).
void sweep(Run& run, double t) {
  NeuronState& s = run.ws.state;
  const std::int32_t n = run.z.nNeurons;
  const AheadArrays ahead{s.now,        s.next,        s.tauSyn,    s.sigma, s.deviates + 1,
                          run.in.bias,  s.lastSpike,   s.noiseTerm, s.expTerm};
  const SweepBlocks blocks = SweepBlocks::of(run);
  SynapseWalkers* const helpers = helpersOf(run);
  s.stepCounted = !(t < run.p.tBurn);
  applyRamps(run, t);
  if (helpers != nullptr) helpers->openEvents(applyEvents);
  std::int32_t block = 0;
  // With helpers: the step's events before the block before this one (the
  // owner applies them into this block, the sweep those after).
  std::int32_t eventsBeforeLastBlock = 0;
  for (std::int32_t from = 0; from < n; from = s.computedTo, ++block) {
    s.computedTo = blocks.endOf(from);
    computeAhead(run, ahead, from, s.computedTo, t, AheadStage::beforeDeliveries);
    if (helpers != nullptr) {
      lapStage(run, Stage::sweep);
      helpers->waitForHelper(blocks.ownerOf(block, helpers->helpers()), eventsBeforeLastBlock);
      lapStage(run, Stage::helperWaits);
      applyNextBlockRuns(run, eventsBeforeLastBlock, s.stepSpikerCount);
      lapStage(run, Stage::events);
      eventsBeforeLastBlock = s.stepSpikerCount;
    }
    computeAhead(run, ahead, from, s.computedTo, t, AheadStage::afterDeliveries);
    spikesInOrder(run, t, from, s.computedTo);
  }
  lapStage(run, Stage::sweep);
  if (helpers != nullptr) {
    helpers->closeEvents();
    lapStage(run, Stage::helperWaits);
  }
  learnFromStepSpikes(run);
  lapStage(run, Stage::walks);
  std::swap(s.now, s.next);
}

}  // namespace sims
