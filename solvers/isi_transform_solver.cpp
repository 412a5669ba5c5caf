#include "isi_transform_solver.h"

#include "host_array.h"

namespace solvers {

namespace {

// Bottom fluxes of the two solutions: A leaves with unit flux through the
// threshold; B has no threshold flux and re-enters at the reset tRef later.
struct BottomFluxes {
  Complex a;
  Complex b;
};

BottomFluxes integrateDown(const IsiModel& m, double frequency) {
  Complex jA{1.0, 0.0};
  Complex jB{0.0, 0.0};
  if (m.grid.n < 2) return {jA, jB};
  Complex pA{0.0, 0.0};
  Complex pB{0.0, 0.0};
  const double omega = angularFrequency(frequency);
  const double dVOmega = m.dV * omega;
  const Complex reentry = unitPhasor(m.tRef * omega);
  for (std::int32_t k = m.grid.n - 2; k >= 0; --k) {
    const double a = m.aCoef[k + 1];
    const double b = m.bCoef[k + 1];
    // Both density steps read the fluxes of the upper point.
    const Complex jAUpper = jA;
    const Complex jBUpper = jB;
    jA = fluxBelow(jA, pA, dVOmega);
    jB = fluxBelow(jB, pB, dVOmega);
    if (k == m.grid.kRe) jB = subtract(jB, reentry);
    pA = densityBelow(pA, jAUpper, a, b, m.tau);
    pB = densityBelow(pB, jBUpper, a, b, m.tau);
  }
  return {jA, jB};
}

}  // namespace

void transformFrequencyRange(const IsiModel& model, const double* freqs, std::int32_t first,
                             std::int32_t last, ComplexColumn isiTransform) {
  for (std::int32_t f = first; f < last; ++f) {
    const BottomFluxes bottom = integrateDown(model, freqs[f]);
    // The factor c for which jB + c*jA has no flux through the lower bound.
    const Complex c = negatedQuotient(bottom.b, bottom.a);
    isiTransform.re[f] = c.re;
    isiTransform.im[f] = c.im;
  }
}

Status transformIsi(const IsiInputs& in, ComplexColumn isiTransform) {
  const std::int32_t n = in.grid.n;
  HostArray<double> aCoef(static_cast<std::size_t>(n));
  HostArray<double> bCoef(static_cast<std::size_t>(n));
  if (!aCoef.ok() || !bCoef.ok()) return Status::outOfMemory;
  const CoefficientModel coefficients = makeCoefficientModel(
      in.params, 0.0, in.muIn, in.sigma2, DriftVariant::withoutConductance, NearZeroTest::exactZero);
  fillLowerAnchoredCoefficients(coefficients, in.params, n, aCoef.data(), bCoef.data());

  const IsiModel model{in.grid, in.params[kDV], in.params[kTRef],
                       in.params[kCm] / in.params[kGL], aCoef.data(), bCoef.data()};
  for (std::int32_t f = 0; f < in.nFreq; ++f) {
    if (host::interruptPending()) return Status::interrupted;
    transformFrequencyRange(model, in.freqs, f, f + 1, isiTransform);
  }
  return Status::ok;
}

}  // namespace solvers
