// eif_isi_transform through the stand-in host: input checks, the frequency
// count rule, output slots and the hand-over of the kernel's results.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "isi_transform_solver.h"
#include "mex.h"
#include "solver_gateway_fixture.h"

namespace {

// Vector indices count from 0, while the gateway's messages count from 1: p[8] here is reported as
// SolverParams(9). Index 5 is the threshold -30, 6 the lower bound -100, 7 the step 0.01 and 8 the
// reset -72, so the grid spans 70 / 0.01 = 7000 steps.
std::vector<double> realisticParams() {
  return {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, 0.01, -72.0, 2.0};
}

using gateway::column;
using gateway::matrix;
using gateway::scalar;

// Copies the values out, so two results compare with == by length and by every element, without a
// tolerance.
std::vector<double> realPlane(const mxArray* a) {
  return std::vector<double>(mxGetPr(a), mxGetPr(a) + mxGetNumberOfElements(a));
}
std::vector<double> imagPlane(const mxArray* a) {
  return std::vector<double>(mxGetPi(a), mxGetPi(a) + mxGetNumberOfElements(a));
}

// Passes itself to the shared fixture as template argument. Tests build the four inputs with
// inputs(), alter one where needed, then go through call() for accepted input or through the
// fixture's expectRefused() and errorOf() for refused input. Arrays made here are handed to
// keep().
class IsiGateway : public gateway::Fixture<IsiGateway> {
 public:
  // The order is the gateway's positional order: parameters, muIn, sigma2, frequencies. Tests that
  // call the kernel directly repeat the 2.5 and 16.0, so a change here must be made there too.
  std::vector<mxArray*> inputs(mxArray* freqs, const std::vector<double>& params = realisticParams()) {
    return {keep(column(params)), keep(scalar(2.5)), keep(scalar(16.0)), keep(freqs)};
  }

  // Calls the gateway with room for max(nlhs, 1) outputs and checks that it
  // writes no slot beyond them.
  mxArray* call(int nlhs, const std::vector<mxArray*>& in) {
    // The slots start as null so that a write to the second one shows up in the check below. Slot
    // 0 is returned even for nlhs = 0, since MATLAB still accepts one output then.
    mxArray* plhs[3] = {nullptr, nullptr, nullptr};
    // mexFunction takes an array of pointers to const, and a vector of mxArray* does not convert
    // to that, hence the copy.
    std::vector<const mxArray*> prhs(in.begin(), in.end());
    mexFunction(nlhs, plhs, static_cast<int>(prhs.size()), prhs.data());
    EXPECT_EQ(plhs[1], nullptr);
    return keep(plhs[0]);
  }
};

// A 1-by-4 row goes in and a 4-by-1 complex column must come out, whatever the orientation of the
// input.
TEST_F(IsiGateway, HandsOverTheKernelResultsByPosition) {
  const std::vector<double> freqs = {0.0, 0.01, -0.2, 1.5};
  mxArray* out = call(1, inputs(matrix(1, 4, freqs)));
  ASSERT_EQ(mxGetM(out), 4u);
  ASSERT_EQ(mxGetN(out), 1u);
  ASSERT_TRUE(mxIsComplex(out));

  const std::vector<double> params = realisticParams();
  solvers::GridSize grid{};
  ASSERT_EQ(solvers::sizeGrid(params.data(), grid), solvers::GridProblem::none);
  std::vector<double> re(4), im(4);
  ASSERT_EQ(solvers::transformIsi({params.data(), 2.5, 16.0, freqs.data(), 4, grid},
                                  {re.data(), im.data()}),
            solvers::Status::ok);
  // Exact equality is meant: the gateway should run the same kernel on the same numbers, so even a
  // swapped entry or a rounding difference is an error.
  EXPECT_EQ(realPlane(out), re);
  EXPECT_EQ(imagPlane(out), im);
}

// The three entries appended to the ten must not influence the result, so both planes have to
// agree exactly.
TEST_F(IsiGateway, TakesTheThirteenEntriesOfTheOtherSolversAsWell) {
  std::vector<double> p = realisticParams();
  mxArray* ten = call(1, inputs(matrix(1, 2, {0.0, 0.02}), p));
  p.insert(p.end(), {1.0, 0.0, 1.0});
  mxArray* thirteen = call(1, inputs(matrix(1, 2, {0.0, 0.02}), p));
  EXPECT_EQ(realPlane(ten), realPlane(thirteen));
  EXPECT_EQ(imagPlane(ten), imagPlane(thirteen));
  EXPECT_NEAR(mxGetPr(ten)[0], 1.0, 1e-6) << "the transform is 1 at frequency 0";
}

// The count is the number of columns, except that a single column counts its rows: 5-by-0 gives 0,
// 0-by-1 gives 0, 5-by-1 gives 5.
TEST_F(IsiGateway, CountsFrequenciesByColumnsUnlessGivenOneColumn) {
  const std::vector<double> data = {0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09, 0.1, 0.11, 0.12};
  mxArray* reference = call(0, inputs(matrix(1, 5, data)));
  struct Case {
    std::size_t rows, columns, count;
  } cases[] = {{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {0, 1, 0}, {1, 1, 1}, {1, 5, 5}, {5, 1, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns));
    mxArray* out = call(1, inputs(matrix(c.rows, c.columns, data)));
    ASSERT_EQ(mxGetM(out), c.count);
    ASSERT_EQ(mxGetN(out), 1u);
    ASSERT_TRUE(mxIsComplex(out));
    // A row and a column give the same entries.
    for (std::size_t f = 0; f < c.count; ++f) {
      // Each entry depends on its own frequency alone, so the 1-by-1 case can be compared with the
      // first of the five reference entries.
      EXPECT_EQ(mxGetPr(out)[f], mxGetPr(reference)[f]);
      EXPECT_EQ(mxGetPi(out)[f], mxGetPi(reference)[f]);
    }
  }
}

TEST_F(IsiGateway, RejectsWhatItCannotUse) {
  using Inputs = std::vector<mxArray*>;
  struct Case {
    const char* name;
    std::function<void(Inputs&, IsiGateway&)> spoil;
    int nlhs;
    const char* id;
    const char* mentions;
  };
  // The inner lambda captures by value because it runs after withParam has returned; index counts
  // from 0.
  auto withParam = [](int index, double value) {
    return [=](Inputs& in, IsiGateway& t) {
      std::vector<double> p = realisticParams();
      p[index] = value;
      in[0] = t.keep(column(p));
    };
  };
  const Case cases[] = {
      {"no inputs", [](Inputs& in, IsiGateway&) { in.clear(); }, 1, "eif_isi_transform:nargin", "got 0"},
      {"three inputs", [](Inputs& in, IsiGateway&) { in.pop_back(); }, 1, "eif_isi_transform:nargin", "4 inputs"},
      {"five inputs", [](Inputs& in, IsiGateway& t) { in.push_back(t.keep(scalar(1))); }, 1, "eif_isi_transform:nargin", "4 inputs"},
      {"two outputs", [](Inputs&, IsiGateway&) {}, 2, "eif_isi_transform:nargout", "1"},
      {"nine parameters",
       [](Inputs& in, IsiGateway& t) {
         std::vector<double> p = realisticParams();
         p.pop_back();
         in[0] = t.keep(column(p));
       },
       1, "eif_isi_transform:badInput", "SolverParams"},
      {"empty muIn", [](Inputs& in, IsiGateway& t) { in[1] = t.keep(matrix(1, 0)); }, 1, "eif_isi_transform:badInput", "muIn"},
      {"integer sigma2", [](Inputs& in, IsiGateway& t) { in[2] = t.keep(mxCreateNumericMatrix(1, 1, mxINT32_CLASS, mxREAL)); }, 1, "eif_isi_transform:badInput", "sigma2"},
      {"complex freqs", [](Inputs& in, IsiGateway& t) { in[3] = t.keep(mxCreateDoubleMatrix(1, 3, mxCOMPLEX)); }, 1, "eif_isi_transform:badInput", "freqs"},
      {"no rows, three columns", [](Inputs& in, IsiGateway& t) { in[3] = t.keep(matrix(0, 3)); }, 1, "eif_isi_transform:badInput", "0-by-3"},
      {"zero step", withParam(7, 0.0), 1, "eif_isi_transform:badInput", "dV"},
      {"no grid point", withParam(6, -30.0), 1, "eif_isi_transform:badInput", "vLb"},
      {"sparse frequencies", [](Inputs& in, IsiGateway& t) { in[3] = t.keep(mxCreateSparse(1, 4, 4, mxREAL)); }, 1, "eif_isi_transform:badInput", "freqs"},
      {"a matrix of frequencies", [](Inputs& in, IsiGateway& t) { in[3] = t.keep(matrix(3, 4)); }, 1, "eif_isi_transform:badInput", "3-by-4: pass a row or column vector"},
      {"a NaN frequency", [](Inputs& in, IsiGateway& t) { in[3] = t.keep(matrix(1, 2, {0.1, NAN})); }, 1, "eif_isi_transform:badInput", "freqs (input 4) must hold finite numbers; element 2"},
      {"the 35 entries of SimParams", [](Inputs& in, IsiGateway& t) { in[0] = t.keep(column(std::vector<double>(35, 1.0))); }, 1, "eif_isi_transform:badInput", "must have 10 or 13 elements, it has 35"},
      {"reset below the lower bound", withParam(8, -101.0), 1, "eif_isi_transform:badInput", "SolverParams(9), vRe, must lie from vLb"},
      {"a single grid point",
       [](Inputs& in, IsiGateway& t) {
         // The span to vTh = -30 is 0.015, or 1.5 steps, and vRe lies 0.3 steps above vLb. The
         // reset thus passes the lower-bound rule, yet its index 0 still exceeds n - 2 = -1.
         std::vector<double> p = realisticParams();
         p[6] = -30.015;  // vLb: n = 1, so no point lies below the top one
         p[8] = -30.012;  // vRe
         in[0] = t.keep(column(p));
       },
       1, "eif_isi_transform:badInput", "must lie from 0 to n - 2 = -1"},
      {"negative sigma2", [](Inputs& in, IsiGateway& t) { in[2] = t.keep(scalar(-16.0)); }, 1, "eif_isi_transform:badInput", "sigma2 (input 3) must be positive"},
      {"two-element muIn", [](Inputs& in, IsiGateway& t) { in[1] = t.keep(matrix(2, 1, {2.5, 3.0})); }, 1, "eif_isi_transform:badInput", "muIn (input 2) must have exactly 1 element"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh inputs for every case, so one case's spoiling cannot leak into the next.
    Inputs in = inputs(matrix(1, 3, {0.1, 0.2, 0.3}));
    c.spoil(in, *this);
    expectRefused(c.nlhs, in, c.id, c.mentions);
  }
}

TEST_F(IsiGateway, ReportsMissingMemoryAndInterruptionLeavingNothingBehind) {
  for (long allocation : {0L, 1L}) {
    standin::failAllocationsAfter(allocation);
    EXPECT_EQ(errorOf(1, inputs(matrix(1, 3, {0.1, 0.2, 0.3}))).first, "eif_isi_transform:outOfMemory");
  }
  // The allocation limit has to be lifted first, or the next call would report outOfMemory instead
  // of the interruption.
  standin::failAllocationsAfter(-1);
  standin::interruptAfterChecks(1);
  EXPECT_EQ(errorOf(1, inputs(matrix(1, 3, {0.1, 0.2, 0.3}))).first, "eif_isi_transform:interrupted");
}

}  // namespace

namespace {

TEST_F(IsiGateway, InterruptOnTheCallingThreadStopsEveryThreadAndFreesTheArrays) {
  // The kernel over the stand-in host: only the calling thread asks the
  // host, and the call stops however far the others got. On one thread the
  // interrupt is always seen; on three the workers may finish every chunk
  // before the calling thread looks often enough, and the result must then
  // be complete.
  const std::vector<double> p = realisticParams();
  solvers::GridSize grid{};
  ASSERT_EQ(solvers::sizeGrid(p.data(), grid), solvers::GridProblem::none);
  std::vector<double> f(400), re(400), im(400);
  for (int j = 0; j < 400; ++j) f[j] = 0.0001 * j;
  const solvers::IsiInputs in{p.data(), 2.5, 16.0, f.data(), 400, grid};
  ASSERT_EQ(solvers::transformIsi(in, {re.data(), im.data()}, 1), solvers::Status::ok);
  // The loop reuses re and im as output, so the uninterrupted single-thread result is copied
  // before any interrupt is armed.
  const std::vector<double> completeRe = re, completeIm = im;
  for (int threads : {1, 3}) {
    for (long checks : {0L, 5L}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(checks) + " checks");
      standin::interruptAfterChecks(checks);
      // Wipes the previous values, so that a run reporting ok must have written the real plane
      // itself.
      std::fill(re.begin(), re.end(), 0.0);
      const solvers::Status status = solvers::transformIsi(in, {re.data(), im.data()}, threads);
      // The interrupt setting outlives the call, so it is switched off before anything else runs.
      standin::interruptAfterChecks(-1);
      // One thread must report interrupted, so an ok there fails. Three threads may also return
      // ok, but then the planes must equal the single-thread result exactly.
      if (threads == 1 || status != solvers::Status::ok) {
        EXPECT_EQ(status, solvers::Status::interrupted);
      } else {
        EXPECT_EQ(re, completeRe);
        EXPECT_EQ(im, completeIm);
      }
      // Checked after both outcomes. This test creates no host arrays of its own, so a block still
      // alive would have been left by the kernel.
      EXPECT_EQ(standin::liveBlocks(), 0);
    }
  }
}

}  // namespace
