/*
 * Turns solver parameters into a grid size, or into a ValueError quoting the values that ruled the
 * grid out; sizeGrid decides, and the switch here only words the outcome.
 */
#include "solver_checks.h"

#include "errors.h"

namespace eifstdp {

solvers::GridSize checkedGrid(const char* module, const double* params) {
  using solvers::GridProblem;
  solvers::GridSize grid{0, 0};
  const double vLb = params[solvers::kVLb];
  const double vTh = params[solvers::kVTh];
  const double dV = params[solvers::kDV];
  switch (solvers::sizeGrid(params, grid)) {
    case GridProblem::none:
      break;
    case GridProblem::stepNotPositive:
      // badInput is declared noreturn, so the problem cases need no break and cannot run into the
      // next one.
      badInput(module, "the grid step dV (solver_params element 8) must be positive, it is %g", dV);
    case GridProblem::noPoint:
      badInput(module,
               "the grid from vLb = %g to vTh = %g in steps of dV = %g has no point: vTh - vLb must be at least dV",
               vLb, vTh, dV);
    case GridProblem::tooManyPoints:
      // The count goes out as a floating-point value because here it is too large for a 32-bit
      // integer.
      badInput(module,
               "the grid from vLb = %g to vTh = %g in steps of dV = %g would have %g points, more than 2147483647",
               vLb, vTh, dV, solvers::gridPointCountValue(params));
    case GridProblem::resetIndexOutOfRange:
      badInput(module,
               "the reset index (vRe - vLb)/dV = %g (vRe = %g) must be a number within the 32-bit integer range",
               solvers::resetIndexValue(params), params[solvers::kVRe]);
  }
  return grid;
}

}  // namespace eifstdp
