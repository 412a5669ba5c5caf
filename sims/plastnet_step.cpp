// The step: every neuron's update computed ahead, the refractory ramps put
// in, then the threshold scan in increasing index with the spike events
// (deliveries, depression and potentiation) in sweep order.
#include <cstdint>
#include <cstring>
#include <utility>

#include "network.h"
#include "synapse_walkers.h"
#include "random.h"
#include "vector_clones.h"

namespace sims {
namespace {

// The deliveries of one spike event of neuron k at time t, with what they
// touch held in locals: stores through the arrays would otherwise make the
// compiler reload every pointer and parameter after each one.
struct Deliveries {
  double* iSyn;
  double* nextISyn;
  double* nextV;
  const double* tauSyn;
  const double* lastSpike;
  const double* v;
  const double* bias;
  const double* expTerm;
  const double* noiseTerm;
  PotentialUpdate update;
  double dt, rampLimit, t;
  std::int32_t k;
  std::int32_t computedTo;

  Deliveries(Run& run, std::int32_t spiking, double now)
      : iSyn(run.ws.state.now.iSyn), nextISyn(run.ws.state.next.iSyn), nextV(run.ws.state.next.v),
        tauSyn(run.ws.state.tauSyn), lastSpike(run.ws.state.lastSpike), v(run.ws.state.now.v), bias(run.in.bias),
        expTerm(run.ws.state.expTerm), noiseTerm(run.ws.state.noiseTerm), update(run.update), dt(run.p.dt),
        rampLimit(run.rampLimit), t(now), k(spiking), computedTo(run.ws.state.computedTo) {}

  // The three kinds of target, as the sweep stands at k's event (the
  // targets of a spike come in increasing index, so in runs of each kind).
  // A neuron already swept takes the weight into its current after this
  // step's decay.
  void toSwept(std::int32_t i, double weight) const { nextISyn[i] = nextISyn[i] + weight; }
  // One not yet swept takes it before its own decay. When its update has
  // been computed (it lies in the block being swept), the update is made
  // again from the same operands (the ramp, when it is refractory, stays).
  void toBlock(std::int32_t i, double weight) const {
    iSyn[i] = iSyn[i] + weight;
    const double current = decayed(iSyn[i], dt, tauSyn[i]);
    nextISyn[i] = current;
    if (!(t - lastSpike[i] < rampLimit)) nextV[i] = update.apply(v[i], bias[i], current, expTerm[i], noiseTerm[i]);
  }
  // When it lies in a later block, its update is computed when the sweep
  // gets there.
  void toLater(std::int32_t i, double weight) const { iSyn[i] = iSyn[i] + weight; }
};

// The synapses of k's spike event in three runs of targets: swept by the
// event (up to k itself), later in the block being swept, in later blocks.
struct TargetRuns {
  std::int64_t first, sweptEnd, blockEnd, end;
};

// Found by a forward scan, not by bisection: the list is seldom in the
// cache, and a scan reads it in the order the hardware fetches ahead.
TargetRuns targetRunsOf(const Connectivity& l, std::int32_t k, std::int32_t computedTo) {
  TargetRuns runs{l.outStart[k], 0, 0, l.outStart[k + 1]};
  std::int64_t q = runs.first;
  while (q < runs.end && l.outTarget[q] <= k) ++q;
  runs.sweptEnd = q;
  while (q < runs.end && l.outTarget[q] < computedTo) ++q;
  runs.blockEnd = q;
  return runs;
}

// w(i,k) after a depression by i's trace (floored at 0; NaN gives 0).
inline double depressed(double w, double etaMinus, double targetTrace) {
  const double lowered = w + etaMinus * targetTrace;
  return lowered >= 0.0 ? lowered : 0.0;
}

inline void prefetchForWrite(const double* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address, 1);
#else
  (void)address;
#endif
}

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

EIF_VECTOR_CLONES void computeAhead(const Run& run, const AheadArrays& a, std::int32_t from, std::int32_t to,
                                    double t) {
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
  for (std::int32_t k = from; k < to; ++k) nextISyn[k] = decayed(iSyn[k], dt, tauSyn[k]);
  for (std::int32_t k = from; k < to; ++k) nextXPlus[k] = decayed(xPlus[k], dt, tauPlus);
  for (std::int32_t k = from; k < to; ++k) nextXMinus[k] = decayed(xMinus[k], dt, tauMinus);
  for (std::int32_t k = from; k < to; ++k) {
    noiseTerm[k] = mix.apply(sigma[k], commonDeviate, privateDeviate[k]);
    expTerm[k] = fastExp((v[k] - vT) / deltaT);
  }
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
      if (nextV[k] >= vTh) spikeEvent(run, k, t);
  }
}

}  // namespace

// Potentiation of w(k,i) by a spike of k, with i's trace as k's spike
// event sees it.
inline void potentiate(double& w, double sourceTrace, double etaPlus, double wMax) {
  if (w < wMax) {
    const double potentiated = w + etaPlus * sourceTrace;
    w = potentiated <= wMax ? potentiated : wMax;  // min(., wMax), NaN gives wMax
  }
}

// Spike of neuron k at time t, inside the sweep. Neurons up to k hold this
// step's values in the next* arrays, those after k still their values of the
// previous step. The event delivers at once, since a delivery can bring a
// later neuron of the sweep to threshold; k's learning waits for the end of
// the sweep (learnFromStepSpikes), where the walks of all the step's
// spikes touch distinct weights and helper threads can share them: the
// depression of w(i,k) (done here when the run has no helpers) and the
// potentiation of w(k,i), one weight in each source's column, scattered
// over memory.
//
// Nothing reads or writes w(i,k) between k's event and its depression. On
// w(k,i) one operation can fall between k's event and its potentiation: the
// spike of a source i > k later in the same sweep, which delivers w(k,i)
// (and depresses it at the end); that event applies k's pending
// potentiation of w(k,i) first (with i's trace as k's event saw it, i not
// being swept then), and the walk leaves it out. So every weight sees its
// operations in sweep order.
void spikeEvent(Run& run, std::int32_t k, double t) {
  const SimParameters& p = run.p;
  NeuronState& s = run.ws.state;
  const Connectivity& l = run.ws.links;
  const std::int64_t n = run.z.nNeurons;
  s.next.v[k] = p.vTh;
  s.lastSpike[k] = t;
  s.next.xPlus[k] = s.next.xPlus[k] + 1.0;
  s.next.xMinus[k] = s.next.xMinus[k] + 1.0;
  if (!s.onRampList[k]) {
    s.onRampList[k] = 1;
    s.rampList[s.rampCount++] = k;
  }
  double* const weight = l.weight;
  const std::int32_t* const target = l.outTarget;
  const TargetRuns runs = targetRunsOf(l, k, s.computedTo);
  const Deliveries deliver(run, k, t);
  if (t < p.tBurn) {
    for (std::int64_t q = runs.first; q < runs.sweptEnd; ++q) deliver.toSwept(target[q], weight[q]);
    for (std::int64_t q = runs.sweptEnd; q < runs.blockEnd; ++q) deliver.toBlock(target[q], weight[q]);
    for (std::int64_t q = runs.blockEnd; q < runs.end; ++q) deliver.toLater(target[q], weight[q]);
    return;
  }
  s.spikeCount[k] = s.spikeCount[k] + 1.0;
  run.ws.rec.spikeRing[k + n * run.ws.rec.ringHead] = 1;
  if (run.spikeTimes != nullptr) logSpike(run, k, t);
  // Only targets the sweep has passed can have spiked before k in this step
  // and have a potentiation of w(i,k) pending.
  const double wMax = p.wMax, etaPlus = p.etaPlus;
  const double ownTrace = s.now.xPlus[k];  // k's trace as the earlier spikes of the step saw it
  const std::uint8_t* const spikedBefore = s.spikedThisStep;
  for (std::int64_t q = runs.first; q < runs.sweptEnd; ++q)
    if (spikedBefore[target[q]]) potentiate(weight[q], ownTrace, etaPlus, wMax);
  if (run.walkers != nullptr) {
    for (std::int64_t q = runs.first; q < runs.sweptEnd; ++q)
      if (weight[q] > 0.0) deliver.toSwept(target[q], weight[q]);
    for (std::int64_t q = runs.sweptEnd; q < runs.blockEnd; ++q)
      if (weight[q] > 0.0) deliver.toBlock(target[q], weight[q]);
    for (std::int64_t q = runs.blockEnd; q < runs.end; ++q)
      if (weight[q] > 0.0) deliver.toLater(target[q], weight[q]);
  } else {
    // Without helpers the depression is done here, where the weights and
    // the targets' traces are at hand: the same operations in the same order.
    const double etaMinus = p.etaMinus;
    const double* const xMinus = s.now.xMinus;
    const double* const nextXMinus = s.next.xMinus;
    for (std::int64_t q = runs.first; q < runs.sweptEnd; ++q) {
      const double w = weight[q];
      if (w > 0.0) {
        deliver.toSwept(target[q], w);
        weight[q] = depressed(w, etaMinus, nextXMinus[target[q]]);
      }
    }
    for (std::int64_t q = runs.sweptEnd; q < runs.blockEnd; ++q) {
      const double w = weight[q];
      if (w > 0.0) {
        deliver.toBlock(target[q], w);
        weight[q] = depressed(w, etaMinus, xMinus[target[q]]);
      }
    }
    for (std::int64_t q = runs.blockEnd; q < runs.end; ++q) {
      const double w = weight[q];
      if (w > 0.0) {
        deliver.toLater(target[q], w);
        weight[q] = depressed(w, etaMinus, xMinus[target[q]]);
      }
    }
  }
  s.spikedThisStep[k] = 1;
  s.stepSpikers[s.stepSpikerCount++] = k;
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

// The depression of the step's counted spikes k, from the end of the sweep:
// w(i,k) of each target i that k delivered to (w > 0; nothing has changed
// the weight since), by i's trace as k's event saw it. Shares as for the
// potentiation walks.
void depressShare(Run& run, int share, int shares) {
  const NeuronState& s = run.ws.state;
  const Connectivity& l = run.ws.links;
  const double etaMinus = run.p.etaMinus;
  const double* const xMinus = s.now.xMinus;
  const double* const nextXMinus = s.next.xMinus;
  double* const weight = l.weight;
  const std::int32_t* const outTarget = l.outTarget;
  forShareOfSpikes(s, l.outStart, share, shares, [&](std::int32_t k, std::int64_t first, std::int64_t end) {
    for (std::int64_t q = first; q < end; ++q) {
      const double w = weight[q];
      if (w > 0.0) weight[q] = depressed(w, etaMinus, asSweepSees(xMinus, nextXMinus, outTarget[q], k));
    }
  });
}

void learnFromStepSpikes(Run& run) {
  NeuronState& s = run.ws.state;
  // Below a few thousand synapses handing the walks out costs more than it saves.
  const std::int64_t worthSharing = run.walkSharingFrom;
  std::int64_t total = 0;
  for (std::int32_t e = 0; e < s.stepSpikerCount && total < worthSharing; ++e)
    total += run.ws.links.inStart[s.stepSpikers[e] + 1] - run.ws.links.inStart[s.stepSpikers[e]];
  // Every depression of a weight in a step comes before its potentiation
  // there (or, when the potentiating spike came first, its event applied
  // the potentiation), so the depressions all go first.
  if (run.walkers != nullptr && s.stepSpikerCount > 0 && total >= worthSharing) {
    run.walkers->walk(depressShare);
    run.walkers->walk(potentiateShare);
  } else {
    if (run.walkers != nullptr) depressShare(run, 0, 1);  // else spikeEvent depressed
    potentiateShare(run, 0, 1);
  }
  for (std::int32_t e = 0; e < s.stepSpikerCount; ++e) s.spikedThisStep[s.stepSpikers[e]] = 0;
  s.stepSpikerCount = 0;
}

// One step of the sweep over all neurons, in increasing index. A neuron's
// update depends on the others only through deliveries of spikes earlier in
// the same sweep; so the updates are computed a block of neurons at a time,
// just before the sweep looks for potentials at threshold in that block, and
// a delivery to a later block only adds to the current its update starts
// from. A spike event that delivers to a neuron later in its own block makes
// that neuron's update again (Deliveries::toBlock). The ramps go in first;
// the block updates keep them.
void sweep(Run& run, double t) {
  // Large enough that the loops run at vector speed, small enough that
  // few deliveries fall in the block being swept.
  constexpr std::int32_t kSweepBlock = 256;
  NeuronState& s = run.ws.state;
  const std::int32_t n = run.z.nNeurons;
  const AheadArrays ahead{s.now,        s.next,        s.tauSyn,    s.sigma, s.deviates + 1,
                          run.in.bias,  s.lastSpike,   s.noiseTerm, s.expTerm};
  applyRamps(run, t);
  for (std::int32_t from = 0; from < n; from = s.computedTo) {
    s.computedTo = n - from < kSweepBlock ? n : from + kSweepBlock;
    computeAhead(run, ahead, from, s.computedTo, t);
    spikesInOrder(run, t, from, s.computedTo);
  }
  learnFromStepSpikes(run);
  std::swap(s.now, s.next);
}

}  // namespace sims
