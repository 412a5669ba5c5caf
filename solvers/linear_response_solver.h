// Linear response of one EIF neuron under white noise, around its stationary
// state, to a weak modulation of the input current: rate, conductance level
// (relaxing toward a density average of wGrid) and mean membrane voltage.
#pragma once

#include <memory>

#include "grid_coefficients.h"

namespace solvers {

struct ResponseInputs {
  const double* params;  // the 13 SolverParams
  double gIn, muIn, sigma2;
  const double* wGrid;  // n doubles
  double muAmp, r0;
  const double* p0;     // n doubles, the stationary density
  const double* pUnit;  // n doubles, the stationary density per unit threshold flux
  const double* freqs;  // nFreq frequencies, cycles per time unit
  std::int32_t nFreq;
  GridSize grid;
};

struct ResponseColumns {
  ComplexColumn rateResp, gResp, vMeanResp;
};

// Grid points times frequencies per thread from which threads pay for their
// start (measured on a 15-core virtual machine: at n = 7000 a second thread
// loses at 20 frequencies and gains little at 40).
constexpr double kResponseWorkPerThread = 1.5e5;

// `threads` = 0 lets the call choose (the hardware's threads, capped by
// EIF_NUM_THREADS, one for small calls); a positive count is used as given
// (at most one per four frequencies). The outputs are the same for every
// count. Working memory, in bytes: 48*n for the coefficients and the
// frequency-independent terms, and 192*n for each thread.
Status respondLinearly(const ResponseInputs& in, const ResponseColumns& out, int threads = 0);

// Working memory of respondLinearlyQuietly (240*n bytes), kept by the
// caller from one call to the next.
struct ResponseWorkspace {
  struct Arrays;
  std::unique_ptr<Arrays> arrays;
  ResponseWorkspace();
  ~ResponseWorkspace();
};

// The same response, the same bits, for a thread other than the host's: the
// frequencies one batch after another on the calling thread, the memory
// from `work` (std::bad_alloc where it cannot grow); neither an interrupt
// nor memory is asked of the host.
Status respondLinearlyQuietly(const ResponseInputs& in, const ResponseColumns& out, ResponseWorkspace& work);

}  // namespace solvers
