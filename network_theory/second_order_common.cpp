/*
 * Builds the source terms that input noise shared between neurons adds to the second-order theory,
 * and carries them through the network. Neurons with the same mean input and noise form a group,
 * so the costly solver tables are computed once per group. Products of these tables are summed
 * over an internal frequency grid, interpolated to the caller's frequencies and cached, then
 * assembled into per-group or per-synapse-class sources. prepare must succeed before any of the
 * terms is asked for, and prepareMixed before mixedTerm. PropagatedSource then solves one sparse
 * linear system per frequency and group.
 */
#include "second_order_common.h"

#include <algorithm>
#include <cmath>

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/Sparse>

#include "grid_coefficients.h"
#include "host_services.h"
#include "stationary_solver.h"
#include "theory_validity.h"

namespace network_theory {

using Cplx = std::complex<double>;

// The tables and the integrals over them must share this grid, because its offsets decide where
// each row of a table starts.
solvers::WienerGrid commonInputGrid() { return {kCommonStep, kCommonHalfWidth, kCommonOutputs}; }

// Numbers the groups in order of first appearance and fills one table for each. The key compares
// doubles exactly, so values that differ in the last digit make separate groups. For mu = {1, 1,
// 2} with equal noise, groupOf_ becomes {0, 0, 1} and two tables are computed.
Status CommonInputTerm::prepare(const double* params, solvers::GridSize grid, const std::vector<double>& mu,
                                const std::vector<double>& noise, int threads) {
  grid_ = commonInputGrid();
  std::map<std::pair<double, double>, std::int32_t> groups;
  groupOf_.assign(mu.size(), 0);
  std::vector<double> p0(grid.n), pUnit(grid.n), flux(grid.n), wGrid(grid.n, 0.0);
  for (std::size_t i = 0; i < mu.size(); ++i) {
    const auto key = std::make_pair(mu[i], noise[i]);
    const auto found = groups.find(key);
    if (found != groups.end()) {
      groupOf_[i] = found->second;
      continue;
    }
    // Polled only ahead of a new group's solves; neurons that join a known group cost next to
    // nothing.
    if (host::interruptPending()) return Status::interrupted;
    double r0 = 0.0, meanW = 0.0;
    const solvers::StationaryInputs in{params, 0.0, mu[i], noise[i], wGrid.data(), grid};
    // The second-order table below needs the rate r0 and the density pUnit from this solve; the
    // mean in meanW is not used.
    Status status = fromSolver(solvers::solveStationary(in, {p0.data(), pUnit.data(), flux.data(), &r0, &meanW}));
    if (status != Status::ok) return status;
    // The table is created in place first, so the solver writes into its final position without a
    // copy.
    tables_.emplace_back();
    const solvers::SecondOrderNeuron neuron{params, mu[i], noise[i], r0, pUnit.data(), grid};
    status = fromSolver(solvers::secondOrderTable(neuron, grid_, tables_.back(), threads));
    if (status != Status::ok) return status;
    // The solver can report success and still leave NaN or infinity in the table, which would
    // spread into every pair of this group. failed_ records the neuron that introduced the group.
    for (const Cplx& entry : tables_.back())
      if (!std::isfinite(entry.real()) || !std::isfinite(entry.imag())) {
        failed_ = static_cast<std::int32_t>(i);
        return Status::solverFailed;
      }
    const std::int32_t group = static_cast<std::int32_t>(tables_.size()) - 1;
    // Pushed once per table, so points_[g] belongs to tables_[g]; prepareMixed relies on this
    // order.
    points_.push_back(key);
    groups[key] = group;
    groupOf_[i] = group;
  }
  return Status::ok;
}

// Adds the bicumulant table of each group found by prepare. The stationary state is solved again
// because prepare keeps only the operating point, not the density and rate. Walking points_ in
// order makes bicumulants_[g] match tables_[g].
Status CommonInputTerm::prepareMixed(const double* params, solvers::GridSize grid, int threads) {
  std::vector<double> p0(grid.n), pUnit(grid.n), flux(grid.n), wGrid(grid.n, 0.0);
  // Makes a repeated call rebuild the tables instead of appending a second set with wrong group
  // numbers.
  bicumulants_.clear();
  for (const auto& point : points_) {
    if (host::interruptPending()) return Status::interrupted;
    double r0 = 0.0, meanW = 0.0;
    const solvers::StationaryInputs in{params, 0.0, point.first, point.second, wGrid.data(), grid};
    Status status = fromSolver(solvers::solveStationary(in, {p0.data(), pUnit.data(), flux.data(), &r0, &meanW}));
    if (status != Status::ok) return status;
    bicumulants_.emplace_back();
    const solvers::SecondOrderNeuron neuron{params, point.first, point.second, r0, pUnit.data(), grid};
    status = fromSolver(solvers::mixedBicumulantTable(neuron, grid_, bicumulants_.back(), threads));
    if (status != Status::ok) return status;
    for (const Cplx& entry : bicumulants_.back())
      if (!std::isfinite(entry.real()) || !std::isfinite(entry.imag())) {
        // The loop runs over groups, so the first neuron belonging to the current one is looked up
        // to have a neuron to report, as in prepare.
        const auto member = std::find(groupOf_.begin(), groupOf_.end(), static_cast<std::int32_t>(bicumulants_.size()) - 1);
        failed_ = static_cast<std::int32_t>(member - groupOf_.begin());
        return Status::solverFailed;
      }
  }
  return Status::ok;
}

// Takes group numbers, whereas pairTerm takes neuron numbers. The frequencies are not part of the
// cache key, so one object must be used with a single frequency list. The returned reference stays
// valid while further terms are added, since map entries do not move.
const std::vector<Cplx>& CommonInputTerm::mixedTerm(std::int32_t target, std::int32_t source, double charge,
                                                    double tauSyn, const double* freqs, std::int32_t nFreq) {
  const auto key = std::make_tuple(target, source, charge, tauSyn);
  const auto found = mixed_.find(key);
  if (found != mixed_.end()) return found->second;
  const std::vector<Cplx> at = mixedPairIntegrals(grid_, tables_[target], bicumulants_[source], charge, tauSyn);
  std::vector<Cplx> onGrid(nFreq);
  for (std::int32_t f = 0; f < nFreq; ++f) onGrid[f] = interpolateCommon(grid_, at, freqs[f]);
  return mixed_.emplace(key, std::move(onGrid)).first->second;
}

// Synapses that agree in target group, source group, charge and tauSyn share one spectrum, so chi
// is stored per class and each synapse keeps only its class number and a real factor. prepareMixed
// must have run on term.
MixedSource mixedSource(CommonInputTerm& term, const NetworkModel& model, double inputCorr,
                        const std::vector<double>& sigma, const double* freqs, std::int32_t nFreq) {
  MixedSource source;
  source.freqs.assign(freqs, freqs + nFreq);
  std::map<std::tuple<std::int32_t, std::int32_t, double, double>, std::int32_t> classes;
  // Points into the cache of term, which avoids copying the spectra before chi is laid out.
  std::vector<const std::vector<Cplx>*> terms;
  const std::vector<std::int32_t>& groupOf = term.groupOf();
  for (std::size_t s = 0; s < model.synTarget.size(); ++s) {
    const std::int32_t i = model.synTarget[s], j = model.synSource[s];
    const auto key = std::make_tuple(groupOf[i], groupOf[j], model.charge[i], model.tauSyn[i]);
    auto found = classes.find(key);
    if (found == classes.end()) {
      // The new class takes the current length of terms as its number, so the emplace must come
      // before the push_back.
      found = classes.emplace(key, static_cast<std::int32_t>(terms.size())).first;
      terms.push_back(&term.mixedTerm(groupOf[i], groupOf[j], model.charge[i], model.tauSyn[i], freqs, nFreq));
    }
    source.classOf.push_back(found->second);
    source.factor.push_back(inputCorr * sigma[i] * sigma[j] * model.synWeight[s]);
  }
  source.classes = static_cast<std::int32_t>(terms.size());
  source.chi.resize(static_cast<std::size_t>(source.classes) * nFreq);
  // Classes run fastest, so the values of all classes at one frequency lie next to each other.
  for (std::int32_t f = 0; f < nFreq; ++f)
    for (std::int32_t k = 0; k < source.classes; ++k)
      source.chi[k + static_cast<std::size_t>(source.classes) * f] = (*terms[k])[f];
  source.indexReverse(model);
  return source;
}

// For each output frequency m, sums row m of a times the conjugate of row m of b. Rows differ in
// length, hence offsetOf and termsAt. Swapping a and b conjugates the result, which
// secondOrderSource exploits.
std::vector<Cplx> pairIntegrals(const solvers::WienerGrid& grid, const std::vector<Cplx>& a,
                                const std::vector<Cplx>& b) {
  std::vector<Cplx> at(grid.outputs);
  for (std::int32_t m = 0; m < grid.outputs; ++m) {
    const Cplx* ra = a.data() + grid.offsetOf(m);
    const Cplx* rb = b.data() + grid.offsetOf(m);
    Cplx sum(0.0, 0.0);
    for (std::int32_t k = 0; k < grid.termsAt(m); ++k) sum += ra[k] * std::conj(rb[k]);
    at[m] = 0.5 * grid.step * sum;
  }
  return at;
}

std::vector<Cplx> mixedPairIntegrals(const solvers::WienerGrid& grid, const std::vector<Cplx>& k2Target,
                                     const std::vector<Cplx>& bicumulantSource, double charge, double tauSyn) {
  std::vector<Cplx> at(grid.outputs);
  for (std::int32_t m = 0; m < grid.outputs; ++m) {
    const Cplx* k2 = k2Target.data() + grid.offsetOf(m);
    const Cplx* b = bicumulantSource.data() + grid.offsetOf(m);
    Cplx sum(0.0, 0.0);
    // The two frequencies k and m - k add up to the output m. With halfWidth 3 and m = 2, k runs
    // from -3 to 5, which gives 9 terms at indices 0 to 8; adding halfWidth shifts the negative k
    // to the start of the row.
    for (std::int32_t k = -grid.halfWidth; k <= grid.halfWidth + m; ++k) {
      const double synapse = solvers::angularFrequency((m - k) * grid.step) * tauSyn;
      // First-order low-pass of the synapse, taken at m - k, so it changes with k and has to stay
      // inside the sum.
      const Cplx kernel = charge / Cplx(1.0, synapse);
      sum += k2[k + grid.halfWidth] * kernel * b[k + grid.halfWidth];
    }
    at[m] = grid.step * sum;
  }
  return at;
}

// Cubic Lagrange interpolation in units of the grid step, with a 1/f^2 tail beyond the last point.
Cplx interpolateCommon(const solvers::WienerGrid& grid, const std::vector<Cplx>& at, double f) {
  const std::int32_t last = grid.outputs - 1;
  const double x = f / grid.step;
  // The tail joins the table without a jump, as the factor is 1 at x = last. With last = 10, x =
  // 20 gives a quarter of the last value.
  if (x >= last) return at[last] * ((last / x) * (last / x));
  // Four points m0 - 1 ... m0 + 2 around x, reflected below 0.
  std::int32_t m0 = static_cast<std::int32_t>(std::floor(x));
  // Near the upper end the four points shift down to stay inside the table. For last = 10 and x =
  // 9.5, m0 drops from 9 to 8, the points are 7 to 10 and t is 1.5.
  if (m0 + 2 > last) m0 = last - 2;
  const double t = x - m0;
  // Values at negative frequencies are the conjugates of those at positive ones. Only m0 = 0 needs
  // this for f >= 0, where point -1 becomes the conjugate of point 1.
  auto value = [&](std::int32_t m) { return m < 0 ? std::conj(at[-m]) : at[m]; };
  // The weights sum to 1. At t = 0 only w1 is nonzero, so grid points are reproduced; at t = 0.5
  // they are -0.0625, 0.5625, 0.5625 and -0.0625.
  const double w0 = -t * (t - 1.0) * (t - 2.0) / 6.0;
  const double w1 = (t + 1.0) * (t - 1.0) * (t - 2.0) / 2.0;
  const double w2 = -(t + 1.0) * t * (t - 2.0) / 2.0;
  const double w3 = (t + 1.0) * t * (t - 1.0) / 6.0;
  return w0 * value(m0 - 1) + w1 * value(m0) + w2 * value(m0 + 1) + w3 * value(m0 + 2);
}

// Takes neuron numbers and caches by their groups, so any members of the same two groups give the
// same entry. The key is ordered, and as in mixedTerm the frequencies are not part of it.
const std::vector<Cplx>& CommonInputTerm::pairTerm(std::int32_t a, std::int32_t b, const double* freqs,
                                                   std::int32_t nFreq) {
  const auto key = std::make_pair(groupOf_[a], groupOf_[b]);
  const auto found = pairs_.find(key);
  if (found != pairs_.end()) return found->second;
  const std::vector<Cplx> at = pairIntegrals(grid_, tables_[key.first], tables_[key.second]);
  std::vector<Cplx> onGrid(nFreq);
  for (std::int32_t f = 0; f < nFreq; ++f) onGrid[f] = interpolateCommon(grid_, at, freqs[f]);
  return pairs_.emplace(key, std::move(onGrid)).first->second;
}

// Collects the spectra of all group pairs into one groups x groups matrix per frequency, together
// with a weight per neuron.
SecondOrderSource secondOrderSource(CommonInputTerm& term, double inputCorr, const std::vector<double>& sigma,
                                    const double* freqs, std::int32_t nFreq) {
  SecondOrderSource source;
  const std::int32_t groups = term.groups();
  source.groups = groups;
  source.groupOf = term.groupOf();
  for (double s : sigma) source.weight.push_back(inputCorr * (s * s));
  source.pi.resize(static_cast<std::size_t>(groups) * groups * nFreq);
  source.freqs.assign(freqs, freqs + nFreq);
  // One neuron of each group stands for it in pairTerm.
  std::vector<std::int32_t> member(groups, 0);
  // Running backwards leaves the lowest neuron number of each group in member: groupOf = {0, 1, 0}
  // gives {0, 1}. The test i-- > 0 lets the unsigned index stop at 0 without wrapping.
  for (std::size_t i = source.groupOf.size(); i-- > 0;) member[source.groupOf[i]] = static_cast<std::int32_t>(i);
  for (std::int32_t h = 0; h < groups; ++h)
    for (std::int32_t g = 0; g <= h; ++g) {
      const std::vector<Cplx>& gh = term.pairTerm(member[g], member[h], freqs, nFreq);
      for (std::int32_t f = 0; f < nFreq; ++f) {
        Cplx* pi = source.pi.data() + static_cast<std::size_t>(groups) * groups * f;
        // Each frequency holds a Hermitian matrix stored by columns. With 3 groups, the pair g =
        // 0, h = 2 fills entries 6 and 2. For g = h both lines write the same entry, which is
        // real, so the conjugate changes nothing.
        pi[g + groups * h] = gh[f];
        pi[h + groups * g] = std::conj(gh[f]);
      }
    }
  return source;
}

// Workspace kept between calls of solve, so that a new frequency rewrites only the matrix values
// and not the sparsity pattern.
struct PropagatedSource::Solver {
  using Sparse = Eigen::SparseMatrix<Cplx, Eigen::RowMajor>;
  Sparse system;                       // I - K, its pattern fixed
  std::vector<std::int64_t> synapseAt;  // the value of each synapse (-1: none)
  std::vector<std::int64_t> diagonalAt;
  Eigen::BiCGSTAB<Sparse> bicgstab;
  Eigen::Matrix<Cplx, Eigen::Dynamic, 1> b, x;
};

// Fixes the sparsity pattern once and records where each synapse and diagonal entry lies in the
// value array, which lets solve fill the matrix without searching.
PropagatedSource::PropagatedSource(const NetworkModel& model, const SecondOrderSource& source)
    : model_(model), source_(source), solver_(new Solver) {
  const std::int32_t n = model.n;
  std::vector<Eigen::Triplet<Cplx>> entries;
  entries.reserve(model.synTarget.size() + n);
  for (std::int32_t i = 0; i < n; ++i) entries.emplace_back(i, i, Cplx(1.0, 0.0));
  // The zeros are placeholders that reserve a position. Synapses of weight zero get none and keep
  // -1 in synapseAt.
  for (std::size_t s = 0; s < model.synTarget.size(); ++s)
    if (model.synWeight[s] != 0.0) entries.emplace_back(model.synTarget[s], model.synSource[s], Cplx(0.0, 0.0));
  Solver::Sparse& a = solver_->system;
  a.resize(n, n);
  // Entries with equal row and column merge into one, so parallel synapses share a position, and a
  // synapse from a neuron to itself shares the diagonal's.
  a.setFromTriplets(entries.begin(), entries.end());
  a.makeCompressed();
  // Where each synapse and each diagonal entry sit among the values.
  auto at = [&a](std::int32_t i, std::int32_t j) {
    // Needs compressed storage, where a row ends at the start of the next, and sorted columns for
    // the binary search. It does not test for a hit, so it may only be asked for entries that were
    // inserted.
    const int* first = a.innerIndexPtr() + a.outerIndexPtr()[i];
    const int* last = a.innerIndexPtr() + a.outerIndexPtr()[i + 1];
    return static_cast<std::int64_t>(std::lower_bound(first, last, j) - a.innerIndexPtr());
  };
  solver_->synapseAt.assign(model.synTarget.size(), -1);
  for (std::size_t s = 0; s < model.synTarget.size(); ++s)
    if (model.synWeight[s] != 0.0) solver_->synapseAt[s] = at(model.synTarget[s], model.synSource[s]);
  for (std::int32_t i = 0; i < n; ++i) solver_->diagonalAt.push_back(at(i, i));
  solver_->bicgstab.setTolerance(1e-12);
  // The limit grows with the network: 1000 iterations up to n = 250, then 4 n.
  solver_->bicgstab.setMaxIterations(std::max<std::int32_t>(1000, 4 * n));
  solver_->b.resize(n);
  solver_->x.resize(n);
}

// Defined here because Solver must be a complete type where it is deleted.
PropagatedSource::~PropagatedSource() { delete solver_; }

// Solves (I - K) y = source at one frequency, for each group separately. y holds n values per
// group, one group after the other. On false, y may be partly filled and must not be used.
bool PropagatedSource::solve(double frequency, const Cplx* susceptibility, std::vector<Cplx>& y) {
  const NetworkModel& model = model_;
  const std::int32_t n = model.n, groups = source_.groups;
  const double omega = solvers::angularFrequency(frequency);
  Solver& s = *solver_;
  Cplx* values = s.system.valuePtr();
  // The order matters: clear, set the diagonal to 1, then subtract the synapses. A self-connection
  // lands on the diagonal, and setting the 1 afterwards would erase it.
  std::fill(values, values + s.system.nonZeros(), Cplx(0.0, 0.0));
  for (std::int32_t i = 0; i < n; ++i) values[s.diagonalAt[i]] = Cplx(1.0, 0.0);
  for (std::size_t e = 0; e < model.synTarget.size(); ++e) {
    if (s.synapseAt[e] < 0) continue;
    const std::int32_t i = model.synTarget[e];
    // Response of the target neuron times its synaptic low-pass; both depend on the target i, not
    // on the source.
    const Cplx gain = susceptibility[i] * (model.charge[i] / Cplx(1.0, omega * model.tauSyn[i]));
    // Subtracts instead of assigning, so that parallel synapses add up: two of weight 0.5 with
    // gain 0.4 leave -0.4.
    values[s.synapseAt[e]] -= model.synWeight[e] * gain;
  }
  // The matrix is the same for all groups at this frequency, so the preconditioner is set up once,
  // after the values are complete.
  s.bicgstab.compute(s.system);
  y.assign(static_cast<std::size_t>(n) * groups, Cplx(0.0, 0.0));
  for (std::int32_t g = 0; g < groups; ++g) {
    for (std::int32_t a = 0; a < n; ++a)
      s.b[a] = source_.groupOf[a] == g ? Cplx(source_.weight[a], 0.0) : Cplx(0.0, 0.0);
    s.x = s.bicgstab.solve(s.b);
    // Convergence alone is not enough: a solution with NaN or infinity is refused as well.
    if (s.bicgstab.info() != Eigen::Success || !s.x.allFinite()) return false;
    std::copy(s.x.data(), s.x.data() + n, y.data() + static_cast<std::size_t>(n) * g);
  }
  return true;
}

}  // namespace network_theory
