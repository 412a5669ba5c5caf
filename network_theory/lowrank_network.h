// The network stage without the inverse of I - K: the block means of W
// inverted exactly, the fluctuation around them as a series on the mask.
//
// With g_i = A_i q_i/(1 + i omega tauSyn_i), P the N-by-2 indicator of the
// blocks (A: i < nA) and B the 2-by-2 block means of W (over every entry of a
// block, zeros included),
//   K = E + U V^T,  E = diag(g) (W - P B P^T),  U = diag(g) P B,  V = P,
//   M = (I - K)^-1 = R + L S^-1 H^T  (Woodbury),
//   R = (I - E)^-1,  L = R U,  H = R^T V,  S = I - V^T L  (2 by 2).
// Only R applied to vectors is needed for L, H, v = M u and R D conj(H),
// each solved to convergence by the iteration x <- b + E x (a few steps at
// the fluctuation radius rho(E), well below 1 in random networks). Then
//   C = M D M^H + v v^H
//     = R D R^H + Z L^H + L Z^H + L Q L^H + v v^H,
//   Z = R D conj(H) S^-H,  Q = S^-1 H^T D conj(H) S^-H,
// exact but for R D R^H, taken as the series D + E D + D E^H (first order,
// O(1) per synapse) for the synapses and with its second-order terms
// E^2 D + E D E^H + D (E^H)^2 (O(N) each) for the pairs. The second-order
// terms of the synapses (every one, or those of a subset of the rows of W
// where that is dear) give the error the first order expects; the ratio of
// successive steps of the iteration gives rho(E).
//
// Eight frequencies at a time are solved by every thread together (one pass
// over W per step for all of them, in fixed chunks of neurons), then every
// synapse adds those frequencies to its drift integrals, in increasing
// order, from the targets' factors with its kernel multiplied in. The
// results do not depend on the thread count, and the memory grows with the
// synapses and N, not N^2.
#pragma once

#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include "network_cross_power.h"
#include "network_theory.h"
#include "theory_validity.h"

namespace network_theory {

// The branches of the rule that act on a synapse (as network_theory.cpp's
// Branches): both, potentiation only, depression only, neither.
constexpr unsigned char kSeriesBothBranches = 0, kSeriesPotentiationOnly = 1, kSeriesDepressionOnly = 2,
                        kSeriesNoBranch = 3;

// What the series stage reads. susceptibility and spectrum: N by F.
struct SeriesProblem {
  const NetworkModel* model;
  const sims::SimParameters* params;
  const double* freqs;
  std::int32_t nFreq;
  const Complex* susceptibility;
  const double* spectrum;
  const double* rates;             // N
  const unsigned char* branches;   // per synapse
  // The radius of K (seriesRadius): with rho(E) it sets how fast the terms
  // after the first omitted one fall.
  double radiusOfK = 0.0;
  // Above this radius (the larger of radiusOfK and rho(E)) the synapses
  // take the fluctuation's second order too, from low-rank factors of the
  // gains and powers over the frequencies.
  double synapseSecondOrderAbove = kSlowSeriesRadius;
  // At first order the error is stated from the synapses' own second order
  // on every k-th row of W (0: every row where that is cheap, else a
  // stride that keeps it to about a tenth of the stage's work).
  std::int32_t errorRowStride = 0;
};

// What it gives: the pairs' cross-power (K by F) and the synapses' drift
// integrals of C and C0 (as the exact path's), and the report of the path
// with the absolute errors of the drift integrals (made relative by
// finishSeriesReport once the drifts are known).
struct SeriesResult {
  std::vector<Complex> pairCross;
  std::vector<double> total, common;
  NetworkReport report;
  double synapseErrorAbs = 0.0;     // largest over the sample
  double classErrorAbs[4] = {};     // of each class's mean
  // The ranks of the gains' and the powers' factors at second order (0 at first).
  int gainRank = 0, powerRank = 0;
};

// interrupted, solverFailed (the series diverges: rho(E) >= 1; `failure`
// says so), or ok. Throws std::bad_alloc when its arrays do not fit.
Status seriesNetworkStage(const SeriesProblem& problem, int threads, SeriesResult& result, TheoryFailure& failure);

// The relative errors of the report from the absolute ones and the drifts.
void finishSeriesReport(SeriesResult& result, const double classDrift[4], double largestSynapseDrift);

// The largest modulus of the eigenvalues of K(f) over the grid for the
// series path: the two eigenvalues of the block means (det(I - V^T (lambda
// - E)^-1 U) = 0, solved by a few fixed-point steps from the eigenvalues of
// V^T U) at the four frequencies of the largest mean-field eigenvalue, and
// the bulk radius rho(E) there by power steps. O(synapses) per step.
Status seriesRadius(const NetworkModel& model, const double* freqs, std::int32_t nFreq, const Complex* susceptibility,
                    int threads, RadiusAt& result);

// The hosts' words for the paths: 'auto', 'exact', 'series'.
inline const char* networkPathName(NetworkPath path) {
  return path == NetworkPath::exact ? "exact" : path == NetworkPath::series ? "series" : "auto";
}
inline bool networkPathFrom(const char* text, NetworkPath& path) {
  for (NetworkPath p : {NetworkPath::automatic, NetworkPath::exact, NetworkPath::series})
    if (std::strcmp(text, networkPathName(p)) == 0) {
      path = p;
      return true;
    }
  return false;
}

}  // namespace network_theory
