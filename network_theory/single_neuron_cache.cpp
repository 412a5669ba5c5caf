/*
 * Serves the single-neuron functions by interpolating over (mu, D) in lattice cells kept between
 * calls, solving only the cells it lacks. functionsAt reduces the neurons to distinct operating
 * points, resets the lattice when the problem has changed, finds a cell for each point through
 * cellAt, and only then writes to fn. The origin, widths and D floor set by reset are shared by
 * keyOf and build, so a key has a meaning only until the next reset. A call that cannot be served
 * returns Status::ok with use.taken false and the reason in use.why.
 */
#include "single_neuron_cache.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "host_services.h"

namespace network_theory {

using stages::InterpolationScratch;
using stages::NodeGrid;
using stages::NodeSolver;

namespace {

// Cells further than this many widths from the lattice's origin are not
// indexed (an operating point there takes the exact path).
constexpr double kFarthestCell = 1e12;

// For finite lo <= hi the width is positive, as keyOf divides by it. Points from 10 to 14 give 6,
// which reset centres into a cell from 9 to 15.
double cellWidth(double lo, double hi) {
  const double span = hi - lo;
  if (span > 0.0) return 1.5 * span;
  // A direction in which the first call's points do not differ still needs
  // a width: a thousandth of the value, or 1e-9 at 0.
  return std::fmax(1e-3 * std::fabs(lo), 1e-9);
}

}  // namespace

// Parameters and frequencies are compared byte for byte: 0.0 against -0.0 costs a needless reset,
// but cells are not reused for different values. Empty params_ means that reset has not run yet.
bool SingleNeuronCache::sameProblem(const stages::SolverNeuron& neuron, const TheoryInputs& in) const {
  if (params_.empty()) return false;
  if (std::memcmp(params_.data(), neuron.params, sizeof neuron.params) != 0) return false;
  if (grid_.n != neuron.grid.n || grid_.kRe != neuron.grid.kRe || discrete_ != neuron.discrete) return false;
  if (neuron.discrete && (dt_ != neuron.dt || ramp_.heldSteps != neuron.ramp.heldSteps ||
                          ramp_.reentryPotential != neuron.ramp.reentryPotential))
    return false;
  // The lengths must agree first, since memcmp reads freqs_.size() values from in.freqs.
  if (freqs_.size() != static_cast<std::size_t>(in.nFreq)) return false;
  return std::memcmp(freqs_.data(), in.freqs, sizeof(double) * freqs_.size()) == 0;
}

// Whatever changes a node's solution has to be stored here and compared in sameProblem, or old
// cells would answer for a new problem. nodesSolved_ is a running total and is not cleared.
void SingleNeuronCache::reset(const stages::SolverNeuron& neuron, const TheoryInputs& in, double muLo, double muHi,
                              double dLo, double dHi) {
  cells_.clear();
  params_.assign(neuron.params, neuron.params + sizeof neuron.params / sizeof neuron.params[0]);
  grid_ = neuron.grid;
  discrete_ = neuron.discrete;
  dt_ = neuron.dt;
  ramp_ = neuron.ramp;
  freqs_.assign(in.freqs, in.freqs + in.nFreq);
  oneNoise_ = dLo == dHi;
  // The first call's points in the middle of one cell, a quarter of their
  // span free on either side.
  muWidth_ = cellWidth(muLo, muHi);
  muOrigin_ = 0.5 * (muLo + muHi) - 0.5 * muWidth_;
  dWidth_ = oneNoise_ ? 0.0 : cellWidth(dLo, dHi);
  // With one shared D the width is 0, so keyOf must test oneNoise_ before dividing by it.
  dOrigin_ = oneNoise_ ? dLo : 0.5 * (dLo + dHi) - 0.5 * dWidth_;
  // The cells reach no lower than half the first call's least D: below,
  // a cell's nodes could have no noise at all.
  dFloor_ = 0.5 * dLo;
}

// Each level halves the cells: with origin 9 and width 6, mu = 13 lies in cell 0 at level 0 and in
// cell 1 (12 to 15) at level 1. floor puts a point left of the origin in cell -1, where truncation
// would put it in cell 0.
SingleNeuronCache::CellKey SingleNeuronCache::keyOf(std::int32_t level, double mu, double d) const {
  const double parts = std::ldexp(1.0, level);
  const double km = std::floor((mu - muOrigin_) / muWidth_ * parts);
  const double kd = oneNoise_ ? 0.0 : std::floor((d - dOrigin_) / dWidth_ * parts);
  return {level, static_cast<std::int64_t>(km), static_cast<std::int64_t>(kd)};
}

// Stores the cell under any verdict, so that a split or refused one is not solved again. The key
// must not be held yet, because emplace would keep the old entry.
Status SingleNeuronCache::build(const CellKey& key, const stages::SolverNeuron& neuron, const TheoryInputs& in,
                                int threads, std::int32_t& solved) {
  Cell cell;
  NodeGrid& grid = cell.grid;
  const double muStep = std::ldexp(muWidth_, -key.level), dStep = std::ldexp(dWidth_, -key.level);
  grid.muLo = muOrigin_ + static_cast<double>(key.mu) * muStep;
  grid.muHi = muOrigin_ + static_cast<double>(key.mu + 1) * muStep;
  if (oneNoise_) {
    grid.dLo = grid.dHi = dOrigin_;
  } else {
    // For a first call with D from 1 to 5 the lattice cell is 0 to 6 and the floor 0.5, so the
    // nodes span 0.5 to 6. functionsAt turns away any D below the floor, so no point falls in the
    // part cut off.
    grid.dLo = std::fmax(dOrigin_ + static_cast<double>(key.d) * dStep, dFloor_);
    grid.dHi = dOrigin_ + static_cast<double>(key.d + 1) * dStep;
  }
  NodeSolver solver(neuron, in, threads);
  bool reached = false;
  const stages::NodeLimits limits{kCellMuIntervals, kCellNoiseIntervals, std::numeric_limits<std::size_t>::max()};
  const Status status =
      stages::refineToTarget(grid, oneNoise_, solver, kCacheTarget, limits, 0, reached, cell.error, cell.why);
  // Counted before the status is looked at, so that solves spent on a failed or interrupted cell
  // are reported too.
  solved += static_cast<std::int32_t>(solver.solves);
  nodesSolved_ += solver.solves;
  // An interrupted cell is not stored: a verdict on it would be kept for later calls, though its
  // refinement never finished.
  if (status == Status::interrupted) return status;
  if (status != Status::ok) {
    // The exact path says what the solvers refuse, for the neuron that has it.
    cell.verdict = Verdict::refused;
    cell.why = "the single-neuron solvers failed at an interpolation node";
  } else if (reached) {
    cell.verdict = Verdict::usable;
  } else if (key.level + 1 < kCellLevels) {
    // Too many nodes or an unresolved one (the functions of low noise are
    // the hardest): a smaller cell may do.
    cell.verdict = Verdict::split;
  } else {
    cell.verdict = Verdict::refused;
    char text[240];
    std::snprintf(text, sizeof text,
                  "an interpolation cell of mu [%g, %g], D [%g, %g] did not reach its target %g with %d by %d "
                  "intervals or had an unresolved node",
                  grid.muLo, grid.muHi, grid.dLo, grid.dHi, kCacheTarget, static_cast<int>(kCellMuIntervals),
                  static_cast<int>(kCellNoiseIntervals));
    cell.why = text;
  }
  // Done after the message above, which still reads the cell's bounds.
  if (cell.verdict != Verdict::usable) cell.grid = NodeGrid();  // only the verdict is kept
  cells_.emplace(key, std::move(cell));
  return Status::ok;
}

// Descends from the widest cell: a split verdict leads on to the next level, a usable or refused
// one ends the search.
Status SingleNeuronCache::cellAt(double mu, double d, const stages::SolverNeuron& neuron, const TheoryInputs& in,
                                 int threads, Use& use, const Cell*& found) {
  found = nullptr;
  for (std::int32_t level = 0; level < kCellLevels; ++level) {
    const CellKey key = keyOf(level, mu, d);
    auto cell = cells_.find(key);
    if (cell == cells_.end()) {
      const Status status = build(key, neuron, in, threads, use.solved);
      if (status != Status::ok) return status;
      cell = cells_.find(key);
    }
    if (cell->second.verdict == Verdict::usable) {
      // The pointer stays valid while further cells are built, since insertion into a std::map
      // does not move its elements.
      found = &cell->second;
      return Status::ok;
    }
    if (cell->second.verdict == Verdict::refused) {
      use.why = cell->second.why;
      return Status::ok;
    }
  }
  return Status::ok;  // not reached: the last level is never split
}

Status SingleNeuronCache::functionsAt(const stages::SolverNeuron& neuron, const stages::OperatingPoint& op,
                                      const TheoryInputs& in, int threads, stages::NeuronFunctions& fn, Use& use) {
  use = Use();
  const auto groups = stages::groupByOperatingPoint(op.mu, op.noise);
  // Counts distinct points, not neurons: 200 neurons sharing 10 points are too few. Leaving before
  // sameProblem keeps the held cells for a later, larger call.
  if (groups.size() < static_cast<std::size_t>(kCacheFrom)) {
    use.why = "fewer distinct operating points than the cache is worth";
    return Status::ok;
  }
  double muLo = HUGE_VAL, muHi = -HUGE_VAL, dLo = HUGE_VAL, dHi = -HUGE_VAL;
  for (const auto& group : groups) {
    const double mu = group.first.first, d = group.first.second;
    // fmin and fmax pass over a NaN, so the bounds below would not reveal it.
    if (!std::isfinite(mu) || !std::isfinite(d)) {
      use.why = "an operating point is not finite";
      return Status::ok;
    }
    muLo = std::fmin(muLo, mu);
    muHi = std::fmax(muHi, mu);
    dLo = std::fmin(dLo, d);
    dHi = std::fmax(dHi, d);
  }
  // Cells without a D direction serve only the very D they were solved at. The reverse needs no
  // reset: a call with one shared D can read cells that span D.
  if (!sameProblem(neuron, in) || (oneNoise_ && (dLo != dHi || dLo != dOrigin_)))
    reset(neuron, in, muLo, muHi, dLo, dHi);
  const double farthest = kFarthestCell;
  // Bounds the quotients in keyOf to 1e12, and the deepest level multiplies them by 8, so they fit
  // its 64-bit indices.
  if (std::fabs(muLo - muOrigin_) > farthest * muWidth_ || std::fabs(muHi - muOrigin_) > farthest * muWidth_ ||
      (!oneNoise_ &&
       (std::fabs(dLo - dOrigin_) > farthest * dWidth_ || std::fabs(dHi - dOrigin_) > farthest * dWidth_))) {
    use.why = "an operating point lies too far from the cache's cells";
    return Status::ok;
  }
  if (!oneNoise_ && dLo < dFloor_) {
    use.why = "a neuron's D lies below half the least D of the cache's first call";
    return Status::ok;
  }

  // Every point's cell first, so that a call either reads the cache for
  // every neuron or for none.
  std::vector<const Cell*> cellOf;
  cellOf.reserve(groups.size());
  std::set<const Cell*> read;
  for (const auto& group : groups) {
    const Cell* cell = nullptr;
    const Status status = cellAt(group.first.first, group.first.second, neuron, in, threads, use, cell);
    if (status != Status::ok) return status;
    if (cell == nullptr) return Status::ok;
    cellOf.push_back(cell);
    if (read.insert(cell).second) {
      use.nodes += static_cast<std::int32_t>(cell->grid.at.size());
      use.error = std::fmax(use.error, cell->error);
    }
  }

  const std::int32_t n = static_cast<std::int32_t>(op.mu.size());
  const std::int32_t nFreq = in.nFreq;
  const char* what = "the susceptibilities and power densities (N by F)";
  // Sized only once every point has its cell, so a refused call leaves fn as it was.
  stages::sized(fn.susceptibility, static_cast<std::size_t>(n) * nFreq, what);
  stages::sized(fn.spectrum, static_cast<std::size_t>(n) * nFreq, what);
  InterpolationScratch scratch(nFreq);
  std::size_t done = 0;
  for (const auto& group : groups) {
    // An interrupt here leaves fn partly filled, with use.taken still false.
    if (done % 256 == 255 && host::interruptPending()) return Status::interrupted;
    const NodeGrid& grid = cellOf[done++]->grid;
    stages::interpolateAt(grid, group.first.first, group.first.second, nFreq, scratch, scratch.susceptibility.data(),
                          scratch.power.data());
    stages::scatterToNeurons(scratch, group.second, n, nFreq, fn);
  }
  use.taken = true;
  return Status::ok;
}

}  // namespace network_theory
