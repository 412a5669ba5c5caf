// Fourier transform of the inter-spike-interval density of one EIF neuron
// under white noise, on the lower-anchored grid.
#pragma once

#include "grid_coefficients.h"

namespace solvers {

struct IsiInputs {
  const double* params;  // the first 10 SolverParams
  double muIn, sigma2;
  const double* freqs;  // nFreq frequencies, cycles per time unit
  std::int32_t nFreq;
  GridSize grid;
};

// Grid points times frequencies per thread from which threads pay for their
// start (measured: a second thread gains from about twice this).
constexpr double kIsiWorkPerThread = 1.0e5;

// `threads` = 0 lets the call choose (the hardware's threads, capped by
// EIF_NUM_THREADS, one for small calls); a positive count is used as given
// (at most one per pair of frequencies). The outputs are the same for every
// count. Working memory: aCoef and bCoef, 16*n bytes, whatever the count.
Status transformIsi(const IsiInputs& in, ComplexColumn isiTransform, int threads = 0);

// The same transform, the same bits, for a thread other than the host's:
// the frequencies one batch after another on the calling thread, the
// coefficients in the caller's aCoef and bCoef (n doubles each); neither an
// interrupt nor memory is asked of the host.
Status transformIsiQuietly(const IsiInputs& in, ComplexColumn isiTransform, double* aCoef, double* bCoef);

}  // namespace solvers
