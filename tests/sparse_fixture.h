// Sparse weight matrices that only a faulty caller (a fuzzer, a hand-built
// array) could pass: the gateways must refuse them before reading them.
#pragma once

#include "mex.h"

namespace fixture {

enum SparseFault { kColumnStartsAt1, kFallingStarts, kPastRoom, kRowPastN, kRepeatedRow };

// An n-by-n sparse matrix (n >= 3) with one entry per column on the
// diagonal, its compressed columns then broken the one way.
inline mxArray* malformedSparse(SparseFault fault, mwSize n = 4) {
  mxArray* a = mxCreateSparse(n, n, n, mxREAL);
  mwIndex* jc = mxGetJc(a);
  mwIndex* ir = mxGetIr(a);
  for (mwIndex j = 0; j <= n; ++j) jc[j] = j;
  for (mwIndex e = 0; e < n; ++e) {
    ir[e] = e;
    mxGetPr(a)[e] = 0.5;
  }
  switch (fault) {
    case kColumnStartsAt1: jc[0] = 1; break;
    case kFallingStarts: jc[2] = 0; break;
    case kPastRoom: jc[n] = n + 1; break;
    case kRowPastN: ir[2] = n; break;
    case kRepeatedRow: jc[1] = 2; ir[1] = 0; break;
  }
  return a;
}

}  // namespace fixture
