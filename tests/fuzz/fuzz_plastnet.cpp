// Fuzzes plastnet's gateway: mostly a small, realistic network whose
// parameters, inputs and shapes are mutated a little, so that many cases get
// past the checks into the simulation; sometimes arrays of any class and
// shape in any number. Cases that would pass the checks but take long to
// simulate are not run.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "plastnet_kernel.h"

namespace {

const char* const kModule = "plastnet";

// SimParams of a small network that spikes within a few ms: 0-based indices.
std::vector<double> baseParams(double nA, double nB) {
  std::vector<double> p(sims::kSimParamCount, 0.0);
  p[sims::kGL] = 0.1;
  p[sims::kDeltaT] = 1.4;
  p[sims::kVT] = -48;
  p[sims::kEL] = -72;
  p[sims::kCm] = 1;
  p[sims::kVTh] = -30;
  p[sims::kVRe] = -72;
  p[sims::kTRef] = 2;
  p[sims::kInputCorr] = 0.2;
  p[sims::kTMax] = 40;
  p[sims::kTBurn] = 10;
  p[sims::kDt] = 0.1;
  p[sims::kNB] = nB;
  p[sims::kNA] = nA;
  p[sims::kTauSynA] = 5;
  p[sims::kTauSynB] = 3;
  p[sims::kWMax] = 1;
  p[sims::kEtaPlus] = 0.005;
  p[sims::kEtaMinus] = -0.005;
  p[sims::kTauMinus] = 20;
  p[sims::kTauPlus] = 20;
  p[sims::kMaxLag] = 5;
  p[sims::kBinWidth] = 1;
  p[sims::kSnapInterval] = 10;
  return p;
}

double finiteOrZero(double x) { return std::isfinite(x) && x > 0 ? x : 0.0; }

// Work and memory of a call with these parameters, in element updates, as
// far as they would pass the checks; NaN or infinite sizes count as nothing,
// since such calls must be rejected at once.
double estimatedCost(const std::vector<double>& p) {
  const double nA = std::trunc(p[sims::kNA]);
  const double nB = std::trunc(p[sims::kNB]);
  const double n = finiteOrZero(nA + nB);
  const double steps = finiteOrZero(p[sims::kTMax] / p[sims::kDt]);
  const double ring = finiteOrZero((p[sims::kMaxLag] + p[sims::kBinWidth] / 2.0) / p[sims::kDt]);
  const double snaps = finiteOrZero((p[sims::kTMax] - p[sims::kTBurn]) / p[sims::kSnapInterval]);
  const double capacity = finiteOrZero(n * 50.0 * p[sims::kTMax] / 1000.0);
  const double bins = finiteOrZero(p[sims::kMaxLag] / p[sims::kBinWidth]);
  // Per step: the sweep, a spike of every neuron onto every other, and the
  // correlogram walks over the ring for the three pairs.
  const double per[] = {steps * (n + n * n + 6 * ring), ring * n, snaps * n * n, capacity * 2, bins * 9, n * n};
  double total = 0;
  for (double c : per) total += c;
  return std::isfinite(total) ? total : 1e300;
}

// The documented sizes of the outputs after a normal return; empty when a
// size cannot be formed, which a normal return must not allow.
struct Sizes {
  bool ok = false;
  double n, nSteps, nSnap, capacity, nBins;
  bool perSynapse = false;  // the options asked for S-by-nSnap snapshots
};

bool inRange(double x) { return std::isfinite(x) && x >= 0 && x < 2147483648.0; }

Sizes documentedSizes(const double* p) {
  Sizes s;
  const double nA = std::trunc(p[sims::kNA]), nB = std::trunc(p[sims::kNB]);
  s.n = nA + nB;
  s.nSteps = std::trunc(p[sims::kTMax] / p[sims::kDt]);
  const double snap = std::trunc((p[sims::kTMax] - p[sims::kTBurn]) / p[sims::kSnapInterval]);
  s.nSnap = snap > 0 ? snap : 0;
  s.capacity = inRange(s.n) ? std::trunc(s.n * 50.0 * p[sims::kTMax] / 1000.0) : -1;
  s.nBins = std::ceil(p[sims::kMaxLag] / p[sims::kBinWidth]);
  s.ok = inRange(s.n) && inRange(s.nSteps) && inRange(s.nSnap) && inRange(s.capacity) && inRange(s.nBins);
  return s;
}

std::size_t asSize(double x) { return static_cast<std::size_t>(x); }

std::string checkOutput(const Sizes& s, int index, const mxArray* a) {
  if (!s.ok) return "a normal return with parameters whose sizes are out of range";
  const std::size_t n = asSize(s.n);
  switch (index) {
    case 0: {
      std::string problem = fuzz::expectRealDouble(a, 2, asSize(s.capacity));
      if (!problem.empty()) return problem;
      const double* z = mxGetPr(a);
      for (std::size_t e = 0; e < mxGetNumberOfElements(a); ++e)
        if (z[e] != 0.0) return "output 1 is not all zero";
      return "";
    }
    case 1: return fuzz::expectRealDouble(a, 1, asSize(s.nSteps));
    case 2: return fuzz::expectRealDouble(a, 3, 2 * asSize(s.nBins) + 1);
    case 3: return fuzz::expectRealDouble(a, n, 1);
    case 4: {
      if (!mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a)) return "not a real full double array";
      const std::size_t snaps = asSize(s.nSnap);
      if (s.perSynapse)
        return mxGetNumberOfDimensions(a) == 2 && mxGetM(a) <= n * n && mxGetN(a) == snaps ? ""
                                                                                        : "not S by nSnap";
      const std::size_t dims = mxGetNumberOfDimensions(a);
      const mwSize* d = mxGetDimensions(a);
      const bool threeD = dims == 3 && d[0] == n && d[1] == n && d[2] == snaps;
      const bool single = dims == 2 && snaps == 1 && d[0] == n && d[1] == n;  // trailing 1 dropped
      return threeD || single ? "" : "not N by N by nSnap";
    }
    default: return "more than five outputs";
  }
}

// A vector input of about n elements: right length and orientation mostly.
mxArray* perNeuronVector(fuzz::Reader& in, std::size_t n, double value) {
  std::vector<double> values(n, value);
  for (std::size_t j = 0; j < n; ++j) values[j] = value * (1.0 + 0.1 * static_cast<double>(in.below(5)));
  values = fuzz::mutateVector(in, values, 2);
  switch (in.below(12)) {
    case 8: values.pop_back(); return fuzz::doubleColumn(values);
    case 9: values.push_back(value); return fuzz::doubleColumn(values);
    case 10: return fuzz::doubleMatrix(1, n, values);
    case 11: return fuzz::randomArray(in);
    default: return fuzz::doubleColumn(values);
  }
}

// w0 as a sparse array with the pattern of `w` (and now and then a stored
// zero), its storage now and then broken in one place.
mxArray* sparseWeights(fuzz::Reader& in, const std::vector<double>& w, std::size_t n) {
  std::size_t stored = 0;
  for (double x : w) stored += x != 0.0 ? 1 : 0;
  mxArray* a = mxCreateSparse(n, n, stored + 1, mxREAL);
  mwIndex* jc = mxGetJc(a);
  mwIndex* ir = mxGetIr(a);
  double* pr = mxGetPr(a);
  const std::size_t zeroAt = in.below(n * n + 1);
  std::size_t e = 0;
  for (std::size_t j = 0; j < n; ++j) {
    jc[j] = e;
    for (std::size_t i = 0; i < n && e <= stored; ++i)
      if (w[i + n * j] != 0.0 || i + n * j == zeroAt) {
        ir[e] = i;
        pr[e++] = w[i + n * j];
      }
  }
  jc[n] = e;
  if (in.rare(25)) {
    if (in.chance(50))
      jc[in.below(n + 1)] = in.below(stored + 3);
    else if (e > 0)
      ir[in.below(e)] = in.below(n + 2);
  }
  return a;
}

mxArray* weightMatrix(fuzz::Reader& in, std::size_t n) {
  std::vector<double> w(n * n, 0.0);
  for (std::size_t e = 0; e < n * n; ++e) {
    const std::uint8_t b = in.byte();
    w[e] = b < 100 ? 0.3 : b < 110 ? 1.0 : 0.0;
  }
  w = fuzz::mutateVector(in, w, 3);
  switch (in.below(14)) {
    case 9: return fuzz::doubleMatrix(n, n - 1, w);
    case 10: return fuzz::doubleMatrix(n + 1, n, w);
    case 11: return fuzz::doubleMatrix(n * n, 1, w);
    case 12: {
      mwSize dims[3] = {n, n, 2};
      return mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
    }
    case 13: return fuzz::randomArray(in);
    case 0: case 1: case 2: return sparseWeights(in, w, n);
    default: return fuzz::doubleMatrix(n, n, w);
  }
}

// The options of this module now and then, else the shared ones.
mxArray* plastnetOptions(fuzz::Reader& in, bool& perSynapse) {
  if (in.chance(50)) return fuzz::optionsStruct(in);
  const char* fields[] = {"snapshots", "threads"};
  mxArray* s = mxCreateStructMatrix(1, 1, 2, fields);
  static const char* const forms[] = {"synapses", "full", "sparse", ""};
  const std::size_t form = in.below(5);
  mxSetField(s, 0, "snapshots", form < 4 ? mxCreateString(forms[form]) : fuzz::randomArray(in));
  perSynapse = form == 0;
  mxSetField(s, 0, "threads",
             in.chance(80) ? mxCreateDoubleScalar(static_cast<double>(1 + in.below(4))) : fuzz::randomArray(in));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in(data, size);
  fuzz::Case c;
  const std::uint8_t countPick = in.byte();
  const std::size_t nrhs = countPick < 150 ? 5 : countPick < 200 ? 6 : countPick % 13;
  fuzz::readCallSetup(in, c, 5);

  static const double blockSizes[] = {3, 2, 1, 0, 5, 8, 16};
  const double nA = blockSizes[in.below(7)];
  const double nB = blockSizes[in.below(4)];
  std::vector<double> params = fuzz::mutateVector(in, baseParams(nA, nB), 4);
  if (in.rare(4)) params.resize(in.below(35));
  if (in.rare(4)) params.resize(35 + in.below(6), 1.0);

  // The neuron count the other inputs are sized for: the parameters' count
  // where it is small, else the one before mutation.
  const bool whole = params.size() >= sims::kSimParamCount;
  double n = std::trunc(whole ? params[sims::kNA] : nA) + std::trunc(whole ? params[sims::kNB] : nB);
  if (!(n >= 1 && n <= 40)) n = nA + nB > 0 ? nA + nB : 3;
  const std::size_t count = static_cast<std::size_t>(n);

  bool perSynapse = false;
  for (std::size_t k = 0; k < nrhs; ++k) {
    const bool plausible = !in.rare(6);
    mxArray* a = nullptr;
    if (!plausible) {
      a = fuzz::randomArray(in);
    } else {
      switch (k) {
        case 0: a = in.rare(15) ? fuzz::doubleColumn(params) : fuzz::doubleRow(params); break;
        case 1: {
          const double seed = in.chance(70) ? static_cast<double>(1 + in.below(100)) : fuzz::interestingValue(in);
          a = fuzz::doubleRow(std::vector<double>(1 + in.below(2), seed));
          break;
        }
        case 2: a = perNeuronVector(in, count, 3.0); break;
        case 3: a = perNeuronVector(in, count, 16.0); break;
        case 4: a = weightMatrix(in, count); break;
        case 5: a = plastnetOptions(in, perSynapse); break;
        default: a = fuzz::randomArray(in); break;
      }
    }
    c.inputs.push_back(a);
  }

  // Only a call with a real double parameter vector can reach the simulation.
  const mxArray* first = nrhs > 0 ? c.inputs[0] : nullptr;
  std::vector<double> seen;
  if (first && mxIsDouble(first) && !mxIsSparse(first) && !mxIsComplex(first) &&
      mxGetNumberOfElements(first) >= 35) {
    seen.assign(mxGetPr(first), mxGetPr(first) + 35);
    if (fuzz::verbose) {
      std::fprintf(stderr, "  SimParams:");
      for (double v : seen) std::fprintf(stderr, " %g", v);
      std::fprintf(stderr, "\n  estimated cost %g\n", estimatedCost(seen));
    }
    if (estimatedCost(seen) > 3e6) {
      for (mxArray* a : c.inputs) mxDestroyArray(a);
      return 0;
    }
  }
  Sizes sizes;
  if (!seen.empty()) sizes = documentedSizes(seen.data());
  sizes.perSynapse = perSynapse;
  fuzz::runCase(kModule, c, [&](int index, const mxArray* a) { return checkOutput(sizes, index, a); });
  return 0;
}
