#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "deviate_stream.h"
#include "random.h"

namespace {

std::vector<double> readColumn(const std::string& name) {
  std::ifstream file(std::string(TEST_DATA_DIR) + "/" + name);
  std::vector<double> values;
  std::string line;
  while (std::getline(file, line))
    if (!line.empty() && line[0] != '#') values.push_back(std::stod(line));
  return values;
}

std::uint32_t upperWord(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return static_cast<std::uint32_t>(bits >> 32);
}

std::uint32_t lowerWord(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return static_cast<std::uint32_t>(bits);
}

class Generators : public ::testing::Test {
 protected:
  void SetUp() override { sims::resetGeneratorStatics(); }
};

TEST_F(Generators, Ran2StreamMatchesReferenceForSeed12345) {
  const std::vector<double> expected = readColumn("ran2_seed12345.txt");
  ASSERT_EQ(expected.size(), 200u);
  std::int64_t stateWord = -12345;
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(sims::ran2(stateWord), expected[i]) << "uniform " << i;
}

TEST_F(Generators, GasdevStreamMatchesReferenceForSeed12345) {
  const std::vector<double> expected = readColumn("gasdev_seed12345.txt");
  ASSERT_EQ(expected.size(), 200u);
  std::int64_t stateWord = -12345;
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(sims::gasdev(stateWord), expected[i]) << "deviate " << i;
}

TEST_F(Generators, Ran2StaysInsideTheOpenIntervalAndIsSinglePrecisionOrTheCap) {
  std::int64_t stateWord = -1;
  for (int i = 0; i < 200000; ++i) {
    const double u = sims::ran2(stateWord);
    ASSERT_GT(u, 0.0);
    ASSERT_LE(u, 0.99999988);
    ASSERT_TRUE(u == 0.99999988 || static_cast<double>(static_cast<float>(u)) == u);
    ASSERT_GE(stateWord, 1);
    ASSERT_LE(stateWord, 2147483562);
  }
}

TEST_F(Generators, ReseedingDropsTheSpareAndRestartsTheStream) {
  std::int64_t first = -5;
  std::vector<double> stream;
  for (int i = 0; i < 7; ++i) stream.push_back(sims::gasdev(first));  // odd: leaves a spare
  std::int64_t again = -5;
  for (int i = 0; i < 7; ++i) EXPECT_EQ(sims::gasdev(again), stream[i]);
}

TEST_F(Generators, ZeroStateWordKeepsAStaleSpareThenFollowsSeedOne) {
  std::int64_t seedOne = -1;
  std::vector<double> seedOneStream;
  for (int i = 0; i < 4; ++i) seedOneStream.push_back(sims::gasdev(seedOne));

  sims::resetGeneratorStatics();
  std::int64_t other = -77;
  double last = 0;
  for (int i = 0; i < 3; ++i) last = sims::gasdev(other);
  (void)last;
  const float spare = sims::gasdevStatics.gset;
  std::int64_t zero = 0;
  EXPECT_EQ(sims::gasdev(zero), static_cast<double>(spare));  // the stale spare comes first
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sims::gasdev(zero), seedOneStream[i]);

  sims::resetGeneratorStatics();
  std::int64_t fresh = 0;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sims::gasdev(fresh), seedOneStream[i]);
}

TEST(FastExp, KnownBitPatterns) {
  EXPECT_EQ(sims::fastExp(0.0), 0.9710078239440918);
  EXPECT_EQ(upperWord(sims::fastExp(0.0)), 1072632447u);
  EXPECT_EQ(lowerWord(sims::fastExp(0.0)), 0u);
  EXPECT_EQ(sims::fastExp(std::log(2.0)), 2 * 0.9710078239440918);
  EXPECT_EQ(upperWord(sims::fastExp(std::log(2.0))), 1072632447u + (1u << 20));
}

TEST(FastExp, StaysWithinItsErrorBandAndNeverDecreases) {
  double previous = 0.0;
  for (double y = -700.0; y < 700.0; y += 0.0137) {
    const double value = sims::fastExp(y);
    const double ratio = value / std::exp(y);
    ASSERT_GT(ratio, 0.9605) << y;
    ASSERT_LT(ratio, 1.0198) << y;
    ASSERT_GE(value, previous) << y;
    previous = value;
  }
}

TEST(FastExp, SaturatesOutsideItsRangeWithoutOverflowingTheConversion) {
  EXPECT_EQ(sims::fastExp(-800.0), 0.0);
  EXPECT_EQ(sims::fastExp(-1e300), 0.0);
  EXPECT_EQ(upperWord(sims::fastExp(800.0)), 2147483647u);
  EXPECT_EQ(upperWord(sims::fastExp(1e300)), 2147483647u);
  EXPECT_EQ(sims::fastExp(std::nan("")), 0.0);
  // Just inside the range the bits are the unsaturated ones.
  const double y = 710.0;
  const double z = 1512775.3951951857 * y + 1072632447.0;
  EXPECT_EQ(upperWord(sims::fastExp(y)), static_cast<std::uint32_t>(static_cast<std::int32_t>(z)));
}

// The block stream must hand out the deviates of successive gasdev calls,
// in any chunking, and leave the same spare behind.
TEST_F(Generators, DeviateStreamEqualsSuccessiveGasdevCalls) {
  struct Case {
    std::int64_t stateWord;
    bool spareBefore;
    std::vector<int> chunks;
  };
  const Case cases[] = {
      {-12345, false, {1, 7, 1000, 3, 40000, 2}},
      {-2147483398, false, {5, 5, 5, 100001}},
      {-1, true, {3, 257, 256, 9}},  // a negative word drops the spare
      {0, true, {1, 1, 300, 4}},     // a zero word keeps it: it comes first
      {0, false, {2, 2, 2}},
      {-99, false, {0, 4, 0}},
  };
  for (const Case& c : cases) {
    std::int64_t total = 0;
    for (int chunk : c.chunks) total += chunk;
    auto prepare = [&] {
      sims::resetGeneratorStatics();
      if (c.spareBefore) {
        std::int64_t other = -4242;
        sims::gasdev(other);  // leaves a spare
      }
    };
    prepare();
    std::vector<double> expected;
    std::int64_t word = c.stateWord;
    for (std::int64_t i = 0; i < total; ++i) expected.push_back(sims::gasdev(word));
    const sims::GasdevStatics after = sims::gasdevStatics;

    prepare();
    sims::DeviateStream stream;
    sims::beginDeviates(stream, c.stateWord);
    std::vector<double> got(static_cast<std::size_t>(total));
    std::int64_t at = 0;
    for (int chunk : c.chunks) {
      sims::drawDeviates(stream, got.data() + at, chunk);
      at += chunk;
    }
    sims::endDeviates(stream);
    EXPECT_EQ(got, expected) << "state word " << c.stateWord;
    EXPECT_EQ(sims::gasdevStatics.iset, after.iset) << "state word " << c.stateWord;
    if (after.iset) {
      EXPECT_EQ(sims::gasdevStatics.gset, after.gset) << "state word " << c.stateWord;
    }
  }
}

// The stream makes its component values kBlock steps ahead by a folding
// modulus of its own, vectorised. It must give the 64-bit remainder for every
// value a component can take: checked at the ends of the range, where the
// result lies at either end of [1, m) (the final subtraction's edge), and on
// a long pseudo-random sample, for both components, in lengths that are no
// whole number of vectors.
TEST(DeviateStream, ComponentValuesOneBlockAheadEqualTheRemainder) {
  auto powerMod = [](std::uint64_t a, std::uint64_t e, std::uint64_t m) {
    std::uint64_t r = 1;
    for (; e > 0; e >>= 1, a = a * a % m)
      if (e & 1) r = r * a % m;
    return r;
  };
  struct Component {
    int id;
    std::uint64_t m, a;
  };
  const Component components[] = {{1, 2147483563, 40014}, {2, 2147483399, 40692}};
  for (const Component& c : components) {
    const std::uint64_t aBlock = powerMod(c.a, sims::DeviateStream::kBlock, c.m);
    const std::uint64_t inverse = powerMod(aBlock, c.m - 2, c.m);  // m is prime
    std::vector<std::uint32_t> x;
    for (std::uint64_t t : {std::uint64_t{1}, std::uint64_t{2}, c.m - 2, c.m - 1}) {
      x.push_back(static_cast<std::uint32_t>(t));
      x.push_back(static_cast<std::uint32_t>(t * inverse % c.m));  // gives t
    }
    std::uint64_t state = 88172645463325252ull;
    while (x.size() < 1000003) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      x.push_back(static_cast<std::uint32_t>(1 + state % (c.m - 1)));
    }
    std::vector<std::uint32_t> advanced(x.size());
    sims::detail::advanceBlockForTest(c.id, x.data(), static_cast<int>(x.size()), advanced.data());
    for (std::size_t i = 0; i < x.size(); ++i)
      ASSERT_EQ(advanced[i], aBlock * x[i] % c.m) << "component " << c.id << ", x = " << x[i];
  }
}

// The stream takes the table slot y div 67108862 to be y >> 26 and mends
// the few values (about one in 2*10^6) where it is one more, away from its
// fast path. A stream long enough to meet a good number of them.
TEST_F(Generators, DeviateStreamHoldsThroughTheRareTableSlots) {
  constexpr std::int64_t kDeviates = 16000000;
  std::int64_t word = -4711;
  int rareSlots = 0;  // among the first kDeviates uniforms, fewer than the deviates use
  for (std::int64_t i = 0; i < kDeviates; ++i) {
    sims::ran2(word);
    const std::int64_t y = sims::ran2Statics.iy;
    rareSlots += (y >> 26) != y / 67108862 ? 1 : 0;
  }
  EXPECT_GE(rareSlots, 4);

  sims::resetGeneratorStatics();
  word = -4711;
  std::vector<double> expected(kDeviates);
  for (double& x : expected) x = sims::gasdev(word);
  sims::resetGeneratorStatics();
  sims::DeviateStream stream;
  sims::beginDeviates(stream, -4711);
  std::vector<double> got(kDeviates);
  sims::drawDeviates(stream, got.data(), kDeviates);
  std::int64_t firstDifference = -1;
  for (std::int64_t i = 0; i < kDeviates && firstDifference < 0; ++i)
    if (std::memcmp(&got[i], &expected[i], sizeof(double)) != 0) firstDifference = i;
  EXPECT_EQ(firstDifference, -1);
}

// The stream forms the polar factor sqrt(-2 log(r)/r) with a logarithm of
// its own. Every r an accepted attempt can give is a float in [2^-48, 1)
// (x1 and x2 are multiples of 2^-24), and for every one of them the factor
// must be gasdev's, formed with the library logarithm; the fast logarithm
// must stay within a few double units of the library's, which is what keeps
// the two apart from a float tie only inside the stream's window.
TEST(PolarFactor, EqualsTheLibraryFormForEveryReachableArgument) {
  const float lowest = std::ldexp(1.0f, -48);
  std::uint32_t bits, end;
  std::memcpy(&bits, &lowest, sizeof bits);
  const float one = 1.0f;
  std::memcpy(&end, &one, sizeof end);
  constexpr int kChunk = 1 << 16;
  std::vector<float> rs(kChunk), factors(kChunk);
  std::int64_t mismatches = 0, checked = 0;
  std::int64_t worstLogUnits = 0;
  float firstMismatch = 0.0f;
  while (bits < end) {
    const int count = static_cast<int>(std::min<std::uint32_t>(kChunk, end - bits));
    for (int m = 0; m < count; ++m) {
      const std::uint32_t b = bits + static_cast<std::uint32_t>(m);
      std::memcpy(&rs[m], &b, sizeof b);
    }
    sims::detail::polarFactorsForTest(rs.data(), count, factors.data());
    for (int m = 0; m < count; ++m) {
      const double r = static_cast<double>(rs[m]);
      const double libraryLog = std::log(r);
      const float expected = static_cast<float>(std::sqrt(-2.0 * libraryLog / r));
      if (std::memcmp(&expected, &factors[m], sizeof expected) != 0 && mismatches++ == 0) firstMismatch = rs[m];
      if (m % 61 == 0) {  // the logarithm's accuracy, on a sample
        const double fast = sims::detail::logOfFloatForTest(rs[m]);
        std::int64_t a, c;
        std::memcpy(&a, &fast, sizeof a);
        std::memcpy(&c, &libraryLog, sizeof c);
        worstLogUnits = std::max<std::int64_t>(worstLogUnits, a > c ? a - c : c - a);
      }
    }
    checked += count;
    bits += static_cast<std::uint32_t>(count);
  }
  EXPECT_EQ(checked, 48LL << 23);
  EXPECT_EQ(mismatches, 0) << "first at r = " << firstMismatch;
  EXPECT_LE(worstLogUnits, 4);
}

}  // namespace
