// Input checks and hand-over shared by the three solver gateways; included by
// the gateways only, never by a kernel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gateway.h"
#include "grid_coefficients.h"
#include "mex.h"

namespace solver_gateway {

// The grid that SolverParams describes, or an error that says why it has
// no usable points. Run before anything is created: every module writes its
// top point at index n-1.
inline solvers::GridSize checkedGrid(const char* module, const double* params) {
  using solvers::GridProblem;
  solvers::GridSize grid{0, 0};
  const double vLb = params[solvers::kVLb];
  const double vTh = params[solvers::kVTh];
  const double dV = params[solvers::kDV];
  switch (solvers::sizeGrid(params, grid)) {
    case GridProblem::none:
      break;
    case GridProblem::stepNotPositive:
      gateway::fail(module, "badInput", "the grid step dV (SolverParams element 8) must be positive, it is %g", dV);
    case GridProblem::noPoint:
      gateway::fail(module, "badInput",
                    "the grid from vLb = %g to vTh = %g in steps of dV = %g has no point: "
                    "vTh - vLb must be at least dV",
                    vLb, vTh, dV);
    case GridProblem::tooManyPoints:
      gateway::fail(module, "badInput",
                    "the grid from vLb = %g to vTh = %g in steps of dV = %g would have %g points, "
                    "more than 2147483647",
                    vLb, vTh, dV, solvers::gridPointCountValue(params));
    case GridProblem::resetIndexOutOfRange:
      gateway::fail(module, "badInput",
                    "the reset index (vRe - vLb)/dV = %g (vRe = %g) must be a number within the "
                    "32-bit integer range",
                    solvers::resetIndexValue(params), params[solvers::kVRe]);
  }
  return grid;
}

// A real double vector of at least n elements, one per grid point.
inline const double* gridVector(const char* module, const mxArray* array, const char* name,
                                std::int32_t n) {
  gateway::checkRealDoubleAtLeast(module, array, name, static_cast<std::size_t>(n));
  return mxGetPr(array);
}

// The number of frequencies: the column count, or the row count of a single
// column with other than one row. An array with no rows but several columns
// would count frequencies it does not hold, so it is refused.
inline std::int32_t frequencyCount(const char* module, const mxArray* freqs, const char* name) {
  gateway::checkRealDouble(module, freqs, name);
  const auto rows = static_cast<unsigned long long>(mxGetM(freqs));
  const auto columns = static_cast<unsigned long long>(mxGetN(freqs));
  const auto held = static_cast<unsigned long long>(mxGetNumberOfElements(freqs));
  const unsigned long long count = (columns == 1 && rows != 1) ? rows : columns;
  if (count > held)
    gateway::fail(module, "badInput",
                  "%s is %llu-by-%llu: it counts %llu frequencies but holds %llu elements; "
                  "pass a row or column vector",
                  name, rows, columns, count, held);
  if (count > 2147483647ULL)
    gateway::fail(module, "badInput", "%s has %llu frequencies, more than 2147483647", name, count);
  return static_cast<std::int32_t>(count);
}

// The two planes of a complex output column.
inline solvers::ComplexColumn complexColumn(mxArray* array) { return {mxGetPr(array), mxGetPi(array)}; }

// Hands the outputs over when the kernel succeeded; otherwise destroys them
// and raises the kernel's failure.
inline void finish(const char* module, solvers::Status status, int nlhs, mxArray* plhs[],
                   mxArray* const created[], int count) {
  if (status != solvers::Status::ok) {
    for (int i = 0; i < count; ++i) mxDestroyArray(created[i]);
    if (status == solvers::Status::outOfMemory)
      gateway::fail(module, "outOfMemory", "not enough memory for the working arrays of the grid");
    gateway::fail(module, "interrupted", "interrupted by the user");
  }
  gateway::deliverOutputs(nlhs, plhs, created, count);
}

}  // namespace solver_gateway
