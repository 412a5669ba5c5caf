// What the step reads of the run's threads: the settings that say how a
// step is cut up among threads, and the helpers with their table of target
// windows while they run. RunThreads (network.h) owns one StepThreads for
// the whole time loop and points the run at it; a run stepped without it
// (tests that call advanceStep) sweeps alone in blocks of kSweepBlock.
// None of it changes a bit: it decides who applies an operation, never its
// order (docs/threading.md).
#pragma once

#include <cstdint>

#include "stage_timers.h"

namespace sims {

class SynapseWalkers;

// Neurons in each block of the sweep: large enough that the loops run at
// vector speed, small enough that few deliveries fall in the block being
// swept.
constexpr std::int32_t kSweepBlock = 256;

// Most helper threads of a run (SynapseWalkers::kMaxHelpers).
constexpr int kMaxStepHelpers = 126;

// How a run adapts its threads to the machine (RunThreads): at most one per
// core it may run on, no more helpers than a third of the network's sweep
// blocks, and no more threads than the cores free at the start
// (capByCoresAndSize); while it runs, fewer when they stall it, and the
// count that steps fastest (adaptWhileRunning). Tests switch both off, to
// run the threads they ask for on any machine.
struct ThreadPolicy {
  bool capByCoresAndSize = true;
  bool adaptWhileRunning = true;
};

// The run's own values; tests set small ones, so that small networks have
// many blocks, helpers and shared walks.
struct ThreadSettings {
  std::int32_t sweepBlock = kSweepBlock;
  // Fewest synapses in a step's walks worth handing out to the helpers.
  std::int64_t walkSharingFrom = 4096;
  // Fewest neurons for which the run starts helpers at all: below, handing
  // every spike event over costs more than it saves.
  std::int32_t helpersFrom = 2048;
  ThreadPolicy policy = {};
  // Fewest neurons for which the generator thread shortens a step (below,
  // the hand-over of each step's deviates costs more than their drawing);
  // the sweep blocks a run has before a helper pays for its hand-overs, and
  // the blocks each further helper needs (threadsForSize).
  std::int32_t generatorFrom = 256;
  std::int32_t blocksBeforeHelpers = 10;
  std::int32_t blocksPerHelper = 2;
};

// The most threads a run may take and what bounded it. `asked` is the
// count the caller gave, or kThreadsForSize when it gave none: then the
// count that helps at the size, within the other bounds. `environmentCap`
// and `cores` are 0 where there is none or they are unknown. With the
// policy's capByCoresAndSize off, only the count asked (or, left out, the
// count for the size) and the environment bound it. A pure function of its
// arguments: the free cores, which change while a run goes, bound where the
// run starts (RunThreads), not this.
struct ThreadChoice {
  int threads = 1;
  ThreadLimit limit = ThreadLimit::asked;
};
ThreadChoice allowedThreads(int asked, int environmentCap, int cores, std::int32_t nNeurons,
                            const ThreadSettings& settings);

// Threads that still shorten a step of a network of `nNeurons` (measured,
// docs/performance.md): the generator from generatorFrom neurons on, and
// from helpersFrom on one helper for each blocksPerHelper sweep blocks
// beyond blocksBeforeHelpers; past that a step costs as much or more.
int threadsForSize(std::int32_t nNeurons, const ThreadSettings& settings);

struct StepThreads {
  ThreadSettings settings;
  // Helper threads for the spike events and the potentiation walks, null
  // while the run has none.
  SynapseWalkers* walkers = nullptr;
  // With helpers: for every neuron k, where in its list of synapses the
  // targets of each helper begin, and where the run onto the rest of k's
  // own sweep block begins and ends (plastnet_owners.h, TargetWindows).
  std::int32_t* targetWindows = nullptr;
  // With the stage timers (stage_timers.h): the calling thread's stopwatch
  // and each helper's own times.
  StageClock clock;
  HelperStageTimes helperTimes[kStageTimers ? kMaxStepHelpers : 1];
};

}  // namespace sims
