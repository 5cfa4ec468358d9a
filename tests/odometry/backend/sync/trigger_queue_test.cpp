/*
 * Triggers go into a queue in arbitrary time order and come out by time, through a pop that takes
 * an upper time limit. The tests read the order and the losses from the tags, and compare the
 * captured stderr as a whole, so an extra or repeated warning fails them too. The processing point
 * supplies the position that the warnings quote.
 */
#include "odometry/backend/sync/trigger_queue.hpp"

#include <cstddef>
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
  // Added latest first, so that tag 15 coming out before 19 shows order by time, not by arrival.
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
  // The limit is inclusive: a trigger at 2.5 s is served at exactly 2.5.
  ASSERT_TRUE(queue.popUpTo(2.5, trigger)) << "kept";
  EXPECT_EQ(trigger.tag, 25);
  // An infinite limit admits every finite time, so false here means that the queue is empty.
  EXPECT_FALSE(queue.popUpTo(std::numeric_limits<double>::infinity(), trigger));
}

// Triggers beyond the bound wait for a processing that has not reached them: told with where it
// is.
TEST(TriggerQueueTest, TriggersBeforeAnyStepAreTold) {
  odometry::ProcessingPoint processing;
  odometry::TriggerQueue queue(processing);
  testing::internal::CaptureStderr();
  // Runs to 500 inclusive: 501 triggers, one more than the bound.
  for (int i = 0; i <= 500; ++i) queue.add({100.0 + i, i}, TRIGGER_BOUND);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: 501 triggers (from 100.000 s) wait for the processing to reach their "
            "time (it has not started): give the triggers on the IMU's clock, and the IMU samples "
            "past them\n");
}

// A host that runs far ahead of the processing keeps its newest triggers: the earliest goes,
// also a new trigger earlier than every waiting one, with one line for the engine's life.
TEST(TriggerQueueTest, BeyondTheBoundTheEarliestIsDropped) {
  // No queue size exceeds this bound, which keeps the long-queue warning out of the text compared
  // below.
  constexpr std::size_t NO_LONG_QUEUE_LINE = std::numeric_limits<std::size_t>::max();
  odometry::ProcessingPoint processing;
  processing.reach(1.0);
  odometry::TriggerQueue queue(processing);
  for (std::size_t i = 0; i < odometry::MAX_WAITING_TRIGGERS; ++i) {
    queue.add({10.0 + 0.001 * double(i), int(i)}, NO_LONG_QUEUE_LINE);
  }
  testing::internal::CaptureStderr();
  // With the queue full, each add costs one trigger: 500.0 pushes out tag 0 at 10.000 s, 2.0 is
  // itself the earliest and goes, 501.0 pushes out tag 1 at 10.001 s.
  queue.add({500.0, -1}, NO_LONG_QUEUE_LINE);
  queue.add({2.0, -2}, NO_LONG_QUEUE_LINE);
  queue.add({501.0, -3}, NO_LONG_QUEUE_LINE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: 100000 triggers wait for the processing to reach their time (it is "
            "at 1.000 s), the most that wait: dropped the earliest (tag 0 at 10.000 s), and from "
            "now on the earliest whenever another comes while as many wait (reported once). Give "
            "the triggers on the IMU's clock, and the IMU samples past them\n");

  TriggerSample trigger;
  ASSERT_TRUE(queue.popUpTo(std::numeric_limits<double>::infinity(), trigger));
  EXPECT_EQ(trigger.tag, 2) << "tags 0 and 1, and the trigger at 2 s, were dropped";
  // Counts the trigger popped just above; the last, failing pop leaves the newest one in
  // `trigger`.
  std::size_t left = 1;
  while (queue.popUpTo(std::numeric_limits<double>::infinity(), trigger)) ++left;
  EXPECT_EQ(left, odometry::MAX_WAITING_TRIGGERS);
  EXPECT_EQ(trigger.tag, -3) << "the newest stays";
}

}  // namespace
