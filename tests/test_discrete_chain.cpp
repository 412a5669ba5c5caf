// The discrete-time neuron: against the simulation it describes, against
// the continuum solvers in the limit of small steps, and its own identities.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <complex>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "discrete_chain.h"
#include "linear_response_solver.h"
#include "plastnet_fixture.h"
#include "plastnet_kernel.h"
#include "stationary_solver.h"

namespace {

// The default neuron of simparams on a grid of 0.05 mV from -100 mV.
std::vector<double> solverParams(double dV = 0.05) {
  return {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, dV, -72.0, 2.0, 1.0, 0.0, 0.0};
}

struct Chain {
  std::vector<double> params;
  solvers::DiscreteChain chain;
};

Chain makeChain(double muIn, double sigma2, double dt, solvers::RampEnd end = solvers::RampEnd::wholeSteps,
                solvers::ChainExponential exponential = solvers::ChainExponential::simulation,
                std::vector<double> params = solverParams()) {
  Chain c{params, {}};
  c.chain.params = c.params.data();
  c.chain.muIn = muIn;
  c.chain.sigma2 = sigma2;
  c.chain.dt = dt;
  c.chain.ramp = solvers::rampOf(c.params.data(), dt, end);
  c.chain.exponential = exponential;
  EXPECT_EQ(solvers::sizeGrid(c.params.data(), c.chain.grid), solvers::GridProblem::none);
  return c;
}

solvers::ChainStationary stationary(const Chain& c, std::vector<double>* density = nullptr) {
  std::vector<double> p0(static_cast<std::size_t>(c.chain.grid.n));
  solvers::ChainStationary out{};
  EXPECT_TRUE(solvers::checkChain(c.chain).ok) << solvers::checkChain(c.chain).message;
  EXPECT_EQ(solvers::solveChainStationary(c.chain, p0.data(), out), solvers::Status::ok);
  if (density != nullptr) *density = p0;
  return out;
}

struct Spectra {
  std::vector<double> rateRe, rateIm, isiRe, isiIm;
};

Spectra frequencies(const Chain& c, const std::vector<double>& freqs) {
  const std::size_t nf = freqs.size();
  Spectra s{std::vector<double>(nf), std::vector<double>(nf), std::vector<double>(nf), std::vector<double>(nf)};
  EXPECT_EQ(solvers::solveChainFrequencies(c.chain, freqs.data(), static_cast<std::int32_t>(nf),
                                           {s.rateRe.data(), s.rateIm.data()}, {s.isiRe.data(), s.isiIm.data()}),
            solvers::Status::ok);
  return s;
}

double continuumRate(double muIn, double sigma2, const std::vector<double>& params) {
  solvers::GridSize grid;
  EXPECT_EQ(solvers::sizeGrid(params.data(), grid), solvers::GridProblem::none);
  const auto n = static_cast<std::size_t>(grid.n);
  std::vector<double> w(n, 0.0), p0(n), pUnit(n), j0(n);
  double r0 = 0.0, meanW = 0.0;
  const solvers::StationaryInputs in{params.data(), 0.0, muIn, sigma2, w.data(), grid};
  EXPECT_EQ(solvers::solveStationary(in, {p0.data(), pUnit.data(), j0.data(), &r0, &meanW}), solvers::Status::ok);
  return r0;
}

// ---------------------------------------------------------------------------
// Against the simulation: many unconnected neurons, each with its own bias,
// on plastnet's 'steps' clock (tRef = 2, the chain's wholeSteps ramp) or on
// its 'time' clock with tRef = 2 + 0.4 dt, off the multiples of dt, where
// that clock holds floor(tRef/dt) + 1 steps whatever t is (the chain's
// fullRamp, one step longer than round(tRef/dt)).
struct Clock {
  bool fullRamp;
  double tRef(double dt) const { return fullRamp ? 2.0 + 0.4 * dt : 2.0; }
};
constexpr Clock kStepsClock{false};

// The chain of the neuron that the simulation runs on `clock`.
Chain clockChain(double muIn, double sigma2, double dt, Clock clock) {
  std::vector<double> params = solverParams();
  params[solvers::kTRef] = clock.tRef(dt);
  return makeChain(muIn, sigma2, dt, clock.fullRamp ? solvers::RampEnd::fullRamp : solvers::RampEnd::wholeSteps,
                   solvers::ChainExponential::simulation, params);
}

// Rates of the neurons after a burn-in of 200 ms; the spikes after it into
// `spikes` and the common-noise record into `common` when given.
std::vector<double> simulatedRates(const std::vector<double>& bias, double sigma2, double dt, double tMax,
                                   double seed, sims::SpikeTimes* spikes = nullptr, double inputCorr = 0.0,
                                   std::vector<double>* commonNoise = nullptr, Clock clock = kStepsClock) {
  const auto n = static_cast<std::int32_t>(bias.size());
  std::vector<double> raw(sims::kSimParamCount, 0.0);
  raw[sims::kGL] = 0.1;
  raw[sims::kDeltaT] = 1.4;
  raw[sims::kVT] = -48.0;
  raw[sims::kEL] = -72.0;
  raw[sims::kCm] = 1.0;
  raw[sims::kVTh] = -30.0;
  raw[sims::kVRe] = -72.0;
  raw[sims::kTRef] = clock.tRef(dt);
  raw[sims::kTMax] = tMax;
  raw[sims::kTBurn] = 200.0;
  raw[sims::kInputCorr] = inputCorr;
  raw[sims::kDt] = dt;
  raw[sims::kNA] = n;
  raw[sims::kTauSynA] = raw[sims::kTauSynB] = 5.0;
  raw[sims::kTauMinus] = raw[sims::kTauPlus] = 20.0;
  raw[sims::kMaxLag] = 10.0;
  raw[sims::kBinWidth] = 2.0;
  raw[sims::kSnapInterval] = tMax;
  sims::SimParameters p;
  sims::SimSizes z;
  const sims::SimSetupCheck setup = sims::readSimSetup(raw.data(), &p, &z);
  EXPECT_TRUE(setup.ok) << setup.message;
  std::vector<double> noiseD(n, sigma2), rates(n), common(z.nSteps);
  std::vector<std::int64_t> columnStart(n + 1, 0);
  sims::SimInputs in{seed, bias.data(), noiseD.data(), nullptr};
  in.w0Sparse.columnStart = columnStart.data();
  sims::SimOutputs out{common.data(), nullptr, rates.data(), nullptr};
  sims::SimOptions options;
  options.refractory = clock.fullRamp ? sims::RefractoryClock::elapsedTime : sims::RefractoryClock::wholeSteps;
  options.spikeTimes = spikes;
  EXPECT_EQ(sims::runPlastnet(p, z, in, out, options), sims::SimStatus::ok);
  // The rate output divides the spikes after tBurn by tMax.
  for (double& r : rates) r *= tMax / (tMax - raw[sims::kTBurn]);
  if (commonNoise != nullptr) *commonNoise = common;
  return rates;
}

struct Estimate {
  double mean, standardError;
};

Estimate estimate(const std::vector<double>& x, std::size_t first, std::size_t end) {
  double sum = 0.0, sum2 = 0.0;
  for (std::size_t i = first; i < end; ++i) sum += x[i];
  const double count = static_cast<double>(end - first);
  const double mean = sum / count;
  for (std::size_t i = first; i < end; ++i) sum2 += (x[i] - mean) * (x[i] - mean);
  return {mean, std::sqrt(sum2 / (count - 1.0) / count)};
}

struct SimulationCase {
  double dt, tMax, seed;
  Clock clock;
};

std::string caseName(const ::testing::TestParamInfo<SimulationCase>& info) {
  return std::string(info.param.dt == 0.1 ? "Dt0p1" : "Dt0p05") + (info.param.clock.fullRamp ? "TimeClock" : "StepsClock");
}

class ChainAgainstSimulation : public ::testing::TestWithParam<SimulationCase> {};

// The continuum theory (full ramp, exact exponential) is 1.4-2.5 % below
// the simulation here at dt = 0.1, 0.6-1.1 % at dt = 0.05, many standard
// errors; the chain must agree within 4 and within 0.3 %.
TEST_P(ChainAgainstSimulation, RateWithinTheStandardError) {
  const SimulationCase c = GetParam();
  const double mu[2] = {2.4, 3.0}, sigma2 = 9.0;
  constexpr std::size_t perGroup = 1000;
  std::vector<double> bias(2 * perGroup, mu[0]);
  std::fill(bias.begin() + perGroup, bias.end(), mu[1]);
  const std::vector<double> rates = simulatedRates(bias, sigma2, c.dt, c.tMax, c.seed, nullptr, 0.0, nullptr, c.clock);
  for (int g = 0; g < 2; ++g) {
    const Estimate sim = estimate(rates, g * perGroup, (g + 1) * perGroup);
    const double chain = stationary(clockChain(mu[g], sigma2, c.dt, c.clock)).r0;
    const double continuum = continuumRate(mu[g], sigma2, solverParams(0.01));
    SCOPED_TRACE(::testing::Message() << "mu " << mu[g] << ": simulated " << sim.mean << " +- "
                                      << sim.standardError << ", chain " << chain << ", continuum " << continuum);
    EXPECT_LT(sim.standardError / sim.mean, 1.5e-3);
    EXPECT_NEAR(chain, sim.mean, 4.0 * sim.standardError);
    EXPECT_LT(std::fabs(chain / sim.mean - 1.0), 3e-3);
    RecordProperty("simulatedOverChain" + std::to_string(g), std::to_string(sim.mean / chain));
    RecordProperty("standardErrorOverChain" + std::to_string(g), std::to_string(sim.standardError / chain));
  }
}

INSTANTIATE_TEST_SUITE_P(BothRamps, ChainAgainstSimulation,
                         ::testing::Values(SimulationCase{0.1, 20200.0, 11.0, {false}},
                                           SimulationCase{0.05, 10200.0, 12.0, {false}},
                                           SimulationCase{0.1, 20200.0, 13.0, {true}},
                                           SimulationCase{0.05, 10200.0, 14.0, {true}}),
                         caseName);

// The slope dr/dmu from two runs with the same seed, all neurons at mu - h
// in one and mu + h in the other: each neuron sees the same noise in both,
// so the per-neuron differences of the rates scatter far less than the rates
// (standard error 0.13 % of the slope at dt = 0.1; the continuum's slope is
// 2.7 % lower there).
class ChainAgainstSimulationSlope : public ::testing::TestWithParam<SimulationCase> {};

TEST_P(ChainAgainstSimulationSlope, SlopeWithinTheStandardError) {
  const SimulationCase c = GetParam();
  const double mu = 2.4, h = 0.1, sigma2 = 9.0, dt = c.dt;
  constexpr std::size_t neurons = 1000;
  const std::vector<double> low = simulatedRates(std::vector<double>(neurons, mu - h), sigma2, dt, c.tMax, c.seed,
                                                 nullptr, 0.0, nullptr, c.clock);
  const std::vector<double> high = simulatedRates(std::vector<double>(neurons, mu + h), sigma2, dt, c.tMax, c.seed,
                                                  nullptr, 0.0, nullptr, c.clock);
  std::vector<double> slopes(neurons);
  for (std::size_t i = 0; i < neurons; ++i) slopes[i] = (high[i] - low[i]) / (2.0 * h);
  const Estimate sim = estimate(slopes, 0, neurons);
  const double chain =
      (stationary(clockChain(mu + h, sigma2, dt, c.clock)).r0 - stationary(clockChain(mu - h, sigma2, dt, c.clock)).r0) /
      (2.0 * h);
  const double continuum = (continuumRate(mu + h, sigma2, solverParams(0.01)) - continuumRate(mu - h, sigma2, solverParams(0.01))) / (2.0 * h);
  SCOPED_TRACE(::testing::Message() << "simulated " << sim.mean << " +- " << sim.standardError << ", chain " << chain
                                    << ", continuum " << continuum);
  EXPECT_LT(sim.standardError / sim.mean, 3e-3);
  EXPECT_NEAR(chain, sim.mean, 4.0 * sim.standardError);
  EXPECT_LT(std::fabs(chain / sim.mean - 1.0), 1e-2);
  RecordProperty("simulatedOverChain", std::to_string(sim.mean / chain));
  RecordProperty("standardErrorOverChain", std::to_string(sim.standardError / chain));
}

INSTANTIATE_TEST_SUITE_P(BothRamps, ChainAgainstSimulationSlope,
                         ::testing::Values(SimulationCase{0.1, 20200.0, 21.0, {false}},
                                           SimulationCase{0.05, 20200.0, 22.0, {false}},
                                           SimulationCase{0.1, 20200.0, 23.0, {true}},
                                           SimulationCase{0.05, 20200.0, 24.0, {true}}),
                         caseName);


// The ISI transform against the mean of exp(-i*omega*ISI) over the intervals
// of the simulated neurons (with the solvers' omega), its standard error
// from the spread over neurons (about 0.001; the continuum neuron's
// transform is 0.01-0.02 away at 5 and 20 Hz).
TEST(ChainAgainstSimulationIsi, IsiTransformWithinTheStandardError) {
  const double mu = 2.4, sigma2 = 9.0, dt = 0.1;
  constexpr std::size_t neurons = 1000;
  sims::SpikeTimes log;
  simulatedRates(std::vector<double>(neurons, mu), sigma2, dt, 20200.0, 32.0, &log);
  const std::vector<double> freqs = {0.005, 0.02, 0.05};
  const Spectra chain = frequencies(makeChain(mu, sigma2, dt), freqs);
  for (std::size_t f = 0; f < freqs.size(); ++f) {
    const double omega = solvers::angularFrequency(freqs[f]);
    std::vector<double> re(neurons, 0.0), im(neurons, 0.0), count(neurons, 0.0), last(neurons, -1.0);
    for (std::int64_t e = 0; e < log.count; ++e) {
      const double t = log.columns[2 * e];
      const auto k = static_cast<std::size_t>(log.columns[2 * e + 1]) - 1;
      if (last[k] >= 0.0) {
        re[k] += std::cos(omega * (t - last[k]));
        im[k] -= std::sin(omega * (t - last[k]));
        count[k] += 1.0;
      }
      last[k] = t;
    }
    for (std::size_t k = 0; k < neurons; ++k) {
      re[k] /= count[k];
      im[k] /= count[k];
    }
    const Estimate simRe = estimate(re, 0, neurons), simIm = estimate(im, 0, neurons);
    EXPECT_NEAR(chain.isiRe[f], simRe.mean, 4.0 * simRe.standardError) << freqs[f];
    EXPECT_NEAR(chain.isiIm[f], simIm.mean, 4.0 * simIm.standardError) << freqs[f];
  }
  sims::releaseSpikeTimes(log);
}

// The rate response at nonzero frequencies, from the common noise: for a
// standard normal deviate xi_m of step m, E[s_n xi_m] = E[ds_n/dxi_m]
// (Gaussian integration by parts), and xi_m moves the potential of step m as
// a change of muIn by sigma*sqrt(c)/sqrt(dt) does. So the transfer function
// from the record to the population's spike counts per step is
// N*sigma*sqrt(c)*sqrt(dt) times the response per unit muIn. It is taken as
// sum X conj(Xi) / sum |Xi|^2 over stretches of 950 ms (X, Xi the transforms
// of counts and record at f), dividing by the record's own power rather than
// its mean so that the part of the counts the record drives adds no error.
// Standard error from 20 blocks of the run: 2-2.5 % below 10 Hz, 5-10 %
// above, which checks scale, sign and phase of the response away from 0;
// the 1-3 % that the Euler step moves are left to the rate and slope tests.
TEST(ChainAgainstSimulationResponse, ResponseFromTheCommonNoise) {
  const double mu = 2.4, sigma2 = 9.0, dt = 0.1, corr = 0.2, tMax = 40200.0;
  constexpr std::int32_t neurons = 2000, blocks = 20;
  sims::SpikeTimes log;
  std::vector<double> common;
  simulatedRates(std::vector<double>(neurons, mu), sigma2, dt, tMax, 41.0, &log, corr, &common);
  const auto steps = static_cast<std::int32_t>(common.size());
  std::vector<double> counts(steps, 0.0);
  for (std::int64_t e = 0; e < log.count; ++e) counts[static_cast<std::int32_t>(std::lround(log.columns[2 * e] / dt)) - 1] += 1.0;
  sims::releaseSpikeTimes(log);
  const auto first = static_cast<std::int32_t>(std::lround(400.0 / dt));  // 200 ms after tBurn
  double total = 0.0;
  for (std::int32_t s = first; s < steps; ++s) total += counts[s];
  const double meanCount = total / (steps - first);
  const double sigma = 0.1 * std::sqrt(2.0 * sigma2 * 1.0 / 0.1);
  const double scale = 1.0 / (neurons * sigma * std::sqrt(corr) * std::sqrt(dt));
  const std::vector<double> freqs = {0.002, 0.01, 0.025, 0.05};
  const Spectra chain = frequencies(makeChain(mu, sigma2, dt), freqs);
  for (std::size_t f = 0; f < freqs.size(); ++f) {
    const double theta = solvers::angularFrequency(freqs[f]) * dt;
    const std::complex<double> z(std::cos(theta), -std::sin(theta));
    // Per block: the counts' and the record's transforms at f, and the
    // transfer function sum X conj(Xi) / sum |Xi|^2 over sub-blocks.
    std::vector<double> re(blocks, 0.0), im(blocks, 0.0);
    const std::int32_t blockLength = (steps - first) / blocks;
    constexpr std::int32_t subBlocks = 2;
    for (std::int32_t b = 0; b < blocks; ++b) {
      std::complex<double> cross(0.0, 0.0);
      double power = 0.0;
      for (std::int32_t sb = 0; sb < subBlocks; ++sb) {
        std::complex<double> x(0.0, 0.0), xi(0.0, 0.0), phase(1.0, 0.0);
        const std::int32_t begin = first + b * blockLength + sb * (blockLength / subBlocks);
        for (std::int32_t s = begin; s < begin + blockLength / subBlocks; ++s) {
          x += (counts[s] - meanCount) * phase;
          xi += common[s] * phase;
          phase *= z;
        }
        cross += x * std::conj(xi);
        power += std::norm(xi);
      }
      const std::complex<double> h = cross / power * scale;
      re[b] = h.real();
      im[b] = h.imag();
    }
    const Estimate simRe = estimate(re, 0, blocks), simIm = estimate(im, 0, blocks);
    EXPECT_NEAR(chain.rateRe[f], simRe.mean, 4.0 * simRe.standardError) << freqs[f];
    EXPECT_NEAR(chain.rateIm[f], simIm.mean, 4.0 * simIm.standardError) << freqs[f];
  }
}

// The area over the correlogram's lags (+-51 ms, the 1020 steps of bins of
// 2 ms out to 50 ms) of the covariance of unconnected pairs that share the
// common noise c. All pairs of a run at once, from the population's counts
// P(s) less each neuron's own pairs. All pairs of a run share one common
// noise, whose realisation moves the area by about 10 % a run; the control
// variate takes it out: the chain's own linear prediction of the population's
// output from the record, y = amp * (g conv xi) with g the chain's impulse
// response and amp = sigma*sqrt(c)/sqrt(dt) (see ResponseFromTheCommonNoise),
// has the same statistic Y with the known mean sum_d R_y(d)/dt; the estimate
// is A - Y + E[Y] (coefficient 1). Its error is then the private noise that
// the population's mean keeps (1/N) against the prediction: about 0.8 % a
// run of 6000 neurons over 20 s, and 2 % with 2000.
struct AreaWindow {
  std::int32_t lags;  // |d| <= lags - 1 on both sides, d = lags on one
  double dt;
};

// Sum over the window of the lag-d autocovariance of x (mean removed), per
// unit time.
double windowedArea(const std::vector<double>& x, AreaWindow w) {
  const auto size = static_cast<std::int64_t>(x.size());
  double area = 0.0;
  for (std::int32_t d = -w.lags; d < w.lags; ++d) {
    const std::int64_t lag = std::abs(d);
    double sum = 0.0;
    for (std::int64_t s = 0; s + lag < size; ++s) sum += x[s + lag] * x[s];
    area += sum / static_cast<double>(size - lag) / w.dt;
  }
  return area;
}

TEST(ChainAgainstSimulationArea, PairAreaWithTheCommonNoiseAsControlVariate) {
  const double mu = 2.4, sigma2 = 16.0, dt = 0.1, corr = 0.05, tMax = 20200.0;
  constexpr std::int32_t neurons = 6000, runs = 4, reach = 1536;
  const AreaWindow window{510, dt};
  const Chain c = makeChain(mu, sigma2, dt);
  std::vector<double> g(reach);
  ASSERT_EQ(solvers::solveChainImpulseResponse(c.chain, reach, g.data()), solvers::Status::ok);
  const double sigma = 0.1 * std::sqrt(2.0 * sigma2 * 1.0 / 0.1);
  const double amp = sigma * std::sqrt(corr) / std::sqrt(dt);
  // The chain's area: sum_d R_y(d)/dt, R_y(d) = amp^2 sum_k g_k g_{k+d}.
  double chainArea = 0.0;
  for (std::int32_t d = -window.lags; d < window.lags; ++d) {
    double sum = 0.0;
    for (std::int32_t k = 0; k + std::abs(d) < reach; ++k) sum += g[k] * g[k + std::abs(d)];
    chainArea += amp * amp * sum / dt;
  }
  std::vector<double> estimates(runs), raw(runs);
  for (std::int32_t run = 0; run < runs; ++run) {
    sims::SpikeTimes log;
    std::vector<double> common;
    simulatedRates(std::vector<double>(neurons, mu), sigma2, dt, tMax, 51.0 + run, &log, corr, &common);
    const auto skipped = static_cast<std::int64_t>(std::lround(200.0 / dt));  // tBurn
    const auto steps = static_cast<std::int64_t>(common.size()) - skipped;
    std::vector<double> counts(steps, 0.0), ownPairs(window.lags + 1, 0.0);
    std::vector<std::vector<std::int64_t>> own(neurons);
    for (std::int64_t e = 0; e < log.count; ++e) {
      // The step that ends at t = (s + 1) dt; one ending at tBurn itself
      // (logged when the accumulated t reaches it) lies before the span.
      const std::int64_t s = std::lround(log.columns[2 * e] / dt) - 1 - skipped;
      if (s < 0 || s >= steps) continue;
      counts[s] += 1.0;
      own[static_cast<std::size_t>(log.columns[2 * e + 1]) - 1].push_back(s);
    }
    sims::releaseSpikeTimes(log);
    // Each neuron's own pairs: sum_d (pairs at |d|)/(S - |d|) - nbar^2.
    double ownMeanSquares = 0.0;
    for (const std::vector<std::int64_t>& t : own) {
      ownMeanSquares += std::pow(static_cast<double>(t.size()) / steps, 2);
      for (std::size_t i = 0; i < t.size(); ++i)
        for (std::size_t j = i; j < t.size() && t[j] - t[i] <= window.lags; ++j) ownPairs[t[j] - t[i]] += 1.0;
    }
    double ownArea = 0.0;
    for (std::int32_t d = -window.lags; d < window.lags; ++d)
      ownArea += (ownPairs[std::abs(d)] / static_cast<double>(steps - std::abs(d)) - ownMeanSquares) / dt;
    std::vector<double> prediction(steps);
    for (std::int64_t s = 0; s < steps; ++s) {
      double sum = 0.0;
      for (std::int64_t k = 0; k < reach && k <= s + skipped; ++k) sum += g[k] * common[s + skipped - k];
      prediction[s] = amp * sum;
    }
    for (std::vector<double>* x : {&counts, &prediction}) {
      double mean = 0.0;
      for (double v : *x) mean += v;
      mean /= static_cast<double>(steps);
      for (double& v : *x) v -= mean;
    }
    const double pairs = static_cast<double>(neurons) * (neurons - 1.0);
    raw[run] = (windowedArea(counts, window) - ownArea) / pairs;
    estimates[run] = raw[run] - windowedArea(prediction, window) + chainArea;
  }
  const Estimate sim = estimate(estimates, 0, runs), uncontrolled = estimate(raw, 0, runs);
  RecordProperty("simulatedOverChain", std::to_string(sim.mean / chainArea));
  RecordProperty("standardErrorOverChain", std::to_string(sim.standardError / chainArea));
  RecordProperty("withoutControlOverChain", std::to_string(uncontrolled.mean / chainArea));
  RecordProperty("withoutControlStandardError", std::to_string(uncontrolled.standardError / chainArea));
  SCOPED_TRACE(::testing::Message() << "simulated " << sim.mean << " +- " << sim.standardError << " (without the control "
                                    << uncontrolled.mean << " +- " << uncontrolled.standardError << "), chain "
                                    << chainArea);
  EXPECT_LT(sim.standardError / chainArea, 4e-3);
  EXPECT_NEAR(sim.mean, chainArea, 4.0 * sim.standardError);
  EXPECT_LT(std::fabs(sim.mean / chainArea - 1.0), 1e-2);
}

// The impulse response is the rate response in the time domain: its
// transform is A(f) (to rounding once the response has died out), so it
// checks the frequency solve's bordered closure by a different route.
TEST(DiscreteChain, ImpulseResponseTransformsToTheRateResponse) {
  const Chain c = makeChain(2.4, 16.0, 0.1);
  constexpr std::int32_t reach = 2048;
  std::vector<double> g(reach);
  ASSERT_EQ(solvers::solveChainImpulseResponse(c.chain, reach, g.data()), solvers::Status::ok);
  const std::vector<double> freqs = {0.0, 0.004, 0.026, 0.2, 2.0};
  const Spectra s = frequencies(c, freqs);
  for (std::size_t f = 0; f < freqs.size(); ++f) {
    const double theta = solvers::angularFrequency(freqs[f]) * 0.1;
    std::complex<double> sum(0.0, 0.0);
    for (std::int32_t k = 0; k < reach; ++k) sum += g[k] * std::polar(1.0, -theta * k);
    sum /= 0.1;
    const double scale = std::abs(std::complex<double>(s.rateRe[0], s.rateIm[0]));
    EXPECT_NEAR(sum.real(), s.rateRe[f], 1e-9 * scale) << freqs[f];
    EXPECT_NEAR(sum.imag(), s.rateIm[f], 1e-9 * scale) << freqs[f];
  }
}

// ---------------------------------------------------------------------------
// The continuum limit: with the library exponential and the ramp that ends
// at the reset, the chain goes to the threshold-integration solvers linearly
// in dt, and they go to their own limit linearly in dV (about 0.5 % of the
// response at 30 Hz is still missing at dV = 0.01). Both are compared
// extrapolated, 2*x(h/2) - x(h), at dt = 0.0025 and dV = 0.005, where the
// remaining differences are below 0.01 % in the rate and 0.1 % of the response.

Chain continuumLikeChain(double mu, double sigma2, double dt) {
  return makeChain(mu, sigma2, dt, solvers::RampEnd::fullRamp, solvers::ChainExponential::library);
}

struct ContinuumResponse {
  double r0;
  std::vector<double> re, im;
};

ContinuumResponse continuumResponse(double mu, double sigma2, double dV, const std::vector<double>& freqs) {
  const std::vector<double> params = solverParams(dV);
  solvers::GridSize grid;
  EXPECT_EQ(solvers::sizeGrid(params.data(), grid), solvers::GridProblem::none);
  const auto n = static_cast<std::size_t>(grid.n);
  std::vector<double> w(n, 0.0), p0(n), pUnit(n), j0(n);
  double r0 = 0.0, meanW = 0.0;
  EXPECT_EQ(solvers::solveStationary({params.data(), 0.0, mu, sigma2, w.data(), grid},
                                     {p0.data(), pUnit.data(), j0.data(), &r0, &meanW}),
            solvers::Status::ok);
  const std::size_t nf = freqs.size();
  ContinuumResponse out{r0, std::vector<double>(nf), std::vector<double>(nf)};
  std::vector<double> g(2 * nf), v(2 * nf);
  const solvers::ResponseInputs in{params.data(), 0.0, mu, sigma2, w.data(), 1.0, r0, p0.data(), pUnit.data(),
                                   freqs.data(), static_cast<std::int32_t>(nf), grid};
  EXPECT_EQ(solvers::respondLinearly(
                in, {{out.re.data(), out.im.data()}, {g.data(), g.data() + nf}, {v.data(), v.data() + nf}}, 1),
            solvers::Status::ok);
  return out;
}

double extrapolated(double coarse, double fine) { return 2.0 * fine - coarse; }

TEST(DiscreteChain, ContinuumLimitOfTheRate) {
  for (const double mu : {2.0, 3.0}) {
    const double sigma2 = 9.0;
    const double chain = extrapolated(stationary(continuumLikeChain(mu, sigma2, 0.005)).r0,
                                      stationary(continuumLikeChain(mu, sigma2, 0.0025)).r0);
    const double continuum = extrapolated(continuumRate(mu, sigma2, solverParams(0.01)),
                                          continuumRate(mu, sigma2, solverParams(0.005)));
    EXPECT_NEAR(chain, continuum, 1e-4 * continuum) << "mu " << mu;
  }
}

TEST(DiscreteChain, ContinuumLimitOfTheResponse) {
  const double mu = 2.4, sigma2 = 9.0;
  const std::vector<double> freqs = {0.001, 0.01, 0.03, 0.1};
  const ContinuumResponse coarseGrid = continuumResponse(mu, sigma2, 0.01, freqs);
  const ContinuumResponse fineGrid = continuumResponse(mu, sigma2, 0.005, freqs);
  const Spectra coarseStep = frequencies(continuumLikeChain(mu, sigma2, 0.005), freqs);
  const Spectra fineStep = frequencies(continuumLikeChain(mu, sigma2, 0.0025), freqs);
  for (std::size_t f = 0; f < freqs.size(); ++f) {
    const double re = extrapolated(coarseGrid.re[f], fineGrid.re[f]);
    const double im = extrapolated(coarseGrid.im[f], fineGrid.im[f]);
    const double tolerance = 1e-3 * std::hypot(re, im);
    EXPECT_NEAR(extrapolated(coarseStep.rateRe[f], fineStep.rateRe[f]), re, tolerance) << freqs[f];
    EXPECT_NEAR(extrapolated(coarseStep.rateIm[f], fineStep.rateIm[f]), im, tolerance) << freqs[f];
  }
}

// The quadrature keeps probability: the rate from the spike flux equals the
// normalisation's, and the ISI density sums to 1 (its transform at 0), up to
// the trapezoidal rule's error at vTh, of order (dV/s)^2 times the little
// mass that steps end near vTh.
TEST(DiscreteChain, FluxAndIsiNormalisationAgree) {
  for (const auto exponential : {solvers::ChainExponential::simulation, solvers::ChainExponential::library}) {
    for (const double dt : {0.1, 0.05}) {
      const Chain c = makeChain(2.4, 9.0, dt, solvers::RampEnd::wholeSteps, exponential);
      const solvers::ChainStationary s = stationary(c);
      const Spectra f = frequencies(c, {0.0});
      EXPECT_NEAR(s.fluxRate, s.r0, 1e-5 * s.r0) << dt;
      EXPECT_NEAR(s.heldMass, s.r0 * c.chain.ramp.heldSteps * dt, 1e-15);
      EXPECT_NEAR(f.isiRe[0], 1.0, 1e-5);
      EXPECT_EQ(f.isiIm[0], 0.0);
    }
  }
}

// At zero frequency the rate response is the slope of the stationary rate
// in muIn (central difference, error about 1e-8 relative); just above zero
// it is continuous.
TEST(DiscreteChain, ResponseAtZeroFrequencyIsTheRateSlope) {
  for (const double dt : {0.1, 0.05}) {
    const double mu = 2.4, h = 1e-3;
    const double slope =
        (stationary(makeChain(mu + h, 9.0, dt)).r0 - stationary(makeChain(mu - h, 9.0, dt)).r0) / (2 * h);
    const Spectra f = frequencies(makeChain(mu, 9.0, dt), {0.0, 1e-5});
    EXPECT_NEAR(f.rateRe[0], slope, 1e-6 * slope);
    EXPECT_EQ(f.rateIm[0], 0.0);
    EXPECT_NEAR(f.rateRe[1], f.rateRe[0], 1e-6 * slope);
  }
}

// The frequencies spread over threads: every count gives the bits of one
// thread, both columns, an odd number of frequencies and 0 among them.
TEST(DiscreteChain, EveryThreadCountGivesTheBitsOfOneThread) {
  const Chain c = makeChain(2.4, 9.0, 0.1);
  const std::vector<double> freqs = {0.0, 0.003, 0.01, 0.026, 0.05, 0.1, 0.3, 1.0, 4.0};
  const std::size_t nf = freqs.size();
  auto solve = [&](int threads) {
    std::vector<double> planes(4 * nf, -1.0);
    double* q = planes.data();
    EXPECT_EQ(solvers::solveChainFrequencies(c.chain, freqs.data(), static_cast<std::int32_t>(nf), {q, q + nf},
                                             {q + 2 * nf, q + 3 * nf}, threads),
              solvers::Status::ok);
    return planes;
  };
  const std::vector<double> one = solve(1);
  for (const int threads : {2, 3, 8, 0}) {
    const std::vector<double> many = solve(threads);
    for (std::size_t k = 0; k < one.size(); ++k)
      EXPECT_EQ(std::memcmp(&one[k], &many[k], sizeof(double)), 0) << threads << " threads, entry " << k;
  }
}

// A workspace reused from point to point (the band narrows and widens with
// mu and dt) gives the stationary bits of the host's solve, on threads of
// its own at once; its columns with the ISI transform at frequencies of its
// own give the bits of a call at those frequencies alone; a workspace that
// holds another point is solved afresh.
TEST(DiscreteChain, WorkspaceGivesTheBitsOfTheHostsSolves) {
  const Chain chains[] = {makeChain(2.4, 9.0, 0.1), makeChain(0.5, 4.0, 0.1),
                          makeChain(3.5, 16.0, 0.05, solvers::RampEnd::fullRamp), makeChain(2.4, 9.0, 0.1)};
  const std::vector<double> freqs = {0.0, 0.003, 0.05, 0.3};
  const std::vector<double> isiFreqs = {0.001, 0.003, 0.05, 0.31};
  const auto nf = static_cast<std::int32_t>(freqs.size());
  auto bitsEqual = [](const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
  };
  auto columns = [&](const Chain& c, const solvers::ChainWorkspace* work) {
    std::vector<double> planes(4 * freqs.size(), -1.0);
    double* q = planes.data();
    if (work == nullptr) {
      EXPECT_EQ(solvers::solveChainFrequencies(c.chain, freqs.data(), nf, {q, q + nf}, {nullptr, nullptr}),
                solvers::Status::ok);
      EXPECT_EQ(solvers::solveChainFrequencies(c.chain, isiFreqs.data(), nf, {nullptr, nullptr},
                                               {q + 2 * nf, q + 3 * nf}),
                solvers::Status::ok);
    } else {
      EXPECT_EQ(solvers::solveChainFrequencies(c.chain, *work, freqs.data(), isiFreqs.data(), nf, {q, q + nf},
                                               {q + 2 * nf, q + 3 * nf}, 3),
                solvers::Status::ok);
    }
    return planes;
  };

  solvers::ChainWorkspace work;
  std::vector<std::vector<double>> hostDensities;
  for (const Chain& c : chains) {
    std::vector<double> density;
    const solvers::ChainStationary host = stationary(c, &density);
    hostDensities.push_back(density);
    std::vector<double> p0(density.size(), -1.0);
    solvers::ChainStationary out{};
    ASSERT_EQ(solvers::solveChainStationary(c.chain, work, p0.data(), out, false), solvers::Status::ok);
    EXPECT_TRUE(bitsEqual(p0, density));
    EXPECT_EQ(std::memcmp(&out, &host, sizeof out), 0);
    EXPECT_TRUE(bitsEqual(columns(c, &work), columns(c, nullptr))) << "mu " << c.chain.muIn;
  }
  EXPECT_TRUE(bitsEqual(columns(chains[1], &work), columns(chains[1], nullptr))) << "a workspace of another point";

  std::vector<std::vector<double>> densities(std::size(chains));
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < std::size(chains); ++k)
    threads.emplace_back([&, k] {
      solvers::ChainWorkspace own;
      solvers::ChainStationary out{};
      densities[k].assign(hostDensities[k].size(), -1.0);
      if (solvers::solveChainStationary(chains[k].chain, own, densities[k].data(), out, false) != solvers::Status::ok)
        densities[k].clear();
    });
  for (std::thread& t : threads) t.join();
  for (std::size_t k = 0; k < std::size(chains); ++k) EXPECT_TRUE(bitsEqual(densities[k], hostDensities[k])) << k;
}

// The bits of the chain's outputs as stored: the elimination's inner loop
// is built for AVX2 beside the baseline (the clones-off build takes the
// baseline), and both must give these, which the chain gave before either.
TEST(DiscreteChain, OutputsAreTheStoredBits) {
  struct Case {
    double muIn, sigma2, dt;
    solvers::RampEnd end;
    std::uint64_t density, columns, impulse;
  };
  const Case cases[] = {
      {2.4, 9.0, 0.1, solvers::RampEnd::wholeSteps, 0x5e4eb45f737facd1ull, 0xe9108551c59deeb1ull,
       0xacb1cf8b59acecaeull},
      {3.5, 16.0, 0.05, solvers::RampEnd::fullRamp, 0x4c9bc3ace5d2affcull, 0x76c0e34d75b7daabull,
       0xf8473022275f4588ull},
  };
  const std::vector<double> freqs = {0.0, 0.002, 0.02, 0.1, 0.5, 3.0};
  const auto nf = static_cast<std::int32_t>(freqs.size());
  for (const Case& k : cases) {
    const Chain c = makeChain(k.muIn, k.sigma2, k.dt, k.end);
    std::vector<double> density;
    stationary(c, &density);
    std::vector<double> planes(4 * freqs.size()), impulse(500);
    double* q = planes.data();
    ASSERT_EQ(solvers::solveChainFrequencies(c.chain, freqs.data(), nf, {q, q + nf}, {q + 2 * nf, q + 3 * nf}, 2),
              solvers::Status::ok);
    ASSERT_EQ(solvers::solveChainImpulseResponse(c.chain, 500, impulse.data()), solvers::Status::ok);
    EXPECT_EQ(fixture::checksum(density.data(), density.size()), k.density) << "mu " << k.muIn;
    EXPECT_EQ(fixture::checksum(planes.data(), planes.size()), k.columns) << "mu " << k.muIn;
    EXPECT_EQ(fixture::checksum(impulse.data(), impulse.size()), k.impulse) << "mu " << k.muIn;
  }
}

// What the chain has no meaning for is refused, naming the quantity.
TEST(DiscreteChain, RefusesInputsOutsideItsDomain) {
  struct Case {
    const char* what;
    void (*spoil)(Chain&);
    const char* named;
  };
  const Case cases[] = {
      {"zero step", [](Chain& c) { c.chain.dt = 0.0; }, "dt"},
      {"NaN step", [](Chain& c) { c.chain.dt = std::nan(""); }, "dt"},
      {"zero noise", [](Chain& c) { c.chain.sigma2 = 0.0; }, "sigma2"},
      {"infinite mean input", [](Chain& c) { c.chain.muIn = INFINITY; }, "muIn"},
      {"one grid point", [](Chain& c) { c.chain.grid.n = 1; }, "grid"},
      {"grid coarser than the kernel", [](Chain& c) { c.params[solvers::kDV] = 0.5; }, "dV"},
      {"refractory period below the step", [](Chain& c) { c.params[solvers::kTRef] = 0.05; }, "tRef"},
      {"threshold beyond the fast exponential", [](Chain& c) { c.params[solvers::kVTh] = 1000.0; }, "vTh - vT"},
      {"no held step", [](Chain& c) { c.chain.ramp.heldSteps = 0; }, "ramp"},
      {"reentry at threshold", [](Chain& c) { c.chain.ramp.reentryPotential = -30.0; }, "reentry"},
      {"reentry below the grid", [](Chain& c) { c.chain.ramp.reentryPotential = -101.0; }, "reentry"},
  };
  for (const Case& k : cases) {
    Chain c = makeChain(2.4, 9.0, 0.1);
    c.chain.params = c.params.data();
    k.spoil(c);
    const solvers::DomainCheck check = solvers::checkChain(c.chain);
    EXPECT_FALSE(check.ok) << k.what;
    EXPECT_NE(std::string(check.message).find(k.named), std::string::npos) << k.what << ": " << check.message;
  }
  EXPECT_TRUE(solvers::checkChain(makeChain(2.4, 9.0, 0.1).chain).ok);
}

// The two ramps: plastnet's 'steps' clock holds round(tRef/dt) steps and
// leaves the ramp one step above the reset; the full ramp holds one step
// more and reaches it.
TEST(DiscreteChain, RampsOfTheTwoClocks) {
  const std::vector<double> p = solverParams();
  const solvers::ChainRamp steps = solvers::rampOf(p.data(), 0.1, solvers::RampEnd::wholeSteps);
  const solvers::ChainRamp full = solvers::rampOf(p.data(), 0.1, solvers::RampEnd::fullRamp);
  EXPECT_EQ(steps.heldSteps, 20);
  EXPECT_NEAR(steps.reentryPotential, -72.0 + 42.0 / 20.0, 1e-12);
  EXPECT_EQ(full.heldSteps, 21);
  EXPECT_NEAR(full.reentryPotential, -72.0, 1e-12);
  EXPECT_EQ(solvers::rampOf(p.data(), 5.0, solvers::RampEnd::wholeSteps).heldSteps, 0);  // tRef below dt/2
  // Off the multiples of dt the time clock holds every step k*dt < tRef:
  // 21 steps for 2.04 (round gives 20) and for 2.06 (round gives 21), the
  // last above the reset.
  for (const double tRef : {2.04, 2.06}) {
    std::vector<double> off = p;
    off[solvers::kTRef] = tRef;
    const solvers::ChainRamp ramp = solvers::rampOf(off.data(), 0.1, solvers::RampEnd::fullRamp);
    EXPECT_EQ(ramp.heldSteps, 21) << tRef;
    EXPECT_NEAR(ramp.reentryPotential, -30.0 - (2.0 / tRef) * 42.0, 1e-12) << tRef;
  }
}

}  // namespace
