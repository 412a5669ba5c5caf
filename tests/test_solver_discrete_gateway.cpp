// eif_discrete through the stand-in host: the hand-over of the kernel's
// results, refusals, missing memory and interrupts, nothing left behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discrete_chain.h"
#include "mex.h"
#include "solver_gateway_fixture.h"

namespace {

using gateway::column;
using gateway::matrix;
using gateway::scalar;

// With a step of 0.05 from -100 to -30 this gives a grid of 70 / 0.05 = 1400 points.
const std::vector<double> kParams = {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, 0.05, -72.0, 2.0};
const std::vector<double> kFreqs = {0.0, 0.01, 0.1};

mxArray* word(const char* text) { return mxCreateString(text); }

// Supplies one valid argument list that each test passes as it is, alters in one place or extends,
// so a refusal can be traced to that single change.
class DiscreteGateway : public gateway::Fixture<DiscreteGateway> {
 public:
  std::vector<mxArray*> inputs() {
    // The order is the gateway's input order, and the refusal cases index into it from zero. The
    // optional seventh input is left off.
    return {keep(column(kParams)), keep(scalar(2.4)), keep(scalar(9.0)), keep(scalar(0.1)), keep(word("steps")),
            keep(matrix(1, 3, kFreqs))};
  }
  std::vector<mxArray*> call(int nlhs, const std::vector<mxArray*>& in) {
    return gateway::Fixture<DiscreteGateway>::call(nlhs, in);
  }
};

TEST_F(DiscreteGateway, HandsOverTheKernelResultsByPosition) {
  const std::vector<mxArray*> out = call(5, inputs());
  // Repeats the literals of inputs(), so the two must change together. The grid starts empty and
  // is sized from the same parameters just below.
  solvers::DiscreteChain chain{kParams.data(), 2.4, 9.0, 0.1,
                               solvers::rampOf(kParams.data(), 0.1, solvers::RampEnd::wholeSteps),
                               solvers::ChainExponential::simulation, {}};
  ASSERT_EQ(solvers::sizeGrid(kParams.data(), chain.grid), solvers::GridProblem::none);
  // Four planes of three frequencies each: the real and imaginary parts of one result start at 0
  // and 3, those of the other at 6 and 9.
  std::vector<double> p0(chain.grid.n), planes(12);
  solvers::ChainStationary stationary{};
  ASSERT_EQ(solvers::solveChainStationary(chain, p0.data(), stationary), solvers::Status::ok);
  ASSERT_EQ(solvers::solveChainFrequencies(chain, kFreqs.data(), 3, {&planes[0], &planes[3]}, {&planes[6], &planes[9]}),
            solvers::Status::ok);
  ASSERT_EQ(mxGetM(out[0]), static_cast<std::size_t>(chain.grid.n));
  // Exact equality is intended, since both sides come from the same kernel on equal inputs.
  EXPECT_EQ(std::vector<double>(mxGetPr(out[0]), mxGetPr(out[0]) + chain.grid.n), p0);
  EXPECT_EQ(*mxGetPr(out[1]), stationary.r0);
  EXPECT_EQ(*mxGetPr(out[4]), stationary.heldMass);
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(mxGetPr(out[2])[f], planes[f]);
    EXPECT_EQ(mxGetPi(out[2])[f], planes[3 + f]);
    EXPECT_EQ(mxGetPr(out[3])[f], planes[6 + f]);
    EXPECT_EQ(mxGetPi(out[3])[f], planes[9 + f]);
  }
}

TEST_F(DiscreteGateway, RefusesWithoutLeaving) {
  struct Case {
    const char* name;
    // Counts from zero while the messages count from one, so position 3 is reported as input 4.
    int position;
    mxArray* (*make)();
    const char* mentions;
  };
  const Case cases[] = {
      {"negative dt", 3, [] { return scalar(-0.1); }, "dt (input 4)"},
      {"ramp a number", 4, [] { return scalar(1.0); }, "ramp (input 5)"},
      {"unknown ramp", 4, [] { return word("time"); }, "'steps' or 'full'"},
      {"grid too coarse", 0,
       [] {
         std::vector<double> p = kParams;
         p[solvers::kDV] = 1.0;
         return column(p);
       },
       "one-step deviation"},
      {"freqs a matrix", 5, [] { return matrix(2, 2, {0.0, 0.1, 0.2, 0.3}); }, "freqs (input 6)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh valid list for each case keeps the previous bad argument from causing the refusal.
    std::vector<mxArray*> in = inputs();
    in[c.position] = keep(c.make());
    expectRefused(1, in, "eif_discrete:badInput", c.mentions);
  }
  std::vector<mxArray*> in = inputs();
  in.push_back(keep(word("slow")));
  expectRefused(1, in, "eif_discrete:badInput", "exponential (input 7)");
}

TEST_F(DiscreteGateway, ReportsMissingMemoryAndInterruptionLeavingNothingBehind) {
  // Every allocation of the call in turn, until one is beyond the call's last.
  long allocation = 0;
  for (;; ++allocation) {
    standin::failAllocationsAfter(allocation);
    const auto [id, message] = errorOf(5, inputs());
    // Disarmed before the assertions, which may return early and would otherwise leave the failure
    // armed.
    standin::failAllocationsAfter(-1);
    if (id.empty()) break;
    ASSERT_EQ(id, "eif_discrete:outOfMemory") << message;
    // Bounds the loop should the errors never stop.
    ASSERT_LT(allocation, 100);
  }
  EXPECT_GT(allocation, 10);  // the outputs, the grid, the bands, the columns
  // The call must still be polling after 40 checks, so a much smaller grid could let it finish
  // with an empty identifier.
  for (long checks : {0L, 3L, 40L}) {
    standin::interruptAfterChecks(checks);
    EXPECT_EQ(errorOf(5, inputs()).first, "eif_discrete:interrupted") << checks;
    standin::interruptAfterChecks(-1);
  }
}

}  // namespace
