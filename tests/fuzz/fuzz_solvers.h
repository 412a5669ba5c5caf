// Inputs of the three solver fuzzers: a small realistic neuron and grid
// whose entries are mutated a little, scalars, grid vectors and frequency
// lists that mostly have the right class and shape.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "fuzz_support.h"

namespace fuzz {

// SolverParams: gL cm deltaT vT eL vTh vLb dV vRe tRef integralScale eSyn
// gSynScale; a grid of 140 points from -100 to -30 mV.
inline std::vector<double> baseSolverParams() {
  return {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, 0.5, -72.0, 2.0, 1.0, 0.0, 1.0};
}

// floor((vTh - vLb)/dV) as a double: the documented grid size.
inline double gridPoints(const std::vector<double>& p) { return std::floor((p[5] - p[6]) / p[7]); }

// The parameter vector: mostly all 13 entries (or `minimum`), mutated.
inline std::vector<double> solverParams(Reader& in, std::size_t minimum) {
  std::vector<double> p = mutateVector(in, baseSolverParams(), 3);
  if (in.rare(4)) p.resize(minimum);
  if (in.rare(4)) p.resize(in.below(minimum));
  if (in.rare(4)) p.resize(13 + in.below(4), 1.0);
  return p;
}

// The parameter vector as an input array: a column, sometimes a row.
inline mxArray* paramsInput(Reader& in, const std::vector<double>& p) {
  if (in.rare(6)) return randomArray(in);
  return in.rare(20) ? doubleRow(p) : doubleColumn(p);
}

// A scalar input near `value`.
inline mxArray* scalarInput(Reader& in, double value) {
  switch (in.below(40)) {
    case 36: return mxCreateDoubleMatrix(0, 0, mxREAL);
    case 37: return doubleRow({value, value});
    case 38: return randomArray(in);
    case 39: return mxCreateDoubleScalar(interestingValue(in));
    default: return mxCreateDoubleScalar(in.rare(10) ? mutateValue(in, value) : value);
  }
}

// A grid vector of about n elements.
inline mxArray* gridVectorInput(Reader& in, std::size_t n, double value) {
  std::vector<double> v(n, value);
  for (std::size_t k = 0; k < n; k += 1 + in.below(64)) v[k] = value * (0.5 + 0.1 * in.below(10));
  v = mutateVector(in, v, 2);
  switch (in.below(30)) {
    case 26: if (!v.empty()) v.pop_back(); return doubleColumn(v);
    case 27: v.push_back(value); return doubleRow(v);
    case 28: return randomArray(in);
    case 29: return mxCreateSparse(n, 1, 1, mxREAL);
    default: return doubleColumn(v);
  }
}

// A frequency list: mostly a row or column of up to 8 frequencies.
inline mxArray* freqsInput(Reader& in) {
  std::vector<double> f(in.below(9));
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = 0.001 * static_cast<double>(1 + in.below(400));
  f = mutateVector(in, f, 2);
  switch (in.below(16)) {
    case 10: return doubleColumn(f);
    case 11: return doubleMatrix(2, f.size() / 2, f);
    case 12: return mxCreateDoubleMatrix(0, in.below(3), mxREAL);
    case 13: return mxCreateDoubleMatrix(in.below(3), 0, mxREAL);
    case 14: return mxCreateDoubleMatrix(f.size(), 1, mxCOMPLEX);
    case 15: return randomArray(in);
    default: return doubleRow(f);
  }
}

// The documented frequency count of an array: its columns, or its rows when
// it has one column and other than one row.
inline std::size_t frequencyCount(const mxArray* freqs) {
  const std::size_t rows = mxGetM(freqs), columns = mxGetN(freqs);
  return columns == 1 && rows != 1 ? rows : columns;
}

// True when a call with this grid and this many frequencies may be run
// within the fuzzer's budget. NaN or out-of-range sizes are cheap, since the
// gateway must reject them.
inline bool affordable(double n, double nFreq) {
  if (!(n > 0) || n >= 2147483648.0) return true;
  return n <= 20000 && n * (nFreq + 1) <= 2e5;
}

}  // namespace fuzz
