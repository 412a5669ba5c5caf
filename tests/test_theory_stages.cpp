// The theory's stages called alone (network_theory/theory_stages.h), where
// the whole call cannot show a fault: the operating point of a coupled pair
// against a hand solve of its two equations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "network_theory.h"
#include "plastnet_fixture.h"
#include "plastnet_kernel.h"
#include "theory_stages.h"

namespace {

namespace stages = network_theory::stages;
using network_theory::Status;

// A network of the fixture's neuron, nA neurons in block A and the rest in
// B, with the inputs a stage reads.
struct StageInputs {
  std::vector<double> raw = fixture::simParams();
  std::vector<double> bias, noiseD, w0;
  sims::SimParameters p{};
  sims::SimSizes z{};
  network_theory::TheorySettings settings;

  StageInputs(std::int32_t nA, std::int32_t nB) {
    raw[sims::kNA] = nA;
    raw[sims::kNB] = nB;
    raw[sims::kTMax] = 2000.0;
    raw[sims::kTBurn] = 100.0;
    raw[sims::kMaxLag] = 50.0;
    raw[sims::kBinWidth] = 2.0;
    settings.threads = 1;
  }
  network_theory::TheoryInputs inputs() {
    const sims::SimSetupCheck setup = sims::readSimSetup(raw.data(), &p, &z);
    EXPECT_TRUE(setup.ok) << setup.message;
    network_theory::TheoryInputs in{};
    in.params = &p;
    in.sizes = &z;
    in.bias = bias.data();
    in.noiseD = noiseD.data();
    in.w0 = w0.data();
    return in;
  }
  stages::SolverNeuron neuron() {
    stages::SolverNeuron neuron = stages::solverNeuron(p, settings);
    EXPECT_EQ(solvers::sizeGrid(neuron.params, neuron.grid), solvers::GridProblem::none);
    return neuron;
  }
};

double rateAt(const stages::SolverNeuron& neuron, double mu, double noise) {
  stages::StationaryState state(neuron.grid.n);
  EXPECT_EQ(stages::solveAt(neuron, mu, noise, state), Status::ok);
  return state.r0;
}

TEST(OperatingPointStage, CoupledPairIsTheHandSolveOfItsTwoEquations) {
  // Neuron 0 (block A, tauSyn 5) and neuron 1 (block B, tauSyn 8), of
  // different bias and noise, coupled both ways with different weights and
  // shot noise on: given r0, neuron 1's equation gives r1 outright, and
  // neuron 0's is then one equation in r0, solved here by the secant rule on
  // the stationary solver itself. A swapped index of W, charge or noise, a
  // shot noise without the square of the weight or of the charge, or rates
  // taken from the step before the last solve all move the rates far more
  // than the tolerance.
  // (A third neuron, unconnected, makes up the smallest network.)
  StageInputs s(1, 2);
  s.bias = {2.1, 1.7, 1.9};
  s.noiseD = {14.0, 20.0, 16.0};
  s.w0 = {0.0, 0.9, 0.0, 0.35, 0.0, 0.0, 0.0, 0.0, 0.0};  // column-major: 0 -> 1 is 0.9, 1 -> 0 is 0.35
  s.settings.shotNoise = true;
  s.settings.tolerance = 1e-12;
  const network_theory::TheoryInputs in = s.inputs();
  const stages::SolverNeuron neuron = s.neuron();
  const double q[2] = {s.p.tauSynA - s.p.dt, s.p.tauSynB - s.p.dt};
  const double shot = 1.0 / (2.0 * s.p.cm * s.p.gL);
  auto rate1Given0 = [&](double r0) {
    return rateAt(neuron, s.bias[1] + q[1] * 0.9 * r0, s.noiseD[1] + 0.81 * r0 * q[1] * q[1] * shot);
  };
  auto residual = [&](double r0) {
    const double r1 = rate1Given0(r0);
    return rateAt(neuron, s.bias[0] + q[0] * 0.35 * r1, s.noiseD[0] + 0.1225 * r1 * q[0] * q[0] * shot) - r0;
  };
  double a = 0.01, b = 0.03, ga = residual(a), gb = residual(b);
  for (int step = 0; step < 40 && gb != ga && std::fabs(b - a) > 1e-15 * b; ++step) {
    const double c = b - gb * (b - a) / (gb - ga);
    a = b;
    ga = gb;
    b = c;
    gb = residual(b);
  }
  const double hand[3] = {b, rate1Given0(b), rateAt(neuron, s.bias[2], s.noiseD[2])};

  const stages::Network net = stages::describeNetwork(in);
  stages::OperatingPoint op;
  stages::RateFailure failure;
  ASSERT_EQ(stages::solveOperatingPoint(net, in, neuron, s.settings, {0.0, 0.0, 0.0}, op, failure), Status::ok);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(op.rates[i], hand[i], 1e-9 * hand[i]) << "neuron " << i;
  EXPECT_GT(std::fabs(hand[1] - hand[0]), 0.2 * hand[0]) << hand[0] << " " << hand[1];  // far from symmetric
}

}  // namespace
