// R = plastnet_trajectory(SimParams, bias, noiseD, w0, times)
// R = plastnet_trajectory(SimParams, bias, noiseD, w0, times, options)
//
// plastnet's inputs without the seed, w0 full or sparse, and the times (ms)
// at which the weights are wanted. Checks every input, runs the trajectory
// into host arrays, and returns them as one struct.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gateway.h"
#include "host_services.h"
#include "mex.h"
#include "network_theory.h"
#include "plastnet_kernel.h"
#include "theory_checks.h"
#include "theory_gateway_inputs.h"
#include "theory_validity.h"
#include "theory_validity_fields.h"
#include "trajectory.h"

namespace {

// Passed to the shared gateway helpers so their messages name this function; the warnings at the
// end spell the same name out in their identifiers, so the two must be changed together.
const char* const kModule = "plastnet_trajectory";

mxArray* createMatrix(std::int64_t rows, std::int64_t columns) {
  return mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(columns), mxREAL);
}

// Turns a failed check into a MATLAB error, which ends the call. The message goes through "%s" so
// that a percent sign in it is not read as a format.
void require(const network_theory::TheoryCheck& check) {
  if (!check.ok) gateway::fail(kModule, "badInput", "%s", check.message);
}


// Non-empty vector of finite, non-negative, strictly increasing times.
void checkTimes(const mxArray* times) {
  gateway::checkRealDouble(kModule, times, "times (input 5)");
  const std::size_t count = mxGetNumberOfElements(times);
  // Either orientation passes, and a single time is a vector too. The upper limit also keeps the
  // later cast of the count to 32 bits in range.
  if (count == 0 || (mxGetM(times) != 1 && mxGetN(times) != 1) || count > 1000000)
    gateway::fail(kModule, "badInput", "times (input 5) must be a vector of 1 to 1e6 times (ms)");
  const double* t = mxGetPr(times);
  for (std::size_t k = 0; k < count; ++k) {
    // Elements are checked in order, so the comparison with the previous time below sees two
    // finite values. Messages count from 1, as MATLAB does.
    if (!(std::isfinite(t[k]) && t[k] >= 0.0))
      gateway::fail(kModule, "badInput", "times (input 5) must be finite and non-negative, element %d is %g",
                    static_cast<int>(k + 1), t[k]);
    // Equal neighbours are refused as well: [0 10 10] fails at element 3 with "10 follows 10".
    if (k > 0 && !(t[k] > t[k - 1]))
      gateway::fail(kModule, "badInput", "times (input 5) must be increasing, element %d (%g) follows %g",
                    static_cast<int>(k + 1), t[k], t[k - 1]);
  }
}

// ---------------------------------------------------------------------------
// Options

struct GatewayOptions {
  // Holds the library's defaults until readOption overwrites single entries.
  network_theory::TrajectorySettings settings;
  // Empty means that no frequencies were given, and mexFunction then fills in the grid of
  // trajectoryFrequencies.
  std::vector<double> freqs;
  // Asks for the N x N x times arrays synapseMean and synapseVariance, which dominate the memory
  // of the result for large N.
  bool synapses = false;
  bool dVGiven = false;  // else 0.05 for the discrete neuron (see readOptions)
};

double optionScalar(const mxArray* value, const char* name) {
  return theory_gateway::optionScalar(kModule, value, name);
}

// Counts of any real numeric class (int32(4), single(2) and 4 alike).
double wholeOption(const mxArray* value, const char* name, double low, double high) {
  const double x = theory_gateway::optionCount(kModule, value, name);
  // Written as a negated conjunction so that NaN, for which each comparison is false, is refused
  // too. The bounds are what make the callers' casts to int32 or int fit; 2.5 fails the floor test
  // instead of being truncated to 2.
  if (!(x >= low && x <= high && x == std::floor(x)))
    gateway::fail(kModule, "badInput", "options.%s must be a whole number from %g to %g, got %g", name, low, high, x);
  return x;
}

double positiveOption(const mxArray* value, const char* name) {
  const double x = optionScalar(value, name);
  // NaN fails x > 0 and infinity fails isfinite, so both end in the error.
  if (!(x > 0.0 && std::isfinite(x)))
    gateway::fail(kModule, "badInput", "options.%s must be positive and finite, got %g", name, x);
  return x;
}


// Matches one field name, case-sensitively, and stores its value in the trajectory settings, the
// theory settings nested in them or the gateway's own fields. Values such as dV, vLb, damping and
// tolerance get no range check here; mexFunction hands the theory settings to checkTheorySettings
// once all options are read.
void readOption(const char* name, const mxArray* value, GatewayOptions& o) {
  network_theory::TrajectorySettings& t = o.settings;
  network_theory::TheorySettings& s = t.theory;
  if (std::strcmp(name, "freqs") == 0) {
    o.freqs = theory_gateway::optionFrequencies(kModule, value);
  } else if (std::strcmp(name, "shotNoise") == 0) {
    s.shotNoise = gateway::optionSwitch(kModule, value, name);
  } else if (std::strcmp(name, "coupling") == 0) {
    s.coupling = gateway::optionSwitch(kModule, value, name);
  } else if (std::strcmp(name, "dV") == 0) {
    s.dV = optionScalar(value, name);
    // Recorded separately because the value alone cannot tell a given dV from the default;
    // readOptions needs the difference for the discrete neuron.
    o.dVGiven = true;
  } else if (std::strcmp(name, "neuron") == 0) {
    // readChoice yields true for the second of the two words, so "discrete" must stay last in the
    // call to match the branches. The refractory option works the same way.
    s.neuron = theory_fields::readChoice(kModule, value, name, "continuum", "discrete")
                   ? network_theory::NeuronModel::discrete
                   : network_theory::NeuronModel::continuum;
  } else if (std::strcmp(name, "order") == 0) {
    const double order = optionScalar(value, name);
    // Compared before the cast, since 1.5 would otherwise be truncated to 1 and accepted.
    if (!(order == 1.0 || order == 2.0))
      gateway::fail(kModule, "badInput", "options.order must be 1 or 2, got %g", order);
    s.order = static_cast<std::int32_t>(order);
  } else if (std::strcmp(name, "vLb") == 0) {
    s.vLb = optionScalar(value, name);
  } else if (std::strcmp(name, "damping") == 0) {
    s.damping = optionScalar(value, name);
  } else if (std::strcmp(name, "tolerance") == 0) {
    s.tolerance = optionScalar(value, name);
  } else if (std::strcmp(name, "maxIterations") == 0) {
    s.maxIterations = static_cast<std::int32_t>(wholeOption(value, name, 1.0, 1e6));
  } else if (std::strcmp(name, "threads") == 0) {
    s.threads = static_cast<int>(wholeOption(value, name, 0.0, 1024.0));
  } else if (std::strcmp(name, "refractory") == 0) {
    s.refractory = theory_fields::readChoice(kModule, value, name, "full", "steps")
                       ? network_theory::RefractoryClock::steps
                       : network_theory::RefractoryClock::full;
  } else if (std::strcmp(name, "replicas") == 0) {
    t.replicas = static_cast<std::int32_t>(wholeOption(value, name, 1.0, 1e4));
  } else if (std::strcmp(name, "seed") == 0) {
    // The upper limit is 2^53, up to which a double holds every whole number exactly, so two
    // different seeds cannot collapse into one on the way in.
    t.seed = wholeOption(value, name, 0.0, 9007199254740992.0);
  } else if (std::strcmp(name, "maxStep") == 0) {
    t.maxStep = positiveOption(value, name);
  } else if (std::strcmp(name, "weightStep") == 0) {
    t.weightStep = positiveOption(value, name);
  } else if (std::strcmp(name, "synapses") == 0) {
    o.synapses = gateway::optionSwitch(kModule, value, name);
  } else if (std::strcmp(name, "progress") == 0) {
    t.progress = gateway::optionSwitch(kModule, value, name);
  } else if (std::strcmp(name, "checkStep") == 0) {
    // Zero is allowed here, unlike for maxStep and weightStep, so positiveOption does not fit.
    t.checkStep = optionScalar(value, name);
    if (!(t.checkStep >= 0.0 && std::isfinite(t.checkStep)))
      gateway::fail(kModule, "badInput", "options.checkStep must be non-negative and finite, got %g", t.checkStep);
  } else {
    // A misspelt name stops the call instead of leaving a default in force unnoticed. The list in
    // the message is kept by hand: a new branch above needs its name added here.
    gateway::fail(kModule, "badInput",
                  "options.%s is not an option; known: freqs, shotNoise, coupling, dV, vLb, damping, tolerance, "
                  "maxIterations, threads, refractory, neuron, order, replicas, seed, maxStep, weightStep, synapses, progress, checkStep",
                  name);
  }
}

// Starts from the defaults and applies the fields in the order in which the struct holds them. The
// grid step for the discrete neuron is settled only after the loop, so neuron and dV may come in
// either order.
GatewayOptions readOptions(int nrhs, const mxArray* prhs[]) {
  GatewayOptions options;
  if (nrhs >= 6) {
    const mxArray* s = prhs[5];
    if (!mxIsStruct(s) || mxGetNumberOfElements(s) != 1)
      gateway::fail(kModule, "badInput", "options (input 6) must be a scalar struct, e.g. struct('replicas', 32)");
    for (int f = 0; f < mxGetNumberOfFields(s); ++f) {
      // A field that was created but not assigned comes back as null; it is skipped and its
      // default stays.
      const mxArray* value = mxGetFieldByNumber(s, 0, f);
      if (value != nullptr) readOption(mxGetFieldNameByNumber(s, f), value, options);
    }
  }
  // As plastnet_theory: the chain's kernel must be resolved by the grid.
  if (options.settings.theory.neuron == network_theory::NeuronModel::discrete && !options.dVGiven)
    options.settings.theory.dV = 0.05;
  return options;
}

// ---------------------------------------------------------------------------
// The result struct

const char* const kFields[] = {"times", "mean",  "std",        "atZero",      "atMax",          "drift",
                               "diffusion", "count", "rates", "synapseMean", "synapseVariance", "freqs",
                               "theoryCalls", "stopTime", "radius", "stable", "states", "unstableTime",
                               "severalStatesTime", "fullCheck"};

// Hands the array over to the struct, which from then on frees it, and returns it so that the
// caller can take its data pointer in the same expression. The name must be one of kFields,
// because mxSetField does not add fields.
mxArray* field(mxArray* s, const char* name, mxArray* value) {
  mxSetField(s, 0, name, value);
  return value;
}

// Column-major storage puts entry (i, j) of time k, counted from 0, at i + n * (j + n * k), so
// each time is one contiguous N x N block.
mxArray* createSnapshots(std::int32_t n, std::int32_t nTimes) {
  const mwSize dims[3] = {static_cast<mwSize>(n), static_cast<mwSize>(n), static_cast<mwSize>(nTimes)};
  return mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
}

// Translates a status other than ok into an error. It does not return, so the caller must free its
// arrays first; the numbers passed in serve only the messages.
[[noreturn]] void failWith(network_theory::Status status, const GatewayOptions& options, std::int32_t n,
                           std::int32_t nFreq) {
  // The cases need no break because gateway::fail does not return. Every status without its own
  // case gets the message about the grid.
  switch (status) {
    case network_theory::Status::interrupted:
      gateway::fail(kModule, "interrupted", "interrupted by the user; no results were returned");
    case network_theory::Status::outOfMemory:
      gateway::fail(kModule, "outOfMemory", "not enough memory for the trajectory of N = %d neurons at %d frequencies",
                    static_cast<int>(n), static_cast<int>(nFreq));
    default:
      gateway::fail(kModule, "badInput", "the solvers refused the neuron on this grid (options.dV %g, vLb %g)",
                    options.settings.theory.dV, options.settings.theory.vLb);
  }
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  gateway::checkArgumentCounts(kModule, nlhs, 1, nrhs, 5, 6);
  sims::SimParameters params;
  sims::SimSizes sizes;
  theory_gateway::readNetworkInputs(kModule, prhs, params, sizes);
  const std::int32_t n = sizes.nNeurons;
  checkTimes(prhs[4]);
  GatewayOptions options = readOptions(nrhs, prhs);
  // The settings are checked before the neuron model that uses them, and both before the weights
  // are expanded, so a bad option fails early.
  require(network_theory::checkTheorySettings(params, options.settings.theory));
  require(network_theory::checkNeuronModel(params, options.settings.theory, mxGetPr(prhs[1]), mxGetPr(prhs[2]), n));
  double* workingCopy = nullptr;
  // For input that cannot be used as it stands, workingCopy receives the buffer behind w0. It must
  // therefore live until runTrajectory has finished reading the weights.
  const double* w0 = theory_gateway::denseWeights(kModule, prhs[3], n, &workingCopy);
  require(network_theory::checkTheoryInputs(mxGetPr(prhs[1]), mxGetPr(prhs[2]), w0, n));
  if (options.freqs.empty()) {
    // The first call, with a null pointer, only returns the number of frequencies; the second
    // fills the vector sized from it.
    options.freqs.resize(network_theory::trajectoryFrequencies(params.dt, nullptr));
    network_theory::trajectoryFrequencies(params.dt, options.freqs.data());
  }
  const std::int32_t nFreq = static_cast<std::int32_t>(options.freqs.size());
  const std::int32_t nTimes = static_cast<std::int32_t>(mxGetNumberOfElements(prhs[4]));
  // Two arrays of 8-byte doubles make 16 bytes per synapse and time. The leading 16.0 makes the
  // whole product floating point, so it cannot overflow an integer: N = 1000 and 100 times give
  // 1.6e9 bytes.
  const double snapshotBytes = options.synapses ? 16.0 * n * static_cast<double>(n) * nTimes : 0.0;
  // The 24 stands for the six class matrices of four rows each, next to the n rates per time. With
  // N = 1000 and 100 times this part is 8 * 1024 * 100 = 819200 bytes. The check comes before the
  // first output is created.
  gateway::checkOutputMemory(kModule, snapshotBytes + 8.0 * (n + 24.0) * nTimes);

  mxArray* result = mxCreateStructMatrix(1, 1, sizeof kFields / sizeof *kFields, const_cast<const char**>(kFields));
  // A row whatever the orientation of the input. The run reads its times from this copy.
  double* times = mxGetPr(field(result, "times", createMatrix(1, nTimes)));
  std::memcpy(times, mxGetPr(prhs[4]), sizeof(double) * nTimes);
  // The pointers set below lead straight into the arrays of result, so runTrajectory writes the
  // fields in place and nothing is copied afterwards, apart from the logical fields.
  network_theory::TrajectoryOutputs out{};
  out.classMean = mxGetPr(field(result, "mean", createMatrix(4, nTimes)));
  out.classStd = mxGetPr(field(result, "std", createMatrix(4, nTimes)));
  out.classAtZero = mxGetPr(field(result, "atZero", createMatrix(4, nTimes)));
  out.classAtMax = mxGetPr(field(result, "atMax", createMatrix(4, nTimes)));
  out.classDrift = mxGetPr(field(result, "drift", createMatrix(4, nTimes)));
  out.classDiffusion = mxGetPr(field(result, "diffusion", createMatrix(4, nTimes)));
  out.classCount = mxGetPr(field(result, "count", createMatrix(1, 4)));
  out.rates = mxGetPr(field(result, "rates", createMatrix(n, nTimes)));
  if (options.synapses) {
    out.synapseMean = mxGetPr(field(result, "synapseMean", createSnapshots(n, nTimes)));
    out.synapseVariance = mxGetPr(field(result, "synapseVariance", createSnapshots(n, nTimes)));
  } else {
    // Without the option the fields still exist, as 0 x 0 matrices, so scripts can read them in
    // both cases.
    field(result, "synapseMean", createMatrix(0, 0));
    field(result, "synapseVariance", createMatrix(0, 0));
  }
  double* freqs = mxGetPr(field(result, "freqs", createMatrix(1, nFreq)));
  std::memcpy(freqs, options.freqs.data(), sizeof(double) * nFreq);
  out.theoryCalls = mxGetPr(field(result, "theoryCalls", createMatrix(1, 1)));
  out.stopTime = mxGetPr(field(result, "stopTime", createMatrix(1, 1)));
  out.radius = mxGetPr(field(result, "radius", createMatrix(1, nTimes)));
  out.states = mxGetPr(field(result, "states", createMatrix(1, nTimes)));
  out.unstableTime = mxGetPr(field(result, "unstableTime", createMatrix(1, 1)));
  out.severalStatesTime = mxGetPr(field(result, "severalStatesTime", createMatrix(1, 1)));
  // runTrajectory writes doubles, while the field is logical, so this array stays outside result
  // and has to be destroyed separately on both the failure and the success path.
  mxArray* fullCheckValues = createMatrix(1, nTimes);  // becomes the logical field fullCheck
  out.fullCheck = mxGetPr(fullCheckValues);

  const network_theory::TrajectoryInputs in{&params, &sizes, mxGetPr(prhs[1]), mxGetPr(prhs[2]), w0,
                                            freqs,   nFreq,  times,            nTimes};
  const network_theory::Status status = network_theory::runTrajectory(in, options.settings, out);
  // Runs before the status is looked at, so that both outcomes release the buffer; w0 must not be
  // read after this line.
  host::release(workingCopy);
  if (status != network_theory::Status::ok) {
    // Both arrays go before failWith, which does not come back. Destroying result also frees each
    // field attached to it.
    mxDestroyArray(fullCheckValues);
    mxDestroyArray(result);
    failWith(status, options, n, nFreq);
  }
  // A finite time marks that the event happened; otherwise nothing is reported. As a warning it
  // leaves the results to be returned, and the same holds for the two warnings further down.
  if (std::isfinite(*out.stopTime))
    mexWarnMsgIdAndTxt("plastnet_trajectory:theoryStopped",
                       "the rates found no self-consistent fixed point at t = %g ms; the results from there on are NaN",
                       *out.stopTime);
  mxArray* stable = field(result, "stable", mxCreateLogicalMatrix(1, nTimes));
  // The comparison is strict: 0.97 gives true, 1.0 gives false, in line with the warning below. A
  // NaN radius also gives false, so times without results do not count as stable.
  for (std::int32_t k = 0; k < nTimes; ++k) static_cast<mxLogical*>(mxGetData(stable))[k] = out.radius[k] < 1.0;
  mxArray* checked = field(result, "fullCheck", mxCreateLogicalMatrix(1, nTimes));
  // Only an exact 1 becomes true; zero and NaN both become false.
  for (std::int32_t k = 0; k < nTimes; ++k) static_cast<mxLogical*>(mxGetData(checked))[k] = out.fullCheck[k] == 1.0;
  // out.fullCheck points into this array and is invalid from here on.
  mxDestroyArray(fullCheckValues);
  if (std::isfinite(*out.unstableTime))
    mexWarnMsgIdAndTxt("plastnet_trajectory:unstable",
                       "the network is unstable from t = %g ms on (spectral radius of K(f) at or above 1, see "
                       "R.radius): the linear theory does not hold there",
                       *out.unstableTime);
  if (std::isfinite(*out.severalStatesTime))
    mexWarnMsgIdAndTxt("plastnet_trajectory:severalStates",
                       "the rates have another self-consistent state from t = %g ms on (see R.states); the "
                       "trajectory follows the one reached from the last rates",
                       *out.severalStatesTime);
  plhs[0] = result;
}
