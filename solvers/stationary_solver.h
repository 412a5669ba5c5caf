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

// The same solve, the same bits, for a thread other than the host's: the
// unit flux goes to the caller's `unitFlux` (n doubles), and neither an
// interrupt nor memory is asked of the host.
Status solveStationaryQuietly(const StationaryInputs& in, const StationaryOutputs& out, double* unitFlux);

}  // namespace solvers
