#ifndef QUILVANE_UTIL_HELPERS_HPP
#define QUILVANE_UTIL_HELPERS_HPP

#include <string>

namespace util {

// A copy of s with each byte passed through std::toupper: under the default
// locale only the letters a to z change; bytes above 127 are safe to pass.
std::string toUpper(const std::string &s);

// a mod b in [0, b) for a positive b; throws std::invalid_argument for b = 0.
int positiveModulo(int a, int b);

}  // namespace util

#endif
