// The lag stage's transforms: from a spectrum on the frequency grid to every
// lag step of plastnet's correlograms at once.
//
// Filon's sum of hermitianTransform costs the grid's F frequencies at every
// one of the D lag steps. On a uniform run of the grid, f_m = a + j h, the
// sum over its cells at lag step d is sum_j x_j W^(d j) with W = exp(i theta),
// theta = 2 pi dt h: a chirp-z transform, computed for blocks of lags by a
// convolution of chirps (Bluestein) through power-of-two FFTs, so that the
// whole grid costs about (F + D) log(F + D). Cells outside such runs are
// summed directly. Every phase that grows with d or j is formed from its
// integer factor and a fixed step, the product split exactly into two
// doubles, so that the transforms keep the accuracy of the direct sum at
// every lag.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "network_theory.h"

namespace network_theory {

// Every column's lag steps at once (columnLags for c = 0 ... 2*nBins), in
// one pass over the ring. interrupted when the user asks to stop.
Status allColumnLags(const sims::SimSizes& sizes, std::vector<ColumnLags>& columns);

// The longest lag step |d| that any column collects.
std::int32_t longestLagStep(const sims::SimSizes& sizes);

class LagTransform {
 public:
  // The grid (positive, increasing) and the lag steps first ... last of
  // step dt. Throws std::bad_alloc when its tables do not fit.
  LagTransform(const double* freqs, std::int32_t nFreq, double dt, std::int32_t first, std::int32_t last);

  // out[d - first] = hermitianTransform(freqs, g, nFreq, angularFrequency(d dt))
  // for every step d, to within rounding. Runs on the calling thread and
  // looks for Ctrl-C every few milliseconds: interrupted, or ok. Throws
  // std::bad_alloc when its working arrays do not fit.
  Status apply(const std::complex<double>* g, double* out) const;

  // Cells summed by the chirp transforms (the rest directly), for tests.
  std::int32_t cellsInRuns() const;

  // The bytes apply() takes, for a message when they do not fit.
  double workingBytes() const;

  struct Run {
    std::int32_t start;  // first grid point
    std::int32_t cells;  // J: points start ... start + J
    double step;         // h
    std::int32_t fftSize, block;  // L, and the lags of one block (B <= L - J + 1)
  };

 private:
  using Complex = std::complex<double>;
  // One run's FFT buffers, and the chirp of its results.
  struct Scratch {
    std::vector<Complex> x, y, kernel, post;
  };
  Status addBoundary(const Complex* g, Complex* sums) const;
  Status addDirectCells(const Complex* g, Complex* sums) const;
  Status addRun(const Run& run, const Complex* g, Complex* sums, Scratch& scratch) const;

  const double* freqs_;
  std::int32_t nFreq_;
  double dt_;
  std::int32_t first_, last_;
  std::vector<Run> runs_;
  std::vector<std::int32_t> directCells_;  // cell m lies between points m and m + 1
  std::int32_t largestFft_ = 0;
  std::vector<Complex> twiddles_;  // exp(-2 pi i k / largestFft_), k < largestFft_/2
};

}  // namespace network_theory
