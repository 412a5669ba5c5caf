// Fuzzes eif_isi_transform's gateway: mostly a small realistic grid and a
// short frequency list, mutated a little; sometimes arrays of any class and
// shape in any number.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_solvers.h"
#include "fuzz_support.h"

// Turns the fuzz bytes into one call of eif_isi_transform. The parameter vector is drawn first and
// wrapped as input 1, then two scalars and the frequency list follow in argument order. The grid
// size and frequency count are read back from the finished arrays, and from them come both the
// decision to drop a costly case and the output shape that runCase checks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in(data, size);
  fuzz::Case c;
  const std::uint8_t countPick = in.byte();
  const std::size_t nrhs = countPick < 200 ? 4 : countPick % 13;
  fuzz::readCallSetup(in, c, 1);
  const std::vector<double> params = fuzz::solverParams(in, 10);
  for (std::size_t k = 0; k < nrhs; ++k) {
    switch (k) {
      case 0: c.inputs.push_back(fuzz::paramsInput(in, params)); break;
      case 1: c.inputs.push_back(fuzz::scalarInput(in, 2.5)); break;
      case 2: c.inputs.push_back(fuzz::scalarInput(in, 16.0)); break;
      case 3: c.inputs.push_back(fuzz::freqsInput(in)); break;
      default: c.inputs.push_back(fuzz::randomArray(in)); break;
    }
  }
  double points = -1;
  std::size_t nFreq = 0;
  if (nrhs >= 4 && mxIsDouble(c.inputs[0]) && !mxIsSparse(c.inputs[0]) && !mxIsComplex(c.inputs[0]) &&
      mxGetNumberOfElements(c.inputs[0]) >= 10) {
    const double* p = mxGetPr(c.inputs[0]);
    points = fuzz::gridPoints(std::vector<double>(p, p + 10));
    nFreq = fuzz::frequencyCount(c.inputs[3]);
    // A dropped case frees its inputs here because runCase, which otherwise destroys them, is not
    // reached. A grid of 140 points with 8 frequencies costs 140 * 9 = 1260, well within 2e5.
    if (!fuzz::affordable(points, static_cast<double>(nFreq))) {
      for (mxArray* a : c.inputs) mxDestroyArray(a);
      return 0;
    }
  }
  fuzz::runCase("eif_isi_transform", c, [&](int index, const mxArray* a) -> std::string {
    if (!(points >= 1 && points < 2147483648.0)) return "a normal return for a grid without points";
    if (index == 0) return fuzz::expectComplexDouble(a, nFreq, 1);
    return "more than one output";
  });
  return 0;
}
