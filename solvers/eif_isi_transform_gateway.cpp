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
  gateway::checkArgumentCounts(kModule, nlhs, kOutputs, nrhs, kInputs, kInputs);
  gateway::checkRealDoubleAtLeast(kModule, prhs[0], "SolverParams (input 1)",
                                  solvers::kParamsWithoutConductance);
  solvers::IsiInputs in;
  in.params = mxGetPr(prhs[0]);
  in.muIn = gateway::realScalar(kModule, prhs[1], "muIn (input 2)");
  in.sigma2 = gateway::realScalar(kModule, prhs[2], "sigma2 (input 3)");
  in.nFreq = solver_gateway::frequencyCount(kModule, prhs[3], "freqs (input 4)");
  in.freqs = mxGetPr(prhs[3]);
  in.grid = solver_gateway::checkedGrid(kModule, in.params);

  mxArray* const created[kOutputs] = {mxCreateDoubleMatrix(in.nFreq, 1, mxCOMPLEX)};
  const solvers::Status status =
      solvers::transformIsi(in, solver_gateway::complexColumn(created[0]));
  solver_gateway::finish(kModule, status, nlhs, plhs, created, kOutputs);
}
