// eif_linear_response through the stand-in host: input checks, output slots
// and the hand-over of the kernel's results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "linear_response_solver.h"
#include "mex.h"
#include "solver_gateway_fixture.h"

namespace {

// A small grid keeps the table of bad calls quick: 700 points of 0.1 mV.
std::vector<double> params() {
  // The cases below change these thirteen entries by zero-based index: gL is 0, vLb 6, dV 7, vRe 8
  // and integralScale 10.
  return {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, 0.1, -72.0, 2.0, 5.0, 0.0, 1.0};
}
// Follows from params(): (vTh - vLb) / dV = (-30 + 100) / 0.1 = 700. A change to the bounds or the
// step there needs a change here too, since the grid inputs are built with this length.
constexpr std::size_t kN = 700;

using gateway::column;
using gateway::matrix;
using gateway::scalar;

// Grid vectors with some shape; the gateway does not care where they came from.
std::vector<double> profile(double base) {
  std::vector<double> v(kN);
  // The factor stays between 0 and 2, so a positive base gives no negative value, and the sine
  // makes neighbouring points differ, so a shifted or swapped vector would change the results.
  for (std::size_t k = 0; k < kN; ++k) v[k] = base * (1.0 + std::sin(0.01 * static_cast<double>(k)));
  return v;
}

class ResponseGateway : public gateway::Fixture<ResponseGateway> {
 public:
  std::vector<mxArray*> inputs(mxArray* freqs) {
    // The gateway knows its inputs by position alone: parameters, gIn, muIn, sigma2, wGrid, muAmp,
    // r0, p0, pUnit, freqs. Its messages count from one, so index 6 here is "r0 (input 7)".
    return {keep(column(params())), keep(scalar(0.03)),           keep(scalar(2.5)),
            keep(scalar(16.0)),     keep(column(profile(0.04))),  keep(scalar(0.1)),
            keep(scalar(0.02)),     keep(column(profile(0.014))), keep(column(profile(0.7))),
            keep(freqs)};
  }
  std::vector<mxArray*> someInputs() { return inputs(matrix(1, 3, {0.001, 0.05, 0.4})); }
};

// Runs the gateway, then the kernel directly on the same numbers, and compares the two. The three
// profiles have different bases, so mixing up wGrid, p0 and pUnit on the way to the kernel would
// show.
TEST_F(ResponseGateway, HandsOverTheKernelResultsByPosition) {
  const std::vector<double> freqs = {0.001, 0.05, 0.4};
  const std::vector<mxArray*> out = call(3, someInputs());

  const std::vector<double> p = params();
  solvers::GridSize grid{};
  ASSERT_EQ(solvers::sizeGrid(p.data(), grid), solvers::GridProblem::none);
  ASSERT_EQ(grid.n, static_cast<std::int32_t>(kN));
  const std::vector<double> w = profile(0.04), p0 = profile(0.014), pUnit = profile(0.7);
  // Three complex results times two planes, real and imaginary, times three frequencies make 18
  // values.
  std::vector<double> planes(18);
  double* q = planes.data();
  const solvers::ResponseColumns expected{{q, q + 3}, {q + 6, q + 9}, {q + 12, q + 15}};
  ASSERT_EQ(solvers::respondLinearly({p.data(), 0.03, 2.5, 16.0, w.data(), 0.1, 0.02, p0.data(),
                                      pUnit.data(), freqs.data(), 3, grid},
                                     expected),
            solvers::Status::ok);
  // This order is the contract for the output slots: rateResp first, then gResp, then vMeanResp.
  const solvers::ComplexColumn columns[] = {expected.rateResp, expected.gResp, expected.vMeanResp};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Shape and complexity are asserted before any element is read, because the loop below takes
    // three values from both planes and a real array has no imaginary plane.
    ASSERT_EQ(mxGetM(out[i]), 3u);
    ASSERT_EQ(mxGetN(out[i]), 1u);
    ASSERT_TRUE(mxIsComplex(out[i]));
    for (int j = 0; j < 3; ++j) {
      // Exact equality is intended: the same kernel works on the same doubles, so even a
      // difference in the last bit means that an input or output was altered on the way.
      EXPECT_EQ(mxGetPr(out[i])[j], columns[i].re[j]);
      EXPECT_EQ(mxGetPi(out[i])[j], columns[i].im[j]);
    }
  }
}

// Rows and columns of frequencies both come back as columns, and the empty shapes 0x0, 0x1 and 5x0
// are accepted and give 0-by-1 complex outputs.
TEST_F(ResponseGateway, FillsOnlyTheSlotsTheHostOffersForEveryFrequencyShape) {
  struct Case {
    int nlhs;
    // count is the expected number of rows in an output, which is rows times columns of the
    // frequency input: 1x3 and 3x1 both give 3, 5x0 gives 0.
    std::size_t rows, columns, count;
  } cases[] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {2, 5, 0, 0}, {3, 1, 3, 3}, {3, 3, 1, 3}, {1, 1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns));
    const std::vector<mxArray*> out =
        call(c.nlhs, inputs(matrix(c.rows, c.columns, {0.01, 0.02, 0.03, 0.04, 0.05, 0.06})));
    for (mxArray* a : out) {
      EXPECT_EQ(mxGetM(a), c.count);
      EXPECT_EQ(mxGetN(a), 1u);
      EXPECT_TRUE(mxIsComplex(a));
    }
  }
}

// Each case starts from a valid call and spoils one thing, so the expected identifier and message
// text can be tied to that one change.
TEST_F(ResponseGateway, RejectsWhatItCannotUse) {
  using Inputs = std::vector<mxArray*>;
  struct Case {
    const char* name;
    std::function<void(Inputs&, ResponseGateway&)> spoil;
    int nlhs;
    const char* id;
    const char* mentions;
  };
  // Takes a function that makes the array rather than the array itself, so nothing is created
  // until the case runs. The returned lambda copies index and make, which are gone by the time it
  // is called.
  auto replace = [](int index, std::function<mxArray*()> make) {
    return [=](Inputs& in, ResponseGateway& t) { in[index] = t.keep(make()); };
  };
  // Gives a maker for replace(), not a spoiler of its own. The index counts from zero while the
  // messages count from one, so withParam(6, ...) is reported as SolverParams(7).
  auto withParam = [](int index, double value) {
    return [=]() {
      std::vector<double> p = params();
      p[index] = value;
      return column(p);
    };
  };
  // Emptiness alone does not decide whether frequencies are refused: 0x2 is an error here,
  // although 5x0 passes in the test above. The short grid vectors have 699 elements for 700
  // points, the nearest length that must fail.
  const Case cases[] = {
      {"no inputs", [](Inputs& in, ResponseGateway&) { in.clear(); }, 1, "eif_linear_response:nargin", "got 0"},
      {"nine inputs", [](Inputs& in, ResponseGateway&) { in.pop_back(); }, 1, "eif_linear_response:nargin", "10 inputs"},
      {"four outputs", [](Inputs&, ResponseGateway&) {}, 4, "eif_linear_response:nargout", "3"},
      {"ten parameters", replace(0, [] { return matrix(1, 10, params()); }), 1, "eif_linear_response:badInput", "must have 13 elements, it has 10"},
      {"twelve parameters", replace(0, [] { return matrix(1, 12, params()); }), 1, "eif_linear_response:badInput", "SolverParams"},
      {"sparse gIn", replace(1, [] { return mxCreateSparse(1, 1, 1, mxREAL); }), 1, "eif_linear_response:badInput", "gIn"},
      {"int32 muAmp", replace(5, [] { return mxCreateNumericMatrix(1, 1, mxINT32_CLASS, mxREAL); }), 1, "eif_linear_response:badInput", "muAmp"},
      {"struct pUnit", replace(8, [] { return mxCreateStructMatrix(1, 1, 0, nullptr); }), 1, "eif_linear_response:badInput", "pUnit"},
      {"char frequencies", replace(9, [] { return mxCreateString("0.1"); }), 1, "eif_linear_response:badInput", "freqs"},
      {"complex muAmp", replace(5, [] { return mxCreateDoubleMatrix(1, 1, mxCOMPLEX); }), 1, "eif_linear_response:badInput", "muAmp"},
      {"empty r0", replace(6, [] { return matrix(0, 1); }), 1, "eif_linear_response:badInput", "r0"},
      {"wGrid one short", replace(4, [] { return matrix(kN - 1, 1); }), 1, "eif_linear_response:badInput", "wGrid"},
      {"p0 one short", replace(7, [] { return matrix(1, kN - 1); }), 1, "eif_linear_response:badInput", "p0"},
      {"pUnit one short", replace(8, [] { return matrix(kN - 1, 1); }), 1, "eif_linear_response:badInput", "pUnit"},
      {"no rows, two columns", replace(9, [] { return matrix(0, 2); }), 1, "eif_linear_response:badInput", "freqs"},
      {"NaN lower bound", replace(0, withParam(6, std::nan(""))), 1, "eif_linear_response:badInput", "SolverParams(7), vLb, must be a finite number"},
      {"negative step", replace(0, withParam(7, -0.1)), 1, "eif_linear_response:badInput", "dV"},
      {"reset far below the grid", replace(0, withParam(8, -1e9)), 1, "eif_linear_response:badInput", "SolverParams(9), vRe"},
      {"zero integralScale", replace(0, withParam(10, 0.0)), 1, "eif_linear_response:badInput", "SolverParams(11), integralScale"},
      {"zero gL", replace(0, withParam(0, 0.0)), 1, "eif_linear_response:badInput", "SolverParams(1), gL"},
      {"fourteen parameters", replace(0, [] { std::vector<double> p = params(); p.push_back(0); return column(p); }), 1, "eif_linear_response:badInput", "must have 13 elements, it has 14"},
      {"negative r0", replace(6, [] { return scalar(-0.01); }), 1, "eif_linear_response:badInput", "r0 (input 7) must be finite and at least 0"},
      {"infinite muAmp", replace(5, [] { return scalar(INFINITY); }), 1, "eif_linear_response:badInput", "muAmp (input 6) must be a finite"},
      {"NaN in p0", replace(7, [] { std::vector<double> p(kN, 0.01); p[0] = NAN; return column(p); }), 1, "eif_linear_response:badInput", "p0 (input 8) must hold finite numbers; element 1"},
      {"a matrix of frequencies", replace(9, [] { return matrix(2, 2); }), 1, "eif_linear_response:badInput", "2-by-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case because spoil changes the vector in place; a shared one would carry
    // earlier damage into later cases.
    Inputs in = someInputs();
    c.spoil(in, *this);
    expectRefused(c.nlhs, in, c.id, c.mentions);
  }
}

TEST_F(ResponseGateway, ReportsMissingMemoryAndInterruptionLeavingNothingBehind) {
  // The number is how many requests succeed before one fails, so 0 to 4 make the first to the
  // fifth request fail in turn. All five must lead to the same identifier.
  for (long allocation = 0; allocation < 5; ++allocation) {
    SCOPED_TRACE(allocation);
    standin::failAllocationsAfter(allocation);
    EXPECT_EQ(errorOf(3, someInputs()).first, "eif_linear_response:outOfMemory");
  }
  // Lifts the memory limit first; otherwise the call below could end with outOfMemory before it
  // ever noticed the interrupt.
  standin::failAllocationsAfter(-1);
  standin::interruptAfterChecks(2);
  EXPECT_EQ(errorOf(3, someInputs()).first, "eif_linear_response:interrupted");
}

// A zero frequency gives NaN at its own position and must neither fail the call nor spoil its
// neighbour: for {0.0, 0.1} element 0 is NaN and element 1 finite in all three outputs.
TEST_F(ResponseGateway, ZeroFrequencyIsAResultNotAnError) {
  const std::vector<mxArray*> out = call(3, inputs(matrix(1, 2, {0.0, 0.1})));
  for (mxArray* a : out) {
    EXPECT_TRUE(std::isnan(mxGetPr(a)[0]));
    EXPECT_TRUE(std::isfinite(mxGetPr(a)[1]));
  }
}

}  // namespace

namespace {

TEST_F(ResponseGateway, ThreadsGetTheirScratchFromTheCallingThreadAndStopOnInterrupt) {
  // The kernel over the stand-in host on three threads; a thread whose
  // scratch cannot be had is not started, and the results stay the same.
  const std::vector<double> p = {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, 0.1, -72.0, 2.0, 5.0, 0.0, 1.0};
  solvers::GridSize grid{};
  ASSERT_EQ(solvers::sizeGrid(p.data(), grid), solvers::GridProblem::none);
  const std::vector<double> w(grid.n, 0.02), p0(grid.n, 0.01), pUnit(grid.n, 0.3);
  // Six planes of 60 values, a real and an imaginary one for each of the three results; the
  // frequencies run from 0.003 to 0.18.
  std::vector<double> f(60), planes(6 * 60);
  for (int j = 0; j < 60; ++j) f[j] = 0.003 * (j + 1);
  double* q = planes.data();
  const solvers::ResponseColumns out{{q, q + 60}, {q + 120, q + 180}, {q + 240, q + 300}};
  const solvers::ResponseInputs in{p.data(), 0.02, 2.5, 16.0, w.data(), 0.1, 0.02, p0.data(),
                                   pUnit.data(), f.data(), 60, grid};
  ASSERT_EQ(solvers::respondLinearly(in, out, 3), solvers::Status::ok);
  // A copy is needed because planes is overwritten by all the runs that follow.
  const std::vector<double> threeThreads = planes;
  // Six per-call arrays, then one scratch block per thread.
  for (long allocations : {7L, 8L}) {
    SCOPED_TRACE(allocations);
    // A full run takes 6 + 3 = 9 blocks. With 7 only one scratch block can be had, with 8 two, so
    // the same work is done by one and by two threads.
    standin::failAllocationsAfter(allocations);
    // Clears the previous results, so that a run which skipped a frequency could not pass on
    // values left from the run before.
    std::fill(planes.begin(), planes.end(), 0.0);
    EXPECT_EQ(solvers::respondLinearly(in, out, 3), solvers::Status::ok);
    EXPECT_EQ(planes, threeThreads);
    EXPECT_EQ(standin::liveBlocks(), 0);
  }
  standin::failAllocationsAfter(-1);
  // On one thread the interrupt is always seen; on three the workers may
  // finish every chunk before the calling thread looks often enough, and the
  // result must then be complete.
  for (int threads : {1, 3}) {
    for (long checks : {0L, 4L}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(checks) + " checks");
      // With 0 the first look already reports the interrupt; with 4 the kernel is stopped after
      // some looks have passed, when work is under way.
      standin::interruptAfterChecks(checks);
      std::fill(planes.begin(), planes.end(), 0.0);
      const solvers::Status status = solvers::respondLinearly(in, out, threads);
      standin::interruptAfterChecks(-1);
      if (threads == 1 || status != solvers::Status::ok)
        EXPECT_EQ(status, solvers::Status::interrupted);
      else
        EXPECT_EQ(planes, threeThreads);
      // Holds on both outcomes: the blocks must be given back after an interrupt just as after a
      // complete run.
      EXPECT_EQ(standin::liveBlocks(), 0);
    }
  }
}

}  // namespace
