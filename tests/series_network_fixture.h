// The two-block network the network stage's series is measured on: 10 %
// random connectivity (or `connectivity`) from the simulation's generator,
// w0 = scale/(connectivity N) on the mask (no self-synapses), biases 1.9 + 0.4 U, noiseD 16, inputCorr
// 0.1; and a caller-owned set of theory outputs for it.
#pragma once

#include <cstdint>
#include <vector>

#include "network_theory.h"
#include "plastnet_fixture.h"
#include "plastnet_kernel.h"
#include "random.h"

namespace fixture {

// Builds a reproducible test network, allocates result buffers for it and runs the theory on the
// pair. seriesNetwork fills the inputs from fixed seeds, SeriesOutputs takes its sizes from that
// network, and runSeriesNetwork passes both on as raw pointers. The network therefore has to
// outlive the call, and the outputs must be built from a network of the same neuron, frequency and
// bin counts.
struct SeriesNetwork {
  std::vector<double> params, bias, noiseD, w0, freqs;
  sims::SimParameters sim;
  sims::SimSizes sizes;
};

inline SeriesNetwork seriesNetwork(std::int32_t n, double scale = 0.5, std::int32_t nFreq = 0,
                                   double connectivity = 0.1) {
  SeriesNetwork net;
  net.params = simParams();
  double* p = net.params.data();
  p[sims::kInputCorr] = 0.1;
  p[sims::kTMax] = 20000;
  p[sims::kTBurn] = 1000;
  // An odd n gives the extra neuron to A, so the two blocks still add up to n, the length of bias
  // and noiseD.
  p[sims::kNA] = n - n / 2;
  p[sims::kNB] = n / 2;
  p[sims::kMaxLag] = 50;
  // Reads the entries set above, so later changes to p would not reach sim or sizes.
  sims::readSimSetup(p, &net.sim, &net.sizes);
  net.bias.resize(n);
  sims::drawUniforms(sims::stateWordFromSeed(5), net.bias.data(), net.bias.size());
  for (double& b : net.bias) b = 1.9 + 0.4 * b;
  net.noiseD.assign(n, 16.0);
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  net.w0.assign(nn, 0.0);
  sims::drawUniforms(sims::stateWordFromSeed(17), net.w0.data(), nn);
  const double w = scale / (connectivity * n);
  // Each uniform draw is replaced in place by its weight. Multiples of n + 1 are the diagonal: for
  // n = 4, elements 0, 5, 10 and 15 stay zero.
  for (std::size_t e = 0; e < nn; ++e) net.w0[e] = net.w0[e] < connectivity && e % (n + 1) != 0 ? w : 0.0;
  if (nFreq <= 0) {
    // The first call, with a null buffer, only supplies the count; the second fills the list.
    net.freqs.resize(network_theory::defaultFrequencies(net.sim.dt, nullptr));
    network_theory::defaultFrequencies(net.sim.dt, net.freqs.data());
  } else {
    // Dense where the drift integrals live (below 0.2 cycles/ms), sparse above.
    for (std::int32_t k = 0; k < nFreq; ++k) {
      const double x = (k + 0.5) / nFreq;
      // With nFreq = 4, x is 0.125, 0.375, 0.625, 0.875, giving about 0.010, 0.213, 0.979 and
      // 2.682.
      net.freqs.push_back(0.002 + 4.0 * x * x * x);
    }
  }
  return net;
}

// Every output of one call, sized for `net` and the default 3 pairs.
struct SeriesOutputs {
  std::vector<double> perNeuron, planes, pairPlanes, lagged, drift, classes;
  double iterations = 0.0;
  network_theory::TheoryOutputs out{};
  network_theory::TheoryFailure failure{};
  network_theory::TheoryReport report;

  // The pointers in `out` refer to this object's own vectors, which must not be resized
  // afterwards.
  SeriesOutputs(const SeriesNetwork& net, bool synapseDrift = true) {
    const std::size_t n = net.bias.size(), f = net.freqs.size();
    const std::size_t columns = 2 * static_cast<std::size_t>(net.sizes.nBins) + 1;
    perNeuron.resize(3 * n);
    planes.resize(3 * n * f);
    pairPlanes.resize(6 * f);
    // One row of lags, then three each for covariance and correlogram.
    lagged.resize(7 * columns);
    if (synapseDrift) drift.resize(n * n);
    classes.resize(20);
    out.failure = &failure;
    out.rates = perNeuron.data();
    out.muEff = out.rates + n;
    out.noiseEff = out.muEff + n;
    out.spectrum = planes.data();
    out.suscRe = out.spectrum + n * f;
    out.suscIm = out.suscRe + n * f;
    out.crossRe = pairPlanes.data();
    out.crossIm = out.crossRe + 3 * f;
    out.lags = lagged.data();
    out.covariance = out.lags + columns;
    out.correlogram = out.covariance + 3 * columns;
    // Without synapseDrift the vector stays empty and the kernel gets a null pointer.
    out.synapseDrift = synapseDrift ? drift.data() : nullptr;
    out.classDrift = classes.data();
    out.classRate = out.classDrift + 4;
    out.classCommon = out.classRate + 4;
    out.classCoupling = out.classCommon + 4;
    out.classCount = out.classCoupling + 4;
    out.iterations = &iterations;
    out.report = &report;
  }
};

inline network_theory::Status runSeriesNetwork(const SeriesNetwork& net, const network_theory::TheorySettings& s,
                                               SeriesOutputs& o) {
  // Three pairs, matching the factor 3 in the cross, covariance and correlogram buffers.
  static const std::int32_t pairs[6] = {0, 0, 1, 1, 2, 2};
  const network_theory::TheoryInputs in{&net.sim, &net.sizes, net.bias.data(), net.noiseD.data(), net.w0.data(),
                                        net.freqs.data(), static_cast<std::int32_t>(net.freqs.size()), pairs, 3};
  return network_theory::runNetworkTheory(in, s, o.out);
}

}  // namespace fixture
