// Fuzzes eif_linear_response's gateway: mostly a small realistic grid with
// a plausible stationary state and a short frequency list, mutated a little;
// sometimes arrays of any class and shape in any number.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_solvers.h"
#include "fuzz_support.h"

// Builds one eif_linear_response call from the fuzz bytes and hands it to runCase. Parameters are
// drawn before the other inputs because their grid size sets the length of the three grid vectors.
// Once the inputs exist, the size is worked out again from input 1 as the gateway will see it,
// since that array may be random instead of the drawn parameters. That second size decides whether
// the case is cheap enough and whether a normal return is acceptable.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in(data, size);
  fuzz::Case c;
  const std::uint8_t countPick = in.byte();
  const std::size_t nrhs = countPick < 200 ? 10 : countPick % 13;
  fuzz::readCallSetup(in, c, 3);
  const std::vector<double> params = fuzz::solverParams(in, 13);
  double n = params.size() >= 13 ? fuzz::gridPoints(params) : 140;
  // The negated test also catches NaN, which would fail a plain comparison and then reach the cast
  // to size_t. 140 is the unmutated grid: (-30 + 100) / 0.5.
  if (!(n >= 1 && n <= 5000)) n = 140;
  const std::size_t points = static_cast<std::size_t>(n);
  for (std::size_t k = 0; k < nrhs; ++k) {
    switch (k) {
      case 0: c.inputs.push_back(fuzz::paramsInput(in, params)); break;
      case 1: c.inputs.push_back(fuzz::scalarInput(in, 0.02)); break;   // gIn
      case 2: c.inputs.push_back(fuzz::scalarInput(in, 2.5)); break;    // muIn
      case 3: c.inputs.push_back(fuzz::scalarInput(in, 16.0)); break;   // sigma2
      case 4: c.inputs.push_back(fuzz::gridVectorInput(in, points, 0.5)); break;    // wGrid
      case 5: c.inputs.push_back(fuzz::scalarInput(in, 1.0)); break;    // muAmp
      case 6: c.inputs.push_back(fuzz::scalarInput(in, 0.02)); break;   // r0
      case 7: c.inputs.push_back(fuzz::gridVectorInput(in, points, 1.0 / 70)); break;  // p0
      case 8: c.inputs.push_back(fuzz::gridVectorInput(in, points, 0.7)); break;       // pUnit
      case 9: c.inputs.push_back(fuzz::freqsInput(in)); break;
      default: c.inputs.push_back(fuzz::randomArray(in)); break;
    }
  }
  double expected = -1;
  std::size_t nFreq = 0;
  // Ten inputs are needed because input 10 is read for the frequency count, and 13 elements
  // because that many are copied from input 1. Otherwise expected stays -1 and an output from a
  // normal return is a finding.
  if (nrhs >= 10 && mxIsDouble(c.inputs[0]) && !mxIsSparse(c.inputs[0]) && !mxIsComplex(c.inputs[0]) &&
      mxGetNumberOfElements(c.inputs[0]) >= 13) {
    const double* p = mxGetPr(c.inputs[0]);
    expected = fuzz::gridPoints(std::vector<double>(p, p + 13));
    nFreq = fuzz::frequencyCount(c.inputs[9]);
    if (!fuzz::affordable(expected, static_cast<double>(nFreq))) {
      for (mxArray* a : c.inputs) mxDestroyArray(a);
      return 0;
    }
  }
  fuzz::runCase("eif_linear_response", c, [&](int index, const mxArray* a) -> std::string {
    if (!(expected >= 1 && expected < 2147483648.0)) return "a normal return for a grid without points";
    if (index < 3) return fuzz::expectComplexDouble(a, nFreq, 1);
    return "more than three outputs";
  });
  return 0;
}
