// [z, commonNoise, corrs, rates, wSnaps] = plastnet(SimParams, seed, bias, noiseD, w0)
// [...] = plastnet(SimParams, seed, bias, noiseD, w0, options)
//
// Checks every input before touching its data, creates the requested
// outputs, runs the simulation kernel straight into their storage and hands
// them to the host.
#include <cmath>
#include <cstdint>
#include <cstring>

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

// A logical or double scalar option, true when nonzero.
bool readSwitch(const mxArray* value, const char* name) {
  if (mxGetNumberOfElements(value) != 1 || mxIsComplex(value) || mxIsSparse(value) ||
      !(mxIsLogical(value) || mxIsDouble(value)))
    gateway::fail(kModule, "badInput", "options.%s must be a logical or double scalar", name);
  return mxIsLogical(value) ? mxIsLogicalScalarTrue(value) : mxGetScalar(value) != 0.0;
}

sims::RefractoryClock readRefractoryClock(const mxArray* value) {
  char text[16] = {0};
  if (!mxIsChar(value) || mxGetNumberOfElements(value) >= sizeof text ||
      mxGetString(value, text, sizeof text) != 0)
    gateway::fail(kModule, "badInput", "options.refractory must be 'time' or 'steps'");
  if (std::strcmp(text, "time") == 0) return sims::RefractoryClock::elapsedTime;
  if (std::strcmp(text, "steps") == 0) return sims::RefractoryClock::wholeSteps;
  gateway::fail(kModule, "badInput", "options.refractory must be 'time' or 'steps', got '%s'", text);
}

// The optional sixth input: a scalar struct with any of the fields
// `progress` (a progress line about once a second), `spikes` (output 1
// holds the spike times) and `refractory` ('time' or 'steps'). Unknown
// fields are refused, so that a misspelt option does not pass unnoticed.
struct GatewayOptions {
  sims::SimOptions sim;
  bool spikes = false;
};

GatewayOptions readOptions(int nrhs, const mxArray* prhs[]) {
  GatewayOptions options;
  if (nrhs < 6) return options;
  const mxArray* s = prhs[5];
  if (!mxIsStruct(s) || mxGetNumberOfElements(s) != 1)
    gateway::fail(kModule, "badInput", "options (input 6) must be a scalar struct, e.g. struct('progress', true)");
  for (int f = 0; f < mxGetNumberOfFields(s); ++f) {
    const char* name = mxGetFieldNameByNumber(s, f);
    const mxArray* value = mxGetFieldByNumber(s, 0, f);
    if (value == nullptr) continue;  // a field the host holds no value for: not set
    if (std::strcmp(name, "progress") == 0) {
      options.sim.progress = readSwitch(value, name);
    } else if (std::strcmp(name, "spikes") == 0) {
      options.spikes = readSwitch(value, name);
    } else if (std::strcmp(name, "refractory") == 0) {
      options.sim.refractory = readRefractoryClock(value);
    } else {
      gateway::fail(kModule, "badInput", "options.%s is not an option; known: progress, spikes, refractory", name);
    }
  }
  return options;
}

// Output 1 when spike times are asked for: 2 by the number of spikes.
mxArray* createSpikeTimes(const sims::SpikeTimes& log) {
  mxArray* array = createMatrix(2, log.count);
  if (log.count > 0)
    std::memcpy(mxGetPr(array), log.columns, 2 * sizeof(double) * static_cast<std::size_t>(log.count));
  return array;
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
  GatewayOptions options = readOptions(nrhs, prhs);

  // Outputs in their order; those not asked for are not built, except the
  // common-noise record, which the time loop reads back. Spike times can
  // only be sized after the run.
  const int wanted = gateway::outputSlots(nlhs);
  if (wanted >= 5) checkSnapshotSize(sizes);
  const bool logSpikes = options.spikes && wanted >= 1;
  mxArray* outputs[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  if (wanted >= 1 && !logSpikes) outputs[0] = createMatrix(2, sizes.capacity);
  outputs[1] = createMatrix(1, sizes.nSteps);
  if (wanted >= 3) outputs[2] = createMatrix(3, 2 * static_cast<std::int64_t>(sizes.nBins) + 1);
  if (wanted >= 4) outputs[3] = createMatrix(n, 1);
  if (wanted >= 5) outputs[4] = createSnapshots(sizes);

  const sims::SimInputs inputs{mxGetPr(prhs[1])[0], mxGetPr(prhs[2]), mxGetPr(prhs[3]), mxGetPr(prhs[4])};
  const sims::SimOutputs storage{mxGetPr(outputs[1]), outputs[2] ? mxGetPr(outputs[2]) : nullptr,
                                 outputs[3] ? mxGetPr(outputs[3]) : nullptr,
                                 outputs[4] ? mxGetPr(outputs[4]) : nullptr};
  sims::SpikeTimes spikeTimes;
  if (logSpikes) options.sim.spikeTimes = &spikeTimes;
  const sims::SimStatus status = sims::runPlastnet(params, sizes, inputs, storage, options.sim);
  if (status == sims::SimStatus::ok && logSpikes) outputs[0] = createSpikeTimes(spikeTimes);
  sims::releaseSpikeTimes(spikeTimes);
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
