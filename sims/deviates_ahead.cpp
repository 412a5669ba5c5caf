#include "deviates_ahead.h"

#include <system_error>

namespace sims {
namespace {

// Waits until done() holds or stop() does, spinning first (the other side
// is usually a few microseconds away) and then giving the core up in turns.
template <typename Done, typename Stop>
void waitUntil(const Done& done, const Stop& stop) {
  for (int spins = 0; !done(); ++spins) {
    if (stop()) return;
    if (spins < 4096) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      std::this_thread::yield();
    }
  }
}

// Asks for the cache lines of `count` doubles in write mode before they are
// written: the caller read them two steps ago, and fetching them one store
// at a time would hold up the draw.
void prefetchForWrite(double* out, std::int64_t count) {
  for (std::int64_t i = 0; i < count; i += 8) __builtin_prefetch(out + i, 1);
}

}  // namespace

bool DeviatesAhead::start(DeviateStream& stream, double* const buffers[2], std::int64_t perStep,
                          std::int32_t steps, std::int32_t nextStep, std::int32_t drawnTo) {
  stream_ = &stream;
  local_ = stream;
  buffers_[0] = buffers[0];
  buffers_[1] = buffers[1];
  perStep_ = perStep;
  steps_ = steps;
  firstDrawn_ = drawnTo > nextStep ? drawnTo : nextStep;
  // The steps before nextStep are taken and released; their buffers are
  // free for the steps from firstDrawn_ on as the caller releases those between.
  taken_ = nextStep;
  drawn_.store(firstDrawn_);
  released_.store(nextStep);
  stopping_.store(false);
  try {
    thread_ = std::thread([this] { draw(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void DeviatesAhead::draw() {
  const auto stopping = [this] { return stopping_.load(std::memory_order_relaxed); };
  for (std::int32_t step = firstDrawn_; step < steps_; ++step) {
    // The buffer of `step` held step - 2, which the caller must have released.
    waitUntil([this, step] { return released_.load(std::memory_order_acquire) >= step - 1; }, stopping);
    if (stopping()) return;
    std::int64_t drawn = 0;
    {
      const ScopedStageTime timed(drawn);
      prefetchForWrite(buffers_[step & 1], perStep_);
      drawDeviates(local_, buffers_[step & 1], perStep_);
    }
    if constexpr (kStageTimers) drawNanoseconds_.fetch_add(drawn, std::memory_order_relaxed);
    drawn_.store(step + 1, std::memory_order_release);
  }
}

const double* DeviatesAhead::take(std::int32_t step) {
  // The generator cannot fail or stop on its own, so this wait ends.
  meter_.waitUntil([this, step] { return drawn_.load(std::memory_order_acquire) > step; });
  taken_ = step + 1;
  return buffers_[step & 1];
}

void DeviatesAhead::release(std::int32_t step) { released_.store(step + 1, std::memory_order_release); }

void DeviatesAhead::stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true, std::memory_order_relaxed);
  thread_.join();
  *stream_ = local_;
}

std::int64_t DeviatesAhead::unreadCount() const {
  return static_cast<std::int64_t>(drawn_.load() - taken_) * perStep_;
}

double DeviatesAhead::firstUnread() const { return buffers_[taken_ & 1][0]; }

}  // namespace sims
