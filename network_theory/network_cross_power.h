// The network part of the theory at one frequency: from the neurons'
// susceptibilities and spectra to the cross-spectra of the spike trains.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "network_theory.h"

namespace network_theory {

using Complex = std::complex<double>;

// What every frequency reads, fixed before the frequency loop.
struct NetworkModel {
  std::int32_t n = 0;
  const double* weights = nullptr;  // W, N by N column-major (positive part of w0)
  bool coupled = false;             // some W is nonzero and coupling is on
  std::vector<double> charge;       // q_i = tauSyn_i - dt
  std::vector<double> tauSyn;
  std::vector<double> commonAmplitude;  // sqrt(c) sigma_i
  // Synapses (w0 != 0) in column-major order: target i, source j.
  std::vector<std::int32_t> synTarget, synSource;
  std::vector<std::int32_t> pairA, pairB;  // the K pairs, 0-based
};

// Per-frequency inputs: A_i and S_i at this frequency.
struct NeuronColumns {
  const Complex* susceptibility;  // N
  const double* spectrum;         // N
};

// Per-frequency results: the pairs' cross-spectra and, for every synapse,
// C_ij (total) and C0_ij (without coupling).
struct FrequencyResult {
  Complex* pairCross;      // K
  Complex* synapseTotal;   // S
  Complex* synapseCommon;  // S
};

// Working matrices of one thread, sized once.
class SpectraWorkspace {
 public:
  explicit SpectraWorkspace(std::int32_t n);
  ~SpectraWorkspace();
  SpectraWorkspace(const SpectraWorkspace&) = delete;
  SpectraWorkspace& operator=(const SpectraWorkspace&) = delete;
  struct Matrices;
  Matrices* m;
};

// Fills `result` for frequency f. Throws std::bad_alloc when memory runs out.
void crossSpectraAt(const NetworkModel& model, double frequency, const NeuronColumns& neurons,
                    SpectraWorkspace& work, const FrequencyResult& result);

}  // namespace network_theory
