// Stationary state of one EIF neuron under white noise, on the
// threshold-anchored grid.
#pragma once

#include "grid_coefficients.h"

namespace solvers {

struct StationaryInputs {
  const double* params;  // the 13 SolverParams
  double gIn, muIn, sigma2;
  const double* wGrid;  // n weights, one per grid point
  GridSize grid;
};

// p0, pUnit and j0 hold n doubles each; r0 and meanW one.
struct StationaryOutputs {
  double* p0;
  double* pUnit;
  double* j0;
  double* r0;
  double* meanW;
};

// Looks for a user interrupt about every millisecond and then returns
// interrupted, the outputs partly written.
Status solveStationary(const StationaryInputs& in, const StationaryOutputs& out);

// Grids up to this many points are solved without a look for an interrupt.
constexpr std::int32_t kStationaryPointsBetweenLooks = 1 << 16;

// The same solve, the same bits, with the caller's `flux` (n doubles) for
// its scratch and no call into the host at all: it never looks for an
// interrupt, so that worker threads may run it. A caller keeps grids of
// more than kStationaryPointsBetweenLooks points to solveStationary.
Status solveStationaryOffHost(const StationaryInputs& in, const StationaryOutputs& out, double* flux);

}  // namespace solvers
