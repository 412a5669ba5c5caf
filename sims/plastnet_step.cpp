// The step: the refractory ramps put in, then block by block every
// neuron's update computed ahead and the threshold scan in increasing index
// with the spike events (deliveries and depression), then the potentiation
// walks of the step's spikes.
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

  Deliveries(Run& run, std::int32_t spiking, double now)
      : iSyn(run.ws.state.now.iSyn), nextISyn(run.ws.state.next.iSyn), nextV(run.ws.state.next.v),
        tauSyn(run.ws.state.tauSyn), lastSpike(run.ws.state.lastSpike), v(run.ws.state.now.v), bias(run.in.bias),
        expTerm(run.ws.state.expTerm), noiseTerm(run.ws.state.noiseTerm), update(run.update), dt(run.p.dt),
        rampLimit(run.rampLimit), t(now), k(spiking) {}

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

// The synapses of k's spike event (or of a window of its targets) in three
// runs: targets swept by the event (up to k itself), later in the block
// being swept (below blockEnd), in later blocks.
struct TargetRuns {
  std::int64_t first, sweptEnd, blockEnd, end;
};

// The first of k's synapses from `q` on whose target is at least `value`,
// by a forward scan.
inline std::int64_t scanToTarget(const Connectivity& l, std::int64_t q, std::int64_t end, std::int32_t value) {
  while (q < end && l.outTarget[q] < value) ++q;
  return q;
}

TargetRuns targetRunsOf(const Connectivity& l, std::int32_t k, std::int32_t blockEnd) {
  TargetRuns runs;
  runs.first = l.outStart[k];
  runs.end = l.outStart[k + 1];
  runs.sweptEnd = scanToTarget(l, runs.first, runs.end, k + 1);
  runs.blockEnd = scanToTarget(l, runs.sweptEnd, runs.end, blockEnd);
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

namespace {

// The end of k's sweep block, the blocks, the helper that owns block c and
// the neurons a helper owns: helpers own runs of whole blocks, as equal as
// they come (ownerOfBlock and ownedNeurons must agree: see
// docs/threading.md, Ownership).
std::int32_t blockEndOf(const Run& run, std::int32_t k) {
  const std::int64_t end = (static_cast<std::int64_t>(k) / run.sweepBlock + 1) * run.sweepBlock;
  return end < run.z.nNeurons ? static_cast<std::int32_t>(end) : run.z.nNeurons;
}

std::int32_t blockCount(const Run& run) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(run.z.nNeurons) + run.sweepBlock - 1) / run.sweepBlock);
}

int ownerOfBlock(const Run& run, std::int32_t c, int helpers) {
  const std::int64_t blocks = blockCount(run);
  return static_cast<int>(((c + 1) * static_cast<std::int64_t>(helpers) + blocks - 1) / blocks - 1);
}

struct NeuronRange {
  std::int32_t lo, hi;
};

NeuronRange ownedNeurons(const Run& run, int helper, int helpers) {
  const std::int64_t blocks = blockCount(run), n = run.z.nNeurons;
  const std::int64_t lo = blocks * helper / helpers * run.sweepBlock;
  const std::int64_t hi = blocks * (helper + 1) / helpers * run.sweepBlock;
  return {static_cast<std::int32_t>(lo < n ? lo : n), static_cast<std::int32_t>(hi < n ? hi : n)};
}

// run.targetWindows, row by row of N: row h (0 ... H, H helpers) holds, for
// every neuron k, the offset in k's list of synapses of its first target
// owned by helper h or a later one (row H: the list's length); row H+1 the
// offset of its first target after k, row H+2 of its first target in a
// later sweep block. A spike event finds its runs there without reading
// the list, which is seldom in the cache.
class TargetWindows {
 public:
  explicit TargetWindows(const Run& run)
      : start_(run.ws.links.outStart), table_(run.targetWindows), n_(run.z.nNeurons),
        helpers_(run.walkers->helpers()) {}
  std::int64_t sweptEnd(std::int32_t k) const { return at(helpers_ + 1, k); }
  std::int64_t blockEnd(std::int32_t k) const { return at(helpers_ + 2, k); }
  // Helper h's window of k's synapses, in the runs of k's event.
  TargetRuns runsOf(std::int32_t k, int h) const {
    const std::int64_t first = at(h, k), end = at(h + 1, k);
    return {first, clamp(sweptEnd(k), first, end), clamp(blockEnd(k), first, end), end};
  }

 private:
  std::int64_t at(int row, std::int32_t k) const { return start_[k] + table_[static_cast<std::int64_t>(row) * n_ + k]; }
  static std::int64_t clamp(std::int64_t q, std::int64_t lo, std::int64_t hi) { return q < lo ? lo : (q > hi ? hi : q); }
  const std::int64_t* start_;
  const std::int32_t* table_;
  std::int64_t n_;
  int helpers_;
};

// What the deliveries of a counted spike of k do to each weight w(i,k),
// in this order: a potentiation of w(i,k) pending from a spike of i earlier
// in the sweep (only swept targets can have one), the delivery (positive
// weights only), the depression by i's trace as k's event sees it.
struct EventLearning {
  const std::uint8_t* spikedBefore;
  const double* xMinus;      // of targets not yet swept
  const double* nextXMinus;  // of swept targets
  double ownTrace;           // k's trace as the earlier spikes of the step saw it
  double etaPlus, wMax, etaMinus;

  EventLearning(const Run& run, std::int32_t k)
      : spikedBefore(run.ws.state.spikedThisStep), xMinus(run.ws.state.now.xMinus),
        nextXMinus(run.ws.state.next.xMinus), ownTrace(run.ws.state.now.xPlus[k]), etaPlus(run.p.etaPlus),
        wMax(run.p.wMax), etaMinus(run.p.etaMinus) {}
};

// The event's synapses in `runs`, delivered, and learnt from when the spike
// counts; without learning (before tBurn) every weight delivers. The block
// run is only ever the calling thread's.
void applyRuns(const Deliveries& deliver, const Connectivity& l, const TargetRuns& runs,
               const EventLearning* learning) {
  double* const weight = l.weight;
  const std::int32_t* const target = l.outTarget;
  if (learning == nullptr) {
    for (std::int64_t q = runs.first; q < runs.sweptEnd; ++q) deliver.toSwept(target[q], weight[q]);
    for (std::int64_t q = runs.sweptEnd; q < runs.blockEnd; ++q) deliver.toBlock(target[q], weight[q]);
    for (std::int64_t q = runs.blockEnd; q < runs.end; ++q) deliver.toLater(target[q], weight[q]);
    return;
  }
  const EventLearning& e = *learning;
  for (std::int64_t q = runs.first; q < runs.sweptEnd; ++q) {
    const std::int32_t i = target[q];
    if (i < deliver.k && e.spikedBefore[i]) potentiate(weight[q], e.ownTrace, e.etaPlus, e.wMax);
    const double w = weight[q];
    if (w > 0.0) {
      deliver.toSwept(i, w);
      weight[q] = depressed(w, e.etaMinus, e.nextXMinus[i]);
    }
  }
  for (std::int64_t q = runs.sweptEnd; q < runs.blockEnd; ++q) {
    const double w = weight[q];
    if (w > 0.0) {
      deliver.toBlock(target[q], w);
      weight[q] = depressed(w, e.etaMinus, e.xMinus[target[q]]);
    }
  }
  for (std::int64_t q = runs.blockEnd; q < runs.end; ++q) {
    const double w = weight[q];
    if (w > 0.0) {
      deliver.toLater(target[q], w);
      weight[q] = depressed(w, e.etaMinus, e.xMinus[target[q]]);
    }
  }
}

}  // namespace

// Spike of neuron k at time t, inside the sweep. Neurons up to k hold this
// step's values in the next* arrays, those after k still their values of the
// previous step. The event delivers at once, since a delivery can bring a
// later neuron of the sweep to threshold, and depresses each weight w(i,k)
// it delivered. The potentiation of w(k,i), one weight in each source's
// column, scattered over memory, waits for the end of the sweep
// (learnFromStepSpikes), where the walks of all the step's spikes touch
// distinct weights and helper threads can share them.
//
// On w(k,i) one operation can fall between k's event and its potentiation:
// the spike of a source i > k later in the same sweep, which delivers and
// depresses w(k,i); that event applies k's pending potentiation of w(k,i)
// first (with i's trace as k's event saw it, i not being swept then), and
// the walk leaves it out. So every weight sees its operations in sweep order.
//
// With helper threads the event itself does only the synapses onto the
// block being swept, whose updates the sweep needs next; the owners of the
// other targets apply the rest (applyEvents), in the order of the events.
// Who owns what and the publication: see docs/threading.md, Ownership and
// Waits and memory orders.
void spikeEvent(Run& run, std::int32_t k, double t) {
  const SimParameters& p = run.p;
  NeuronState& s = run.ws.state;
  const std::int32_t n = run.z.nNeurons;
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
  if (run.walkers == nullptr) {
    applyRuns(deliver, run.ws.links, targetRunsOf(run.ws.links, k, s.computedTo), learn);
  } else {
    const TargetWindows windows(run);
    const std::int64_t sweptEnd = windows.sweptEnd(k), blockEnd = windows.blockEnd(k);
    applyRuns(deliver, run.ws.links, {sweptEnd, sweptEnd, blockEnd, blockEnd}, learn);
  }
  s.spikedThisStep[k] = 1;
  s.stepSpikers[s.stepSpikerCount++] = k;
  if (run.walkers != nullptr) run.walkers->publishEvents(s.stepSpikerCount);
}

// A helper's part of the sweep: every spike event as the sweep publishes
// it, on the synapses onto the neurons the helper owns, apart from those in
// the event's own block (the event did them). The weights it changes and
// the currents it adds to are its own; what it reads of the sweep (the
// traces of swept neurons, whose spikes came first) was written before the
// event was published. Why every target keeps its event order: see
// docs/threading.md, Event order at every target.
void applyEvents(Run& run, int helper, int helpers) {
  SynapseWalkers& feed = *run.walkers;
  const NeuronState& s = run.ws.state;
  const bool owns = ownedNeurons(run, helper, helpers).lo < ownedNeurons(run, helper, helpers).hi;
  const TargetWindows windows(run);
  // Each event's synapses in two parts: onto neurons in later blocks, which
  // the sweep waits for, and onto swept ones, which only the end of the
  // sweep needs. A target swept by one event is swept by every later one
  // (events come in increasing index), so doing the later parts of all
  // events first keeps every target's operations in event order.
  std::int32_t laterDone = 0, sweptDone = 0;
  auto apply = [&](std::int32_t event, bool laterPart) {
    const std::int32_t k = s.stepSpikers[event];
    const TargetRuns runs = windows.runsOf(k, helper);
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
// later ones are started ahead. Each weight at most once a step, so any split
// gives the same bits (docs/threading.md, Ownership).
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

void buildTargetWindows(Run& run, int share, int shares) {
  const Connectivity& l = run.ws.links;
  const std::int64_t n = run.z.nNeurons;
  const int helpers = run.walkers->helpers();
  std::int32_t* const table = run.targetWindows;
  // Two forward scans of each list: one through the helpers' boundaries,
  // which increase, one to the end of k's own targets and of its block.
  for (std::int64_t k = n * share / shares; k < n * (share + 1) / shares; ++k) {
    const std::int32_t neuron = static_cast<std::int32_t>(k);
    const std::int64_t begin = l.outStart[k], end = l.outStart[k + 1];
    std::int64_t q = begin;
    for (int h = 0; h <= helpers; ++h) {
      q = scanToTarget(l, q, end, h < helpers ? ownedNeurons(run, h, helpers).lo : run.z.nNeurons);
      table[h * n + k] = static_cast<std::int32_t>(q - begin);
    }
    const std::int64_t sweptEnd = scanToTarget(l, begin, end, neuron + 1);
    table[(helpers + 1) * n + k] = static_cast<std::int32_t>(sweptEnd - begin);
    table[(helpers + 2) * n + k] = static_cast<std::int32_t>(scanToTarget(l, sweptEnd, end, blockEndOf(run, neuron)) - begin);
  }
}

void learnFromStepSpikes(Run& run) {
  NeuronState& s = run.ws.state;
  if (s.stepCounted) {
    // Below a few thousand synapses handing the walks out costs more than it saves.
    const std::int64_t worthSharing = run.walkSharingFrom;
    std::int64_t total = 0;
    for (std::int32_t e = 0; e < s.stepSpikerCount && total < worthSharing; ++e)
      total += run.ws.links.inStart[s.stepSpikers[e] + 1] - run.ws.links.inStart[s.stepSpikers[e]];
    if (run.walkers != nullptr && s.stepSpikerCount > 0 && total >= worthSharing)
      run.walkers->walk(potentiateShare);
    else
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
// the block updates keep them. With helpers, a block is computed once its
// owner has applied every event before it (docs/threading.md, A step, in
// order, and Waits and memory orders).
void sweep(Run& run, double t) {
  NeuronState& s = run.ws.state;
  const std::int32_t n = run.z.nNeurons;
  const AheadArrays ahead{s.now,        s.next,        s.tauSyn,    s.sigma, s.deviates + 1,
                          run.in.bias,  s.lastSpike,   s.noiseTerm, s.expTerm};
  SynapseWalkers* const helpers = run.walkers;
  s.stepCounted = !(t < run.p.tBurn);
  applyRamps(run, t);
  if (helpers != nullptr) helpers->openEvents(applyEvents);
  std::int32_t block = 0;
  for (std::int32_t from = 0; from < n; from = s.computedTo, ++block) {
    s.computedTo = blockEndOf(run, from);
    computeAhead(run, ahead, from, s.computedTo, t, AheadStage::beforeDeliveries);
    if (helpers != nullptr) helpers->waitForHelper(ownerOfBlock(run, block, helpers->helpers()));
    computeAhead(run, ahead, from, s.computedTo, t, AheadStage::afterDeliveries);
    spikesInOrder(run, t, from, s.computedTo);
  }
  if (helpers != nullptr) helpers->closeEvents();
  learnFromStepSpikes(run);
  std::swap(s.now, s.next);
}

}  // namespace sims
