#include "odometry/backend/sync/frame_rate_limiter.hpp"

#include <cstddef>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"
#include "odometry/backend/sample_sync_fixture.hpp"
#include "odometry/backend/sync/frame_queue.hpp"

namespace {

// Frames numbered 1 to 30 come at `inputHz` and none leaves, after 15 left at `releasedHz`. Once
// three wait, a frame whose number is a multiple of n takes the place of the oldest, with n =
// ceil(1 / (1.1 (1 - released / input))): one in 2 at 80 Hz in and 20 Hz out.
TEST(FrameRateLimiterTest, DropsOneFrameInNWhileFramesLeaveMoreSlowlyThanTheyCome) {
  struct Case {
    bool enabled;
    double inputHz, releasedHz;  // 0: none released
    std::size_t dropped;
  };
  const Case cases[] = {
      {true, 80.0, 20.0, 14},  // n = 2: frames 4, 6, ..., 30
      {true, 30.0, 20.0, 9},   // n = 3
      {true, 25.0, 20.0, 6},   // n = 5
      {true, 25.0, 17.0, 9},   // n = 3, where the lagging fraction alone would give 4
      {true, 20.0, 20.0, 0},  {true, 10.0, 20.0, 0},
      {true, 80.0, 0.0, 0},  // no rate of release yet
      {false, 80.0, 20.0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.enabled ? "" : "off, ") << c.inputHz << " Hz in, "
                                    << c.releasedHz << " Hz out");
    Parameters parameters;
    parameters.odometry.sampleSyncSmartFrameRateLimiter = c.enabled;
    odometry::FrameQueue frames;
    odometry::FrameRateLimiter limiter(parameters.odometry, frames);
    if (c.releasedHz > 0) {
      for (int i = 0; i < 15; ++i) limiter.frameReleased(i / c.releasedHz);
    }
    const int offered = 30;
    for (int number = 1; number <= offered; ++number) {
      auto frame = std::make_shared<odometry::SyncedFrame>();
      frame->t = number / c.inputHz;
      frame->number = number;
      limiter.frameCame(*frame);
      frames.push(std::move(frame));
    }
    EXPECT_EQ(offered - frames.size(), c.dropped);
  }
}

using FrameRateLimiterSyncTest = testsupport::SampleSyncFixture;

// While frames leave more slowly than they arrive, the limiter drops some of the queued ones;
// while they leave as fast, it drops none.
TEST_F(FrameRateLimiterSyncTest, SmartFrameRateLimiterDropsFramesOnlyWhileTheQueueLags) {
  parameters.odometry.sampleSyncSmartFrameRateLimiter = true;
  parameters.odometry.sampleSyncFrameBufferSize = 1000;
  int tag = 0;
  // 20 Hz, each frame released before the next arrives.
  size_t released = 0;
  for (int i = 0; i < 20; ++i) {
    const double t = 0.05 * i;
    frame(t, ++tag);
    imu(t);
    imu(t + 0.01);
    released += drainFrameTags().size();
  }
  EXPECT_EQ(released, 20u);

  // Then 80 Hz with nothing released in between.
  const int offered = 40;
  for (int i = 0; i < offered; ++i) frame(1.0 + 0.0125 * i, ++tag);
  for (int i = 0; i < 100; ++i) imu(1.0 + 0.01 * i);
  const std::vector<int> tags = drainFrameTags();
  EXPECT_LT(tags.size(), static_cast<size_t>(offered));
  EXPECT_GT(tags.size(), 3u);
  EXPECT_EQ(tags.back(), tag) << "the newest frame is never the one dropped";
  for (size_t i = 1; i < tags.size(); ++i) EXPECT_LT(tags[i - 1], tags[i]);
}

}  // namespace
