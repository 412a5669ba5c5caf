// Recording: the spike ring and the correlograms of the three pairs, the
// weight snapshots, the spike-time log, and the outputs at the end of a run.
#include <cmath>
#include <cstring>

#include "host_services.h"
#include "network.h"
#include "synapse_walkers.h"

namespace sims {

const std::int32_t kCorrPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};

namespace {

// Doubles the log's storage; on failure the log keeps what it has and the
// run stops at the end of the step.
bool growSpikeTimes(SpikeTimes& log) {
  const std::int64_t capacity = log.capacity < 4096 ? 4096 : 2 * log.capacity;
  const std::uint64_t bytes = 2 * sizeof(double) * static_cast<std::uint64_t>(capacity);
  if (bytes > static_cast<std::uint64_t>(static_cast<std::size_t>(-1) / 2)) return false;
  double* grown = static_cast<double*>(host::allocate(static_cast<std::size_t>(bytes)));
  if (grown == nullptr) return false;
  if (log.count > 0) std::memcpy(grown, log.columns, 2 * sizeof(double) * static_cast<std::size_t>(log.count));
  if (log.columns != nullptr) host::release(log.columns);
  log.columns = grown;
  log.capacity = capacity;
  return true;
}

}  // namespace

void logSpike(Run& run, std::int32_t k, double t) {
  SpikeTimes& log = *run.spikeTimes;
  if (log.count == log.capacity && !growSpikeTimes(log)) {
    run.spikeLogFailed = true;
    return;
  }
  log.columns[2 * log.count] = t;
  log.columns[2 * log.count + 1] = static_cast<double>(k) + 1.0;
  ++log.count;
}

void releaseSpikeTimes(SpikeTimes& spikes) {
  if (spikes.columns != nullptr) host::release(spikes.columns);
  spikes = SpikeTimes();
}

std::int32_t positiveLagBin(std::int32_t d, std::int32_t stepsPerBin) {
  const double spb = static_cast<double>(stepsPerBin);
  return static_cast<std::int32_t>(std::ceil((static_cast<double>(d) - spb / 2.0) / spb));
}

std::int32_t negativeLagBin(std::int32_t d, std::int32_t stepsPerBin) {
  const double spb = static_cast<double>(stepsPerBin);
  return static_cast<std::int32_t>(std::ceil((static_cast<double>(d - 1) - spb / 2.0 + 2.0) / spb));
}

// The lag-to-bin functions evaluated once per ring offset, so that counting
// a coincidence is one table look-up.
void buildBinTables(Recording& r, const SimSizes& z) {
  const auto inRange = [&z](std::int32_t bin) { return (bin >= 0 && bin <= z.nBins) ? bin : -1; };
  for (std::int32_t d = 0; d < z.ringLength; ++d) r.posBinTable[d] = inRange(positiveLagBin(d, z.stepsPerBin));
  for (std::int32_t d = 1; d <= z.ringLength - 2; ++d)
    r.negBinTable[d - 1] = inRange(negativeLagBin(d, z.stepsPerBin));
}

// Snapshots at the end of steps burnInSteps, burnInSteps + stride, ... until
// the nSnap slices are filled; a stride that would be 0 makes every step a
// snapshot step.
bool snapshotDue(const SimSizes& z, std::int32_t step, std::int32_t snapIndex) {
  if (snapIndex >= z.nSnap) return false;
  const std::int64_t d = static_cast<std::int64_t>(step) - z.burnInSteps;
  if (d < 0) return false;
  const std::int64_t stride = (static_cast<std::int64_t>(z.nSteps) - z.burnInSteps) / z.nSnap;
  return stride == 0 || d % stride == 0;
}

namespace {

// Share `share` of `shares` of the snapshot with index snapIndex: a part of
// the synapses, or of the columns of the N-by-N slice.
void copySnapshotShare(Run& run, int share, int shares) {
  const Recording& r = run.ws.rec;
  const std::uint64_t n = static_cast<std::uint64_t>(run.z.nNeurons);
  const Connectivity& l = run.ws.links;
  if (run.out.snapshotsPerSynapse) {
    // The weights are kept in this order already.
    const std::uint64_t synapses = static_cast<std::uint64_t>(l.outStart[n]);
    const std::uint64_t from = synapses * share / shares, to = synapses * (share + 1) / shares;
    if (to > from)
      std::memcpy(run.out.snapshots + synapses * static_cast<std::uint64_t>(r.snapIndex) + from, l.weight + from,
                  sizeof(double) * (to - from));
    return;
  }
  double* slice = run.out.snapshots + n * n * static_cast<std::uint64_t>(r.snapIndex);
  // The slice starts zero-filled, and absent synapses have weight 0.
  for (std::uint64_t k = n * share / shares; k < n * (share + 1) / shares; ++k)
    for (std::int64_t e = l.outStart[k]; e < l.outStart[k + 1]; ++e) slice[l.outTarget[e] + n * k] = l.weight[e];
}

}  // namespace

// A snapshot is a copy of all the weights at once, bound by memory
// bandwidth: helper threads, when the run has them, take parts of it.
void takeSnapshotIfDue(Run& run, std::int32_t step) {
  Recording& r = run.ws.rec;
  if (run.out.snapshots == nullptr || !snapshotDue(run.z, step, r.snapIndex)) return;
  if (SynapseWalkers* const helpers = helpersOf(run))
    helpers->walk(copySnapshotShare);
  else
    copySnapshotShare(run, 0, 1);
  ++r.snapIndex;
}

void accumulateCorrelograms(Run& run) {
  Recording& r = run.ws.rec;
  const std::int64_t n = run.z.nNeurons;
  const std::int32_t length = run.z.ringLength;
  const std::int32_t head = r.ringHead;
  const std::uint8_t* ring = r.spikeRing;
  const std::int64_t histStride = static_cast<std::int64_t>(run.z.nBins) + 1;
  for (int pair = 0; pair < 3; ++pair) {
    const std::int32_t a = kCorrPairs[pair][0];
    const std::int32_t b = kCorrPairs[pair][1];
    if (ring[a + n * head]) {
      double* hist = r.lagHist + (2 * pair) * histStride;
      for (std::int32_t d = 0, column = head; d < length; ++d, column = column + 1 == length ? 0 : column + 1)
        if (ring[b + n * column] && r.posBinTable[d] >= 0) hist[r.posBinTable[d]] += 1.0;
    }
    if (ring[b + n * head]) {
      double* hist = r.lagHist + (2 * pair + 1) * histStride;
      std::int32_t column = head + 1 == length ? 0 : head + 1;
      for (std::int32_t d = 1; d <= length - 2; ++d, column = column + 1 == length ? 0 : column + 1)
        if (ring[a + n * column] && r.negBinTable[d - 1] >= 0) hist[r.negBinTable[d - 1]] += 1.0;
    }
  }
}

void advanceRing(Run& run) {
  Recording& r = run.ws.rec;
  const std::int64_t n = run.z.nNeurons;
  const std::int32_t column = (r.ringHead - 1 + run.z.ringLength) % run.z.ringLength;
  std::memset(r.spikeRing + n * column, 0, static_cast<std::size_t>(n));
  r.ringHead = column;
}

void assembleOutputs(Run& run) {
  const SimParameters& p = run.p;
  const SimSizes& z = run.z;
  Recording& r = run.ws.rec;
  const double* spikeCount = run.ws.state.spikeCount;
  for (std::int32_t i = 0; i < z.nNeurons; ++i) r.rate[i] = spikeCount[i] / p.tMax;
  if (run.out.rates)
    std::memcpy(run.out.rates, r.rate, sizeof(double) * static_cast<std::size_t>(z.nNeurons));
  if (run.out.correlograms == nullptr) return;
  const std::int64_t histStride = static_cast<std::int64_t>(z.nBins) + 1;
  const std::int64_t columns = 2 * static_cast<std::int64_t>(z.nBins) + 1;
  for (int pair = 0; pair < 3; ++pair) {
    const double* positive = r.lagHist + (2 * pair) * histStride;
    const double* negative = r.lagHist + (2 * pair + 1) * histStride;
    double* row = r.corrBuf + pair * columns;  // row-major scratch; written out column-major below
    row[z.nBins] = positive[0] + negative[0];
    for (std::int32_t m = 1; m <= z.nBins; ++m) {
      row[z.nBins + m] = positive[m];
      row[z.nBins - m] = negative[m];
    }
    const std::int32_t a = kCorrPairs[pair][0];
    const std::int32_t b = kCorrPairs[pair][1];
    for (std::int64_t c = 0; c < columns; ++c) {
      row[c] = r.rate[b] * (row[c] / (spikeCount[b] * p.binWidth) - r.rate[a]);
      run.out.correlograms[pair + 3 * c] = row[c];
    }
  }
}

}  // namespace sims
