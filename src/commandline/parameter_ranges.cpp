/*
 * Checks bounded settings against the limits in the field list. Plain field entries expand to
 * nothing and each range entry expands to one check, so the first failing check throws and the
 * later ones do not run.
 */
#include "commandline/parameter_ranges.hpp"

#include <stdexcept>
#include <string>
#include <type_traits>

#include "commandline/parameters.hpp"
#include "util/helpers.hpp"

namespace {

// Whole numbers in full: "%g" would show the largest int as 2.14748e+09.
template <class T>
std::string valueText(T value) {
  if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else {
    return util::formatNumber(value);
  }
}

// Both bounds are allowed values: with limits 1 and 10, 10 passes and 11 throws. Comparing as
// double is exact for 32-bit integers, so rounding cannot move them across a bound.
template <class T>
void checkRange(const char *key, T value, double lowest, double highest) {
  // Written so that NaN fails too.
  const double number = static_cast<double>(value);
  if (number >= lowest && number <= highest) return;
  throw std::invalid_argument(std::string("parameter ") + key + " must be within [" +
                              util::formatNumber(lowest) + ", " + util::formatNumber(highest) +
                              "], got " + valueText(value));
}

}  // namespace

void checkParameterRanges(const Parameters &parameters) {
#define QUILVANE_PARAMETER(block, type, key, ...)
#define QUILVANE_PARAMETER_RANGE(block, key, lowest, highest) \
  checkRange(#key, parameters.block.key, lowest, highest);
#include "codegen/parameter_definitions.hpp"
#undef QUILVANE_PARAMETER
}
