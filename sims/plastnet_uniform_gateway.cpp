// U = plastnet_uniform(seed, n)
// U = plastnet_uniform(seed, m, n)
//
// Uniform deviates from the generator of the network simulation, seeded as
// plastnet seeds it. Connectivity masks and initial weights drawn with it
// are the same in every host, where the host's own rand is not.
#include <cmath>
#include <cstdint>

#include "gateway.h"
#include "mex.h"
#include "plastnet_kernel.h"
#include "random.h"

namespace {

const char* const kModule = "plastnet_uniform";

// The largest matrix the module makes: 2^50 elements, far beyond any memory,
// so that the element count never overflows before the host refuses it.
constexpr double kMaxElements = 1125899906842624.0;

double checkSeed(const mxArray* seedArray) {
  const double seed = gateway::realScalar(kModule, seedArray, "seed (input 1)");
  if (mxGetNumberOfElements(seedArray) != 1)
    gateway::fail(kModule, "badInput", "seed (input 1) must be a scalar");
  const double magnitude = std::fabs(seed);
  if (!(magnitude < 1.0 || magnitude <= sims::kMaxSeedMagnitude))
    gateway::fail(kModule, "badInput",
                  "seed (input 1) must have a magnitude below 1 or from 1 to 2147483398, got %g", seed);
  return seed;
}

// A size of any numeric class, as the hosts' own rand(int32(3)) takes it.
double checkSize(const mxArray* sizeArray, const char* name) {
  double value = 0.0;
  if (!gateway::numericScalar(sizeArray, &value) || !(value >= 0.0) || value != std::floor(value) ||
      value > kMaxElements)
    gateway::fail(kModule, "badInput", "%s must be a whole number from 0 to 2^50", name);
  return value;
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  gateway::checkArgumentCounts(kModule, nlhs, 1, nrhs, 2, 3);
  const double seed = checkSeed(prhs[0]);
  const double rows = checkSize(prhs[1], nrhs == 2 ? "n (input 2)" : "m (input 2)");
  const double columns = nrhs == 2 ? rows : checkSize(prhs[2], "n (input 3)");
  if (rows * columns > kMaxElements)
    gateway::fail(kModule, "outOfMemory", "an %g-by-%g matrix has more than 2^50 elements", rows,
                  columns);

  mxArray* draws =
      mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(columns), mxREAL);
  const std::size_t count = static_cast<std::size_t>(rows * columns);
  if (!sims::drawUniforms(sims::stateWordFromSeed(seed), mxGetPr(draws), count)) {
    mxDestroyArray(draws);
    gateway::fail(kModule, "interrupted", "interrupted by the user; no results were returned");
  }
  gateway::deliverOutputs(nlhs, plhs, &draws, 1);
}
