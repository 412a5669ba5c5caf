#include "stationary_solver.h"

#include "host_array.h"

namespace solvers {

namespace {

// Integrates the unit-flux solution down from threshold, filling pUnit and
// the flux j, and returns the sum of pUnit taken from the top down.
double integrateUnitFlux(const StationaryInputs& in, double* pUnit, double* flux) {
  const double* params = in.params;
  const std::int32_t n = in.grid.n;
  const double tau = params[kCm] / params[kGL];
  const CoefficientModel model = makeCoefficientModel(
      params, in.gIn, in.muIn, in.sigma2, DriftVariant::withConductance, NearZeroTest::exactZero);

  GridWalk walk = startWalk(params, Anchoring::thresholdAnchored);
  PointCoefficients upper = coefficientsAt(model, walk.voltage);
  flux[n - 1] = 1.0;
  pUnit[n - 1] = 0.0;
  double sum = 0.0;
  for (std::int32_t k = n - 2; k >= 0; --k) {
    walk.advance();
    const PointCoefficients here = coefficientsAt(model, walk.voltage);
    flux[k] = k == in.grid.kRe ? flux[k + 1] - 1.0 : flux[k + 1];
    pUnit[k] = densityBelow(pUnit[k + 1], flux[k + 1], upper.aCoef, upper.bCoef, tau);
    sum = sum + pUnit[k];
    upper = here;
  }
  return sum;
}

}  // namespace

Status solveStationary(const StationaryInputs& in, const StationaryOutputs& out) {
  const double* params = in.params;
  const std::int32_t n = in.grid.n;
  const std::int32_t kRe = in.grid.kRe;
  HostArray<double> flux(static_cast<std::size_t>(n));
  if (!flux.ok()) return Status::outOfMemory;

  const double sum = integrateUnitFlux(in, out.pUnit, flux.data());
  const double dV = params[kDV];
  const double tRef = params[kTRef];
  const double integralScale = params[kIntegralScale];
  const double r0 = 1.0 / (sum * dV + tRef);
  *out.r0 = r0;

  // Refractory neurons fall linearly from vTh to vRe: a uniform density from
  // the reset index up, carrying the probability r0*tRef.
  const double refractoryDensity = (r0 * tRef) / (params[kVTh] - params[kVRe]);
  double total = 0.0;
  double weighted = 0.0;
  for (std::int32_t k = 0; k < n; ++k) {
    out.j0[k] = r0 * flux[k];
    const double pRefr = k >= kRe ? refractoryDensity : 0.0;
    out.p0[k] = out.pUnit[k] * r0 + pRefr;
    total = total + out.p0[k];
    weighted = (out.p0[k] * in.wGrid[k]) / integralScale + weighted;
  }
  *out.meanW = (weighted * dV) / ((total * dV) / integralScale);
  return Status::ok;
}

}  // namespace solvers
