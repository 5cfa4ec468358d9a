#include "recorder/frame_feeder.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/piped_process.hpp"
#include "recording_fixtures.hpp"

namespace {

using recorder::FrameFeeder;
using recorder::PipedProcess;
using recorder_test::readFile;
using recorder_test::TemporaryFolder;

// With room for a single frame, the caller keeps waiting for the child: every frame arrives,
// in order, and none of them is a later frame's bytes.
TEST(FrameFeeder, AFullQueueSlowsTheCallerAndLosesNothing) {
  TemporaryFolder folder;
  const std::string output = folder / "frames";
  constexpr std::size_t FRAME_BYTES = 100000;
  std::string expected;
  std::vector<int> errors;
  {
    FrameFeeder feeder(PipedProcess::start({"cp", "/dev/stdin", output}), FRAME_BYTES, 1,
                       [&](int error) { errors.push_back(error); });
    std::vector<std::uint8_t> frame(FRAME_BYTES);
    for (int i = 0; i < 50; ++i) {
      // The caller reuses its buffer at once.
      for (std::size_t b = 0; b < FRAME_BYTES; ++b) frame[b] = std::uint8_t(i + b % 7);
      feeder.push(frame.data());
      expected.append(frame.begin(), frame.end());
    }
    EXPECT_EQ(feeder.finish(), 0);
    EXPECT_FALSE(feeder.failed());
  }
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(readFile(output) == expected);
}

TEST(FrameFeeder, AChildThatStopsReadingEndsTheFeedOnce) {
  std::vector<int> errors;
  FrameFeeder feeder(PipedProcess::start({"sh", "-c", "exit 0"}), 1 << 20, 2,
                     [&](int error) { errors.push_back(error); });
  const std::vector<std::uint8_t> frame(1 << 20);
  // More frames than the queue holds: once the child is gone, nobody waits for room.
  for (int i = 0; i < 10; ++i) feeder.push(frame.data());
  EXPECT_EQ(feeder.finish(), 0);
  EXPECT_TRUE(feeder.failed());
  EXPECT_EQ(errors, std::vector<int>{EPIPE});
}

}  // namespace
