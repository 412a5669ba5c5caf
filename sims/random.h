// Random numbers and the fast exponential of the network simulation.
//
// ran2    L'Ecuyer's combination of two multiplicative congruential
//         generators (Schrage's method), with a 32-slot Bays-Durham shuffle;
//         its output is rounded to single precision.
// gasdev  Marsaglia's polar method on ran2, in single precision; each
//         accepted pair gives two deviates, the second one first.
// fastExp Schraudolph's exponential: a scaled, shifted argument written into
//         the upper 32 bits of a double whose lower 32 bits are zero.
//
// The generator state outside the caller's state word lives in module
// statics, shared by all calls while the module is loaded. Every call reseeds
// at its first draw (a negative state word), so a run depends on its seed
// only. The statics are not guarded: the module is entered by one thread at a
// time. Every rounding point below is part of the results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <mutex>

namespace sims {

struct Ran2Statics {
  std::int64_t idum2 = 123456789;  // state of the second component generator
  std::int64_t iy = 0;             // last combined value; picks the next slot
  std::int64_t iv[32] = {};        // shuffle table
};

struct GasdevStatics {
  std::int32_t iset = 0;  // 1 while a spare deviate is held
  float gset = 0.0f;      // the spare deviate
};

extern Ran2Statics ran2Statics;
extern GasdevStatics gasdevStatics;

// Largest seed magnitude for which both component generators start inside
// their ranges (below both moduli).
constexpr double kMaxSeedMagnitude = 2147483398.0;

// Returns the generators' statics to their values at load.
void resetGeneratorStatics();

// Held while a call reads or writes the statics: a MEX host enters one call
// at a time, but a Python host runs calls on several threads at once. A run
// of plastnet holds it only while it takes the statics into its own stream
// and gives them back, so concurrent runs with seeds of magnitude 1 or more
// give what they give one after the other.
std::mutex& generatorStaticsGuard();

// Writes `count` uniforms of ran2 into `out`, from a stream begun afresh at
// a state word of zero or below (so the result depends on that word only,
// whatever earlier calls left in the statics). Returns false, with `out`
// partly written, when the user interrupts a long draw.
bool drawUniforms(std::int64_t stateWord, double* out, std::size_t count);

namespace detail {

inline std::int64_t schrage(std::int64_t x, std::int64_t a, std::int64_t q, std::int64_t r,
                            std::int64_t m) {
  const std::int64_t k = x / q;
  x = a * (x - k * q) - r * k;
  if (x < 0) x += m;
  return x;
}

void initialiseRan2(std::int64_t& stateWord);

}  // namespace detail

// A uniform deviate strictly between 0 and 1. A state word of zero or below
// asks for initialisation from its magnitude (zero counts as 1); afterwards
// the word holds the state of the first component generator.
inline double ran2(std::int64_t& stateWord) {
  Ran2Statics& s = ran2Statics;
  if (stateWord <= 0) detail::initialiseRan2(stateWord);
  stateWord = detail::schrage(stateWord, 40014, 53668, 12211, 2147483563);
  s.idum2 = detail::schrage(s.idum2, 40692, 52774, 3791, 2147483399);
  const std::int64_t j = s.iy / 67108862;
  s.iy = s.iv[j] - s.idum2;
  s.iv[j] = stateWord;
  if (s.iy < 1) s.iy += 2147483562;
  const float p = static_cast<float>(4.656613057391769e-10 * static_cast<double>(s.iy));
  constexpr double cap = 0.99999988;
  return static_cast<double>(p) > cap ? cap : static_cast<double>(p);
}

// A standard normal deviate, a single-precision value widened to double.
inline double gasdev(std::int64_t& stateWord) {
  GasdevStatics& g = gasdevStatics;
  if (stateWord < 0) g.iset = 0;  // a reseed drops the spare of an earlier call
  if (g.iset != 0) {
    g.iset = 0;
    return static_cast<double>(g.gset);
  }
  float x1, x2, r;
  do {
    const double u1 = ran2(stateWord);
    const double u2 = ran2(stateWord);
    x1 = static_cast<float>(2.0 * u1 - 1.0);
    x2 = static_cast<float>(2.0 * u2 - 1.0);
    r = x1 * x1 + x2 * x2;
  } while (r >= 1.0f || r == 0.0f);
  const double rd = static_cast<double>(r);
  const float f = static_cast<float>(std::sqrt(-2.0 * std::log(rd) / rd));
  g.gset = x1 * f;
  g.iset = 1;
  return static_cast<double>(x2 * f);
}

// Approximates exp(y) to within about -4 % ... +2 %. Beyond the arguments for
// which the shifted value fits a non-negative 32-bit integer (about -709.05
// ... 710.52) the value is saturated at the ends of that range, so the result
// is 0 below it and keeps the top value above it.
inline double fastExp(double y) {
  double z = 1512775.3951951857 * y + 1072632447.0;
  z = z >= 0.0 ? z : 0.0;  // NaN lands here too
  z = z <= 2147483647.0 ? z : 2147483647.0;
  // Selects rather than branches, so that loops over many arguments vectorise.
  const std::uint64_t h = static_cast<std::uint32_t>(static_cast<std::int32_t>(z));
  const std::uint64_t bits = h << 32;
  double result;
  std::memcpy(&result, &bits, sizeof result);
  return result;
}

}  // namespace sims
