#include "second_order_response.h"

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

// sums[j] += the four products of g with the stored density j < used at
// one grid point (four planes of `stored` sums); each sum keeps its own
// order, so both builds give the same bits.
EIF_VECTOR_CLONES void accumulateRow(double gr, double gi, const double* __restrict pr, const double* __restrict pi,
                                     std::int32_t used, std::int32_t stored, double* __restrict sums) {
  double* __restrict sRR = sums;
  double* __restrict sII = sums + stored;
  double* __restrict sRI = sums + 2 * stored;
  double* __restrict sIR = sums + 3 * stored;
  for (std::int32_t j = 0; j < used; ++j) {
    sRR[j] += gr * pr[j];
    sII[j] += gi * pi[j];
    sRI[j] += gr * pi[j];
    sIR[j] += gi * pr[j];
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
        const std::int32_t used = std::min(stored, halfWidth + first + width);
        std::fill(s.sums.begin(), s.sums.end(), 0.0);
        for (std::int32_t l = 0; l < n; ++l) {
          const double* pr = planeRe.data() + static_cast<std::size_t>(l) * stored;
          const double* pi = planeIm.data() + static_cast<std::size_t>(l) * stored;
          for (std::int32_t b = 0; b < width; ++b) {
            const Cplx g = s.g[static_cast<std::size_t>(n) * b + l];
            accumulateRow(g.real(), g.imag(), pr, pi, used, stored, s.sums.data() + 4 * static_cast<std::size_t>(stored) * b);
          }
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

}  // namespace solvers
