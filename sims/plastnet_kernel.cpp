// The run: set-up, the time loop with its looks at the user's interrupt and
// the progress line, the outputs, the release of the working memory.
#include "plastnet_kernel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#include <unistd.h>
#endif

#include "deviates_ahead.h"
#include "host_services.h"
#include "network.h"
#include "plastnet_owners.h"

namespace sims {
namespace {

// The whole number of a thread cap (blanks around it allowed), 0 for none.
int threadCapOf(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  if (*text < '0' || *text > '9') return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  if (*end != '\0' || value < 1) return 0;
  return value > kMaxRunThreads ? kMaxRunThreads : static_cast<int>(value);
}

}  // namespace

void advanceStep(Run& run, std::int32_t step, double& t) {
  t = t + run.p.dt;
  // Nothing in the step draws but the noise: its N+1 deviates come first.
  drawDeviates(run.stream, run.ws.state.deviates, static_cast<std::int64_t>(run.z.nNeurons) + 1);
  lapStage(run, Stage::draw);
  stepOnDeviates(run, step, t);
}

void stepOnDeviates(Run& run, std::int32_t step, double t) {
  run.out.commonNoise[step] = run.ws.state.deviates[0];
  sweep(run, t);
  takeSnapshotIfDue(run, step);
  accumulateCorrelograms(run);
  advanceRing(run);
  lapStage(run, Stage::recording);
}

StepDeviates::StepDeviates(Run& run)
    : run_(run), buffers_{run.ws.state.deviates, run.ws.state.deviatesAhead} {}

bool StepDeviates::startAhead(std::int32_t step) {
  if (ahead_ || step >= run_.z.nSteps) return false;
  // The steps a generator stopped before drew, step ... drawnTo_-1, stay in
  // their buffers; the new one draws from drawnTo_ on.
  ahead_ = generator_.start(run_.stream, buffers_, static_cast<std::int64_t>(run_.z.nNeurons) + 1, run_.z.nSteps,
                            step, drawnTo_);
  return ahead_;
}

void StepDeviates::stopAhead() {
  if (!ahead_) return;
  generator_.stop();  // the stream stands after the steps it drew
  drawnTo_ = generator_.stepsDrawn();
  ahead_ = false;
}

StepDeviates::~StepDeviates() {
  const std::int64_t perStep = static_cast<std::int64_t>(run_.z.nNeurons) + 1;
  stopAhead();
  run_.unreadDeviates = drawnTo_ > taken_ ? static_cast<std::int64_t>(drawnTo_ - taken_) * perStep : 0;
  if (run_.unreadDeviates > 0) run_.firstUnreadDeviate = buffers_[taken_ & 1][0];
}

void StepDeviates::advance(std::int32_t step, double& t) {
  taken_ = step + 1;
  if (ahead_) {
    t = t + run_.p.dt;
    run_.ws.state.deviates = const_cast<double*>(generator_.take(step));
    lapStage(run_, Stage::deviateWaits);
    stepOnDeviates(run_, step, t);
    generator_.release(step);
  } else if (step < drawnTo_) {
    t = t + run_.p.dt;  // drawn ahead by a generator since stopped
    run_.ws.state.deviates = buffers_[step & 1];
    stepOnDeviates(run_, step, t);
  } else {
    run_.ws.state.deviates = buffers_[0];
    advanceStep(run_, step, t);
  }
}

int coresToRunOn() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
  return static_cast<int>(std::thread::hardware_concurrency());
}

namespace {

// Threads runnable on the whole machine at this moment, the caller's
// included (the fourth field of /proc/loadavg, "running/total"); the least
// of three looks, since short tasks come and go. 0 when unknown.
int runnableNow() {
#if defined(__linux__)
  int least = 0;
  for (int look = 0; look < 3; ++look) {
    std::FILE* const file = std::fopen("/proc/loadavg", "r");
    if (file == nullptr) return 0;
    double averages[3];
    int running = 0, total = 0;
    const int read = std::fscanf(file, "%lf %lf %lf %d/%d", &averages[0], &averages[1], &averages[2], &running, &total);
    std::fclose(file);
    if (read != 5 || running < 1) return 0;
    least = look == 0 || running < least ? running : least;
  }
  return least;
#else
  return 0;
#endif
}

}  // namespace

int coresFree(int ownRunnable) {
  const int cores = coresToRunOn();
  const int runnable = runnableNow();
  if (cores <= 0 || runnable <= 0) return cores;
#if defined(__linux__)
  // Tasks beyond the machine's other cores are taken to run on ours.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const long otherCores = online > cores ? online - cores : 0;
  const long elsewhere = runnable - ownRunnable;
  const long onOurs = elsewhere > otherCores ? elsewhere - otherCores : 0;
  return onOurs < cores ? static_cast<int>(cores - onOurs) : 0;
#else
  return cores;
#endif
}

int threadsForSize(std::int32_t nNeurons, const ThreadSettings& settings) {
  if (nNeurons < settings.generatorFrom) return 1;
  if (nNeurons < settings.helpersFrom) return 2;
  const std::int64_t beyond = SweepBlocks{nNeurons, settings.sweepBlock}.count() - settings.blocksBeforeHelpers;
  const std::int64_t helpers = beyond > 0 ? beyond / std::max(1, settings.blocksPerHelper) : 0;
  return helpers < kMaxRunThreads - 2 ? 2 + static_cast<int>(helpers) : kMaxRunThreads;
}

ThreadChoice allowedThreads(int asked, int environmentCap, int cores, std::int32_t nNeurons,
                            const ThreadSettings& settings) {
  const bool policy = settings.policy.capByCoresAndSize;
  const int forSize = threadsForSize(nNeurons, settings);
  ThreadChoice choice;
  if (asked == kThreadsForSize) {
    choice = {forSize, ThreadLimit::size};
  } else {
    choice = {std::min(std::max(asked, 1), kMaxRunThreads), ThreadLimit::asked};
  }
  const auto bound = [&choice](int most, ThreadLimit limit) {
    if (most > 0 && most < choice.threads) choice = {most, limit};
  };
  bound(environmentCap, ThreadLimit::environment);
  if (policy) {
    bound(cores, ThreadLimit::cores);
    bound(forSize, ThreadLimit::size);
  }
  return choice;
}

RunThreads::RunThreads(Run& run, int threads, const ThreadSettings& settings, int environmentCap)
    : run_(run), deviates_(run) {
  step_.settings = settings;
  run.threads = &step_;
  const bool adapt = settings.policy.capByCoresAndSize;
  const ThreadChoice choice =
      run.z.nSteps == 0 ? ThreadChoice{1, ThreadLimit::size}
                        : allowedThreads(threads, environmentCap, adapt ? coresToRunOn() : 0, run.z.nNeurons, settings);
  most_ = choice.threads;
  report_.threadsLimitedBy = choice.limit;
  // Helpers only where they gain (from helpersFrom neurons); the table of
  // where each helper's targets lie is taken before any helper starts and
  // serves every smaller count too: without it the run goes on without helpers.
  if (most_ >= 3 && run.z.nNeurons >= settings.helpersFrom) {
    const std::size_t rows = static_cast<std::size_t>(most_ - 2) + kTargetWindowExtraRows;
    windows_ = static_cast<std::int32_t*>(
        host::allocate(rows * static_cast<std::size_t>(run.z.nNeurons) * sizeof(std::int32_t)));
  }
  if (windows_ == nullptr && most_ > 2) {
    report_.threadsLimitedBy = run.z.nNeurons < settings.helpersFrom ? ThreadLimit::size : ThreadLimit::memory;
    most_ = 2;
  }
  report_.threadsAllowed = most_;
  // Asked for a count, the generator starts even where the machine looks
  // full: it waits at most once a step, a stall sheds it within two windows,
  // and a count read from the machine's runnable tasks at one moment would
  // otherwise give a run asked for many threads fewer than one asked for two.
  // With the count left out, the free cores alone: a run of the default
  // takes no more threads than the cores free, not even for its generator.
  freeCoresOnly_ = threads == kThreadsForSize;
  use(adapt ? startingThreads() : most_, 0);
  report_.threadsAtStart = inUse_;
  // The first windows of a run see its rates settle.
  search_ = settings.policy.adaptWhileRunning && inUse_ > 2 ? Search::warmUp : Search::off;
  if (search_ != Search::off) ++report_.searches;
  searchedFrom_ = inUse_;
  startWindow(0);
  nextSearch_ = windowStart_;
  step_.clock.start();
}

int RunThreads::freeThreads() const {
  if (most_ == 1) return 1;
  const int free = coresFree(inUse_);
  return free < 1 ? 1 : (free < most_ ? free : most_);
}

int RunThreads::startingThreads() const {
  return freeCoresOnly_ ? freeThreads() : std::max(freeThreads(), std::min(most_, 2));
}

RunThreads::~RunThreads() {
  stopHelpers();
  if (windows_ != nullptr) host::release(windows_);
  run_.threads = nullptr;
}

void RunThreads::startHelpers(int helpers) {
  if (helpers <= 0 || walkers_.start(run_, helpers) == 0) return;
  step_.targetWindows = windows_;
  step_.walkers = &walkers_;
  walkers_.walk(buildTargetWindows);
}

void RunThreads::stopHelpers() {
  walkers_.stop();
  step_.walkers = nullptr;
  step_.targetWindows = nullptr;
}

void RunThreads::use(int threads, std::int32_t next) {
  if (threads > most_) threads = most_;
  if (threads < 1) threads = 1;
  // Between steps every helper waits for its next round and the generator
  // for a buffer or its stop, so that both can be stopped here.
  if (walkers_.helpers() != (threads >= 3 ? threads - 2 : 0)) {
    stopHelpers();
    if (threads >= 3) startHelpers(threads - 2);
  }
  if (threads < 2) deviates_.stopAhead();
  if (threads >= 2 && !deviates_.ahead()) deviates_.startAhead(next);
  const int before = inUse_;
  inUse_ = 1 + (deviates_.ahead() ? 1 : 0) + walkers_.helpers();
  if (inUse_ != before || next == 0) {
    countSince_ = Clock::now();
    countFirstStep_ = next;
  }
  noteInReport();
}

void RunThreads::noteInReport() {
  const bool first = report_.mostThreads == 0;
  report_.mostThreads = first || inUse_ > report_.mostThreads ? inUse_ : report_.mostThreads;
  report_.fewestThreads = first || inUse_ < report_.fewestThreads ? inUse_ : report_.fewestThreads;
  report_.mostHelpers = std::max(report_.mostHelpers, walkers_.helpers());
  report_.generatorRan = report_.generatorRan || deviates_.ahead();
}

RunReport RunThreads::report() const {
  RunReport report = report_;
  if constexpr (kStageTimers) {
    RunStages& s = report.stages;
    const StageClock& c = step_.clock;
    s.timed = true;
    s.draw = c.seconds(Stage::draw);
    s.deviateWaits = c.seconds(Stage::deviateWaits);
    s.sweep = c.seconds(Stage::sweep);
    s.events = c.seconds(Stage::events);
    s.helperWaits = c.seconds(Stage::helperWaits);
    s.walks = c.seconds(Stage::walks);
    s.recording = c.seconds(Stage::recording);
    s.threadChanges = c.seconds(Stage::threadChanges);
    // Between steps every helper waits for its next round: their times are
    // written before the rounds' ends the calling thread has waited for.
    for (const HelperStageTimes& h : step_.helperTimes) {
      s.helperEvents += 1e-9 * static_cast<double>(h.eventNanoseconds);
      s.helperWalks += 1e-9 * static_cast<double>(h.walkNanoseconds);
    }
    s.generatorDraw = deviates_.drawSeconds();
    s.steps = timedSteps_;
  }
  return report;
}

std::int64_t RunThreads::stalledNanoseconds() const {
  return walkers_.stalledNanoseconds() + deviates_.stalledNanoseconds();
}

void RunThreads::advance(std::int32_t step, double& t) {
  deviates_.advance(step, t);
  if (most_ > 1 && step_.settings.policy.adaptWhileRunning) adapt(step + 1);
  lapStage(run_, Stage::threadChanges);
  ++timedSteps_;
}

namespace {

double secondsBetween(StallMeter::Clock::time_point from, StallMeter::Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

namespace {

// The next count a search tries below `threads`: half, and 3 and 2 each.
// Not 1: the generator thread takes a third off a step and, where other work
// takes its core, the stalls stop it.
int fewerThreads(int threads) { return threads > 3 ? threads / 2 : threads - 1; }

}  // namespace

// Once a window has passed: stop the threads when they stalled the run, go
// on with the search for the fastest count, or begin one when it is due.
void RunThreads::adapt(std::int32_t next) {
  const Clock::time_point now = Clock::now();
  const double window = secondsBetween(windowStart_, now);
  if (window < kWindowSeconds) return;
  const double stalledShare = 1e-9 * static_cast<double>(stalledNanoseconds() - stalledAtWindowStart_) / window;
  const double perStep = window / static_cast<double>(next - windowFirstStep_);
  const double helpersRan = walkers_.leastRunShare(window), generatorRan = deviates_.runShare(window);
  const double ranShare = std::min(helpersRan, generatorRan);
  const auto later = [now](double seconds) {
    return now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  const auto settle = [&] {
    search_ = Search::off;
    nextSearch_ = later(kSearchEverySeconds);
    settledPerStep_ = bestPerStep_;
    noteFreeCoresSearch();
  };
  // A window stalled now and then (a core taken for one time slice) is
  // borne; two in a row, or one stalled most of the time, are not.
  // Stalls are not late while a shed has shown that fewer threads step
  // slower than the stalled ones.
  const bool late = inUse_ > 1 && stalledShare > kStallShare && ranShare < kLeastRunShare && now >= bearStallsUntil_;
  lateWindows_ = late ? lateWindows_ + 1 : 0;
  if (late && (lateWindows_ >= 2 || stalledShare > kSevereStallShare)) {
    lateWindows_ = 0;
    // The machine did not give the threads it seemed to have: at most half
    // of them (none when a thread had its core less than half the time) and
    // no more than the cores free now, and a longer while before the next try.
    const int from = inUse_;
    const double fromPerStep = secondsBetween(countSince_, now) / static_cast<double>(next - countFirstStep_);
    search_ = Search::off;
    settledPerStep_ = 0.0;
    ++report_.sheds;
    noteFreeCoresSearch();
    use(afterStall(helpersRan, generatorRan), next);
    // The next try may cost as much as this window: ten times its length
    // later at the soonest.
    nextSearch_ = later(std::max(retryAfter_, 10.0 * window));
    retryAfter_ = 2.0 * retryAfter_;
    if (inUse_ < from) {
      search_ = Search::shedCheck;
      shedFrom_ = from;
      shedFromPerStep_ = fromPerStep;
      checkSince_ = now;
      checkFirstStep_ = next;
    }
    startWindow(next);
    return;
  }
  // The search compares a window at fewer threads with the windows at the
  // best count just before and after it, since the cost of a step drifts
  // (the rates settle, learning begins at tBurn); fewer threads win within
  // kTie, and the search goes down while they win.
  switch (search_) {
    case Search::warmUp:
      search_ = Search::reference;
      break;
    case Search::reference:
      best_ = inUse_;
      bestPerStep_ = perStep;
      if (inUse_ > 2) {
        search_ = Search::fewer;
        use(fewerThreads(inUse_), next);
        fewer_ = inUse_;
      } else {
        settle();
      }
      break;
    case Search::fewer:
      fewerPerStep_ = perStep;
      search_ = Search::recheck;
      use(best_, next);
      break;
    case Search::recheck:
      if (fewerPerStep_ <= 0.5 * (bestPerStep_ + perStep) * (1.0 + kTie)) {
        use(fewer_, next);
        search_ = Search::reference;
      } else {
        settle();
      }
      break;
    case Search::shedCheck:
      if (secondsBetween(checkSince_, now) < kShedCheckSeconds) break;
      search_ = Search::off;
      if (secondsBetween(checkSince_, now) / static_cast<double>(next - checkFirstStep_) >
          shedFromPerStep_ * (1.0 + kTie)) {
        // The stalls cost the run less than the shed threads gave it.
        ++report_.shedsUndone;
        use(shedFrom_, next);
        bearStallsUntil_ = later(bearFor_);
        bearFor_ = std::min(2.0 * bearFor_, kSearchEverySeconds);
      }
      break;
    case Search::off:
      // After a search (not after a stop), a step that costs much more or
      // less than when the count was chosen asks for a new one, and so do
      // the first steps that learn (from tBurn on), which cost more at the
      // same rates.
      if (settledPerStep_ > 0.0 && (perStep > kDrift * settledPerStep_ || perStep * kDrift < settledPerStep_ ||
                                    (!searchedLearning_ && next > run_.z.burnInSteps)))
        nextSearch_ = now;
      // And so do more free cores than the last search began with (it may
      // have begun while other work came and went).
      if (settledPerStep_ > 0.0 && now >= nextFreeLook_) {
        nextFreeLook_ = later(freeLookEvery_);
        if (step_.settings.policy.capByCoresAndSize && freeThreads() > searchedFrom_ + 1) {
          nextSearch_ = now;
          freeCoresSearch_ = true;
          countBeforeFreeCoresSearch_ = inUse_;
        }
      }
      if (now >= nextSearch_) {
        settledPerStep_ = 0.0;
        searchedLearning_ = searchedLearning_ || next > run_.z.burnInSteps;
        const int start = step_.settings.policy.capByCoresAndSize ? freeThreads() : most_;
        if (start > 2 || start > inUse_) {
          ++report_.searches;
          search_ = start == inUse_ ? Search::reference : Search::warmUp;
          use(start, next);
          searchedFrom_ = inUse_;
        } else {
          noteFreeCoresSearch();  // the cores were gone again before it began
        }
        nextSearch_ = later(kRetrySeconds);
      }
      break;
  }
  startWindow(next);
}

// The count after a stall: the threads that lost their cores go. While the
// generator kept its core, only helpers are shed (half of them, all when
// one had its core less than half the time), so that a run keeps at least
// what two threads give; when the generator lost its core, all but half of
// the threads go (all but the calling thread's, below half the time). At
// most the cores free now either way.
int RunThreads::afterStall(double helpersRan, double generatorRan) const {
  const int free = step_.settings.policy.capByCoresAndSize ? freeThreads() : 1;
  const int helpers = walkers_.helpers();
  int keep;
  if (helpers > 0 && generatorRan >= kLeastRunShare) {
    keep = 2 + (helpersRan < 0.5 ? 0 : helpers / 2);
    return std::max(2, std::min(free, keep));
  }
  keep = std::min(helpersRan, generatorRan) < 0.5 ? 1 : inUse_ / 2;
  return std::min(free, keep);
}

// Free cores seen for a moment (short tasks come and go) start a search
// that ends where it began, or shed: each such search waits twice as long
// for the next look, and one that gains more threads brings the looks back
// to every kRetrySeconds.
void RunThreads::noteFreeCoresSearch() {
  if (!freeCoresSearch_) return;
  freeCoresSearch_ = false;
  freeLookEvery_ = inUse_ > countBeforeFreeCoresSearch_ ? kRetrySeconds : 2.0 * freeLookEvery_;
}

void RunThreads::startWindow(std::int32_t next) {
  walkers_.markRunShares();
  deviates_.markRunShare();
  windowStart_ = Clock::now();
  windowFirstStep_ = next;
  stalledAtWindowStart_ = stalledNanoseconds();
}

int runThreads(int requested) {
  int threads = requested < 1 ? 1 : (requested > kMaxRunThreads ? kMaxRunThreads : requested);
  const int cap = threadCapOf(std::getenv("EIF_NUM_THREADS"));
  return cap > 0 && cap < threads ? cap : threads;
}

const char* threadLimitName(ThreadLimit limit) {
  switch (limit) {
    case ThreadLimit::asked: return "asked";
    case ThreadLimit::environment: return "EIF_NUM_THREADS";
    case ThreadLimit::cores: return "cores";
    case ThreadLimit::size: return "size";
    case ThreadLimit::memory: return "memory";
  }
  return "asked";
}

namespace {

// Steps between two looks at the user's interrupt: about a quarter million
// neuron updates, a few milliseconds of work.
std::int32_t stepsPerInterruptCheck(std::int32_t nNeurons) {
  const std::int32_t steps = 262144 / nNeurons;
  return steps > 0 ? steps : 1;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// "plastnet:  42% | t = 420 of 1000 | elapsed 3.1 s | about 4.3 s left"
void printProgress(const Run& run, std::int32_t stepsDone, double t, double elapsed) {
  const double fraction = run.z.nSteps > 0 ? static_cast<double>(stepsDone) / run.z.nSteps : 1.0;
  const double left = fraction > 0.0 ? elapsed * (1.0 - fraction) / fraction : 0.0;
  char line[160];
  std::snprintf(line, sizeof line, "plastnet: %3.0f%% | t = %.6g of %.6g | elapsed %.1f s | about %.1f s left\n",
                100.0 * fraction, t, run.p.tMax, elapsed, left);
  host::print(line);
}

// Hands who computed the run to options.report on every way out of the loop.
struct ReportOnExit {
  const RunThreads& threads;
  const SimOptions& options;
  ~ReportOnExit() {
    if (options.report == nullptr) return;
    *options.report = threads.report();
    options.report->threadsAsked = options.threads;
  }
};

SimStatus timeLoop(Run& run, const SimOptions& options) {
  const std::int32_t checkEvery = stepsPerInterruptCheck(run.z.nNeurons);
  std::int32_t untilCheck = checkEvery;
  const Clock::time_point start = Clock::now();
  double lastPrint = 0.0;
  double t = 0.0;
  // allowedThreads keeps the count asked within 1 ... kMaxRunThreads and
  // applies the cap, so that the report can say which of them bound it.
  RunThreads threads(run, options.threads, ThreadSettings(), threadCapOf(std::getenv("EIF_NUM_THREADS")));
  const ReportOnExit report{threads, options};
  for (std::int32_t step = 0; step < run.z.nSteps; ++step) {
    threads.advance(step, t);
    if (run.spikeLogFailed) return SimStatus::outOfMemory;
    if (--untilCheck == 0) {
      untilCheck = checkEvery;
      if (host::interruptPending()) return SimStatus::interrupted;
      if (options.progress) {
        const double elapsed = secondsSince(start);
        if (elapsed - lastPrint >= 1.0) {
          printProgress(run, step + 1, t, elapsed);
          lastPrint = elapsed;
        }
      }
    }
  }
  if (options.progress) printProgress(run, run.z.nSteps, t, secondsSince(start));
  return SimStatus::ok;
}

}  // namespace

SimStatus runPlastnet(const SimParameters& params, const SimSizes& sizes, const SimInputs& inputs,
                      const SimOutputs& outputs, const SimOptions& options) {
  Workspace ws{};
  Run run{params, sizes, inputs, outputs, ws, DeviateStream()};
  run.refractory = options.refractory;
  run.spikeTimes = options.spikeTimes;
  if (!beginRun(run)) return SimStatus::outOfMemory;
  const SimStatus status = timeLoop(run, options);
  if (status == SimStatus::ok) assembleOutputs(run);
  endRun(run);
  return status;
}

}  // namespace sims
