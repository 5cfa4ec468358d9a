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

// Hand-written AVX2 code, where a clone cannot hold the intrinsics: functions marked
// QUILVANE_AVX2_TARGET are compiled for AVX2 alone and called only when cpuHasAvx2() holds,
// beside a portable form with the same results.
#if defined(__GNUC__) && defined(__x86_64__)
#define QUILVANE_HAS_AVX2_TARGET 1
#define QUILVANE_AVX2_TARGET __attribute__((target("avx2")))
// With fused multiply-adds too, for code whose results may round differently from the portable
// form's; called only when cpuHasAvx2Fma() holds.
#define QUILVANE_AVX2_FMA_TARGET __attribute__((target("avx2,fma")))
#else
#define QUILVANE_HAS_AVX2_TARGET 0
#endif

namespace util {

inline bool cpuHasAvx2() {
#if QUILVANE_HAS_AVX2_TARGET
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
#else
  return false;
#endif
}

inline bool cpuHasAvx2Fma() {
#if QUILVANE_HAS_AVX2_TARGET
  static const bool avx2Fma = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return avx2Fma;
#else
  return false;
#endif
}

}  // namespace util

#endif
