#include "linear_response_solver.h"

#include "host_array.h"

namespace solvers {

namespace {

struct Phase {
  double omega;
  double dVOmega;
  double omegaTRef;
};

// Bottom fluxes of the free solution (unit threshold flux, delayed reset)
// and of the solutions driven by the current and the conductance modulation.
struct BottomFluxes {
  Complex free, mu, g;
};

BottomFluxes integrateDown(const ResponseModel& m, const ResponseScratch& s, const Phase& phase) {
  const std::int32_t n = m.grid.n;
  const Complex reentry = unitPhasor(phase.omegaTRef);
  Complex jFree{1.0, 0.0};
  Complex jMu{0.0, 0.0};
  Complex jG{0.0, 0.0};
  s.pFree[n - 1] = s.pMu[n - 1] = s.pG[n - 1] = Complex{0.0, 0.0};
  // The conductance source is driven by the threshold-anchored voltage, not
  // the lower-anchored one the coefficients were built on.
  GridWalk u = m.thresholdGrid;
  for (std::int32_t k = n - 2; k >= 0; --k) {
    const double a = m.aCoef[k + 1];
    const double b = m.bCoef[k + 1];
    const double stationary = m.pUnit[k + 1] * m.r0;
    const double muSource = -(stationary * m.muAmpOverGL);
    const double gSource = stationary * (u.voltage - m.eSyn);
    // Density steps read the fluxes of the upper point.
    s.pFree[k] = densityBelow(s.pFree[k + 1], jFree, a, b, m.tau);
    s.pMu[k] = densityBelow(s.pMu[k + 1], jMu, a, b, m.tau, muSource);
    s.pG[k] = densityBelow(s.pG[k + 1], jG, a, b, m.tau, gSource);
    jFree = fluxBelow(jFree, s.pFree[k + 1], phase.dVOmega);
    if (k == m.grid.kRe) jFree = subtract(jFree, reentry);
    jMu = fluxBelow(jMu, s.pMu[k + 1], phase.dVOmega);
    jG = fluxBelow(jG, s.pG[k + 1], phase.dVOmega);
    u.advance();
  }
  return {jFree, jMu, jG};
}

struct Drives {
  Complex mu, g;
};

Complex driveFrom(const ResponseModel& m, Complex weighted, Complex plain) {
  const double dV = m.dV;
  const double scale = m.integralScale;
  return {(dV * weighted.re) / scale - (dV * (m.gIn * plain.re)) / scale,
          (dV * weighted.im) / scale - (dV * (m.gIn * plain.im)) / scale};
}

// Adds the refractory ramp to the free solution, combines the solutions so
// that no flux leaves through the lower bound (pMu and pG become the full
// density responses) and forms the grid integrals.
Drives combineOnGrid(const ResponseModel& m, const ResponseScratch& s, const Phase& phase,
                     Complex rateMu, Complex rateG) {
  Complex s1{0.0, 0.0}, s2{0.0, 0.0}, s3{0.0, 0.0}, s4{0.0, 0.0};
  GridWalk walk = m.lowerGrid;
  for (std::int32_t l = 0; l < m.grid.n; ++l, walk.advance()) {
    Complex ramp{0.0, 0.0};
    if (l >= m.grid.kRe) {
      // Refractory neurons at V_l fired tRef*x earlier.
      const double x = (m.vTh - walk.voltage) / m.vThMinusVRe;
      const Complex phasor = unitPhasor(phase.omegaTRef * x);
      ramp = {phasor.re / m.vThMinusVRe, phasor.im / m.vThMinusVRe};
    }
    const Complex withRamp = add(s.pFree[l], scale(m.tRef, ramp));
    const Complex respMu = add(s.pMu[l], multiply(rateMu, withRamp));
    const Complex respG = add(s.pG[l], multiply(rateG, withRamp));
    s1 = add(s1, scale(m.wGrid[l], respMu));
    s2 = add(s2, scale(m.wGrid[l], respG));
    s3 = add(s3, respMu);
    s4 = add(s4, respG);
    s.pMu[l] = respMu;
    s.pG[l] = respG;
  }
  return {driveFrom(m, s1, s3), driveFrom(m, s2, s4)};
}

Complex meanVoltageResponse(const ResponseModel& m, const ResponseScratch& s, Complex gResp) {
  Complex sum{0.0, 0.0};
  GridWalk walk = m.lowerGrid;
  for (std::int32_t l = 0; l < m.grid.n; ++l, walk.advance()) {
    const Complex pResp = add(s.pMu[l], multiply(gResp, s.pG[l]));
    sum = add(sum, scale(walk.voltage, pResp));
  }
  return {sum.re * m.dV, sum.im * m.dV};
}

void store(const ComplexColumn& column, std::int32_t j, Complex value) {
  column.re[j] = value.re;
  column.im[j] = value.im;
}

// The conductance level relaxes toward the density average of wGrid:
// (relaxRate + i*omega)*gResp = driveMu + (gSynScale/gL)*driveG*gResp.
Complex closeFeedback(const ResponseModel& m, const Drives& drives, double omega) {
  const Complex denominator{m.relaxRate - m.gSynOverGL * drives.g.re,
                            omega - m.gSynOverGL * drives.g.im};
  return divide(drives.mu, denominator);
}

void respondAt(const ResponseModel& m, const ResponseScratch& s, double frequency,
               std::int32_t j, const ResponseColumns& out) {
  Phase phase;
  phase.omega = angularFrequency(frequency);
  phase.dVOmega = phase.omega * m.dV;
  phase.omegaTRef = phase.omega * m.tRef;
  const BottomFluxes bottom = integrateDown(m, s, phase);
  // Rate factors that cancel the flux of the driven solutions at the bottom.
  const Complex rateMu = negatedQuotient(bottom.mu, bottom.free);
  const Complex rateG = negatedQuotient(bottom.g, bottom.free);
  const Drives drives = combineOnGrid(m, s, phase, rateMu, rateG);
  const Complex gResp = closeFeedback(m, drives, phase.omega);
  store(out.gResp, j, gResp);
  store(out.rateResp, j, add(rateMu, multiply(scale(m.gSynOverGL, gResp), rateG)));
  store(out.vMeanResp, j, meanVoltageResponse(m, s, gResp));
}

// The p0 entries are summed onto muAmp/gL before the scaling.
double relaxRateOf(const ResponseInputs& in) {
  const double* params = in.params;
  double sum = in.muAmp / params[kGL];
  for (std::int32_t l = 0; l < in.grid.n; ++l) sum = sum + in.p0[l];
  return (sum * params[kDV]) / params[kIntegralScale];
}

ResponseModel makeModel(const ResponseInputs& in, const double* aCoef, const double* bCoef) {
  const double* params = in.params;
  ResponseModel m;
  m.grid = in.grid;
  m.lowerGrid = startWalk(params, Anchoring::lowerAnchored);
  m.thresholdGrid = startWalk(params, Anchoring::thresholdAnchored);
  m.dV = params[kDV];
  m.tRef = params[kTRef];
  m.tau = params[kCm] / params[kGL];
  m.vTh = params[kVTh];
  m.vThMinusVRe = params[kVTh] - params[kVRe];
  m.eSyn = params[kESyn];
  m.gIn = in.gIn;
  m.integralScale = params[kIntegralScale];
  m.r0 = in.r0;
  m.muAmpOverGL = in.muAmp / params[kGL];
  m.gSynOverGL = params[kGSynScale] / params[kGL];
  m.relaxRate = relaxRateOf(in);
  m.aCoef = aCoef;
  m.bCoef = bCoef;
  m.wGrid = in.wGrid;
  m.pUnit = in.pUnit;
  return m;
}

}  // namespace

void respondFrequencyRange(const ResponseModel& model, const ResponseScratch& scratch,
                           const double* freqs, std::int32_t first, std::int32_t last,
                           const ResponseColumns& out) {
  for (std::int32_t j = first; j < last; ++j) respondAt(model, scratch, freqs[j], j, out);
}

Status respondLinearly(const ResponseInputs& in, const ResponseColumns& out) {
  const auto n = static_cast<std::size_t>(in.grid.n);
  HostArray<double> aCoef(n);
  HostArray<double> bCoef(n);
  HostArray<Complex> pFree(n);
  HostArray<Complex> pMu(n);
  HostArray<Complex> pG(n);
  if (!aCoef.ok() || !bCoef.ok() || !pFree.ok() || !pMu.ok() || !pG.ok())
    return Status::outOfMemory;
  const CoefficientModel coefficients =
      makeCoefficientModel(in.params, in.gIn, in.muIn, in.sigma2, DriftVariant::withConductance,
                           NearZeroTest::belowOneMillionth);
  fillLowerAnchoredCoefficients(coefficients, in.params, in.grid.n, aCoef.data(), bCoef.data());

  const ResponseModel model = makeModel(in, aCoef.data(), bCoef.data());
  const ResponseScratch scratch{pFree.data(), pMu.data(), pG.data()};
  for (std::int32_t j = 0; j < in.nFreq; ++j) {
    if (host::interruptPending()) return Status::interrupted;
    respondFrequencyRange(model, scratch, in.freqs, j, j + 1, out);
  }
  return Status::ok;
}

}  // namespace solvers
