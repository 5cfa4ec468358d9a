#include "odometry/backend/sync/recent_frame_latency.hpp"

#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The largest latency of the frames that came in the last 5 whole seconds of the IMU's clock,
// the newest included; an IMU time out of order counts in the newest second, and leaves with it.
TEST(RecentFrameLatencyTest, IsTheLargestOfTheLastFiveSeconds) {
  struct Case {
    const char *name;
    std::vector<std::pair<double, double>> frames;  // IMU time when it came, latency
    double largest;
  };
  const Case cases[] = {
      {"no frame", {}, -std::numeric_limits<double>::infinity()},
      {"one frame", {{0.2, 1.0}}, 1.0},
      {"within five seconds", {{0.2, 1.0}, {4.9, 0.1}}, 1.0},
      {"five seconds later", {{0.2, 1.0}, {5.0, 0.1}}, 0.1},
      {"a smaller latency in the same second", {{3.1, 2.0}, {3.9, 0.5}}, 2.0},
      {"out of order, in the newest second", {{3.5, 0.2}, {1.0, 5.0}}, 5.0},
      {"out of order, gone with the newest second", {{3.5, 0.2}, {1.0, 5.0}, {8.0, 0.1}}, 0.1},
  };
  for (const Case &c : cases) {
    odometry::RecentFrameLatency latency;
    for (const auto &frame : c.frames) latency.add(frame.first, frame.second);
    EXPECT_EQ(latency.largest(), c.largest) << c.name;
  }
}

}  // namespace
