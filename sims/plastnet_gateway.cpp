// [z, commonNoise, corrs, rates, wSnaps] = plastnet(SimParams, seed, bias, noiseD, w0)
// [...] = plastnet(SimParams, seed, bias, noiseD, w0, options)
// [z, commonNoise, corrs, rates, wSnaps, report] = plastnet(..., struct('report', true))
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

// w0 dense, or sparse with the same meaning; a sparse w0 is read in place.
sims::SparseWeights sparseWeights(const mxArray* w0) {
  static_assert(sizeof(mwIndex) == sizeof(std::int64_t), "the kernel reads 64-bit sparse indices");
  sims::SparseWeights w;
  w.columnStart = reinterpret_cast<const std::int64_t*>(mxGetJc(w0));
  w.rowIndex = reinterpret_cast<const std::int64_t*>(mxGetIr(w0));
  w.values = mxGetPr(w0);
  return w;
}

sims::SimInputs readWeights(const mxArray* w0, std::int32_t n) {
  const char* const expected = "w0 (input 5) must be a real double N-by-N matrix, full or sparse, with N = nA + nB = %d";
  if (w0 == nullptr || !mxIsDouble(w0) || mxIsComplex(w0) || mxGetNumberOfDimensions(w0) != 2 ||
      static_cast<double>(mxGetM(w0)) != n || static_cast<double>(mxGetN(w0)) != n)
    gateway::fail(kModule, "badInput", expected, static_cast<int>(n));
  sims::SimInputs inputs{};
  sims::SimSetupCheck check;
  if (!mxIsSparse(w0)) {
    inputs.w0 = mxGetPr(w0);
    check = sims::checkDenseWeights(inputs.w0, n);
  } else {
    inputs.w0Sparse = sparseWeights(w0);
    check = sims::checkSparseWeights(inputs.w0Sparse, n, static_cast<std::int64_t>(mxGetNzmax(w0)));
  }
  if (!check.ok) gateway::fail(kModule, "badInput", "%s", check.message);
  return inputs;
}

mxArray* createMatrix(std::int64_t rows, std::int64_t columns) {
  return mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(columns), mxREAL);
}

// Bytes of the outputs a call creates: output 1 (2 by capacity, 16 bytes a
// column) only when it is kept and holds no spike times, the common-noise
// record always (the time loop reads it back), the others when asked for.
double outputBytes(const sims::SimSizes& sizes, int wanted, bool logSpikes, double snapshotDoubles) {
  const double n = sizes.nNeurons;
  double doubles = sizes.nSteps;
  if (wanted >= 1 && !logSpikes) doubles += 2.0 * sizes.capacity;
  if (wanted >= 3) doubles += 3.0 * (2.0 * sizes.nBins + 1.0);
  if (wanted >= 4) doubles += n;
  if (wanted >= 5) doubles += snapshotDoubles;
  return 8.0 * doubles;
}

// N inputs of one value per neuron: a longer vector would have its tail
// ignored unseen.
const double* neuronVector(const mxArray* array, const char* name, std::int32_t n) {
  gateway::checkRealDoubleCount(kModule, array, name, static_cast<std::size_t>(n));
  return mxGetPr(array);
}

// N by N by nSnap, or S by nSnap per synapse.
mxArray* createSnapshots(const sims::SimSizes& sizes, bool perSynapse, std::uint64_t synapses) {
  if (perSynapse) return createMatrix(static_cast<std::int64_t>(synapses), sizes.nSnap);
  mwSize dims[3] = {static_cast<mwSize>(sizes.nNeurons), static_cast<mwSize>(sizes.nNeurons),
                    static_cast<mwSize>(sizes.nSnap)};
  return mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
}

// A short text option, one of two words; returns whether it is the second.
bool readChoice(const mxArray* value, const char* name, const char* first, const char* second) {
  char text[16] = {0};
  if (!gateway::readWord(value, text, sizeof text))
    gateway::fail(kModule, "badInput", "options.%s must be '%s' or '%s'", name, first, second);
  if (std::strcmp(text, first) == 0) return false;
  if (std::strcmp(text, second) == 0) return true;
  gateway::fail(kModule, "badInput", "options.%s must be '%s' or '%s', got '%s'", name, first, second, text);
}

// A whole number of threads from 1 to kMaxRunThreads, of any numeric class.
int readThreads(const mxArray* value) {
  double threads = 0.0;
  const bool scalar = gateway::numericScalar(value, &threads);
  if (!scalar || !(threads >= 1.0 && threads <= sims::kMaxRunThreads) || threads != std::floor(threads))
    gateway::fail(kModule, "badInput", "options.threads must be a whole number from 1 to %d",
                  static_cast<int>(sims::kMaxRunThreads));
  return static_cast<int>(threads);
}

// The optional sixth input: a scalar struct with any of the fields
// `progress` (a progress line about once a second), `spikes` (output 1
// holds the spike times), `refractory` ('time' or 'steps'), `snapshots`
// ('full' or 'synapses': output 5 as S-by-nSnap), `threads` and `report`
// (output 6: who computed the run, sims::RunReport). Unknown
// fields are refused, so that a misspelt option does not pass unnoticed.
struct GatewayOptions {
  sims::SimOptions sim;
  bool spikes = false;
  bool snapshotsPerSynapse = false;
  bool report = false;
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
      options.sim.progress = gateway::optionSwitch(kModule, value, name);
    } else if (std::strcmp(name, "spikes") == 0) {
      options.spikes = gateway::optionSwitch(kModule, value, name);
    } else if (std::strcmp(name, "refractory") == 0) {
      options.sim.refractory = readChoice(value, name, "time", "steps") ? sims::RefractoryClock::wholeSteps
                                                                         : sims::RefractoryClock::elapsedTime;
    } else if (std::strcmp(name, "snapshots") == 0) {
      options.snapshotsPerSynapse = readChoice(value, name, "full", "synapses");
    } else if (std::strcmp(name, "threads") == 0) {
      options.sim.threads = readThreads(value);
    } else if (std::strcmp(name, "report") == 0) {
      options.report = gateway::optionSwitch(kModule, value, name);
    } else {
      gateway::fail(kModule, "badInput",
                    "options.%s is not an option; known: progress, spikes, refractory, snapshots, threads, report", name);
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

// With the stage timers built in: where the run's time went, in seconds
// (sims::RunStages), as a scalar struct.
mxArray* createStages(const sims::RunStages& t) {
  const char* fields[] = {"draw",      "deviateWaits",  "sweep",        "events",      "helperWaits",   "walks",
                          "recording", "threadChanges", "helperEvents", "helperWalks", "generatorDraw", "steps"};
  const double values[] = {t.draw,      t.deviateWaits,  t.sweep,        t.events,      t.helperWaits,   t.walks,
                           t.recording, t.threadChanges, t.helperEvents, t.helperWalks, t.generatorDraw, double(t.steps)};
  const int count = static_cast<int>(sizeof fields / sizeof fields[0]);
  mxArray* s = mxCreateStructMatrix(1, 1, count, fields);
  for (int f = 0; f < count; ++f) mxSetField(s, 0, fields[f], mxCreateDoubleScalar(values[f]));
  return s;
}

// Output 6: the run report as a scalar struct of doubles and logicals.
mxArray* createReport(const sims::RunReport& report) {
  const char* fields[] = {"threadsAsked", "threadsAllowed", "threadsAtStart", "mostThreads", "fewestThreads",
                          "mostHelpers",  "generatorRan",   "sheds",          "shedsUndone", "searches",
                          "threadsLimitedBy", "stages"};
  const double values[] = {double(report.threadsAsked), double(report.threadsAllowed), double(report.threadsAtStart),
                           double(report.mostThreads),  double(report.fewestThreads),  double(report.mostHelpers),
                           0.0,                         double(report.sheds),          double(report.shedsUndone),
                           double(report.searches)};
  // The numbers and the logical, then the limit's name; the last field only
  // with the stage timers.
  const int count = static_cast<int>(sizeof fields / sizeof fields[0]) - 2;
  mxArray* s = mxCreateStructMatrix(1, 1, count + 1 + (report.stages.timed ? 1 : 0), fields);
  if (report.stages.timed) mxSetField(s, 0, "stages", createStages(report.stages));
  for (int f = 0; f < count; ++f) {
    mxArray* value;
    if (std::strcmp(fields[f], "generatorRan") == 0) {
      value = mxCreateLogicalMatrix(1, 1);
      static_cast<mxLogical*>(mxGetData(value))[0] = report.generatorRan;
    } else {
      value = mxCreateDoubleScalar(values[f]);
    }
    mxSetField(s, 0, fields[f], value);
  }
  mxSetField(s, 0, "threadsLimitedBy", mxCreateString(sims::threadLimitName(report.threadsLimitedBy)));
  return s;
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  gateway::checkArgumentCounts(kModule, nlhs, 6, nrhs, 5, 6);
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
  sims::SimInputs inputs = readWeights(prhs[4], n);
  inputs.seed = mxGetPr(prhs[1])[0];
  inputs.bias = bias;
  inputs.noiseD = noiseD;
  GatewayOptions options = readOptions(nrhs, prhs);
  // Output 6 exists only with the report, which only output 6 can hold.
  if (nlhs > 5 && !options.report)
    gateway::fail(kModule, "nargout", "at most 5 outputs are returned, %d were requested (6 with options.report)",
                  nlhs);
  if (options.report && nlhs != 6)
    gateway::fail(kModule, "badInput", "options.report = true needs six outputs; the report is output 6");
  gateway::checkThreadCapVariable(kModule);

  // Outputs in their order; those not asked for are not built, except the
  // common-noise record, which the time loop reads back. Spike times can
  // only be sized after the run.
  const int wanted = gateway::outputSlots(nlhs);
  const bool logSpikes = options.spikes && wanted >= 1;
  const bool perSynapse = options.snapshotsPerSynapse && wanted >= 5;
  const std::uint64_t synapses = perSynapse ? sims::synapseCount(inputs, n) : 0;
  const double snapshotDoubles = perSynapse ? static_cast<double>(synapses) * sizes.nSnap
                                            : static_cast<double>(sims::snapshotElementCount(sizes));
  gateway::checkOutputMemory(kModule, outputBytes(sizes, wanted, logSpikes, snapshotDoubles));
  mxArray* outputs[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  if (wanted >= 1 && !logSpikes) outputs[0] = createMatrix(2, sizes.capacity);
  outputs[1] = createMatrix(1, sizes.nSteps);
  if (wanted >= 3) outputs[2] = createMatrix(3, 2 * static_cast<std::int64_t>(sizes.nBins) + 1);
  if (wanted >= 4) outputs[3] = createMatrix(n, 1);
  if (wanted >= 5) outputs[4] = createSnapshots(sizes, perSynapse, synapses);

  sims::SimOutputs storage{mxGetPr(outputs[1]), outputs[2] ? mxGetPr(outputs[2]) : nullptr,
                           outputs[3] ? mxGetPr(outputs[3]) : nullptr,
                           outputs[4] ? mxGetPr(outputs[4]) : nullptr};
  storage.snapshotsPerSynapse = perSynapse;
  sims::SpikeTimes spikeTimes;
  if (logSpikes) options.sim.spikeTimes = &spikeTimes;
  sims::RunReport report;
  if (options.report) options.sim.report = &report;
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
  if (!options.report) {
    gateway::deliverOutputs(nlhs, plhs, outputs, 5);
    return;
  }
  mxArray* withReport[6] = {outputs[0], outputs[1], outputs[2], outputs[3], outputs[4], createReport(report)};
  gateway::deliverOutputs(nlhs, plhs, withReport, 6);
}
