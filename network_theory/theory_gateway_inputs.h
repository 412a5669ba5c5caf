// The inputs the theory's gateways (plastnet_theory, plastnet_trajectory)
// share with plastnet: bias and noiseD of N elements, and w0 full or
// sparse, read dense. Header-only, so that every build of the gateways
// (CMake, build_mex, the Octave package) takes it without a source of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "gateway.h"
#include "host_services.h"
#include "mex.h"
#include "plastnet_kernel.h"
#include "theory_checks.h"

namespace theory_gateway {

inline void checkNeuronVector(const char* module, const mxArray* array, const char* name, std::int32_t n) {
  gateway::checkRealDouble(module, array, name);
  if (static_cast<double>(mxGetNumberOfElements(array)) != n)
    gateway::fail(module, "badInput", "%s must have N = nA + nB = %d elements", name, static_cast<int>(n));
}

inline void checkWeights(const char* module, const mxArray* w0, std::int32_t n) {
  if (w0 == nullptr || !mxIsDouble(w0) || mxIsComplex(w0) || mxGetNumberOfDimensions(w0) != 2 ||
      static_cast<double>(mxGetM(w0)) != n || static_cast<double>(mxGetN(w0)) != n)
    gateway::fail(module, "badInput",
                  "w0 (input 4) must be a real double N-by-N matrix, full or sparse, with N = nA + nB = %d",
                  static_cast<int>(n));
}

// The kernel's storage check names plastnet's w0 (input 5): its reason only.
inline const char* reasonOf(const char* message) {
  const char* colon = std::strstr(message, ": ");
  return colon != nullptr ? colon + 2 : message;
}

inline double optionScalar(const char* module, const mxArray* value, const char* name) {
  if (!mxIsDouble(value) || mxIsComplex(value) || mxIsSparse(value) || mxGetNumberOfElements(value) != 1)
    gateway::fail(module, "badInput", "options.%s must be a real double scalar", name);
  return mxGetPr(value)[0];
}

// A count of any real numeric class (int32(4), single(2) and 4 alike).
inline double optionCount(const char* module, const mxArray* value, const char* name) {
  double count = 0.0;
  if (!gateway::numericScalar(value, &count))
    gateway::fail(module, "badInput", "options.%s must be a real numeric scalar", name);
  return count;
}

inline std::vector<double> optionFrequencies(const char* module, const mxArray* value) {
  gateway::checkRealDouble(module, value, "options.freqs");
  const std::size_t count = mxGetNumberOfElements(value);
  if (count == 0 || (mxGetM(value) != 1 && mxGetN(value) != 1))
    gateway::fail(module, "badInput", "options.freqs must be a non-empty vector of frequencies (cycles per ms)");
  const double* f = mxGetPr(value);
  const network_theory::TheoryCheck grid = network_theory::checkTheoryGrid(f, static_cast<std::int32_t>(count));
  if (!grid.ok) gateway::fail(module, "badInput", "%s", grid.message);
  try {
    return std::vector<double>(f, f + count);
  } catch (const std::bad_alloc&) {
    gateway::failOutOfMemory(module, "a copy of options.freqs", 8.0 * static_cast<double>(count));
  }
}

// SimParams, bias, noiseD and w0 (inputs 1 to 4) as both theory gateways
// take them, in the order they are checked; `sizes` gives N.
inline void readNetworkInputs(const char* module, const mxArray* const* prhs, sims::SimParameters& params,
                              sims::SimSizes& sizes) {
  gateway::checkThreadCapVariable(module);
  gateway::checkRealDoubleAtLeast(module, prhs[0], "SimParams (input 1)", sims::kSimParamCount);
  const sims::SimSetupCheck check = sims::readSimSetup(mxGetPr(prhs[0]), &params, &sizes);
  if (!check.ok) gateway::fail(module, "badInput", "%s", check.message);
  const network_theory::TheoryCheck model = network_theory::checkTheoryModel(params, sizes);
  if (!model.ok) gateway::fail(module, "badInput", "%s", model.message);
  const std::int32_t n = sizes.nNeurons;
  checkNeuronVector(module, prhs[1], "bias (input 2)", n);
  checkNeuronVector(module, prhs[2], "noiseD (input 3)", n);
  checkWeights(module, prhs[3], n);
}

// A sparse w0 as the kernel reads it, its storage checked as plastnet
// checks it, so that a malformed one is never read out of bounds.
inline sims::SparseWeights sparseWeights(const char* module, const mxArray* w0, std::int32_t n) {
  static_assert(sizeof(mwIndex) == sizeof(std::int64_t), "the kernel reads 64-bit sparse indices");
  sims::SparseWeights w;
  w.columnStart = reinterpret_cast<const std::int64_t*>(mxGetJc(w0));
  w.rowIndex = reinterpret_cast<const std::int64_t*>(mxGetIr(w0));
  w.values = mxGetPr(w0);
  const sims::SimSetupCheck storage = sims::checkSparseWeights(w, n, static_cast<std::int64_t>(mxGetNzmax(w0)));
  if (!storage.ok) gateway::fail(module, "badInput", "w0 (input 4): %s", reasonOf(storage.message));
  return w;
}

// The theory reads w0 dense; a sparse one is expanded into a working copy,
// which costs no more than the theory's own N-by-N matrices. The copy comes
// from the seam's memory, which fail() releases on every error path; the
// caller releases it after the run. The storage is checked as plastnet
// checks it, so that a malformed one is never read out of bounds.
inline const double* denseWeights(const char* module, const mxArray* w0, std::int32_t n, double** workingCopy) {
  *workingCopy = nullptr;
  if (!mxIsSparse(w0)) return mxGetPr(w0);
  const sims::SparseWeights w = sparseWeights(module, w0, n);
  const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  double* dense = static_cast<double*>(host::allocate(sizeof(double) * count));
  if (dense == nullptr) gateway::failOutOfMemory(module, "a dense copy of the sparse w0", 8.0 * count);
  std::fill(dense, dense + count, 0.0);
  for (std::int64_t j = 0; j < n; ++j)
    for (std::int64_t e = w.columnStart[j]; e < w.columnStart[j + 1]; ++e)
      dense[w.rowIndex[e] + static_cast<std::int64_t>(n) * j] = w.values[e];
  *workingCopy = dense;
  return dense;
}

}  // namespace theory_gateway
