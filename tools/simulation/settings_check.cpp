/*
 * Validates single settings values and throws through one shared helper that builds the message,
 * so callers need no error handling of their own.
 */
#include "tools/simulation/settings_check.hpp"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace simulation {
namespace {

template <typename Value>
[[noreturn]] void reject(const char *key, const char *requirement, Value value) {
  std::ostringstream message;
  message << key << " must be " << requirement << ", got " << value;
  throw std::invalid_argument(message.str());
}

}  // namespace

void requireFinite(const char *key, double value) {
  if (!std::isfinite(value)) reject(key, "finite", value);
}

void requireNonNegative(const char *key, double value) {
  // Infinity passes the comparison, so the finiteness test is needed as well; NaN fails both.
  if (!(value >= 0) || !std::isfinite(value)) reject(key, "a non-negative number", value);
}

void requirePositive(const char *key, double value) {
  if (!(value > 0) || !std::isfinite(value)) reject(key, "a positive number", value);
}

void requireRange(const char *key, int value, int minimum, int maximum) {
  if (value < minimum || value > maximum) {
    std::ostringstream range;
    range << "within [" << minimum << ", " << maximum << "]";
    // The temporary string outlives the call, and the text is copied into the message before the
    // throw.
    reject(key, range.str().c_str(), value);
  }
}

}  // namespace simulation
