// eifstdp._core: the four kernels for Python, each a short function that
// checks what the kernel's own checks do not, creates numpy outputs, runs
// the kernel into them with the GIL released and maps its status onto a
// Python exception. The package's Python layer checks types and shapes
// first; the checks here keep the module safe when it is called directly.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "call_context.h"
#include "errors.h"
#include "discrete_chain.h"
#include "isi_transform_solver.h"
#include "linear_response_solver.h"
#include "lowrank_network.h"
#include "network_theory.h"
#include "plastnet_kernel.h"
#include "random.h"
#include "solver_domains.h"
#include "stationary_solver.h"
#include "theory_checks.h"
#include "theory_validity.h"
#include "trajectory.h"

namespace py = pybind11;

namespace eifstdp {
namespace {

using Input = py::array_t<double, py::array::c_style | py::array::forcecast>;
// Matrices are read column-major, as the MEX modules read them.
using ColumnMajorInput = py::array_t<double, py::array::f_style | py::array::forcecast>;
using Output = py::array_t<double, py::array::f_style>;

// Zero-filled, column-major: numpy.zeros takes zeroed pages from the system
// instead of writing every element.
// An output numpy cannot have is the module's outOfMemory, with its bytes.
Output zeros(const char* module, std::initializer_list<py::ssize_t> shape) {
  // The extents go through a tuple because the shape is handed to numpy.zeros as one Python
  // argument; a list such as {2, 0} is valid and gives an array without elements.
  py::tuple dims(shape.size());
  std::size_t k = 0;
  // The size is multiplied up in double, so a product too large for an integer cannot wrap; it
  // serves only the error text. A 3 by 201 output counts 8 * 3 * 201 = 4824 bytes.
  double bytes = 8.0;
  for (py::ssize_t extent : shape) {
    dims[k++] = extent;
    bytes *= static_cast<double>(extent);
  }
  try {
    // The "F" order and "float64" match what Output demands, so the cast takes numpy's own array
    // instead of converting it into a second one.
    return py::module_::import("numpy").attr("zeros")(dims, "float64", "F").cast<Output>();
  } catch (py::error_already_set& error) {
    // Only numpy's MemoryError is translated; every other Python error, such as a failing import,
    // goes on to the caller as it was.
    if (!error.matches(PyExc_MemoryError)) throw;
  }
  raise(PyExc_MemoryError, module, "outOfMemory", "an output of %.0f bytes cannot be had", bytes);
}

// The status of a kernel as the Python exception of the module, or nothing
// for ok. An exception raised by a signal handler or by the progress printer
// is raised again, a KeyboardInterrupt with the module's identifier.
void finishCall(const char* module, bool ok, bool outOfMemory, CallContext& call,
                const char* memoryWhat) {
  // The order of the branches is the precedence: a finished kernel returns its results, a memory
  // failure comes next, and a kept Python error counts only when neither holds. Every branch
  // leaves `call` without an error it still owns.
  if (ok) {
    clearPendingError(call);
    return;
  }
  // The kept error is dropped before raising, so the MemoryError is the one exception the caller
  // sees.
  if (outOfMemory) {
    clearPendingError(call);
    raise(PyExc_MemoryError, module, "outOfMemory", "not enough memory for %s", memoryWhat);
  }
  // An exception that is not a KeyboardInterrupt, for instance one the printer raised, goes back
  // to Python with its own type, value and traceback.
  if (call.pendingType != nullptr &&
      !PyErr_GivenExceptionMatches(call.pendingType, PyExc_KeyboardInterrupt)) {
    // PyErr_Restore takes over the three references and makes the exception current, which is
    // where error_already_set picks it up; it therefore has to come before the throw.
    PyErr_Restore(call.pendingType, call.pendingValue, call.pendingTraceback);
    // The references now belong to Python. Without this reset the destructor of `call` would
    // release them a second time during unwinding.
    call.pendingType = call.pendingValue = call.pendingTraceback = nullptr;
    throw py::error_already_set();
  }
  // A kept KeyboardInterrupt ends here, and so does every status that is neither ok nor out of
  // memory. A caller whose kernel has further statuses must deal with them before it calls
  // finishCall, or they would be reported as an interruption.
  clearPendingError(call);
  raise(PyExc_KeyboardInterrupt, module, "interrupted", "interrupted by the user; no results were returned");
}

// Estimated run time (ns) below which a call keeps the GIL: taking it back
// after the kernel waits for a busy thread's turn (up to 5 ms), which would
// cost a short call several times its own time, while other threads lose
// little by waiting for it.
constexpr double kNanosecondsWorthReleasing = 2.0e6;

// Rough costs per unit of work on one core, from the benchmarks.
constexpr double kNsPerNeuronStep = 15.0, kNsPerDraw = 12.0, kNsPerGridPoint = 25.0,
                 kNsPerIsiPointFrequency = 3.0, kNsPerResponsePointFrequency = 15.0;

// Runs a kernel with the call registered for the seam (interrupt checks,
// progress lines), with the GIL released when its estimated time is worth
// it, and returns its status.
template <typename Kernel>
auto runKernel(CallContext& call, double nanoseconds, const Kernel& kernel) {
  // Declared before the GIL is released, so that on leaving the function the GIL is taken back
  // first and the call is unregistered after that, with the GIL held.
  CallScope scope(call);
  // For plastnet the estimate is 15 ns per neuron and step: 100 neurons over 1000 steps give 1.5e6
  // ns and keep the GIL, 2000 steps give 3e6 ns and release it.
  if (nanoseconds < kNanosecondsWorthReleasing) return kernel();
  // From here to the return the kernel runs without the GIL, so the callable must work on raw
  // pointers and plain C++ data taken beforehand and must not create, read or release Python
  // objects.
  py::gil_scoped_release released;
  return kernel();
}

// Compares the number of elements, not the shape, so a vector, a single row and a single column of
// the right length all pass. The kernels receive bare pointers, so this must run before data() is
// handed on.
void checkLength(const char* module, const Input& array, const char* name, py::ssize_t count) {
  if (array.size() != count)
    badInput(module, "%s must have %zd elements, it has %zd", name, count, array.size());
}

// --- w0, dense or sparse -------------------------------------------------------

// Without forcecast: whole-number arrays only, so that a fractional index is
// refused rather than truncated.
using IndexInput = py::array_t<std::int64_t, py::array::c_style>;

// w0 of a call. A dense one is read in place. A sparse one arrives as
// compressed columns (rows, columns, indptr, indices, data), the package
// having put scipy's matrix into canonical CSC form; its index arrays are
// copied, so that no other Python thread can change them between their
// check and the kernel's reads while the GIL is released.
struct Weights {
  // Filled for a dense w0 only; for a sparse one it stays an empty default array and must not be
  // read.
  ColumnMajorInput dense;
  std::vector<std::int64_t> columnStart, rowIndex;
  Input values;

  // After a sparse read columnStart holds N + 1 entries, so it is non-empty even for a matrix
  // without any synapse; empty therefore means dense.
  bool sparse() const { return !columnStart.empty(); }
  // The pointers are borrowed from this object, which has to outlive every use of the result, the
  // kernel run included.
  sims::SparseWeights compressed() const { return {columnStart.data(), rowIndex.data(), values.data()}; }
};

std::vector<std::int64_t> copyIndices(const char* module, const IndexInput& indices) {
  try {
    // The range runs from data() over size() elements, which is right because IndexInput is
    // contiguous in C order.
    return std::vector<std::int64_t>(indices.data(), indices.data() + indices.size());
  } catch (const std::bad_alloc&) {
    // Caught here rather than in outOfMemoryAs so that the message can name the index count.
    raise(PyExc_MemoryError, module, "outOfMemory", "a copy of w0's %zd indices cannot be had", indices.size());
  }
}

// The kernel's check names w0 as plastnet's input 5 in Octave; here the
// argument is called w0 in every function.
const char* reasonOf(const char* message) {
  // Cuts at the first colon followed by a space: "a: b" becomes "b", and a text without one comes
  // back whole. The result points into `message` and lives no longer than it does.
  const char* colon = std::strstr(message, ": ");
  return colon != nullptr ? colon + 2 : message;
}

// Fills `w` from the tuple in an order where each check makes the next read possible: the tuple
// and its shape, the arrays and their dimensions, their lengths, and last the contents, tested on
// the copied indices.
void readCompressedColumns(const char* module, const py::object& csc, py::ssize_t n, Weights& w) {
  const char* const expected = "w0 in compressed columns must be (rows, columns, indptr, indices, data)";
  // py::len is reached only for a tuple, since asking an object without a length for one would
  // raise a Python error of its own.
  if (!py::isinstance<py::tuple>(csc) || py::len(csc) != 5) badInput(module, "%s", expected);
  const py::tuple parts = csc.cast<py::tuple>();
  py::ssize_t rows = -1, columns = -1;
  try {
    // The cast refuses a float such as 3.0 instead of rounding it, and the failure is turned into
    // the module's own message below.
    rows = parts[0].cast<py::ssize_t>();
    columns = parts[1].cast<py::ssize_t>();
  } catch (const py::cast_error&) {
    badInput(module, "%s, with whole numbers for rows and columns", expected);
  }
  // The shape is compared before the arrays are touched, so a matrix of the wrong size gets the
  // message that names both sizes.
  if (rows != n || columns != n)
    badInput(module, "w0 must be an N-by-N matrix with N = nA + nB = %zd, it is %zd by %zd", n, rows, columns);
  // ensure returns an empty handle instead of throwing when an object cannot be converted, which
  // is why the handles are tested before their dimensions are read. Narrower integer indices are
  // widened to 64 bits here; floating-point ones are refused.
  const IndexInput indptr = IndexInput::ensure(parts[2]), indices = IndexInput::ensure(parts[3]);
  w.values = Input::ensure(parts[4]);
  if (!indptr || !indices || !w.values || indptr.ndim() != 1 || indices.ndim() != 1 || w.values.ndim() != 1)
    badInput(module, "%s, three vectors of whole numbers, whole numbers and reals", expected);
  // Column j occupies the entries from indptr[j] up to, but not including, indptr[j + 1], so N
  // columns need N + 1 starts. checkSparseWeights is given N but not this length, so it has to be
  // right beforehand.
  if (indptr.size() != n + 1)
    badInput(module, "w0's indptr must have N + 1 = %zd elements, it has %zd", n + 1, indptr.size());
  // One entry count is passed on for both arrays, so they must agree before anything walks through
  // them together.
  if (indices.size() != w.values.size())
    badInput(module, "w0's indices and data must have one length, they have %zd and %zd", indices.size(),
             w.values.size());
  w.columnStart = copyIndices(module, indptr);
  w.rowIndex = copyIndices(module, indices);
  // The check runs on the copies in `w`, not on the caller's arrays, so the indices that pass are
  // the ones the kernel later reads.
  const sims::SimSetupCheck check =
      sims::checkSparseWeights(w.compressed(), static_cast<std::int32_t>(n), static_cast<std::int64_t>(w.values.size()));
  if (!check.ok) badInput(module, "w0: %s", reasonOf(check.message));
}

// Returns w0 in exactly one of its two forms. Compressed columns, when given, require `dense` to
// be None; a sparse w0 comes back with its contents checked, a dense one with only its shape
// checked.
Weights readWeights(const char* module, const py::object& dense, const py::object& csc, py::ssize_t n) {
  Weights w;
  if (!csc.is_none()) {
    if (!dense.is_none()) badInput(module, "w0 comes either dense or in compressed columns, not both");
    readCompressedColumns(module, csc, n, w);
    return w;
  }
  // A float64 matrix already in column-major order is used in place; a row-major one or another
  // number type is converted into a new array, which `w` then keeps alive.
  w.dense = ColumnMajorInput::ensure(dense);
  // The empty handle is tested first, since the later conditions read the array's dimensions. A w0
  // of None is refused here as well, as it has no two dimensions.
  if (!w.dense || w.dense.ndim() != 2 || w.dense.shape(0) != n || w.dense.shape(1) != n)
    badInput(module, "w0 must be an N-by-N matrix with N = nA + nB = %zd", n);
  return w;
}

// --- plastnet ----------------------------------------------------------------

const char* const kPlastnet = "plastnet";

void checkSeed(double seed) {
  const double magnitude = std::fabs(seed);
  // Written as a negated acceptance: every comparison with NaN is false, so a NaN seed is refused
  // along with magnitudes that are too large.
  if (!(magnitude < 1.0 || magnitude <= sims::kMaxSeedMagnitude))
    badInput(kPlastnet, "seed must have a magnitude below 1 or from 1 to 2147483398, got %g", seed);
}

// Spike times logged by the kernel, handed to numpy without a copy: the
// seam's memory is the C library's, which the capsule frees.
py::array spikeTimesArray(sims::SpikeTimes& log) {
  // Takes the block over from `log`, which is left empty, so a later releaseSpikeTimes on the same
  // log finds nothing of this block to free.
  double* columns = log.columns;
  const py::ssize_t count = log.count;
  log = sims::SpikeTimes();
  // Without a block there is nothing for a capsule to own; the caller still gets an array of two
  // rows, with no columns.
  if (columns == nullptr) return zeros(kPlastnet, {2, 0});
  // The capsule owns the block before the array is built, so the block is freed even if building
  // the array throws. Afterwards the array holds the capsule as its base and the memory lives as
  // long as the array does.
  py::capsule owner(columns, [](void* block) { std::free(block); });
  // The strides describe a 2 by count matrix in column-major order: 8 bytes to the next row, 16 to
  // the next column. Element (1, 3) lies at 8 + 3 * 16 = 56 bytes, the double of index 7.
  return py::array_t<double>({py::ssize_t{2}, count},
                             {static_cast<py::ssize_t>(sizeof(double)),
                              static_cast<py::ssize_t>(2 * sizeof(double))},
                             columns, owner);
}

py::tuple plastnet(const Input& simParams, double seed, const Input& bias, const Input& noiseD, py::object w0,
                   py::object printer, bool progress, bool spikes, bool refractorySteps, bool snapshots,
                   bool snapshotsPerSynapse, int threads, py::object w0Csc, bool report) {
  // readSimSetup gets only a pointer, so the number of parameters has to be verified first.
  checkLength(kPlastnet, simParams, "sim_params", sims::kSimParamCount);
  checkSeed(seed);
  sims::SimParameters params;
  sims::SimSizes sizes;
  // Besides checking the parameters this fills `params` and `sizes`; every later length check and
  // output shape is taken from `sizes`, so nothing below may run before it has succeeded.
  const sims::SimSetupCheck check = sims::readSimSetup(simParams.data(), &params, &sizes);
  if (!check.ok) badInput(kPlastnet, "%s", check.message);

  const py::ssize_t n = sizes.nNeurons;
  checkLength(kPlastnet, bias, "bias", n);
  checkLength(kPlastnet, noiseD, "noise_d", n);
  // The contents are checked after the lengths, since this call reads N elements from both arrays.
  const sims::SimSetupCheck neurons = sims::checkNeuronInputs(bias.data(), noiseD.data(), sizes.nNeurons);
  if (!neurons.ok) badInput(kPlastnet, "%s", neurons.message);
  const Weights weights = readWeights(kPlastnet, w0, w0Csc, n);
  // readWeights has already checked the contents of a sparse w0; for a dense one it looked at the
  // shape alone, so its values are checked here.
  if (!weights.sparse()) {
    const sims::SimSetupCheck finite = sims::checkDenseWeights(weights.dense.data(), sizes.nNeurons);
    if (!finite.ok) badInput(kPlastnet, "w0: %s", reasonOf(finite.message));
  }
  // The limit of 2^50 elements (8 PiB of doubles) is tested on the 64-bit count before any array
  // shape is built. The count depends on the sizes alone, so the same limit applies when the
  // snapshots are stored per synapse.
  if (snapshots && sims::snapshotElementCount(sizes) > (std::uint64_t{1} << 50))
    raise(PyExc_MemoryError, kPlastnet, "outOfMemory", "the weight snapshots would need %g elements",
          static_cast<double>(sims::snapshotElementCount(sizes)));

  Output commonNoise = zeros(kPlastnet, {1, sizes.nSteps});
  // With nBins = 100 this is a 3 by 201 array; the width is computed in py::ssize_t so that
  // doubling nBins cannot overflow a 32-bit integer.
  Output corrs = zeros(kPlastnet, {3, 2 * static_cast<py::ssize_t>(sizes.nBins) + 1});
  Output rates = zeros(kPlastnet, {n, 1});
  py::object snaps = py::none();
  double* snapData = nullptr;
  // Exactly one form of w0 is set: the last field, the dense pointer, starts as null and stays so
  // for a sparse w0, which goes in as w0Sparse instead.
  sims::SimInputs inputs{seed, bias.data(), noiseD.data(), nullptr};
  if (weights.sparse())
    inputs.w0Sparse = weights.compressed();
  else
    inputs.w0 = weights.dense.data();
  // Without snapshots the kernel gets a null pointer and the caller None in their place.
  if (snapshots) {
    // Per synapse the array has one row for each synapse counted in `inputs`, so w0 must be set in
    // `inputs` before this. For 1000 neurons with 100000 synapses a snapshot then takes 100000
    // elements instead of 1000000.
    Output s = snapshotsPerSynapse
                   ? zeros(kPlastnet, {static_cast<py::ssize_t>(sims::synapseCount(inputs, sizes.nNeurons)),
                                       sizes.nSnap})
                   : zeros(kPlastnet, {n, n, sizes.nSnap});
    snapData = s.mutable_data();
    // `s` ends with this block; the reference in `snaps` keeps the array alive while the kernel
    // writes through snapData.
    snaps = s;
  }

  sims::SimOptions options;
  options.progress = progress;
  options.refractory = refractorySteps ? sims::RefractoryClock::wholeSteps : sims::RefractoryClock::elapsedTime;
  options.threads = threads;
  sims::SpikeTimes spikeLog;
  // The options hold addresses of locals of this function, so the log and the report must stay in
  // scope until the kernel has returned.
  if (spikes) options.spikeTimes = &spikeLog;
  sims::RunReport runReport;
  if (report) options.report = &runReport;
  sims::SimOutputs storage{commonNoise.mutable_data(), corrs.mutable_data(), rates.mutable_data(), snapData};
  storage.snapshotsPerSynapse = snapshotsPerSynapse;
  CallContext call;
  // The pointer is borrowed: the parameter `printer` holds the reference for the whole call. Null
  // selects sys.stdout, as CallContext defines it.
  call.printer = printer.is_none() ? nullptr : printer.ptr();
  // The estimate is multiplied from the left starting with a double, so steps times neurons is
  // never formed as an integer that could overflow. All pointers in the captured structures were
  // taken while the GIL was held.
  const sims::SimStatus status = runKernel(call, kNsPerNeuronStep * sizes.nSteps * n, [&] { return sims::runPlastnet(params, sizes, inputs, storage, options); });
  py::object z = py::none();
  // Only a successful run hands its spike log to numpy; after any other status the log stays with
  // this function and is released on the next line.
  if (status == sims::SimStatus::ok && spikes) z = spikeTimesArray(spikeLog);
  // Has to come before finishCall, which throws on failure and would leave the block allocated.
  // After a hand-over the log is already empty.
  sims::releaseSpikeTimes(spikeLog);
  finishCall(kPlastnet, status == sims::SimStatus::ok, status == sims::SimStatus::outOfMemory, call,
             "the working arrays of the network");
  py::object reported = py::none();
  if (report) {
    py::dict d;
    d["threads_asked"] = runReport.threadsAsked;
    d["threads_allowed"] = runReport.threadsAllowed;
    d["threads_limited_by"] = sims::threadLimitName(runReport.threadsLimitedBy);
    d["threads_at_start"] = runReport.threadsAtStart;
    d["most_threads"] = runReport.mostThreads;
    d["fewest_threads"] = runReport.fewestThreads;
    d["most_helpers"] = runReport.mostHelpers;
    d["generator_ran"] = runReport.generatorRan;
    d["sheds"] = runReport.sheds;
    d["sheds_undone"] = runReport.shedsUndone;
    d["searches"] = runReport.searches;
    // The "stages" key exists only when the run was timed, so a reader of the report has to test
    // for it.
    if (runReport.stages.timed) {  // built with the stage timers
      const sims::RunStages& t = runReport.stages;
      py::dict stages;
      stages["draw"] = t.draw;
      stages["deviate_waits"] = t.deviateWaits;
      stages["sweep"] = t.sweep;
      stages["events"] = t.events;
      stages["helper_waits"] = t.helperWaits;
      stages["walks"] = t.walks;
      stages["recording"] = t.recording;
      stages["thread_changes"] = t.threadChanges;
      stages["helper_events"] = t.helperEvents;
      stages["helper_walks"] = t.helperWalks;
      stages["generator_draw"] = t.generatorDraw;
      stages["steps"] = t.steps;
      d["stages"] = stages;
    }
    reported = d;
  }
  // The tuple always has the same seven places; spike times, snapshots and report are None where
  // they were not asked for.
  return py::make_tuple(z, sizes.capacity, commonNoise, corrs, rates, snaps, reported);
}

// The generator of plastnet, seeded as plastnet seeds it: masks and weights
// drawn from it are the same in every host.
py::array plastnetUniform(double seed, double rows, double columns) {
  const char* const module = "plastnet_uniform";
  const double magnitude = std::fabs(seed);
  // The same acceptance test as in checkSeed, repeated because that one reports under plastnet's
  // name.
  if (!(magnitude < 1.0 || magnitude <= sims::kMaxSeedMagnitude))
    badInput(module, "seed must have a magnitude below 1 or from 1 to 2147483398, got %g", seed);
  // The sizes arrive as doubles. Below 2^53 a double holds every whole number exactly, so under
  // this limit the product and the casts further down lose nothing.
  const double maxElements = 1125899906842624.0;  // 2^50
  // The first condition is negated so that NaN is refused; infinity equals its own floor and is
  // caught by the upper limit.
  for (double extent : {rows, columns})
    if (!(extent >= 0.0) || extent != std::floor(extent) || extent > maxElements)
      badInput(module, "the sizes must be whole numbers from 0 to 2^50, got %g", extent);
  // Each extent can pass alone while the product is too large: 2^30 by 2^30 would be 2^60
  // elements. In double the product of two extents of at most 2^50 cannot overflow.
  if (rows * columns > maxElements)
    raise(PyExc_MemoryError, module, "outOfMemory", "an %g-by-%g matrix has more than 2^50 elements", rows, columns);
  Output draws = zeros(module, {static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
  double* out = draws.mutable_data();
  const std::size_t count = static_cast<std::size_t>(rows * columns);
  CallContext call;
  // The kernel answers with a bool only. As out of memory is passed to finishCall as false, an
  // answer of false is reported as an interruption.
  const bool ok = runKernel(call, kNsPerDraw * static_cast<double>(count), [&] { return sims::drawUniforms(sims::stateWordFromSeed(seed), out, count); });
  finishCall(module, ok, false, call, "");
  return draws;
}

// --- solvers -----------------------------------------------------------------

void finishSolver(const char* module, solvers::Status status, CallContext& call) {
  // Maps the solvers' status onto the two flags of finishCall; a status that is neither ok nor
  // outOfMemory is raised as an interruption.
  finishCall(module, status == solvers::Status::ok, status == solvers::Status::outOfMemory, call,
             "the working arrays of the grid");
}

// A complex column of the host's two planes, interleaved into complex128.
struct SplitColumn {
  // The kernel writes real and imaginary parts into separate arrays while numpy wants them
  // alternating, so the column is computed here and copied once the kernel is done.
  std::vector<double> re, im;
  explicit SplitColumn(std::int32_t n) : re(static_cast<std::size_t>(n)), im(static_cast<std::size_t>(n)) {}
  // Borrowed pointers into the vectors, valid as long as this object lives; the vectors get their
  // length in the constructor and are not resized.
  solvers::ComplexColumn column() { return {re.data(), im.data()}; }
  py::array toNumpy() const {
    // Creates a Python object and so needs the GIL; the callers use it after runKernel has
    // returned. The result is an n by 1 matrix, like the real outputs.
    py::array_t<std::complex<double>, py::array::f_style> out({static_cast<py::ssize_t>(re.size()), py::ssize_t{1}});
    std::complex<double>* data = out.mutable_data();
    for (std::size_t k = 0; k < re.size(); ++k) data[k] = std::complex<double>(re[k], im[k]);
    return out;
  }
};

// The kernels' own domain checks, shared with the MEX gateways.
void require(const char* module, const solvers::DomainCheck& check) {
  if (!check.ok) badInput(module, "%s", check.message);
}

// Returns the grid described by the solver parameters. readsConductance states whether the kernel
// reads the conductance parameters: true for the stationary and linear response solvers, false for
// the ISI transform and the discrete chain.
solvers::GridSize checkedParams(const char* module, const Input& params, bool readsConductance) {
  // The count is verified before checkSolverParams walks over the values.
  require(module, solvers::checkParamCount(static_cast<std::size_t>(params.size()), readsConductance));
  solvers::GridSize grid{0, 0};
  require(module, solvers::checkSolverParams(params.data(), static_cast<int>(params.size()), grid));
  return grid;
}

// The input of the neuron: conductance level, mean current, noise intensity.
void checkDrive(const char* module, double gIn, double muIn, double sigma2) {
  // Used by the two solvers that take g_in; the other two call the checks of mu_in and sigma2
  // themselves.
  require(module, solvers::checkFiniteScalar("g_in", gIn));
  require(module, solvers::checkFiniteScalar("mu_in", muIn));
  require(module, solvers::checkNoiseIntensity("sigma2", sigma2));
}

// At least one value per grid point, each finite; as in the MEX modules,
// elements beyond n (a profile built on vLb:dV:vTh has one more) are not read.
const double* gridVector(const char* module, const Input& array, const char* name, py::ssize_t n) {
  // The length is tested first because the finiteness check reads n elements. The returned pointer
  // belongs to `array`, which has to stay alive until the kernel has finished.
  if (array.size() < n) badInput(module, "%s must have at least %zd elements, it has %zd", name, n, array.size());
  require(module, solvers::checkFiniteElements(name, array.data(), n));
  return array.data();
}

SplitColumn splitColumn(const char* module, std::int32_t n) {
  try {
    // The two planes together take 16 bytes per row, the figure used in the message below.
    return SplitColumn(n);
  } catch (const std::bad_alloc&) {
    raise(PyExc_MemoryError, module, "outOfMemory", "an output of %.0f bytes cannot be had", 16.0 * n);
  }
}

std::int32_t frequencyCount(const char* module, const Input& freqs) {
  // The kernels count frequencies in 32 bits, so the limit 2^31 - 1 has to be enforced before the
  // cast at the end. An empty list is not refused by the length test and gives a count of 0.
  if (freqs.size() > 2147483647)
    badInput(module, "freqs has %zd frequencies, more than 2147483647", freqs.size());
  require(module, solvers::checkFiniteElements("freqs", freqs.data(), freqs.size()));
  return static_cast<std::int32_t>(freqs.size());
}

// This name is passed to every check and to the final status mapping of the solver, so that an
// error says which module refused the call.
const char* const kStationary = "eif_stationary";

py::tuple stationary(const Input& solverParams, double gIn, double muIn, double sigma2, const Input& wGrid) {
  solvers::StationaryInputs in;
  // The grid comes first because its point count n sets the minimum length of w_grid and the shape
  // of the three profiles.
  in.grid = checkedParams(kStationary, solverParams, true);
  in.params = solverParams.data();
  checkDrive(kStationary, gIn, muIn, sigma2);
  in.gIn = gIn;
  in.muIn = muIn;
  in.sigma2 = sigma2;
  const py::ssize_t n = in.grid.n;
  in.wGrid = gridVector(kStationary, wGrid, "w_grid", n);

  // The kernel writes straight into these numpy arrays, so the profiles are returned without a
  // copy; the two scalars go through pointers to locals.
  Output p0 = zeros(kStationary, {n, 1}), pUnit = zeros(kStationary, {n, 1}), j0 = zeros(kStationary, {n, 1});
  double r0 = 0.0, meanW = 0.0;
  const solvers::StationaryOutputs out{p0.mutable_data(), pUnit.mutable_data(), j0.mutable_data(), &r0, &meanW};
  CallContext call;
  // At 25 ns per grid point the GIL is released only from 80000 points on, so an ordinary grid is
  // solved while holding it.
  const solvers::Status status = runKernel(call, kNsPerGridPoint * n, [&] { return solvers::solveStationary(in, out); });
  finishSolver(kStationary, status, call);
  return py::make_tuple(p0, pUnit, j0, r0, meanW);
}

const char* const kIsi = "eif_isi_transform";

py::array isiTransform(const Input& solverParams, double muIn, double sigma2, const Input& freqs, int threads) {
  solvers::IsiInputs in;
  // Called without the conductance parameters, and so there is no g_in to check either; mu_in and
  // sigma2 are checked one by one below.
  in.grid = checkedParams(kIsi, solverParams, false);
  in.params = solverParams.data();
  require(kIsi, solvers::checkFiniteScalar("mu_in", muIn));
  require(kIsi, solvers::checkNoiseIntensity("sigma2", sigma2));
  in.muIn = muIn;
  in.sigma2 = sigma2;
  in.nFreq = frequencyCount(kIsi, freqs);
  in.freqs = freqs.data();

  SplitColumn result = splitColumn(kIsi, in.nFreq);
  CallContext call;
  // A grid of 8000 points costs an estimated 24000 ns per frequency: 50 frequencies stay below the
  // limit and keep the GIL, 100 frequencies release it.
  const solvers::Status status = runKernel(call, kNsPerIsiPointFrequency * in.grid.n * in.nFreq, [&] { return solvers::transformIsi(in, result.column(), threads); });
  finishSolver(kIsi, status, call);
  // Reached only with status ok, since finishSolver throws otherwise; a partly filled column is
  // never copied out.
  return result.toNumpy();
}

const char* const kDiscrete = "eif_discrete";

// The neuron of the time-stepped simulation (discrete_chain.h): p0, r0, the
// rate response and ISI transform at freqs, the held probability.
py::tuple discrete(const Input& solverParams, double muIn, double sigma2, double dt, bool fullRamp,
                   const Input& freqs, bool exactExponential) {
  // The chain is filled field by field and checked as a whole by checkChain at the end; params
  // points into solverParams and must not outlive it.
  solvers::DiscreteChain chain;
  chain.grid = checkedParams(kDiscrete, solverParams, false);
  chain.params = solverParams.data();
  require(kDiscrete, solvers::checkFiniteScalar("mu_in", muIn));
  require(kDiscrete, solvers::checkNoiseIntensity("sigma2", sigma2));
  chain.muIn = muIn;
  chain.sigma2 = sigma2;
  chain.dt = dt;
  // rampOf reads the solver parameters, so it has to follow checkedParams. The flag chooses
  // between the full ramp and one of whole steps of dt.
  chain.ramp = solvers::rampOf(chain.params, dt, fullRamp ? solvers::RampEnd::fullRamp : solvers::RampEnd::wholeSteps);
  chain.exponential = exactExponential ? solvers::ChainExponential::library : solvers::ChainExponential::simulation;
  require(kDiscrete, solvers::checkChain(chain));
  const std::int32_t nFreq = frequencyCount(kDiscrete, freqs);
  const py::ssize_t n = chain.grid.n;
  Output p0 = zeros(kDiscrete, {n, 1});
  SplitColumn response = splitColumn(kDiscrete, nFreq), isi = splitColumn(kDiscrete, nFreq);
  solvers::ChainStationary stationary{};
  CallContext call;
  // The 1.0 added to nFreq accounts for the stationary solve, which runs even without frequencies,
  // and keeps the sum in double. Both solves share one kernel run, so the GIL is released at most
  // once.
  const solvers::Status status = runKernel(call, kNsPerResponsePointFrequency * n * (nFreq + 1.0), [&] {
    const solvers::Status s = solvers::solveChainStationary(chain, p0.mutable_data(), stationary);
    // The first failure is passed on and skips the frequency solve. Without frequencies the
    // stationary result is all there is, and both complex outputs come back with zero rows.
    if (s != solvers::Status::ok || nFreq == 0) return s;
    return solvers::solveChainFrequencies(chain, freqs.data(), nFreq, response.column(), isi.column());
  });
  finishSolver(kDiscrete, status, call);
  return py::make_tuple(p0, stationary.r0, response.toNumpy(), isi.toNumpy(), stationary.heldMass);
}

const char* const kResponse = "eif_linear_response";

py::tuple linearResponse(const Input& solverParams, double gIn, double muIn, double sigma2, const Input& wGrid,
                         double muAmp, double r0, const Input& p0, const Input& pUnit, const Input& freqs,
                         int threads) {
  solvers::ResponseInputs in;
  in.grid = checkedParams(kResponse, solverParams, true);
  in.params = solverParams.data();
  checkDrive(kResponse, gIn, muIn, sigma2);
  require(kResponse, solvers::checkFiniteScalar("mu_amp", muAmp));
  // r0 is an input of this solver, like p0 and p_unit; it has a check of its own, while the two
  // profiles go through gridVector and need at least n values each.
  require(kResponse, solvers::checkRate("r0", r0));
  in.gIn = gIn;
  in.muIn = muIn;
  in.sigma2 = sigma2;
  in.muAmp = muAmp;
  in.r0 = r0;
  in.nFreq = frequencyCount(kResponse, freqs);
  in.freqs = freqs.data();
  const py::ssize_t n = in.grid.n;
  in.wGrid = gridVector(kResponse, wGrid, "w_grid", n);
  in.p0 = gridVector(kResponse, p0, "p0", n);
  in.pUnit = gridVector(kResponse, pUnit, "p_unit", n);

  // Each of the three complex outputs has its own pair of planes; they are locals, so the pointers
  // in `out` remain valid until the results have been copied.
  SplitColumn rate = splitColumn(kResponse, in.nFreq), g = splitColumn(kResponse, in.nFreq),
              vMean = splitColumn(kResponse, in.nFreq);
  const solvers::ResponseColumns out{rate.column(), g.column(), vMean.column()};
  CallContext call;
  const solvers::Status status = runKernel(call, kNsPerResponsePointFrequency * n * in.nFreq, [&] { return solvers::respondLinearly(in, out, threads); });
  finishSolver(kResponse, status, call);
  return py::make_tuple(rate.toNumpy(), g.toNumpy(), vMean.toNumpy());
}

// --- network theory ------------------------------------------------------------

const char* const kTheory = "plastnet_theory";

// The theory's checks name the options as the fields of Octave's options
// struct; here they are keyword arguments.
std::string withKeywordNames(const char* message) {
  // The order of the table matters. The entries with a full name come before the bare prefix
  // "options.", which would otherwise strip the prefix first and leave "dV" where the keyword is
  // "dv". With this order "options.dV" becomes "dv" and "options.damping" becomes "damping".
  static const char* const renamed[][2] = {
      {"options.maxIterations", "max_iterations"}, {"options.shotNoise", "shot_noise"},
      {"options.dV", "dv"}, {"options.vLb", "v_lb"}, {"options.", ""}};
  std::string text(message);
  for (const auto& names : renamed)
    for (std::size_t at = text.find(names[0]); at != std::string::npos; at = text.find(names[0], at))
      text.replace(at, std::strlen(names[0]), names[1]);
  return text;
}

void requireTheory(const network_theory::TheoryCheck& check) {
  if (!check.ok) badInput(kTheory, "%s", withKeywordNames(check.message).c_str());
}

using Complex = std::complex<double>;
using ComplexOutput = py::array_t<Complex, py::array::f_style>;

// A working vector of the call, or the module's outOfMemory naming it.
std::vector<double> theoryVector(std::size_t count, const char* what) {
  try {
    return std::vector<double>(count);
  } catch (const std::bad_alloc&) {
    raise(PyExc_MemoryError, kTheory, "outOfMemory", "not enough memory for %s (%.0f bytes)", what,
          8.0 * static_cast<double>(count));
  }
}

// Complex results come from the kernel in two planes and go to numpy
// interleaved.
ComplexOutput interleave(const std::vector<double>& re, const std::vector<double>& im, py::ssize_t rows,
                         py::ssize_t columns) {
  // Starts empty so that the allocation can take place inside the try block and its MemoryError be
  // reported with the size in bytes.
  ComplexOutput out;
  try {
    out = ComplexOutput({rows, columns});
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_MemoryError)) throw;
    raise(PyExc_MemoryError, kTheory, "outOfMemory", "an output of %.0f bytes cannot be had",
          16.0 * static_cast<double>(rows) * static_cast<double>(columns));
  }
  // The planes are in column-major order like the output, so one running index serves both. They
  // must hold rows * columns elements each, as the loop runs to the length of `re`.
  Complex* data = out.mutable_data();
  for (std::size_t k = 0; k < re.size(); ++k) data[k] = Complex(re[k], im[k]);
  return out;
}

// The theory reads w0 dense: a sparse one is expanded into a working copy,
// which costs no more than the theory's own N-by-N matrices.
std::vector<double> expandWeights(const Weights& w, py::ssize_t n) {
  std::vector<double> dense;
  try {
    // The fill with zeros matters: only stored entries are written below, and everything else must
    // read as no synapse.
    dense.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
  } catch (const std::bad_alloc&) {
    raise(PyExc_MemoryError, kTheory, "outOfMemory", "a dense copy of w0 (%.0f bytes) cannot be had",
          8.0 * static_cast<double>(n) * static_cast<double>(n));
  }
  const sims::SparseWeights s = w.compressed();
  // Entry e of column j goes to row + n * j; with n = 100, row 3 of column 2 lands at index 203.
  // Values are assigned, not added, which relies on canonical columns holding each row at most
  // once.
  for (py::ssize_t j = 0; j < n; ++j)
    for (std::int64_t e = s.columnStart[j]; e < s.columnStart[j + 1]; ++e)
      dense[static_cast<std::size_t>(s.rowIndex[e] + n * j)] = s.values[e];
  return dense;
}

// One of two words of an option, as the MEX gateway reads it.
bool theoryChoice(const std::string& value, const char* name, const char* first, const char* second) {
  // False stands for the first word and true for the second, so the callers must name the default
  // first and map the answer in the same order. Any other word is refused under the theory's name.
  if (value == first) return false;
  if (value == second) return true;
  badInput(kTheory, "%s must be '%s' or '%s'", name, first, second);
}

// The fields stable, fixed_points and validity: Octave's, in snake case.
void addValidity(py::dict& result, const network_theory::TheoryReport& r, const sims::SimParameters& params,
                 const network_theory::TheorySettings& settings, py::ssize_t n) {
  // One row per self-consistent state in the report; the per-state arrays below are all sized by
  // this count.
  const py::ssize_t count = static_cast<py::ssize_t>(r.states.size());
  Output rates = zeros(kTheory, {count, n}), mean = zeros(kTheory, {count, 1}), radius = zeros(kTheory, {count, 1}),
         frequency = zeros(kTheory, {count, 1}), iterations = zeros(kTheory, {count, 1}),
         residual = zeros(kTheory, {count, 1});
  py::array_t<bool> stable(count), described(count), atResolution(count);
  for (py::ssize_t k = 0; k < count; ++k) {
    const network_theory::StateReport& state = r.states[k];
    double sum = 0.0;
    for (py::ssize_t i = 0; i < n; ++i) {
      // Column-major with one row per state: with 2 states, neuron 3 of state 1 is at 1 + 2 * 3 =
      // 7.
      rates.mutable_data()[k + count * i] = state.rates[i];
      sum += state.rates[i];
    }
    mean.mutable_data()[k] = sum / n;
    radius.mutable_data()[k] = state.radius;
    frequency.mutable_data()[k] = state.frequency;
    iterations.mutable_data()[k] = state.iterations;
    residual.mutable_data()[k] = state.residual;
    atResolution.mutable_data()[k] = state.atResolution;
    // A state counts as stable when its radius lies strictly below 1; a radius of NaN compares
    // false and reads as not stable.
    stable.mutable_data()[k] = state.radius < 1.0;
    described.mutable_data()[k] = state.described;
  }
  py::dict states;
  states["rates"] = rates;
  states["mean_rate"] = mean;
  states["radius"] = radius;
  states["radius_frequency"] = frequency;
  states["stable"] = stable;
  states["described"] = described;
  states["iterations"] = iterations;
  states["residual"] = residual;
  states["at_resolution"] = atResolution;
  const network_theory::LinearOrderLimits limits = network_theory::linearOrderLimits(params, settings);
  py::dict validity;
  validity["stable"] = r.stable;
  validity["radius"] = r.radius;
  validity["radius_frequency"] = r.frequency;
  validity["states"] = count;
  // The report counts states from 0 and this field from 1, so described_state 1 is row 0 of the
  // arrays in fixed_points.
  validity["described_state"] = r.described + 1;
  validity["synapses_at_max"] = r.synapsesAtMax;
  validity["synapses_at_zero"] = r.synapsesAtZero;
  validity["refractory"] = settings.refractory == network_theory::RefractoryClock::steps ? "steps" : "full";
  validity["area_excess"] = limits.areaExcess;
  validity["euler_rate"] = limits.eulerRate;
  validity["euler_area"] = limits.eulerArea;
  validity["single_neuron"] = r.interpolated ? "interpolated" : "exact";
  validity["single_neuron_nodes"] = r.interpolationNodes;
  validity["single_neuron_error"] = r.interpolationError;
  result["stable"] = r.stable;
  result["fixed_points"] = states;
  result["validity"] = validity;
  py::list warnings;
  // Warnings are returned as pairs of identifier and text and are not raised here; the list is
  // empty when no condition applies.
  if (!r.stable) warnings.append(py::make_tuple("unstable", network_theory::unstableMessage(r)));
  if (!r.exactBecause.empty())
    warnings.append(py::make_tuple("exactSingleNeuron", network_theory::exactSingleNeuronMessage(r)));
  // A second state is worth a warning because the results describe only one of them; the message
  // is told the name of the field that lists them all.
  if (count > 1)
    warnings.append(
        py::make_tuple("severalStates", network_theory::severalStatesMessage(r, settings, "fixed_points")));
  result["warnings"] = warnings;
}

// network: the path of the network stage and the error it expects.
void addNetworkReport(py::dict& result, const network_theory::TheoryReport& r) {
  // Copies the report's fields one to one into a nested dictionary; it runs after the kernel has
  // returned ok and has filled the report.
  const network_theory::NetworkReport& n = r.network;
  py::dict network;
  network["path"] = network_theory::networkPathName(n.taken);
  network["reason"] = std::string(n.reason);
  network["synapse_order"] = n.synapseOrder;
  network["pair_order"] = n.pairOrder;
  network["iterations"] = n.iterations;
  network["fluctuation_radius"] = n.fluctuationRadius;
  network["fluctuation_frequency"] = n.fluctuationFrequency;
  network["class_error"] = n.classError;
  network["synapse_error"] = n.synapseError;
  network["pair_error"] = n.pairError;
  result["network"] = network;
}

py::dict plastnetTheory(const Input& simParams, const Input& bias, const Input& noiseD, py::object w0,
                        py::object pairs, py::object freqs, bool shotNoise, bool coupling, double dV, double vLb,
                        double damping, double tolerance, int maxIterations, int threads, py::object w0Csc,
                        const std::string& refractory, const std::string& state, const std::string& neuron,
                        int order, const std::string& singleNeuron, const std::string& network) {
  // The checks run from the parameters to what depends on them: the lengths need N from
  // readSimSetup, and the settings, the grid and the pairs are tested before the larger outputs
  // are allocated.
  checkLength(kTheory, simParams, "sim_params", sims::kSimParamCount);
  sims::SimParameters params;
  sims::SimSizes sizes;
  const sims::SimSetupCheck check = sims::readSimSetup(simParams.data(), &params, &sizes);
  if (!check.ok) badInput(kTheory, "%s", check.message);
  requireTheory(network_theory::checkTheoryModel(params, sizes));
  const py::ssize_t n = sizes.nNeurons;
  checkLength(kTheory, bias, "bias", n);
  checkLength(kTheory, noiseD, "noise_d", n);
  const Weights weights = readWeights(kTheory, w0, w0Csc, n);
  // A sparse w0 is read as it is: the memory grows with its mask.
  const sims::SparseWeights compressed = weights.sparse() ? weights.compressed() : sims::SparseWeights{};
  // Null for a sparse w0, which reaches the checks and the kernel through `compressed` instead;
  // `compressed` and this pointer both borrow from `weights`.
  const double* w0Dense = weights.sparse() ? nullptr : weights.dense.data();
  requireTheory(network_theory::checkTheoryInputs(bias.data(), noiseD.data(), w0Dense, sizes.nNeurons));

  network_theory::TheorySettings settings;
  settings.shotNoise = shotNoise;
  settings.coupling = coupling;
  settings.dV = dV;
  settings.vLb = vLb;
  settings.damping = damping;
  settings.tolerance = tolerance;
  settings.maxIterations = maxIterations;
  settings.threads = threads;
  settings.refractory = theoryChoice(refractory, "refractory", "full", "steps") ? network_theory::RefractoryClock::steps
                                                                                : network_theory::RefractoryClock::full;
  // The lookup writes the matching path into the settings and returns false for an unknown word.
  if (!network_theory::singleNeuronPathNamed(singleNeuron.c_str(), settings.singleNeuron))
    badInput(kTheory, "single_neuron must be 'exact', 'interpolated' or 'auto'");
  settings.state = theoryChoice(state, "state", "low", "high") ? network_theory::DescribedState::high
                                                               : network_theory::DescribedState::low;
  settings.neuron = theoryChoice(neuron, "neuron", "continuum", "discrete") ? network_theory::NeuronModel::discrete
                                                                            : network_theory::NeuronModel::continuum;
  settings.order = order;
  // c_str() ends at the first zero character, so a string such as "auto" followed by a zero and
  // more text would match. Comparing the two lengths refuses it.
  if (!network_theory::networkPathFrom(network.c_str(), settings.network) || network.size() != std::strlen(network.c_str()))
    badInput(kTheory, "network must be 'auto', 'exact' or 'series'");
  // The settings must be complete at this point, because the checks that follow take the whole
  // structure together with the parameters, the weights and the neurons' inputs.
  requireTheory(network_theory::checkTheorySettings(params, settings));
  requireTheory(weights.sparse() ? network_theory::checkValidityInputs(params, settings, compressed, sizes.nNeurons)
                                 : network_theory::checkValidityInputs(params, settings, w0Dense, sizes.nNeurons));
  requireTheory(network_theory::checkNeuronModel(params, settings, bias.data(), noiseD.data(), sizes.nNeurons));

  std::vector<double> frequencies;
  if (freqs.is_none()) {
    // Called twice: with null the function only counts, and the second call fills the vector of
    // that length.
    frequencies.resize(network_theory::defaultFrequencies(params.dt, nullptr));
    network_theory::defaultFrequencies(params.dt, frequencies.data());
  } else {
    const Input f = freqs.cast<Input>();
    // The given frequencies are copied, so the kernel reads memory that no other Python thread can
    // change while the GIL is released.
    frequencies = theoryVector(static_cast<std::size_t>(f.size()), "a copy of freqs");
    std::copy(f.data(), f.data() + f.size(), frequencies.begin());
  }
  const std::int32_t nFreq = static_cast<std::int32_t>(frequencies.size());
  requireTheory(network_theory::checkTheoryGrid(frequencies.data(), nFreq));
  // Read by columns, the six numbers are first indices 0, 0, 1 and second indices 1, 2, 2, so the
  // default pairs are (0, 1), (0, 2) and (1, 2).
  std::vector<std::int32_t> pairList{0, 0, 1, 1, 2, 2};  // K by 2, column-major
  if (!pairs.is_none()) {
    const auto p = pairs.cast<py::array_t<std::int32_t, py::array::f_style | py::array::forcecast>>();
    // The shape has to be K by 2 because only the flat list is kept: row k is found again as
    // element k and element k + K.
    if (p.ndim() != 2 || p.shape(1) != 2) badInput(kTheory, "pairs must be a K-by-2 array of neuron indices");
    pairList.assign(p.data(), p.data() + p.size());
  }
  const std::int32_t nPairs = static_cast<std::int32_t>(pairList.size() / 2);
  requireTheory(network_theory::checkTheoryPairs(pairList.data(), nPairs, sizes.nNeurons));

  const py::ssize_t columns = 2 * static_cast<py::ssize_t>(sizes.nBins) + 1;
  Output rates = zeros(kTheory, {n, 1}), muEff = zeros(kTheory, {n, 1}), noiseEff = zeros(kTheory, {n, 1});
  Output spectrum = zeros(kTheory, {n, nFreq}), lags = zeros(kTheory, {1, columns});
  Output covariance = zeros(kTheory, {nPairs, columns}), correlogram = zeros(kTheory, {nPairs, columns});
  // Sparse w0: the drift on its mask, as (values, row indices, column starts).
  py::ssize_t synapses = 0;
  // Counts only stored entries that are not zero, since an explicit zero is no synapse. The row
  // indices at the end are selected by the same test and written into an array of this length, so
  // the two tests must stay alike.
  if (weights.sparse())
    for (std::int64_t e = 0; e < compressed.columnStart[n]; ++e) synapses += compressed.values[e] != 0.0;
  // With a sparse w0 the drift is a vector with one element per synapse, with a dense one an N by
  // N matrix.
  Output synapseDrift = weights.sparse() ? zeros(kTheory, {synapses}) : zeros(kTheory, {n, n});
  Output classes = zeros(kTheory, {5, 4});
  const char* planes = "the complex outputs' planes (N by F and K by F)";
  // The first factor is widened to size_t so that N * F is formed in 64 bits and not as a 32-bit
  // product.
  std::vector<double> suscRe = theoryVector(static_cast<std::size_t>(n) * nFreq, planes);
  std::vector<double> suscIm = theoryVector(suscRe.size(), planes);
  std::vector<double> crossRe = theoryVector(static_cast<std::size_t>(nPairs) * nFreq, planes);
  std::vector<double> crossIm = theoryVector(crossRe.size(), planes);
  double iterations = 0.0;
  // Starts with every pointer null, so the drift form that is not set below stays null.
  network_theory::TheoryOutputs out{};
  out.rates = rates.mutable_data();
  out.muEff = muEff.mutable_data();
  out.noiseEff = noiseEff.mutable_data();
  out.spectrum = spectrum.mutable_data();
  out.suscRe = suscRe.data();
  out.suscIm = suscIm.data();
  out.crossRe = crossRe.data();
  out.crossIm = crossIm.data();
  out.lags = lags.mutable_data();
  out.covariance = covariance.mutable_data();
  out.correlogram = correlogram.mutable_data();
  if (weights.sparse())
    out.synapseDriftMask = synapseDrift.mutable_data();
  else
    out.synapseDrift = synapseDrift.mutable_data();
  double* rows = classes.mutable_data();  // 5 by 4, column-major: row r of class c at r + 5 c
  // The kernel writes the five quantities one after the other, four classes each, whereas the
  // returned array is 5 by 4 in column-major order; this buffer is transposed into it after the
  // run.
  std::vector<double> byRow(20);
  out.classDrift = byRow.data();
  out.classRate = byRow.data() + 4;
  out.classCommon = byRow.data() + 8;
  out.classCoupling = byRow.data() + 12;
  out.classCount = byRow.data() + 16;
  out.iterations = &iterations;
  const network_theory::TheoryInputs in{&params,        &sizes, bias.data(),     noiseD.data(), w0Dense,
                                        frequencies.data(), nFreq, pairList.data(), nPairs,
                                        weights.sparse() ? &compressed : nullptr};
  // `failure` and `report` are filled by the kernel and read afterwards to word the errors, so
  // they are declared outside the run and hold no Python objects.
  network_theory::TheoryFailure failure;
  out.failure = &failure;
  network_theory::TheoryReport report;
  out.report = &report;
  CallContext call;
  // A fixed estimate of one second, far above the limit in runKernel, so the GIL is released for
  // every theory call whatever its size.
  const network_theory::Status status = runKernel(call, 1e9, [&] { return network_theory::runNetworkTheory(in, settings, out); });
  // The statuses that only the theory has are handled before finishCall, which would take them for
  // an interruption. Each branch drops a kept Python error first, so that the status alone decides
  // the exception.
  if (status == network_theory::Status::solverFailed) {
    clearPendingError(call);
    badInput(kTheory, "%s", failure.message[0] != '\0' ? failure.message : "the solvers refused the neuron on this grid");
  }
  // Handled here because failure.message says what the memory was for; the text given to
  // finishCall below is only a general one.
  if (status == network_theory::Status::outOfMemory) {
    clearPendingError(call);
    raise(PyExc_MemoryError, kTheory, "outOfMemory", "not enough memory for %s", failure.message);
  }
  if (status == network_theory::Status::noStationaryRate) {
    clearPendingError(call);
    raise(PyExc_RuntimeError, kTheory, "noStationaryRate", "%s", network_theory::noStationaryRateMessage(report).c_str());
  }
  // The message builder is given the Python spelling of the two options it mentions.
  if (status == network_theory::Status::noFixedPoint) {
    clearPendingError(call);
    raise(PyExc_RuntimeError, kTheory, "noFixedPoint", "%s",
          network_theory::noFixedPointMessage(report, settings, "max_iterations", "damping").c_str());
  }
  // By now only ok or a stop request is left, so this either returns or raises the interruption or
  // the kept exception. Everything after it may rely on complete results.
  finishCall(kTheory, status == network_theory::Status::ok, status == network_theory::Status::outOfMemory, call,
             "the theory's working arrays");
  // Transposes the buffer: class 2 of quantity 1 is read at 4 * 1 + 2 = 6 and written at 1 + 5 * 2
  // = 11. The rows are drift, rate, common part, coupling part and count.
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 4; ++c) rows[r + 5 * c] = byRow[4 * r + c];
  Output freqArray = zeros(kTheory, {1, nFreq});
  std::copy(frequencies.begin(), frequencies.end(), freqArray.mutable_data());
  Output pairArray = zeros(kTheory, {nPairs, 2});
  // The input pairs count neurons from 0, the returned ones from 1: the default pair (0, 1) comes
  // back as (1, 2), stored as doubles.
  for (std::size_t e = 0; e < pairList.size(); ++e) pairArray.mutable_data()[e] = pairList[e] + 1.0;
  py::dict result;
  result["rates"] = rates;
  result["mu_eff"] = muEff;
  result["noise_eff"] = noiseEff;
  result["freqs"] = freqArray;
  result["spectrum"] = spectrum;
  result["susceptibility"] = interleave(suscRe, suscIm, n, nFreq);
  result["cross_spectrum"] = interleave(crossRe, crossIm, nPairs, nFreq);
  result["pairs"] = pairArray;
  result["lags"] = lags;
  result["covariance"] = covariance;
  result["correlogram"] = correlogram;
  if (weights.sparse()) {
    // This `rows` hides the pointer of the same name above for the length of the block; it holds
    // the row index of each synapse.
    py::array_t<std::int64_t> rows(synapses), starts(n + 1);
    std::int64_t k = 0;
    for (py::ssize_t j = 0; j < n; ++j) {
      // Column starts are counted anew because stored zeros are left out. If column 0 stores 0.5,
      // 0 and 0.2 in rows 1, 4 and 7, rows receives 1 and 7 and column 1 starts at 2, not 3. The
      // drift values are taken to stand in this same order.
      starts.mutable_data()[j] = k;
      for (std::int64_t e = compressed.columnStart[j]; e < compressed.columnStart[j + 1]; ++e)
        if (compressed.values[e] != 0.0) rows.mutable_data()[k++] = compressed.rowIndex[e];
    }
    // The closing entry is the total number of synapses, so the last column has an end like the
    // others; a column without synapses has equal start and end.
    starts.mutable_data()[n] = k;
    result["synapse_drift"] = py::make_tuple(synapseDrift, rows, starts);
  } else {
    result["synapse_drift"] = synapseDrift;
  }
  result["drift"] = classes;
  result["iterations"] = iterations;
  addValidity(result, report, params, settings, n);
  addNetworkReport(result, report);
  return result;
}

// A bound function whose std::bad_alloc (a working vector that no check
// sized beforehand) is the module's outOfMemory, not pybind11's bare
// MemoryError; so is a std::length_error, a size past what a vector can hold.
template <typename Result, typename... Args>
auto outOfMemoryAs(const char* module, Result (*function)(Args...)) {
  // The wrapper keeps the parameter types and the result type of the function, so pybind11 sees
  // the same signature and the argument names in the module definition still apply in order.
  return [module, function](Args... args) -> Result {
    try {
      // Forwarding moves the arguments that are taken by value, such as py::object, and passes
      // references through unchanged.
      return function(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
      raise(PyExc_MemoryError, module, "outOfMemory", "not enough memory for the call's working arrays");
    } catch (const std::length_error&) {
      raise(PyExc_MemoryError, module, "outOfMemory", "the call's working arrays would exceed any memory");
    }
  };
}

// --- weight trajectory ----------------------------------------------------------

const char* const kTrajectory = "plastnet_trajectory";

void requireTrajectory(const network_theory::TheoryCheck& check) {
  if (!check.ok) badInput(kTrajectory, "%s", check.message);
}

// Times finite, non-negative and increasing.
void checkTimes(const Input& times) {
  const double* t = times.data();
  // An empty list is refused because the trajectory has no end without a time; the loop below
  // would accept it silently.
  if (times.size() == 0) badInput(kTrajectory, "times must hold at least one time (ms)");
  for (py::ssize_t k = 0; k < times.size(); ++k) {
    // isfinite removes NaN and infinity first, so the comparison with the previous time below only
    // meets ordinary numbers.
    if (!(std::isfinite(t[k]) && t[k] >= 0.0))
      badInput(kTrajectory, "times must be finite and non-negative, element %zd is %g", k, t[k]);
    // Strictly increasing: for the times 0, 100, 100 the element of index 2 is refused.
    if (k > 0 && !(t[k] > t[k - 1]))
      badInput(kTrajectory, "times must be increasing, element %zd (%g) follows %g", k, t[k], t[k - 1]);
  }
}

py::dict plastnetTrajectory(const Input& simParams, const Input& bias, const Input& noiseD, py::object w0,
                            const Input& times, py::object freqs, bool shotNoise, bool coupling, double dV,
                            double vLb, double damping, double tolerance, int maxIterations, int threads,
                            int replicas, double seed, double maxStep, double weightStep, bool synapses,
                            py::object printer, py::object w0Csc, const std::string& refractory,
                            const std::string& neuron, double checkStep, int order) {
  checkLength(kTrajectory, simParams, "sim_params", sims::kSimParamCount);
  sims::SimParameters params;
  sims::SimSizes sizes;
  const sims::SimSetupCheck check = sims::readSimSetup(simParams.data(), &params, &sizes);
  if (!check.ok) badInput(kTrajectory, "%s", check.message);
  requireTrajectory(network_theory::checkTheoryModel(params, sizes));
  const py::ssize_t n = sizes.nNeurons;
  checkLength(kTrajectory, bias, "bias", n);
  checkLength(kTrajectory, noiseD, "noise_d", n);
  // The times are checked before w0 is read, so a mistake in them is reported without the cost of
  // expanding a sparse matrix.
  checkTimes(times);
  const Weights weights = readWeights(kTrajectory, w0, w0Csc, n);
  // The trajectory's inputs take w0 dense only. The expanded copy has to stay in this variable
  // until the run is over, as w0Dense points into it; for a dense w0 it is empty.
  const std::vector<double> expanded = weights.sparse() ? expandWeights(weights, n) : std::vector<double>();
  const double* w0Dense = weights.sparse() ? expanded.data() : weights.dense.data();
  requireTrajectory(network_theory::checkTheoryInputs(bias.data(), noiseD.data(), w0Dense, sizes.nNeurons));

  // Starts from the trajectory's own theory defaults. What no argument overrides stays as it is,
  // such as the accelerated fixed point, its power tolerance and the warm start.
  network_theory::TrajectorySettings settings;
  settings.theory.shotNoise = shotNoise;
  settings.theory.coupling = coupling;
  settings.theory.dV = dV;
  settings.theory.vLb = vLb;
  settings.theory.damping = damping;
  settings.theory.tolerance = tolerance;
  settings.theory.maxIterations = maxIterations;
  settings.theory.threads = threads;
  // The words are compared here and not through theoryChoice, because that helper reports its
  // errors under the name plastnet_theory.
  if (refractory != "full" && refractory != "steps") badInput(kTrajectory, "refractory must be 'full' or 'steps'");
  settings.theory.refractory =
      refractory == "steps" ? network_theory::RefractoryClock::steps : network_theory::RefractoryClock::full;
  if (neuron != "continuum" && neuron != "discrete") badInput(kTrajectory, "neuron must be 'continuum' or 'discrete'");
  settings.theory.neuron =
      neuron == "discrete" ? network_theory::NeuronModel::discrete : network_theory::NeuronModel::continuum;
  requireTrajectory(network_theory::checkTheorySettings(params, settings.theory));
  requireTrajectory(
      network_theory::checkNeuronModel(params, settings.theory, bias.data(), noiseD.data(), sizes.nNeurons));
  // At least one path is needed for a mean. With a single path the divisor replicas - 1 of the
  // per-synapse variance is zero.
  if (!(replicas >= 1 && replicas <= 10000)) badInput(kTrajectory, "replicas must be from 1 to 10000, got %d", replicas);
  // 2^53 is the limit up to which a double holds every whole number. The condition is negated, so
  // NaN fails it, and unlike plastnet's seed a negative or fractional one is refused.
  if (!(seed >= 0.0 && seed <= 9007199254740992.0 && seed == std::floor(seed)))
    badInput(kTrajectory, "seed must be a whole number from 0 to 2^53, got %g", seed);
  if (!(maxStep > 0.0 && std::isfinite(maxStep))) badInput(kTrajectory, "max_step must be positive and finite, got %g", maxStep);
  if (!(weightStep > 0.0 && std::isfinite(weightStep)))
    badInput(kTrajectory, "weight_step must be positive and finite, got %g", weightStep);
  settings.replicas = replicas;
  settings.seed = seed;
  settings.maxStep = maxStep;
  settings.weightStep = weightStep;
  // There is no separate switch for the progress lines: giving a printer turns them on.
  settings.progress = !printer.is_none();
  // Zero is allowed here, unlike for the two steps above; it makes every theory call run the full
  // checks.
  if (!(checkStep >= 0.0 && std::isfinite(checkStep)))
    badInput(kTrajectory, "check_step must be non-negative and finite, got %g", checkStep);
  settings.checkStep = checkStep;
  // Tested on its own because the value enters the settings only after checkTheorySettings has
  // run.
  if (order != 1 && order != 2) badInput(kTrajectory, "order must be 1 or 2, got %d", order);
  settings.theory.order = order;

  std::vector<double> frequencies;
  if (freqs.is_none()) {
    // As in the theory, the first call counts and the second fills; this is the trajectory's
    // coarser grid, not the theory's default one.
    frequencies.resize(network_theory::trajectoryFrequencies(params.dt, nullptr));
    network_theory::trajectoryFrequencies(params.dt, frequencies.data());
  } else {
    const Input f = freqs.cast<Input>();
    frequencies.assign(f.data(), f.data() + f.size());
  }
  const std::int32_t nFreq = static_cast<std::int32_t>(frequencies.size());
  requireTrajectory(network_theory::checkTheoryGrid(frequencies.data(), nFreq));

  const py::ssize_t nTimes = times.size();
  // One row per class and one column per requested time, so each time's statistics lie next to
  // each other in memory.
  Output classMean = zeros(kTrajectory, {4, nTimes}), classStd = zeros(kTrajectory, {4, nTimes});
  Output atZero = zeros(kTrajectory, {4, nTimes}), atMax = zeros(kTrajectory, {4, nTimes});
  Output drift = zeros(kTrajectory, {4, nTimes}), diffusion = zeros(kTrajectory, {4, nTimes});
  Output count = zeros(kTrajectory, {1, 4}), rates = zeros(kTrajectory, {n, nTimes});
  // Without `synapses` the two cubes shrink to 0 by 0 by 0. With it they grow quickly: 1000
  // neurons and 20 times take 1000 * 1000 * 20 * 8 bytes = 160 MB each.
  Output synapseMean = zeros(kTrajectory, {synapses ? n : 0, synapses ? n : 0, synapses ? nTimes : 0});
  Output synapseVariance = zeros(kTrajectory, {synapses ? n : 0, synapses ? n : 0, synapses ? nTimes : 0});
  double calls = 0.0, stopTime = 0.0, unstableTime = 0.0, severalStatesTime = 0.0;
  Output radius = zeros(kTrajectory, {1, nTimes}), stateCount = zeros(kTrajectory, {1, nTimes});
  Output fullCheck = zeros(kTrajectory, {1, nTimes});
  network_theory::TrajectoryOutputs out{};
  out.classMean = classMean.mutable_data();
  out.classStd = classStd.mutable_data();
  out.classAtZero = atZero.mutable_data();
  out.classAtMax = atMax.mutable_data();
  out.classDrift = drift.mutable_data();
  out.classDiffusion = diffusion.mutable_data();
  out.classCount = count.mutable_data();
  out.rates = rates.mutable_data();
  // The kernel recognizes an unwanted output by a null pointer, so the empty array's own address
  // is not passed.
  out.synapseMean = synapses ? synapseMean.mutable_data() : nullptr;
  out.synapseVariance = synapses ? synapseVariance.mutable_data() : nullptr;
  out.theoryCalls = &calls;
  out.stopTime = &stopTime;
  out.radius = radius.mutable_data();
  out.states = stateCount.mutable_data();
  out.fullCheck = fullCheck.mutable_data();
  out.unstableTime = &unstableTime;
  out.severalStatesTime = &severalStatesTime;
  const network_theory::TrajectoryInputs in{&params,           &sizes, bias.data(), noiseD.data(),
                                            w0Dense,           frequencies.data(), nFreq, times.data(),
                                            static_cast<std::int32_t>(nTimes)};
  CallContext call;
  call.printer = printer.is_none() ? nullptr : printer.ptr();
  const network_theory::Status status =
      runKernel(call, 1e9, [&] { return network_theory::runTrajectory(in, settings, out); });
  // Must come before finishCall, which does not know this status. A missing fixed point needs no
  // branch: such a run ends with status ok, NaN from that time on and the time itself in
  // stop_time.
  if (status == network_theory::Status::solverFailed) {
    clearPendingError(call);
    badInput(kTrajectory, "the solvers refused the neuron on this grid (dv %g, v_lb %g)", dV, vLb);
  }
  finishCall(kTrajectory, status == network_theory::Status::ok, status == network_theory::Status::outOfMemory, call,
             "the trajectory's working arrays");
  // The times are copied into a new array, so the result does not change when the caller later
  // alters the input.
  Output timeArray = zeros(kTrajectory, {1, nTimes});
  std::copy(times.data(), times.data() + nTimes, timeArray.mutable_data());
  Output freqArray = zeros(kTrajectory, {1, nFreq});
  std::copy(frequencies.begin(), frequencies.end(), freqArray.mutable_data());
  py::dict result;
  result["times"] = timeArray;
  result["mean"] = classMean;
  result["std"] = classStd;
  result["at_zero"] = atZero;
  result["at_max"] = atMax;
  result["drift"] = drift;
  result["diffusion"] = diffusion;
  result["count"] = count;
  result["rates"] = rates;
  // Both branches are turned into py::object because the conditional operator needs one common
  // type for an array and None.
  result["synapse_mean"] = synapses ? py::object(synapseMean) : py::object(py::none());
  result["synapse_variance"] = synapses ? py::object(synapseVariance) : py::object(py::none());
  result["freqs"] = freqArray;
  result["theory_calls"] = calls;
  result["stop_time"] = stopTime;
  py::array_t<bool> stable({py::ssize_t(1), nTimes});
  // Where the trajectory has stopped the radius is NaN, which compares false, so those times are
  // marked as not stable.
  for (py::ssize_t k = 0; k < nTimes; ++k) stable.mutable_data()[k] = radius.data()[k] < 1.0;
  result["radius"] = radius;
  result["stable"] = stable;
  result["states"] = stateCount;
  result["unstable_time"] = unstableTime;
  result["several_states_time"] = severalStatesTime;
  py::array_t<bool> checked({py::ssize_t(1), nTimes});
  // The kernel stores this flag as a double of 1 or 0; anything else, NaN included, becomes False.
  for (py::ssize_t k = 0; k < nTimes; ++k) checked.mutable_data()[k] = fullCheck.data()[k] == 1.0;
  result["full_check"] = checked;
  return result;
}

}  // namespace
}  // namespace eifstdp

// Every function is bound through outOfMemoryAs with its own module name. The names marked _a are
// matched to the parameters by position, so a new parameter has to be added at the same place in
// both lists; a swap would compile and silently exchange two arguments of the same type.
PYBIND11_MODULE(_core, m) {
  using namespace pybind11::literals;
  using eifstdp::outOfMemoryAs;
  m.doc() = "Kernels of eifstdp; call them through the functions of the package, which check their inputs.";
  m.def("plastnet", outOfMemoryAs(eifstdp::kPlastnet, &eifstdp::plastnet), "sim_params"_a, "seed"_a, "bias"_a, "noise_d"_a, "w0"_a,
        "printer"_a = py::none(), "progress"_a = false, "spikes"_a = false, "refractory_steps"_a = false,
        "snapshots"_a = true, "snapshots_per_synapse"_a = false, "threads"_a = sims::kThreadsForSize, "w0_csc"_a = py::none(),
        "report"_a = false);
  // Here the name is a literal, since plastnetUniform keeps its own copy inside the function; the
  // two spellings have to agree for its errors to carry one name.
  m.def("plastnet_uniform", outOfMemoryAs("plastnet_uniform", &eifstdp::plastnetUniform), "seed"_a, "rows"_a, "columns"_a);
  m.def("stationary", outOfMemoryAs(eifstdp::kStationary, &eifstdp::stationary), "solver_params"_a, "g_in"_a, "mu_in"_a, "sigma2"_a, "w_grid"_a);
  m.def("isi_transform", outOfMemoryAs(eifstdp::kIsi, &eifstdp::isiTransform), "solver_params"_a, "mu_in"_a, "sigma2"_a, "freqs"_a,
        "threads"_a = 0);
  // No argument has a default, so the package must pass all of them, including an empty freqs when
  // only the stationary solution is wanted.
  m.def("discrete", outOfMemoryAs(eifstdp::kDiscrete, &eifstdp::discrete), "solver_params"_a, "mu_in"_a, "sigma2"_a, "dt"_a,
        "full_ramp"_a, "freqs"_a, "exact_exponential"_a);
  m.def("linear_response", outOfMemoryAs(eifstdp::kResponse, &eifstdp::linearResponse), "solver_params"_a, "g_in"_a, "mu_in"_a, "sigma2"_a,
        "w_grid"_a, "mu_amp"_a, "r0"_a, "p0"_a, "p_unit"_a, "freqs"_a, "threads"_a = 0);
  // These defaults decide, not those in TheorySettings, because plastnetTheory writes each of
  // these options into the settings.
  m.def("plastnet_theory", outOfMemoryAs(eifstdp::kTheory, &eifstdp::plastnetTheory), "sim_params"_a, "bias"_a, "noise_d"_a, "w0"_a,
        "pairs"_a = py::none(), "freqs"_a = py::none(), "shot_noise"_a = false, "coupling"_a = true,
        "dv"_a = 0.01, "v_lb"_a = -100.0, "damping"_a = 1.0, "tolerance"_a = 1e-10, "max_iterations"_a = 500,
        "threads"_a = 0, "w0_csc"_a = py::none(), "refractory"_a = "full", "state"_a = "low",
        "neuron"_a = "continuum", "order"_a = 1, "single_neuron"_a = "auto", "network"_a = "auto");
  // The values repeat the defaults of TrajectorySettings, and as each is written into the settings
  // the ones given here take effect; a change in the header alone would not reach Python. The
  // tolerance is 1e-8, looser than the theory's 1e-10.
  m.def("plastnet_trajectory", outOfMemoryAs(eifstdp::kTrajectory, &eifstdp::plastnetTrajectory), "sim_params"_a, "bias"_a, "noise_d"_a, "w0"_a,
        "times"_a, "freqs"_a = py::none(), "shot_noise"_a = false, "coupling"_a = true, "dv"_a = 0.01,
        "v_lb"_a = -100.0, "damping"_a = 1.0, "tolerance"_a = 1e-8, "max_iterations"_a = 500, "threads"_a = 0,
        "replicas"_a = 16, "seed"_a = 1.0, "max_step"_a = 5000.0, "weight_step"_a = 0.01, "synapses"_a = false,
        "printer"_a = py::none(), "w0_csc"_a = py::none(), "refractory"_a = "full", "neuron"_a = "continuum",
        "check_step"_a = 0.05, "order"_a = 1);
  // The limits are exported so that Python code can use the kernel's own constants instead of
  // keeping copies that could drift apart.
  m.attr("SIM_PARAM_COUNT") = sims::kSimParamCount;
  m.attr("MIN_NEURONS") = sims::kMinNeurons;
  m.attr("MAX_NEURONS") = sims::kMaxNeurons;
  m.attr("MAX_SEED_MAGNITUDE") = sims::kMaxSeedMagnitude;
}
