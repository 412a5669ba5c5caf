#include "random.h"

#include "host_services.h"

namespace sims {

Ran2Statics ran2Statics;
GasdevStatics gasdevStatics;

void resetGeneratorStatics() {
  ran2Statics = Ran2Statics();
  gasdevStatics = GasdevStatics();
}

std::mutex& generatorStaticsGuard() {
  static std::mutex guard;
  return guard;
}

bool drawUniforms(std::int64_t stateWord, double* out, std::size_t count) {
  const std::lock_guard<std::mutex> hold(generatorStaticsGuard());  // ran2 works on the statics throughout
  // About 50 ms of draws between looks at Ctrl-C.
  constexpr std::size_t kDrawsPerInterruptCheck = std::size_t{1} << 22;
  if (stateWord > 0) stateWord = -stateWord;  // a positive word would continue an old stream
  for (std::size_t i = 0; i < count; ++i) {
    if (i % kDrawsPerInterruptCheck == kDrawsPerInterruptCheck - 1 && host::interruptPending())
      return false;
    out[i] = ran2(stateWord);
  }
  return true;
}

namespace detail {

// Forty rounds of the first generator: eight to warm it up, then the table
// from slot 31 down to slot 0.
void initialiseRan2(std::int64_t& stateWord) {
  Ran2Statics& s = ran2Statics;
  stateWord = stateWord == 0 ? 1 : -stateWord;
  s.idum2 = stateWord;
  for (int j = 39; j >= 0; --j) {
    stateWord = schrage(stateWord, 40014, 53668, 12211, 2147483563);
    if (j < 32) s.iv[j] = stateWord;
  }
  s.iy = s.iv[0];
}

}  // namespace detail
}  // namespace sims
