// Small networks for the plastnet tests: a realistic parameter vector that
// single entries can be changed in, and inputs sized to match.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "plastnet_kernel.h"

namespace fixture {

// SimParams (0-based). Times in ms, potentials in mV, cm = 1.
inline std::vector<double> simParams() {
  std::vector<double> p(sims::kSimParamCount, 0.0);
  p[sims::kGL] = 0.1;
  p[sims::kDeltaT] = 1.4;
  p[sims::kVT] = -48.0;
  p[sims::kEL] = -72.0;
  p[sims::kCm] = 1.0;
  p[sims::kVTh] = -30.0;
  p[sims::kVRe] = -72.0;
  p[sims::kTRef] = 2.0;
  p[sims::kInputCorr] = 0.3;
  p[sims::kTMax] = 60.0;
  p[sims::kTBurn] = 20.0;
  p[sims::kDt] = 0.1;
  p[sims::kNB] = 2.0;
  p[sims::kNA] = 2.0;
  p[sims::kTauSynA] = 5.0;
  p[sims::kTauSynB] = 8.0;
  p[sims::kWMax] = 1.0;
  p[sims::kEtaPlus] = 0.05;
  p[sims::kEtaMinus] = -0.04;
  p[sims::kTauMinus] = 20.0;
  p[sims::kTauPlus] = 15.0;
  p[sims::kMaxLag] = 5.0;
  p[sims::kBinWidth] = 1.0;
  p[sims::kSnapInterval] = 10.0;
  return p;
}

inline std::int32_t neurons(const std::vector<double>& p) {
  return static_cast<std::int32_t>(p[sims::kNB]) + static_cast<std::int32_t>(p[sims::kNA]);
}

// A dense weight pattern with self-synapses, a negative entry and a NaN-free
// mix of strengths, for N neurons.
inline std::vector<double> mixedWeights(std::int32_t n) {
  std::vector<double> w(static_cast<std::size_t>(n) * n, 0.0);
  for (std::int32_t j = 0; j < n; ++j)
    for (std::int32_t i = 0; i < n; ++i)
      if ((i * 7 + j * 3) % 4 != 0) w[i + n * j] = 0.2 + 0.1 * ((i + 2 * j) % 5);
  if (n > 2) w[2 + n * 1] = -0.3;
  return w;
}

// FNV-1a over the bytes of an array of doubles: a checksum of every bit.
inline std::uint64_t checksum(const double* values, std::size_t count, std::uint64_t hash = 1469598103934665603ull) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(values);
  for (std::size_t b = 0; b < count * sizeof(double); ++b) {
    hash ^= bytes[b];
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace fixture
