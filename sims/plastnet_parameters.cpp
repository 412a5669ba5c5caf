// Reading SimParams: every entry checked against the model's domain, the
// sizes of a run derived from the quotients of its times.
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "plastnet_kernel.h"

namespace sims {
namespace {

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

}  // namespace

double refractoryLimit(const SimParameters& p, RefractoryClock clock) {
  if (clock == RefractoryClock::elapsedTime) return p.tRef;
  // t - lastSpike after m steps lies within far less than half a step of
  // m*dt, so the limit halfway between two step counts decides by m alone.
  return (std::round(p.tRef / p.dt) - 0.5) * p.dt;
}

std::int64_t stateWordFromSeed(double seed) {
  const std::int64_t truncatedSeed = static_cast<std::int64_t>(seed);
  return seed < 0 ? truncatedSeed : 0 - truncatedSeed;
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

}  // namespace sims
