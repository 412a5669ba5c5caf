// The discrete-time neuron: against the simulation it describes, against
// the continuum solvers in the limit of small steps, and its own identities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "discrete_chain.h"
#include "linear_response_solver.h"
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
// Against the simulation: many unconnected neurons on plastnet's 'steps'
// clock, half of them at each of two mean inputs.

struct SimulatedRates {
  double mean[2];
  double standardError[2];
};

SimulatedRates simulate(double mu0, double mu1, double sigma2, double dt, double tMax, std::int32_t perGroup,
                        double seed) {
  std::vector<double> raw(sims::kSimParamCount, 0.0);
  raw[sims::kGL] = 0.1;
  raw[sims::kDeltaT] = 1.4;
  raw[sims::kVT] = -48.0;
  raw[sims::kEL] = -72.0;
  raw[sims::kCm] = 1.0;
  raw[sims::kVTh] = -30.0;
  raw[sims::kVRe] = -72.0;
  raw[sims::kTRef] = 2.0;
  raw[sims::kTMax] = tMax;
  raw[sims::kTBurn] = 200.0;
  raw[sims::kDt] = dt;
  raw[sims::kNA] = perGroup;
  raw[sims::kNB] = perGroup;
  raw[sims::kTauSynA] = raw[sims::kTauSynB] = 5.0;
  raw[sims::kTauMinus] = raw[sims::kTauPlus] = 20.0;
  raw[sims::kMaxLag] = 10.0;
  raw[sims::kBinWidth] = 2.0;
  raw[sims::kSnapInterval] = tMax;
  sims::SimParameters p;
  sims::SimSizes z;
  const sims::SimSetupCheck setup = sims::readSimSetup(raw.data(), &p, &z);
  EXPECT_TRUE(setup.ok) << setup.message;
  const std::int32_t n = z.nNeurons;
  std::vector<double> bias(n), noiseD(n, sigma2), rates(n), common(z.nSteps);
  for (std::int32_t i = 0; i < n; ++i) bias[i] = i < perGroup ? mu0 : mu1;
  std::vector<std::int64_t> columnStart(n + 1, 0);
  sims::SimInputs in{seed, bias.data(), noiseD.data(), nullptr};
  in.w0Sparse.columnStart = columnStart.data();
  sims::SimOutputs out{common.data(), nullptr, rates.data(), nullptr};
  sims::SimOptions options;
  options.refractory = sims::RefractoryClock::wholeSteps;
  EXPECT_EQ(sims::runPlastnet(p, z, in, out, options), sims::SimStatus::ok);
  // The rate output divides the spikes after tBurn by tMax.
  const double scale = tMax / (tMax - raw[sims::kTBurn]);
  SimulatedRates r{};
  for (int g = 0; g < 2; ++g) {
    double sum = 0.0, sum2 = 0.0;
    for (std::int32_t i = g * perGroup; i < (g + 1) * perGroup; ++i) {
      const double x = rates[i] * scale;
      sum += x;
      sum2 += x * x;
    }
    const double mean = sum / perGroup;
    r.mean[g] = mean;
    r.standardError[g] = std::sqrt((sum2 / perGroup - mean * mean) / (perGroup - 1));
  }
  return r;
}

struct SimulationCase {
  double dt, tMax, seed;
};

class ChainAgainstSimulation : public ::testing::TestWithParam<SimulationCase> {};

// The continuum theory (full ramp, exact exponential) is 1.4-2.5 % below
// the simulation here at dt = 0.1, 0.6-1.1 % at dt = 0.05, many standard
// errors; the chain must agree within 4 (it does within 0.15 %).
TEST_P(ChainAgainstSimulation, RateWithinTheStandardError) {
  const SimulationCase c = GetParam();
  const double mu[2] = {2.4, 3.0}, sigma2 = 9.0;
  const SimulatedRates sim = simulate(mu[0], mu[1], sigma2, c.dt, c.tMax, 1000, c.seed);
  for (int g = 0; g < 2; ++g) {
    const double chain = stationary(makeChain(mu[g], sigma2, c.dt)).r0;
    const double continuum = continuumRate(mu[g], sigma2, solverParams(0.01));
    SCOPED_TRACE(::testing::Message() << "mu " << mu[g] << ": simulated " << sim.mean[g] << " +- "
                                      << sim.standardError[g] << ", chain " << chain << ", continuum " << continuum);
    EXPECT_LT(sim.standardError[g] / sim.mean[g], 1.5e-3);
    EXPECT_NEAR(chain, sim.mean[g], 4.0 * sim.standardError[g]);
    EXPECT_LT(std::fabs(chain / sim.mean[g] - 1.0), 3e-3);
  }
}

INSTANTIATE_TEST_SUITE_P(StepsClock, ChainAgainstSimulation,
                         ::testing::Values(SimulationCase{0.1, 20200.0, 11.0}, SimulationCase{0.05, 10200.0, 12.0}));

}  // namespace
