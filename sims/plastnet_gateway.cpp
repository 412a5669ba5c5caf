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
  const double seed = gateway::realScalar(kModule, seedArray, "seed (input 2)");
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

// Bytes of the outputs a call creates: output 1 (2 by capacity, 16 bytes a
// column) only when it is kept and holds no spike times, the common-noise
// record always (the time loop reads it back), the others when asked for.
double outputBytes(const sims::SimSizes& sizes, int wanted, bool logSpikes) {
  const double n = sizes.nNeurons;
  double doubles = sizes.nSteps;
  if (wanted >= 1 && !logSpikes) doubles += 2.0 * sizes.capacity;
  if (wanted >= 3) doubles += 3.0 * (2.0 * sizes.nBins + 1.0);
  if (wanted >= 4) doubles += n;
  if (wanted >= 5) doubles += static_cast<double>(sims::snapshotElementCount(sizes));
  return 8.0 * doubles;
}

// N inputs of one value per neuron: a longer vector would have its tail
// ignored unseen.
const double* neuronVector(const mxArray* array, const char* name, std::int32_t n) {
  gateway::checkRealDoubleCount(kModule, array, name, static_cast<std::size_t>(n));
  return mxGetPr(array);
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
  const double* bias = neuronVector(prhs[2], "bias (input 3)", n);
  const double* noiseD = neuronVector(prhs[3], "noiseD (input 4)", n);
  const sims::SimSetupCheck neurons = sims::checkNeuronInputs(bias, noiseD, n);
  if (!neurons.ok) gateway::fail(kModule, "badInput", "%s", neurons.message);
  checkWeights(prhs[4], n);
  GatewayOptions options = readOptions(nrhs, prhs);

  // Outputs in their order; those not asked for are not built, except the
  // common-noise record, which the time loop reads back. Spike times can
  // only be sized after the run.
  const int wanted = gateway::outputSlots(nlhs);
  const bool logSpikes = options.spikes && wanted >= 1;
  gateway::checkOutputMemory(kModule, outputBytes(sizes, wanted, logSpikes));
  mxArray* outputs[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  if (wanted >= 1 && !logSpikes) outputs[0] = createMatrix(2, sizes.capacity);
  outputs[1] = createMatrix(1, sizes.nSteps);
  if (wanted >= 3) outputs[2] = createMatrix(3, 2 * static_cast<std::int64_t>(sizes.nBins) + 1);
  if (wanted >= 4) outputs[3] = createMatrix(n, 1);
  if (wanted >= 5) outputs[4] = createSnapshots(sizes);

  const sims::SimInputs inputs{mxGetPr(prhs[1])[0], bias, noiseD, mxGetPr(prhs[4])};
  const sims::SimOutputs storage{mxGetPr(outputs[1]), outputs[2] ? mxGetPr(outputs[2]) : nullptr,
                                 outputs[3] ? mxGetPr(outputs[3]) : nullptr,
                                 outputs[4] ? mxGetPr(outputs[4]) : nullptr};
  sims::SpikeTimes spikeTimes;
  if (logSpikes) options.sim.spikeTimes = &spikeTimes;
  sims::SimStatus status = sims::runPlastnet(params, sizes, inputs, storage, options.sim);
  const double spikeBytes = 16.0 * static_cast<double>(spikeTimes.count);
  if (status == sims::SimStatus::ok && logSpikes) {
    if (gateway::memoryAvailable(spikeBytes))
      outputs[0] = createSpikeTimes(spikeTimes);
    else
      status = sims::SimStatus::outOfMemory;
  }
  sims::releaseSpikeTimes(spikeTimes);
  if (status != sims::SimStatus::ok) {
    const std::size_t failed = gateway::takeFailedRequest();
    for (mxArray* output : outputs)
      if (output) mxDestroyArray(output);
    if (status == sims::SimStatus::interrupted)
      gateway::fail(kModule, "interrupted", "interrupted by the user; no results were returned");
    if (failed == 0) gateway::failOutOfMemory(kModule, "the spike times (output 1)", spikeBytes);
    gateway::failOutOfMemory(kModule, "the working arrays", static_cast<double>(failed));
  }
  gateway::deliverOutputs(nlhs, plhs, outputs, 5);
}
