// From the frequency domain to plastnet's lag axis: the correlogram columns'
// exact lag steps, Filon's rule for the inverse transforms, and the STDP
// kernel of the simulation's step rule.
#include <cmath>

#include "grid_coefficients.h"
#include "network_theory.h"

namespace network_theory {

namespace {

using Complex = std::complex<double>;

// E0 = integral_0^1 exp(i phi u) du and E1 = integral_0^1 u exp(i phi u) du;
// by their series where the closed forms cancel.
struct FilonWeights {
  Complex e0, e1;
};

FilonWeights filonWeights(double phi) {
  const Complex iPhi(0.0, phi);
  if (std::fabs(phi) < 0.1) {
    Complex e0(0.0, 0.0), e1(0.0, 0.0), power(1.0, 0.0);
    double factorial = 1.0;  // n!
    for (int n = 0; n <= 10; ++n) {
      e0 += power / (factorial * (n + 1));
      e1 += power / (factorial * (n + 2));
      power *= iPhi;
      factorial *= n + 1;
    }
    return {e0, e1};
  }
  const Complex phasor = std::exp(iPhi);
  const Complex e0 = (phasor - 1.0) / iPhi;
  return {e0, phasor / iPhi + (phasor - 1.0) / (phi * phi)};
}

}  // namespace

double hermitianTransform(const double* freqs, const Complex* g, std::int32_t nFreq, double k) {
  if (nFreq <= 0) return 0.0;
  // Constant from 0 to the first frequency.
  Complex sum = g[0] * freqs[0] * filonWeights(k * freqs[0]).e0;
  for (std::int32_t m = 0; m + 1 < nFreq; ++m) {
    const double h = freqs[m + 1] - freqs[m];
    const FilonWeights w = filonWeights(k * h);
    sum += h * std::exp(Complex(0.0, k * freqs[m])) * (g[m] * (w.e0 - w.e1) + g[m + 1] * w.e1);
  }
  // The negative frequencies give the conjugate.
  return 2.0 * sum.real();
}

ColumnLags columnLags(const sims::SimSizes& z, std::int32_t column) {
  const std::int32_t bin = column - z.nBins;
  ColumnLags lags{0, -1};
  bool any = false;
  auto take = [&](std::int32_t d) {
    if (!any || d < lags.first) lags.first = d;
    if (!any || d > lags.last) lags.last = d;
    any = true;
  };
  // Non-negative lags reach ringLength - 1 steps and go to the positive side
  // (the centre column for bin 0); negative lags reach ringLength - 2 steps.
  if (bin >= 0)
    for (std::int32_t d = 0; d < z.ringLength; ++d)
      if (sims::positiveLagBin(d, z.stepsPerBin) == bin) take(d);
  if (bin <= 0)
    for (std::int32_t d = 1; d <= z.ringLength - 2; ++d)
      if (sims::negativeLagBin(d, z.stepsPerBin) == -bin) take(-d);
  return lags;
}

Complex stdpKernel(const sims::SimParameters& p, PairOrder order, double frequency) {
  const double omega = solvers::angularFrequency(frequency);
  const double theta = omega * p.dt;
  const double half = 0.5 * theta;
  const double boxAverage = half == 0.0 ? 1.0 : std::sin(half) / half;
  const Complex forward = std::exp(Complex(0.0, theta));   // one step of positive lag
  const Complex backward = std::conj(forward);
  const double rhoPlus = 1.0 - p.dt / p.tauPlus;
  const double rhoMinus = 1.0 - p.dt / p.tauMinus;
  // sum over m >= 0 of rho^m z^m = 1/(1 - rho z)
  const Complex potentiation = 1.0 / (1.0 - rhoPlus * forward);
  const Complex depression = 1.0 / (1.0 - rhoMinus * backward);
  Complex sum;
  switch (order) {
    case PairOrder::preBelowPost:  // potentiation from lag 0 on, depression from lag -1
      sum = p.etaPlus * potentiation + p.etaMinus * backward * depression;
      break;
    case PairOrder::preAbovePost:  // potentiation from lag 1 on, depression from lag 0
      sum = p.etaPlus * forward * potentiation + p.etaMinus * depression;
      break;
    case PairOrder::self:  // both updates for every earlier spike of the neuron, lags 1, 2, ...
      sum = p.etaPlus * rhoPlus * forward / (1.0 - rhoPlus * forward) +
            p.etaMinus * rhoMinus * forward / (1.0 - rhoMinus * forward);
      break;
  }
  return (p.dt * boxAverage) * sum;
}

std::int32_t defaultFrequencies(double dt, double* freqs) {
  const double top = std::fmin(5.0, 0.5 / dt);
  struct Band {
    double end, width;
  };
  const Band bands[3] = {{0.2, 0.002}, {1.0, 0.01}, {top, 0.05}};
  std::int32_t count = 0;
  double start = 0.0;
  for (const Band& band : bands) {
    const double end = std::fmin(band.end, top);
    const std::int32_t cells = static_cast<std::int32_t>(std::floor((end - start) / band.width + 0.5));
    for (std::int32_t c = 0; c < cells; ++c) {
      if (freqs) freqs[count] = start + (c + 0.5) * band.width;
      ++count;
    }
    start += cells * band.width;
    if (start >= top) break;
  }
  return count;
}

}  // namespace network_theory
