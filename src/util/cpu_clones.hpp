#ifndef QUILVANE_UTIL_CPU_CLONES_HPP
#define QUILVANE_UTIL_CPU_CLONES_HPP

// Run-time instruction-set dispatch for the hottest pixel loops: the function gets an AVX2
// clone beside the portable one, chosen when the program loads, so that the binary stays
// portable without global -march flags. AVX2 alone brings no fused multiply-add, so results do
// not change with the clone taken.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define QUILVANE_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUILVANE_AVX2_CLONES
#endif

#endif
