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
// first uniform.
#pragma once

#include <cstdint>

namespace sims {

struct DeviateStream {
  static constexpr int kBlock = 256;  // uniforms per refill; even, so pairs stay aligned

  // Generator state, local to the call. Each component is kept as its next
  // two values, which advance by two steps at a time (by a^2 mod m), so
  // that two independent chains make its values.
  std::uint64_t gen1Next[2], gen2Next[2];
  std::int64_t iy;
  std::int64_t iv[32];
  // Attempts of the polar method accepted from the last block of uniforms,
  // waiting for their transform in the next refill.
  float acceptedX1[kBlock / 2], acceptedX2[kBlock / 2], acceptedR[kBlock / 2];
  int acceptedCount;
  // Deviates made and not yet handed out.
  double ready[kBlock];
  int readyCount, readyNext;
  // A deviate to hand out before the stream: the spare an earlier call left,
  // when this call's seed does not drop it.
  bool staleSpare;
  double staleValue;
  // Deviates handed out, for the spare at the end.
  std::int64_t handedOut;
  float lastSpare;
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

}  // namespace sims
