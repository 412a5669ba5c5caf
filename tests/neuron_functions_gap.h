// How far one set of single-neuron functions lies from another (the
// interpolated or cached ones from the exact solves), for the tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "theory_stages.h"

namespace fixture {

// The largest gap of `got` to `exact` over neurons and frequencies, each
// relative to the function's largest modulus at its frequency.
inline double largestGap(const network_theory::stages::NeuronFunctions& got,
                         const network_theory::stages::NeuronFunctions& exact, std::int32_t n, std::int32_t nFreq) {
  double gap = 0.0;
  for (std::int32_t f = 0; f < nFreq; ++f) {
    double scaleA = 0.0, scaleS = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
      scaleA = std::fmax(scaleA, std::abs(exact.susceptibility[i + static_cast<std::size_t>(n) * f]));
      scaleS = std::fmax(scaleS, exact.spectrum[i + static_cast<std::size_t>(n) * f]);
    }
    for (std::int32_t i = 0; i < n; ++i) {
      const std::size_t at = i + static_cast<std::size_t>(n) * f;
      gap = std::fmax(gap, std::abs(got.susceptibility[at] - exact.susceptibility[at]) / scaleA);
      gap = std::fmax(gap, std::fabs(got.spectrum[at] - exact.spectrum[at]) / scaleS);
    }
  }
  return gap;
}

}  // namespace fixture
