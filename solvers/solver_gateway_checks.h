// Input checks and hand-over shared by the three solver gateways; included by
// the gateways only, never by a kernel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gateway.h"
#include "grid_coefficients.h"
#include "mex.h"
#include "solver_domains.h"

namespace solver_gateway {

// A domain check's refusal as the module's badInput error.
inline void require(const char* module, const solvers::DomainCheck& check) {
  if (!check.ok) gateway::fail(module, "badInput", "%s", check.message);
}

// SolverParams of a documented length (13, or 10 or 13 for a module that
// does not read the conductance entries) whose entries lie in their domains
// and describe a usable grid, which is returned. Run before anything is
// created: every module writes its top point at index n-1.
inline solvers::GridSize checkedParams(const char* module, const mxArray* array, bool readsConductance) {
  gateway::checkRealDouble(module, array, "SolverParams (input 1)");
  const auto count = static_cast<std::size_t>(mxGetNumberOfElements(array));
  require(module, solvers::checkParamCount(count, readsConductance));
  solvers::GridSize grid{0, 0};
  const int read = readsConductance ? solvers::kParamsWithConductance : solvers::kParamsWithoutConductance;
  require(module, solvers::checkSolverParams(mxGetPr(array), read, grid));
  return grid;
}

inline double finiteScalar(const char* module, const mxArray* array, const char* name) {
  const double value = gateway::realScalar(module, array, name);
  require(module, solvers::checkFiniteScalar(name, value));
  return value;
}

inline double noiseIntensity(const char* module, const mxArray* array, const char* name) {
  const double value = gateway::realScalar(module, array, name);
  require(module, solvers::checkNoiseIntensity(name, value));
  return value;
}

inline double rate(const char* module, const mxArray* array, const char* name) {
  const double value = gateway::realScalar(module, array, name);
  require(module, solvers::checkRate(name, value));
  return value;
}

// A real double vector of finite values, one per grid point. More elements
// than n are allowed (a profile built on vLb:dV:vTh has one more) and not read.
inline const double* gridVector(const char* module, const mxArray* array, const char* name,
                                std::int32_t n) {
  gateway::checkRealDoubleAtLeast(module, array, name, static_cast<std::size_t>(n));
  require(module, solvers::checkFiniteElements(name, mxGetPr(array), n));
  return mxGetPr(array);
}

// The number of frequencies of a row or column vector (or an empty array) of
// finite values. A matrix is refused: the count rule of one row or column
// would take some of its elements and drop the others unseen.
inline std::int32_t frequencyCount(const char* module, const mxArray* freqs, const char* name) {
  gateway::checkRealDouble(module, freqs, name);
  const auto rows = static_cast<unsigned long long>(mxGetM(freqs));
  const auto columns = static_cast<unsigned long long>(mxGetN(freqs));
  const auto held = static_cast<unsigned long long>(mxGetNumberOfElements(freqs));
  if (rows > 1 && columns > 1)
    gateway::fail(module, "badInput", "%s is %llu-by-%llu: pass a row or column vector of frequencies",
                  name, rows, columns);
  const unsigned long long count = (columns == 1 && rows != 1) ? rows : columns;
  if (count > held)
    gateway::fail(module, "badInput",
                  "%s is %llu-by-%llu: it counts %llu frequencies but holds %llu elements; "
                  "pass a row or column vector",
                  name, rows, columns, count, held);
  if (count > 2147483647ULL)
    gateway::fail(module, "badInput", "%s has %llu frequencies, more than 2147483647", name, count);
  require(module, solvers::checkFiniteElements(name, mxGetPr(freqs), static_cast<std::int64_t>(count)));
  return static_cast<std::int32_t>(count);
}

// The two planes of a complex output column.
inline solvers::ComplexColumn complexColumn(mxArray* array) { return {mxGetPr(array), mxGetPi(array)}; }

// Hands the outputs over when the kernel succeeded; otherwise destroys them
// and raises the kernel's failure.
inline void finish(const char* module, solvers::Status status, int nlhs, mxArray* plhs[],
                   mxArray* const created[], int count) {
  if (status != solvers::Status::ok) {
    const std::size_t failed = gateway::takeFailedRequest();
    for (int i = 0; i < count; ++i) mxDestroyArray(created[i]);
    if (status == solvers::Status::outOfMemory)
      gateway::failOutOfMemory(module, "the working arrays of the grid", static_cast<double>(failed));
    gateway::fail(module, "interrupted", "interrupted by the user");
  }
  gateway::deliverOutputs(nlhs, plhs, created, count);
}

}  // namespace solver_gateway
