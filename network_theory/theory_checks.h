// What the network theory means something for, beyond what plastnet itself
// refuses. Every host of the theory (the MEX gateway, a Python binding)
// calls these before it reads the data, so that all refuse the same values
// with the same words. No host header is needed.
#pragma once

#include <cstdint>

#include "network_theory.h"
#include "plastnet_kernel.h"
#include "solver_domains.h"

namespace network_theory {

// The solvers' check result: ok, or a message naming what is wrong.
using TheoryCheck = solvers::DomainCheck;

// SimParams already read by sims::readSimSetup: the synaptic and trace time
// constants above dt (the charge tauSyn - dt and the traces' decay per step
// must be positive), inputCorr from 0 to 1, a counted span tMax - tBurn
// longer than the longest lag of the correlograms (as plastnet_covariance
// asks: the counts of a longer lag span nothing).
TheoryCheck checkTheoryModel(const sims::SimParameters& p, const sims::SimSizes& sizes);

// bias finite, noiseD positive and finite (the theory needs noise), w0 finite
// (null: a sparse w0, whose values sims::checkSparseWeights checks).
TheoryCheck checkTheoryInputs(const double* bias, const double* noiseD, const double* w0, std::int32_t n);

// The solvers' grid for the neuron of SimParams (vLb below vRe, a reset
// below the top point), the fixed-point settings, and the thread count.
TheoryCheck checkTheorySettings(const sims::SimParameters& p, const TheorySettings& s);

// Frequencies finite, increasing and from kLowestFrequency up; pairs (0-based, K by 2
// column-major) within 0 ... n - 1.
constexpr double kLowestFrequency = 1e-100;
TheoryCheck checkTheoryGrid(const double* freqs, std::int32_t nFreq);
TheoryCheck checkTheoryPairs(const std::int32_t* pairs, std::int32_t nPairs, std::int32_t n);

// The solvers' parameter vector of the neuron of SimParams on the theory's grid.
void solverParamsOf(const sims::SimParameters& p, const TheorySettings& s, double params[13]);

}  // namespace network_theory
