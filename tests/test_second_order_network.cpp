// The common input's second-order source carried through the coupling:
// the network stage at one frequency against the dense M C M^H, the series
// path's propagated source against the dense inverse, and the whole call's
// order-2 addition on the exact path against the series path.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "network_cross_power.h"
#include "network_theory.h"
#include "second_order_common.h"
#include "series_network_fixture.h"
#include "stationary_solver.h"

namespace {

using network_theory::Complex;
using network_theory::NetworkModel;
using network_theory::SecondOrderSource;
using Matrix = Eigen::Matrix<Complex, Eigen::Dynamic, Eigen::Dynamic>;

// Seven neurons in three operating points, coupled with a self-synapse and
// a zero weight among the synapses, random susceptibilities and a random
// positive Pi per frequency.
struct SmallNetwork {
  NetworkModel model;
  SecondOrderSource source;
  std::vector<double> freqs{0.004, 0.03, 0.21};
  std::vector<Complex> susceptibility;  // N by F
  std::vector<double> power;            // S_i(f), N by F
  std::vector<double> weights;          // N by N column-major
};

SmallNetwork smallNetwork() {
  SmallNetwork s;
  const std::int32_t n = 7, groups = 3, nFreq = 3;
  std::srand(11);
  auto uniform = [] { return std::rand() / (RAND_MAX + 1.0); };
  NetworkModel& m = s.model;
  m.n = n;
  m.nA = 4;
  s.weights.assign(n * n, 0.0);
  for (std::int32_t j = 0; j < n; ++j)
    for (std::int32_t i = 0; i < n; ++i)
      if ((i + 2 * j) % 3 == 0 || i == j + 1) s.weights[i + n * j] = i == 5 && j == 3 ? 0.0 : 0.3 * uniform();
  for (std::int32_t j = 0; j < n; ++j)
    for (std::int32_t i = 0; i < n; ++i)
      if (s.weights[i + n * j] != 0.0 || (i == 5 && j == 3)) {
        m.synTarget.push_back(i);
        m.synSource.push_back(j);
        m.synWeight.push_back(s.weights[i + n * j]);
        m.synW0.push_back(s.weights[i + n * j]);
      }
  m.weights = s.weights.data();
  m.coupled = true;
  for (std::int32_t i = 0; i < n; ++i) {
    m.tauSyn.push_back(i < m.nA ? 5.0 : 3.0);
    m.charge.push_back(m.tauSyn.back() - 0.1);
    m.commonAmplitude.push_back(0.5 + uniform());
  }
  for (std::int32_t a = 0; a < n; ++a)
    for (std::int32_t b = 0; b < n; ++b) {
      m.pairA.push_back(a);
      m.pairB.push_back(b);
    }
  s.source.groups = groups;
  s.source.groupOf = {0, 1, 0, 2, 1, 1, 2};
  for (std::int32_t i = 0; i < n; ++i) s.source.weight.push_back(0.2 + 0.5 * uniform());
  for (std::int32_t f = 0; f < nFreq; ++f) {
    for (std::int32_t i = 0; i < n; ++i) {
      s.susceptibility.emplace_back(0.02 * (uniform() - 0.3), 0.02 * (uniform() - 0.5));
      s.power.push_back(0.02 + 0.01 * uniform());
    }
    Matrix x(groups, 5);
    for (std::int32_t r = 0; r < groups; ++r)
      for (std::int32_t c = 0; c < 5; ++c) x(r, c) = Complex(uniform() - 0.5, uniform() - 0.5) * 0.01;
    const Matrix pi = x * x.adjoint();
    s.source.pi.insert(s.source.pi.end(), pi.data(), pi.data() + groups * groups);
  }
  s.source.freqs = s.freqs;
  m.secondOrder = &s.source;
  return s;
}

// (I - K)^-1 at frequency f, K_ij = W_ij A_i q_i/(1 + i omega tauSyn_i).
Matrix propagatorOf(const SmallNetwork& s, std::int32_t f) {
  const std::int32_t n = s.model.n;
  const double omega = 2.0 * M_PI * s.freqs[f];
  Matrix k = Matrix::Zero(n, n);
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j < n; ++j)
      k(i, j) = s.weights[i + n * j] * s.susceptibility[i + n * f] * s.model.charge[i] /
                Complex(1.0, omega * s.model.tauSyn[i]);
  return (Matrix::Identity(n, n) - k).inverse();
}

// The source of every order: diag(S - |u|^2) + u u^H + C2 with C2's
// diagonal left out.
Matrix sourceOf(const SmallNetwork& s, std::int32_t f, bool second) {
  const std::int32_t n = s.model.n, groups = s.source.groups;
  Matrix c(n, n);
  for (std::int32_t a = 0; a < n; ++a)
    for (std::int32_t b = 0; b < n; ++b) {
      const Complex ua = s.model.commonAmplitude[a] * s.susceptibility[a + n * f];
      const Complex ub = s.model.commonAmplitude[b] * s.susceptibility[b + n * f];
      c(a, b) = a == b ? Complex(s.power[a + n * f], 0.0) : ua * std::conj(ub);
      if (second && a != b)
        c(a, b) += s.source.weight[a] * s.source.weight[b] *
                   s.source.at(f)[s.source.groupOf[a] + groups * s.source.groupOf[b]];
    }
  return c;
}

TEST(SecondOrderNetwork, StageCarriesTheSourceThroughTheCoupling) {
  SmallNetwork s = smallNetwork();
  const std::int32_t n = s.model.n;
  network_theory::SpectraWorkspace work(n);
  const std::size_t nPairs = s.model.pairA.size(), nSyn = s.model.synTarget.size();
  std::vector<Complex> pairs(nPairs), total(nSyn), common(nSyn);
  // The propagator by LU or by its power series, the synapses' totals
  // computed or taken from their listed pairs: each way adds the source once.
  struct Way {
    double powerTolerance;
    bool synapsesFromPairs;
  };
  for (const Way way : {Way{0.0, false}, Way{1e-12, false}, Way{0.0, true}, Way{1e-12, true}}) {
    s.model.powerTolerance = way.powerTolerance;
    s.model.synapsePair.clear();
    if (way.synapsesFromPairs)
      for (std::size_t e = 0; e < nSyn; ++e) s.model.synapsePair.push_back(s.model.synTarget[e] * n + s.model.synSource[e]);
    for (bool coupled : {true, false}) {
      s.model.coupled = coupled;
      for (std::int32_t f = 0; f < 3; ++f) {
        const network_theory::NeuronColumns columns{s.susceptibility.data() + n * f, s.power.data() + n * f};
        ASSERT_TRUE(network_theory::crossSpectraAt(s.model, s.freqs[f], columns, work, {pairs.data(), total.data(), common.data()},
                                                   [] { return false; }));
        const Matrix m = coupled ? propagatorOf(s, f) : Matrix::Identity(n, n);
        const Matrix source = sourceOf(s, f, true), expected = m * source * m.adjoint();
        const double scale = expected.cwiseAbs().maxCoeff();
        for (std::size_t k = 0; k < nPairs; ++k)
          EXPECT_LT(std::abs(pairs[k] - expected(s.model.pairA[k], s.model.pairB[k])), 1e-10 * scale)
              << "pair " << k << " at f = " << s.freqs[f] << (coupled ? " coupled" : " uncoupled")
              << (way.powerTolerance > 0.0 ? ", power series" : ", LU") << (way.synapsesFromPairs ? ", synapses from pairs" : "");
        for (std::size_t e = 0; e < nSyn; ++e) {
          const std::int32_t i = s.model.synTarget[e], j = s.model.synSource[e];
          EXPECT_LT(std::abs(total[e] - expected(i, j)), 1e-10 * scale)
              << "synapse " << e << (way.powerTolerance > 0.0 ? ", power series" : ", LU")
              << (way.synapsesFromPairs ? ", from its pair" : "");
          EXPECT_LT(std::abs(common[e] - source(i, j)), 1e-10 * scale) << "synapse " << e;
        }
        // A neuron with itself keeps its full power density without coupling.
        if (!coupled) {
          EXPECT_EQ(pairs[0].real(), s.power[n * f]);
        }
      }
    }
  }
}

// The mixed term's source, x_s at (i, j) and conj(x_s) at (j, i) for each
// synapse (the self-synapses add 2 Re x_s), carried through the coupling
// beside the common input's: M (C_source + X) M^H, X itself without
// coupling.
TEST(SecondOrderNetwork, StageCarriesTheMixedSourceThroughTheCoupling) {
  SmallNetwork s = smallNetwork();
  const std::int32_t n = s.model.n;
  const std::size_t nPairs = s.model.pairA.size(), nSyn = s.model.synTarget.size();
  network_theory::MixedSource mixed;
  mixed.classes = 2;
  mixed.freqs = s.freqs;
  for (std::size_t e = 0; e < nSyn; ++e) {
    mixed.classOf.push_back(static_cast<std::int32_t>(e % 2));
    mixed.factor.push_back(s.model.synWeight[e] * (0.5 + std::rand() / (RAND_MAX + 1.0)));
  }
  for (std::size_t e = 0; e < 2 * s.freqs.size(); ++e)
    mixed.chi.emplace_back(std::rand() / (RAND_MAX + 1.0) - 0.5, std::rand() / (RAND_MAX + 1.0) - 0.5);
  mixed.indexReverse(s.model);
  s.model.mixed = &mixed;
  network_theory::SpectraWorkspace work(n);
  std::vector<Complex> pairs(nPairs), total(nSyn), common(nSyn);
  for (bool coupled : {true, false}) {
    s.model.coupled = coupled;
    for (std::int32_t f = 0; f < 3; ++f) {
      const network_theory::NeuronColumns columns{s.susceptibility.data() + n * f, s.power.data() + n * f};
      ASSERT_TRUE(network_theory::crossSpectraAt(s.model, s.freqs[f], columns, work,
                                                 {pairs.data(), total.data(), common.data()}, [] { return false; }));
      Matrix source = sourceOf(s, f, true);
      for (std::size_t e = 0; e < nSyn; ++e) {
        const std::int32_t i = s.model.synTarget[e], j = s.model.synSource[e];
        const Complex x = mixed.factor[e] * mixed.chi[mixed.classOf[e] + 2 * f];
        source(i, j) += x;
        source(j, i) += std::conj(x);
      }
      const Matrix m = coupled ? propagatorOf(s, f) : Matrix::Identity(n, n);
      const Matrix expected = m * source * m.adjoint();
      const double scale = expected.cwiseAbs().maxCoeff();
      for (std::size_t k = 0; k < nPairs; ++k) {
        const std::int32_t a = s.model.pairA[k], b = s.model.pairB[k];
        // A neuron with itself keeps its power density without coupling.
        const Complex want = !coupled && a == b ? Complex(s.power[a + n * f], 0.0) : expected(a, b);
        EXPECT_LT(std::abs(pairs[k] - want), 1e-10 * scale) << "pair " << k << (coupled ? " coupled" : " uncoupled");
      }
      for (std::size_t e = 0; e < nSyn; ++e) {
        const std::int32_t i = s.model.synTarget[e], j = s.model.synSource[e];
        if (i == j && !coupled) continue;
        EXPECT_LT(std::abs(total[e] - expected(i, j)), 1e-10 * scale) << "synapse " << e;
        if (i != j) {
          EXPECT_LT(std::abs(common[e] - source(i, j)), 1e-10 * scale) << "synapse " << e;
        }
      }
    }
  }
}

TEST(SecondOrderNetwork, PropagatedSourceIsTheDenseInverseApplied) {
  const SmallNetwork s = smallNetwork();
  const std::int32_t n = s.model.n, groups = s.source.groups;
  std::vector<Complex> y;
  network_theory::PropagatedSource solver(s.model, s.source);
  for (std::int32_t f = 0; f < 3; ++f) {
    ASSERT_TRUE(solver.solve(s.freqs[f], s.susceptibility.data() + n * f, y));
    Matrix b = Matrix::Zero(n, groups);
    for (std::int32_t a = 0; a < n; ++a) b(a, s.source.groupOf[a]) = s.source.weight[a];
    const Matrix expected = propagatorOf(s, f) * b;
    for (std::int32_t g = 0; g < groups; ++g)
      for (std::int32_t i = 0; i < n; ++i)
        EXPECT_LT(std::abs(y[i + n * g] - expected(i, g)), 1e-10 * expected.cwiseAbs().maxCoeff()) << i << ", " << g;
  }
}

// A two-block network in which every neuron of a block has the same
// inputs (each takes 6 synapses of block A and 6 of block B on a ring), so
// that the theory has two operating points; coupled strongly enough for
// the coupling to move the second-order term by much more than the
// series' error.
fixture::SeriesNetwork ringNetwork() {
  const std::int32_t n = 60;
  fixture::SeriesNetwork net = fixture::seriesNetwork(n, 0.5, 40);
  const std::int32_t nA = net.sim.nA;
  net.params[sims::kInputCorr] = 0.2;
  sims::readSimSetup(net.params.data(), &net.sim, &net.sizes);
  std::fill(net.w0.begin(), net.w0.end(), 0.0);
  for (std::int32_t i = 0; i < n; ++i) {
    net.bias[i] = i < nA ? 1.9 : 2.2;
    const std::int32_t firstOfBlock = i < nA ? 0 : nA, size = i < nA ? nA : n - nA;
    for (std::int32_t k = 1; k <= 6; ++k) {
      net.w0[i + n * ((i - firstOfBlock + k) % size + firstOfBlock)] = 0.08;
      net.w0[i + n * (i < nA ? nA + (i + 2 * k) % (n - nA) : (i + 3 * k) % nA)] = 0.08;
    }
  }
  return net;
}

// What order 2 adds to the pairs' cross-power and to the synapses' drifts.
struct Added {
  std::vector<double> cross, drift;
  double classes[4];
  network_theory::NetworkReport report;  // of the call at order 2
};

Added addedBy(const fixture::SeriesNetwork& net, network_theory::NetworkPath path) {
  network_theory::TheorySettings s;
  s.tolerance = 1e-9;
  s.network = path;
  fixture::SeriesOutputs first(net), second(net);
  EXPECT_EQ(fixture::runSeriesNetwork(net, s, first), network_theory::Status::ok) << first.failure.message;
  s.order = 2;
  EXPECT_EQ(fixture::runSeriesNetwork(net, s, second), network_theory::Status::ok) << second.failure.message;
  EXPECT_EQ(second.report.network.taken, path);
  Added a;
  for (std::size_t e = 0; e < first.pairPlanes.size(); ++e) a.cross.push_back(second.pairPlanes[e] - first.pairPlanes[e]);
  for (std::size_t e = 0; e < first.drift.size(); ++e) a.drift.push_back(second.drift[e] - first.drift[e]);
  for (int c = 0; c < 4; ++c) a.classes[c] = second.classes[c] - first.classes[c];
  a.report = second.report.network;
  return a;
}

double largestApart(const std::vector<double>& x, const std::vector<double>& y, double& largest) {
  double apart = 0.0;
  largest = 0.0;
  for (std::size_t e = 0; e < x.size(); ++e) {
    largest = std::max(largest, std::fabs(y[e]));
    apart = std::max(apart, std::fabs(x[e] - y[e]));
  }
  return apart / largest;
}

// The series' errors are those of the approximations both sources pass
// through (the fluctuation to first order for the synapses, to second for
// the pairs): the term it adds is within them of the exact one.
TEST(SecondOrderNetwork, BothNetworkPathsAddTheSameTerm) {
  const fixture::SeriesNetwork net = ringNetwork();
  const Added exact = addedBy(net, network_theory::NetworkPath::exact);
  const Added series = addedBy(net, network_theory::NetworkPath::series);
  double largestCross = 0.0, largestDrift = 0.0;
  const double crossApart = largestApart(series.cross, exact.cross, largestCross);
  const double driftApart = largestApart(series.drift, exact.drift, largestDrift);
  const network_theory::NetworkReport& stated = series.report;
  std::printf("order 2 added: cross-power up to %.3e (paths %.2e apart, stated %.2e), drifts up to %.3e (%.2e apart, "
              "stated %.2e)\n", largestCross, crossApart, stated.pairError, largestDrift, driftApart, stated.synapseError);
  EXPECT_GT(largestCross, 0.0);
  EXPECT_GT(largestDrift, 0.0);
  EXPECT_LT(crossApart, 3.0 * stated.pairError);
  EXPECT_LT(driftApart, 3.0 * stated.synapseError);
  for (int c = 0; c < 4; ++c) {
    std::printf("class %d: added %.4e exact, %.4e series\n", c, exact.classes[c], series.classes[c]);
    EXPECT_NEAR(series.classes[c], exact.classes[c], 3.0 * stated.classError * std::fabs(exact.classes[c])) << c;
  }
}

}  // namespace

namespace {

// Order 2 on either path gives the same bits on one thread and on three.
TEST(SecondOrderNetwork, ThreadCountsChangeNoBit) {
  const fixture::SeriesNetwork net = ringNetwork();
  for (network_theory::NetworkPath path : {network_theory::NetworkPath::exact, network_theory::NetworkPath::series}) {
    network_theory::TheorySettings s;
    s.network = path;
    s.order = 2;
    fixture::SeriesOutputs one(net), three(net);
    s.threads = 1;
    ASSERT_EQ(fixture::runSeriesNetwork(net, s, one), network_theory::Status::ok) << one.failure.message;
    s.threads = 3;
    ASSERT_EQ(fixture::runSeriesNetwork(net, s, three), network_theory::Status::ok) << three.failure.message;
    EXPECT_EQ(one.pairPlanes, three.pairPlanes) << static_cast<int>(path);
    EXPECT_EQ(one.drift, three.drift) << static_cast<int>(path);
    EXPECT_EQ(one.classes, three.classes) << static_cast<int>(path);
  }
}

// The mixed term's integral from the two tables against the sum of the
// direct solves, term by term: which f' meets which table entry and the
// synapse's kernel at f - f' (an 8-Hz target, a 26-Hz source).
TEST(MixedTerm, PairIntegralIsTheSumOfTheDirectSolves) {
  const std::vector<double> params = {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, 0.01, -72.0, 2.0, 1.0, 0.0, 0.0};
  solvers::GridSize grid{};
  ASSERT_EQ(solvers::sizeGrid(params.data(), grid), solvers::GridProblem::none);
  struct Neuron {
    std::vector<double> p0, pUnit;
    double r0 = 0.0;
    solvers::SecondOrderNeuron at;
  };
  auto neuronAt = [&](double mu, Neuron& out) {
    out.p0.resize(grid.n);
    out.pUnit.resize(grid.n);
    std::vector<double> j0(grid.n), w(grid.n, 0.0);
    double meanW = 0.0;
    ASSERT_EQ(solvers::solveStationary({params.data(), 0.0, mu, 16.0, w.data(), grid},
                                       {out.p0.data(), out.pUnit.data(), j0.data(), &out.r0, &meanW}),
              solvers::Status::ok);
    out.at = {params.data(), mu, 16.0, out.r0, out.pUnit.data(), grid};
  };
  Neuron target, source;
  neuronAt(1.9, target);
  neuronAt(2.4, source);
  const solvers::WienerGrid wiener{0.05, 20, 4};
  std::vector<Complex> k2, b;
  ASSERT_EQ(solvers::secondOrderTable(target.at, wiener, k2, 2), solvers::Status::ok);
  ASSERT_EQ(solvers::mixedBicumulantTable(source.at, wiener, b, 2), solvers::Status::ok);
  const double charge = 4.9, tauSyn = 5.0;
  const std::vector<Complex> integrals = network_theory::mixedPairIntegrals(wiener, k2, b, charge, tauSyn);
  for (std::int32_t m : {0, 3}) {
    std::vector<double> f1, f2;
    for (std::int32_t k = -wiener.halfWidth; k <= wiener.halfWidth + m; ++k) {
      f1.push_back(k * wiener.step);
      f2.push_back((m - k) * wiener.step);
    }
    const auto count = static_cast<std::int32_t>(f1.size());
    std::vector<Complex> k2Direct(count), bDirect(count);
    ASSERT_EQ(solvers::respondSecondOrder(target.at, f1.data(), f2.data(), count, k2Direct.data()), solvers::Status::ok);
    ASSERT_EQ(solvers::mixedBicumulant(source.at, f1.data(), f2.data(), count, bDirect.data()), solvers::Status::ok);
    Complex sum(0.0, 0.0), scale(0.0, 0.0);
    for (std::int32_t e = 0; e < count; ++e) {
      const Complex term = k2Direct[e] * (charge / Complex(1.0, 2.0 * M_PI * f2[e] * tauSyn)) * bDirect[e];
      sum += term;
      scale += std::abs(term);
    }
    EXPECT_LT(std::abs(integrals[m] - wiener.step * sum), 1e-8 * wiener.step * scale.real()) << "output " << m;
  }
}

// The network's mixed source from the groups' tables: synapses of the
// same groups and kernel share a class, x_s = c sigma_i sigma_j W_s times
// the class's pair integral at the frequency, and a synapse's reverse is
// found.
TEST(MixedTerm, SourceOfTheNetworkTakesEachSynapseItsClass) {
  const std::vector<double> params = {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, 0.02, -72.0, 2.0, 1.0, 0.0, 0.0};
  solvers::GridSize grid{};
  ASSERT_EQ(solvers::sizeGrid(params.data(), grid), solvers::GridProblem::none);
  const std::vector<double> mu = {1.9, 1.9, 2.4}, noise(3, 16.0), sigma = {1.5, 1.5, 1.7};
  network_theory::CommonInputTerm term;
  ASSERT_EQ(term.prepare(params.data(), grid, mu, noise, 2), network_theory::Status::ok);
  ASSERT_EQ(term.prepareMixed(params.data(), grid, 2), network_theory::Status::ok);
  NetworkModel model;
  model.n = 3;
  model.charge = {4.9, 4.9, 4.9};
  model.tauSyn = {5.0, 5.0, 5.0};
  model.synTarget = {2, 1, 0, 2};  // column-major: 0 -> 2, 0 -> 1, 2 -> 0, 1 -> 2
  model.synSource = {0, 0, 2, 1};
  model.synWeight = {0.3, 0.2, 0.4, 0.1};
  const std::vector<double> freqs = {0.001, 0.05};
  const double c = 0.2;
  const network_theory::MixedSource source = network_theory::mixedSource(term, model, c, sigma, freqs.data(), 2);
  EXPECT_EQ(source.classes, 3);
  EXPECT_EQ(source.classOf[0], source.classOf[3]) << "0 -> 2 and 1 -> 2 join the same groups";
  EXPECT_EQ(source.reverse, (std::vector<std::int64_t>{2, -1, 0, -1}));
  const auto& groupOf = term.groupOf();
  for (std::size_t e = 0; e < model.synTarget.size(); ++e) {
    const std::int32_t i = model.synTarget[e], j = model.synSource[e];
    const std::vector<Complex>& chi = term.mixedTerm(groupOf[i], groupOf[j], 4.9, 5.0, freqs.data(), 2);
    EXPECT_EQ(source.factor[e], c * sigma[i] * sigma[j] * model.synWeight[e]);
    for (std::int32_t f = 0; f < 2; ++f) {
      EXPECT_EQ(source.atFrequency(freqs[f])[source.classOf[e]], chi[f]);
      EXPECT_TRUE(std::isfinite(std::abs(chi[f])) && chi[f] != Complex(0.0, 0.0));
    }
  }
}

}  // namespace
