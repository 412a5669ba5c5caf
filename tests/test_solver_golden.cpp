// Golden checksums of fixed calls of the three solvers: every bit of every
// output, zero signs included, hashed and compared with the value the
// straightforward implementation gave. Any change to the order of a
// floating-point operation shows here. A NaN counts as NaN whatever its sign
// and payload: which of two NaN operands survives an addition or a product
// depends on the operand order the compiler picks for the instruction, which
// the source does not fix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "isi_transform_solver.h"
#include "linear_response_solver.h"
#include "stationary_solver.h"

namespace {

// FNV-1a over the bit patterns of doubles, in the order they are fed.
class BitHash {
 public:
  void add(double x) {
    if (std::isnan(x)) x = std::numeric_limits<double>::quiet_NaN();
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    for (int byte = 0; byte < 8; ++byte) {
      value_ ^= (bits >> (8 * byte)) & 0xffu;
      value_ *= 0x100000001b3ull;
    }
  }
  void add(const std::vector<double>& v) {
    for (double x : v) add(x);
  }
  std::string hex() const {
    char text[19];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value_));
    return text;
  }

 private:
  std::uint64_t value_ = 0xcbf29ce484222325ull;
};

// The realistic neuron: 7000 points of 0.01 mV from -100 mV, reset at 2800.
std::vector<double> realisticParams() {
  return {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, 0.01, -72.0, 2.0, 5.0, 0.0, 1.0};
}

// A coarse grid of 10 points of 0.5 from 0 with the reset at vRe.
std::vector<double> coarseParams(double vRe) {
  return {0.1, 1.0, 1.4, 3.0, 1.0, 5.0, 0.0, 0.5, vRe, 2.0, 2.5, -0.75, 0.8};
}

// An odd count, zero, negative, large and non-finite frequencies.
std::vector<double> goldenFrequencies() {
  std::vector<double> f;
  for (int j = 0; j < 197; ++j) f.push_back((j % 3 == 1 ? -0.0013 : 0.0021) * (j + 1));
  f.insert(f.end(), {0.0, -0.0, 37.5, 1e6, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()});
  return f;
}

solvers::GridSize gridOf(const std::vector<double>& params) {
  solvers::GridSize grid{};
  EXPECT_EQ(solvers::sizeGrid(params.data(), grid), solvers::GridProblem::none);
  return grid;
}

std::vector<double> profile(std::int32_t n) {
  std::vector<double> w(n);
  for (std::int32_t k = 0; k < n; ++k) w[k] = 0.05 * (1.0 + std::tanh(0.01 * (k - 0.57 * n)));
  return w;
}

struct Stationary {
  std::vector<double> p0, pUnit, j0;
  double r0 = 0, meanW = 0;
};

Stationary stationary(const std::vector<double>& params, double gIn, double muIn, double sigma2,
                      const std::vector<double>& wGrid) {
  const solvers::GridSize grid = gridOf(params);
  Stationary s;
  s.p0.assign(grid.n, -1.0);
  s.pUnit.assign(grid.n, -1.0);
  s.j0.assign(grid.n, -1.0);
  EXPECT_EQ(solvers::solveStationary({params.data(), gIn, muIn, sigma2, wGrid.data(), grid},
                                     {s.p0.data(), s.pUnit.data(), s.j0.data(), &s.r0, &s.meanW}),
            solvers::Status::ok);
  return s;
}

struct Case {
  const char* name;
  std::vector<double> params;
  double muIn, sigma2, gIn;
};

std::vector<double> with(std::vector<double> p, int index, double value) {
  p[index] = value;
  return p;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"realistic", realisticParams(), 2.5, 16.0, 0.03},
      {"reset below the grid", coarseParams(-0.5), 0.5, 4.0, 0.2},
      {"reset at the bottom", coarseParams(0.0), 0.5, 4.0, 0.2},
      {"reset at the top point", coarseParams(4.5), 0.5, 4.0, 0.2},
      {"reset above the grid", coarseParams(7.0), 0.5, 4.0, 0.2},
      {"two points", with(coarseParams(0.0), 5, 1.0), 0.5, 4.0, 0.2},
      {"single point", with(coarseParams(0.0), 5, 0.5), 0.5, 4.0, 0.2},
      // The top point at eL with the exponential term underflowing: gCoef
      // there is -muIn, at, just inside and just outside the near-zero tests.
      {"gCoef zero at the top", {1.0, 1.0, 1e-3, 100.0, 5.0, 5.0, 0.0, 0.5, 2.0, 1.0, 1.0, 0.0, 0.0},
       0.0, 1.0, 0.0},
      {"gCoef below one millionth", {1.0, 1.0, 1e-3, 100.0, 5.0, 5.0, 0.0, 0.5, 2.0, 1.0, 1.0, 0.0, 0.0},
       -5e-7, 1.0, 0.0},
      {"gCoef at one millionth", {1.0, 1.0, 1e-3, 100.0, 5.0, 5.0, 0.0, 0.5, 2.0, 1.0, 1.0, 0.0, 0.0},
       1e-6, 1.0, 0.0},
      {"no refractory period", with(realisticParams(), 9, 0.0), 1.5, 9.0, 0.01},
      {"no conductance feedback", with(realisticParams(), 12, 0.0), 2.5, 16.0, 0.03},
  };
  return table;
}

struct Expected {
  const char* stationary;
  const char* isi;
  const char* response;
};

// One row per case of the table above, in its order.
const Expected kExpected[] = {
    {"0xc16131a8c7d5c2f3", "0x55a659e16d05b3f8", "0xf4b016b6d6d62a3d"},
    {"0x34ab461003270834", "0x9222e0a8dc7b44c5", "0x28dd8efa0f278fcf"},
    {"0x0176461648f4fe3a", "0xb4668a9551f9881f", "0x4ccacec8f06dcd7d"},
    {"0x4470b621caa2dd45", "0x9222e0a8dc7b44c5", "0xfa6befe198691cc0"},
    {"0xab9e4e9aa5d20446", "0x9222e0a8dc7b44c5", "0x4727a65848495577"},
    {"0x15125d8bf0399689", "0xf54c97af8b3f6b48", "0xccf9807fd04d9f25"},
    {"0xf960d053fbd50b48", "0xd2ce1408196eca65", "0x493bc98efb202185"},
    {"0xdaf2f7c4b57fcb37", "0xaf85c251a0c13a2b", "0x482ad0192f9842f9"},
    {"0xdc5ff458d9100e74", "0x03c72ec2cb983062", "0x4eb055d24939fa13"},
    {"0x5aab0df8a164632a", "0xf8c52b2630a847a6", "0xa6b997fd7dc9c55c"},
    {"0xcb6f14ee16a4d603", "0xf0da7c3205adb818", "0xdad62db92ef29ec8"},
    {"0x648e9c08e069473b", "0x55a659e16d05b3f8", "0xd6934200ecc58dc0"},
};

std::string stationaryChecksum(const Case& c) {
  const Stationary s = stationary(c.params, c.gIn, c.muIn, c.sigma2, profile(gridOf(c.params).n));
  BitHash h;
  h.add(s.p0);
  h.add(s.pUnit);
  h.add(s.j0);
  h.add(s.r0);
  h.add(s.meanW);
  return h.hex();
}

std::string isiChecksum(const Case& c) {
  const std::vector<double> freqs = goldenFrequencies();
  std::vector<double> re(freqs.size(), -1.0), im(freqs.size(), -1.0);
  const solvers::IsiInputs in{c.params.data(), c.muIn, c.sigma2, freqs.data(),
                              static_cast<std::int32_t>(freqs.size()), gridOf(c.params)};
  EXPECT_EQ(solvers::transformIsi(in, {re.data(), im.data()}), solvers::Status::ok);
  BitHash h;
  h.add(re);
  h.add(im);
  return h.hex();
}

std::string responseChecksum(const Case& c) {
  const std::int32_t n = gridOf(c.params).n;
  const std::vector<double> w = profile(n);
  const Stationary s = stationary(c.params, c.gIn, c.muIn, c.sigma2, w);
  const std::vector<double> freqs = goldenFrequencies();
  const auto nFreq = freqs.size();
  std::vector<double> planes(6 * nFreq, -1.0);
  double* q = planes.data();
  const solvers::ResponseColumns out{
      {q, q + nFreq}, {q + 2 * nFreq, q + 3 * nFreq}, {q + 4 * nFreq, q + 5 * nFreq}};
  const solvers::ResponseInputs in{c.params.data(), c.gIn,  c.muIn,       c.sigma2,
                                   w.data(),        0.1,    s.r0,         s.p0.data(),
                                   s.pUnit.data(),  freqs.data(), static_cast<std::int32_t>(nFreq),
                                   gridOf(c.params)};
  EXPECT_EQ(solvers::respondLinearly(in, out), solvers::Status::ok);
  BitHash h;
  h.add(planes);
  return h.hex();
}

TEST(GoldenChecksums, EveryOutputBitOfFixedCallsIsUnchanged) {
  ASSERT_EQ(std::size(kExpected), cases().size());
  for (std::size_t i = 0; i < cases().size(); ++i) {
    const Case& c = cases()[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stationaryChecksum(c), kExpected[i].stationary) << "eif_stationary";
    EXPECT_EQ(isiChecksum(c), kExpected[i].isi) << "eif_isi_transform";
    EXPECT_EQ(responseChecksum(c), kExpected[i].response) << "eif_linear_response";
  }
}

}  // namespace
