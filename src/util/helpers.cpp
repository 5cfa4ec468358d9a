/*
 * Stateless helpers that build message text and wrap integers; none of them calls another.
 */
#include "util/helpers.hpp"

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace util {

std::string toUpper(const std::string &s) {
  std::string result = s;
  // std::toupper takes the byte as unsigned char: a negative char is undefined behaviour.
  for (char &c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

std::string formatNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", value);
  return text;
}

std::string listChoices(const std::vector<std::string> &choices) {
  std::string text;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // The separator goes before each item but the first: with three items, i = 1 adds a comma and
    // i = 2, the last, adds " or ".
    if (i > 0) text += i + 1 < choices.size() ? ", " : " or ";
    text += choices[i];
  }
  return text;
}

int positiveModulo(int a, int b) {
  if (b == 0) throw std::invalid_argument("positiveModulo: the divisor must not be 0");
  const int r = a % b;
  // % truncates toward zero, so r takes the sign of a: -1 % 5 is -1, and adding b gives 4.
  return r < 0 ? r + b : r;
}

}  // namespace util
