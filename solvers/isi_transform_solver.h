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

Status transformIsi(const IsiInputs& in, ComplexColumn isiTransform);

// What one frequency needs besides the frequency itself. The coefficient
// arrays are shared read-only by every frequency.
struct IsiModel {
  GridSize grid;
  double dV, tRef, tau;
  const double* aCoef;
  const double* bCoef;
};

// Entries first .. last-1 of the transform. Needs no scratch, so ranges may
// run side by side.
void transformFrequencyRange(const IsiModel& model, const double* freqs, std::int32_t first,
                             std::int32_t last, ComplexColumn isiTransform);

}  // namespace solvers
