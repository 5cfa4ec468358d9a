#ifndef QUILVANE_TESTS_IMAGE_ARRAYS_ASSERTION_MATCHER_HPP
#define QUILVANE_TESTS_IMAGE_ARRAYS_ASSERTION_MATCHER_HPP

#include <string>

#include <gtest/gtest.h>

namespace testsupport {

// The regular expression of the image library's failed-check line for an expression:
// "ERROR: assertion <expression> failed in " (function, file and line follow).
inline std::string failedAssertion(const std::string &expression) {
  std::string escaped;
  for (char c : "ERROR: assertion " + expression + " failed in ") {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace testsupport

// Death tests re-run the program, so that threads of earlier tests do not matter.
#define EXPECT_ASSERTION(statement, expression)                          \
  do {                                                                   \
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";              \
    EXPECT_DEATH(statement, ::testsupport::failedAssertion(expression)); \
  } while (false)

#endif
