// Marks a function made of element-wise loops to be compiled twice, for
// AVX2 and for the baseline instruction set, with the choice made when the
// module is loaded. Both versions give the same bits: the loops use only
// IEEE-exact operations, and contraction into FMA stays off. Elsewhere (no
// GNU-style multiversioning, or not x86-64 Linux) the mark is empty.
#pragma once

#if defined(__x86_64__) && defined(__linux__) && defined(__has_attribute) && !defined(EIF_NO_VECTOR_CLONES)
#if __has_attribute(target_clones)
#define EIF_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif

#ifndef EIF_VECTOR_CLONES
#define EIF_VECTOR_CLONES
#endif
