// eif_stationary through the stand-in host: input checks, output slots and
// the hand-over of the kernel's results.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "host_services.h"
#include "mex.h"
#include "solver_gateway_fixture.h"
#include "stationary_solver.h"

namespace {

// Gives (-30 + 100) / 0.01 = 7000 grid points, the number that the vector lengths and byte counts
// below rely on. The reset at -72 lies 28 / 0.01 = 2800 steps above the lower bound.
std::vector<double> realisticParams() {
  return {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, 0.01, -72.0, 2.0, 1.0, 0.0, 1.0};
}

using gateway::column;
using gateway::matrix;
using gateway::scalar;

class StationaryGateway : public gateway::Fixture<StationaryGateway> {
 public:
  // The length of wGrid is a separate argument because the gateway accepts a vector longer than
  // the grid, and some tests change the grid itself.
  std::vector<mxArray*> inputs(const std::vector<double>& params, double gIn, double muIn,
                               double sigma2, std::size_t wCount) {
    // The order is the gateway's input order: parameters, gIn, muIn, sigma2, wGrid. The spoilers
    // below address the entries by these positions, 0 to 4.
    return {keep(column(params)), keep(scalar(gIn)), keep(scalar(muIn)), keep(scalar(sigma2)),
            keep(column(std::vector<double>(wCount, 0.5)))};
  }
  std::vector<mxArray*> realisticInputs() { return inputs(realisticParams(), 0.02, 2.5, 16.0, 7000); }
};

// Calls the gateway and then the kernel with equal inputs; the constants in the direct call have
// to stay in step with realisticInputs() and with the 0.5 that inputs() puts into wGrid.
TEST_F(StationaryGateway, HandsOverTheKernelResultsByPosition) {
  const std::vector<double> params = realisticParams();
  const std::vector<mxArray*> out = call(5, realisticInputs());

  solvers::GridSize grid{};
  ASSERT_EQ(solvers::sizeGrid(params.data(), grid), solvers::GridProblem::none);
  std::vector<double> w(7000, 0.5), p0(7000), pUnit(7000), j0(7000);
  double r0 = 0, meanW = 0;
  ASSERT_EQ(solvers::solveStationary({params.data(), 0.02, 2.5, 16.0, w.data(), grid},
                                     {p0.data(), pUnit.data(), j0.data(), &r0, &meanW}),
            solvers::Status::ok);
  // Slots 0 to 2 hold the grid vectors in this order; r0 and meanW follow as scalars in slots 3
  // and 4.
  const std::vector<double>* columns[] = {&p0, &pUnit, &j0};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Must stop the test on a mismatch, since the comparison below reads 7000 values straight from
    // the array's memory.
    ASSERT_EQ(mxGetM(out[i]), 7000u);
    ASSERT_EQ(mxGetN(out[i]), 1u);
    EXPECT_FALSE(mxIsComplex(out[i]));
    EXPECT_EQ(std::vector<double>(mxGetPr(out[i]), mxGetPr(out[i]) + 7000), *columns[i]);
  }
  for (int i = 3; i < 5; ++i) {
    EXPECT_EQ(mxGetM(out[i]), 1u);
    EXPECT_EQ(mxGetN(out[i]), 1u);
  }
  EXPECT_EQ(mxGetPr(out[3])[0], r0);
  EXPECT_EQ(mxGetPr(out[4])[0], meanW);
}

// Even with nlhs = 0 the first slot is filled, because MATLAB lets a function return one value,
// shown as ans, when the caller asks for none. That is why out[0] can be read in all four rounds.
TEST_F(StationaryGateway, FillsOnlyTheSlotsTheHostOffers) {
  for (int nlhs : {0, 1, 2, 5}) {
    SCOPED_TRACE(nlhs);
    const std::vector<mxArray*> out = call(nlhs, realisticInputs());
    for (mxArray* a : out) ASSERT_NE(a, nullptr);
    EXPECT_EQ(mxGetM(out[0]), 7000u);
  }
}

TEST_F(StationaryGateway, RejectsWhatItCannotUse) {
  using Inputs = std::vector<mxArray*>;
  struct Case {
    const char* name;
    // Changes a valid set of inputs in place; it also gets the fixture, so that replacement arrays
    // go through keep() like the others.
    std::function<void(Inputs&, StationaryGateway&)> spoil;
    int nlhs;
    const char* id;
    const char* mentions;
  };
  // Unlike a plain edit of the host array, this builds a fresh parameter column with one entry
  // changed. The index counts from zero, the messages from one: withParam(8, ...) is
  // SolverParams(9).
  auto withParam = [](int index, double value) {
    return [=](Inputs& in, StationaryGateway& t) {
      std::vector<double> p = realisticParams();
      p[index] = value;
      in[0] = t.keep(column(p));
    };
  };
  const double nan = std::nan("");
  // Swaps in a whole parameter vector, for the cases where its length is wrong rather than one of
  // its values.
  auto replaceParams = [](std::vector<double> p) {
    return [=](Inputs& in, StationaryGateway& t) { in[0] = t.keep(column(p)); };
  };
  // Some numbers sit just past a limit. A step of 80 exceeds the 70 mV range, so no point fits; 70
  // / 1e-8 = 7e9 points exceed 2147483647. A reset of -30.004 is still below vTh, yet 69.996 /
  // 0.01 = 6999.6 puts it at the very end of the indices 0 to 6999, so it is refused for its
  // index, not its voltage.
  const Case cases[] = {
      {"no inputs", [](Inputs& in, StationaryGateway&) { in.clear(); }, 1, "eif_stationary:nargin", "got 0"},
      {"four inputs", [](Inputs& in, StationaryGateway&) { in.pop_back(); }, 1, "eif_stationary:nargin", "5 inputs"},
      {"six inputs", [](Inputs& in, StationaryGateway& t) { in.push_back(t.keep(scalar(1))); }, 1, "eif_stationary:nargin", "5 inputs"},
      {"six outputs", [](Inputs&, StationaryGateway&) {}, 6, "eif_stationary:nargout", "5"},
      {"twelve parameters",
       [](Inputs& in, StationaryGateway& t) {
         std::vector<double> p = realisticParams();
         p.pop_back();
         in[0] = t.keep(column(p));
       },
       1, "eif_stationary:badInput", "SolverParams"},
      {"complex parameters", [](Inputs& in, StationaryGateway& t) { in[0] = t.keep(mxCreateDoubleMatrix(13, 1, mxCOMPLEX)); }, 1, "eif_stationary:badInput", "SolverParams"},
      {"NaN reset", withParam(8, nan), 1, "eif_stationary:badInput", "SolverParams(9), vRe"},
      {"empty gIn", [](Inputs& in, StationaryGateway& t) { in[1] = t.keep(matrix(0, 0)); }, 1, "eif_stationary:badInput", "gIn"},
      {"complex sigma2", [](Inputs& in, StationaryGateway& t) { in[3] = t.keep(mxCreateDoubleMatrix(1, 1, mxCOMPLEX)); }, 1, "eif_stationary:badInput", "sigma2"},
      {"logical wGrid", [](Inputs& in, StationaryGateway& t) { in[4] = t.keep(mxCreateLogicalMatrix(7000, 1)); }, 1, "eif_stationary:badInput", "wGrid"},
      {"single-precision gIn", [](Inputs& in, StationaryGateway& t) { in[1] = t.keep(mxCreateNumericMatrix(1, 1, mxSINGLE_CLASS, mxREAL)); }, 1, "eif_stationary:badInput", "gIn"},
      {"empty muIn", [](Inputs& in, StationaryGateway& t) { in[2] = t.keep(matrix(0, 0)); }, 1, "eif_stationary:badInput", "muIn"},
      {"text sigma2", [](Inputs& in, StationaryGateway& t) { in[3] = t.keep(mxCreateString("16")); }, 1, "eif_stationary:badInput", "sigma2"},
      {"sparse wGrid", [](Inputs& in, StationaryGateway& t) { in[4] = t.keep(mxCreateSparse(7000, 1, 1, mxREAL)); }, 1, "eif_stationary:badInput", "wGrid"},
      {"wGrid one short", [](Inputs& in, StationaryGateway& t) { in[4] = t.keep(matrix(6999, 1)); }, 1, "eif_stationary:badInput", "wGrid"},
      {"zero step", withParam(7, 0.0), 1, "eif_stationary:badInput", "dV"},
      {"negative step", withParam(7, -0.01), 1, "eif_stationary:badInput", "dV"},
      {"threshold at the lower bound", withParam(5, -100.0), 1, "eif_stationary:badInput", "SolverParams(7), vLb, must be below vTh"},
      {"grid below one step", withParam(7, 80.0), 1, "eif_stationary:badInput", "no point"},
      {"NaN threshold", withParam(5, nan), 1, "eif_stationary:badInput", "SolverParams(6), vTh"},
      {"grid beyond 32 bits", withParam(7, 1e-8), 1, "eif_stationary:badInput", "2147483647"},
      {"reset at the threshold", withParam(8, -30.0), 1, "eif_stationary:badInput", "SolverParams(9), vRe, must lie from vLb"},
      {"reset on the top point", withParam(8, -30.004), 1, "eif_stationary:badInput", "reset index"},
      {"no conductance entries", replaceParams({0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, 0.01, -72.0, 2.0}), 1, "eif_stationary:badInput", "must have 13 elements, it has 10"},
      {"the 35 entries of SimParams", replaceParams(std::vector<double>(35, 1.0)), 1, "eif_stationary:badInput", "must have 13 elements, it has 35"},
      {"zero integralScale", withParam(10, 0.0), 1, "eif_stationary:badInput", "SolverParams(11), integralScale"},
      {"negative tRef", withParam(9, -1.0), 1, "eif_stationary:badInput", "SolverParams(10), tRef"},
      {"zero cm", withParam(1, 0.0), 1, "eif_stationary:badInput", "SolverParams(2), cm"},
      {"two-element muIn", [](Inputs& in, StationaryGateway& t) { in[2] = t.keep(matrix(1, 2, {2.5, 3.0})); }, 1, "eif_stationary:badInput", "muIn (input 3) must have exactly 1 element"},
      {"zero sigma2", [](Inputs& in, StationaryGateway& t) { in[3] = t.keep(scalar(0.0)); }, 1, "eif_stationary:badInput", "sigma2 (input 4) must be positive"},
      {"NaN gIn", [](Inputs& in, StationaryGateway& t) { in[1] = t.keep(scalar(NAN)); }, 1, "eif_stationary:badInput", "gIn (input 2) must be a finite"},
      {"NaN in wGrid", [](Inputs& in, StationaryGateway& t) {
         std::vector<double> w(7000, 0.5);
         // Zero-based index 41 is the element 42 that the message must name, as the host's users
         // count from one.
         w[41] = NAN;
         in[4] = t.keep(column(w));
       }, 1, "eif_stationary:badInput", "element 42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh inputs for each case, as spoil may remove, add or replace entries.
    Inputs in = realisticInputs();
    c.spoil(in, *this);
    expectRefused(c.nlhs, in, c.id, c.mentions);
  }
}

// The messages state the size of the request that failed. The outputs need three columns of 7000
// doubles and two scalars: (3 * 7000 + 2) * 8 = 168016 bytes. The flux takes 7000 * 8 = 56000.
TEST_F(StationaryGateway, ReportsMissingMemoryWithItsBytesAndLeavesNothingBehind) {
  const std::vector<mxArray*> in = realisticInputs();
  // The first request is the probe for the outputs, the second the flux.
  const struct {
    long allocations;
    const char* mentions;
  } cases[] = {{0, "the outputs: 168016 bytes"}, {1, "the working arrays of the grid: 56000 bytes"}};
  for (const auto& c : cases) {
    standin::failAllocationsAfter(c.allocations);
    const auto [id, message] = errorOf(5, in);
    // Lifted before the checks, so that the limit ends with the call it was meant for.
    standin::failAllocationsAfter(-1);
    EXPECT_EQ(id, "eif_stationary:outOfMemory");
    EXPECT_NE(message.find(c.mentions), std::string::npos) << message;
    EXPECT_EQ(standin::liveBlocks(), 0);
  }
}

// Covers both ways a later call can go: the leftover block has to be released by a call that
// succeeds and also by one that is refused for its inputs.
TEST_F(StationaryGateway, NextCallReleasesWorkingMemoryOfACallTheHostAborted) {
  // A block the kernels took and never gave back, as when the host ends a
  // call with its own error past the kernel's release paths.
  host::allocate(4096);
  // Shows that the block is really counted as live; without this the zero after the call would
  // prove nothing.
  EXPECT_EQ(standin::liveBlocks(), 1);
  call(5, realisticInputs());
  EXPECT_EQ(standin::liveBlocks(), 0);
  host::allocate(4096);
  std::vector<mxArray*> in = realisticInputs();
  // A negative sigma2 is refused, so the second half shows that the release does not depend on
  // reaching the kernel.
  in[3] = keep(scalar(-1.0));
  EXPECT_EQ(errorOf(5, in).first, "eif_stationary:badInput");
  EXPECT_EQ(standin::liveBlocks(), 0);
}

// These values lie at the edge of what the input checks accept: tRef may be 0 and vRe may equal
// vLb, which puts the reset at index 0.
TEST_F(StationaryGateway, UnusualButDefinedParametersGiveFiniteResults) {
  struct Case {
    const char* name;
    int index;
    double value;
  } cases[] = {{"no refractory period", 9, 0.0}, {"reset at the lower bound", 8, -100.0},
               {"a longer wGrid", 0, 0.1}, {"integralScale cancels out", 10, 7.0}};
  // Made with the unchanged parameters and exactly 7000 weights, for comparison with the
  // integralScale case.
  const std::vector<mxArray*> reference = call(5, realisticInputs());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> p = realisticParams();
    p[c.index] = c.value;
    // One weight more than the 7000 points, in all four cases. The case named for it writes back
    // the 0.1 that entry 0 already holds, so the extra weight is its sole difference.
    const std::vector<mxArray*> out = call(5, inputs(p, 0.02, 2.5, 16.0, 7001));
    EXPECT_GT(mxGetPr(out[3])[0], 0.0);
    EXPECT_TRUE(std::isfinite(mxGetPr(out[4])[0]));
    // The scale drops out of meanW, but dividing it out can change the rounding, hence a tolerance
    // instead of equality.
    if (c.index == 10) {
      EXPECT_NEAR(mxGetPr(out[4])[0], mxGetPr(reference[4])[0], 1e-12);
    }
  }
}

TEST_F(StationaryGateway, InterruptStopsTheCallAndReturnsNothing) {
  std::vector<double> p = realisticParams();
  p[7] = 0.0005;  // 140000 points: two looks for an interrupt on the way down
  // The weights must match the finer grid: (-30 + 100) / 0.0005 = 140000. The arrays are built
  // once and used for the interrupted calls and the final one alike.
  const std::vector<mxArray*> in = inputs(p, 0.02, 2.5, 16.0, 140000);
  for (long checks : {0L, 1L, 2L}) {
    SCOPED_TRACE(checks);
    // The value is the number of looks that pass before the interrupt shows. With 2 the call must
    // still stop, so it has to look once more after the two on the way down.
    standin::interruptAfterChecks(checks);
    EXPECT_EQ(errorOf(5, in).first, "eif_stationary:interrupted");
    EXPECT_EQ(standin::liveBlocks(), 0);
  }
  standin::interruptAfterChecks(-1);
  // The same inputs now succeed, so an interrupted call leaves no state that would stop the next
  // one.
  EXPECT_EQ(call(5, in).size(), 5u);
}

}  // namespace
