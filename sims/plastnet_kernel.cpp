// The run: set-up, the time loop with its looks at the user's interrupt and
// the progress line, the outputs, the release of the working memory.
#include "plastnet_kernel.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "deviates_ahead.h"
#include "host_services.h"
#include "network.h"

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
  stepOnDeviates(run, step, t);
}

void stepOnDeviates(Run& run, std::int32_t step, double t) {
  run.out.commonNoise[step] = run.ws.state.deviates[0];
  sweep(run, t);
  takeSnapshotIfDue(run, step);
  accumulateCorrelograms(run);
  advanceRing(run);
}

StepDeviates::StepDeviates(Run& run, int threads) : run_(run) {
  NeuronState& s = run.ws.state;
  double* const buffers[2] = {s.deviates, s.deviatesAhead};
  ahead_ = threads >= 2 && run.z.nSteps > 0 &&
           generator_.start(run.stream, buffers, static_cast<std::int64_t>(run.z.nNeurons) + 1, run.z.nSteps);
}

StepDeviates::~StepDeviates() {
  if (!ahead_) return;
  generator_.stop();
  run_.unreadDeviates = generator_.unreadCount();
  if (run_.unreadDeviates > 0) run_.firstUnreadDeviate = generator_.firstUnread();
}

void StepDeviates::advance(std::int32_t step, double& t) {
  if (!ahead_) {
    advanceStep(run_, step, t);
    return;
  }
  t = t + run_.p.dt;
  run_.ws.state.deviates = const_cast<double*>(generator_.take(step));
  stepOnDeviates(run_, step, t);
  generator_.release(step);
}

RunThreads::RunThreads(Run& run, int threads) : run_(run), deviates_(run, threads) {
  if (threads < 3 || run.z.nNeurons < run.helpersFrom) return;
  // The table of where each helper's targets lie, taken before any helper
  // starts: without it the run goes on without helpers.
  const std::size_t rows = static_cast<std::size_t>(threads - 2) + kTargetWindowExtraRows;
  windows_ = static_cast<std::int32_t*>(
      host::allocate(rows * static_cast<std::size_t>(run.z.nNeurons) * sizeof(std::int32_t)));
  if (windows_ == nullptr || walkers_.start(run, threads - 2) == 0) return;
  run.targetWindows = windows_;
  run.walkers = &walkers_;
  walkers_.walk(buildTargetWindows);
}

RunThreads::~RunThreads() {
  walkers_.stop();
  run_.walkers = nullptr;
  run_.targetWindows = nullptr;
  if (windows_ != nullptr) host::release(windows_);
}

int runThreads(int requested) {
  int threads = requested < 1 ? 1 : (requested > kMaxRunThreads ? kMaxRunThreads : requested);
  const int cap = threadCapOf(std::getenv("EIF_NUM_THREADS"));
  return cap > 0 && cap < threads ? cap : threads;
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

SimStatus timeLoop(Run& run, const SimOptions& options) {
  const std::int32_t checkEvery = stepsPerInterruptCheck(run.z.nNeurons);
  std::int32_t untilCheck = checkEvery;
  const Clock::time_point start = Clock::now();
  double lastPrint = 0.0;
  double t = 0.0;
  RunThreads threads(run, runThreads(options.threads));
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
