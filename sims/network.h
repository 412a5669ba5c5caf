// The working state of one plastnet run, and the phases a run is made of.
// plastnet_kernel.h composes them into a whole call; tests drive them one
// step at a time to look at the state in between.
#pragma once

#include <cmath>
#include <cstdint>

#include "deviate_stream.h"
#include "deviates_ahead.h"
#include "synapse_walkers.h"
#include "plastnet_kernel.h"
#include "step_threads.h"

namespace sims {

// The values a step advances, one array of N per quantity.
struct StepArrays {
  double* v;
  double* iSyn;
  double* xPlus;   // read when the neuron is a presynaptic source
  double* xMinus;  // read when the neuron is a postsynaptic target
};

struct NeuronState {
  // `now` holds the values at the start of the step; the sweep writes the
  // step's results into `next`, and the two trade places at its end.
  StepArrays now;
  StepArrays next;
  double* lastSpike;
  double* sigma;
  double* tauSyn;
  double* spikeCount;  // spikes at or after tBurn
  double* deviates;    // N+1: the step's common deviate, then one per neuron
  // A second buffer of N+1, which a generator thread fills for the next step
  // while the sweep reads `deviates`.
  double* deviatesAhead;
  // Operands of the potential update, kept for recomputing it when a spike
  // earlier in the sweep delivers to the neuron.
  double* noiseTerm;   // (sqrt(c)*sigma)*common + (sqrt(1-c)*sigma)*private
  double* expTerm;     // fastExp((v - vT)/deltaT), from the potential at the start of the step
  // Neurons that may still be on the refractory ramp: every neuron whose
  // last spike is less than tRef ago is listed (once). Time only grows, so a
  // neuron off the ramp stays off it until it spikes again.
  std::int32_t* rampList;
  std::uint8_t* onRampList;
  std::int32_t rampCount;
  // The spikes of the current step, in sweep order, whose potentiation
  // walks wait for the end of the sweep (plastnet_walks.cpp).
  std::int32_t* stepSpikers;
  std::uint8_t* spikedThisStep;
  std::int32_t stepSpikerCount;
  // The sweep computes the updates a block at a time: neurons below
  // computedTo have theirs for this step (plastnet_sweep.cpp).
  std::int32_t computedTo;
  bool stepCounted;  // the step's spikes count and learn: t >= tBurn
};

// The synapses that w0 defines, with their current weights. Only they can
// ever change (absent ones stay 0), so the weights are kept per synapse, in
// the column-major order of w0, and a spike walks only the synapses that
// exist. Both lists of a neuron are in increasing index.
struct Connectivity {
  std::int64_t* outStart;      // N+1: synapses of k onto others are outStart[k] ... outStart[k+1]-1
  std::int32_t* outTarget;     // target i of each synapse (w0(i,k) != 0)
  double* weight;              // current weight w(i,k) of each synapse
  std::int64_t* inStart;       // N+1: synapses onto k are inStart[k] ... inStart[k+1]-1
  std::int32_t* inSource;      // source i of each (w0(k,i) != 0)
  std::int32_t* inSynapse;     // its index into weight
};

// The current weight w(i,j), 0 where there is no synapse.
double weightAt(const Connectivity& links, std::int32_t i, std::int32_t j);

struct Recording {
  std::uint8_t* spikeRing;     // N by ringLength; (i, c) at i + N*c
  std::int32_t ringHead;
  std::int32_t* posBinTable;   // ringLength entries, -1 where the bin is outside
  std::int32_t* negBinTable;   // ringLength-2 entries, likewise
  double* lagHist;             // (pair, side, bin): ((2*pair + side)*(nBins+1) + bin)
  double* corrBuf;             // 3 by (2*nBins+1)
  double* rate;                // N
  std::int32_t snapIndex;
};

struct Workspace {
  void* block;
  NeuronState state;
  Connectivity links;
  Recording rec;
};

// One step of the potential by forward Euler-Maruyama, from the potential
// v at the start of the step and the synaptic current after this step's
// decay; the brackets are the order of evaluation the results depend on.
// The constant factors are formed once per run.
struct PotentialUpdate {
  double gL = 0.0, eL = 0.0;
  double dtOverCm = 0.0;      // dt/cm
  double gLdeltaT = 0.0;      // gL*deltaT
  double sqrtDtOverCm = 0.0;  // sqrt(dt)/cm
  static PotentialUpdate of(const SimParameters& p) {
    PotentialUpdate u;
    u.gL = p.gL;
    u.eL = p.eL;
    u.dtOverCm = p.dt / p.cm;
    u.gLdeltaT = p.gL * p.deltaT;
    u.sqrtDtOverCm = std::sqrt(p.dt) / p.cm;
    return u;
  }
  double apply(double v, double bias, double iSyn, double expTerm, double noise) const {
    return (v + dtOverCm * (((gL * (eL - v) + bias) + iSyn) + gLdeltaT * expTerm)) + sqrtDtOverCm * noise;
  }
};

// The noise of one neuron in one step, sigma*(sqrt(c)*common + sqrt(1-c)*own)
// evaluated as (sqrt(c)*sigma)*common + (sqrt(1-c)*sigma)*own.
struct NoiseMix {
  double sqrtCorr = 0.0;     // sqrt(inputCorr)
  double sqrtPrivate = 0.0;  // sqrt(1 - inputCorr)
  static NoiseMix of(const SimParameters& p) {
    NoiseMix m;
    m.sqrtCorr = std::sqrt(p.inputCorr);
    m.sqrtPrivate = std::sqrt(1.0 - p.inputCorr);
    return m;
  }
  double apply(double sigma, double common, double own) const {
    return (sqrtCorr * sigma) * common + (sqrtPrivate * sigma) * own;
  }
};

// The noise amplitude sigma = gL*sqrt(2*D*cm/gL) of intensity D.
inline double noiseAmplitude(const SimParameters& p, double noiseD) {
  return p.gL * std::sqrt(((2.0 * noiseD) * p.cm) / p.gL);
}

// The potential on the refractory ramp, sinceSpike after the spike: from vTh
// down towards vRe over tRef; rampSpan is vTh - vRe.
inline double rampPotential(double vTh, double rampSpan, double tRef, double sinceSpike) {
  return vTh - (sinceSpike / tRef) * rampSpan;
}

// A current or trace after one step's decay by the Euler rule.
inline double decayed(double x, double dt, double tau) { return x + dt * (-x / tau); }

struct Run {
  const SimParameters& p;
  const SimSizes& z;
  const SimInputs& in;
  const SimOutputs& out;
  Workspace& ws;
  DeviateStream stream;
  // Formed once for the time loop.
  NoiseMix noise = {};
  PotentialUpdate update = {};
  RefractoryClock refractory = RefractoryClock::elapsedTime;
  // A neuron is on its ramp while t - lastSpike < rampLimit: tRef, or the
  // whole-steps limit (set by beginRun from `refractory`).
  double rampLimit = 0.0;
  SpikeTimes* spikeTimes = nullptr;  // null unless spike times are logged
  bool spikeLogFailed = false;       // the host had no memory to grow the log
  // Deviates a generator thread drew ahead and the run did not use (it
  // stopped early), the first of them: endRun leaves the stream's statics as
  // if they had not been drawn.
  std::int64_t unreadDeviates = 0;
  double firstUnreadDeviate = 0.0;
  // How the run's threads cut its steps up: set by RunThreads while it
  // lives (step_threads.h); null when the calling thread steps alone.
  StepThreads* threads = nullptr;
};

// The run's helper threads, null while it has none.
inline SynapseWalkers* helpersOf(const Run& run) { return run.threads != nullptr ? run.threads->walkers : nullptr; }

// The calling thread's time since its last lap goes to `stage`; nothing
// unless the build has the stage timers and the run its threads.
inline void lapStage(Run& run, Stage stage) {
  if constexpr (kStageTimers) {
    if (run.threads != nullptr) run.threads->clock.lap(stage);
  } else {
    (void)run;
    (void)stage;
  }
}

// Neurons in each sweep block of the run.
inline std::int32_t sweepBlockOf(const Run& run) {
  return run.threads != nullptr ? run.threads->settings.sweepBlock : kSweepBlock;
}


// The value of neuron i as the spike event of k sees it in the sweep, which
// runs in increasing index: i up to k has been swept (its value of this step
// is in `next`), i after k not yet (its value is still in `now`).
inline bool sweptBy(std::int32_t i, std::int32_t k) { return i <= k; }
inline double asSweepSees(const double* now, const double* next, std::int32_t i, std::int32_t k) {
  return sweptBy(i, k) ? next[i] : now[i];
}

// The three recorded pairs (a, b).
extern const std::int32_t kCorrPairs[3][2];

// Takes the working memory, builds the connectivity lists, the ring and the
// bin tables, and draws the initial potentials: everything before step 0.
// On failure (no memory) nothing is held and false is returned.
bool beginRun(Run& run);

// One time step: time advance, common deviate, sweep, then the snapshot
// test, the correlogram accumulation and the ring advance. `t` is the
// running time, advanced here by repeated addition of dt.
void advanceStep(Run& run, std::int32_t step, double& t);

// The step once its N+1 deviates are in run.ws.state.deviates and t has
// been advanced: everything of advanceStep after the draw.
void stepOnDeviates(Run& run, std::int32_t step, double t);

// The steps of a time loop, each with its deviates from a generator thread
// while one runs (startAhead ... stopAhead), otherwise drawn in the step.
// Steps must come in order from 0. The generator is started and stopped
// between steps only; the steps it drew ahead before it stopped take their
// deviates from its buffers, so that the stream is used in order whoever
// draws it. On destruction the generator is stopped and joined, and what was
// drawn ahead and not used is noted in the run for endRun.
class StepDeviates {
 public:
  explicit StepDeviates(Run& run);
  ~StepDeviates();
  StepDeviates(const StepDeviates&) = delete;
  StepDeviates& operator=(const StepDeviates&) = delete;
  // Starts the generator for the steps from `step` (the next to come) on;
  // false when no thread can be started.
  bool startAhead(std::int32_t step);
  void stopAhead();
  // advanceStep, with the deviates from the generator when there is one.
  void advance(std::int32_t step, double& t);
  bool ahead() const { return ahead_; }
  std::int64_t stalledNanoseconds() const { return generator_.stalledNanoseconds(); }
  double drawSeconds() const { return generator_.drawSeconds(); }
  void markRunShare() { generator_.markRunShare(); }
  double runShare(double seconds) { return ahead_ ? generator_.runShare(seconds) : 1.0; }

 private:
  Run& run_;
  double* buffers_[2];
  DeviatesAhead generator_;
  bool ahead_ = false;
  std::int32_t taken_ = 0;    // steps advanced
  std::int32_t drawnTo_ = 0;  // not ahead: steps before it are drawn (taken_ ... drawnTo_-1 in their buffers)
};

// The cores this process may run on (its affinity), 0 when unknown.
int coresToRunOn();

// Of those, the cores no other work takes at this moment, as far as the
// system tells (where it does not: all of them): the cores less the tasks
// runnable beyond the process's own `ownRunnable` threads and beyond the
// machine's other cores.
int coresFree(int ownRunnable);

// The threads of a run as the time loop uses them: from 2 on a generator
// thread (StepDeviates), from 3 on the rest as helpers for the spike events
// and the potentiation walks (SynapseWalkers), with their table of target
// windows; started here and stopped on destruction on every way out. It
// owns the run's StepThreads (step_threads.h) and points the run at it for
// its lifetime.
//
// Threads that the machine does not let run cost far more than they give:
// every step hands work to each of them and waits for it, and a thread
// whose core went to other work answers only when the scheduler gives it a
// slice again, milliseconds later; and on a quiet machine each helper adds
// hand-overs to every step, which a small network does not repay. So the
// run starts with no more threads than the cores free (coresFree; the
// generator's thread always, where it may have one), and the
// calling thread looks at its stalls (peer_wait.h) and its time per step
// over windows of kWindowSeconds:
// - when the stalls take more than kStallShare of two windows in a row (or
//   kSevereStallShare of one) and a thread of the run had its core for less
//   than kLeastRunShare of them (a thread that waits spins or yields, so it
//   has its core all the time unless other work takes it; where the system
//   does not tell, the stalls alone count), it stops the threads that lost
//   their cores (afterStall): while the generator kept its core, half of
//   the helpers (all of them when one had its core less than half the
//   time), never the generator, so that a run asked for more threads keeps
//   what two give; otherwise all but half of its threads (all but its own
//   when a thread had its core less than half the time); never more than
//   the cores free, and takes no more for kRetrySeconds (doubling at each such
//   stop, and at least ten times the window, which a try may cost) before
//   it looks for free cores again;
// - a shed is a trial: the fewer threads step for kShedCheckSeconds, and
//   where they step slower than the count before did over all its time
//   (its stalls included; the stalled windows alone would make any shed
//   look good), by more than kTie, the threads come back and the run bears
//   their stalls for kBearStallsSeconds (doubling each time, up to
//   kSearchEverySeconds), so that
//   shedding never leaves a run on a count slower than the one it had: on
//   a loaded machine the scheduler shares the cores among all runnable
//   threads, and a generator that loses its core now and then still gives
//   more than it costs;
// - from the free cores' count it halves the count (down to 2) while that
//   steps as fast (within kTie), each count in a window between two at the count before,
//   and keeps the fastest; it searches again every kSearchEverySeconds,
//   once the steps learn (after tBurn), as soon as a step costs kDrift
//   times more or less than it did then, and when more cores are free than
//   it began with (looked at every kRetrySeconds, twice as long after each
//   such search that gained no thread).
// Threads start and stop only between steps, where no thread holds work,
// and who computes a step never changes a bit (docs/threading.md, Changing
// the threads of a run).
class RunThreads {
 public:
  static constexpr double kWindowSeconds = 0.01;
  static constexpr double kStallShare = 0.25;
  static constexpr double kSevereStallShare = 0.6;
  static constexpr double kLeastRunShare = 0.8;
  static constexpr double kRetrySeconds = 0.1;
  static constexpr double kTie = 0.03;
  static constexpr double kSearchEverySeconds = 4.0;
  static constexpr double kDrift = 1.5;
  static constexpr double kBearStallsSeconds = 0.5;
  static constexpr double kShedCheckSeconds = 0.05;

  // `threads` as asked (kThreadsForSize: the count for the size), within
  // `environmentCap` (EIF_NUM_THREADS, 0 for none) and allowedThreads.
  RunThreads(Run& run, int threads, const ThreadSettings& settings = ThreadSettings(), int environmentCap = 0);
  ~RunThreads();
  RunThreads(const RunThreads&) = delete;
  RunThreads& operator=(const RunThreads&) = delete;
  // The step, then, once a window has passed, the adaptation.
  void advance(std::int32_t step, double& t);
  // From step `next` on (before it is advanced), `threads` threads (capped
  // by those the run was made with): what the adaptation does, and what
  // tests do to stop and start threads midway.
  void use(int threads, std::int32_t next);
  bool generatorRuns() const { return deviates_.ahead(); }
  int helpers() const { return walkers_.helpers(); }
  int threads() const { return inUse_; }
  // Who has computed the run so far (threadsAsked is left to the caller),
  // and with the stage timers where its time went.
  RunReport report() const;

 private:
  using Clock = StallMeter::Clock;
  void startHelpers(int helpers);
  void stopHelpers();
  std::int64_t stalledNanoseconds() const;
  void adapt(std::int32_t next);
  void startWindow(std::int32_t next);
  int freeThreads() const;  // threads the free cores give, 1 ... most_
  int startingThreads() const;  // at the start and a search's: the free cores', and the generator where asked
  int afterStall(double helpersRan, double generatorRan) const;
  void noteInReport();       // the threads in use now into report_
  void noteFreeCoresSearch();  // a search the free cores began has ended

  Run& run_;
  SynapseWalkers walkers_;
  StepDeviates deviates_;
  StepThreads step_;  // what the sweep reads of the threads (run_.threads)
  std::int32_t* windows_ = nullptr;  // the table, taken for the most helpers
  int most_ = 1;    // threads the run may take
  int inUse_ = 1;   // threads it takes now
  bool freeCoresOnly_ = false;  // the count was left out: no more than the free cores, ever
  Clock::time_point windowStart_;
  std::int32_t windowFirstStep_ = 0;
  std::int64_t stalledAtWindowStart_ = 0;
  int lateWindows_ = 0;  // windows in a row that stalled
  // The search: a window at the start count to warm up, then windows at
  // the best count so far (reference), at fewer threads, at the best again
  // (recheck); after a shed, the fewer threads' steps against the stalled
  // ones (shedCheck).
  enum class Search { off, warmUp, reference, fewer, recheck, shedCheck };
  int shedFrom_ = 1;
  double shedFromPerStep_ = 0.0;  // seconds per step at shedFrom_, its stalls included
  // Since when the run has had the count it has now (use).
  Clock::time_point countSince_;
  std::int32_t countFirstStep_ = 0;
  Clock::time_point checkSince_;
  std::int32_t checkFirstStep_ = 0;
  // Until then stalls are borne: the last shed stepped slower than them.
  Clock::time_point bearStallsUntil_;
  double bearFor_ = kBearStallsSeconds;
  Search search_ = Search::off;
  int best_ = 1, fewer_ = 1;
  double bestPerStep_ = 0.0, fewerPerStep_ = 0.0;  // seconds per step
  double settledPerStep_ = 0.0;  // of the count the last search chose
  bool searchedLearning_ = false;  // a search began after tBurn
  int searchedFrom_ = 1;            // the count the last search began with
  Clock::time_point nextSearch_, nextFreeLook_;
  double retryAfter_ = kRetrySeconds;
  // Looks for free cores: every freeLookEvery_ (doubling while the searches
  // they start gain nothing, noteFreeCoresSearch).
  double freeLookEvery_ = kRetrySeconds;
  bool freeCoresSearch_ = false;
  int countBeforeFreeCoresSearch_ = 1;
  RunReport report_;
  std::int32_t timedSteps_ = 0;
};

// Rates and normalised correlograms into the outputs.
void assembleOutputs(Run& run);

// Releases the working memory.
void endRun(Run& run);

// The stages of a step, each in its own file, in the order a reader coming
// from the plain simulation (plastnet_reference.cpp) meets them:
//   plastnet_sweep.cpp      the sweep on the calling thread: ramps, each
//                           block's updates computed ahead, the threshold scan
//   plastnet_delivery.cpp   spikeEvent: the three kinds of delivery, the
//   plastnet_delivery.h     depression and the pending potentiations
//   plastnet_walks.cpp      the potentiation walks after the sweep, shared
//                           among the helpers when large enough
//   plastnet_owners.cpp     with helpers: who owns which blocks, the table
//   plastnet_owners.h       of target windows and the helpers' event loop
//                           (applyEvents); the contract is docs/threading.md
//   plastnet_recording.cpp  snapshots, correlograms, the spike ring, outputs
//   plastnet_setup.cpp      working memory, connectivity, initial state
//   plastnet_kernel.cpp     the time loop with interrupts and progress

// Every neuron's step at time t, in increasing index, spike events included.
void sweep(Run& run, double t);

// The spike event of neuron k at time t (inside the sweep).
void spikeEvent(Run& run, std::int32_t k, double t);

// The potentiation walks of the step's spikes when they count, at the end of
// the sweep (see spikeEvent in plastnet_delivery.cpp for why they may wait).
void learnFromStepSpikes(Run& run);

// The lag-to-bin tables of the correlograms (positiveLagBin, negativeLagBin
// for every ring offset).
void buildBinTables(Recording& rec, const SimSizes& sizes);

// Appends a counted spike to the spike-time log (run.spikeTimes), growing
// it from the host; sets run.spikeLogFailed when the host has no memory.
void logSpike(Run& run, std::int32_t k, double t);

// The weights into the snapshot output when the end of `step` is due.
void takeSnapshotIfDue(Run& run, std::int32_t step);

// Moves the ring head back one column (the step's column is cleared).
void advanceRing(Run& run);

// Snapshot schedule: whether the end of `step` takes the snapshot with index
// `snapIndex`.
bool snapshotDue(const SimSizes& sizes, std::int32_t step, std::int32_t snapIndex);

// Adds this step's coincidences of the three pairs to the lag histograms.
void accumulateCorrelograms(Run& run);

}  // namespace sims
