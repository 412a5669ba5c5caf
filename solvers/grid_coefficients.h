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

#include "lanes.h"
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

// The steps of threshold integration, from one grid point to the one below,
// in the one form every solver uses: the stationary solver on doubles, the
// frequency solvers on N frequencies side by side (lanes.h), each lane with
// the bits of the scalar formula.

// The density below, from the upper point's density, flux and coefficients:
// (tau*j)*bCoef + p*aCoef.
inline double densityBelow(double density, double flux, double aCoef, double bCoef, double tau) {
  return (tau * flux) * bCoef + density * aCoef;
}
template <int N>
inline ComplexOf<N> densityBelow(const ComplexOf<N>& density, const ComplexOf<N>& flux, const LanesOf<N>& aCoef,
                                 const LanesOf<N>& bCoef, const LanesOf<N>& tau) {
  return {(tau * flux.re) * bCoef + density.re * aCoef, (tau * flux.im) * bCoef + density.im * aCoef};
}
// With a real source added to tau*j, as the response solver's driven
// solutions have.
template <int N>
inline ComplexOf<N> densityBelow(const ComplexOf<N>& density, const ComplexOf<N>& flux, const LanesOf<N>& aCoef,
                                 const LanesOf<N>& bCoef, const LanesOf<N>& tau, const LanesOf<N>& source) {
  return {(tau * flux.re + source) * bCoef + density.re * aCoef, (tau * flux.im) * bCoef + density.im * aCoef};
}

// The flux below in the frequency domain: j + i*(dV*omega)*p, the purely
// imaginary factor multiplied through as a complex product, its zero real
// part included (it decides the signs of NaNs once a density overflows).
template <int N>
inline ComplexOf<N> fluxBelow(const ComplexOf<N>& flux, const ComplexOf<N>& density, const LanesOf<N>& dVOmega) {
  const LanesOf<N> zero{};
  return {flux.re + (zero * density.re - dVOmega * density.im), flux.im + (zero * density.im + dVOmega * density.re)};
}

// Angular frequency with the constant the results are defined by, not full
// precision pi.
constexpr double kPiOfTheResults = 3.14159265;
inline double angularFrequency(double frequency) { return (frequency + frequency) * kPiOfTheResults; }
inline Lanes angularFrequency(Lanes frequency) { return (frequency + frequency) * splat(kPiOfTheResults); }
inline WideLanes angularFrequency(const WideLanes& frequency) {
  return (frequency + frequency) * splatWide(kPiOfTheResults);
}

}  // namespace solvers
