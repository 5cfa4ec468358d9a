#include "odometry/backend/sync/frame_queue.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using odometry::FrameQueue;

std::shared_ptr<odometry::SyncedFrame> frameAt(double t) {
  auto frame = std::make_shared<odometry::SyncedFrame>();
  frame->t = t;
  return frame;
}

// A frame offered at the time of the frame admitted before it is refused with a warning; the same
// time after another one is a new frame. Admitted frames are numbered in order.
TEST(FrameQueueTest, RefusesARepeatedFrameTime) {
  FrameQueue frames;
  struct Offer {
    double t;
    bool admitted;
    std::uint64_t number;
  };
  const Offer offers[] = {{0.0, true, 1}, {0.0, false, 1}, {1.5, true, 2}, {0.0, true, 3}};
  for (const Offer &offer : offers) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(frames.admit(offer.t), offer.admitted) << offer.t;
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warnings.find("duplicate timestamp") != std::string::npos, !offer.admitted);
    EXPECT_EQ(frames.admitted(), offer.number);
  }
  EXPECT_EQ(frames.sincePreviousFrame(), -1.5);
}

// Culling keeps every second frame in time order, whatever the order of arrival, the earliest
// first; the times of those that waited are on the IMU's clock.
TEST(FrameQueueTest, KeepsEverySecondFrameInTimeOrder) {
  struct Case {
    std::vector<double> arrivals;
    std::vector<double> kept;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6}, {1, 3, 5}},
      {{2, 1, 4, 3, 6, 5, 8, 7, 10, 9}, {1, 3, 5, 7, 9}},
      {{5, 4, 3, 2, 1}, {1, 3, 5}},
      {{7, 3}, {3}},
  };
  for (const Case &c : cases) {
    FrameQueue frames;
    frames.setTimeShift(0.5);
    for (double t : c.arrivals) frames.push(frameAt(t));
    const FrameQueue::Waiting waiting = frames.keepEverySecond();
    EXPECT_EQ(waiting.count, c.arrivals.size());
    EXPECT_EQ(waiting.oldest, c.kept.front() - 0.5);
    EXPECT_EQ(waiting.newest, *std::max_element(c.arrivals.begin(), c.arrivals.end()) - 0.5);
    std::vector<double> kept;
    while (!frames.empty()) kept.push_back(frames.takeOldest()->t + 0.5);
    EXPECT_EQ(kept, c.kept) << c.arrivals.front();
  }
}

}  // namespace
