#include "deviate_stream.h"

#include <algorithm>
#include <cmath>

#include "random.h"

namespace sims {
namespace {

constexpr std::uint64_t kM1 = 2147483563, kA1 = 40014;
constexpr std::uint64_t kM2 = 2147483399, kA2 = 40692;
// Two steps at once: x -> a^2 x mod m. Both factors stay below 2^31, so the
// product fits 64 bits exactly; Schrage's method computes the same residue.
constexpr std::uint64_t kA1Squared = kA1 * kA1 % kM1;
constexpr std::uint64_t kA2Squared = kA2 * kA2 % kM2;

// The table slot of a combined value y in 1 ... 2147483562: y div 67108862,
// where 67108862 = 2^26 - 2. The quotient is y >> 26 or one more, and one
// more exactly when y + 2*(q+1) reaches (q+1)*2^26; shifts and adds keep
// the shuffle's serial chain short.
inline std::uint64_t tableSlot(std::uint64_t y) {
  const std::uint64_t q = y >> 26;
  return (y + 2 * (q + 1)) >> 26;
}

// One attempt of the polar method on two uniforms, exactly as gasdev makes
// it; accepted attempts are appended to the lists.
inline int attempt(double u1, double u2, float* x1s, float* x2s, float* rs, int accepted) {
  const float x1 = static_cast<float>(2.0 * u1 - 1.0);
  const float x2 = static_cast<float>(2.0 * u2 - 1.0);
  const float r = x1 * x1 + x2 * x2;
  x1s[accepted] = x1;
  x2s[accepted] = x2;
  rs[accepted] = r;
  return accepted + ((r < 1.0f && r != 0.0f) ? 1 : 0);
}

// The next block: uniforms through the shuffle, exactly as ran2 forms them,
// and the accepted attempts of the previous block transformed into deviates
// (x2*f first, then x1*f). Both run in one loop: the shuffle is a short
// serial chain and the transform (logarithm, square root) independent work,
// so the processor overlaps them. The two components of the generator are
// further independent chains in the same loop.
void refill(DeviateStream& s) {
  constexpr int kPairs = DeviateStream::kBlock / 2;
  float x1s[kPairs], x2s[kPairs], rs[kPairs];
  int accepted = 0;
  std::uint64_t gen1[2] = {s.gen1Next[0], s.gen1Next[1]};
  std::uint64_t gen2[2] = {s.gen2Next[0], s.gen2Next[1]};
  std::int64_t iy = s.iy;
  const int pending = s.acceptedCount;
  for (int m = 0; m < kPairs; ++m) {
    double u[2];
    for (int half = 0; half < 2; ++half) {
      const std::uint64_t j = tableSlot(static_cast<std::uint64_t>(iy));
      iy = s.iv[j] - static_cast<std::int64_t>(gen2[half]);
      s.iv[j] = static_cast<std::int64_t>(gen1[half]);
      iy += iy < 1 ? 2147483562 : 0;
      const float p = static_cast<float>(4.656613057391769e-10 * static_cast<double>(iy));
      u[half] = static_cast<double>(p) > 0.99999988 ? 0.99999988 : static_cast<double>(p);
      gen1[half] = kA1Squared * gen1[half] % kM1;
      gen2[half] = kA2Squared * gen2[half] % kM2;
    }
    accepted = attempt(u[0], u[1], x1s, x2s, rs, accepted);
    if (m < pending) {
      const double r = static_cast<double>(s.acceptedR[m]);
      const float f = static_cast<float>(std::sqrt(-2.0 * std::log(r) / r));
      s.ready[2 * m] = static_cast<double>(s.acceptedX2[m] * f);
      s.ready[2 * m + 1] = static_cast<double>(s.acceptedX1[m] * f);
    }
  }
  s.gen1Next[0] = gen1[0];
  s.gen1Next[1] = gen1[1];
  s.gen2Next[0] = gen2[0];
  s.gen2Next[1] = gen2[1];
  s.iy = iy;
  s.readyCount = 2 * pending;
  s.readyNext = 0;
  for (int a = 0; a < accepted; ++a) {
    s.acceptedX1[a] = x1s[a];
    s.acceptedX2[a] = x2s[a];
    s.acceptedR[a] = rs[a];
  }
  s.acceptedCount = accepted;
}

}  // namespace

void beginDeviates(DeviateStream& s, std::int64_t stateWord) {
  GasdevStatics& g = gasdevStatics;
  if (stateWord < 0) g.iset = 0;
  s.staleSpare = g.iset != 0;
  s.staleValue = static_cast<double>(g.gset);
  g.iset = 0;
  // The first uniform of the call initialises ran2 (the word is never
  // positive here); do it now, into the local state.
  std::int64_t word = stateWord;
  detail::initialiseRan2(word);
  const std::uint64_t gen1 = static_cast<std::uint64_t>(word);
  const std::uint64_t gen2 = static_cast<std::uint64_t>(ran2Statics.idum2);
  s.gen1Next[0] = kA1 * gen1 % kM1;
  s.gen1Next[1] = kA1Squared * gen1 % kM1;
  s.gen2Next[0] = kA2 * gen2 % kM2;
  s.gen2Next[1] = kA2Squared * gen2 % kM2;
  s.iy = ran2Statics.iy;
  for (int j = 0; j < 32; ++j) s.iv[j] = ran2Statics.iv[j];
  s.acceptedCount = 0;
  s.readyCount = 0;
  s.readyNext = 0;
  s.handedOut = 0;
  s.lastSpare = 0.0f;
}

void drawDeviates(DeviateStream& s, double* out, std::int64_t count) {
  std::int64_t k = 0;
  if (count > 0 && s.staleSpare) {
    out[k++] = s.staleValue;
    s.staleSpare = false;
  }
  while (k < count) {
    if (s.readyNext == s.readyCount) refill(s);
    const std::int64_t take = std::min<std::int64_t>(count - k, s.readyCount - s.readyNext);
    for (std::int64_t i = 0; i < take; ++i) out[k + i] = s.ready[s.readyNext + i];
    s.readyNext += static_cast<int>(take);
    s.handedOut += take;
    k += take;
  }
}

void endDeviates(DeviateStream& s) {
  GasdevStatics& g = gasdevStatics;
  if (s.handedOut % 2 == 1) {
    g.iset = 1;
    g.gset = static_cast<float>(s.ready[s.readyNext]);  // the pair's second deviate, still unread
  } else if (s.staleSpare) {
    g.iset = 1;  // nothing was drawn: the stale spare stays
  } else {
    g.iset = 0;
  }
  // The components have run ahead of the deviates handed out; nothing reads
  // them before the next call reinitialises them.
  ran2Statics.idum2 = static_cast<std::int64_t>(s.gen2Next[0]);
  ran2Statics.iy = s.iy;
  for (int j = 0; j < 32; ++j) ran2Statics.iv[j] = s.iv[j];
}

}  // namespace sims
