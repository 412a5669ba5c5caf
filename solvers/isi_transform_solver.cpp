#include "isi_transform_solver.h"

#include "frequency_threads.h"
#include "host_array.h"
#include "lanes.h"

namespace solvers {

namespace {

// What every frequency reads; the coefficient arrays are shared read-only.
struct IsiModel {
  GridSize grid;
  double dV, tRef, tau;
  const double* aCoef;
  const double* bCoef;
};

// Bottom fluxes of the two solutions, one frequency per lane: A leaves with
// unit flux through the threshold; B has no threshold flux and re-enters at
// the reset tRef later.
struct BottomFluxes {
  ComplexLanes a;
  ComplexLanes b;
};

// Both solutions one grid point down, the densities from the upper point's
// fluxes.
struct Solutions {
  ComplexLanes jA, pA, jB, pB;
};

inline void stepDown(Solutions& s, Lanes a, Lanes b, Lanes tau, Lanes dVOmega) {
  const ComplexLanes jA = fluxBelow(s.jA, s.pA, dVOmega);
  const ComplexLanes jB = fluxBelow(s.jB, s.pB, dVOmega);
  s.pA = densityBelow(s.pA, s.jA, a, b, tau);
  s.pB = densityBelow(s.pB, s.jB, a, b, tau);
  s.jA = jA;
  s.jB = jB;
}

BottomFluxes integrateDown(const IsiModel& m, Lanes frequency) {
  Solutions s{splatComplex(1.0, 0.0), splatComplex(0.0, 0.0), splatComplex(0.0, 0.0), splatComplex(0.0, 0.0)};
  const std::int32_t n = m.grid.n;
  if (n >= 2) {
    const Lanes omega = angularFrequency(frequency);
    const Lanes dVOmega = splat(m.dV) * omega;
    Complex reentry[kLanes];
    for (int i = 0; i < kLanes; ++i) reentry[i] = unitPhasor(m.tRef * lane(omega, i));
    const Lanes reentryRe = lanesOf(reentry[0].re, reentry[1].re);
    const Lanes reentryIm = lanesOf(reentry[0].im, reentry[1].im);
    const Lanes tau = splat(m.tau);
    const std::int32_t kRe = m.grid.kRe;
    // Steps above the reset, the reset step, the steps below it.
    const std::int32_t resetStep = kRe >= 0 && kRe <= n - 2 ? kRe : -1;
    std::int32_t k = n - 2;
    for (; k > resetStep; --k) stepDown(s, splat(m.aCoef[k + 1]), splat(m.bCoef[k + 1]), tau, dVOmega);
    if (k >= 0) {
      stepDown(s, splat(m.aCoef[k + 1]), splat(m.bCoef[k + 1]), tau, dVOmega);
      s.jB.re = s.jB.re - reentryRe;
      s.jB.im = s.jB.im - reentryIm;
      for (--k; k >= 0; --k) stepDown(s, splat(m.aCoef[k + 1]), splat(m.bCoef[k + 1]), tau, dVOmega);
    }
  }
  return {s.jA, s.jB};
}

// Entries first .. last-1 (at most kLanes of them). A lone last frequency
// runs in both lanes.
void transformBatch(const IsiModel& model, const double* freqs, std::int32_t first,
                    std::int32_t last, ComplexColumn isiTransform) {
  const double second = first + 1 < last ? freqs[first + 1] : freqs[first];
  const BottomFluxes bottom = integrateDown(model, lanesOf(freqs[first], second));
  for (std::int32_t f = first; f < last; ++f) {
    const int i = static_cast<int>(f - first);
    // The factor c for which jB + c*jA has no flux through the lower bound.
    const Complex c = negatedQuotient({lane(bottom.b.re, i), lane(bottom.b.im, i)},
                                      {lane(bottom.a.re, i), lane(bottom.a.im, i)});
    isiTransform.re[f] = c.re;
    isiTransform.im[f] = c.im;
  }
}

}  // namespace

namespace {

// The coefficients into aCoef and bCoef (n each) and the model that reads them.
IsiModel isiModelOf(const IsiInputs& in, double* aCoef, double* bCoef) {
  const CoefficientModel coefficients = makeCoefficientModel(
      in.params, 0.0, in.muIn, in.sigma2, DriftVariant::withoutConductance, NearZeroTest::exactZero);
  fillLowerAnchoredCoefficients(coefficients, in.params, in.grid.n, aCoef, bCoef);
  return IsiModel{in.grid, in.params[kDV], in.params[kTRef], in.params[kCm] / in.params[kGL], aCoef, bCoef};
}

std::int32_t batchesOf(std::int32_t nFreq) { return nFreq / kLanes + (nFreq % kLanes != 0 ? 1 : 0); }

}  // namespace

Status transformIsi(const IsiInputs& in, ComplexColumn isiTransform, int threads) {
  const std::int32_t n = in.grid.n;
  HostArray<double> aCoef(static_cast<std::size_t>(n));
  HostArray<double> bCoef(static_cast<std::size_t>(n));
  if (!aCoef.ok() || !bCoef.ok()) return Status::outOfMemory;
  const IsiModel model = isiModelOf(in, aCoef.data(), bCoef.data());
  const std::int32_t nFreq = in.nFreq;
  const std::int32_t batches = batchesOf(nFreq);
  const int count = threadsFor(threads, static_cast<double>(n) * nFreq, kIsiWorkPerThread, batches);
  auto lastOf = [&](std::int32_t batch) { return std::min(nFreq, (batch + 1) * kLanes); };
  return runChunks(
      count, batches,
      [&](int, std::int32_t batch) {
        transformBatch(model, in.freqs, batch * kLanes, lastOf(batch), isiTransform);
      },
      [&](std::int32_t batch) { return static_cast<int>(lastOf(batch) - batch * kLanes); });
}

Status transformIsiQuietly(const IsiInputs& in, ComplexColumn isiTransform, double* aCoef, double* bCoef) {
  const IsiModel model = isiModelOf(in, aCoef, bCoef);
  const std::int32_t nFreq = in.nFreq;
  for (std::int32_t batch = 0; batch < batchesOf(nFreq); ++batch)
    transformBatch(model, in.freqs, batch * kLanes, std::min(nFreq, (batch + 1) * kLanes), isiTransform);
  return Status::ok;
}

}  // namespace solvers
