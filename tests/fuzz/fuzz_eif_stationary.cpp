// Fuzzes eif_stationary's gateway: mostly a small realistic grid whose
// parameters, scalars and profile are mutated a little; sometimes arrays of
// any class and shape in any number.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_solvers.h"
#include "fuzz_support.h"

// Drives eif_stationary with one call made from the fuzz bytes. A provisional grid size from the
// drawn parameters sets the length of the weight profile, while the size recomputed from the
// finished input 1 sets the budget and the expected output rows. The two can differ, because input
// 1 may be replaced by a random array.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in(data, size);
  fuzz::Case c;
  const std::uint8_t countPick = in.byte();
  const std::size_t nrhs = countPick < 200 ? 5 : countPick % 13;
  fuzz::readCallSetup(in, c, 5);
  const std::vector<double> params = fuzz::solverParams(in, 13);
  double n = params.size() >= 13 ? fuzz::gridPoints(params) : 140;
  if (!(n >= 1 && n <= 5000)) n = 140;
  const std::size_t points = static_cast<std::size_t>(n);
  for (std::size_t k = 0; k < nrhs; ++k) {
    switch (k) {
      case 0: c.inputs.push_back(fuzz::paramsInput(in, params)); break;
      case 1: c.inputs.push_back(fuzz::scalarInput(in, 0.02)); break;
      case 2: c.inputs.push_back(fuzz::scalarInput(in, 2.5)); break;
      case 3: c.inputs.push_back(fuzz::scalarInput(in, 16.0)); break;
      case 4: c.inputs.push_back(fuzz::gridVectorInput(in, points, 0.5)); break;
      default: c.inputs.push_back(fuzz::randomArray(in)); break;
    }
  }
  double expected = -1;  // grid size after a normal return
  // The checks on class, storage and length come before the 13 doubles are copied, as input 1 can
  // be sparse, of another class or too short.
  if (nrhs > 0 && mxIsDouble(c.inputs[0]) && !mxIsSparse(c.inputs[0]) && !mxIsComplex(c.inputs[0]) &&
      mxGetNumberOfElements(c.inputs[0]) >= 13) {
    const double* p = mxGetPr(c.inputs[0]);
    expected = fuzz::gridPoints(std::vector<double>(p, p + 13));
    // With no frequencies the product limit is n * 1 <= 2e5, so the 20000-point limit is the one
    // that decides.
    if (!fuzz::affordable(expected, 0)) {
      for (mxArray* a : c.inputs) mxDestroyArray(a);
      return 0;
    }
  }
  fuzz::runCase("eif_stationary", c, [&](int index, const mxArray* a) -> std::string {
    if (!(expected >= 1 && expected < 2147483648.0)) return "a normal return for a grid without points";
    const std::size_t rows = static_cast<std::size_t>(expected);
    // Outputs 1 to 3 are columns with one row per grid point; outputs 4 and 5 are scalars.
    if (index < 3) return fuzz::expectRealDouble(a, rows, 1);
    if (index < 5) return fuzz::expectRealDouble(a, 1, 1);
    return "more than five outputs";
  });
  return 0;
}
