// The deliveries and the plasticity of one spike event, shared by the
// calling thread's part of the event (spikeEvent, plastnet_delivery.cpp)
// and the helpers' parts (applyEvents, plastnet_owners.cpp): inline, so
// that both compile the same loops with what they touch in registers.
//
// A spike of k reaches each target i in one of three states, since the
// sweep runs in increasing index, a block of updates computed ahead at a
// time (plastnet_sweep.cpp): i swept already (i <= k), i later in the block
// being swept (its update computed, to be made again), or i in a later
// block (its update still to come). The synapse list of k is in increasing
// target, so the three kinds come in three runs.
#pragma once

#include <cstdint>

#include "network.h"

namespace sims {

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

inline TargetRuns targetRunsOf(const Connectivity& l, std::int32_t k, std::int32_t blockEnd) {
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

// Potentiation of w(k,i) by a spike of k, with i's trace as k's spike
// event sees it.
inline void potentiate(double& w, double sourceTrace, double etaPlus, double wMax) {
  if (w < wMax) {
    const double potentiated = w + etaPlus * sourceTrace;
    w = potentiated <= wMax ? potentiated : wMax;  // min(., wMax), NaN gives wMax
  }
}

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
inline void applyRuns(const Deliveries& deliver, const Connectivity& l, const TargetRuns& runs,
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

}  // namespace sims
