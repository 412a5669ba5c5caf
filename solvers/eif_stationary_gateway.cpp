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
  solvers::StationaryInputs in;
  // Must come first among the inputs: the grid it returns sets the length required of wGrid and
  // the size of three outputs.
  in.grid = solver_gateway::checkedParams(kModule, prhs[0], true);
  in.params = mxGetPr(prhs[0]);
  in.gIn = solver_gateway::finiteScalar(kModule, prhs[1], "gIn (input 2)");
  in.muIn = solver_gateway::finiteScalar(kModule, prhs[2], "muIn (input 3)");
  in.sigma2 = solver_gateway::noiseIntensity(kModule, prhs[3], "sigma2 (input 4)");
  const std::int32_t n = in.grid.n;
  in.wGrid = solver_gateway::gridVector(kModule, prhs[4], "wGrid (input 5)", n);
  // Three columns of n doubles and two scalars at 8 bytes each: n = 100 gives 8 * 302 = 2416.
  // Working in doubles keeps 3 * n from overflowing 32 bits.
  gateway::checkOutputMemory(kModule, 8.0 * (3.0 * n + 2.0));

  // The two scalars start as 0.0 only to give the solver a place to write; out points straight
  // into these five arrays, so they must exist before the solve.
  mxArray* const created[kOutputs] = {
      mxCreateDoubleMatrix(n, 1, mxREAL), mxCreateDoubleMatrix(n, 1, mxREAL),
      mxCreateDoubleMatrix(n, 1, mxREAL), mxCreateDoubleScalar(0.0), mxCreateDoubleScalar(0.0)};
  const solvers::StationaryOutputs out{mxGetPr(created[0]), mxGetPr(created[1]),
                                       mxGetPr(created[2]), mxGetPr(created[3]),
                                       mxGetPr(created[4])};
  const solvers::Status status = solvers::solveStationary(in, out);
  solver_gateway::finish(kModule, status, nlhs, plhs, created, kOutputs);
}
