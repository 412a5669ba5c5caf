#include "stationary_solver.h"

#include "host_array.h"
#include "host_services.h"

namespace solvers {

namespace {

// Points between two looks for a user interrupt: about a millisecond of the
// downward pass (two library exponentials a point), far less of the rest.
constexpr std::int32_t kPointsPerInterruptCheck = 1 << 16;

// Integrates the unit-flux solution down from threshold, filling pUnit and
// the flux j, and adds up pUnit from the top down into `sum`. False when the
// user interrupted it.
bool integrateUnitFlux(const StationaryInputs& in, double* pUnit, double* flux, double& sum) {
  const double* params = in.params;
  const std::int32_t n = in.grid.n;
  const double tau = params[kCm] / params[kGL];
  const CoefficientModel model = makeCoefficientModel(
      params, in.gIn, in.muIn, in.sigma2, DriftVariant::withConductance, NearZeroTest::exactZero);

  GridWalk walk = startWalk(params, Anchoring::thresholdAnchored);
  PointCoefficients upper = coefficientsAt(model, walk.voltage);
  flux[n - 1] = 1.0;
  pUnit[n - 1] = 0.0;
  sum = 0.0;
  std::int32_t untilCheck = kPointsPerInterruptCheck;
  for (std::int32_t k = n - 2; k >= 0; --k) {
    if (--untilCheck == 0) {
      untilCheck = kPointsPerInterruptCheck;
      if (host::interruptPending()) return false;
    }
    walk.advance();
    const PointCoefficients here = coefficientsAt(model, walk.voltage);
    flux[k] = k == in.grid.kRe ? flux[k + 1] - 1.0 : flux[k + 1];
    pUnit[k] = densityBelow(pUnit[k + 1], flux[k + 1], upper.aCoef, upper.bCoef, tau);
    sum = sum + pUnit[k];
    upper = here;
  }
  return true;
}

}  // namespace

Status solveStationary(const StationaryInputs& in, const StationaryOutputs& out) {
  const double* params = in.params;
  const std::int32_t n = in.grid.n;
  const std::int32_t kRe = in.grid.kRe;
  HostArray<double> flux(static_cast<std::size_t>(n));
  if (!flux.ok()) return Status::outOfMemory;

  double sum = 0.0;
  if (!integrateUnitFlux(in, out.pUnit, flux.data(), sum)) return Status::interrupted;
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
  std::int32_t untilCheck = kPointsPerInterruptCheck;
  for (std::int32_t k = 0; k < n; ++k) {
    if (--untilCheck == 0) {
      untilCheck = kPointsPerInterruptCheck;
      if (host::interruptPending()) return Status::interrupted;
    }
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
