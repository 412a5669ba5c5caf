// The network part of the theory at one frequency: from the neurons'
// susceptibilities and spectra to the cross-spectra of the spike trains.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

#include "network_theory.h"

namespace network_theory {

using Complex = std::complex<double>;

struct SecondOrderSource;
struct MixedSource;

// What every frequency reads, fixed before the frequency loop.
struct NetworkModel {
  std::int32_t n = 0;
  const double* weights = nullptr;  // W, N by N column-major (positive part of w0); null for the series
  bool coupled = false;             // some W is nonzero and coupling is on
  std::vector<double> charge;       // q_i = tauSyn_i - dt
  std::vector<double> tauSyn;
  std::vector<double> commonAmplitude;  // sqrt(c) sigma_i
  // Synapses (w0 != 0) in column-major order: target i, source j.
  std::vector<std::int32_t> synTarget, synSource;
  std::vector<double> synWeight;  // W of each synapse (0 where w0 < 0)
  std::vector<double> synW0;      // w0 of each synapse
  std::int32_t nA = 0;            // neurons of block A (0 ... nA-1)
  std::vector<std::int32_t> pairA, pairB;  // the K pairs, 0-based
  // Order 2: the common input's second-order source (second_order_common.h);
  // null at order 1.
  const SecondOrderSource* secondOrder = nullptr;
  // Each synapse's pair (target, source) among the K pairs, or -1: its
  // total is then the pair's, not computed twice. Empty: none listed.
  std::vector<std::int64_t> synapsePair;
  // 0: the propagator (I - K)^-1 by LU at every frequency. Above 0: by its
  // power series I + K + ... + K^m wherever the bound on what the series
  // leaves out, kappa^(m+1)/(1 - kappa) of (I - K)^-1 for the row-sum norm
  // kappa of K, is at most powerTolerance within kMostPowerTerms terms
  // (each costs a multiply-add of a row per synapse, N S in all, against
  // about N^3 for the LU and inverse).
  double powerTolerance = 0.0;
  // The mixed term of the common input and the synapses (MixedSource);
  // null leaves it out. The exact path only.
  const MixedSource* mixed = nullptr;
};

// The second-order source of the common input, of rank G (the distinct
// operating points): C2_ab = b_a b_b Pi_{g(a) g(b)}(f) for a != b, with
// b_a = c sigma_a^2. Its diagonal is left out (the full power density S_a
// holds every order of a neuron with itself), so the source is
// B Pi B^T - diag(b_a^2 Pi_{g(a) g(a)}), B_ag = b_a [g(a) = g].
struct SecondOrderSource {
  std::int32_t groups = 0;
  std::vector<std::int32_t> groupOf;  // N
  std::vector<double> weight;         // b_a, N
  std::vector<Complex> pi;            // G by G (column-major) by F
  std::vector<double> freqs;          // the F frequencies of pi
  const Complex* at(std::int32_t f) const { return pi.data() + static_cast<std::size_t>(groups) * groups * f; }
  // Pi at one of `freqs`, found by its value; null at any other.
  const Complex* atFrequency(double frequency) const;
};
constexpr std::int32_t kMostPowerTerms = 12;

// The mixed second-order source of the common input and the synapses: for
// the synapse s (target i, source j) x_s = factor_s chi_{class_s}(f) at
// (i, j) and conj(x_s) at (j, i) (second_order_common.h), carried through
// the coupling as M X M^H. chi is classes by F (column-major in classes).
struct MixedSource {
  std::int32_t classes = 0;
  std::vector<std::int32_t> classOf;  // per synapse of the model
  std::vector<double> factor;         // per synapse: c sigma_i sigma_j W_ij
  std::vector<Complex> chi;           // classes by F
  std::vector<double> freqs;          // the F frequencies of chi
  std::vector<std::int64_t> reverse;  // per synapse: that of i -> j, or -1 (indexReverse)
  // chi at one of `freqs`, found by its value; null at any other.
  const Complex* atFrequency(double frequency) const;
  // X_ij at chi = atFrequency(f): the synapses j -> i and i -> j.
  // For any i, j (a pass over the synapses).
  Complex entry(const NetworkModel& model, const Complex* chi, std::int32_t i, std::int32_t j) const;
  // For the synapse s: x_s and the conj of its reverse's.
  Complex atSynapse(const Complex* chi, std::size_t s) const;
  void indexReverse(const NetworkModel& model);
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

// Asked between blocks of one frequency's work, a few times a second at
// most: true stops the frequency unfinished. It runs on the thread that
// computes the frequency.
using StopRequest = std::function<bool()>;

// Fills `result` for frequency f, or returns false (nothing meaningful
// filled) when `stop` asked to. Up to kBlockedFrom neurons the propagator
// is inverted in one piece (about 0.1 s at most); from there on in blocks
// of a fraction of a second each, with `stop` asked between them. Throws
// std::bad_alloc when memory runs out.
constexpr std::int32_t kBlockedFrom = 320;
bool crossSpectraAt(const NetworkModel& model, double frequency, const NeuronColumns& neurons,
                    SpectraWorkspace& work, const FrequencyResult& result, const StopRequest& stop);

// The inverse of the n-by-n row-major matrix `a` (overwritten by its LU
// factors) into `inverse`, by a blocked LU with partial pivoting and
// triangular solves in blocks of columns, `stop` asked between blocks.
// false when stopped. For tests and for crossSpectraAt.
bool invertInBlocks(Complex* a, Complex* inverse, std::int32_t n, const StopRequest& stop);

}  // namespace network_theory
