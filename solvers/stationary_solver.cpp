#include "stationary_solver.h"

#include "host_array.h"
#include "host_services.h"

namespace solvers {

namespace {

// Points between two looks for a user interrupt: about a millisecond of the
// downward pass (two library exponentials a point), far less of the rest.
constexpr std::int32_t kPointsPerInterruptCheck = kStationaryPointsBetweenLooks;

// Integrates the unit-flux solution down from threshold, filling pUnit and
// the flux j, and adds up pUnit from the top down into `sum`. False when the
// user interrupted it (looked for with `looks` only).
bool integrateUnitFlux(const StationaryInputs& in, double* pUnit, double* flux, double& sum, bool looks) {
  const double* params = in.params;
  const std::int32_t n = in.grid.n;
  const double tau = params[kCm] / params[kGL];
  const CoefficientModel model = makeCoefficientModel(
      params, in.gIn, in.muIn, in.sigma2, DriftVariant::withConductance, NearZeroTest::exactZero);

  GridWalk walk = startWalk(params, Anchoring::thresholdAnchored);
  PointCoefficients upper = coefficientsAt(model, walk.voltage);
  const std::int32_t kRe = in.grid.kRe;
  flux[n - 1] = 1.0;
  pUnit[n - 1] = 0.0;
  // A local sum: one held through the reference would be stored at every
  // point, since it might alias the arrays.
  double total = 0.0;
  // Chunks of points between looks, so that the per-point loop stays as tight
  // as without them.
  for (std::int32_t top = n - 2; top >= 0; top -= kPointsPerInterruptCheck) {
    if (looks && top < n - 2 && host::interruptPending()) return false;
    const std::int32_t bottom = top >= kPointsPerInterruptCheck ? top - kPointsPerInterruptCheck + 1 : 0;
    for (std::int32_t k = top; k >= bottom; --k) {
      walk.advance();
      const PointCoefficients here = coefficientsAt(model, walk.voltage);
      flux[k] = k == kRe ? flux[k + 1] - 1.0 : flux[k + 1];
      pUnit[k] = densityBelow(pUnit[k + 1], flux[k + 1], upper.aCoef, upper.bCoef, tau);
      total = total + pUnit[k];
      upper = here;
    }
  }
  sum = total;
  return true;
}

// The running sums of the normalised density and of its product with wGrid.
struct Sums {
  double total, weighted;
};

// Points first .. end-1 of the normalised outputs: flux, density with the
// refractory part from the reset up, and the running sums. Kept out of line:
// inlined beside the interrupt look, the downward pass ran about 10% slower
// (GCC 12).
#if defined(__GNUC__)
__attribute__((noinline))
#endif
Sums normaliseChunk(const StationaryInputs& in, const StationaryOutputs& out, const double* flux,
                    double r0, double refractoryDensity, std::int32_t first, std::int32_t end, Sums sums) {
  const std::int32_t kRe = in.grid.kRe;
  const double integralScale = in.params[kIntegralScale];
  double total = sums.total;
  double weighted = sums.weighted;
  for (std::int32_t k = first; k < end; ++k) {
    out.j0[k] = r0 * flux[k];
    const double pRefr = k >= kRe ? refractoryDensity : 0.0;
    out.p0[k] = out.pUnit[k] * r0 + pRefr;
    total = total + out.p0[k];
    weighted = (out.p0[k] * in.wGrid[k]) / integralScale + weighted;
  }
  return {total, weighted};
}

}  // namespace

namespace {

Status solveOn(const StationaryInputs& in, const StationaryOutputs& out, double* flux, bool looks) {
  const double* params = in.params;
  const std::int32_t n = in.grid.n;
  double sum = 0.0;
  if (!integrateUnitFlux(in, out.pUnit, flux, sum, looks)) return Status::interrupted;
  const double dV = params[kDV];
  const double tRef = params[kTRef];
  const double integralScale = params[kIntegralScale];
  const double r0 = 1.0 / (sum * dV + tRef);
  *out.r0 = r0;

  // Refractory neurons fall linearly from vTh to vRe: a uniform density from
  // the reset index up, carrying the probability r0*tRef.
  const double refractoryDensity = (r0 * tRef) / (params[kVTh] - params[kVRe]);
  Sums sums{0.0, 0.0};
  for (std::int32_t first = 0; first < n; first += kPointsPerInterruptCheck) {
    if (looks && first > 0 && host::interruptPending()) return Status::interrupted;
    const std::int32_t end = n - first > kPointsPerInterruptCheck ? first + kPointsPerInterruptCheck : n;
    sums = normaliseChunk(in, out, flux, r0, refractoryDensity, first, end, sums);
  }
  const double total = sums.total;
  const double weighted = sums.weighted;
  *out.meanW = (weighted * dV) / ((total * dV) / integralScale);
  return Status::ok;
}

}  // namespace

Status solveStationary(const StationaryInputs& in, const StationaryOutputs& out) {
  HostArray<double> flux(static_cast<std::size_t>(in.grid.n));
  if (!flux.ok()) return Status::outOfMemory;
  return solveOn(in, out, flux.data(), true);
}

Status solveStationaryOffHost(const StationaryInputs& in, const StationaryOutputs& out, double* flux) {
  return solveOn(in, out, flux, false);
}

}  // namespace solvers
