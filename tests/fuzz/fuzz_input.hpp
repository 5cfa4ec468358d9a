#ifndef QUILVANE_TESTS_FUZZ_FUZZ_INPUT_HPP
#define QUILVANE_TESTS_FUZZ_FUZZ_INPUT_HPP

// Reading numbers from fuzzer bytes so that both plausible values and the awkward ones (NaN,
// infinities, huge, tiny, negative zero) come up often.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/common_interface_defs.h>

namespace fuzzinput {

// A double: mostly one in [low, high] (low <= high), sometimes any bit pattern or a value from the edge list.
inline double consumeDouble(FuzzedDataProvider &data, double low, double high) {
  static const double edges[] = {0.0,
                                 -0.0,
                                 1.0,
                                 -1.0,
                                 1e-300,
                                 1e300,
                                 -1e300,
                                 1e154,
                                 std::numeric_limits<double>::max(),
                                 -std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::denorm_min(),
                                 double(std::numeric_limits<float>::max()),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN()};
  switch (data.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: {
      std::uint64_t bits = data.ConsumeIntegral<std::uint64_t>();
      double value;
      std::memcpy(&value, &bits, sizeof(value));
      return value;
    }
    case 1:
      return edges[data.ConsumeIntegralInRange<std::size_t>(0, std::size(edges) - 1)];
    default:
      return data.ConsumeFloatingPointInRange<double>(low, high);
  }
}

// The harness's oracle failed: report and stop, so that the fuzzer keeps the input.
[[noreturn]] inline void finding(const char *what) {
  // The sanitizers' report goes where the fuzzer sends it, also when stderr is closed.
  __sanitizer_report_error_summary((std::string("FUZZ FINDING: ") + what).c_str());
  std::abort();
}

}  // namespace fuzzinput

#endif
