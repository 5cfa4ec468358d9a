#include "odometry/backend/scale_runaway_check.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace {

constexpr double FRAME_INTERVAL = 1.0 / 32;  // binary fractions keep the times exact

// The check fed 8 s of frames whose median depth follows `depth` of the time since the start;
// returns the largest growth seen and whether it ever ran away.
struct Outcome {
  double largestGrowth = 0.0;
  bool ranAway = false;
};
Outcome feed(odometry::ScaleRunawayCheck &check, const std::function<double(double)> &depth,
             double seconds = 8.0) {
  Outcome outcome;
  for (double t = 0.0; t < seconds; t += FRAME_INTERVAL) {
    check.addFrame(t, depth(t));
    outcome.largestGrowth = std::max(outcome.largestGrowth, check.growth());
    outcome.ranAway = outcome.ranAway || check.runsAway();
  }
  return outcome;
}

// A scale that runs away multiplies every depth alike; a scene that changes moves the depth
// several-fold and stays there. Growth is a ratio, so the same motions at a car's depths give
// the same verdicts as at a room's.
TEST(ScaleRunawayCheck, TellsADepthThatGrowsTenfoldWithinFiveSeconds) {
  struct Case {
    const char *what;
    std::function<double(double)> depth;
    bool ranAway;
  };
  const auto steady = [](double) { return 4.0; };
  const auto doublingEachSecond = [](double t) { return 4.0 * std::pow(2.0, t); };
  const auto sameInACarsScene = [](double t) { return 400.0 * std::pow(2.0, t); };
  // A hand-held rig turns from a target 0.7 m away to the room behind it, 8 times as far; at 11
  // times the step is beyond what the check lets pass.
  const auto targetThenRoom = [](double t) { return t < 3.0 ? 0.7 : 5.6; };
  const auto stepOfEleven = [](double t) { return t < 3.0 ? 0.7 : 7.7; };
  // Depth that grows 11 times, but over 8 s: a scene that recedes, not a scale.
  const auto slowRecession = [](double t) { return 1.0 * std::pow(11.0, t / 8.0); };
  const Case cases[] = {
      {"steady", steady, false},
      {"doubling each second", doublingEachSecond, true},
      {"the same at a car's depths", sameInACarsScene, true},
      {"a near target, then the room 8 times as far", targetThenRoom, false},
      {"a step of 11 times", stepOfEleven, true},
      {"11 times over 8 s", slowRecession, false},
  };
  for (const Case &c : cases) {
    odometry::ScaleRunawayCheck check;
    const Outcome outcome = feed(check, c.depth);
    EXPECT_EQ(outcome.ranAway, c.ranAway) << c.what << ": largest growth " << outcome.largestGrowth;
  }
}

// Against the half-second medians of a depth d0 2^t: the newest median is taken over the last
// half second, the smallest reference is the oldest bin within 5 s that ended before it.
TEST(ScaleRunawayCheck, MeasuresTheGrowthOfHalfSecondMedians) {
  odometry::ScaleRunawayCheck check;
  feed(check, [](double t) { return std::pow(2.0, t); }, 8.0);
  // At t = 8 - 1/32 the last half second's median lies near 2^7.75, the oldest bin within 5 s,
  // [2.5, 3.0) or so, near 2^2.75: a growth near 2^5.
  EXPECT_NEAR(std::log2(check.growth()), 5.0, 0.2);
}

// Frames without points give no depth and do not count; a new stretch of tracking forgets the
// depths of the one before.
TEST(ScaleRunawayCheck, LeavesOutFramesWithoutPointsAndForgetsOnClear) {
  odometry::ScaleRunawayCheck check;
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  const Outcome withGaps = feed(check, [&](double t) {
    const int frame = static_cast<int>(std::lround(t / FRAME_INTERVAL));
    if (frame % 3 == 0) return 0.0;
    if (frame % 3 == 1) return NaN;
    return 4.0;
  });
  EXPECT_DOUBLE_EQ(withGaps.largestGrowth, 1.0);
  EXPECT_FALSE(withGaps.ranAway);

  check.clear();
  EXPECT_EQ(check.growth(), 0.0);
  // 4 m in the stretch before, 100 m in the new one: no growth is seen across the two.
  const Outcome next = feed(check, [](double) { return 100.0; }, 3.0);
  EXPECT_DOUBLE_EQ(next.largestGrowth, 1.0);
}

}  // namespace
