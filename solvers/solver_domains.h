// Which inputs the single-neuron model means something for. Every host of the
// solvers (the MEX gateways, the Python binding) calls these before it reads
// any data, so that all of them refuse the same values with the same words.
// No host header is needed.
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "grid_coefficients.h"

namespace solvers {

struct DomainCheck {
  bool ok;
  char message[320];
};

namespace domain_detail {

inline DomainCheck passed() {
  DomainCheck check;
  check.ok = true;
  check.message[0] = '\0';
  return check;
}

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline DomainCheck failed(const char* format, ...) {
  DomainCheck check;
  check.ok = false;
  va_list args;
  va_start(args, format);
  std::vsnprintf(check.message, sizeof check.message, format, args);
  va_end(args);
  return check;
}

enum class Rule { finite, positiveFinite, nonNegativeFinite };

inline bool holds(Rule rule, double x) {
  switch (rule) {
    case Rule::finite: return std::isfinite(x);
    case Rule::positiveFinite: return std::isfinite(x) && x > 0.0;
    case Rule::nonNegativeFinite: return std::isfinite(x) && x >= 0.0;
  }
  return false;
}

inline const char* wanted(Rule rule) {
  switch (rule) {
    case Rule::finite: return "a finite number";
    case Rule::positiveFinite: return "positive and finite";
    case Rule::nonNegativeFinite: return "finite and at least 0";
  }
  return "";
}

struct Entry {
  const char* name;
  Rule rule;
};

// SolverParams in order. vLb and vRe are further bounded by vTh below.
constexpr Entry kEntries[kParamsWithConductance] = {
    {"gL", Rule::positiveFinite},     {"cm", Rule::positiveFinite},
    {"deltaT", Rule::positiveFinite}, {"vT", Rule::finite},
    {"eL", Rule::finite},             {"vTh", Rule::finite},
    {"vLb", Rule::finite},            {"dV", Rule::positiveFinite},
    {"vRe", Rule::finite},            {"tRef", Rule::nonNegativeFinite},
    {"integralScale", Rule::positiveFinite}, {"eSyn", Rule::finite},
    {"gSynScale", Rule::finite},
};

inline DomainCheck checkGrid(const double* params, GridSize& grid) {
  const double vLb = params[kVLb], vTh = params[kVTh], dV = params[kDV], vRe = params[kVRe];
  switch (sizeGrid(params, grid)) {
    case GridProblem::none:
      break;
    case GridProblem::stepNotPositive:
      return failed("SolverParams(8), dV, must be positive and finite, got %g", dV);
    case GridProblem::noPoint:
      return failed("the grid from vLb = %g to vTh = %g in steps of dV = %g has no point: "
                    "vTh - vLb must be at least dV",
                    vLb, vTh, dV);
    case GridProblem::tooManyPoints:
      return failed("the grid from vLb = %g to vTh = %g in steps of dV = %g would have %g points, "
                    "more than 2147483647",
                    vLb, vTh, dV, gridPointCountValue(params));
    case GridProblem::resetIndexOutOfRange:
      return failed("the reset index (vRe - vLb)/dV = %g (vRe = %g) must be a number within the "
                    "32-bit integer range",
                    resetIndexValue(params), vRe);
  }
  // The reset re-enters the flux on the way down from the top point, so it
  // must be a point below the top one: otherwise no neuron ever returns.
  if (grid.kRe < 0 || grid.kRe > grid.n - 2)
    return failed("the reset index round((vRe - vLb)/dV) = %d (vRe = %g) must lie from 0 to n - 2 = %d, "
                  "below the top grid point; move vRe down or make dV smaller",
                  static_cast<int>(grid.kRe), vRe, static_cast<int>(grid.n - 2));
  return passed();
}

}  // namespace domain_detail

// A SolverParams vector of `count` elements for a module that reads the
// conductance entries (13 elements exactly) or not (10, or 13 so that one
// vector serves all three modules). Any other length is some other vector,
// such as the 35 entries of SimParams, whose entries mean other things.
inline DomainCheck checkParamCount(std::size_t count, bool readsConductance) {
  if (count == static_cast<std::size_t>(kParamsWithConductance) ||
      (!readsConductance && count == static_cast<std::size_t>(kParamsWithoutConductance)))
    return domain_detail::passed();
  if (readsConductance)
    return domain_detail::failed("SolverParams (input 1) must have 13 elements, it has %zu", count);
  return domain_detail::failed("SolverParams (input 1) must have 10 or 13 elements, it has %zu", count);
}

// The first `count` (10 or 13) entries of SolverParams: each in its domain
// (gL, cm, deltaT, dV and integralScale positive, tRef not negative, all
// finite), vLb below vTh, vRe from vLb to below vTh, and a grid with its
// reset below the top point. Fills `grid` when they are.
inline DomainCheck checkSolverParams(const double* params, int count, GridSize& grid) {
  using namespace domain_detail;
  for (int i = 0; i < count && i < kParamsWithConductance; ++i) {
    if (!holds(kEntries[i].rule, params[i]))
      return failed("SolverParams(%d), %s, must be %s, got %g", i + 1, kEntries[i].name,
                    wanted(kEntries[i].rule), params[i]);
  }
  const double vTh = params[kVTh], vLb = params[kVLb], vRe = params[kVRe];
  if (!(vLb < vTh)) return failed("SolverParams(7), vLb, must be below vTh = %g, got %g", vTh, vLb);
  if (!(vRe >= vLb && vRe < vTh))
    return failed("SolverParams(9), vRe, must lie from vLb = %g to below vTh = %g, got %g", vLb, vTh, vRe);
  return checkGrid(params, grid);
}

// Scalar inputs: gIn, muIn, muAmp finite; sigma2 positive and finite (the
// coefficients divide by it); r0 finite and not negative.
inline DomainCheck checkFiniteScalar(const char* name, double value) {
  if (std::isfinite(value)) return domain_detail::passed();
  return domain_detail::failed("%s must be a finite number, got %g", name, value);
}

inline DomainCheck checkNoiseIntensity(const char* name, double sigma2) {
  if (std::isfinite(sigma2) && sigma2 > 0.0) return domain_detail::passed();
  return domain_detail::failed("%s must be positive and finite, got %g", name, sigma2);
}

inline DomainCheck checkRate(const char* name, double rate) {
  if (std::isfinite(rate) && rate >= 0.0) return domain_detail::passed();
  return domain_detail::failed("%s must be finite and at least 0, got %g", name, rate);
}

// Grid profiles and frequency lists: every element read must be finite.
inline DomainCheck checkFiniteElements(const char* name, const double* values, std::int64_t count) {
  for (std::int64_t k = 0; k < count; ++k)
    if (!std::isfinite(values[k]))
      return domain_detail::failed("%s must hold finite numbers; element %lld is %g", name,
                                   static_cast<long long>(k + 1), values[k]);
  return domain_detail::passed();
}

}  // namespace solvers
