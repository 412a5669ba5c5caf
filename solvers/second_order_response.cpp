#include "second_order_response.h"

#include <cmath>
#include <cstring>

#include <algorithm>
#include <new>

#include "frequency_threads.h"
// The AVX2 and baseline builds of the dot products; see there.
#include "../sims/vector_clones.h"

namespace solvers {

namespace {

using Cplx = std::complex<double>;

// The linear solver's coefficients (lower-anchored, the near-zero test of
// one millionth) and the stationary density of the free neurons, by the
// index of the upper point of a step.
struct Model {
  std::int32_t n = 0, kRe = 0;
  double dV = 0.0, tRef = 0.0, tau = 0.0, gL = 0.0;
  std::vector<double> a, b, stationary;
};

Model modelOf(const SecondOrderNeuron& neuron) {
  const double* params = neuron.params;
  Model m;
  m.n = neuron.grid.n;
  m.kRe = neuron.grid.kRe;
  m.dV = params[kDV];
  m.tRef = params[kTRef];
  m.tau = params[kCm] / params[kGL];
  m.gL = params[kGL];
  m.a.resize(m.n);
  m.b.resize(m.n);
  m.stationary.resize(m.n);
  const CoefficientModel coefficients = makeCoefficientModel(params, 0.0, neuron.muIn, neuron.sigma2,
                                                             DriftVariant::withConductance, NearZeroTest::belowOneMillionth);
  fillLowerAnchoredCoefficients(coefficients, params, m.n, m.a.data(), m.b.data());
  for (std::int32_t j = 0; j < m.n; ++j) m.stationary[j] = neuron.pUnit[j] * neuron.r0;
  return m;
}

// The free solution (unit threshold flux, reset after tRef) down to the
// bottom; its densities into pFree when given. Returns the bottom flux.
Cplx integrateFree(const Model& m, double omega, Cplx* pFree) {
  const Cplx reentry = std::polar(1.0, -omega * m.tRef);
  const Cplx iTheta(0.0, m.dV * omega);
  Cplx j(1.0, 0.0), p(0.0, 0.0);
  if (pFree != nullptr) pFree[m.n - 1] = p;
  for (std::int32_t k = m.n - 2; k >= 0; --k) {
    const Cplx below = (m.tau * j) * m.b[k + 1] + p * m.a[k + 1];
    j += iTheta * p;
    if (k == m.kRe) j -= reentry;
    p = below;
    if (pFree != nullptr) pFree[k] = p;
  }
  return j;
}

// The solution driven by the source -q/gL (q a density of the free
// neurons, indexed by the upper point), zero at threshold; densities into
// pDriven when given. Returns the bottom flux.
template <typename Density>
Cplx integrateDriven(const Model& m, double omega, const Density& q, Cplx* pDriven) {
  const Cplx iTheta(0.0, m.dV * omega);
  Cplx j(0.0, 0.0), p(0.0, 0.0);
  if (pDriven != nullptr) pDriven[m.n - 1] = p;
  for (std::int32_t k = m.n - 2; k >= 0; --k) {
    const Cplx source = -q(k + 1) / m.gL;
    const Cplx below = (m.tau * j + source) * m.b[k + 1] + p * m.a[k + 1];
    j += iTheta * p;
    p = below;
    if (pDriven != nullptr) pDriven[k] = p;
  }
  return j;
}

// The rate factor that cancels the driven solution's flux at the bottom,
// -jDriven/jFree. At omega = 0 both fluxes vanish (the reset returns the
// threshold flux whole): there it is their limit, the ratio of the masses
// the two solutions put on the grid (points 1 ... n-1, which the flux steps
// read) and in the refractory period.
Cplx rateFactor(const Model& m, double omega, Cplx jFree, Cplx jDriven, const Cplx* pFree, const Cplx* pDriven) {
  if (omega != 0.0) return -jDriven / jFree;
  Cplx massFree(0.0, 0.0), massDriven(0.0, 0.0);
  for (std::int32_t l = 1; l < m.n; ++l) {
    massFree += pFree[l];
    massDriven += pDriven[l];
  }
  return -(m.dV * massDriven) / (m.dV * massFree + m.tRef);
}

// The solution of the same discrete equations with the bottom condition
// j_0 = 0 imposed from below: the relation j_k = gamma_k p_k + delta_k of
// the solutions that meet it, carried upwards, then the densities downwards
// through it. Unlike the downward integration from threshold, which the
// rate factor needs only at the bottom, this keeps the densities accurate
// at high frequencies, where the free and driven solutions grow across the
// grid and their combination would cancel. delta = deltaSource +
// rate*deltaReset, the reset's term being proportional to the unknown rate;
// the top condition p = 0 with threshold flux = rate closes it. Needs
// omega != 0 (at 0 the equations leave the mass free). Returns the rate
// factor; the densities go to p (the free neurons', refractory ones not
// included). `work` holds 3n points.
template <typename Density>
Cplx solveFromBelow(const Model& m, double omega, const Density& q, Cplx* p, Cplx* work) {
  const std::int32_t n = m.n;
  Cplx* gamma = work;
  Cplx* deltaSource = work + n;
  Cplx* deltaReset = work + 2 * n;
  const Cplx iTheta(0.0, m.dV * omega);
  const Cplx reentry = std::polar(1.0, -omega * m.tRef);
  gamma[0] = deltaSource[0] = deltaReset[0] = Cplx(0.0, 0.0);
  for (std::int32_t k = 0; k + 1 < n; ++k) {
    const double a = m.a[k + 1], b = m.b[k + 1];
    const Cplx source = -q(k + 1) / m.gL;
    const Cplx divisor = 1.0 - gamma[k] * (m.tau * b);
    gamma[k + 1] = (gamma[k] * a - iTheta) / divisor;
    deltaSource[k + 1] = (gamma[k] * (b * source) + deltaSource[k]) / divisor;
    deltaReset[k + 1] = (deltaReset[k] + (k == m.kRe ? reentry : Cplx(0.0, 0.0))) / divisor;
  }
  const Cplx rate = deltaSource[n - 1] / (1.0 - deltaReset[n - 1]);
  Cplx upperP(0.0, 0.0), upperJ = rate;
  p[n - 1] = upperP;
  for (std::int32_t k = n - 2; k >= 0; --k) {
    const Cplx source = -q(k + 1) / m.gL;
    const Cplx here = (m.tau * upperJ + source) * m.b[k + 1] + upperP * m.a[k + 1];
    upperJ = gamma[k] * here + deltaSource[k] + rate * deltaReset[k];
    upperP = here;
    p[k] = here;
  }
  return rate;
}

// K1(f) and the first-order density of the free neurons into p1; `work`
// holds 3n points. At f = 0, where nothing grows, by the integration from
// threshold: p1 = pDriven + K1 pFree.
Cplx firstOrder(const Model& m, double frequency, Cplx* p1, Cplx* work) {
  const double omega = angularFrequency(frequency);
  auto stationary = [&](std::int32_t j) { return Cplx(m.stationary[j], 0.0); };
  if (omega != 0.0) return solveFromBelow(m, omega, stationary, p1, work);
  Cplx* pFree = work;
  const Cplx jFree = integrateFree(m, omega, pFree);
  const Cplx jDriven = integrateDriven(m, omega, stationary, p1);
  const Cplx rate = rateFactor(m, omega, jFree, jDriven, pFree, p1);
  for (std::int32_t l = 0; l < m.n; ++l) p1[l] += rate * pFree[l];
  return rate;
}

// The density of a neuron that spiked at 0, refractory until tRef and
// re-entering at the reset after each later spike, transformed over the
// time since the spike: the solution of the discrete equations with the
// fixed injection exp(-i omega tRef) at the reset (the spike at 0) beside
// the re-entry of its later spikes, by the relation from below as in
// solveFromBelow. Returns the transform of the rate after the spike (its
// threshold flux, F/(1 - F) for the interval transform F); densities into
// p. Needs omega != 0; `work` holds 3n points (2n used).
Cplx densityAfterSpike(const Model& m, double omega, Cplx* p, Cplx* work) {
  const std::int32_t n = m.n;
  Cplx* gamma = work;
  // The spike at 0 and the later re-entries are injected at the same place,
  // so one delta carries both: the spike's share delta, the re-entries'
  // rate * delta.
  Cplx* delta = work + n;
  const Cplx iTheta(0.0, m.dV * omega);
  const Cplx reentry = std::polar(1.0, -omega * m.tRef);
  gamma[0] = delta[0] = Cplx(0.0, 0.0);
  for (std::int32_t k = 0; k + 1 < n; ++k) {
    const double a = m.a[k + 1], b = m.b[k + 1];
    const Cplx atReset = k == m.kRe ? reentry : Cplx(0.0, 0.0);
    const Cplx divisor = 1.0 - gamma[k] * (m.tau * b);
    gamma[k + 1] = (gamma[k] * a - iTheta) / divisor;
    delta[k + 1] = (delta[k] + atReset) / divisor;
  }
  const Cplx rate = delta[n - 1] / (1.0 - delta[n - 1]);
  Cplx upperP(0.0, 0.0), upperJ = rate;
  p[n - 1] = upperP;
  for (std::int32_t k = n - 2; k >= 0; --k) {
    const Cplx here = (m.tau * upperJ) * m.b[k + 1] + upperP * m.a[k + 1];
    upperJ = gamma[k] * here + delta[k] + rate * delta[k];
    upperP = here;
    p[k] = here;
  }
  return rate;
}

// The stationary density of the same discrete equations (unit mass in all,
// the refractory period's share included): the free solution at omega = 0
// over its mass. It is the long-time limit of densityAfterSpike, whose pole
// p/(i omega) it takes off; the threshold-anchored stationary solver's
// density differs from it by O(dV), which would leave a pole of that size.
Cplx freeMass(const Model& m, const Cplx* pFree) {
  Cplx mass(0.0, 0.0);
  for (std::int32_t l = 1; l < m.n; ++l) mass += pFree[l];
  return m.dV * mass + m.tRef;
}

std::vector<Cplx> discreteStationary(const Model& m) {
  std::vector<Cplx> p(m.n);
  integrateFree(m, 0.0, p.data());
  const Cplx norm = freeMass(m, p.data());
  for (Cplx& x : p) x /= norm;
  return p;
}

double discreteRate(const Model& m) {
  std::vector<Cplx> p(m.n);
  integrateFree(m, 0.0, p.data());
  return 1.0 / freeMass(m, p.data()).real();
}

// The density after the spike less its limit, transformed: regular at
// omega = 0, where it is its limit from (4 Re q(eps) - Re q(2 eps))/3 at
// eps = 1e-5 cycles per time unit (the function is real-symmetric, so the
// real part errs by O(eps^2) and the combination by O(eps^4); the
// equations from below lose about 1/eps of their digits there).
constexpr double kReleaseLimitStep = 1e-5;

void releasedDensity(const Model& m, const std::vector<Cplx>& stationary, double frequency, Cplx* q, Cplx* work,
                     Cplx* spare) {
  auto atFrequency = [&](double f, Cplx* out) {
    const double omega = angularFrequency(f);
    densityAfterSpike(m, omega, out, work);
    const Cplx pole = 1.0 / Cplx(0.0, omega);
    for (std::int32_t l = 0; l < m.n; ++l) out[l] -= stationary[l] * pole;
  };
  if (frequency != 0.0) return atFrequency(frequency, q);
  atFrequency(kReleaseLimitStep, q);
  atFrequency(2.0 * kReleaseLimitStep, spare);
  for (std::int32_t l = 0; l < m.n; ++l) q[l] = Cplx((4.0 * q[l].real() - spare[l].real()) / 3.0, 0.0);
}

// The rate response at `frequency` to a unit current with the density q in
// place of the stationary one (the source -q/gL); at 0 by the integration
// from threshold, as firstOrder does.
Cplx respondToDensity(const Model& m, double frequency, const Cplx* q, Cplx* p, Cplx* work) {
  const double omega = angularFrequency(frequency);
  auto density = [&](std::int32_t j) { return q[j]; };
  if (omega != 0.0) return solveFromBelow(m, omega, density, p, work);
  const Cplx jFree = integrateFree(m, omega, work);
  const Cplx jDriven = integrateDriven(m, omega, density, p);
  return rateFactor(m, omega, jFree, jDriven, work, p);
}

// The driven solution's rate factor is linear in its source:
// rate = sum_j w_j q_j / (gL denominator) for the source -q/gL. The adjoint
// pass gives w upwards from the bottom, by the transposed steps: for
// omega != 0 the weights of the bottom flux (denominator jFree, so that
// -jDriven/jFree comes out), at omega = 0 dV times those of the mass on
// points 1 ... n-1 (denominator dV mass(pFree) + tRef). Returns the
// denominator; pFree is working space of n points.
Cplx rateWeights(const Model& m, double omega, Cplx* w, Cplx* pFree) {
  const Cplx iTheta(0.0, m.dV * omega);
  const bool mass = omega == 0.0;
  Cplx lambdaP(0.0, 0.0), lambdaJ(mass ? 0.0 : 1.0, 0.0);
  w[0] = Cplx(0.0, 0.0);
  for (std::int32_t k = 0; k + 1 < m.n; ++k) {
    w[k + 1] = lambdaP * m.b[k + 1];
    const Cplx nextP = lambdaP * m.a[k + 1] + lambdaJ * iTheta + (mass ? 1.0 : 0.0);
    lambdaJ = lambdaP * (m.tau * m.b[k + 1]) + lambdaJ;
    lambdaP = nextP;
  }
  const Cplx jFree = integrateFree(m, omega, pFree);
  if (!mass) return jFree;
  Cplx massFree(0.0, 0.0);
  for (std::int32_t l = 1; l < m.n; ++l) massFree += pFree[l];
  for (std::int32_t l = 0; l < m.n; ++l) w[l] = m.dV * w[l];
  return m.dV * massFree + m.tRef;
}

// Outputs whose dot products share one pass over the stored densities: the
// planes (16 n (halfWidth + outputs) bytes) are read once per pass instead
// of once per output, which is what the table's time went to.
constexpr std::int32_t kOutputsPerPass = 8;

// sums[j] += the four products of g_l with the stored density j < used at
// the grid points l = 0 ... points - 1 of a block (planes of `stored` per
// point; four planes of `stored` sums), eight stored frequencies at a time
// held in registers over the block. Each sum still adds its products one
// at a time, l ascending, so the blocks and both builds give the same bits
// as a pass over one grid point after another. Blocks of 8 points measured
// best (4 to 256 tried): the table of one point in 0.64 s on one thread
// against 1.0 s point by point.
constexpr std::int32_t kGridPerBlock = 8;
constexpr std::int32_t kLanes = 8;

typedef double Lanes4 __attribute__((vector_size(32)));

inline Lanes4 load4(const double* x) {
  Lanes4 v;
  std::memcpy(&v, x, sizeof v);
  return v;
}
inline void store4(double* x, Lanes4 v) { std::memcpy(x, &v, sizeof v); }

// The tile of kLanes stored frequencies at j0 for one output (weights g).
__attribute__((always_inline)) inline void accumulateTile(const std::complex<double>* g, const double* __restrict pr, const double* __restrict pi,
                           std::int32_t points, std::int32_t stored, std::int32_t j0, double* __restrict sums) {
  double* __restrict sRR = sums;
  double* __restrict sII = sums + stored;
  double* __restrict sRI = sums + 2 * stored;
  double* __restrict sIR = sums + 3 * stored;
  {
    Lanes4 rr0 = load4(sRR + j0), rr1 = load4(sRR + j0 + 4), ii0 = load4(sII + j0), ii1 = load4(sII + j0 + 4);
    Lanes4 ri0 = load4(sRI + j0), ri1 = load4(sRI + j0 + 4), ir0 = load4(sIR + j0), ir1 = load4(sIR + j0 + 4);
    for (std::int32_t l = 0; l < points; ++l) {
      const double gr = g[l].real(), gi = g[l].imag();
      const Lanes4 vr = {gr, gr, gr, gr}, vi = {gi, gi, gi, gi};
      const double* r = pr + static_cast<std::size_t>(l) * stored + j0;
      const double* i = pi + static_cast<std::size_t>(l) * stored + j0;
      const Lanes4 r0 = load4(r), r1 = load4(r + 4), i0 = load4(i), i1 = load4(i + 4);
      rr0 += vr * r0;
      rr1 += vr * r1;
      ii0 += vi * i0;
      ii1 += vi * i1;
      ri0 += vr * i0;
      ri1 += vr * i1;
      ir0 += vi * r0;
      ir1 += vi * r1;
    }
    store4(sRR + j0, rr0);
    store4(sRR + j0 + 4, rr1);
    store4(sII + j0, ii0);
    store4(sII + j0 + 4, ii1);
    store4(sRI + j0, ri0);
    store4(sRI + j0 + 4, ri1);
    store4(sIR + j0, ir0);
    store4(sIR + j0 + 4, ir1);
  }
}

// The sums of `outputs` outputs (weights g + n b, sums + 4 stored b) over
// the block, tile by tile of stored frequencies: a tile of the block's
// planes serves every output from the first-level cache.
EIF_VECTOR_CLONES void accumulateBlock(const std::complex<double>* g, std::int32_t n, std::int32_t outputs,
                                       const double* __restrict pr, const double* __restrict pi, std::int32_t points,
                                       std::int32_t used, std::int32_t stored, double* __restrict sums) {
  const std::size_t sumStride = 4 * static_cast<std::size_t>(stored);
  std::int32_t j0 = 0;
  for (; j0 + kLanes <= used; j0 += kLanes)
    for (std::int32_t b = 0; b < outputs; ++b)
      accumulateTile(g + static_cast<std::size_t>(n) * b, pr, pi, points, stored, j0, sums + sumStride * b);
  for (std::int32_t b = 0; b < outputs; ++b) {
    const std::complex<double>* gb = g + static_cast<std::size_t>(n) * b;
    double* __restrict sRR = sums + sumStride * b;
    double* __restrict sII = sRR + stored;
    double* __restrict sRI = sRR + 2 * stored;
    double* __restrict sIR = sRR + 3 * stored;
    for (std::int32_t l = 0; l < points; ++l) {
      const double gr = gb[l].real(), gi = gb[l].imag();
      const double* r = pr + static_cast<std::size_t>(l) * stored;
      const double* i = pi + static_cast<std::size_t>(l) * stored;
      for (std::int32_t j = j0; j < used; ++j) {
        sRR[j] += gr * r[j];
        sII[j] += gi * i[j];
        sRI[j] += gr * i[j];
        sIR[j] += gi * r[j];
      }
    }
  }
}

template <typename T>
bool sizedVector(std::vector<T>& v, std::size_t count) {
  try {
    v.assign(count, T());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

std::size_t WienerGrid::tableSize() const { return offsetOf(outputs); }

std::size_t WienerGrid::offsetOf(std::int32_t m) const {
  // sum over m' < m of (2 halfWidth + m' + 1)
  const std::size_t mm = static_cast<std::size_t>(m);
  return mm * (2 * static_cast<std::size_t>(halfWidth) + 1) + mm * (mm - (mm > 0 ? 1 : 0)) / 2;
}

Status respondFirstOrder(const SecondOrderNeuron& neuron, const double* freqs, std::int32_t count, Cplx* k1) {
  try {
    const Model m = modelOf(neuron);
    std::vector<Cplx> p1(m.n), work(3 * static_cast<std::size_t>(m.n));
    for (std::int32_t e = 0; e < count; ++e) k1[e] = firstOrder(m, freqs[e], p1.data(), work.data());
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory;
  }
  return Status::ok;
}

Status respondSecondOrder(const SecondOrderNeuron& neuron, const double* f1, const double* f2, std::int32_t count,
                          Cplx* k2) {
  try {
    const Model m = modelOf(neuron);
    std::vector<Cplx> first(m.n), second(m.n), scratch(3 * static_cast<std::size_t>(m.n)), driven(m.n);
    for (std::int32_t e = 0; e < count; ++e) {
      if (host::interruptPending()) return Status::interrupted;
      firstOrder(m, f1[e], first.data(), scratch.data());
      firstOrder(m, f2[e], second.data(), scratch.data());
      const double omega = angularFrequency(f1[e] + f2[e]);
      const Cplx jFree = integrateFree(m, omega, scratch.data());
      const Cplx jDriven =
          integrateDriven(m, omega, [&](std::int32_t j) { return first[j] + second[j]; }, driven.data());
      k2[e] = rateFactor(m, omega, jFree, jDriven, scratch.data(), driven.data());
    }
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory;
  }
  return Status::ok;
}

Status respondAfterRelease(const SecondOrderNeuron& neuron, const double* fPulse, const double* fRelease,
                           std::int32_t count, Cplx* h) {
  try {
    const Model m = modelOf(neuron);
    const std::vector<Cplx> stationary = discreteStationary(m);
    std::vector<Cplx> q(m.n), spare(m.n), p(m.n), work(3 * static_cast<std::size_t>(m.n));
    for (std::int32_t e = 0; e < count; ++e) {
      if (host::interruptPending()) return Status::interrupted;
      releasedDensity(m, stationary, fRelease[e], q.data(), work.data(), spare.data());
      h[e] = respondToDensity(m, fPulse[e], q.data(), p.data(), work.data());
    }
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory;
  }
  return Status::ok;
}

Status rateAfterSpike(const SecondOrderNeuron& neuron, const double* freqs, std::int32_t count, Cplx* rho) {
  try {
    const Model m = modelOf(neuron);
    // The free solution's unit threshold flux over its mass: the rate.
    const double rate = discreteRate(m);
    std::vector<Cplx> p(m.n), work(3 * static_cast<std::size_t>(m.n));
    auto regular = [&](double f) {
      const double omega = angularFrequency(f);
      return densityAfterSpike(m, omega, p.data(), work.data()) - rate / Cplx(0.0, omega);
    };
    for (std::int32_t e = 0; e < count; ++e) {
      if (freqs[e] != 0.0) {
        rho[e] = regular(freqs[e]);
      } else {
        const double near = regular(kReleaseLimitStep).real(), far = regular(2.0 * kReleaseLimitStep).real();
        rho[e] = Cplx((4.0 * near - far) / 3.0, 0.0);
      }
    }
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory;
  }
  return Status::ok;
}

Status respondFirstOrderDiscrete(const SecondOrderNeuron& neuron, const double* freqs, std::int32_t count,
                                 Cplx* k1) {
  try {
    const Model m = modelOf(neuron);
    const std::vector<Cplx> stationary = discreteStationary(m);
    std::vector<Cplx> p(m.n), work(3 * static_cast<std::size_t>(m.n));
    for (std::int32_t e = 0; e < count; ++e) k1[e] = respondToDensity(m, freqs[e], stationary.data(), p.data(), work.data());
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory;
  }
  return Status::ok;
}

double responseRate(const SecondOrderNeuron& neuron) {
  try {
    return discreteRate(modelOf(neuron));
  } catch (const std::bad_alloc&) {
    return std::nan("");
  }
}

namespace {

// K1, the rate after a spike and h of one neuron, each evaluated by its
// solve when asked (the bicumulant reads each at a few frequencies).
struct ReleasedNeuron {
  Model m;
  std::vector<Cplx> stationary;
  double rate;
  std::vector<Cplx> q, spare, p, work;

  explicit ReleasedNeuron(const SecondOrderNeuron& neuron)
      : m(modelOf(neuron)), stationary(discreteStationary(m)), rate(discreteRate(m)), q(m.n), spare(m.n), p(m.n),
        work(3 * static_cast<std::size_t>(m.n)) {}

  Cplx k1(double f) { return respondToDensity(m, f, stationary.data(), p.data(), work.data()); }
  Cplx afterSpike(double f) {
    auto regular = [&](double x) {
      const double omega = angularFrequency(x);
      return densityAfterSpike(m, omega, p.data(), work.data()) - rate / Cplx(0.0, omega);
    };
    if (f != 0.0) return regular(f);
    return Cplx((4.0 * regular(kReleaseLimitStep).real() - regular(2.0 * kReleaseLimitStep).real()) / 3.0, 0.0);
  }
  Cplx released(double fPulse, double fRelease) {
    releasedDensity(m, stationary, fRelease, q.data(), work.data(), spare.data());
    return respondToDensity(m, fPulse, q.data(), p.data(), work.data());
  }
  // (K1(base - d) - K1(base)) / (i 2 pi d), its limit at d = 0 by central
  // differences of K1 (step kReleaseLimitStep).
  Cplx slopeQuotient(double base, double d) {
    const Cplx iTwoPi(0.0, angularFrequency(1.0));
    if (d != 0.0) return (k1(base - d) - k1(base)) / (iTwoPi * d);
    const double h = kReleaseLimitStep;
    return (k1(base - h) - k1(base + h)) / (iTwoPi * (2.0 * h));
  }
};

}  // namespace

Status mixedBicumulant(const SecondOrderNeuron& neuron, const double* f1, const double* f2, std::int32_t count,
                       Cplx* b) {
  try {
    ReleasedNeuron j(neuron);
    for (std::int32_t e = 0; e < count; ++e) {
      if (host::interruptPending()) return Status::interrupted;
      const double fa = f1[e], fb = f2[e], fc = -(fa + fb);
      const Cplx pulseBefore = j.k1(-fa);
      // The spike's own delta; the pulse before both spikes (either
      // order); the pulse between them (either order).
      const Cplx delta = pulseBefore;
      const Cplx before = pulseBefore * (j.afterSpike(fb) + j.afterSpike(fc)) -
                          j.rate * (j.slopeQuotient(-fa, fb) + j.slopeQuotient(-fa, fc));
      const Cplx between = j.rate * (j.released(fc, -fb) + j.released(fb, -fc));
      b[e] = delta + before + between;
    }
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory;
  }
  return Status::ok;
}

Status secondOrderTable(const SecondOrderNeuron& neuron, const WienerGrid& grid, std::vector<Cplx>& table,
                        int threads) {
  Model m;
  try {
    m = modelOf(neuron);
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory;
  }
  const std::int32_t n = m.n, halfWidth = grid.halfWidth, outputs = grid.outputs;
  // p1 at j*step for j = 0 ... stored - 1, in planes [l*stored + j]; the
  // negative frequencies are their conjugates.
  const std::int32_t stored = halfWidth + outputs;
  const std::size_t planeSize = static_cast<std::size_t>(n) * stored;
  std::vector<double> planeRe, planeIm;
  if (!sizedVector(planeRe, planeSize) || !sizedVector(planeIm, planeSize) || !sizedVector(table, grid.tableSize()))
    return Status::outOfMemory;

  const int count = threadsFor(threads, static_cast<double>(n) * stored, 1.5e5, std::max(stored, outputs));
  struct Scratch {
    std::vector<Cplx> p1, work, g;  // g: the weights of kOutputsPerPass outputs
    std::vector<double> sums;       // 4 per stored frequency and output
  };
  std::vector<Scratch> scratch(count);
  for (Scratch& s : scratch)
    if (!sizedVector(s.p1, n) || !sizedVector(s.work, 3 * static_cast<std::size_t>(n)) ||
        !sizedVector(s.g, static_cast<std::size_t>(n) * kOutputsPerPass) ||
        !sizedVector(s.sums, 4 * static_cast<std::size_t>(stored) * kOutputsPerPass))
      return Status::outOfMemory;

  Status status = runChunks(
      count, stored,
      [&](int thread, std::int32_t j) {
        Scratch& s = scratch[thread];
        firstOrder(m, j * grid.step, s.p1.data(), s.work.data());
        for (std::int32_t l = 0; l < n; ++l) {
          planeRe[static_cast<std::size_t>(l) * stored + j] = s.p1[l].real();
          planeIm[static_cast<std::size_t>(l) * stored + j] = s.p1[l].imag();
        }
      },
      [](std::int32_t) { return 1; });
  if (status != Status::ok) return status;

  const std::int32_t passes = (outputs + kOutputsPerPass - 1) / kOutputsPerPass;
  status = runChunks(
      count, passes,
      [&](int thread, std::int32_t pass) {
        Scratch& s = scratch[thread];
        const std::int32_t first = pass * kOutputsPerPass;
        const std::int32_t width = std::min(kOutputsPerPass, outputs - first);
        Cplx denominator[kOutputsPerPass];
        for (std::int32_t b = 0; b < width; ++b)
          denominator[b] = rateWeights(m, angularFrequency((first + b) * grid.step), s.g.data() + static_cast<std::size_t>(n) * b,
                                       s.work.data());
        // Sums over the grid of Re g Re p, Im g Im p, Re g Im p, Im g Re p
        // for every stored frequency, l ascending; one pass over the
        // planes serves all outputs of the pass.
        // The outputs up to m read the stored frequencies up to halfWidth + m.
        // In blocks of grid points, whose planes stay in the cache for
        // every output of the pass (accumulateBlock).
        const std::int32_t used = std::min(stored, halfWidth + first + width);
        std::fill(s.sums.begin(), s.sums.end(), 0.0);
        for (std::int32_t l0 = 0; l0 < n; l0 += kGridPerBlock) {
          const std::int32_t points = std::min(kGridPerBlock, n - l0);
          const double* pr = planeRe.data() + static_cast<std::size_t>(l0) * stored;
          const double* pi = planeIm.data() + static_cast<std::size_t>(l0) * stored;
          accumulateBlock(s.g.data() + l0, n, width, pr, pi, points, used, stored, s.sums.data());
        }
        for (std::int32_t b = 0; b < width; ++b) {
          const std::int32_t out = first + b;
          const double* sRR = s.sums.data() + 4 * static_cast<std::size_t>(stored) * b;
          const double* sII = sRR + stored;
          const double* sRI = sRR + 2 * stored;
          const double* sIR = sRR + 3 * stored;
          // <g, p1(j step)> without conjugation; negative j take conj(p1).
          auto dot = [&](std::int32_t j) {
            if (j >= 0) return Cplx(sRR[j] - sII[j], sRI[j] + sIR[j]);
            return Cplx(sRR[-j] + sII[-j], sIR[-j] - sRI[-j]);
          };
          const Cplx scale = 1.0 / (m.gL * denominator[b]);
          Cplx* row = table.data() + grid.offsetOf(out);
          for (std::int32_t k = -halfWidth; k <= halfWidth + out; ++k)
            row[k + halfWidth] = (dot(k) + dot(out - k)) * scale;
        }
      },
      [](std::int32_t) { return 1; });
  return status;
}


namespace {

// Planes of `stored` complex vectors of n points, [l*stored + j]: the
// stored frequencies j*step, j >= 0 (the negative ones their conjugates).
struct Planes {
  std::int32_t n = 0, stored = 0;
  std::vector<double> re, im;
  bool size(std::int32_t points, std::int32_t count) {
    n = points;
    stored = count;
    const std::size_t total = static_cast<std::size_t>(n) * stored;
    return sizedVector(re, total) && sizedVector(im, total);
  }
  void put(std::int32_t j, const Cplx* x) {
    for (std::int32_t l = 0; l < n; ++l) {
      re[static_cast<std::size_t>(l) * stored + j] = x[l].real();
      im[static_cast<std::size_t>(l) * stored + j] = x[l].imag();
    }
  }
};

// For every output m (kOutputsPerPass at a time): fill(m, g) puts n
// weights into g, and use(m, dot) reads dot(j) = sum_l g_l x_l(j step)
// without conjugation for |j| <= halfWidth + m (x(-f) = conj(x(f))), the
// sums l ascending as in secondOrderTable.
template <typename Fill, typename Use>
Status dotPasses(int count, const WienerGrid& grid, const Planes& planes, const Fill& fill, const Use& use) {
  const std::int32_t n = planes.n, stored = planes.stored, outputs = grid.outputs;
  struct Scratch {
    std::vector<Cplx> g;
    std::vector<double> sums;
  };
  std::vector<Scratch> scratch(count);
  for (Scratch& s : scratch)
    if (!sizedVector(s.g, static_cast<std::size_t>(n) * kOutputsPerPass) ||
        !sizedVector(s.sums, 4 * static_cast<std::size_t>(stored) * kOutputsPerPass))
      return Status::outOfMemory;
  const std::int32_t passes = (outputs + kOutputsPerPass - 1) / kOutputsPerPass;
  return runChunks(
      count, passes,
      [&](int thread, std::int32_t pass) {
        Scratch& s = scratch[thread];
        const std::int32_t first = pass * kOutputsPerPass;
        const std::int32_t width = std::min(kOutputsPerPass, outputs - first);
        for (std::int32_t b = 0; b < width; ++b) fill(thread, first + b, s.g.data() + static_cast<std::size_t>(n) * b);
        const std::int32_t used = std::min(stored, grid.halfWidth + first + width);
        std::fill(s.sums.begin(), s.sums.end(), 0.0);
        for (std::int32_t l0 = 0; l0 < n; l0 += kGridPerBlock) {
          const std::int32_t points = std::min(kGridPerBlock, n - l0);
          const double* pr = planes.re.data() + static_cast<std::size_t>(l0) * stored;
          const double* pi = planes.im.data() + static_cast<std::size_t>(l0) * stored;
          accumulateBlock(s.g.data() + l0, n, width, pr, pi, points, used, stored, s.sums.data());
        }
        for (std::int32_t b = 0; b < width; ++b) {
          const double* sRR = s.sums.data() + 4 * static_cast<std::size_t>(stored) * b;
          const double* sII = sRR + stored;
          const double* sRI = sRR + 2 * stored;
          const double* sIR = sRR + 3 * stored;
          auto dot = [&](std::int32_t j) {
            if (j >= 0) return Cplx(sRR[j] - sII[j], sRI[j] + sIR[j]);
            return Cplx(sRR[-j] + sII[-j], sIR[-j] - sRI[-j]);
          };
          use(first + b, dot);
        }
      },
      [](std::int32_t) { return 1; });
}

}  // namespace

Status mixedBicumulantTable(const SecondOrderNeuron& neuron, const WienerGrid& grid, std::vector<Cplx>& table,
                            int threads) {
  Model m;
  std::vector<Cplx> stationary;
  double rate = 0.0;
  try {
    m = modelOf(neuron);
    stationary = discreteStationary(m);
    rate = discreteRate(m);
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory;
  }
  const std::int32_t n = m.n, halfWidth = grid.halfWidth, outputs = grid.outputs;
  const std::int32_t stored = halfWidth + outputs;
  std::vector<Cplx> k1, slope, rho, denominator;
  Planes released, weights;
  if (!sizedVector(k1, stored) || !sizedVector(slope, stored) || !sizedVector(rho, stored) ||
      !sizedVector(denominator, stored) || !released.size(n, stored) || !weights.size(n, stored) ||
      !sizedVector(table, grid.tableSize()))
    return Status::outOfMemory;

  const int count = threadsFor(threads, static_cast<double>(n) * stored, 1.5e5, std::max(stored, outputs));
  struct Scratch {
    std::vector<Cplx> q, spare, p, work;
  };
  std::vector<Scratch> scratch(count);
  for (Scratch& s : scratch)
    if (!sizedVector(s.q, n) || !sizedVector(s.spare, n) || !sizedVector(s.p, n) ||
        !sizedVector(s.work, 3 * static_cast<std::size_t>(n)))
      return Status::outOfMemory;

  // At each stored frequency: K1, its slope, the rate after a spike, the
  // released density and the adjoint weights of the response solve.
  Status status = runChunks(
      count, stored,
      [&](int thread, std::int32_t j) {
        Scratch& s = scratch[thread];
        const double f = j * grid.step, h = kReleaseLimitStep;
        auto k1At = [&](double x) { return respondToDensity(m, x, stationary.data(), s.p.data(), s.work.data()); };
        k1[j] = k1At(f);
        slope[j] = (k1At(f + h) - k1At(f - h)) / (2.0 * h);
        if (j != 0) {
          const double omega = angularFrequency(f);
          rho[j] = densityAfterSpike(m, omega, s.p.data(), s.work.data()) - rate / Cplx(0.0, omega);
        } else {
          auto regular = [&](double x) {
            const double omega = angularFrequency(x);
            return (densityAfterSpike(m, omega, s.p.data(), s.work.data()) - rate / Cplx(0.0, omega)).real();
          };
          rho[j] = Cplx((4.0 * regular(h) - regular(2.0 * h)) / 3.0, 0.0);
        }
        releasedDensity(m, stationary, f, s.q.data(), s.work.data(), s.spare.data());
        released.put(j, s.q.data());
        denominator[j] = rateWeights(m, angularFrequency(f), s.p.data(), s.work.data());
        weights.put(j, s.p.data());
      },
      [](std::int32_t) { return 1; });
  if (status != Status::ok) return status;

  auto signedAt = [](const std::vector<Cplx>& x, std::int32_t j) { return j >= 0 ? x[j] : std::conj(x[-j]); };
  const Cplx iTwoPi(0.0, angularFrequency(1.0));
  // (K1(base - d) - K1(base)) / (i 2 pi d) at base = b step, d = d step.
  auto quotient = [&](std::int32_t base, std::int32_t d) {
    // K1(-f) = conj(K1(f)), so its slope at -f is -conj of that at f.
    const Cplx slopeAt = base >= 0 ? slope[base] : -std::conj(slope[-base]);
    if (d == 0) return -slopeAt / iTwoPi;
    return (signedAt(k1, base - d) - signedAt(k1, base)) / (iTwoPi * (d * grid.step));
  };

  // The pulse at the output, released at the stored frequencies:
  // H(f_m, (m - k) step) into the table first.
  std::vector<std::vector<Cplx>> pulseWeights(count, std::vector<Cplx>(3 * static_cast<std::size_t>(n)));
  status = dotPasses(
      count, grid, released,
      [&](int thread, std::int32_t out, Cplx* g) {
        const Cplx d = rateWeights(m, angularFrequency(out * grid.step), g, pulseWeights[thread].data());
        (void)d;
      },
      [&](std::int32_t out, const auto& dot) {
        const Cplx scale = 1.0 / (m.gL * denominator[out]);
        Cplx* row = table.data() + grid.offsetOf(out);
        for (std::int32_t k = -halfWidth; k <= halfWidth + out; ++k) row[k + halfWidth] = dot(out - k) * scale;
      });
  if (status != Status::ok) return status;

  // The pulse at the stored frequencies, released at the output, and the
  // rest of the bicumulant (see mixedBicumulant) with them.
  status = dotPasses(
      count, grid, weights,
      [&](int thread, std::int32_t out, Cplx* g) {
        Scratch& s = scratch[thread];
        releasedDensity(m, stationary, out * grid.step, g, s.work.data(), s.spare.data());
      },
      [&](std::int32_t out, const auto& dot) {
        Cplx* row = table.data() + grid.offsetOf(out);
        for (std::int32_t k = -halfWidth; k <= halfWidth + out; ++k) {
          const std::int32_t d = out - k;
          const Cplx pulseAtOutput = std::conj(row[k + halfWidth]);
          const Cplx pulseAtStored = dot(d) / (m.gL * signedAt(denominator, d));
          const Cplx pulseBefore = signedAt(k1, -k);
          const Cplx before = pulseBefore * (signedAt(rho, d) + signedAt(rho, -out)) -
                              rate * (quotient(-k, d) + quotient(-k, -out));
          row[k + halfWidth] = pulseBefore + before + rate * (pulseAtOutput + pulseAtStored);
        }
      });
  return status;
}

}  // namespace solvers
