// eif_isi_transform(SolverParams, muIn, sigma2, freqs) -> isiTransform
#include "gateway.h"
#include "isi_transform_solver.h"
#include "mex.h"
#include "solver_gateway_checks.h"

namespace {
constexpr const char* kModule = "eif_isi_transform";
constexpr int kInputs = 4;
constexpr int kOutputs = 1;
}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // The same count serves as minimum and maximum, so no input is optional.
  gateway::checkArgumentCounts(kModule, nlhs, kOutputs, nrhs, kInputs, kInputs);
  solvers::IsiInputs in;
  // The grid comes first because a usable size is needed by transformIsi, which takes two
  // coefficient arrays of n doubles.
  in.grid = solver_gateway::checkedParams(kModule, prhs[0], false);
  in.params = mxGetPr(prhs[0]);
  in.muIn = solver_gateway::finiteScalar(kModule, prhs[1], "muIn (input 2)");
  in.sigma2 = solver_gateway::noiseIntensity(kModule, prhs[2], "sigma2 (input 3)");
  in.nFreq = solver_gateway::frequencyCount(kModule, prhs[3], "freqs (input 4)");
  in.freqs = mxGetPr(prhs[3]);
  gateway::checkThreadCapVariable(kModule);
  // One complex column, 16 bytes per frequency: 1000 frequencies need 16000 bytes.
  gateway::checkOutputMemory(kModule, 16.0 * in.nFreq);

  mxArray* const created[kOutputs] = {mxCreateDoubleMatrix(in.nFreq, 1, mxCOMPLEX)};
  // No thread count is passed, so the solver's default applies; the status goes to finish whether
  // or not the solve succeeded.
  const solvers::Status status =
      solvers::transformIsi(in, solver_gateway::complexColumn(created[0]));
  solver_gateway::finish(kModule, status, nlhs, plhs, created, kOutputs);
}
