#ifndef QUILVANE_TESTS_SUPPORT_SANITIZER_HPP
#define QUILVANE_TESTS_SUPPORT_SANITIZER_HPP

namespace testsupport {

// True in an AddressSanitizer or ThreadSanitizer build (GCC defines the first two macros, clang
// answers __has_feature).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED_BUILD = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED_BUILD = true;
#else
constexpr bool SANITIZED_BUILD = false;
#endif
#else
constexpr bool SANITIZED_BUILD = false;
#endif

// Simulated seconds for a long test run: `sanitized` in a sanitizer build, where the numerics run
// some twenty times slower, else `seconds`. The shorter run still takes every code path the test
// is about; the figures of the full run are checked in the other builds.
constexpr double simulatedSeconds(double seconds, double sanitized) {
  return SANITIZED_BUILD ? sanitized : seconds;
}

// Why a long scenario test is skipped in a sanitizer build: shorter tests of that build take the
// same code paths, and the release build checks the scenario's verdicts.
constexpr const char *LONG_SCENARIO = "a long scenario, whose verdicts the release build checks";

}  // namespace testsupport

#endif
