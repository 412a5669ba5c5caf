// The network simulation written the way the model reads: dense weight
// matrices, one loop over the neurons per step that decays, integrates,
// ramps and fires each neuron in turn, one loop over all neurons per spike
// event, the correlogram bins computed where a coincidence is counted. It
// takes the same arguments as runPlastnet and gives the same bits
// (test_plastnet_kernel compares the two on every scenario; bench_plastnet
// times both). Change this one first when the model changes, then the fast
// path until the comparison agrees.
//
// Each stage of a step, and where the fast path does it:
//
//   stage of the model                      here                  fast path
//   --------------------------------------------------------------------------------------------------
//   initial potentials, sigma, tauSyn       drawInitialState      plastnet_setup.cpp: setUpNeurons
//   t += dt, the step's N+1 deviates        step                  plastnet_kernel.cpp: advanceStep
//   decay of iSyn, xPlus, xMinus            integrateNeuron       plastnet_sweep.cpp: computeAhead
//   noise input, potential (Euler-Maruyama) integrateNeuron       computeAhead, Deliveries::toBlock
//                                                                 (both through NoiseMix and
//                                                                 PotentialUpdate, network.h)
//   refractory ramp                         integrateNeuron       plastnet_sweep.cpp: applyRamps
//                                                                 (rampPotential, network.h)
//   threshold, in increasing index          integrateNeuron       plastnet_sweep.cpp: spikesInOrder
//   delivery to the targets                 fire                  plastnet_delivery.h: Deliveries
//                                                                 (toSwept, toBlock, toLater)
//   depression w(i,k), potentiation w(k,i)  fire                  plastnet_delivery.cpp: spikeEvent
//                                                                 (applyRuns; with helpers also
//                                                                 applyEvents, plastnet_owners.cpp),
//                                                                 plastnet_walks.cpp: learnFromStepSpikes
//   counted spikes, spike times             fire                  spikeEvent, logSpike
//   weight snapshot                         takeSnapshotIfDue     plastnet_recording.cpp:
//                                                                 snapshotDue, takeSnapshotIfDue
//   coincidences of the three pairs         countCoincidences     plastnet_recording.cpp:
//                                                                 accumulateCorrelograms
//   lag to bin                              positiveLagBin,       bin tables built from the same
//                                           negativeLagBin        functions (buildBinTables)
//   spike history ring                      advanceRing           plastnet_recording.cpp: advanceRing
//   rates, normalised correlograms          writeOutputs          plastnet_recording.cpp: assembleOutputs
//
// Not for hosts: it keeps its state in std::vector (std::bad_alloc when
// memory runs out), does not look for interrupts and prints no progress.
#pragma once

#include "plastnet_kernel.h"

namespace sims {

// The outputs of runPlastnet, from the same arguments. Honours the options'
// refractory clock and spike-time log; returns outOfMemory only when the
// spike-time log cannot be had from the host.
SimStatus runPlastnetReference(const SimParameters& params, const SimSizes& sizes, const SimInputs& inputs,
                               const SimOutputs& outputs, const SimOptions& options = SimOptions());

}  // namespace sims
