// A faster source of exactly the deviates that successive gasdev calls give.
//
// Within one call of the module the generator is a pure sequence: both
// congruential components advance by x <- a*x mod m whatever the shuffle
// does, and every attempt of the polar method takes the next two uniforms,
// accepted or not. So the stream can be produced in blocks: the two
// components run ahead of the shuffle, the shuffle works on a local copy of
// its table, and accepted pairs are transformed in a loop of their own. The
// deviates, their order and the spare left in the gasdev statics at the end
// are those of plain gasdev calls; only the ran2 statics are left further
// ahead, which nothing reads, since every call reinitialises them at its
// first uniform. The transform uses a logarithm of its own, vectorised, and
// the library's wherever the two could round to different floats.
#pragma once

#include <cstdint>

namespace sims {

struct DeviateStream {
  static constexpr int kBlock = 256;  // uniforms per refill; even, so pairs stay aligned

  // Generator state, local to the call. Each component's values for the
  // next block are ready; the shuffle, as it uses them, makes those of the
  // block after, each kBlock steps on (by a^kBlock mod m), into the other
  // half of the pair. The values are below 2^31: in 32-bit words, twice as
  // many fit a vector.
  std::uint32_t gen1Block[2][kBlock], gen2Block[2][kBlock];
  int currentBlock;
  std::int64_t iy;
  std::int64_t iv[32];
  // Deviates made and not yet handed out.
  double ready[kBlock];
  int readyCount, readyNext;
  // A deviate to hand out before the stream: the spare an earlier call left,
  // when this call's seed does not drop it.
  bool staleSpare;
  double staleValue;
  // Deviates handed out, for the spare at the end.
  std::int64_t handedOut;
};

// Starts the stream as the first gasdev call with this state word would:
// a negative word drops a held spare, a word of zero or below initialises.
void beginDeviates(DeviateStream& stream, std::int64_t stateWord);

// The next `count` deviates, in stream order.
void drawDeviates(DeviateStream& stream, double* out, std::int64_t count);

// Leaves the gasdev statics as the same deviates drawn one by one would:
// holding the second deviate of the last pair when an odd number came from
// the stream.
void endDeviates(DeviateStream& stream);

// endDeviates for a stream whose last `unread` deviates handed out were not
// used, `firstUnread` being the first of them: leaves the statics as a
// stream that had stopped before them would (a generator drawing ahead
// leaves what drawing on demand does).
void endDeviatesUnread(DeviateStream& stream, std::int64_t unread, double firstUnread);

namespace detail {

// The stream's transform of accepted attempts, for tests: the polar factors
// of rs (they must equal gasdev's, formed with the library logarithm), and
// the fast logarithm they start from.
void polarFactorsForTest(const float* rs, int count, float* factors);
double logOfFloatForTest(float x);

// The values of component 1 or 2 kBlock steps on from x[0 .. count), by the
// stream's own vectorised arithmetic.
void advanceBlockForTest(int component, const std::uint32_t* x, int count, std::uint32_t* advanced);

}  // namespace detail

}  // namespace sims
