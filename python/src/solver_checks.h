// The grid of SolverParams as the solvers' kernel sizes it, or the module's
// badInput error saying why it has no usable points; the same rules and
// words as the MEX gateways.
#pragma once

#include "grid_coefficients.h"

namespace eifstdp {

solvers::GridSize checkedGrid(const char* module, const double* params);

}  // namespace eifstdp
