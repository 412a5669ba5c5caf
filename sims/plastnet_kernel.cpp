#include "plastnet_kernel.h"

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host_services.h"
#include "network.h"
#include "random.h"
#include "vector_clones.h"

namespace sims {
namespace {

// ---------------------------------------------------------------------------
// Set-up checks

constexpr double kInt32Limit = 2147483648.0;  // 2^31

bool truncatesIntoInt32(double x) { return x > -kInt32Limit - 1.0 && x < kInt32Limit; }

SimSetupCheck accepted() {
  SimSetupCheck check;
  check.ok = true;
  check.message[0] = '\0';
  return check;
}

SimSetupCheck rejected(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

SimSetupCheck rejected(const char* format, ...) {
  SimSetupCheck check;
  check.ok = false;
  va_list args;
  va_start(args, format);
  std::vsnprintf(check.message, sizeof check.message, format, args);
  va_end(args);
  return check;
}

// What an entry must be for the model to mean something. An infinite time
// constant is a trace or current that does not decay, and an infinite
// snapshot interval takes no snapshot: both are well defined, so `positive`
// admits +Inf; NaN fails every rule.
enum class Domain { finite, positiveFinite, positive, nonNegativeFinite, nonPositiveFinite, unitInterval };

struct EntryDomain {
  int index;  // 0-based
  const char* name;
  Domain domain;
};

// The entries whose domain does not depend on another entry; tRef, tBurn,
// dt and vRe are bounded by other entries below. A positive etaMinus or a
// negative etaPlus would turn the rule around, and nothing caps what a
// reversed depression adds, so both are refused.
constexpr EntryDomain kEntryDomains[] = {
    {kGL, "gL", Domain::positiveFinite},
    {kDeltaT, "deltaT", Domain::positiveFinite},
    {kVT, "vT", Domain::finite},
    {kEL, "eL", Domain::finite},
    {kCm, "cm", Domain::positiveFinite},
    {kVTh, "vTh", Domain::finite},
    {kVRe, "vRe", Domain::finite},
    {kTRef, "tRef", Domain::finite},
    {kInputCorr, "inputCorr", Domain::unitInterval},
    {kTMax, "tMax", Domain::positiveFinite},
    {kTBurn, "tBurn", Domain::nonNegativeFinite},
    {kDt, "dt", Domain::positiveFinite},
    {kTauSynA, "tauSynA", Domain::positive},
    {kTauSynB, "tauSynB", Domain::positive},
    {kWMax, "wMax", Domain::nonNegativeFinite},
    {kEtaPlus, "etaPlus", Domain::nonNegativeFinite},
    {kEtaMinus, "etaMinus", Domain::nonPositiveFinite},
    {kTauMinus, "tauMinus", Domain::positive},
    {kTauPlus, "tauPlus", Domain::positive},
    {kMaxLag, "maxLag", Domain::positiveFinite},
    {kBinWidth, "binWidth", Domain::positiveFinite},
    {kSnapInterval, "snapInterval", Domain::positive},
};

bool holds(Domain domain, double x) {
  switch (domain) {
    case Domain::finite: return std::isfinite(x);
    case Domain::positiveFinite: return std::isfinite(x) && x > 0.0;
    case Domain::positive: return x > 0.0;
    case Domain::nonNegativeFinite: return std::isfinite(x) && x >= 0.0;
    case Domain::nonPositiveFinite: return std::isfinite(x) && x <= 0.0;
    case Domain::unitInterval: return x >= 0.0 && x <= 1.0;
  }
  return false;
}

const char* wanted(Domain domain) {
  switch (domain) {
    case Domain::finite: return "a finite number";
    case Domain::positiveFinite: return "positive and finite";
    case Domain::positive: return "positive (Inf allowed)";
    case Domain::nonNegativeFinite: return "finite and at least 0";
    case Domain::nonPositiveFinite: return "finite and at most 0 (negative depresses)";
    case Domain::unitInterval: return "from 0 to 1";
  }
  return "";
}

SimSetupCheck checkEntryDomains(const double* raw) {
  for (const EntryDomain& entry : kEntryDomains) {
    const double x = raw[entry.index];
    if (!holds(entry.domain, x))
      return rejected("SimParams(%d), %s, must be %s, got %g", entry.index + 1, entry.name,
                      wanted(entry.domain), x);
  }
  return accepted();
}

// Bounds set by other entries. A refractory period below one step lets a
// neuron leave its spike at vTh and spike again in every step; a step longer
// than the run leaves the run without steps.
SimSetupCheck checkEntryRelations(const double* raw) {
  const double vTh = raw[kVTh], vRe = raw[kVRe], tRef = raw[kTRef];
  const double tMax = raw[kTMax], tBurn = raw[kTBurn], dt = raw[kDt];
  if (!(vRe < vTh))
    return rejected("SimParams(7), vRe, must be below vTh = SimParams(6) = %g, got %g", vTh, vRe);
  if (!(dt <= tMax))
    return rejected("SimParams(17), dt, must be at most tMax = SimParams(15) = %g, got %g", tMax, dt);
  if (!(tRef >= dt))
    return rejected("SimParams(8), tRef, must be at least dt = SimParams(17) = %g, got %g", dt, tRef);
  if (!(tBurn <= tMax))
    return rejected("SimParams(16), tBurn, must lie from 0 to tMax = SimParams(15) = %g, got %g", tMax, tBurn);
  return accepted();
}

// Quotients formed in double and then truncated or rounded up into 32 bits.
std::int32_t truncated(double x) { return static_cast<std::int32_t>(x); }
std::int32_t ceiled(double x) { return static_cast<std::int32_t>(std::ceil(x)); }

// ---------------------------------------------------------------------------
// Working memory: one block from the host, carved into the arrays below.

std::uint64_t countSynapses(const double* w0, std::int32_t n) {
  const std::uint64_t total = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n);
  std::uint64_t count = 0;
  for (std::uint64_t e = 0; e < total; ++e) count += w0[e] != 0.0 ? 1 : 0;  // NaN counts
  return count;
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
  s.v = c.take<double>(n);
  s.iSyn = c.take<double>(n);
  s.xPlus = c.take<double>(n);
  s.xMinus = c.take<double>(n);
  s.nextV = c.take<double>(n);
  s.nextISyn = c.take<double>(n);
  s.nextXPlus = c.take<double>(n);
  s.nextXMinus = c.take<double>(n);
  s.lastSpike = c.take<double>(n);
  s.sigma = c.take<double>(n);
  s.tauSyn = c.take<double>(n);
  s.spikeCount = c.take<double>(n);
  s.deviates = c.take<double>(n + 1);
  s.noiseTerm = c.take<double>(n);
  s.expTerm = c.take<double>(n);
  s.rampList = c.take<std::int32_t>(n);
  s.onRampList = c.take<std::uint8_t>(n);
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

void buildConnectivity(Connectivity& l, const double* w0, std::int32_t n) {
  const std::int64_t nn = n;
  // Outgoing lists: column k of w0, top to bottom, with the initial weights.
  std::int64_t next = 0;
  for (std::int64_t k = 0; k < nn; ++k) {
    l.outStart[k] = next;
    const double* column = w0 + nn * k;
    for (std::int32_t i = 0; i < n; ++i)
      if (column[i] != 0.0) {  // NaN counts as a synapse
        l.outTarget[next] = i;
        l.weight[next] = column[i];
        ++next;
      }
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

// The lag-to-bin functions evaluated once per ring offset, so that counting
// a coincidence is one table look-up.
void buildBinTables(Recording& r, const SimSizes& z) {
  const auto inRange = [&z](std::int32_t bin) { return (bin >= 0 && bin <= z.nBins) ? bin : -1; };
  for (std::int32_t d = 0; d < z.ringLength; ++d) r.posBinTable[d] = inRange(positiveLagBin(d, z.stepsPerBin));
  for (std::int32_t d = 1; d <= z.ringLength - 2; ++d)
    r.negBinTable[d - 1] = inRange(negativeLagBin(d, z.stepsPerBin));
}

// ---------------------------------------------------------------------------
// The run

void setUpNeurons(Run& run) {
  const SimParameters& p = run.p;
  NeuronState& s = run.ws.state;
  const std::int32_t n = run.z.nNeurons;
  drawDeviates(run.stream, s.deviates, n);  // one per neuron, in increasing index
  for (std::int32_t j = 0; j < n; ++j) {
    s.sigma[j] = p.gL * std::sqrt(((2.0 * run.in.noiseD[j]) * p.cm) / p.gL);
    s.v[j] = s.deviates[j] * (p.vTh - p.vRe);
    s.lastSpike[j] = -p.tMax;
    s.iSyn[j] = 0.0;
    s.xPlus[j] = 0.0;
    s.xMinus[j] = 0.0;
    s.spikeCount[j] = 0.0;
    s.tauSyn[j] = j < p.nA ? p.tauSynA : p.tauSynB;
  }
}

}  // namespace

const std::int32_t kCorrPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};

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
      : iSyn(run.ws.state.iSyn), nextISyn(run.ws.state.nextISyn), nextV(run.ws.state.nextV),
        tauSyn(run.ws.state.tauSyn), lastSpike(run.ws.state.lastSpike), v(run.ws.state.v), bias(run.in.bias),
        expTerm(run.ws.state.expTerm), noiseTerm(run.ws.state.noiseTerm), update(run.update), dt(run.p.dt),
        rampLimit(run.rampLimit), t(now), k(spiking) {}

  // A neuron i <= k has been swept: its current after this step's decay
  // takes the weight. A neuron i > k has not: its current takes the weight
  // before its own decay, so its update is made again from the same operands
  // (the ramp, when it is refractory, stays).
  void deliver(std::int32_t i, double weight) const {
    if (i <= k) {
      nextISyn[i] = nextISyn[i] + weight;
      return;
    }
    iSyn[i] = iSyn[i] + weight;
    const double current = decayed(iSyn[i], dt, tauSyn[i]);
    nextISyn[i] = current;
    if (!(t - lastSpike[i] < rampLimit)) nextV[i] = update.apply(v[i], bias[i], current, expTerm[i], noiseTerm[i]);
  }
};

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

inline void prefetchForWrite(const double* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address, 1);
#else
  (void)address;
#endif
}

}  // namespace

// Spike of neuron k at time t, inside the sweep. Neurons up to k hold this
// step's values in the next* arrays, those after k still their values of the
// previous step. Depression of w(i,k) and potentiation of w(k,i) touch the
// same element only on the diagonal, where depression comes first; so the
// outgoing and incoming lists can be walked one after the other and every
// weight sees the updates in sweep order.
void spikeEvent(Run& run, std::int32_t k, double t) {
  const SimParameters& p = run.p;
  NeuronState& s = run.ws.state;
  const Connectivity& l = run.ws.links;
  const std::int64_t n = run.z.nNeurons;
  s.nextV[k] = p.vTh;
  s.lastSpike[k] = t;
  s.nextXPlus[k] = s.nextXPlus[k] + 1.0;
  s.nextXMinus[k] = s.nextXMinus[k] + 1.0;
  if (!s.onRampList[k]) {
    s.onRampList[k] = 1;
    s.rampList[s.rampCount++] = k;
  }
  double* weight = l.weight;
  const std::int32_t* target = l.outTarget + l.outStart[k];
  const std::int32_t* targetEnd = l.outTarget + l.outStart[k + 1];
  double* outgoing = weight + l.outStart[k];  // w(i,k) of each target, in step with `target`
  const Deliveries deliveries(run, k, t);
  if (t < p.tBurn) {
    for (; target != targetEnd; ++target, ++outgoing) deliveries.deliver(*target, *outgoing);
    return;
  }
  s.spikeCount[k] = s.spikeCount[k] + 1.0;
  run.ws.rec.spikeRing[k + n * run.ws.rec.ringHead] = 1;
  if (run.spikeTimes != nullptr) logSpike(run, k, t);
  const double etaMinus = p.etaMinus;
  const double* const xMinus = s.xMinus;
  const double* const nextXMinus = s.nextXMinus;
  for (; target != targetEnd; ++target, ++outgoing) {
    const std::int32_t i = *target;
    const double w = *outgoing;
    if (w > 0.0) {
      deliveries.deliver(i, w);
      const double targetTrace = i > k ? xMinus[i] : nextXMinus[i];
      const double depressed = w + etaMinus * targetTrace;
      *outgoing = depressed >= 0.0 ? depressed : 0.0;  // max(., 0), NaN gives 0
    }
  }
  // The incoming weights lie one in each source's column, far apart in
  // large networks; the loads of later ones are started ahead.
  const double wMax = p.wMax, etaPlus = p.etaPlus;
  const double* const xPlus = s.xPlus;
  const double* const nextXPlus = s.nextXPlus;
  const std::int32_t* const inSource = l.inSource;
  const std::int32_t* const inSynapse = l.inSynapse;
  const std::int64_t firstIn = l.inStart[k], endIn = l.inStart[k + 1];
  constexpr std::int64_t kAhead = 32;
  for (std::int64_t q = firstIn; q < endIn; ++q) {
    if (q + kAhead < endIn) prefetchForWrite(weight + inSynapse[q + kAhead]);
    const std::int32_t i = inSource[q];
    double& w = weight[inSynapse[q]];  // w(k,i)
    if (w < wMax) {
      const double sourceTrace = i > k ? xPlus[i] : nextXPlus[i];
      const double potentiated = w + etaPlus * sourceTrace;
      w = potentiated <= wMax ? potentiated : wMax;  // min(., wMax), NaN gives wMax
    }
  }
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

void takeSnapshotIfDue(Run& run, std::int32_t step) {
  Recording& r = run.ws.rec;
  const SimSizes& z = run.z;
  if (run.out.snapshots == nullptr || !snapshotDue(z, step, r.snapIndex)) return;
  const std::uint64_t n = static_cast<std::uint64_t>(z.nNeurons);
  double* slice = run.out.snapshots + n * n * static_cast<std::uint64_t>(r.snapIndex);
  // The slice starts zero-filled, and absent synapses have weight 0.
  const Connectivity& l = run.ws.links;
  for (std::uint64_t k = 0; k < n; ++k)
    for (std::int64_t e = l.outStart[k]; e < l.outStart[k + 1]; ++e) slice[l.outTarget[e] + n * k] = l.weight[e];
  ++r.snapIndex;
}

}  // namespace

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

namespace {

void advanceRing(Run& run) {
  Recording& r = run.ws.rec;
  const std::int64_t n = run.z.nNeurons;
  const std::int32_t column = (r.ringHead - 1 + run.z.ringLength) % run.z.ringLength;
  std::memset(r.spikeRing + n * column, 0, static_cast<std::size_t>(n));
  r.ringHead = column;
}

// Everything a step changes in a neuron, computed for all neurons at once as
// if no spike of this step reached them and none were refractory. Plain
// element-wise loops over arrays that do not overlap, which the compiler
// vectorises.
struct AheadArrays {
  const double* iSyn;
  const double* xPlus;
  const double* xMinus;
  const double* v;
  const double* tauSyn;
  const double* sigma;
  const double* privateDeviate;
  const double* bias;
  double* nextISyn;
  double* nextXPlus;
  double* nextXMinus;
  double* nextV;
  double* noiseTerm;
  double* expTerm;
};

EIF_VECTOR_CLONES void computeAhead(const Run& run, const AheadArrays& a) {
  const SimParameters& p = run.p;
  const std::int32_t n = run.z.nNeurons;
  const double dt = p.dt, tauPlus = p.tauPlus, tauMinus = p.tauMinus, vT = p.vT, deltaT = p.deltaT;
  const PotentialUpdate update = run.update;
  const double commonDeviate = run.ws.state.deviates[0];
  const double sqrtCorr = run.sqrtCorr, sqrtPrivate = run.sqrtPrivate;
  const double* __restrict iSyn = a.iSyn;
  const double* __restrict xPlus = a.xPlus;
  const double* __restrict xMinus = a.xMinus;
  const double* __restrict v = a.v;
  const double* __restrict tauSyn = a.tauSyn;
  const double* __restrict sigma = a.sigma;
  const double* __restrict privateDeviate = a.privateDeviate;
  const double* __restrict bias = a.bias;
  double* __restrict nextISyn = a.nextISyn;
  double* __restrict nextXPlus = a.nextXPlus;
  double* __restrict nextXMinus = a.nextXMinus;
  double* __restrict nextV = a.nextV;
  double* __restrict noiseTerm = a.noiseTerm;
  double* __restrict expTerm = a.expTerm;
  for (std::int32_t k = 0; k < n; ++k) nextISyn[k] = decayed(iSyn[k], dt, tauSyn[k]);
  for (std::int32_t k = 0; k < n; ++k) nextXPlus[k] = decayed(xPlus[k], dt, tauPlus);
  for (std::int32_t k = 0; k < n; ++k) nextXMinus[k] = decayed(xMinus[k], dt, tauMinus);
  for (std::int32_t k = 0; k < n; ++k) {
    noiseTerm[k] = (sqrtCorr * sigma[k]) * commonDeviate + (sqrtPrivate * sigma[k]) * privateDeviate[k];
    expTerm[k] = fastExp((v[k] - vT) / deltaT);
  }
  for (std::int32_t k = 0; k < n; ++k)
    nextV[k] = update.apply(v[k], bias[k], nextISyn[k], expTerm[k], noiseTerm[k]);
}

// Puts the refractory neurons on their ramp and drops those that are off it.
void applyRamps(Run& run, double t) {
  NeuronState& s = run.ws.state;
  const double vTh = run.p.vTh, tRef = run.p.tRef, rampSpan = run.p.vTh - run.p.vRe;
  const double rampLimit = run.rampLimit;
  std::int32_t kept = 0;
  for (std::int32_t q = 0; q < s.rampCount; ++q) {
    const std::int32_t i = s.rampList[q];
    const double sinceSpike = t - s.lastSpike[i];
    if (sinceSpike < rampLimit) {
      s.nextV[i] = vTh - (sinceSpike / tRef) * rampSpan;
      s.rampList[kept++] = i;
    } else {
      s.onRampList[i] = 0;
    }
  }
  s.rampCount = kept;
}

// The spike events of the step, in increasing index: each neuron whose
// potential has reached threshold spikes, with the potential as earlier
// events in the sweep left it. Potentials at threshold are rare, so blocks
// of neurons without one are passed over after one vectorised look; a
// block's look comes after every event of the blocks before it.
EIF_VECTOR_CLONES void spikesInOrder(Run& run, double t) {
  constexpr std::int32_t kBlock = 32;
  const std::int32_t n = run.z.nNeurons;
  const double vTh = run.p.vTh;
  const double* const nextV = run.ws.state.nextV;  // spike events write into it, but never move it
  for (std::int32_t start = 0; start < n; start += kBlock) {
    const std::int32_t end = n - start < kBlock ? n : start + kBlock;
    std::int32_t atThreshold = 0;
    for (std::int32_t k = start; k < end; ++k) atThreshold |= static_cast<std::int32_t>(nextV[k] >= vTh);
    if (atThreshold == 0) continue;
    for (std::int32_t k = start; k < end; ++k)
      if (nextV[k] >= vTh) spikeEvent(run, k, t);
  }
}

template <typename T>
void swapArrays(T*& a, T*& b) {
  T* const held = a;
  a = b;
  b = held;
}

// One step of the sweep over all neurons, in increasing index. A neuron's
// update depends on the others only through deliveries of spikes earlier in
// the same sweep, which are rare; so all updates are computed ahead, the
// ramps put in, and the sweep then only looks for potentials at threshold,
// in order. A spike event that delivers to a neuron not yet swept makes that
// neuron's update again (Deliveries::deliver), before the sweep reaches it.
void sweep(Run& run, double t) {
  NeuronState& s = run.ws.state;
  const AheadArrays ahead{s.iSyn,     s.xPlus,     s.xMinus,     s.v,        s.tauSyn,    s.sigma,
                          s.deviates + 1, run.in.bias, s.nextISyn, s.nextXPlus, s.nextXMinus, s.nextV,
                          s.noiseTerm, s.expTerm};
  computeAhead(run, ahead);
  applyRamps(run, t);
  spikesInOrder(run, t);
  swapArrays(s.v, s.nextV);
  swapArrays(s.iSyn, s.nextISyn);
  swapArrays(s.xPlus, s.nextXPlus);
  swapArrays(s.xMinus, s.nextXMinus);
}

}  // namespace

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

double weightAt(const Connectivity& l, std::int32_t i, std::int32_t j) {
  for (std::int64_t e = l.outStart[j]; e < l.outStart[j + 1]; ++e)
    if (l.outTarget[e] == i) return l.weight[e];
  return 0.0;
}

namespace {

// Steps between two looks at the user's interrupt: about a quarter million
// neuron updates, a few milliseconds of work.
std::int32_t stepsPerInterruptCheck(std::int32_t nNeurons) {
  const std::int32_t steps = 262144 / nNeurons;
  return steps > 0 ? steps : 1;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// "plastnet:  42% | t = 420 of 1000 | elapsed 3.1 s | about 4.3 s left"
void printProgress(const Run& run, std::int32_t stepsDone, double t, double elapsed) {
  const double fraction = run.z.nSteps > 0 ? static_cast<double>(stepsDone) / run.z.nSteps : 1.0;
  const double left = fraction > 0.0 ? elapsed * (1.0 - fraction) / fraction : 0.0;
  char line[160];
  std::snprintf(line, sizeof line, "plastnet: %3.0f%% | t = %.6g of %.6g | elapsed %.1f s | about %.1f s left\n",
                100.0 * fraction, t, run.p.tMax, elapsed, left);
  host::print(line);
}

SimStatus timeLoop(Run& run, const SimOptions& options) {
  const std::int32_t checkEvery = stepsPerInterruptCheck(run.z.nNeurons);
  std::int32_t untilCheck = checkEvery;
  const Clock::time_point start = Clock::now();
  double lastPrint = 0.0;
  double t = 0.0;
  for (std::int32_t step = 0; step < run.z.nSteps; ++step) {
    advanceStep(run, step, t);
    if (run.spikeLogFailed) return SimStatus::outOfMemory;
    if (--untilCheck == 0) {
      untilCheck = checkEvery;
      if (host::interruptPending()) return SimStatus::interrupted;
      if (options.progress) {
        const double elapsed = secondsSince(start);
        if (elapsed - lastPrint >= 1.0) {
          printProgress(run, step + 1, t, elapsed);
          lastPrint = elapsed;
        }
      }
    }
  }
  if (options.progress) printProgress(run, run.z.nSteps, t, secondsSince(start));
  return SimStatus::ok;
}

}  // namespace

double refractoryLimit(const SimParameters& p, RefractoryClock clock) {
  if (clock == RefractoryClock::elapsedTime) return p.tRef;
  // t - lastSpike after m steps lies within far less than half a step of
  // m*dt, so the limit halfway between two step counts decides by m alone.
  return (std::round(p.tRef / p.dt) - 0.5) * p.dt;
}

void releaseSpikeTimes(SpikeTimes& spikes) {
  if (spikes.columns != nullptr) host::release(spikes.columns);
  spikes = SpikeTimes();
}

std::int64_t stateWordFromSeed(double seed) {
  const std::int64_t truncatedSeed = static_cast<std::int64_t>(seed);
  return seed < 0 ? truncatedSeed : 0 - truncatedSeed;
}

std::int32_t positiveLagBin(std::int32_t d, std::int32_t stepsPerBin) {
  const double spb = static_cast<double>(stepsPerBin);
  return ceiled((static_cast<double>(d) - spb / 2.0) / spb);
}

std::int32_t negativeLagBin(std::int32_t d, std::int32_t stepsPerBin) {
  const double spb = static_cast<double>(stepsPerBin);
  return ceiled((static_cast<double>(d - 1) - spb / 2.0 + 2.0) / spb);
}

SimSetupCheck readSimSetup(const double* raw, SimParameters* params, SimSizes* sizes) {
  SimSetupCheck domains = checkEntryDomains(raw);
  if (domains.ok) domains = checkEntryRelations(raw);
  if (!domains.ok) return domains;
  SimParameters& p = *params;
  p.gL = raw[kGL];
  p.deltaT = raw[kDeltaT];
  p.vT = raw[kVT];
  p.eL = raw[kEL];
  p.cm = raw[kCm];
  p.vTh = raw[kVTh];
  p.vRe = raw[kVRe];
  p.tRef = raw[kTRef];
  p.inputCorr = raw[kInputCorr];
  p.tMax = raw[kTMax];
  p.tBurn = raw[kTBurn];
  p.dt = raw[kDt];
  p.tauSynA = raw[kTauSynA];
  p.tauSynB = raw[kTauSynB];
  p.wMax = raw[kWMax];
  p.etaPlus = raw[kEtaPlus];
  p.etaMinus = raw[kEtaMinus];
  p.tauMinus = raw[kTauMinus];
  p.tauPlus = raw[kTauPlus];
  p.maxLag = raw[kMaxLag];
  p.binWidth = raw[kBinWidth];
  p.snapInterval = raw[kSnapInterval];

  if (!truncatesIntoInt32(raw[kNA]) || truncated(raw[kNA]) < 0)
    return rejected("SimParams(19), nA, must be a non-negative block size, got %g", raw[kNA]);
  if (!truncatesIntoInt32(raw[kNB]) || truncated(raw[kNB]) < 0)
    return rejected("SimParams(18), nB, must be a non-negative block size, got %g", raw[kNB]);
  p.nA = truncated(raw[kNA]);
  p.nB = truncated(raw[kNB]);
  const std::int64_t nNeurons = static_cast<std::int64_t>(p.nA) + p.nB;
  if (nNeurons < kMinNeurons || nNeurons > kMaxNeurons)
    return rejected("nA + nB must be between 3 and 46340 neurons, got %g", static_cast<double>(nNeurons));

  SimSizes& z = *sizes;
  z.nNeurons = static_cast<std::int32_t>(nNeurons);
  const double stepQuotient = p.tMax / p.dt;
  if (!truncatesIntoInt32(stepQuotient))
    return rejected("tMax/dt must be below 2^31 steps, got %g", stepQuotient);
  z.nSteps = truncated(stepQuotient);
  const double burnQuotient = p.tBurn / p.dt;
  if (!truncatesIntoInt32(burnQuotient))
    return rejected("tBurn/dt must lie within the 32-bit range, got %g", burnQuotient);
  z.burnInSteps = truncated(burnQuotient);
  const double snapQuotient = (p.tMax - p.tBurn) / p.snapInterval;
  if (std::isnan(snapQuotient) || snapQuotient >= kInt32Limit)
    return rejected("(tMax - tBurn)/snapInterval must be a snapshot count below 2^31 "
                    "(use snapInterval = Inf for none), got %g", snapQuotient);
  z.nSnap = snapQuotient > 0.0 ? truncated(snapQuotient) : 0;
  const double capacity = static_cast<double>(z.nNeurons * 50) * p.tMax / 1000.0;
  if (!truncatesIntoInt32(capacity))
    return rejected("(50*N)*tMax/1000, the column count of output 1, must be below 2^31, got %g", capacity);
  z.capacity = truncated(capacity);

  const double bins = std::ceil(p.maxLag / p.binWidth);
  if (!(bins < 1073741823.0))
    return rejected("maxLag/binWidth gives too many correlogram bins (%g)", bins);
  z.nBins = ceiled(p.maxLag / p.binWidth);
  const double perBin = std::ceil(p.binWidth / p.dt);
  if (!(perBin >= 1.0 && perBin < kInt32Limit))
    return rejected("binWidth/dt must give 1 to 2^31 - 1 steps per bin, got %g", perBin);
  z.stepsPerBin = ceiled(p.binWidth / p.dt);
  const double ring = std::ceil((p.maxLag + p.binWidth / 2.0) / p.dt);
  if (!(ring >= 1.0 && ring < kInt32Limit - 1.0))
    return rejected("(maxLag + binWidth/2)/dt must give 1 to 2^31 - 2 steps, got %g", ring);
  z.ringLength = ceiled((p.maxLag + p.binWidth / 2.0) / p.dt) + 1;
  return accepted();
}

SimSetupCheck checkNeuronInputs(const double* bias, const double* noiseD, std::int32_t n) {
  for (std::int32_t j = 0; j < n; ++j) {
    if (!std::isfinite(bias[j]))
      return rejected("bias(%d) must be a finite current, got %g", static_cast<int>(j + 1), bias[j]);
    if (!(std::isfinite(noiseD[j]) && noiseD[j] >= 0.0))
      return rejected("noiseD(%d) must be finite and at least 0, got %g", static_cast<int>(j + 1), noiseD[j]);
  }
  return accepted();
}

std::uint64_t snapshotElementCount(const SimSizes& sizes) {
  const std::uint64_t n = static_cast<std::uint64_t>(sizes.nNeurons);
  return n * n * static_cast<std::uint64_t>(sizes.nSnap);
}

bool beginRun(Run& run) {
  Workspace& ws = run.ws;
  const SimSizes& sizes = run.z;
  const std::uint64_t synapses = countSynapses(run.in.w0, sizes.nNeurons);
  if (!allocateWorkspace(ws, sizes, synapses)) return false;
  buildConnectivity(ws.links, run.in.w0, sizes.nNeurons);
  // At the start every neuron may be refractory (when tRef exceeds t + tMax).
  for (std::int32_t i = 0; i < sizes.nNeurons; ++i) {
    ws.state.rampList[i] = i;
    ws.state.onRampList[i] = 1;
  }
  ws.state.rampCount = sizes.nNeurons;
  std::memset(ws.rec.spikeRing, 0,
              static_cast<std::size_t>(sizes.nNeurons) * static_cast<std::size_t>(sizes.ringLength));
  ws.rec.ringHead = 0;
  ws.rec.snapIndex = 0;
  buildBinTables(ws.rec, sizes);
  const std::size_t histCount = 6 * (static_cast<std::size_t>(sizes.nBins) + 1);
  for (std::size_t e = 0; e < histCount; ++e) ws.rec.lagHist[e] = 0.0;
  beginDeviates(run.stream, stateWordFromSeed(run.in.seed));
  setUpNeurons(run);
  run.sqrtCorr = std::sqrt(run.p.inputCorr);
  run.sqrtPrivate = std::sqrt(1.0 - run.p.inputCorr);
  run.sqrtDt = std::sqrt(run.p.dt);
  run.update.gL = run.p.gL;
  run.update.eL = run.p.eL;
  run.update.dtOverCm = run.p.dt / run.p.cm;
  run.update.gLdeltaT = run.p.gL * run.p.deltaT;
  run.update.sqrtDtOverCm = run.sqrtDt / run.p.cm;
  run.rampLimit = refractoryLimit(run.p, run.refractory);
  return true;
}

void advanceStep(Run& run, std::int32_t step, double& t) {
  t = t + run.p.dt;
  // Nothing in the step draws but the noise: its N+1 deviates come first.
  double* deviates = run.ws.state.deviates;
  drawDeviates(run.stream, deviates, static_cast<std::int64_t>(run.z.nNeurons) + 1);
  run.out.commonNoise[step] = deviates[0];
  sweep(run, t);
  takeSnapshotIfDue(run, step);
  accumulateCorrelograms(run);
  advanceRing(run);
}

void endRun(Run& run) {
  endDeviates(run.stream);
  host::release(run.ws.block);
  run.ws.block = nullptr;
}

SimStatus runPlastnet(const SimParameters& params, const SimSizes& sizes, const SimInputs& inputs,
                      const SimOutputs& outputs, const SimOptions& options) {
  Workspace ws{};
  Run run{params, sizes, inputs, outputs, ws, DeviateStream()};
  run.refractory = options.refractory;
  run.spikeTimes = options.spikeTimes;
  if (!beginRun(run)) return SimStatus::outOfMemory;
  const SimStatus status = timeLoop(run, options);
  if (status == SimStatus::ok) assembleOutputs(run);
  endRun(run);
  return status;
}

}  // namespace sims
