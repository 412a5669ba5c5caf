// T = plastnet_theory(SimParams, bias, noiseD, w0)
// T = plastnet_theory(SimParams, bias, noiseD, w0, options)
//
// plastnet's inputs without the seed, w0 full or sparse. Checks every input,
// runs the theory into host arrays, and returns them as one struct.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "gateway.h"
#include "host_services.h"
#include "mex.h"
#include "network_theory.h"
#include "plastnet_kernel.h"
#include "theory_checks.h"
#include "theory_gateway_inputs.h"
#include "theory_validity_fields.h"

namespace {

// Turns one host call into one theory run and its answer into one struct. Control passes straight
// through mexFunction: the network inputs are read and checked, the options are laid over their
// defaults and checked against the neuron, the size of the results is tested, and then the
// result's arrays are created and lent to the solver as its output buffers, so no numerical array
// is copied afterwards. The helpers depend on gateway::fail not returning, since they carry on as
// if a failed check had ended the call. Fields that summarise the report are added once the run
// has succeeded.
const char* const kModule = "plastnet_theory";

// The host fills a new matrix with zeros, so an element the theory leaves unwritten reads 0.
mxArray* createMatrix(std::int64_t rows, std::int64_t columns, mxComplexity complexity = mxREAL) {
  return mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(columns), complexity);
}

// The message goes through "%s" so that a percent sign in it is not read as a format.
void require(const network_theory::TheoryCheck& check) {
  if (!check.ok) gateway::fail(kModule, "badInput", "%s", check.message);
}

// ---------------------------------------------------------------------------
// Options

struct GatewayOptions {
  network_theory::TheorySettings settings;
  std::vector<double> freqs;
  // Read as two columns, a = 0, 0, 1 and b = 1, 2, 2. The layout is the one TheoryInputs::pairs
  // expects, so the vector's data is passed on as it is.
  std::vector<std::int32_t> pairs{0, 0, 1, 1, 2, 2};  // column-major K by 2: (1,2), (1,3), (2,3)
  std::int32_t nPairs = 3;
  // Records that the caller named dV, whatever its value: an explicit 0.01 equals the built-in
  // default and could not be told from it by comparing numbers.
  bool dVGiven = false;  // else 0.05 for the discrete neuron (see readOptions)
};

double optionScalar(const mxArray* value, const char* name) {
  return theory_gateway::optionScalar(kModule, value, name);
}

double optionCount(const mxArray* value, const char* name) { return theory_gateway::optionCount(kModule, value, name); }

// Replaces the default pairs entirely. The host stores matrices by column, as the theory does, so
// one running index copies both columns: [1 3; 2 3] arrives as 1, 2, 3, 3 and is stored as 0, 1,
// 2, 2.
void readPairs(const mxArray* value, std::int32_t n, GatewayOptions& options) {
  gateway::checkRealDouble(kModule, value, "options.pairs");
  if (mxGetNumberOfDimensions(value) != 2 || mxGetN(value) != 2)
    gateway::fail(kModule, "badInput", "options.pairs must be a K-by-2 matrix of 1-based neuron indices");
  const std::size_t k = mxGetM(value);
  const double* x = mxGetPr(value);
  options.pairs.assign(2 * k, 0);
  for (std::size_t e = 0; e < 2 * k; ++e) {
    // Written as a negated conjunction so that NaN, which fails every comparison, is refused along
    // with fractions and indices outside 1 to N. The conversion below then has a whole number in
    // range.
    if (!(x[e] >= 1.0 && x[e] <= n && x[e] == std::floor(x[e])))
      gateway::fail(kModule, "badInput", "options.pairs must hold whole neuron indices from 1 to N = %d, got %g",
                    static_cast<int>(n), x[e]);
    options.pairs[e] = static_cast<std::int32_t>(x[e]) - 1;
  }
  options.nPairs = static_cast<std::int32_t>(k);
}

// options.singleNeuron: 'exact', 'interpolated' or 'auto'.
network_theory::SingleNeuronPath readSingleNeuronPath(const mxArray* value) {
  // Room for 15 characters and the terminator; the longest accepted word, 'interpolated', takes
  // 12.
  char text[16] = {0};
  // The element count is tested first so the text fits the buffer. Comparing it with strlen
  // afterwards refuses text with an embedded null character, which would otherwise match on its
  // first part alone. Whatever fails here gets the last message, which doesn't quote the text.
  if (mxIsChar(value) && mxGetNumberOfElements(value) < sizeof text && mxGetString(value, text, sizeof text) == 0 &&
      std::strlen(text) == mxGetNumberOfElements(value)) {
    network_theory::SingleNeuronPath path;
    if (network_theory::singleNeuronPathNamed(text, path)) return path;
    gateway::fail(kModule, "badInput", "options.singleNeuron must be 'exact', 'interpolated' or 'auto', got '%s'",
                  text);
  }
  gateway::fail(kModule, "badInput", "options.singleNeuron must be 'exact', 'interpolated' or 'auto'");
}

// Matches one field name exactly, case included, and writes its value into o. Tests here concern
// the single value; limits that depend on the neuron or on other options wait for the checks
// mexFunction runs once all fields are read.
void readOption(const char* name, const mxArray* value, std::int32_t n, GatewayOptions& o) {
  network_theory::TheorySettings& s = o.settings;
  if (std::strcmp(name, "pairs") == 0) {
    readPairs(value, n, o);
  } else if (std::strcmp(name, "freqs") == 0) {
    o.freqs = theory_gateway::optionFrequencies(kModule, value);
  } else if (std::strcmp(name, "shotNoise") == 0) {
    s.shotNoise = gateway::optionSwitch(kModule, value, name);
  } else if (std::strcmp(name, "coupling") == 0) {
    s.coupling = gateway::optionSwitch(kModule, value, name);
  } else if (std::strcmp(name, "dV") == 0) {
    s.dV = optionScalar(value, name);
    o.dVGiven = true;
  } else if (std::strcmp(name, "neuron") == 0) {
    // readChoice answers true for the second word, so 'discrete' selects the chain and 'continuum'
    // the Fokker-Planck neuron.
    s.neuron = theory_fields::readChoice(kModule, value, name, "continuum", "discrete")
                   ? network_theory::NeuronModel::discrete
                   : network_theory::NeuronModel::continuum;
  } else if (std::strcmp(name, "singleNeuron") == 0) {
    s.singleNeuron = readSingleNeuronPath(value);
  } else if (std::strcmp(name, "network") == 0) {
    s.network = theory_fields::readNetworkPath(kModule, value);
  } else if (std::strcmp(name, "vLb") == 0) {
    s.vLb = optionScalar(value, name);
  } else if (std::strcmp(name, "damping") == 0) {
    s.damping = optionScalar(value, name);
  } else if (std::strcmp(name, "tolerance") == 0) {
    s.tolerance = optionScalar(value, name);
  } else if (std::strcmp(name, "maxIterations") == 0) {
    const double m = optionCount(value, name);
    // The upper bound also keeps the conversion to 32 bits in range, and the negated form refuses
    // NaN.
    if (!(m >= 1.0 && m <= 1e6 && m == std::floor(m)))
      gateway::fail(kModule, "badInput", "options.maxIterations must be a whole number from 1 to 1e6, got %g", m);
    s.maxIterations = static_cast<std::int32_t>(m);
  } else if (std::strcmp(name, "threads") == 0) {
    const double t = optionCount(value, name);
    // 0 is let through because TheorySettings gives it a meaning of its own: take the machine's
    // thread count.
    if (!(t >= 0.0 && t <= 1024.0 && t == std::floor(t)))
      gateway::fail(kModule, "badInput", "options.threads must be a whole number from 0 (automatic) up, got %g", t);
    s.threads = static_cast<int>(t);
  } else if (std::strcmp(name, "order") == 0) {
    const double order = optionCount(value, name);
    if (!(order == 1.0 || order == 2.0))
      gateway::fail(kModule, "badInput", "options.order must be 1 or 2, got %g", order);
    s.order = static_cast<std::int32_t>(order);
  } else if (!theory_fields::readValidityOption(kModule, name, value, s)) {
    gateway::fail(kModule, "badInput",
                  "options.%s is not an option; known: pairs, freqs, shotNoise, coupling, dV, vLb, damping, "
                  "tolerance, maxIterations, threads, refractory, state, neuron, order, singleNeuron, network",
                  name);
  }
}

// Without a fifth input the defaults stand. The discrete neuron's coarser dV is set after the
// loop, not while reading "neuron", so the order of the struct's fields has no effect and a dV
// given before or after "neuron" is kept.
GatewayOptions readOptions(int nrhs, const mxArray* prhs[], std::int32_t n) {
  GatewayOptions options;
  if (nrhs >= 5) {
    const mxArray* s = prhs[4];
    if (!mxIsStruct(s) || mxGetNumberOfElements(s) != 1)
      gateway::fail(kModule, "badInput", "options (input 5) must be a scalar struct, e.g. struct('coupling', false)");
    for (int f = 0; f < mxGetNumberOfFields(s); ++f) {
      // A field that exists but was never assigned comes back null; it is skipped and its default
      // stays.
      const mxArray* value = mxGetFieldByNumber(s, 0, f);
      if (value != nullptr) readOption(mxGetFieldNameByNumber(s, f), value, n, options);
    }
  }
  // The chain's kernel must be resolved by the grid (dV below the one-step
  // deviation), and its banded solve costs about 1 s per frequency at 0.01.
  if (options.settings.neuron == network_theory::NeuronModel::discrete && !options.dVGiven)
    options.settings.dV = 0.05;
  return options;
}

// ---------------------------------------------------------------------------
// The result struct

// Had before any field is created: the host would end the call with its own
// error, which names nothing.
void checkResultMemory(std::int32_t n, std::int32_t nFreq, std::int32_t nPairs, std::int32_t columns,
                       double driftBytes) {
  // Counts doubles by group: three N vectors, the frequencies, spectrum plus the two parts of
  // susceptibility, the two parts of crossSpectrum plus pairs, then lags with covariance and
  // correlogram. The 32 covers the 21 values of the drift fields and iterations. The
  // floating-point factors keep the products out of 32-bit arithmetic. N = 1000 at F = 200 gives
  // 600000 doubles, or 4.8 MB, for the N-by-F group.
  const double bytes = 8.0 * (3.0 * n + nFreq + 3.0 * n * nFreq + 2.0 * nPairs * (nFreq + 1.0) +
                              (1.0 + 2.0 * nPairs) * columns + 32.0) +
                       driftBytes;
  if (gateway::memoryAvailable(bytes)) return;
  char what[200];
  std::snprintf(what, sizeof what, "the outputs of N = %d neurons at F = %d frequencies (N-by-F, synapseDrift) and %d lag columns",
                static_cast<int>(n), static_cast<int>(nFreq), static_cast<int>(columns));
  gateway::failOutOfMemory(kModule, what, bytes);
}

// The struct is created with exactly these names, and values are stored by name later, so a new
// output needs an entry here as well as its field call.
const char* const kFields[] = {"rates",       "muEff",       "noiseEff",     "freqs",       "spectrum",
                               "susceptibility", "crossSpectrum", "pairs",     "lags",        "covariance",
                               "correlogram", "synapseDrift", "drift",       "iterations",
                               "stable",      "fixedPoints",  "validity",    "network"};
// Each of these holds a 1-by-4 row in the class order of TheoryOutputs: A->A, A->B, B->A, B->B.
const char* const kDriftFields[] = {"mean", "rate", "common", "coupling", "count"};

struct Created {
  mxArray* result;
  mxArray* drift;
};

// Hands the value back so that creating an array, storing it and taking its data pointer fit in
// one expression. From then on the struct owns the array, and destroying the struct frees it.
mxArray* field(mxArray* s, const char* name, mxArray* value) {
  mxSetField(s, 0, name, value);
  return value;
}

// The synapses of a sparse w0: its stored entries that are not 0.
std::int64_t maskCount(const sims::SparseWeights& w, std::int32_t n) {
  std::int64_t count = 0;
  // columnStart[n] is the number of stored entries, explicit zeros included; those are left out of
  // the count.
  for (std::int64_t e = 0; e < w.columnStart[n]; ++e) count += w.values[e] != 0.0;
  return count;
}

// synapseDrift for a sparse w0: sparse, on the mask of w0.
mxArray* sparseDrift(const sims::SparseWeights& w, std::int32_t n, std::int64_t count) {
  // Builds the pattern alone; the values start at 0 and the theory fills them through
  // synapseDriftMask in this same column-major order. At least one entry is reserved, even for a
  // mask without synapses.
  mxArray* drift = mxCreateSparse(static_cast<mwSize>(n), static_cast<mwSize>(n),
                                  static_cast<mwSize>(std::max<std::int64_t>(count, 1)), mxREAL);
  mwIndex* jc = mxGetJc(drift);
  mwIndex* ir = mxGetIr(drift);
  std::int64_t k = 0;
  for (std::int32_t j = 0; j < n; ++j) {
    // Column j begins at the number of entries kept so far. With column starts 0, 2, 3, rows 0, 1,
    // 1 and values 5, 0, 7, the stored zero is dropped, leaving jc = 0, 1, 2 and ir = 0, 1.
    jc[j] = static_cast<mwIndex>(k);
    for (std::int64_t e = w.columnStart[j]; e < w.columnStart[j + 1]; ++e)
      if (w.values[e] != 0.0) ir[k++] = static_cast<mwIndex>(w.rowIndex[e]);
  }
  // The closing entry is the total kept. It equals count because maskCount applies the same test
  // for zero, so the loop stays within the space reserved.
  jc[n] = static_cast<mwIndex>(k);
  return drift;
}

}  // namespace

// Inputs are refused before any result is allocated, and plhs is set last, so a failed call
// returns nothing partial.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  gateway::checkArgumentCounts(kModule, nlhs, 1, nrhs, 4, 5);
  sims::SimParameters params;
  sims::SimSizes sizes;
  theory_gateway::readNetworkInputs(kModule, prhs, params, sizes);
  const std::int32_t n = sizes.nNeurons;
  // A sparse w0 is read as it is: the memory grows with its mask.
  const bool sparse = mxIsSparse(prhs[3]);
  // Must live until the run ends, since the inputs hold a pointer to it.
  const sims::SparseWeights compressed = sparse ? theory_gateway::sparseWeights(kModule, prhs[3], n) : sims::SparseWeights{};
  // Null tells the theory to read w0Sparse instead; exactly one of the two forms is passed.
  const double* w0 = sparse ? nullptr : mxGetPr(prhs[3]);
  require(network_theory::checkTheoryInputs(mxGetPr(prhs[1]), mxGetPr(prhs[2]), w0, n));
  GatewayOptions options = readOptions(nrhs, prhs, n);
  require(network_theory::checkTheorySettings(params, options.settings));
  require(sparse ? network_theory::checkValidityInputs(params, options.settings, compressed, n)
                 : network_theory::checkValidityInputs(params, options.settings, w0, n));
  require(network_theory::checkNeuronModel(params, options.settings, mxGetPr(prhs[1]), mxGetPr(prhs[2]), n));
  // No frequencies so far means the default grid. The first call, with null, counts it so the
  // vector can be sized; the second fills it.
  if (options.freqs.empty()) {
    options.freqs.resize(network_theory::defaultFrequencies(params.dt, nullptr));
    network_theory::defaultFrequencies(params.dt, options.freqs.data());
  }
  const std::int32_t nFreq = static_cast<std::int32_t>(options.freqs.size());
  // One column for lag zero and nBins on each side: nBins = 50 gives 101.
  const std::int32_t nPairs = options.nPairs, columns = 2 * sizes.nBins + 1;
  const std::int64_t synapses = sparse ? maskCount(compressed, n) : 0;
  // A sparse drift takes 8 bytes for the value and 8 for the row index of each synapse, plus the
  // column starts; a full one takes 8 N^2. At N = 10000 that is 800 MB full, against about 160 MB
  // for ten million synapses.
  checkResultMemory(n, nFreq, nPairs, columns,
                    sparse ? 16.0 * static_cast<double>(synapses) + 8.0 * n : 8.0 * static_cast<double>(n) * n);

  mxArray* result = mxCreateStructMatrix(1, 1, sizeof kFields / sizeof *kFields, const_cast<const char**>(kFields));
  mxArray* drift = field(result, "drift",
                         mxCreateStructMatrix(1, 1, sizeof kDriftFields / sizeof *kDriftFields,
                                              const_cast<const char**>(kDriftFields)));
  // Value initialisation leaves every pointer null, so whichever of synapseDrift and
  // synapseDriftMask is not set below tells the theory to skip that form.
  network_theory::TheoryOutputs out{};
  network_theory::TheoryFailure failure;
  out.failure = &failure;
  out.rates = mxGetPr(field(result, "rates", createMatrix(n, 1)));
  out.muEff = mxGetPr(field(result, "muEff", createMatrix(n, 1)));
  out.noiseEff = mxGetPr(field(result, "noiseEff", createMatrix(n, 1)));
  double* freqs = mxGetPr(field(result, "freqs", createMatrix(1, nFreq)));
  // The run reads its frequencies from this copy inside the result, so the result has to outlive
  // the run.
  std::memcpy(freqs, options.freqs.data(), sizeof(double) * nFreq);
  out.spectrum = mxGetPr(field(result, "spectrum", createMatrix(n, nFreq)));
  // The real and imaginary parts are taken as two separate arrays, which requires the host's
  // separate-complex interface.
  mxArray* susceptibility = field(result, "susceptibility", createMatrix(n, nFreq, mxCOMPLEX));
  out.suscRe = mxGetPr(susceptibility);
  out.suscIm = mxGetPi(susceptibility);
  mxArray* cross = field(result, "crossSpectrum", createMatrix(nPairs, nFreq, mxCOMPLEX));
  out.crossRe = mxGetPr(cross);
  out.crossIm = mxGetPi(cross);
  double* pairs = mxGetPr(field(result, "pairs", createMatrix(nPairs, 2)));
  // Back to the caller's 1-based indices.
  for (std::int32_t e = 0; e < 2 * nPairs; ++e) pairs[e] = options.pairs[e] + 1.0;
  out.lags = mxGetPr(field(result, "lags", createMatrix(1, columns)));
  out.covariance = mxGetPr(field(result, "covariance", createMatrix(nPairs, columns)));
  out.correlogram = mxGetPr(field(result, "correlogram", createMatrix(nPairs, columns)));
  if (sparse)
    out.synapseDriftMask = mxGetPr(field(result, "synapseDrift", sparseDrift(compressed, n, synapses)));
  else
    out.synapseDrift = mxGetPr(field(result, "synapseDrift", createMatrix(n, n)));
  out.classDrift = mxGetPr(field(drift, "mean", createMatrix(1, 4)));
  out.classRate = mxGetPr(field(drift, "rate", createMatrix(1, 4)));
  out.classCommon = mxGetPr(field(drift, "common", createMatrix(1, 4)));
  out.classCoupling = mxGetPr(field(drift, "coupling", createMatrix(1, 4)));
  out.classCount = mxGetPr(field(drift, "count", createMatrix(1, 4)));
  out.iterations = mxGetPr(field(result, "iterations", createMatrix(1, 1)));

  // Initialised by position, so the order must follow the members of TheoryInputs; bias and noiseD
  // are both plain double pointers and the compiler would not notice a swap.
  const network_theory::TheoryInputs in{&params,        &sizes, mxGetPr(prhs[1]),      mxGetPr(prhs[2]),
                                        w0,               freqs,  nFreq,                 options.pairs.data(),
                                        nPairs,           sparse ? &compressed : nullptr};
  network_theory::TheoryReport report;
  out.report = &report;
  const network_theory::Status status = network_theory::runNetworkTheory(in, options.settings, out);
  if (status != network_theory::Status::ok) {
    // Frees the nested drift struct and every output array at once. The messages below need only
    // report, failure and the options, none of which live in the result.
    mxDestroyArray(result);
    // The cases have no break because each one ends the call with its own error identifier or
    // message.
    switch (status) {
      case network_theory::Status::interrupted:
        gateway::fail(kModule, "interrupted", "interrupted by the user; no results were returned");
      case network_theory::Status::noStationaryRate:
        theory_fields::failNoStationaryRate(kModule, report);
      case network_theory::Status::noFixedPoint:
        gateway::fail(kModule, "noFixedPoint", "%s",
                      network_theory::noFixedPointMessage(report, options.settings, "options.maxIterations",
                                                          "options.damping")
                          .c_str());
      case network_theory::Status::outOfMemory:
        gateway::fail(kModule, "outOfMemory", "not enough memory for %s", failure.message);
      // Gathers the remaining statuses, solverFailed among them, and falls back to a general
      // sentence when the solver left its message empty.
      default:
        gateway::fail(kModule, "badInput", "%s",
                      failure.message[0] != '\0' ? failure.message : "the solvers refused the neuron on this grid");
    }
  }
  // These fields are built from the report, which describes a finished answer only when the status
  // is ok.
  mxSetField(result, 0, "stable", theory_fields::logicalScalar(report.stable));
  mxSetField(result, 0, "fixedPoints", theory_fields::fixedPointsField(report, n));
  mxSetField(result, 0, "validity", theory_fields::validityField(report, params, options.settings));
  mxSetField(result, 0, "network", theory_fields::networkField(report));
  // Warnings leave the result as it is: the numbers are still returned, together with the validity
  // field.
  theory_fields::warnAboutValidity(kModule, report, options.settings);
  // Ownership passes to the host here.
  plhs[0] = result;
}
