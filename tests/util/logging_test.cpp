/*
 * Captures what the logging functions write to stderr and compares it with the expected text,
 * including prefixes, line ends and how often a warning appears.
 */
#include "util/logging.hpp"

#include <gtest/gtest.h>

TEST(Logging, WarningAndErrorLinesCarryTheirPrefix) {
  testing::internal::CaptureStderr();
  util::logWarn("value %d", 3);
  util::logError("bad %s", "input");
  util::logReport("Quilvane totals:\n  %s %d", "passed", 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: value 3\nQuilvane ERROR: bad input\nQuilvane totals:\n  passed 4\n");
}

TEST(LoggingDeathTest, FailedCheckNamesItsPositionAndAborts) {
  // The leading ^ requires the error line to come first in the dying child process's output.
  EXPECT_DEATH(QUILVANE_CHECK(1 + 1 == 3, "util/example:12"), "^Quilvane ERROR: util/example:12\n");
}

TEST(Logging, OnceWarningWritesOncePerObject) {
  util::OnceWarning first, second;
  testing::internal::CaptureStderr();
  for (int pixel = 0; pixel < 1000; ++pixel) first.warn("per pixel %d", pixel);
  EXPECT_FALSE(second.written());
  second.warn("per pixel");
  // A copy takes over the written state, so its own warning stays silent.
  const util::OnceWarning copy = first;
  EXPECT_TRUE(copy.written());
  copy.warn("per pixel");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: per pixel 0\nQuilvane WARN: per pixel\n");
}
