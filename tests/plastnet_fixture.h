// Small networks for the plastnet tests: a realistic parameter vector that
// single entries can be changed in, and inputs sized to match.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace fixture {

// SimParams (0-based). Times in ms, potentials in mV, cm = 1.
inline std::vector<double> simParams() {
  std::vector<double> p(35, 0.0);
  p[0] = 0.1;     // gL
  p[1] = 1.4;     // deltaT
  p[2] = -48.0;   // vT
  p[3] = -72.0;   // eL
  p[4] = 1.0;     // cm
  p[5] = -30.0;   // vTh
  p[6] = -72.0;   // vRe
  p[7] = 2.0;     // tRef
  p[13] = 0.3;    // inputCorr
  p[14] = 60.0;   // tMax
  p[15] = 20.0;   // tBurn
  p[16] = 0.1;    // dt
  p[17] = 2.0;    // nB
  p[18] = 2.0;    // nA
  p[19] = 5.0;    // tauSynA
  p[20] = 8.0;    // tauSynB
  p[22] = 1.0;    // wMax
  p[26] = 0.05;   // etaPlus
  p[27] = -0.04;  // etaMinus
  p[28] = 20.0;   // tauMinus
  p[29] = 15.0;   // tauPlus
  p[32] = 5.0;    // maxLag
  p[33] = 1.0;    // binWidth
  p[34] = 10.0;   // snapInterval
  return p;
}

inline std::int32_t neurons(const std::vector<double>& p) {
  return static_cast<std::int32_t>(p[17]) + static_cast<std::int32_t>(p[18]);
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
