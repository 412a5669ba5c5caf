// eif_linear_response(SolverParams, gIn, muIn, sigma2, wGrid, muAmp, r0, p0,
//                     pUnit, freqs) -> [rateResp, gResp, vMeanResp]
#include "gateway.h"
#include "linear_response_solver.h"
#include "mex.h"
#include "solver_gateway_checks.h"

namespace {
constexpr const char* kModule = "eif_linear_response";
constexpr int kInputs = 10;
constexpr int kOutputs = 3;
}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  gateway::checkArgumentCounts(kModule, nlhs, kOutputs, nrhs, kInputs, kInputs);
  solvers::ResponseInputs in;
  // Passes true where the gateways without a conductance input pass false: this solver also takes
  // gIn.
  in.grid = solver_gateway::checkedParams(kModule, prhs[0], true);
  in.params = mxGetPr(prhs[0]);
  in.gIn = solver_gateway::finiteScalar(kModule, prhs[1], "gIn (input 2)");
  in.muIn = solver_gateway::finiteScalar(kModule, prhs[2], "muIn (input 3)");
  in.sigma2 = solver_gateway::noiseIntensity(kModule, prhs[3], "sigma2 (input 4)");
  in.muAmp = solver_gateway::finiteScalar(kModule, prhs[5], "muAmp (input 6)");
  in.r0 = solver_gateway::rate(kModule, prhs[6], "r0 (input 7)");
  // The scalars and the frequency count are read ahead of the grid vectors, so the inputs are not
  // checked in argument order; each message names its own position.
  in.nFreq = solver_gateway::frequencyCount(kModule, prhs[9], "freqs (input 10)");
  in.freqs = mxGetPr(prhs[9]);
  // Taken from the checked parameters, not from the vectors, so that wGrid, p0 and pUnit are all
  // held to the one grid the solver walks.
  const std::int32_t n = in.grid.n;
  in.wGrid = solver_gateway::gridVector(kModule, prhs[4], "wGrid (input 5)", n);
  in.p0 = solver_gateway::gridVector(kModule, prhs[7], "p0 (input 8)", n);
  in.pUnit = solver_gateway::gridVector(kModule, prhs[8], "pUnit (input 9)", n);
  gateway::checkThreadCapVariable(kModule);
  // Three complex columns of 16 bytes per frequency: 1000 frequencies need 48000 bytes.
  gateway::checkOutputMemory(kModule, 3.0 * 16.0 * in.nFreq);

  mxArray* const created[kOutputs] = {mxCreateDoubleMatrix(in.nFreq, 1, mxCOMPLEX),
                                      mxCreateDoubleMatrix(in.nFreq, 1, mxCOMPLEX),
                                      mxCreateDoubleMatrix(in.nFreq, 1, mxCOMPLEX)};
  // Filled by position: the order here must follow both the members of ResponseColumns and the
  // output order rateResp, gResp, vMeanResp, since a swap would compile unnoticed.
  const solvers::ResponseColumns out{solver_gateway::complexColumn(created[0]),
                                     solver_gateway::complexColumn(created[1]),
                                     solver_gateway::complexColumn(created[2])};
  const solvers::Status status = solvers::respondLinearly(in, out);
  // Reached for every status, so failures are reported here too, after the columns exist.
  solver_gateway::finish(kModule, status, nlhs, plhs, created, kOutputs);
}
