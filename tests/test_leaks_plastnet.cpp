// plastnet called many times through the stand-in host: every way it refuses
// a call, with its identifier and message, and every block taken with
// mxMalloc and every array created back after each call, on the normal path
// for every output count and on every kind of error.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "leak_cases.h"
#include "mex.h"
#include "plastnet_fixture.h"
#include "sparse_fixture.h"

namespace {

using leaks::ErrorCase;
using leaks::expectClean;
using leaks::Faults;
using leaks::Inputs;
using leaks::Outcome;

// Shared by the valid-call test and the table of refusals, so a block lost once per call adds up
// over 25 calls. The interrupted runs take 300000 steps each and use their own, smaller count.
constexpr int kRepeats = 25;

// The five inputs of a small valid call for these parameters.
void validInputs(Inputs& in, const std::vector<double>& params = fixture::simParams()) {
  // The lengths of bias, noiseD and w0 all follow from the parameters, so a caller that changes
  // the neuron count still gets matching inputs. The fixture's default gives n = 4, hence 4, 4 and
  // 4 by 4.
  const int n = fixture::neurons(params);
  // The order of these calls is the gateway's argument order, and the table relies on it: position
  // 0 is SimParams, 1 the seed, 2 bias, 3 noiseD, 4 w0. The messages count from 1, so
  // WITH_INPUT(4, ...) goes with "w0 (input 5)".
  in.add(leaks::row(params))
      .add(leaks::scalar(7))
      .add(leaks::column(std::vector<double>(n, 3.0)))
      .add(leaks::column(std::vector<double>(n, 16.0)))
      .add(leaks::real(n, n, fixture::mixedWeights(n)));
}

TEST(PlastnetLeaks, RepeatedValidCallsReturnEverythingForEveryOutputCount) {
  Inputs in;
  validInputs(in);
  // Counted after the inputs are built, so that their own arrays belong to the baseline. Taken
  // earlier, the comparison at the end would count the inputs, which are still alive then, as left
  // behind.
  const long blocks = standin::liveBlocks();
  const long arrays = standin::liveArrays();
  // 5 is the most outputs a call may ask for without options.report, as the "six outputs" row of
  // the table shows.
  leaks::expectValidCallsClean(in, 5, kRepeats);
  EXPECT_EQ(standin::liveBlocks(), blocks);
  EXPECT_EQ(standin::liveArrays(), arrays);
}

// Works on a fresh copy, so one row's bad value cannot reach another row. The index counts from 0
// and is not checked against the vector's size; use the sims:: constants, since the positions
// quoted in the messages count from 1.
std::vector<double> paramsWith(std::size_t index, double value) {
  std::vector<double> p = fixture::simParams();
  p[index] = value;
  return p;
}

// Replaces SimParams by the fixture's with one entry changed; the other
// inputs stay sized for the fixture's four neurons.
#define WITH_PARAM(index, value) [](Inputs& in) { in.replace(0, leaks::row(paramsWith(index, value))); }
// The array expression sits inside the lambda, so it is evaluated when a case runs and not when
// the table is initialised. No mxArray exists merely because the table does, and each run of the
// lambda makes its own. Commas in the argument must stay inside parentheses, as in
// leaks::column({42, 43}), or the preprocessor splits it.
#define WITH_INPUT(position, array) [](Inputs& in) { in.replace(position, array); }

// The address of the parameter serves as the list of one field name that mxCreateStructMatrix
// expects.
mxArray* optionsWith(const char* field, mxArray* value) {
  mxArray* options = mxCreateStructMatrix(1, 1, 1, &field);
  // The struct owns the value from here on: destroying the struct destroys the field too, so
  // callers pass a newly made array and must neither free it nor use it in a second struct.
  mxSetField(options, 0, field, value);
  return options;
}

using fixture::malformedSparse;
using fixture::kColumnStartsAt1;
using fixture::kFallingStarts;
using fixture::kPastRoom;
using fixture::kRowPastN;
using fixture::kRepeatedRow;

// At namespace scope, the table's captureless lambdas can name these constants without capturing
// them.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The fixture's weights with w0(row, column) (from 1) set to `value`.
mxArray* weightsWith(int row, int column, double value) {
  std::vector<double> w = fixture::mixedWeights(4);
  // MATLAB stores matrices by column, so row 2, column 3 is element 1 + 4 * 2 = 9. Both numbers
  // must lie in 1 to 4, since nothing here checks them.
  w[(row - 1) + 4 * (column - 1)] = value;
  return leaks::real(4, 4, w);
}

// A sparse 4-by-4 w0 of 0.5 on the diagonal, its third stored value replaced.
mxArray* sparseWithThirdValue(double value) {
  // Room for four entries, one per column. The loop below never writes the first column start and
  // relies on it being 0 from creation.
  mxArray* a = mxCreateSparse(4, 4, 4, mxREAL);
  for (mwIndex e = 0; e < 4; ++e) {
    // The column starts become 0, 1, 2, 3, 4: column e holds exactly entry e, and the row index e
    // puts it on the diagonal.
    mxGetJc(a)[e + 1] = e + 1;
    mxGetIr(a)[e] = e;
    // Entry 2, counted from 0, is on the diagonal at row 3, column 3 counted from 1, which is the
    // place the two messages for sparse weights must name. The others stay finite so that only
    // this one can be refused.
    mxGetPr(a)[e] = e == 2 ? value : 0.5;
  }
  return a;
}

// A char row holding `length` characters of `text`, NULs included, as
// ['steps' char(0) 'junk'] makes it.
mxArray* charRow(const char* text, std::size_t length) {
  // mxCreateString stops at the first NUL and would turn "steps\0junk" into a plain, valid
  // 'steps'. Passing the length keeps the rest: 5 + 1 + 4 = 10 characters there, and 4 + 1 = 5 for
  // "time\0". The text must hold at least that many.
  mxArray* a = mxCreateNumericMatrix(1, length, mxCHAR_CLASS, mxREAL);
  mxChar* chars = static_cast<mxChar*>(mxGetData(a));
  // Going through unsigned char keeps a byte above 127 from being sign-extended where char is
  // signed: 0xE9 becomes 0x00E9 and not 0xFFE9.
  for (std::size_t i = 0; i < length; ++i) chars[i] = static_cast<unsigned char>(text[i]);
  return a;
}

// Only single and int32 receive the value; an array of another class keeps what it was created
// with, so a new class needs its own line here.
mxArray* numeric(mxClassID classId, double value) {
  mxArray* a = mxCreateNumericMatrix(1, 1, classId, mxREAL);
  if (classId == mxSINGLE_CLASS) *static_cast<float*>(mxGetData(a)) = static_cast<float>(value);
  // Converting NaN or a value outside the int32 range is undefined in C++, so the NaN row uses
  // single and int32 is given just 0.
  if (classId == mxINT32_CLASS) *static_cast<std::int32_t*>(mxGetData(a)) = static_cast<std::int32_t>(value);
  return a;
}

// Every way the gateway refuses a call, each with its identifier, a piece of
// its message, and nothing left behind.
const ErrorCase kErrorCases[] = {
    // Argument counts.
    {"no inputs", [](Inputs& in) { in.truncate(0); }, 1, {}, "plastnet:nargin", "expected 5 to 6 inputs, got 0"},
    {"four inputs", [](Inputs& in) { in.truncate(4); }, 1, {}, "plastnet:nargin", "expected 5 to 6 inputs, got 4"},
    {"seven inputs", [](Inputs& in) { in.add(leaks::scalar(1)).add(leaks::scalar(1)); }, 1, {}, "plastnet:nargin",
     "got 7"},
    {"six outputs", [](Inputs&) {}, 6, {}, "plastnet:nargout", "at most 5"},
    {"seven outputs with the report", [](Inputs& in) { in.add(optionsWith("report", mxCreateDoubleScalar(1.0))); }, 7,
     {}, "plastnet:nargout", "at most 6"},
    // Classes and shapes of the inputs.
    {"short SimParams", WITH_INPUT(0, leaks::row(std::vector<double>(34, 1.0))), 5, {}, "plastnet:badInput",
     "SimParams (input 1) must have at least 35"},
    {"complex SimParams", WITH_INPUT(0, mxCreateDoubleMatrix(1, 35, mxCOMPLEX)), 5, {}, "plastnet:badInput",
     "SimParams (input 1) must be a real, full double"},
    {"empty seed", WITH_INPUT(1, mxCreateDoubleMatrix(0, 0, mxREAL)), 5, {}, "plastnet:badInput",
     "seed (input 2) must have exactly 1 element"},
    {"two seeds", WITH_INPUT(1, leaks::column({42, 43})), 5, {}, "plastnet:badInput",
     "seed (input 2) must have exactly 1 element, it has 2"},
    {"sparse seed", WITH_INPUT(1, mxCreateSparse(1, 1, 1, mxREAL)), 5, {}, "plastnet:badInput", "seed (input 2)"},
    {"single bias", WITH_INPUT(2, mxCreateNumericMatrix(4, 1, mxSINGLE_CLASS, mxREAL)), 5, {}, "plastnet:badInput",
     "bias (input 3) must be a real, full double"},
    {"short bias", WITH_INPUT(2, leaks::column({3.0})), 5, {}, "plastnet:badInput",
     "bias (input 3) must have exactly 4 elements, it has 1"},
    {"long bias", WITH_INPUT(2, leaks::column({3, 3, 3, 3, 3})), 5, {}, "plastnet:badInput",
     "bias (input 3) must have exactly 4 elements, it has 5"},
    {"int32 noiseD", WITH_INPUT(3, mxCreateNumericMatrix(4, 1, mxINT32_CLASS, mxREAL)), 5, {}, "plastnet:badInput",
     "noiseD (input 4)"},
    {"complex noiseD", WITH_INPUT(3, mxCreateDoubleMatrix(4, 1, mxCOMPLEX)), 5, {}, "plastnet:badInput",
     "noiseD (input 4)"},
    {"short noiseD", WITH_INPUT(3, leaks::column({1, 2, 3})), 5, {}, "plastnet:badInput",
     "noiseD (input 4) must have exactly 4 elements"},
    {"struct w0", WITH_INPUT(4, mxCreateStructMatrix(1, 1, 0, nullptr)), 5, {}, "plastnet:badInput", "w0 (input 5)"},
    {"complex sparse w0", WITH_INPUT(4, mxCreateSparse(4, 4, 4, mxCOMPLEX)), 5, {}, "plastnet:badInput",
     "w0 (input 5) must be a real double N-by-N matrix, full or sparse"},
    {"sparse w0 not N by N", WITH_INPUT(4, mxCreateSparse(4, 5, 4, mxREAL)), 5, {}, "plastnet:badInput", "N-by-N"},
    {"sparse w0 starting past entry 0", WITH_INPUT(4, malformedSparse(kColumnStartsAt1)), 5, {}, "plastnet:badInput",
     "w0 (input 5): sparse storage does not start its first column at entry 0"},
    {"sparse w0 with falling column starts", WITH_INPUT(4, malformedSparse(kFallingStarts)), 5, {},
     "plastnet:badInput", "column starts that fall or pass its entries"},
    {"sparse w0 with more entries than room", WITH_INPUT(4, malformedSparse(kPastRoom)), 5, {}, "plastnet:badInput",
     "column starts that fall or pass its entries"},
    {"sparse w0 with a row past N", WITH_INPUT(4, malformedSparse(kRowPastN)), 5, {}, "plastnet:badInput",
     "row index outside 0 ... N-1"},
    {"sparse w0 with repeated rows", WITH_INPUT(4, malformedSparse(kRepeatedRow)), 5, {}, "plastnet:badInput",
     "rows not increasing in a column"},
    {"w0 not N by N", WITH_INPUT(4, leaks::real(4, 3, std::vector<double>(12, 0.1))), 5, {}, "plastnet:badInput",
     "N-by-N"},
    // Non-finite weights, which would leave their target silent for good.
    {"NaN weight", WITH_INPUT(4, weightsWith(2, 3, kNaN)), 5, {}, "plastnet:badInput",
     "w0 (input 5): weights must be finite; the one in row 2, column 3 (counted from 1) is NaN"},
    {"NaN weight where w0 is 0", WITH_INPUT(4, weightsWith(1, 1, kNaN)), 1, {}, "plastnet:badInput",
     "row 1, column 1 (counted from 1) is NaN"},
    {"infinite weight", WITH_INPUT(4, weightsWith(4, 4, -kInf)), 5, {}, "plastnet:badInput",
     "row 4, column 4 (counted from 1) is -Inf"},
    {"NaN stored in a sparse w0", WITH_INPUT(4, sparseWithThirdValue(kNaN)), 5, {}, "plastnet:badInput",
     "w0 (input 5): weights must be finite; the one in row 3, column 3 (counted from 1) is NaN"},
    {"Inf stored in a sparse w0", WITH_INPUT(4, sparseWithThirdValue(kInf)), 5, {}, "plastnet:badInput",
     "row 3, column 3 (counted from 1) is Inf"},
    // Values outside the model's domain or the integer range.
    {"seed too large", WITH_INPUT(1, leaks::scalar(2147483399.0)), 5, {}, "plastnet:badInput", "seed"},
    {"NaN seed", WITH_INPUT(1, leaks::scalar(kNaN)), 5, {}, "plastnet:badInput", "seed"},
    {"infinite seed", WITH_INPUT(1, leaks::scalar(-kInf)), 5, {}, "plastnet:badInput", "seed"},
    {"negative nA", WITH_PARAM(sims::kNA, -1), 5, {}, "plastnet:badInput", "SimParams(19), nA"},
    {"negative nB", WITH_PARAM(sims::kNB, -1), 5, {}, "plastnet:badInput", "SimParams(18), nB"},
    {"too few neurons", WITH_PARAM(sims::kNA, 0), 5, {}, "plastnet:badInput", "between 3 and 46340"},
    {"too many neurons", WITH_PARAM(sims::kNA, 46339), 5, {}, "plastnet:badInput", "between 3 and 46340"},
    {"zero dt", WITH_PARAM(sims::kDt, 0), 5, {}, "plastnet:badInput", "dt"},
    {"too many steps", WITH_PARAM(sims::kTMax, 1e9), 5, {}, "plastnet:badInput", "2^31"},
    {"zero maxLag", WITH_PARAM(sims::kMaxLag, 0), 5, {}, "plastnet:badInput", "maxLag"},
    {"NaN binWidth", WITH_PARAM(sims::kBinWidth, kNaN), 5, {}, "plastnet:badInput", "binWidth"},
    {"NaN snapInterval", WITH_PARAM(sims::kSnapInterval, kNaN), 5, {}, "plastnet:badInput", "snapInterval"},
    {"snapshot count beyond 2^31", WITH_PARAM(sims::kSnapInterval, 1e-12), 5, {}, "plastnet:badInput",
     "snapshot count below 2^31"},
    {"refractory period below the step", WITH_PARAM(sims::kTRef, 0.05), 5, {}, "plastnet:badInput",
     "SimParams(8), tRef, must be at least dt"},
    {"reversed depression", WITH_PARAM(sims::kEtaMinus, 0.01), 5, {}, "plastnet:badInput", "SimParams(28), etaMinus"},
    {"correlation above one", WITH_PARAM(sims::kInputCorr, 1.5), 5, {}, "plastnet:badInput",
     "SimParams(14), inputCorr"},
    {"negative noise intensity", WITH_INPUT(3, leaks::column({16, 16, -1, 16})), 5, {}, "plastnet:badInput",
     "noiseD(3) must be finite and at least 0"},
    // Options.
    {"options not a struct", [](Inputs& in) { in.add(leaks::scalar(1)); }, 5, {}, "plastnet:badInput",
     "options (input 6) must be a scalar struct"},
    {"misspelt option", [](Inputs& in) { in.add(optionsWith("spike", mxCreateDoubleScalar(1.0))); }, 5, {},
     "plastnet:badInput", "options.spike is not an option"},
    {"spikes not a scalar", [](Inputs& in) { in.add(optionsWith("spikes", mxCreateDoubleMatrix(1, 2, mxREAL))); }, 5,
     {}, "plastnet:badInput", "options.spikes must be"},
    {"spikes a string", [](Inputs& in) { in.add(optionsWith("spikes", mxCreateString("yes"))); }, 5, {},
     "plastnet:badInput", "options.spikes must be"},
    {"NaN spikes switch", [](Inputs& in) { in.add(optionsWith("spikes", mxCreateDoubleScalar(kNaN))); }, 5, {},
     "plastnet:badInput", "options.spikes must be true or false, got NaN"},
    {"NaN progress switch", [](Inputs& in) { in.add(optionsWith("progress", numeric(mxSINGLE_CLASS, kNaN))); }, 5,
     {}, "plastnet:badInput", "options.progress must be true or false, got NaN"},
    {"refractory clock with a NUL and junk",
     [](Inputs& in) { in.add(optionsWith("refractory", charRow("steps\0junk", 10))); }, 5, {}, "plastnet:badInput",
     "options.refractory must be 'time' or 'steps'"},
    {"refractory clock with a trailing NUL",
     [](Inputs& in) { in.add(optionsWith("refractory", charRow("time\0", 5))); }, 5, {}, "plastnet:badInput",
     "options.refractory must be 'time' or 'steps'"},
    {"unknown refractory clock", [](Inputs& in) { in.add(optionsWith("refractory", mxCreateString("step"))); }, 5,
     {}, "plastnet:badInput", "'time' or 'steps'"},
    {"numeric refractory clock", [](Inputs& in) { in.add(optionsWith("refractory", mxCreateDoubleScalar(1.0))); },
     5, {}, "plastnet:badInput", "'time' or 'steps'"},
    {"unknown snapshot form", [](Inputs& in) { in.add(optionsWith("snapshots", mxCreateString("sparse"))); }, 5,
     {}, "plastnet:badInput", "options.snapshots must be 'full' or 'synapses', got 'sparse'"},
    {"no threads", [](Inputs& in) { in.add(optionsWith("threads", mxCreateDoubleScalar(0.0))); }, 5, {},
     "plastnet:badInput", "options.threads must be a whole number from 1 to 128"},
    {"fractional threads", [](Inputs& in) { in.add(optionsWith("threads", mxCreateDoubleScalar(1.5))); }, 5, {},
     "plastnet:badInput", "options.threads"},
    {"too many threads", [](Inputs& in) { in.add(optionsWith("threads", mxCreateDoubleScalar(129.0))); }, 5, {},
     "plastnet:badInput", "options.threads"},
    {"NaN threads", [](Inputs& in) { in.add(optionsWith("threads", mxCreateDoubleScalar(kNaN))); }, 5, {},
     "plastnet:badInput", "options.threads"},
    {"threads as text", [](Inputs& in) { in.add(optionsWith("threads", mxCreateString("2"))); }, 5, {},
     "plastnet:badInput", "options.threads"},
    {"fractional single threads", [](Inputs& in) { in.add(optionsWith("threads", numeric(mxSINGLE_CLASS, 2.5))); },
     5, {}, "plastnet:badInput", "options.threads must be a whole number from 1 to 128"},
    {"no int32 threads", [](Inputs& in) { in.add(optionsWith("threads", numeric(mxINT32_CLASS, 0))); }, 5, {},
     "plastnet:badInput", "options.threads must be a whole number from 1 to 128"},
    {"report with five outputs", [](Inputs& in) { in.add(optionsWith("report", mxCreateDoubleScalar(1.0))); }, 5,
     {}, "plastnet:badInput", "options.report = true needs six outputs"},
    {"NaN report switch", [](Inputs& in) { in.add(optionsWith("report", mxCreateDoubleScalar(kNaN))); }, 6, {},
     "plastnet:badInput", "options.report must be true or false, got NaN"},
    // The host's memory and the user.
    {"no memory for the working arrays", [](Inputs&) {}, 5, {0, -1}, "plastnet:outOfMemory", "memory"},
    {"no memory, one output", [](Inputs&) {}, 1, {0, -1}, "plastnet:outOfMemory", "memory"},
    {"interrupted", WITH_PARAM(sims::kTMax, 1e5), 5, {-1, 2}, "plastnet:interrupted", "interrupted"},
};

#undef WITH_PARAM
#undef WITH_INPUT

// Adds no state of its own; it exists to give each row of the table a separate test, so one
// failing row does not hide the others.
class PlastnetRefuses : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PlastnetRefuses, WithItsIdentifierAndMessageLeavingNothing) {
  Inputs in;
  // Each row starts from a call that would be accepted, so the refusal it sees comes from that
  // row's own change, output count or injected fault.
  validInputs(in);
  leaks::expectFailingCallsClean(GetParam(), in, kRepeats);
}

// gtest requires the generated names to be unique and made of letters, digits and underscores,
// while the rows' descriptions contain spaces and commas. A new row therefore needs a description
// that still differs from the others once turned into such a name.
INSTANTIATE_TEST_SUITE_P(EveryRefusal, PlastnetRefuses, ::testing::ValuesIn(kErrorCases),
                         leaks::CaseName());

// Whichever allocation fails, the call either succeeds or reports the lack of
// memory, and nothing stays behind.
TEST(PlastnetLeaks, AFailureAtAnyAllocationReleasesEverything) {
  Inputs in;
  validInputs(in);
  // The table fails only the first allocation, when little has been built yet. Failing later ones
  // checks the release of partly built state, with one output and with five.
  leaks::expectAllocationFailuresClean(in, 8, {1, 5}, "plastnet:outOfMemory");
}

// A run long enough to reach the interrupt check, stopped at its first or a
// later check.
TEST(PlastnetLeaks, InterruptedRunsReturnEverything) {
  std::vector<double> params = fixture::simParams();
  params[sims::kTMax] = 30000.0;  // tMax: 300000 steps of 4 neurons
  // Equal to tMax, which is what keeps the count at 30000 / 30000 = 1. Change the two together, or
  // the long run also stores many snapshots.
  params[sims::kSnapInterval] = 30000.0;  // one snapshot
  Inputs in;
  validInputs(in, params);
  // repeat % 2 runs 0, 1, 0, 1, 0, so for each output count three calls stop at the first check
  // and two at the second. The run must be long enough to reach two checks.
  for (int repeat = 0; repeat < 5; ++repeat)
    for (int nlhs : {0, 5}) {
      // The -1 leaves allocations alone, so the interrupt is the only fault.
      const Outcome o = leaks::call(in, nlhs, Faults{-1, repeat % 2});
      // Checked before cleanliness because a run that finished without reaching a check could also
      // be clean, and the test would then pass without having interrupted anything.
      ASSERT_EQ(o.errorId, "plastnet:interrupted");
      expectClean(o, "interrupted, nlhs " + std::to_string(nlhs));
    }
}

// The weight snapshots of a 1024-neuron network with more than 2^30
// snapshots exceed what the gateway will ask the host for. The outputs made
// before that check must not be left behind.
TEST(PlastnetLeaks, SnapshotsTooLargeLeaveNoArrays) {
  std::vector<double> params = fixture::simParams();
  // 512 + 512 gives the 1024 neurons that the sizes of bias, noiseD and w0 below are written for;
  // change them together, or the call is refused for its shapes before it gets to the snapshots.
  params[sims::kNB] = 512;
  params[sims::kNA] = 512;
  params[sims::kTMax] = 10;
  params[sims::kTBurn] = 0;
  params[sims::kDt] = 1;
  // The count must fall between two limits. 10 / (10 / 1.5e9) = 1.5e9 is above 2^30 = 1073741824
  // but below 2^31 = 2147483648, past which the gateway answers badInput, as the table's 1e-12 row
  // shows. With 1024 * 1024 weights each, that is about 1.6e15 values.
  params[sims::kSnapInterval] = 10.0 / 1.5e9;  // snapInterval: 1.5e9 snapshots
  Inputs in;
  in.add(leaks::row(params))
      .add(leaks::scalar(7))
      .add(leaks::column(std::vector<double>(1024, 3.0)))
      .add(leaks::column(std::vector<double>(1024, 16.0)))
      .add(leaks::real(1024, 1024, {}));
  // No fault is injected: the failure has to come from the requested size itself.
  const Outcome o = leaks::call(in, 5);
  // The identifier tells the two refusals apart: badInput would mean the call was stopped while
  // its inputs were checked, before any outputs were made that could be left behind.
  ASSERT_EQ(o.errorId, "plastnet:outOfMemory");
  expectClean(o, "snapshots too large");
}

}  // namespace
