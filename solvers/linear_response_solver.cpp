#include "linear_response_solver.h"

#include <algorithm>
#include <vector>

#include "frequency_threads.h"
#include "host_array.h"
#include "lanes.h"
// The AVX2 and baseline builds of the grid passes; see there.
#include "../sims/vector_clones.h"

namespace solvers {

namespace {

// Everything a frequency reads besides the frequency itself, shared
// read-only by all frequencies. The grid terms that do not depend on the
// frequency are formed once per call, by the operations the per-frequency
// passes would otherwise repeat.
struct ResponseModel {
  GridSize grid;
  double dV, tRef, tau, vThMinusVRe, gIn, integralScale;
  double gSynOverGL;
  double relaxRate;  // the same at every frequency
  const double* aCoef;
  const double* bCoef;
  const double* wGrid;
  // Indexed by the upper point j of a step: the sources -(pUnit_j*r0)*(muAmp/gL)
  // and (pUnit_j*r0)*(U_j - eSyn), U the threshold-anchored voltage.
  const double* muSource;
  const double* gSource;
  // Lower-anchored voltage V_l (running sum from vLb), and the ramp position
  // (vTh - V_l)/(vTh - vRe) at and above the reset index.
  const double* voltage;
  const double* rampPosition;
};

// Per-thread densities of the three solutions, n points of two lanes each;
// the grid pass adds the refractory ramp to pFree and overwrites pMu and pG
// with the full density responses.
struct ResponseScratch {
  ComplexWideLanes* pFree;
  ComplexWideLanes* pMu;
  ComplexWideLanes* pG;
};

struct Phase {
  WideLanes omega, dVOmega, omegaTRef;
};

struct BottomFluxes {
  ComplexWideLanes free, mu, g;
};

// Free solution (unit threshold flux, delayed reset) and the solutions
// driven by the current and by the conductance modulation, integrated down
// from threshold; the densities are kept for the grid pass.
EIF_VECTOR_CLONES BottomFluxes integrateDown(const ResponseModel& m, const ResponseScratch& s,
                                             const Phase& phase, const ComplexWideLanes& reentry) {
  const std::int32_t n = m.grid.n;
  const ComplexWideLanes zero = splatComplexWide(0.0, 0.0);
  const WideLanes tau = splatWide(m.tau);
  ComplexWideLanes jFree = splatComplexWide(1.0, 0.0);
  ComplexWideLanes jMu = zero;
  ComplexWideLanes jG = zero;
  ComplexWideLanes pFree = zero, pMu = zero, pG = zero;
  put(s.pFree[n - 1], zero);
  put(s.pMu[n - 1], zero);
  put(s.pG[n - 1], zero);
  for (std::int32_t k = n - 2; k >= 0; --k) {
    const WideLanes a = splatWide(m.aCoef[k + 1]);
    const WideLanes b = splatWide(m.bCoef[k + 1]);
    // Density steps read the fluxes of the upper point.
    const ComplexWideLanes freeBelow = densityBelow(pFree, jFree, a, b, tau);
    const ComplexWideLanes muBelow = densityBelow(pMu, jMu, a, b, tau, splatWide(m.muSource[k + 1]));
    const ComplexWideLanes gBelow = densityBelow(pG, jG, a, b, tau, splatWide(m.gSource[k + 1]));
    jFree = fluxBelow(jFree, pFree, phase.dVOmega);
    if (k == m.grid.kRe) jFree = {jFree.re - reentry.re, jFree.im - reentry.im};
    jMu = fluxBelow(jMu, pMu, phase.dVOmega);
    jG = fluxBelow(jG, pG, phase.dVOmega);
    pFree = freeBelow;
    pMu = muBelow;
    pG = gBelow;
    put(s.pFree[k], pFree);
    put(s.pMu[k], pMu);
    put(s.pG[k], pG);
  }
  return {jFree, jMu, jG};
}

Complex laneOf(const ComplexWideLanes& v, int i) { return {lane(v.re, i), lane(v.im, i)}; }
inline ComplexWideLanes complexLanesOf(const Complex (&v)[kWideLanes]) {
  double re[kWideLanes], im[kWideLanes];
  for (int i = 0; i < kWideLanes; ++i) {
    re[i] = v[i].re;
    im[i] = v[i].im;
  }
  return {wideLanesOf(re), wideLanesOf(im)};
}

// Ramp points whose phasors are made before they are added: the library
// calls in a loop of their own, the arithmetic in vector registers.
constexpr std::int32_t kRampBlock = 64;

struct RampPhasors {
  double re[kRampBlock][kWideLanes];
  double im[kRampBlock][kWideLanes];
};

// pFree[p] + tRef*(phasor[p]/(vTh - vRe)) for the `count` points of a block.
EIF_VECTOR_CLONES void addRampBlock(ComplexWideLanes* __restrict pFree, const RampPhasors& phasors,
                                    std::int32_t count, double tRefValue, double spreadValue) {
  const WideLanes tRef = splatWide(tRefValue);
  const WideLanes spread = splatWide(spreadValue);
  for (std::int32_t p = 0; p < count; ++p) {
    const ComplexWideLanes ramp = {wideLanesOf(phasors.re[p]) / spread, wideLanesOf(phasors.im[p]) / spread};
    put(pFree[p], addLanes(pFree[p], scaleLanes(tRef, ramp)));
  }
}

// Adds the refractory ramp to the free solution in place: pFree[l] becomes
// pFree[l] + tRef*pRamp[l], with pRamp[l] = exp(-i*omega*tRef*x)/(vTh - vRe)
// at and above the reset index and zero below it. Kept apart from the
// combination below so that no running sum lives across the library calls.
void addRamp(const ResponseModel& m, const ResponseScratch& s, const Phase& phase) {
  const std::int32_t n = m.grid.n;
  const WideLanes tRef = splatWide(m.tRef);
  const std::int32_t rampStart = m.grid.kRe < 0 ? 0 : (m.grid.kRe > n ? n : m.grid.kRe);
  const ComplexWideLanes noRamp = scaleLanes(tRef, splatComplexWide(0.0, 0.0));
  for (std::int32_t l = 0; l < rampStart; ++l) put(s.pFree[l], addLanes(s.pFree[l], noRamp));
  RampPhasors phasors;
  for (std::int32_t first = rampStart; first < n; first += kRampBlock) {
    const std::int32_t count = std::min(kRampBlock, n - first);
    for (std::int32_t p = 0; p < count; ++p) {
      // Refractory neurons at V_l fired tRef*x earlier.
      const WideLanes angle = phase.omegaTRef * splatWide(m.rampPosition[first + p]);
      for (int i = 0; i < kWideLanes; ++i) {
        const Complex phasor = unitPhasor(lane(angle, i));
        phasors.re[p][i] = phasor.re;
        phasors.im[p][i] = phasor.im;
      }
    }
    addRampBlock(s.pFree + first, phasors, count, m.tRef, m.vThMinusVRe);
  }
}

struct GridSums {
  ComplexWideLanes s1, s2, s3, s4;
};

// Combines the solutions so that no flux leaves through the lower bound
// (pMu and pG become the full density responses pMu + rateMu*(pFree +
// tRef*pRamp) and likewise for G) and forms the grid sums, l ascending:
// S1 += w*respMu, S2 += w*respG, S3 += respMu, S4 += respG.
EIF_VECTOR_CLONES GridSums combineOnGrid(const ResponseModel& m, const ResponseScratch& s,
                                         const ComplexWideLanes& rateMu, const ComplexWideLanes& rateG) {
  const ComplexWideLanes zero = splatComplexWide(0.0, 0.0);
  GridSums sums{zero, zero, zero, zero};
  for (std::int32_t l = 0; l < m.grid.n; ++l) {
    const ComplexWideLanes withRamp = s.pFree[l];
    const ComplexWideLanes respMu = addLanes(s.pMu[l], multiplyLanes(rateMu, withRamp));
    const ComplexWideLanes respG = addLanes(s.pG[l], multiplyLanes(rateG, withRamp));
    const WideLanes w = splatWide(m.wGrid[l]);
    sums.s1 = addLanes(sums.s1, scaleLanes(w, respMu));
    sums.s2 = addLanes(sums.s2, scaleLanes(w, respG));
    sums.s3 = addLanes(sums.s3, respMu);
    sums.s4 = addLanes(sums.s4, respG);
    put(s.pMu[l], respMu);
    put(s.pG[l], respG);
  }
  return sums;
}

EIF_VECTOR_CLONES ComplexWideLanes meanVoltageResponse(const ResponseModel& m, const ResponseScratch& s,
                                                       const ComplexWideLanes& gResp) {
  ComplexWideLanes sum = splatComplexWide(0.0, 0.0);
  for (std::int32_t l = 0; l < m.grid.n; ++l) {
    const ComplexWideLanes pResp = addLanes(s.pMu[l], multiplyLanes(gResp, s.pG[l]));
    sum = addLanes(sum, scaleLanes(splatWide(m.voltage[l]), pResp));
  }
  return {sum.re * splatWide(m.dV), sum.im * splatWide(m.dV)};
}

Complex driveFrom(const ResponseModel& m, Complex weighted, Complex plain) {
  const double dV = m.dV;
  const double scale = m.integralScale;
  return {(dV * weighted.re) / scale - (dV * (m.gIn * plain.re)) / scale,
          (dV * weighted.im) / scale - (dV * (m.gIn * plain.im)) / scale};
}

// The conductance level relaxes toward the density average of wGrid:
// (relaxRate + i*omega)*gResp = driveMu + (gSynScale/gL)*driveG*gResp.
Complex closeFeedback(const ResponseModel& m, Complex driveMu, Complex driveG, double omega) {
  const Complex denominator{m.relaxRate - m.gSynOverGL * driveG.re, omega - m.gSynOverGL * driveG.im};
  return divide(driveMu, denominator);
}

void store(const ComplexColumn& column, std::int32_t j, Complex value) {
  column.re[j] = value.re;
  column.im[j] = value.im;
}

// Entries first .. last-1 (at most kWideLanes of them), one per lane; the
// last frequency fills the lanes a short batch leaves over.
void respondBatch(const ResponseModel& m, const ResponseScratch& s, const double* freqs,
                  std::int32_t first, std::int32_t last, const ResponseColumns& out) {
  double batch[kWideLanes];
  for (int i = 0; i < kWideLanes; ++i) batch[i] = freqs[first + i < last ? first + i : last - 1];
  Phase phase;
  const WideLanes frequency = wideLanesOf(batch);
  phase.omega = angularFrequency(frequency);
  phase.dVOmega = phase.omega * splatWide(m.dV);
  phase.omegaTRef = phase.omega * splatWide(m.tRef);
  Complex reentry[kWideLanes];
  for (int i = 0; i < kWideLanes; ++i) reentry[i] = unitPhasor(lane(phase.omegaTRef, i));
  const BottomFluxes bottom = integrateDown(m, s, phase, complexLanesOf(reentry));

  // Rate factors that cancel the flux of the driven solutions at the bottom.
  Complex rateMu[kWideLanes], rateG[kWideLanes];
  for (int i = 0; i < kWideLanes; ++i) {
    rateMu[i] = negatedQuotient(laneOf(bottom.mu, i), laneOf(bottom.free, i));
    rateG[i] = negatedQuotient(laneOf(bottom.g, i), laneOf(bottom.free, i));
  }
  addRamp(m, s, phase);
  const GridSums sums = combineOnGrid(m, s, complexLanesOf(rateMu), complexLanesOf(rateG));

  Complex gResp[kWideLanes];
  for (int i = 0; i < kWideLanes; ++i) {
    const Complex driveMu = driveFrom(m, laneOf(sums.s1, i), laneOf(sums.s3, i));
    const Complex driveG = driveFrom(m, laneOf(sums.s2, i), laneOf(sums.s4, i));
    gResp[i] = closeFeedback(m, driveMu, driveG, lane(phase.omega, i));
  }
  const ComplexWideLanes vMean = meanVoltageResponse(m, s, complexLanesOf(gResp));
  for (std::int32_t j = first; j < last; ++j) {
    const int i = static_cast<int>(j - first);
    store(out.gResp, j, gResp[i]);
    store(out.rateResp, j, add(rateMu[i], multiply(scale(m.gSynOverGL, gResp[i]), rateG[i])));
    store(out.vMeanResp, j, laneOf(vMean, i));
  }
}

// The p0 entries are summed onto muAmp/gL before the scaling.
double relaxRateOf(const ResponseInputs& in) {
  const double* params = in.params;
  double sum = in.muAmp / params[kGL];
  for (std::int32_t l = 0; l < in.grid.n; ++l) sum = sum + in.p0[l];
  return (sum * params[kDV]) / params[kIntegralScale];
}

// The frequency-independent grid terms of the model, by the operations and
// walks that the per-frequency passes are defined with.
void fillGridTerms(const ResponseInputs& in, double* muSource, double* gSource, double* voltage,
                   double* rampPosition) {
  const double* params = in.params;
  const std::int32_t n = in.grid.n;
  const double muAmpOverGL = in.muAmp / params[kGL];
  const double eSyn = params[kESyn];
  GridWalk u = startWalk(params, Anchoring::thresholdAnchored);
  for (std::int32_t j = n - 1; j >= 1; --j, u.advance()) {
    const double stationary = in.pUnit[j] * in.r0;
    muSource[j] = -(stationary * muAmpOverGL);
    gSource[j] = stationary * (u.voltage - eSyn);
  }
  const double vTh = params[kVTh];
  const double vThMinusVRe = params[kVTh] - params[kVRe];
  GridWalk v = startWalk(params, Anchoring::lowerAnchored);
  for (std::int32_t l = 0; l < n; ++l, v.advance()) {
    voltage[l] = v.voltage;
    rampPosition[l] = l >= in.grid.kRe ? (vTh - v.voltage) / vThMinusVRe : 0.0;
  }
}

}  // namespace

namespace {

// The coefficients and grid terms into the caller's six arrays of n, and
// the model that reads them.
ResponseModel responseModelOf(const ResponseInputs& in, double* aCoef, double* bCoef, double* muSource,
                              double* gSource, double* voltage, double* rampPosition) {
  const CoefficientModel coefficients =
      makeCoefficientModel(in.params, in.gIn, in.muIn, in.sigma2, DriftVariant::withConductance,
                           NearZeroTest::belowOneMillionth);
  fillLowerAnchoredCoefficients(coefficients, in.params, in.grid.n, aCoef, bCoef);
  fillGridTerms(in, muSource, gSource, voltage, rampPosition);

  const double* params = in.params;
  ResponseModel model;
  model.grid = in.grid;
  model.dV = params[kDV];
  model.tRef = params[kTRef];
  model.tau = params[kCm] / params[kGL];
  model.vThMinusVRe = params[kVTh] - params[kVRe];
  model.gIn = in.gIn;
  model.integralScale = params[kIntegralScale];
  model.gSynOverGL = params[kGSynScale] / params[kGL];
  model.relaxRate = relaxRateOf(in);
  model.aCoef = aCoef;
  model.bCoef = bCoef;
  model.wGrid = in.wGrid;
  model.muSource = muSource;
  model.gSource = gSource;
  model.voltage = voltage;
  model.rampPosition = rampPosition;
  return model;
}

std::int32_t wideBatchesOf(std::int32_t nFreq) { return nFreq / kWideLanes + (nFreq % kWideLanes != 0 ? 1 : 0); }

}  // namespace

Status respondLinearly(const ResponseInputs& in, const ResponseColumns& out, int threads) {
  const std::int32_t n = in.grid.n;
  const auto points = static_cast<std::size_t>(n);
  HostArray<double> aCoef(points);
  HostArray<double> bCoef(points);
  HostArray<double> muSource(points);
  HostArray<double> gSource(points);
  HostArray<double> voltage(points);
  HostArray<double> rampPosition(points);
  if (!aCoef.ok() || !bCoef.ok() || !muSource.ok() || !gSource.ok() || !voltage.ok() ||
      !rampPosition.ok())
    return Status::outOfMemory;

  const std::int32_t nFreq = in.nFreq;
  const std::int32_t batches = wideBatchesOf(nFreq);
  int count = threadsFor(threads, static_cast<double>(n) * nFreq, kResponseWorkPerThread, batches);
  // Three density arrays per thread, taken here before any thread starts. A
  // thread beyond the first that gets no memory is simply not started.
  HostArray<ComplexWideLanes> scratchBlocks[kMaxThreads];
  ResponseScratch scratch[kMaxThreads];
  for (int t = 0; t < count; ++t) {
    scratchBlocks[t].reset(3 * points);
    if (!scratchBlocks[t].ok()) {
      if (t == 0) return Status::outOfMemory;
      count = t;
      break;
    }
    ComplexWideLanes* block = scratchBlocks[t].data();
    scratch[t] = {block, block + points, block + 2 * points};
  }

  const ResponseModel model = responseModelOf(in, aCoef.data(), bCoef.data(), muSource.data(), gSource.data(),
                                              voltage.data(), rampPosition.data());
  auto lastOf = [&](std::int32_t batch) { return std::min(nFreq, (batch + 1) * kWideLanes); };
  return runChunks(
      count, batches,
      [&](int thread, std::int32_t batch) {
        respondBatch(model, scratch[thread], in.freqs, batch * kWideLanes, lastOf(batch), out);
      },
      [&](std::int32_t batch) { return static_cast<int>(lastOf(batch) - batch * kWideLanes); });
}

struct ResponseWorkspace::Arrays {
  std::vector<double> aCoef, bCoef, muSource, gSource, voltage, rampPosition;
  std::vector<ComplexWideLanes> densities;  // 3 n
};

ResponseWorkspace::ResponseWorkspace() = default;
ResponseWorkspace::~ResponseWorkspace() = default;

Status respondLinearlyQuietly(const ResponseInputs& in, const ResponseColumns& out, ResponseWorkspace& work) {
  const auto points = static_cast<std::size_t>(in.grid.n);
  if (!work.arrays) work.arrays.reset(new ResponseWorkspace::Arrays());
  ResponseWorkspace::Arrays& a = *work.arrays;
  for (std::vector<double>* v : {&a.aCoef, &a.bCoef, &a.muSource, &a.gSource, &a.voltage, &a.rampPosition})
    v->resize(points);
  a.densities.resize(3 * points);
  const ResponseModel model = responseModelOf(in, a.aCoef.data(), a.bCoef.data(), a.muSource.data(),
                                              a.gSource.data(), a.voltage.data(), a.rampPosition.data());
  ComplexWideLanes* block = a.densities.data();
  const ResponseScratch scratch{block, block + points, block + 2 * points};
  const std::int32_t nFreq = in.nFreq;
  for (std::int32_t batch = 0; batch < wideBatchesOf(nFreq); ++batch)
    respondBatch(model, scratch, in.freqs, batch * kWideLanes, std::min(nFreq, (batch + 1) * kWideLanes), out);
  return Status::ok;
}

}  // namespace solvers
