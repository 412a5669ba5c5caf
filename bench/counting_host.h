// The host seam for the benchmarks: plain allocation that counts the blocks
// taken, so that a benchmark can check that its hot loop takes none.
#pragma once

namespace bench {

// Blocks taken through host::allocate since the program started.
long hostAllocations();

}  // namespace bench
