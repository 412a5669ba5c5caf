// eif_discrete(SolverParams, muIn, sigma2, dt, ramp, freqs[, exponential])
//   -> [p0, r0, rateResp, isiTransform, heldMass]
#include <cmath>
#include <cstring>

#include "discrete_chain.h"
#include "gateway.h"
#include "mex.h"
#include "solver_gateway_checks.h"

namespace {
constexpr const char* kModule = "eif_discrete";
constexpr int kMinInputs = 6;
constexpr int kMaxInputs = 7;
constexpr int kOutputs = 5;

// One of two words, true for the first.
bool firstWord(const mxArray* value, const char* name, const char* first, const char* second) {
  // A word that readWord turns down, or that matches neither choice, falls through to the failure
  // below.
  char text[16];
  if (gateway::readWord(value, text, sizeof text)) {
    if (std::strcmp(text, first) == 0) return true;
    if (std::strcmp(text, second) == 0) return false;
  }
  // No return follows, so the function relies on fail never coming back to it.
  gateway::fail(kModule, "badInput", "%s must be '%s' or '%s'", name, first, second);
}

double positiveScalar(const mxArray* array, const char* name) {
  const double value = gateway::realScalar(kModule, array, name);
  // Written as a negation so that a NaN, for which every comparison is false, is refused along
  // with infinities, zero and negatives.
  if (!(std::isfinite(value) && value > 0.0))
    gateway::fail(kModule, "badInput", "%s must be positive and finite, got %g", name, value);
  return value;
}
}  // namespace

// Checks run before the outputs are created, and each prepares the next: the grid size, then dt,
// then the ramp formed from both, then the chain as a whole.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  gateway::checkArgumentCounts(kModule, nlhs, kOutputs, nrhs, kMinInputs, kMaxInputs);
  solvers::DiscreteChain chain;
  chain.grid = solver_gateway::checkedParams(kModule, prhs[0], false);
  // Points into the caller's array rather than a copy; the chain only reads through it.
  chain.params = mxGetPr(prhs[0]);
  chain.muIn = solver_gateway::finiteScalar(kModule, prhs[1], "muIn (input 2)");
  chain.sigma2 = solver_gateway::noiseIntensity(kModule, prhs[2], "sigma2 (input 3)");
  // Has to be known positive before rampOf, which divides tRef by it.
  chain.dt = positiveScalar(prhs[3], "dt (input 4)");
  const bool wholeSteps = firstWord(prhs[4], "ramp (input 5)", "steps", "full");
  // With tRef = 2 and dt = 0.5, 'steps' holds 4 steps and re-enters three quarters of the way from
  // vTh to vRe; 'full' holds 5 and re-enters at vRe.
  chain.ramp = solvers::rampOf(chain.params, chain.dt,
                               wholeSteps ? solvers::RampEnd::wholeSteps : solvers::RampEnd::fullRamp);
  const std::int32_t nFreq = solver_gateway::frequencyCount(kModule, prhs[5], "freqs (input 6)");
  // The count is tested first, so prhs[6] is not touched when the optional input is absent.
  const bool fast = nrhs < 7 || firstWord(prhs[6], "exponential (input 7)", "fast", "exact");
  chain.exponential = fast ? solvers::ChainExponential::simulation : solvers::ChainExponential::library;
  solver_gateway::require(kModule, solvers::checkChain(chain));
  const std::int32_t n = chain.grid.n;
  // Bytes: n doubles of p0 and two scalars, then two complex columns at 16 bytes per frequency;
  // formed in double, so 32-bit counts cannot overflow.
  gateway::checkOutputMemory(kModule, 8.0 * (n + 2.0) + 32.0 * nFreq);

  mxArray* const created[kOutputs] = {mxCreateDoubleMatrix(n, 1, mxREAL), mxCreateDoubleScalar(0.0),
                                      mxCreateDoubleMatrix(nFreq, 1, mxCOMPLEX),
                                      mxCreateDoubleMatrix(nFreq, 1, mxCOMPLEX), mxCreateDoubleScalar(0.0)};
  // Zeroed so that the scalars copied out below are defined even when the solve stops early.
  solvers::ChainStationary stationary{};
  solvers::Status status = solvers::solveChainStationary(chain, mxGetPr(created[0]), stationary);
  // An empty freqs leaves both columns empty and spares the second call, which would solve the
  // stationary state again.
  if (status == solvers::Status::ok && nFreq > 0)
    status = solvers::solveChainFrequencies(chain, mxGetPr(prhs[5]), nFreq,
                                            solver_gateway::complexColumn(created[2]),
                                            solver_gateway::complexColumn(created[3]));
  *mxGetPr(created[1]) = stationary.r0;
  *mxGetPr(created[4]) = stationary.heldMass;
  solver_gateway::finish(kModule, status, nlhs, plhs, created, kOutputs);
}
