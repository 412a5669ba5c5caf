/*
 * Turns the solver parameters into a grid size, a starting point for walking the grid, and the
 * coefficients of each integration step. sizeGrid comes first, as its n bounds the later loops and
 * arrays. makeCoefficientModel then gathers the per-call scalars, from which coefficientsAt
 * computes one voltage at a time as a GridWalk advances.
 */
#include "grid_coefficients.h"

#include <cmath>

namespace solvers {

namespace {

// Doubles whose truncation toward zero fits a 32-bit signed integer.
bool truncatesIntoInt32(double value) { return value > -2147483649.0 && value < 2147483648.0; }

bool isNearZero(double gCoef, NearZeroTest test) {
  if (test == NearZeroTest::exactZero) return gCoef == 0.0;
  return std::fabs(gCoef) < 1e-6;
}

// The grouping of the sums is part of the result: adding the terms in another order can round
// differently and change the last bits.
double driftAt(const CoefficientModel& m, double v) {
  const double exponential = m.gLDeltaT * std::exp((v - m.vT) / m.deltaT);
  if (m.drift == DriftVariant::withConductance)
    return exponential + ((m.gInSynScaled * (m.eSyn - v) + m.gL * (m.eL - v)) + m.muIn);
  return exponential + (m.gL * (m.eL - v) + m.muIn);
}

}  // namespace

double gridPointCountValue(const double* params) {
  return std::floor((params[kVTh] - params[kVLb]) / params[kDV]);
}

double resetIndexValue(const double* params) {
  // std::round takes halves away from zero.
  return std::round((params[kVRe] - params[kVLb]) / params[kDV]);
}

GridProblem sizeGrid(const double* params, GridSize& size) {
  // Written as a negated comparison so that NaN is refused too; the count test below does the
  // same.
  if (!(params[kDV] > 0.0)) return GridProblem::stepNotPositive;
  const double count = gridPointCountValue(params);
  if (!(count >= 1.0)) return GridProblem::noPoint;
  if (!truncatesIntoInt32(count)) return GridProblem::tooManyPoints;
  const double reset = resetIndexValue(params);
  if (!truncatesIntoInt32(reset)) return GridProblem::resetIndexOutOfRange;
  // With vLb = -100, vTh = -0.25, vRe = -70.25 and dV = 0.5, the quotients are 199.5 and 59.5, so
  // n is 199 and kRe is 60. kRe is not compared with n and may be negative, so a caller must test
  // it before using it as an index.
  size.n = static_cast<std::int32_t>(count);
  size.kRe = static_cast<std::int32_t>(reset);
  return GridProblem::none;
}

GridWalk startWalk(const double* params, Anchoring anchoring) {
  if (anchoring == Anchoring::lowerAnchored) return {params[kVLb], params[kDV]};
  // The negative step lets the same advance() walk down from the threshold.
  return {params[kVTh], -params[kDV]};
}

CoefficientModel makeCoefficientModel(const double* params, double gIn, double muIn,
                                      double sigma2, DriftVariant drift, NearZeroTest nearZero) {
  CoefficientModel m;
  m.gL = params[kGL];
  m.deltaT = params[kDeltaT];
  m.vT = params[kVT];
  m.eL = params[kEL];
  m.dV = params[kDV];
  m.muIn = muIn;
  m.sigma2 = sigma2;
  m.gLDeltaT = m.gL * m.deltaT;
  m.sigma2GL = sigma2 * m.gL;
  const bool conductance = drift == DriftVariant::withConductance;
  // Entries past the first ten are read only with the conductance term, since the other variant's
  // parameter array may end there.
  m.eSyn = conductance ? params[kESyn] : 0.0;
  m.gInSynScaled = conductance ? gIn * params[kGSynScale] : 0.0;
  m.drift = drift;
  m.nearZero = nearZero;
  return m;
}

// With drift = -2, gL = 1, sigma2 = 4 and dV = 0.1, gCoef is 0.5, aCoef is exp(0.05), about
// 1.0513, and bCoef about 0.0256. At gCoef = 0 the general formula would be 0/0, and the limit
// gives 0.025.
PointCoefficients coefficientsAt(const CoefficientModel& m, double voltage) {
  PointCoefficients c;
  c.drift = driftAt(m, voltage);
  c.gCoef = -c.drift / m.sigma2GL;
  c.aCoef = std::exp(c.gCoef * m.dV);
  // dV/sigma2 is the limit of the general formula where gCoef vanishes; a
  // NaN gCoef fails both tests and keeps the general formula.
  c.bCoef = isNearZero(c.gCoef, m.nearZero) ? m.dV / m.sigma2 : (c.aCoef - 1.0) / (c.gCoef * m.sigma2);
  return c;
}

void fillLowerAnchoredCoefficients(const CoefficientModel& model, const double* params,
                                   std::int32_t n, double* aCoef, double* bCoef) {
  GridWalk walk = startWalk(params, Anchoring::lowerAnchored);
  // Entry k belongs to the voltage reached after k additions of dV, so the points must be visited
  // in order.
  for (std::int32_t k = 0; k < n; ++k, walk.advance()) {
    const PointCoefficients c = coefficientsAt(model, walk.voltage);
    aCoef[k] = c.aCoef;
    bCoef[k] = c.bCoef;
  }
}

}  // namespace solvers
