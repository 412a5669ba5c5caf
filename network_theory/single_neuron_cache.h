// The single-neuron stage from interpolants over (mu, D), whose nodes a
// caller that runs the theory again and again on nearby networks (the
// trajectory) keeps from one call to the next.
//
// The plane of operating points is cut into cells of a fixed lattice: at
// the first call a cell is 1.5 times the span of that call's mu and D, the
// call's points in the middle of one. Each cell holds Chebyshev nodes
// refined as plastnet_theory's interpolated path refines its own (9, 17,
// 33, ... in mu, 3, 5, 9, ... in D), here until the estimated error is below
// kCacheTarget; a cell that would need more than kCellMuIntervals by
// kCellNoiseIntervals, or that holds a node the solvers do not resolve, is
// split into four of half the width (low noise needs smaller cells). A cell
// is solved the first time a point falls in it and then kept: the
// operating points move little between calls, so most calls solve nothing
// and only interpolate.
//
// A call takes the exact path where a point falls in a cell that cannot be
// had (kCellLevels halvings used up, or the solvers failing at a node),
// where a neuron's D lies below half the least D of the first call (the
// cells stop there, short of D = 0), or where it has fewer than kCacheFrom
// distinct operating points. Another
// neuron, grid or frequency set empties the cache, and so does a call whose
// neurons differ in D after calls in which they shared one (the lattice then
// had no D direction). The cache's bits depend on the calls before (which
// cells exist), never on the threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "linear_response_solver.h"
#include "theory_stages.h"

namespace network_theory {

namespace stages {

// The susceptibility and power density of one node on the grid.
struct NodeFunctions {
  std::vector<Complex> susceptibility;  // F
  std::vector<double> power;            // F: the power density
};

// The nodes of an interpolant: Chebyshev points in mu and in D (one D
// point, the common D, when every neuron has it), the functions at each,
// D-major.
struct NodeGrid {
  double muLo = 0.0, muHi = 0.0, dLo = 0.0, dHi = 0.0;
  std::int32_t muIntervals = 0, dIntervals = 0;
  std::vector<double> mu, d;
  std::vector<NodeFunctions> at;  // at[jd * mu.size() + jm]
  NodeFunctions& node(std::size_t jd, std::size_t jm) { return at[jd * mu.size() + jm]; }
  const NodeFunctions& node(std::size_t jd, std::size_t jm) const { return at[jd * mu.size() + jm]; }
};

// One worker thread's memory for solving nodes off the host's thread.
struct QuietNodeWork {
  StationaryState state;
  PointColumns columns;
  std::vector<double> isiFreqs, aCoef, bCoef;
  solvers::ResponseWorkspace response;
  QuietNodeWork(std::int32_t n, std::int32_t nFreq);
};

// solveNode's functions, the same bits, on any thread (the continuum
// neuron only).
Status solveNodeQuietly(const SolverNeuron& neuron, double mu, double noise, const TheoryInputs& in,
                        QuietNodeWork& work, NodeFunctions& node, bool& resolvedEverywhere);

struct NodeTask {
  double mu, d;
  NodeFunctions* node;
  Status status = Status::ok;
  bool resolved = true;
};

struct NodeSolver {
  const SolverNeuron& neuron;
  const TheoryInputs& in;
  int threads;
  StationaryState state;
  PointColumns columns;
  std::vector<double> isiFreqs;
  std::vector<std::unique_ptr<QuietNodeWork>> quiet;  // one per worker thread
  std::int64_t solves = 0;  // nodes solved so far
  NodeSolver(const SolverNeuron& n, const TheoryInputs& i, int t);
  Status solve(double mu, double d, NodeFunctions& node, bool& resolvedEverywhere);
  // Every task's node; false in resolvedEverywhere where some node is not
  // resolved, the first failure in the tasks' order as the status.
  Status solveAll(std::vector<NodeTask>& tasks, bool& resolvedEverywhere);
};

constexpr std::int32_t kMaxNoiseIntervals = 32;

struct NodeLimits {
  std::int32_t muIntervals, dIntervals;
  std::size_t nodes;
};

// Refines `grid` (its box set, no nodes yet) from 8 by 2 intervals (8 by 0
// with oneNoise) until the estimated error is at most `target`; `reached`
// false, with the reason in `why`, where a node is not resolved or the
// grid would pass the limits.
Status refineToTarget(NodeGrid& grid, bool oneNoise, NodeSolver& solver, double target, const NodeLimits& limits,
                      std::size_t distinctPoints, bool& reached, double& error, std::string& why);

struct InterpolationScratch {
  std::vector<double> lm, ld, alongS;
  std::vector<Complex> alongA;
  std::vector<Complex> susceptibility;  // F
  std::vector<double> power;            // F
  explicit InterpolationScratch(std::int32_t nFreq) : susceptibility(nFreq), power(nFreq) {}
};

// The interpolant of `grid` at (mu, d), every frequency.
void interpolateAt(const NodeGrid& grid, double mu, double d, std::int32_t nFreq, InterpolationScratch& scratch,
                   Complex* susceptibility, double* power);

// One operating point's functions (scratch's) into the neurons that share it.
void scatterToNeurons(const InterpolationScratch& point, const std::vector<std::int32_t>& neurons, std::int32_t n,
                      std::int32_t nFreq, NeuronFunctions& fn);

}  // namespace stages

// The estimated error a cell must reach, relative to each function's
// largest modulus over the cell's nodes at the frequency. The estimate is
// that of the interpolant through every other node, which bounds the one
// used. On the study network of the trajectory's benchmark (200 neurons,
// shot noise, 100 s) the cells' functions lie within 3e-8 of the exact
// solves and the class drifts within 1.3e-8 of theirs at the same weights;
// a target of 1e-2 took a third of the nodes and moved the drifts by up to
// 8e-4 of themselves.
constexpr double kCacheTarget = 1e-3;
// A cell is refined to at most kCellMuIntervals by kCellNoiseIntervals;
// one that needs more is split into four of half the width, down to
// kCellLevels halvings. A cell given up costs at most 33 by 9 solves: on
// the study network's first 10 s twice the limits took 4075 nodes where
// these take 2655.
constexpr std::int32_t kCellMuIntervals = 32;
constexpr std::int32_t kCellNoiseIntervals = 8;
constexpr std::int32_t kCellLevels = 4;
// A call with fewer distinct operating points takes the exact path: a cell
// costs tens to hundreds of solves.
constexpr std::int32_t kCacheFrom = 64;

class SingleNeuronCache {
 public:
  // What one call took from the cache.
  struct Use {
    bool taken = false;       // fn filled from the cache
    std::int32_t nodes = 0;   // of the cells this call read
    std::int32_t solved = 0;  // nodes solved in this call
    double error = 0.0;       // the largest estimated error of those cells
    std::string why;          // why not taken
  };

  // Fills fn from the cells (solving those not yet held), or leaves it
  // and sets use.taken false.
  Status functionsAt(const stages::SolverNeuron& neuron, const stages::OperatingPoint& op, const TheoryInputs& in,
                     int threads, stages::NeuronFunctions& fn, Use& use);

  std::size_t cells() const { return cells_.size(); }
  std::int64_t nodesSolved() const { return nodesSolved_; }

 private:
  enum class Verdict { usable, split, refused };
  struct Cell {
    stages::NodeGrid grid;
    Verdict verdict = Verdict::refused;
    double error = 0.0;
    std::string why;
  };
  struct CellKey {
    std::int32_t level;
    std::int64_t mu, d;
    bool operator<(const CellKey& o) const {
      return level != o.level ? level < o.level : mu != o.mu ? mu < o.mu : d < o.d;
    }
  };

  bool sameProblem(const stages::SolverNeuron& neuron, const TheoryInputs& in) const;
  void reset(const stages::SolverNeuron& neuron, const TheoryInputs& in, double muLo, double muHi, double dLo,
             double dHi);
  CellKey keyOf(std::int32_t level, double mu, double d) const;
  Status build(const CellKey& key, const stages::SolverNeuron& neuron, const TheoryInputs& in, int threads,
               std::int32_t& solved);
  // The usable cell that holds (mu, d), building cells on the way; null
  // (why set) where there is none.
  Status cellAt(double mu, double d, const stages::SolverNeuron& neuron, const TheoryInputs& in, int threads,
                Use& use, const Cell*& found);

  std::vector<double> params_;
  solvers::GridSize grid_{0, 0};
  bool discrete_ = false;
  double dt_ = 0.0;
  solvers::ChainRamp ramp_{0, 0.0};
  std::vector<double> freqs_;
  bool oneNoise_ = true;
  double muOrigin_ = 0.0, muWidth_ = 0.0, dOrigin_ = 0.0, dWidth_ = 0.0, dFloor_ = 0.0;
  std::map<CellKey, Cell> cells_;
  std::int64_t nodesSolved_ = 0;
};

}  // namespace network_theory
