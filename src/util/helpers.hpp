#ifndef QUILVANE_UTIL_HELPERS_HPP
#define QUILVANE_UTIL_HELPERS_HPP

#include <string>
#include <vector>

namespace util {

// A copy of s with each byte passed through std::toupper: under the default
// locale only the letters a to z change; bytes above 127 are safe to pass.
std::string toUpper(const std::string &s);

// A number for messages, as printf's %g writes it: 1e+200 and 1e-09 stay readable where
// std::to_string would write hundreds of digits or 0.000000.
std::string formatNumber(double value);

// The values a setting takes, for messages: "A", "A or B", "A, B or C".
std::string listChoices(const std::vector<std::string> &choices);

// a mod b in [0, b) for a positive b; throws std::invalid_argument for b = 0.
int positiveModulo(int a, int b);

}  // namespace util

#endif
