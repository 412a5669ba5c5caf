/*
 * Tests the theory's inputs and returns the first violated condition as a message with the
 * offending value. Conditions on real numbers are written as a negated comparison or paired with
 * isfinite, so that a NaN fails them; turning !(a > b) into a <= b would let it through.
 * checkTheorySettings relies on solverParamsOf to put the model and the options into the solvers'
 * layout and runs the solvers' own check on the result.
 */
#include "theory_checks.h"

#include <cmath>

#include "grid_coefficients.h"
#include "lag_transforms.h"

namespace network_theory {

using solvers::domain_detail::failed;
using solvers::domain_detail::passed;

TheoryCheck checkTheoryModel(const sims::SimParameters& p, const sims::SimSizes& sizes) {
  // At tauSyn = dt the delivered charge would be zero, so equality is refused as well.
  if (!(p.tauSynA > p.dt) || !(p.tauSynB > p.dt))
    return failed("tauSynA and tauSynB must exceed dt = %g (a unit weight delivers the charge tauSyn - dt), "
                  "got %g and %g",
                  p.dt, p.tauSynA, p.tauSynB);
  if (!(p.tauPlus > p.dt) || !(p.tauMinus > p.dt))
    return failed("tauPlus and tauMinus must exceed dt = %g, got %g and %g", p.dt, p.tauPlus, p.tauMinus);
  if (!(p.inputCorr >= 0.0 && p.inputCorr <= 1.0))
    return failed("inputCorr must lie from 0 to 1, got %g", p.inputCorr);
  if (!(p.tMax > p.tBurn))
    return failed("tMax must exceed tBurn (the counted span), got %g and %g", p.tMax, p.tBurn);
  // The lag is counted in steps and becomes milliseconds through dt, to be compared with the span.
  const double longest = longestLagStep(sizes) * p.dt;
  if (!(p.tMax - p.tBurn > longest))
    return failed("the counted span tMax - tBurn = %g ms must be longer than the longest lag of the "
                  "correlograms, %g ms (maxLag = %g, binWidth = %g)",
                  p.tMax - p.tBurn, longest, p.maxLag, p.binWidth);
  return passed();
}

TheoryCheck checkTheoryInputs(const double* bias, const double* noiseD, const double* w0, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    if (!std::isfinite(bias[i])) return failed("bias (input 2)(%d) must be finite, got %g", i + 1, bias[i]);
    if (!(noiseD[i] > 0.0) || !std::isfinite(noiseD[i]))
      return failed("noiseD (input 3)(%d) must be positive and finite (the theory needs noise), got %g", i + 1,
                    noiseD[i]);
  }
  // A null w0 means that none was given and passes. The product is formed in 64 bits: n = 50000
  // gives 2.5e9 elements, more than 32 bits hold with a sign.
  const std::int64_t count = w0 == nullptr ? 0 : static_cast<std::int64_t>(n) * n;
  for (std::int64_t e = 0; e < count; ++e)
    if (!std::isfinite(w0[e]))
      return failed("w0 (input 4) must be finite, element %lld is %g", static_cast<long long>(e + 1), w0[e]);
  return passed();
}

// sp must have room for 13 values, the count that checkTheorySettings passes on. The potentials
// and rates of the neuron come from p, the lower bound and step of the grid from s.
void solverParamsOf(const sims::SimParameters& p, const TheorySettings& s, double sp[13]) {
  sp[solvers::kGL] = p.gL;
  sp[solvers::kCm] = p.cm;
  sp[solvers::kDeltaT] = p.deltaT;
  sp[solvers::kVT] = p.vT;
  sp[solvers::kEL] = p.eL;
  sp[solvers::kVTh] = p.vTh;
  sp[solvers::kVLb] = s.vLb;
  sp[solvers::kDV] = s.dV;
  sp[solvers::kVRe] = p.vRe;
  sp[solvers::kTRef] = p.tRef;
  sp[solvers::kIntegralScale] = 1.0;
  sp[solvers::kESyn] = 0.0;
  sp[solvers::kGSynScale] = 0.0;
}

TheoryCheck checkTheorySettings(const sims::SimParameters& p, const TheorySettings& s) {
  // Tested ahead of the solvers' check, so that the message names the option and the reset
  // potential it must stay below.
  if (!(s.vLb < p.vRe) || !std::isfinite(s.vLb))
    return failed("options.vLb must be finite and below vRe = %g, got %g", p.vRe, s.vLb);
  double sp[13];
  solverParamsOf(p, s, sp);
  solvers::GridSize grid;
  const solvers::DomainCheck solver = solvers::checkSolverParams(sp, 13, grid);
  if (!solver.ok) return failed("the solvers' grid (options.dV, options.vLb): %s", solver.message);
  if (!(s.damping > 0.0 && s.damping <= 1.0))
    return failed("options.damping must lie in (0, 1], got %g", s.damping);
  if (!(s.tolerance > 0.0 && s.tolerance < 1.0))
    return failed("options.tolerance must lie in (0, 1), got %g", s.tolerance);
  if (s.maxIterations < 1) return failed("options.maxIterations must be at least 1, got %d", s.maxIterations);
  if (s.threads < 0) return failed("options.threads must be 0 (automatic) or a count, got %d", s.threads);
  if (s.order != 1 && s.order != 2) return failed("options.order must be 1 or 2, got %d", s.order);
  return passed();
}

// The order is strict, so a repeated frequency is refused; m > 0 keeps the first element from
// reading before the array.
TheoryCheck checkTheoryGrid(const double* f, std::int32_t nFreq) {
  if (nFreq < 1) return failed("options.freqs must hold at least one frequency");
  for (std::int32_t m = 0; m < nFreq; ++m)
    if (!(f[m] >= kLowestFrequency) || !std::isfinite(f[m]) || (m > 0 && !(f[m] > f[m - 1])))
      return failed("options.freqs must be finite and increasing, from %g cycles/ms up (below it the rate "
                    "response's terms underflow); element %d is %g",
                    kLowestFrequency, m + 1, f[m]);
  return passed();
}

// Reads the pairs as 2 nPairs flat indices counted from 0, while the message counts from 1: with n
// = 200 a stored 200 is reported as 201. With nPairs = 0 nothing is read and the check passes.
TheoryCheck checkTheoryPairs(const std::int32_t* pairs, std::int32_t nPairs, std::int32_t n) {
  for (std::int32_t e = 0; e < 2 * nPairs; ++e)
    if (pairs[e] < 0 || pairs[e] >= n)
      return failed("options.pairs must hold neuron indices from 1 to N = %d, got %d", n, pairs[e] + 1);
  return passed();
}

}  // namespace network_theory
