// The voltage grid and the per-point integration coefficients that the three
// threshold-integration solvers share.
//
// Each solver keeps its own variant (where its grid is anchored, whether the
// drift carries the conductance term, how close to zero gCoef must be before
// bCoef takes its limit); the variants are not interchangeable, so every
// caller names all three explicitly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "solver_complex.h"

namespace solvers {

// Positions in SolverParams. Entries from integralScale on are read only by
// the solvers with a conductance input.
enum SolverParam : int {
  kGL = 0,
  kCm,
  kDeltaT,
  kVT,
  kEL,
  kVTh,
  kVLb,
  kDV,
  kVRe,
  kTRef,
  kIntegralScale,
  kESyn,
  kGSynScale,
};
constexpr int kParamsWithoutConductance = 10;
constexpr int kParamsWithConductance = 13;

enum class Status { ok, outOfMemory, interrupted };

// Grid size and reset index, both counted from vLb.
struct GridSize {
  std::int32_t n;
  std::int32_t kRe;
};

enum class GridProblem {
  none,
  stepNotPositive,      // dV is zero, negative or NaN
  noPoint,              // vTh - vLb below one step, or a NaN bound
  tooManyPoints,        // n beyond the 32-bit range
  resetIndexOutOfRange  // kRe not a number or beyond the 32-bit range
};

// n = floor((vTh - vLb)/dV) and kRe = round((vRe - vLb)/dV), halves away
// from zero. Fills `size` only when the grid is usable.
GridProblem sizeGrid(const double* params, GridSize& size);

// The two quantities sizeGrid converts, as doubles, for messages.
double gridPointCountValue(const double* params);
double resetIndexValue(const double* params);

enum class Anchoring {
  lowerAnchored,     // V_0 = vLb, walked upwards by repeated addition of dV
  thresholdAnchored  // V_{n-1} = vTh, walked downwards by repeated subtraction
};

// A walk along the grid by running sum or difference: products k*dV would
// round differently.
struct GridWalk {
  double voltage;
  double step;
  void advance() { voltage += step; }
};
GridWalk startWalk(const double* params, Anchoring anchoring);

enum class DriftVariant { withConductance, withoutConductance };
enum class NearZeroTest { exactZero, belowOneMillionth };

// Per-call scalars of the coefficient formulas, with the products that are
// formed once per call.
struct CoefficientModel {
  double gL, deltaT, vT, eL, eSyn, muIn, sigma2, dV;
  double gLDeltaT;      // gL*deltaT
  double gInSynScaled;  // gIn*gSynScale; unused without the conductance term
  double sigma2GL;      // sigma2*gL
  DriftVariant drift;
  NearZeroTest nearZero;
};

// gIn is ignored by the variant without conductance term, which reads only
// the first ten SolverParams.
CoefficientModel makeCoefficientModel(const double* params, double gIn, double muIn,
                                      double sigma2, DriftVariant drift, NearZeroTest nearZero);

struct PointCoefficients {
  double drift, gCoef, aCoef, bCoef;
};
PointCoefficients coefficientsAt(const CoefficientModel& model, double voltage);

// aCoef and bCoef of the n points of the lower-anchored grid, walked upwards.
void fillLowerAnchoredCoefficients(const CoefficientModel& model, const double* params,
                                   std::int32_t n, double* aCoef, double* bCoef);

// One step of the backward recurrence: the density one grid point below,
// from the upper point's density, flux and coefficients. `source` is added to
// the real part of tau*flux (the sources of the response solver are real).
inline double densityBelow(double density, double flux, double aCoef, double bCoef, double tau) {
  return (tau * flux) * bCoef + density * aCoef;
}
inline Complex densityBelow(Complex density, Complex flux, double aCoef, double bCoef,
                            double tau) {
  return {(tau * flux.re) * bCoef + density.re * aCoef,
          (tau * flux.im) * bCoef + density.im * aCoef};
}
inline Complex densityBelow(Complex density, Complex flux, double aCoef, double bCoef, double tau,
                            double source) {
  return {(tau * flux.re + source) * bCoef + density.re * aCoef,
          (tau * flux.im) * bCoef + density.im * aCoef};
}

// The flux one grid point below in the frequency domain: j + i*(dV*omega)*p,
// the purely imaginary factor multiplied through as a complex product.
inline Complex fluxBelow(Complex flux, Complex density, double dVOmega) {
  return add(flux, multiply(Complex{0.0, dVOmega}, density));
}

// Angular frequency with the constant the results are defined by, not full
// precision pi.
inline double angularFrequency(double frequency) { return (frequency + frequency) * 3.14159265; }

}  // namespace solvers
