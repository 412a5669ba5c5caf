// eif_stationary(SolverParams, gIn, muIn, sigma2, wGrid)
//   -> [p0, pUnit, j0, r0, meanW]
#include "gateway.h"
#include "mex.h"
#include "solver_gateway_checks.h"
#include "stationary_solver.h"

namespace {
constexpr const char* kModule = "eif_stationary";
constexpr int kInputs = 5;
constexpr int kOutputs = 5;
}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  gateway::checkArgumentCounts(kModule, nlhs, kOutputs, nrhs, kInputs, kInputs);
  gateway::checkRealDoubleAtLeast(kModule, prhs[0], "SolverParams (input 1)",
                                  solvers::kParamsWithConductance);
  solvers::StationaryInputs in;
  in.params = mxGetPr(prhs[0]);
  in.gIn = gateway::realScalar(kModule, prhs[1], "gIn (input 2)");
  in.muIn = gateway::realScalar(kModule, prhs[2], "muIn (input 3)");
  in.sigma2 = gateway::realScalar(kModule, prhs[3], "sigma2 (input 4)");
  in.grid = solver_gateway::checkedGrid(kModule, in.params);
  const std::int32_t n = in.grid.n;
  in.wGrid = solver_gateway::gridVector(kModule, prhs[4], "wGrid (input 5)", n);

  mxArray* const created[kOutputs] = {
      mxCreateDoubleMatrix(n, 1, mxREAL), mxCreateDoubleMatrix(n, 1, mxREAL),
      mxCreateDoubleMatrix(n, 1, mxREAL), mxCreateDoubleScalar(0.0), mxCreateDoubleScalar(0.0)};
  const solvers::StationaryOutputs out{mxGetPr(created[0]), mxGetPr(created[1]),
                                       mxGetPr(created[2]), mxGetPr(created[3]),
                                       mxGetPr(created[4])};
  const solvers::Status status = solvers::solveStationary(in, out);
  solver_gateway::finish(kModule, status, nlhs, plhs, created, kOutputs);
}
