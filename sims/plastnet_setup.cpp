// Set-up and working memory of a run: one block from the host carved into
// every array the time loop uses, the synapse lists built from w0, and the
// initial state drawn from the seed.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "host_services.h"
#include "network.h"

namespace sims {
namespace {

// ---------------------------------------------------------------------------
// Working memory: one block from the host, carved into the arrays below.

// Calls visit(row, value) for each synapse of column k of w0, top to
// bottom, in either form.
template <typename Visit>
void forEachSynapseInColumn(const SimInputs& in, std::int32_t n, std::int64_t k, Visit&& visit) {
  if (in.w0 != nullptr) {
    const double* column = in.w0 + static_cast<std::int64_t>(n) * k;
    for (std::int32_t i = 0; i < n; ++i)
      if (column[i] != 0.0) visit(i, column[i]);
    return;
  }
  const SparseWeights& w = in.w0Sparse;
  for (std::int64_t e = w.columnStart[k]; e < w.columnStart[k + 1]; ++e)
    if (w.values[e] != 0.0) visit(static_cast<std::int32_t>(w.rowIndex[e]), w.values[e]);
}

// Carves consecutive arrays out of one block, each aligned to 64 bytes.
struct Carver {
  unsigned char* base;
  std::uint64_t offset;
  template <typename T>
  T* take(std::uint64_t count) {
    offset = (offset + 63) & ~static_cast<std::uint64_t>(63);
    T* p = base ? reinterpret_cast<T*>(base + offset) : nullptr;
    offset += count * sizeof(T);
    return p;
  }
};

void layOut(Carver& c, Workspace& ws, const SimSizes& z, std::uint64_t synapses) {
  const std::uint64_t n = static_cast<std::uint64_t>(z.nNeurons);
  const std::uint64_t ring = static_cast<std::uint64_t>(z.ringLength);
  const std::uint64_t bins = static_cast<std::uint64_t>(z.nBins);
  NeuronState& s = ws.state;
  for (StepArrays* a : {&s.now, &s.next}) {
    a->v = c.take<double>(n);
    a->iSyn = c.take<double>(n);
    a->xPlus = c.take<double>(n);
    a->xMinus = c.take<double>(n);
  }
  s.lastSpike = c.take<double>(n);
  s.sigma = c.take<double>(n);
  s.tauSyn = c.take<double>(n);
  s.spikeCount = c.take<double>(n);
  s.deviates = c.take<double>(n + 1);
  s.deviatesAhead = c.take<double>(n + 1);
  s.noiseTerm = c.take<double>(n);
  s.expTerm = c.take<double>(n);
  s.rampList = c.take<std::int32_t>(n);
  s.onRampList = c.take<std::uint8_t>(n);
  s.stepSpikers = c.take<std::int32_t>(n);
  s.spikedThisStep = c.take<std::uint8_t>(n);
  Connectivity& l = ws.links;
  l.outStart = c.take<std::int64_t>(n + 1);
  l.outTarget = c.take<std::int32_t>(synapses);
  l.weight = c.take<double>(synapses);
  l.inStart = c.take<std::int64_t>(n + 1);
  l.inSource = c.take<std::int32_t>(synapses);
  l.inSynapse = c.take<std::int32_t>(synapses);
  Recording& r = ws.rec;
  r.spikeRing = c.take<std::uint8_t>(n * ring);
  r.posBinTable = c.take<std::int32_t>(ring);
  r.negBinTable = c.take<std::int32_t>(ring - 2);
  r.lagHist = c.take<double>(6 * (bins + 1));
  r.corrBuf = c.take<double>(3 * (2 * bins + 1));
  r.rate = c.take<double>(n);
}

bool allocateWorkspace(Workspace& ws, const SimSizes& sizes, std::uint64_t synapses) {
  Carver measure{nullptr, 0};
  layOut(measure, ws, sizes, synapses);
  const std::uint64_t bytes = measure.offset + 64;
  if (bytes > static_cast<std::uint64_t>(static_cast<std::size_t>(-1) / 2)) return false;
  ws.block = host::allocate(static_cast<std::size_t>(bytes));
  if (ws.block == nullptr) return false;
  unsigned char* aligned = static_cast<unsigned char*>(ws.block);
  aligned += (64 - reinterpret_cast<std::uintptr_t>(aligned) % 64) % 64;
  Carver carve{aligned, 0};
  layOut(carve, ws, sizes, synapses);
  return true;
}

void buildConnectivity(Connectivity& l, const SimInputs& in, std::int32_t n) {
  const std::int64_t nn = n;
  // Outgoing lists: column k of w0, top to bottom, with the initial weights.
  std::int64_t next = 0;
  for (std::int64_t k = 0; k < nn; ++k) {
    l.outStart[k] = next;
    forEachSynapseInColumn(in, n, k, [&l, &next](std::int32_t i, double w) {
      l.outTarget[next] = i;
      l.weight[next] = w;
      ++next;
    });
  }
  l.outStart[nn] = next;
  // Incoming lists: row k of w0, counted and filled column by column, which
  // keeps each list in increasing source index.
  for (std::int64_t k = 0; k <= nn; ++k) l.inStart[k] = 0;
  for (std::int64_t e = 0; e < next; ++e) ++l.inStart[l.outTarget[e] + 1];
  for (std::int64_t k = 0; k < nn; ++k) l.inStart[k + 1] += l.inStart[k];
  // inStart[i] serves as the fill cursor of row i while filling.
  for (std::int64_t j = 0; j < nn; ++j)
    for (std::int64_t e = l.outStart[j]; e < l.outStart[j + 1]; ++e) {
      const std::int64_t slot = l.inStart[l.outTarget[e]]++;
      l.inSource[slot] = static_cast<std::int32_t>(j);
      l.inSynapse[slot] = static_cast<std::int32_t>(e);
    }
  // Each cursor now stands at the next row's start; shift them back.
  for (std::int64_t k = nn; k > 0; --k) l.inStart[k] = l.inStart[k - 1];
  l.inStart[0] = 0;
}


void setUpNeurons(Run& run) {
  const SimParameters& p = run.p;
  NeuronState& s = run.ws.state;
  const std::int32_t n = run.z.nNeurons;
  drawDeviates(run.stream, s.deviates, n);  // one per neuron, in increasing index
  for (std::int32_t j = 0; j < n; ++j) {
    s.sigma[j] = noiseAmplitude(p, run.in.noiseD[j]);
    s.now.v[j] = s.deviates[j] * (p.vTh - p.vRe);
    s.lastSpike[j] = -p.tMax;
    s.now.iSyn[j] = 0.0;
    s.now.xPlus[j] = 0.0;
    s.now.xMinus[j] = 0.0;
    s.spikeCount[j] = 0.0;
    s.tauSyn[j] = j < p.nA ? p.tauSynA : p.tauSynB;
  }
}

}  // namespace

std::uint64_t synapseCount(const SimInputs& in, std::int32_t n) {
  std::uint64_t count = 0;
  for (std::int64_t k = 0; k < n; ++k) forEachSynapseInColumn(in, n, k, [&count](std::int32_t, double) { ++count; });
  return count;
}

namespace {

// The refusal of a weight that is NaN or infinite, by its place in w0. The
// text before ": " names plastnet's input; the other hosts put their own.
SimSetupCheck nonFiniteWeight(std::int64_t row, std::int64_t column, double value) {
  SimSetupCheck check{false, {0}};
  std::snprintf(check.message, sizeof check.message,
                "w0 (input 5): weights must be finite; the one in row %lld, column %lld (counted from 1) is %s",
                static_cast<long long>(row + 1), static_cast<long long>(column + 1),
                std::isnan(value) ? "NaN" : (value > 0.0 ? "Inf" : "-Inf"));
  return check;
}

}  // namespace

SimSetupCheck checkSparseWeights(const SparseWeights& w, std::int32_t n, std::int64_t stored) {
  SimSetupCheck check{true, {0}};
  const auto refuse = [&check](const char* what, long long at) {
    check.ok = false;
    std::snprintf(check.message, sizeof check.message, "w0 (input 5): sparse storage %s (at %lld)", what, at);
    return check;
  };
  if (w.columnStart[0] != 0) return refuse("does not start its first column at entry 0", 0);
  for (std::int64_t j = 0; j < n; ++j) {
    const std::int64_t begin = w.columnStart[j], end = w.columnStart[j + 1];
    if (end < begin || end > stored) return refuse("has column starts that fall or pass its entries", j + 1);
    for (std::int64_t e = begin; e < end; ++e) {
      if (w.rowIndex[e] < 0 || w.rowIndex[e] >= n) return refuse("has a row index outside 0 ... N-1", e);
      if (e > begin && w.rowIndex[e] <= w.rowIndex[e - 1]) return refuse("has rows not increasing in a column", e);
      if (!std::isfinite(w.values[e])) return nonFiniteWeight(w.rowIndex[e], j, w.values[e]);
    }
  }
  return check;
}

SimSetupCheck checkDenseWeights(const double* w0, std::int32_t n) {
  const std::int64_t nn = n;
  for (std::int64_t j = 0; j < nn; ++j) {
    const double* column = w0 + nn * j;
    for (std::int64_t i = 0; i < nn; ++i)
      if (!std::isfinite(column[i])) return nonFiniteWeight(i, j, column[i]);
  }
  return SimSetupCheck{true, {0}};
}

double weightAt(const Connectivity& l, std::int32_t i, std::int32_t j) {
  for (std::int64_t e = l.outStart[j]; e < l.outStart[j + 1]; ++e)
    if (l.outTarget[e] == i) return l.weight[e];
  return 0.0;
}

bool beginRun(Run& run) {
  Workspace& ws = run.ws;
  const SimSizes& sizes = run.z;
  const std::uint64_t synapses = synapseCount(run.in, sizes.nNeurons);
  if (!allocateWorkspace(ws, sizes, synapses)) return false;
  buildConnectivity(ws.links, run.in, sizes.nNeurons);
  // At the start every neuron may be refractory (when tRef exceeds t + tMax).
  for (std::int32_t i = 0; i < sizes.nNeurons; ++i) {
    ws.state.rampList[i] = i;
    ws.state.onRampList[i] = 1;
  }
  ws.state.rampCount = sizes.nNeurons;
  std::memset(ws.state.spikedThisStep, 0, static_cast<std::size_t>(sizes.nNeurons));
  ws.state.stepSpikerCount = 0;
  ws.state.computedTo = 0;
  std::memset(ws.rec.spikeRing, 0,
              static_cast<std::size_t>(sizes.nNeurons) * static_cast<std::size_t>(sizes.ringLength));
  ws.rec.ringHead = 0;
  ws.rec.snapIndex = 0;
  buildBinTables(ws.rec, sizes);
  const std::size_t histCount = 6 * (static_cast<std::size_t>(sizes.nBins) + 1);
  for (std::size_t e = 0; e < histCount; ++e) ws.rec.lagHist[e] = 0.0;
  beginDeviates(run.stream, stateWordFromSeed(run.in.seed));
  setUpNeurons(run);
  run.noise = NoiseMix::of(run.p);
  run.update = PotentialUpdate::of(run.p);
  run.rampLimit = refractoryLimit(run.p, run.refractory);
  return true;
}

void endRun(Run& run) {
  endDeviatesUnread(run.stream, run.unreadDeviates, run.firstUnreadDeviate);
  host::release(run.ws.block);
  run.ws.block = nullptr;
}

}  // namespace sims
