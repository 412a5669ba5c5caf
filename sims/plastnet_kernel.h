// plastnet: a network of exponential integrate-and-fire neurons with common
// and private white noise and additive STDP.
//
// Neurons 0 ... nA-1 form block A, nA ... N-1 block B. Each step of length dt
// (forward Euler-Maruyama), in increasing neuron index:
//
//   iSyn   <- iSyn + dt*(-iSyn/tauSyn)             (tauSynA or tauSynB by block)
//   xPlus  <- xPlus + dt*(-xPlus/tauPlus),  xMinus <- xMinus + dt*(-xMinus/tauMinus)
//   v      <- v + (dt/cm)*(gL*(eL - v) + bias + iSyn + gL*deltaT*fastExp((v - vT)/deltaT))
//              + (sqrt(dt)/cm)*sigma*(sqrt(c)*xiCommon + sqrt(1 - c)*xiPrivate)
//   sigma  =  gL*sqrt(2*D*cm/gL),  c = inputCorr
//
// A neuron within tRef of its last spike sits on a linear ramp from vTh down
// to vRe instead. A neuron reaching vTh spikes: it is held at vTh, both its
// traces rise by 1 and its outgoing weights w(i,k) are added to iSyn of its
// targets at once (so targets later in the sweep feel it in the same step).
// From tBurn on, spikes are counted and marked for the correlograms, and each
// spike of k depresses w(i,k) by etaMinus*xMinus_i (floored at 0; only
// positive weights deliver then) and potentiates w(k,i) by etaPlus*xPlus_i
// (capped at wMax). Synapses exist where w0 is nonzero, for the whole run.
//
// plastnet_reference.h runs these lines as written, with the same bits;
// docs/equations.md names the function of each one in the fast path.
//
// SimParams: see SimParam below. All times in one unit (ms), potentials in
// one unit (mV), currents in the unit of gL times potential.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sims {

// 0-based positions in SimParams (MATLAB's index is one more). Positions
// 8-12, 21, 23-25, 30 and 31 are not read; they stay in the layout so that
// existing parameter vectors keep their meaning.
enum SimParam : int {
  kGL = 0,
  kDeltaT = 1,
  kVT = 2,
  kEL = 3,
  kCm = 4,
  kVTh = 5,
  kVRe = 6,
  kTRef = 7,
  kInputCorr = 13,
  kTMax = 14,
  kTBurn = 15,
  kDt = 16,
  kNB = 17,
  kNA = 18,
  kTauSynA = 19,
  kTauSynB = 20,
  kWMax = 22,
  kEtaPlus = 26,
  kEtaMinus = 27,
  kTauMinus = 28,
  kTauPlus = 29,
  kMaxLag = 32,
  kBinWidth = 33,
  kSnapInterval = 34,
};
constexpr int kSimParamCount = 35;
constexpr std::int32_t kMinNeurons = 3;        // the correlogram pairs use neurons 0, 1, 2
constexpr std::int32_t kMaxNeurons = 46340;    // N*N must fit a 32-bit signed integer

struct SimParameters {
  double gL, deltaT, vT, eL, cm, vTh, vRe, tRef;
  double inputCorr, tMax, tBurn, dt;
  std::int32_t nB, nA;
  double tauSynA, tauSynB, wMax, etaPlus, etaMinus, tauMinus, tauPlus;
  double maxLag, binWidth, snapInterval;
};

// Sizes derived once per call.
struct SimSizes {
  std::int32_t nNeurons;     // N = nA + nB
  std::int32_t nSteps;       // trunc(tMax/dt)
  std::int32_t burnInSteps;  // trunc(tBurn/dt)
  std::int32_t nSnap;        // trunc((tMax - tBurn)/snapInterval), 0 when negative
  std::int32_t capacity;     // columns of the all-zero output 1
  std::int32_t nBins;        // correlogram bins on each side of zero lag
  std::int32_t stepsPerBin;
  std::int32_t ringLength;   // steps of spike history kept for the correlograms
};

// Outcome of reading SimParams: ok, or a message naming what is wrong.
struct SimSetupCheck {
  bool ok;
  char message[240];
};

// Reads the parameters and derives the sizes, rejecting every value outside
// the model's domain (NaN or infinite where a number is needed, a rate
// constant or time step that is not positive, tRef below dt, inputCorr
// outside 0 ... 1, vRe not below vTh, tBurn outside 0 ... tMax, dt above
// tMax, wMax or etaPlus negative, etaMinus positive) and every value for
// which a conversion would leave the 32-bit range or a size would be
// meaningless. The message names the entry by its 1-based index and name and
// says what it must be. `raw` holds at least 35 doubles. Every host calls
// this, so that all of them refuse the same values.
SimSetupCheck readSimSetup(const double* raw, SimParameters* params, SimSizes* sizes);

// The per-neuron inputs of N neurons: every bias finite, every noise
// intensity finite and non-negative (a negative one has no noise amplitude).
SimSetupCheck checkNeuronInputs(const double* bias, const double* noiseD, std::int32_t n);

// Element count of the weight-snapshot output, N*N*nSnap.
std::uint64_t snapshotElementCount(const SimSizes& sizes);

// w0 in compressed-column form, as sparse matrices are stored: the entries
// of column j are columnStart[j] ... columnStart[j+1]-1, each with its row
// and value, rows increasing within a column. A stored value of 0 is no
// synapse (as an absent entry), as in the dense form.
struct SparseWeights {
  const std::int64_t* columnStart = nullptr;  // N+1
  const std::int64_t* rowIndex = nullptr;
  const double* values = nullptr;
};

struct SimInputs {
  double seed;          // first element of the seed input
  const double* bias;   // N
  const double* noiseD; // N
  const double* w0;     // N by N, column-major: (i, j) is the weight from j onto i; null when sparse
  SparseWeights w0Sparse = {};  // read when w0 is null
};

// Refuses a compressed-column form that does not describe an N-by-N matrix
// with `stored` entries of room: column starts that do not begin at 0, fall
// or pass `stored`, rows outside 0 ... N-1 or not increasing within a column.
// The hosts' own sparse matrices pass; the check keeps a malformed one from
// being read out of bounds. It also refuses a stored NaN or infinite value,
// as checkDenseWeights does.
SimSetupCheck checkSparseWeights(const SparseWeights& w0, std::int32_t n, std::int64_t stored);

// Refuses an N-by-N column-major w0 with a NaN or infinite weight, naming the
// first one (row, column, from 1). Such a weight would poison its target's
// synaptic current and leave the neuron silent for the rest of the run.
SimSetupCheck checkDenseWeights(const double* w0, std::int32_t n);

// The synapses of w0, dense or sparse: its nonzero entries.
std::uint64_t synapseCount(const SimInputs& inputs, std::int32_t n);

// Storage of the outputs, zero-filled by the caller. commonNoise (nSteps) is
// required, since the sweep reads each step's common deviate back from it;
// the others may be null when the caller does not want them.
struct SimOutputs {
  double* commonNoise;  // 1 by nSteps
  double* correlograms; // 3 by (2*nBins + 1)
  double* rates;        // N
  double* snapshots;    // N by N by nSnap, or S by nSnap when snapshotsPerSynapse
  // Each snapshot as the S weights of the synapses in the column-major order
  // of w0 (the order of a sparse matrix's entries) instead of N by N.
  bool snapshotsPerSynapse = false;
};

enum class SimStatus { ok, outOfMemory, interrupted };

// Every counted spike (t >= tBurn), in the order of the events: the 2-by-count
// column-major layout of plastnet's output 1 when it is asked for spike
// times, (time, 1-based neuron index) per column. The run grows the storage
// from the host as spikes come (doubling); the caller releases it with
// releaseSpikeTimes, also after a failed run.
struct SpikeTimes {
  double* columns = nullptr;  // 2*capacity doubles
  std::int64_t count = 0;
  std::int64_t capacity = 0;
};
void releaseSpikeTimes(SpikeTimes& spikes);

// How the refractory test reads time. `elapsedTime` compares t - lastSpike
// with tRef on the accumulated time t, whose rounding makes the ramp one step
// longer or shorter depending on the binary exponent of t. `wholeSteps` holds
// every neuron for round(tRef/dt) steps (its spike step and round(tRef/dt) - 1
// steps of ramp), whatever t is: what exact arithmetic gives when tRef is a
// multiple of dt.
enum class RefractoryClock { elapsedTime, wholeSteps };

// Most threads a run takes, the calling thread included.
constexpr int kMaxRunThreads = 128;

// Who computed a run, for tests and for users who ask (it never changes a
// bit): the threads asked and those the run took at the start, the most and
// fewest it used at once (the count adapts, RunThreads in network.h), the
// most helper threads it ran at once, whether a generator thread drew the
// deviates ahead, and how often it shed threads that stalled it and began a
// search for the fastest count.
// Where a run's time went, in seconds, when the build has the stage timers
// (CMake option EIF_STAGE_TIMERS; `timed` false and all zero otherwise).
// The calling thread's time loop is the sum of its eight stages: drawing
// the deviates itself, waiting for the generator's, the sweep (the blocks'
// updates and the threshold scan), its part of the spike events, waiting
// for the helpers (before a block and at the end of the sweep), the
// potentiation walks (its share, and the wait for the helpers' shares), the
// recording (snapshots, correlograms, the ring), and starting, stopping and
// choosing threads. The other threads' busy time is summed over them: the
// helpers' events and walks, the generator's drawing.
struct RunStages {
  bool timed = false;
  double draw = 0.0, deviateWaits = 0.0, sweep = 0.0, events = 0.0, helperWaits = 0.0, walks = 0.0,
         recording = 0.0, threadChanges = 0.0;
  double helperEvents = 0.0, helperWalks = 0.0, generatorDraw = 0.0;
  std::int32_t steps = 0;  // steps timed
};

// What bounded the threads a run may take (RunReport::threadsLimitedBy):
// the count asked, EIF_NUM_THREADS, the cores the process may run on, the
// count that helps at the network's size (threadsForSize, step_threads.h)
// or the memory for the helpers' table; the tightest of them, and of two
// that give the same count the one named first here.
enum class ThreadLimit { asked, environment, cores, size, memory };

// Its name as the hosts' run reports give it.
const char* threadLimitName(ThreadLimit limit);

// SimOptions::threads left out: the count that helps at the network's size,
// within the cores and EIF_NUM_THREADS.
constexpr int kThreadsForSize = 0;

struct RunReport {
  int threadsAsked = 0;     // SimOptions::threads as given (kThreadsForSize: left out)
  int threadsAllowed = 0;   // after EIF_NUM_THREADS, the cores and the network's size
  ThreadLimit threadsLimitedBy = ThreadLimit::asked;  // what bounded threadsAllowed
  int threadsAtStart = 0;
  int mostThreads = 0;
  int fewestThreads = 0;
  int mostHelpers = 0;
  bool generatorRan = false;
  int sheds = 0;
  int shedsUndone = 0;  // sheds after which fewer threads stepped slower, and that were undone
  int searches = 0;
  RunStages stages;
};

// Options of a run. The default run is the one the outputs are defined by;
// `refractory` = wholeSteps changes the dynamics; the others only add reports
// or change who computes what, never a bit of the outputs.
struct SimOptions {
  bool progress = false;           // a progress line at most once a second
  SpikeTimes* spikeTimes = nullptr;  // when set, every counted spike is logged into it
  RefractoryClock refractory = RefractoryClock::elapsedTime;
  // Threads of the run, the calling thread included, at most EIF_NUM_THREADS
  // when that is set. From 2 on, a second thread draws each step's deviates
  // while the step before runs; from 3 on (and N >= 2048), the others apply
  // the spike events to the neurons each owns while the sweep goes on, and
  // share the potentiation walks. A most: the run takes no more than help
  // at its size (threadsForSize) and the cores free, and fewer while they
  // stall it or where fewer are as fast (RunThreads, network.h). Left at
  // kThreadsForSize, the count that helps at the size: as many as the
  // fastest within a few per cent, never more than the cores free at the
  // start, so that sweeps running one process per core stay on one thread
  // each once the cores are taken.
  int threads = kThreadsForSize;
  RunReport* report = nullptr;  // when set, filled at the end of the time loop
};

// The threads a run with `requested` threads takes: 1 ... kMaxRunThreads,
// capped by the whole number in EIF_NUM_THREADS when it holds one.
int runThreads(int requested);

// The value the refractory test compares t - lastSpike with.
double refractoryLimit(const SimParameters& params, RefractoryClock clock);

// Runs one simulation. Seeds must have a magnitude below 1 or within
// 1 ... kMaxSeedMagnitude (the caller checks). All working memory is taken
// before the time loop and released before return, on every path.
// While it runs it looks every few milliseconds for a user interrupt (and
// then stops with SimStatus::interrupted, releasing everything).
SimStatus runPlastnet(const SimParameters& params, const SimSizes& sizes, const SimInputs& inputs,
                      const SimOutputs& outputs, const SimOptions& options = SimOptions());

// The generator state word of a seed: -|trunc(seed)|.
std::int64_t stateWordFromSeed(double seed);

// Bin-table entries of a lag offset of d steps, for inspection by tests:
// non-negative lags (0 ... ringLength-1) and negative lags (1 ... ringLength-2).
std::int32_t positiveLagBin(std::int32_t d, std::int32_t stepsPerBin);
std::int32_t negativeLagBin(std::int32_t d, std::int32_t stepsPerBin);

}  // namespace sims
