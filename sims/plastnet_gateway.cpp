// [z, commonNoise, corrs, rates, wSnaps] = plastnet(SimParams, seed, bias, noiseD, w0)
// [...] = plastnet(SimParams, seed, bias, noiseD, w0, options)
//
// Checks every input before touching its data, creates the requested
// outputs, runs the simulation kernel straight into their storage and hands
// them to the host.
#include <cmath>
#include <cstdint>

#include "gateway.h"
#include "mex.h"
#include "plastnet_kernel.h"
#include "random.h"

namespace {

const char* const kModule = "plastnet";

void checkSeed(const mxArray* seedArray) {
  gateway::checkRealDoubleAtLeast(kModule, seedArray, "seed (input 2)", 1);
  const double seed = mxGetPr(seedArray)[0];
  const double magnitude = std::fabs(seed);
  if (!(magnitude < 1.0 || magnitude <= sims::kMaxSeedMagnitude))
    gateway::fail(kModule, "badInput",
                  "seed (input 2) must have a magnitude below 1 or from 1 to 2147483398, got %g", seed);
}

void checkWeights(const mxArray* w0, std::int32_t n) {
  gateway::checkRealDouble(kModule, w0, "w0 (input 5)");
  if (mxGetNumberOfDimensions(w0) != 2 || static_cast<double>(mxGetM(w0)) != n ||
      static_cast<double>(mxGetN(w0)) != n)
    gateway::fail(kModule, "badInput", "w0 (input 5) must be an N-by-N matrix with N = nA + nB = %d",
                  static_cast<int>(n));
}

mxArray* createMatrix(std::int64_t rows, std::int64_t columns) {
  return mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(columns), mxREAL);
}

// N*N*nSnap doubles must be addressable; beyond that the host reports it
// when it cannot supply them. Checked before any output exists.
void checkSnapshotSize(const sims::SimSizes& sizes) {
  const std::uint64_t elements = sims::snapshotElementCount(sizes);
  if (elements > (static_cast<std::uint64_t>(1) << 50))
    gateway::fail(kModule, "outOfMemory", "the weight snapshots (output 5) would need %g elements",
                  static_cast<double>(elements));
}

mxArray* createSnapshots(const sims::SimSizes& sizes) {
  mwSize dims[3] = {static_cast<mwSize>(sizes.nNeurons), static_cast<mwSize>(sizes.nNeurons),
                    static_cast<mwSize>(sizes.nSnap)};
  return mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
}

// The optional sixth input: a scalar struct whose field `progress` (logical
// or numeric scalar) switches the progress meter on.
sims::SimOptions readOptions(int nrhs, const mxArray* prhs[]) {
  sims::SimOptions options;
  if (nrhs < 6) return options;
  const mxArray* s = prhs[5];
  if (!mxIsStruct(s) || mxGetNumberOfElements(s) != 1)
    gateway::fail(kModule, "badInput", "options (input 6) must be a scalar struct, e.g. struct('progress', true)");
  const mxArray* progress = mxGetField(s, 0, "progress");
  if (progress == nullptr) return options;
  if (mxGetNumberOfElements(progress) != 1 || mxIsComplex(progress) || mxIsSparse(progress) ||
      !(mxIsLogical(progress) || mxIsDouble(progress)))
    gateway::fail(kModule, "badInput", "options.progress must be a logical or double scalar");
  options.progress = mxIsLogical(progress) ? mxIsLogicalScalarTrue(progress) : mxGetScalar(progress) != 0.0;
  return options;
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  gateway::checkArgumentCounts(kModule, nlhs, 5, nrhs, 5, 6);
  gateway::checkRealDoubleAtLeast(kModule, prhs[0], "SimParams (input 1)", sims::kSimParamCount);
  checkSeed(prhs[1]);

  sims::SimParameters params;
  sims::SimSizes sizes;
  const sims::SimSetupCheck check = sims::readSimSetup(mxGetPr(prhs[0]), &params, &sizes);
  if (!check.ok) gateway::fail(kModule, "badInput", "%s", check.message);

  const std::int32_t n = sizes.nNeurons;
  gateway::checkRealDoubleAtLeast(kModule, prhs[2], "bias (input 3)", static_cast<std::size_t>(n));
  gateway::checkRealDoubleAtLeast(kModule, prhs[3], "noiseD (input 4)", static_cast<std::size_t>(n));
  checkWeights(prhs[4], n);
  const sims::SimOptions options = readOptions(nrhs, prhs);

  // Outputs in their order; those not asked for are not built, except the
  // common-noise record, which the time loop reads back.
  const int wanted = gateway::outputSlots(nlhs);
  if (wanted >= 5) checkSnapshotSize(sizes);
  mxArray* outputs[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  if (wanted >= 1) outputs[0] = createMatrix(2, sizes.capacity);
  outputs[1] = createMatrix(1, sizes.nSteps);
  if (wanted >= 3) outputs[2] = createMatrix(3, 2 * static_cast<std::int64_t>(sizes.nBins) + 1);
  if (wanted >= 4) outputs[3] = createMatrix(n, 1);
  if (wanted >= 5) outputs[4] = createSnapshots(sizes);

  const sims::SimInputs inputs{mxGetPr(prhs[1])[0], mxGetPr(prhs[2]), mxGetPr(prhs[3]), mxGetPr(prhs[4])};
  const sims::SimOutputs storage{mxGetPr(outputs[1]), outputs[2] ? mxGetPr(outputs[2]) : nullptr,
                                 outputs[3] ? mxGetPr(outputs[3]) : nullptr,
                                 outputs[4] ? mxGetPr(outputs[4]) : nullptr};
  const sims::SimStatus status = sims::runPlastnet(params, sizes, inputs, storage, options);
  if (status != sims::SimStatus::ok) {
    for (mxArray* output : outputs)
      if (output) mxDestroyArray(output);
    if (status == sims::SimStatus::interrupted)
      gateway::fail(kModule, "interrupted", "interrupted by the user; no results were returned");
    gateway::fail(kModule, "outOfMemory", "not enough memory for the working arrays of N = %d neurons",
                  static_cast<int>(n));
  }
  gateway::deliverOutputs(nlhs, plhs, outputs, 5);
}
