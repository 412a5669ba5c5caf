#include "deviate_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "random.h"
#include "vector_clones.h"

namespace sims {
namespace {

constexpr std::uint64_t kM1 = 2147483563, kA1 = 40014;
constexpr std::uint64_t kM2 = 2147483399, kA2 = 40692;
constexpr int kBlock = DeviateStream::kBlock;
constexpr int kPairs = kBlock / 2;

constexpr std::uint64_t powerMod(std::uint64_t a, int e, std::uint64_t m) {
  std::uint64_t r = 1;
  for (int i = 0; i < e; ++i) r = r * a % m;
  return r;
}
constexpr std::uint64_t kA1Block = powerMod(kA1, kBlock, kM1);
constexpr std::uint64_t kA2Block = powerMod(kA2, kBlock, kM2);

// a*x mod m for x, a below m = 2^31 - c, c small, in operations that
// vectorise (a 32-by-32-bit product, shifts, masks, adds) where a 64-bit
// remainder does not: as 2^31 = c mod m, the product's bits from 31 up fold
// onto the rest as a multiple of c; twice, which leaves a value below
// 2^31 + 2^17 < 2m, and one conditional subtraction ends in [0, m): taken
// by the sign of the difference, which the baseline instruction set has in
// vectors, where it has no unsigned comparison.
template <std::uint64_t m, std::uint64_t a>
inline std::uint32_t multiplyMod(std::uint32_t x) {
  static_assert(m < (std::uint64_t{1} << 31) && m > (std::uint64_t{1} << 31) - 256 && a < m, "m = 2^31 - c, c < 256");
  constexpr std::uint32_t c = static_cast<std::uint32_t>((std::uint64_t{1} << 31) - m);
  const std::uint64_t product = static_cast<std::uint64_t>(x) * static_cast<std::uint32_t>(a);  // < 2^62
  const std::uint64_t folded =
      (product & 0x7fffffffu) + static_cast<std::uint64_t>(static_cast<std::uint32_t>(product >> 31)) * c;  // < 2^39
  const std::uint32_t twice =
      static_cast<std::uint32_t>(folded & 0x7fffffffu) + static_cast<std::uint32_t>(folded >> 31) * c;  // < 2^31 + 2^17
  const std::int32_t reduced = static_cast<std::int32_t>(twice - static_cast<std::uint32_t>(m));  // in [-m, 2^17 + c)
  return static_cast<std::uint32_t>(reduced + (static_cast<std::int32_t>(m) & (reduced >> 31)));
}

// Uniforms of the chain per piece of the next block's component values: the
// pieces must be small to overlap the chain (a whole block made at once, or
// pieces of 32, cost a quarter more per deviate).
constexpr int kChunk = 4;

// Both components' values kBlock steps on, for one chunk of the block.
inline void advanceChunk(const std::uint32_t* __restrict g1, const std::uint32_t* __restrict g2,
                         std::uint32_t* __restrict next1, std::uint32_t* __restrict next2) {
  for (int i = 0; i < kChunk; ++i) next1[i] = multiplyMod<kM1, kA1Block>(g1[i]);
  for (int i = 0; i < kChunk; ++i) next2[i] = multiplyMod<kM2, kA2Block>(g2[i]);
}

// The table slot of a combined value y in 1 ... 2147483562 is y div
// 67108862, where 67108862 = 2^26 - 2: y >> 26, or one more when y lies in
// the top 2*(q+1) values of its 2^26-range, about once in 10^6 draws. The
// rare case leaves the shuffle's serial chain through a call, which no
// compiler turns into a conditional move on that chain.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#elif defined(_MSC_VER)
__declspec(noinline)
#endif
std::int64_t exactSlot(std::int64_t y) {
  return y / 67108862;
}

// Whether y div 67108862 is q + 1 rather than q = y >> 26. Written without
// recomputing the slot, so that the compiler cannot take the slot for the
// load from this longer computation.
inline bool slotIsAbove(std::int64_t y, std::int64_t q) { return (y & 0x3ffffff) + 2 * (q + 1) >= 0x4000000; }

#if defined(__GNUC__) || defined(__clang__)
#define EIF_RARELY(x) __builtin_expect(!!(x), 0)
#else
#define EIF_RARELY(x) (x)
#endif

inline std::int64_t shuffleStep(std::int64_t iy, std::int64_t* iv, std::uint32_t gen1, std::uint32_t gen2) {
  std::int64_t j = iy >> 26;
  if (EIF_RARELY(slotIsAbove(iy, j))) j = exactSlot(iy);
  const std::int64_t held = iv[j];
  iv[j] = static_cast<std::int64_t>(gen1);
  // held - gen2 < 1, compared on the operands so that the test need not
  // wait for the difference.
  const std::int64_t difference = held - static_cast<std::int64_t>(gen2);
  return held <= static_cast<std::int64_t>(gen2) ? difference + 2147483562 : difference;
}

// ran2's uniform from a combined value. The cap is put in by a bit mask:
// a conditional expression here keeps GCC from vectorising the loop.
inline double uniformOf(std::int32_t iy) {
  constexpr double cap = 0.99999988;
  const double p = static_cast<double>(static_cast<float>(4.656613057391769e-10 * static_cast<double>(iy)));
  std::uint64_t pBits, capBits;
  std::memcpy(&pBits, &p, sizeof pBits);
  std::memcpy(&capBits, &cap, sizeof capBits);
  const std::uint64_t capMask = 0 - static_cast<std::uint64_t>(p > cap);
  const std::uint64_t uBits = (pBits & ~capMask) | (capBits & capMask);
  double u;
  std::memcpy(&u, &uBits, sizeof u);
  return u;
}

// The attempts of the polar method on pairs [from, to) of the block's
// uniforms, exactly as gasdev makes them; acceptance is only recorded.
struct Attempts {
  float x1s[kPairs], x2s[kPairs], rs[kPairs];
  std::int32_t accepted[kPairs];
};

inline void polarAttempts(const std::int32_t* __restrict firsts, const std::int32_t* __restrict seconds,
                          Attempts& __restrict out, int from, int to) {
  float* __restrict x1s = out.x1s;
  float* __restrict x2s = out.x2s;
  float* __restrict rs = out.rs;
  std::int32_t* __restrict accepted = out.accepted;
  for (int m = from; m < to; ++m) {
    const float x1 = static_cast<float>(2.0 * uniformOf(firsts[m]) - 1.0);
    const float x2 = static_cast<float>(2.0 * uniformOf(seconds[m]) - 1.0);
    const float r = x1 * x1 + x2 * x2;
    x1s[m] = x1;
    x2s[m] = x2;
    rs[m] = r;
    accepted[m] = static_cast<std::int32_t>(r < 1.0f) & static_cast<std::int32_t>(r != 0.0f);
  }
}

// Pairs per group of attempts: the attempts of a group are made while the
// chain works on the next.
constexpr int kGroupPairs = 8;

// The combined values of a block of uniforms through the shuffle, the
// pairs' first and second values stored apart, and the polar method's
// attempts on them. The chain waits on one load after another; independent
// work fills its idle time between its steps: the component values of the
// block after (kBlock steps on, a few at a time in vector registers) and the
// attempts on the pairs it made a group earlier.
EIF_VECTOR_CLONES void shuffle(DeviateStream& s, std::int32_t* __restrict firsts, std::int32_t* __restrict seconds,
                               Attempts& attempts) {
  std::int64_t iy = s.iy;
  std::int64_t* const iv = s.iv;
  const std::uint32_t* const g1 = s.gen1Block[s.currentBlock];
  const std::uint32_t* const g2 = s.gen2Block[s.currentBlock];
  std::uint32_t* const next1 = s.gen1Block[1 - s.currentBlock];
  std::uint32_t* const next2 = s.gen2Block[1 - s.currentBlock];
  static_assert(kBlock % kChunk == 0 && kChunk % 2 == 0, "whole chunks of whole pairs");
  static_assert(kPairs % kGroupPairs == 0 && (2 * kGroupPairs) % kChunk == 0, "whole groups of whole chunks");
  for (int group = 0; group < kPairs; group += kGroupPairs) {
    for (int chunk = 2 * group; chunk < 2 * (group + kGroupPairs); chunk += kChunk) {
      for (int m = chunk / 2; m < (chunk + kChunk) / 2; ++m) {
        iy = shuffleStep(iy, iv, g1[2 * m], g2[2 * m]);
        firsts[m] = static_cast<std::int32_t>(iy);
        iy = shuffleStep(iy, iv, g1[2 * m + 1], g2[2 * m + 1]);
        seconds[m] = static_cast<std::int32_t>(iy);
      }
      advanceChunk(g1 + chunk, g2 + chunk, next1 + chunk, next2 + chunk);
    }
    if (group > 0) polarAttempts(firsts, seconds, attempts, group - kGroupPairs, group);
  }
  polarAttempts(firsts, seconds, attempts, kPairs - kGroupPairs, kPairs);
  s.iy = iy;
  s.currentBlock = 1 - s.currentBlock;
}

// The natural logarithm of a positive normal float, to a few units in the
// last place of a double: x = 2^e * m with m in [sqrt(1/2), sqrt(2)), and
// log(m) = log(1+f) from s = f/(2+f) by the classic odd series in s, with
// ln 2 split in two. Written with integer bit operations and no branches,
// so that a loop over many arguments vectorises.
inline double logOfFloat(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const std::uint32_t fraction = bits & 0x007fffffu;
  const std::uint32_t aboveRoot2 = (fraction + (0x00800000u - 0x003504f4u)) >> 23;  // 1 when 1.fraction > sqrt(2)
  const std::int32_t e = static_cast<std::int32_t>(bits >> 23) - 127 + static_cast<std::int32_t>(aboveRoot2);
  const std::uint32_t mantissaBits = (fraction | 0x3f800000u) - (aboveRoot2 << 23);
  float mantissa;
  std::memcpy(&mantissa, &mantissaBits, sizeof mantissa);
  const double f = static_cast<double>(mantissa) - 1.0;
  const double k = static_cast<double>(e);
  const double s = f / (2.0 + f);
  const double z = s * s, w = z * z;
  const double evenTerms = w * (3.999999999940941908e-01 + w * (2.222219843214978396e-01 + w * 1.531383769920937332e-01));
  const double oddTerms =
      z * (6.666666666666735130e-01 + w * (2.857142874366239149e-01 + w * (1.818357216161805012e-01 + w * 1.479819860511658591e-01)));
  const double series = oddTerms + evenTerms;
  const double halfSquare = 0.5 * f * f;
  return k * 6.93147180369123816490e-01 - ((halfSquare - (s * (halfSquare + series) + k * 1.90821492927058770002e-10)) - f);
}

// Half a float's unit in the last place is 2^28 units of a double's with the
// same exponent: a double whose 29 low bits lie this close to 2^28 may round
// to either float, depending on its last bits.
constexpr std::uint32_t kTieWindow = 1024;

inline std::int32_t nearFloatTie(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const std::uint32_t low = static_cast<std::uint32_t>(bits & 0x1fffffffu);
  return static_cast<std::int32_t>(low - ((1u << 28) - kTieWindow) <= 2 * kTieWindow);
}

// The polar method's factor f = sqrt(-2 log(r)/r), in single precision, as
// gasdev forms it with the library logarithm. The fast logarithm differs
// from the library's by a few double units at most, which moves the double
// value under the square root by less than kTieWindow units; so its rounding
// to float can differ only where that value lies within the window of a tie
// between two floats. There, the factor is formed again with the library
// logarithm. Returns whether any factor needs that.
EIF_VECTOR_CLONES bool polarFactors(const float* __restrict rs, int count, float* __restrict factors,
                                    std::int32_t* __restrict nearTie) {
  std::int32_t any = 0;
  for (int m = 0; m < count; ++m) {
    const double r = static_cast<double>(rs[m]);
    const double root = std::sqrt(-2.0 * logOfFloat(rs[m]) / r);
    const std::int32_t tie = nearFloatTie(root);
    nearTie[m] = tie;
    any |= tie;
    factors[m] = static_cast<float>(root);
  }
  return any != 0;
}

float libraryPolarFactor(float r) {
  const double rd = static_cast<double>(r);
  return static_cast<float>(std::sqrt(-2.0 * std::log(rd) / rd));
}

// The factors of rs[0 .. count), count at most kPairs, exactly as gasdev
// forms them.
void exactPolarFactors(const float* rs, int count, float* factors) {
  alignas(64) std::int32_t nearTie[kPairs];
  if (polarFactors(rs, count, factors, nearTie))
    for (int m = 0; m < count; ++m)
      if (nearTie[m]) factors[m] = libraryPolarFactor(rs[m]);
}

// The next block of deviates: the block's attempts through the shuffle, the
// accepted ones gathered and transformed (x2*f first, then x1*f).
void refill(DeviateStream& s) {
  alignas(64) Attempts attempts;
  alignas(64) float factors[kPairs];
  alignas(64) std::int32_t firsts[kPairs], seconds[kPairs];
  shuffle(s, firsts, seconds, attempts);
  float* const x1s = attempts.x1s;
  float* const x2s = attempts.x2s;
  float* const rs = attempts.rs;
  int count = 0;
  for (int m = 0; m < kPairs; ++m) {
    x1s[count] = x1s[m];
    x2s[count] = x2s[m];
    rs[count] = rs[m];
    count += attempts.accepted[m];
  }
  // Whole vectors only, r = 1/2 standing in for the rest, so that the
  // vectorised loop has no scalar remainder.
  const int padded = std::min(kPairs, (count + 7) & ~7);
  for (int m = count; m < padded; ++m) rs[m] = 0.5f;
  exactPolarFactors(rs, padded, factors);
  for (int m = 0; m < count; ++m) {
    s.ready[2 * m] = static_cast<double>(x2s[m] * factors[m]);
    s.ready[2 * m + 1] = static_cast<double>(x1s[m] * factors[m]);
  }
  s.readyCount = 2 * count;
  s.readyNext = 0;
}

}  // namespace

namespace detail {

void polarFactorsForTest(const float* rs, int count, float* factors) {
  for (int start = 0; start < count; start += kPairs)
    exactPolarFactors(rs + start, std::min(kPairs, count - start), factors + start);
}

double logOfFloatForTest(float x) { return logOfFloat(x); }

EIF_VECTOR_CLONES void advanceBlockForTest(int component, const std::uint32_t* x, int count, std::uint32_t* advanced) {
  std::uint32_t in[kChunk], out[kChunk], unused[kChunk];
  for (int start = 0; start < count; start += kChunk) {
    const int n = std::min(kChunk, count - start);
    for (int i = 0; i < kChunk; ++i) in[i] = i < n ? x[start + i] : 1;
    if (component == 1)
      advanceChunk(in, in, out, unused);
    else
      advanceChunk(in, in, unused, out);
    for (int i = 0; i < n; ++i) advanced[start + i] = out[i];
  }
}

}  // namespace detail

void beginDeviates(DeviateStream& s, std::int64_t stateWord) {
  const std::lock_guard<std::mutex> hold(generatorStaticsGuard());
  GasdevStatics& g = gasdevStatics;
  if (stateWord < 0) g.iset = 0;
  s.staleSpare = g.iset != 0;
  s.staleValue = static_cast<double>(g.gset);
  g.iset = 0;
  // The first uniform of the call initialises ran2 (the word is never
  // positive here); do it now, into the local state.
  std::int64_t word = stateWord;
  detail::initialiseRan2(word);
  std::uint64_t gen1 = static_cast<std::uint64_t>(word);
  std::uint64_t gen2 = static_cast<std::uint64_t>(ran2Statics.idum2);
  for (int n = 0; n < kBlock; ++n) {
    gen1 = kA1 * gen1 % kM1;
    gen2 = kA2 * gen2 % kM2;
    s.gen1Block[0][n] = static_cast<std::uint32_t>(gen1);
    s.gen2Block[0][n] = static_cast<std::uint32_t>(gen2);
  }
  s.currentBlock = 0;
  s.iy = ran2Statics.iy;
  for (int j = 0; j < 32; ++j) s.iv[j] = ran2Statics.iv[j];
  s.readyCount = 0;
  s.readyNext = 0;
  s.handedOut = 0;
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

namespace {

// `next`: the deviate after the last one used, the second of its pair when
// an odd number was used.
void leaveStatics(const DeviateStream& s, std::int64_t used, double next) {
  const std::lock_guard<std::mutex> hold(generatorStaticsGuard());
  GasdevStatics& g = gasdevStatics;
  if (used % 2 == 1) {
    g.iset = 1;
    g.gset = static_cast<float>(next);
  } else if (s.staleSpare) {
    g.iset = 1;  // nothing was drawn: the stale spare stays
  } else {
    g.iset = 0;
  }
  // The components have run ahead of the deviates handed out; nothing reads
  // them before the next call reinitialises them.
  ran2Statics.idum2 = static_cast<std::int64_t>(s.gen2Block[s.currentBlock][0]);
  ran2Statics.iy = s.iy;
  for (int j = 0; j < 32; ++j) ran2Statics.iv[j] = s.iv[j];
}

}  // namespace

void endDeviates(DeviateStream& s) {
  leaveStatics(s, s.handedOut, s.ready[s.readyNext]);  // the pair's second deviate, still unread
}

void endDeviatesUnread(DeviateStream& s, std::int64_t unread, double firstUnread) {
  if (unread <= 0) {
    endDeviates(s);
    return;
  }
  // Unread deviates were handed out, so a stale spare went first.
  leaveStatics(s, s.handedOut - unread, firstUnread);
}

}  // namespace sims
