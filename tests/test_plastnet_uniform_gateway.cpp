// plastnet_uniform through the stand-in host: the draws are the reference
// stream of the simulation's generator, in column order, whatever an earlier
// call left in the generator; bad input is refused before anything is made.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "mex.h"
#include "random.h"
#include "solver_gateway_fixture.h"

namespace {

using gateway::matrix;
using gateway::scalar;

// Skips blank lines and those starting with '#'. A file that can't be opened gives an empty
// vector, not an error, so the caller must check the size before comparing.
std::vector<double> referenceStream() {
  std::ifstream file(std::string(TEST_DATA_DIR) + "/ran2_seed12345.txt");
  std::vector<double> values;
  std::string line;
  while (std::getline(file, line))
    if (!line.empty() && line[0] != '#') values.push_back(std::stod(line));
  return values;
}

// Copies the data in storage order, which is column-major, so comparing two results also compares
// the order of the draws. The array must hold doubles.
std::vector<double> elements(const mxArray* a) {
  return std::vector<double>(mxGetPr(a), mxGetPr(a) + mxGetNumberOfElements(a));
}

class UniformGateway : public gateway::Fixture<UniformGateway> {};

TEST_F(UniformGateway, DrawsTheReferenceStreamInColumnOrder) {
  const std::vector<double> expected = referenceStream();
  ASSERT_EQ(expected.size(), 200u);
  // All three seeds must give one stream: the sign is ignored and the fraction dropped, since
  // rounding 12345.75 would seed with 12346. The later passes also start from whatever generator
  // state the pass before left behind.
  for (double seed : {12345.0, -12345.0, 12345.75}) {
    SCOPED_TRACE(seed);
    // 20 by 10 uses up exactly the 200 reference values.
    mxArray* u = call(1, {keep(scalar(seed)), keep(scalar(20)), keep(scalar(10))})[0];
    ASSERT_EQ(mxGetM(u), 20u);
    ASSERT_EQ(mxGetN(u), 10u);
    EXPECT_EQ(elements(u), expected);
  }
  // One size argument gives a square matrix, the start of the same stream.
  mxArray* square = call(0, {keep(scalar(12345)), keep(scalar(3))})[0];
  ASSERT_EQ(mxGetM(square), 3u);
  ASSERT_EQ(mxGetN(square), 3u);
  // 3 by 3 takes the first nine values. The call asked for 0 outputs and must still return its
  // matrix.
  EXPECT_EQ(elements(square), std::vector<double>(expected.begin(), expected.begin() + 9));
}

// Sizes of any numeric class, as rand(int32(3)) takes them.
TEST_F(UniformGateway, SizesOfAnyNumericClassActAsTheirDoubleValue) {
  mxArray* rows = mxCreateNumericMatrix(1, 1, mxINT32_CLASS, mxREAL);
  *static_cast<std::int32_t*>(mxGetData(rows)) = 3;
  mxArray* columns = mxCreateNumericMatrix(1, 1, mxSINGLE_CLASS, mxREAL);
  *static_cast<float*>(mxGetData(columns)) = 2.0f;
  mxArray* u = call(1, {keep(scalar(5)), keep(rows), keep(columns)})[0];
  mxArray* want = call(1, {keep(scalar(5)), keep(scalar(3)), keep(scalar(2))})[0];
  EXPECT_EQ(elements(u), elements(want));
  // Equal elements alone would not tell 3 by 2 from 2 by 3, as both hold the same six draws.
  EXPECT_EQ(mxGetM(u), 3u);
}

TEST_F(UniformGateway, EmptySizesGiveEmptyMatrices) {
  // The first entry spells out std::pair so that the list's type can be deduced; the bare braces
  // then convert to it.
  for (auto [m, n] : {std::pair{0.0, 5.0}, {5.0, 0.0}, {0.0, 0.0}}) {
    mxArray* u = call(1, {keep(scalar(1)), keep(scalar(m)), keep(scalar(n))})[0];
    // The non-zero dimension must survive: 0 by 5 and 5 by 0 are different results.
    EXPECT_EQ(mxGetM(u), static_cast<std::size_t>(m));
    EXPECT_EQ(mxGetN(u), static_cast<std::size_t>(n));
  }
}

// A lone size is reported as n (input 2), but with two sizes input 2 is m and input 3 is n. A
// fractional size such as 2.5 is refused, unlike a fractional seed.
TEST_F(UniformGateway, RefusesBadInputByName) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<mxArray*> in;
    int nlhs;
    std::string id, named;
  } cases[] = {
      {{scalar(1)}, 1, "plastnet_uniform:nargin", ""},
      {{scalar(1), scalar(2), scalar(2), scalar(2)}, 1, "plastnet_uniform:nargin", ""},
      {{scalar(1), scalar(2)}, 2, "plastnet_uniform:nargout", ""},
      {{scalar(nan), scalar(2)}, 1, "plastnet_uniform:badInput", "seed (input 1)"},
      {{scalar(3e9), scalar(2)}, 1, "plastnet_uniform:badInput", "seed (input 1)"},
      {{matrix(1, 2, {1, 2}), scalar(2)}, 1, "plastnet_uniform:badInput", "seed (input 1)"},
      {{matrix(0, 0), scalar(2)}, 1, "plastnet_uniform:badInput", "seed (input 1)"},
      {{mxCreateString("7"), scalar(2)}, 1, "plastnet_uniform:badInput", "seed (input 1)"},
      {{scalar(1), scalar(-1)}, 1, "plastnet_uniform:badInput", "n (input 2)"},
      {{scalar(1), scalar(2.5), scalar(2)}, 1, "plastnet_uniform:badInput", "m (input 2)"},
      {{scalar(1), scalar(2), scalar(inf)}, 1, "plastnet_uniform:badInput", "n (input 3)"},
      {{scalar(1), scalar(2), scalar(nan)}, 1, "plastnet_uniform:badInput", "n (input 3)"},
      {{scalar(1), scalar(2), matrix(1, 2, {2, 2})}, 1, "plastnet_uniform:badInput", "n (input 3)"},
      {{scalar(1), scalar(1 << 30), scalar(1 << 30)}, 1, "plastnet_uniform:outOfMemory", "2^50"},
  };
  for (Case& c : cases) {
    // The table builds its arrays without keep, so they are handed over here, before the call that
    // uses them.
    for (mxArray* a : c.in) keep(a);
    const auto [id, message] = errorOf(c.nlhs, c.in);
    // Shows the message actually received when a check below fails, which tells the cases apart.
    SCOPED_TRACE(message);
    EXPECT_EQ(id, c.id);
    EXPECT_NE(message.find(c.named), std::string::npos);
  }
}

TEST_F(UniformGateway, InterruptReturnsNothing) {
  // Must be set before the call, which then asks for 2^12 * 2^11 = 8388608 draws.
  standin::interruptAfterChecks(0);
  const auto [id, message] = errorOf(1, {keep(scalar(1)), keep(scalar(1 << 12)), keep(scalar(1 << 11))});
  EXPECT_EQ(id, "plastnet_uniform:interrupted");
}

}  // namespace
