// Linear response of one EIF neuron under white noise, around its stationary
// state, to a weak modulation of the input current: rate, conductance level
// (relaxing toward a density average of wGrid) and mean membrane voltage.
#pragma once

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

Status respondLinearly(const ResponseInputs& in, const ResponseColumns& out);

// Everything a frequency reads besides the frequency itself, shared
// read-only by all frequencies.
struct ResponseModel {
  GridSize grid;
  GridWalk lowerGrid;      // start of the walk up from vLb
  GridWalk thresholdGrid;  // start of the walk down from vTh
  double dV, tRef, tau, vTh, vThMinusVRe, eSyn, gIn, integralScale, r0;
  double muAmpOverGL, gSynOverGL;
  double relaxRate;  // the same at every frequency
  const double* aCoef;
  const double* bCoef;
  const double* wGrid;
  const double* pUnit;
};

// Per-frequency densities of the three solutions, n each; the grid pass
// overwrites pMu and pG with the full density responses.
struct ResponseScratch {
  Complex* pFree;
  Complex* pMu;
  Complex* pG;
};

// Entries first .. last-1 of the three outputs. Ranges with scratch of their
// own may run side by side.
void respondFrequencyRange(const ResponseModel& model, const ResponseScratch& scratch,
                           const double* freqs, std::int32_t first, std::int32_t last,
                           const ResponseColumns& out);

}  // namespace solvers
