#include "odometry/backend/sync/trigger_queue.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "odometry/backend/sync/processing_point.hpp"

namespace {

using odometry::TriggerSample;

// The long-queue bound of sampleSyncLag 0.
constexpr std::size_t TRIGGER_BOUND = 500;

TEST(TriggerQueueTest, PopsTheEarliestTriggerNotAfterTheTime) {
  odometry::ProcessingPoint processing;
  odometry::TriggerQueue queue(processing);
  TriggerSample trigger;
  queue.add({1.9, 19}, TRIGGER_BOUND);
  queue.add({1.5, 15}, TRIGGER_BOUND);
  ASSERT_TRUE(queue.popUpTo(2.0, trigger));
  EXPECT_EQ(trigger.t, 1.5);
  EXPECT_EQ(trigger.tag, 15);
  ASSERT_TRUE(queue.popUpTo(2.0, trigger));
  EXPECT_EQ(trigger.tag, 19);

  queue.add({2.5, 25}, TRIGGER_BOUND);
  EXPECT_FALSE(queue.popUpTo(2.0, trigger));
  EXPECT_EQ(trigger.tag, 19) << "unchanged";
  ASSERT_TRUE(queue.popUpTo(2.5, trigger)) << "kept";
  EXPECT_EQ(trigger.tag, 25);
  EXPECT_FALSE(queue.popUpTo(std::numeric_limits<double>::infinity(), trigger));
}

// Triggers beyond the bound wait for a processing that has not reached them: told with where it
// is.
TEST(TriggerQueueTest, TriggersBeforeAnyStepAreTold) {
  odometry::ProcessingPoint processing;
  odometry::TriggerQueue queue(processing);
  testing::internal::CaptureStderr();
  for (int i = 0; i <= 500; ++i) queue.add({100.0 + i, i}, TRIGGER_BOUND);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: 501 triggers (from 100.000 s) wait for the processing to reach their "
            "time (it has not started): give the triggers on the IMU's clock, and the IMU samples "
            "past them\n");
}

}  // namespace
