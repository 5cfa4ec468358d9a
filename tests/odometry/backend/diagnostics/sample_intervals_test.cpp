#include "odometry/backend/diagnostics/sample_intervals.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace {

using odometry::SampleIntervals;

constexpr SampleIntervals::FirstGaps TOLD = SampleIntervals::FirstGaps::TOLD;
constexpr SampleIntervals::FirstGaps PASSED_OVER = SampleIntervals::FirstGaps::PASSED_OVER;

// A stream of `count` samples `interval` apart from `start`, with one more interval of `gap`
// seconds before sample `gapAt` (none for a negative gapAt) and sample `lateAt` half an interval
// before the one it follows.
struct Stream {
  double start, interval;
  int count;
  int gapAt = -1;
  double gap = 0.0;
  int lateAt = -1;

  std::vector<double> times() const {
    std::vector<double> times;
    double t = start;
    for (int i = 0; i < count; ++i) {
      if (i == gapAt) t += gap;
      times.push_back(i == lateAt ? t - 1.5 * interval : t);
      if (i != lateAt) t += interval;
    }
    return times;
  }
};

TEST(SampleIntervals, TheMedianOfTheFirstIntervalsJudgesTheGaps) {
  struct Case {
    const char *name;
    SampleIntervals::FirstGaps firstGaps;
    Stream stream;
    double typical;
    int judgedAt;   // the sample whose time completed the first intervals
    int gapEndsAt;  // -1: no gap told
    double gap;
  };
  const Case cases[] = {
      {"200 Hz without a gap", TOLD, {0.0, 0.005, 40}, 0.005, 15, -1, 0.0},
      // At 200 Hz ten intervals are 0.05 s, so the shortest gap, 0.2 s, is the bound.
      {"200 Hz, 0.19 s without samples", TOLD, {0.0, 0.005, 40, 30, 0.185}, 0.005, 15, -1, 0.0},
      {"200 Hz, 0.3 s without samples", TOLD, {0.0, 0.005, 40, 30, 0.295}, 0.005, 15, 30, 0.3},
      // At 10 Hz ten intervals are 1 s.
      {"10 Hz, 0.5 s without samples", TOLD, {0.0, 0.1, 40, 30, 0.4}, 0.1, 15, -1, 0.0},
      {"10 Hz, 1.5 s without samples", TOLD, {0.0, 0.1, 40, 30, 1.4}, 0.1, 15, 30, 1.5},
      {"negative times", TOLD, {-100.0, 0.005, 40, 30, 0.295}, 0.005, 15, 30, 0.3},
      // A gap among the first intervals does not move the median; it is told when they are
      // judged, or passed over.
      {"a gap among the first, told", TOLD, {0.0, 0.005, 40, 5, 0.5}, 0.005, 15, 15, 0.505},
      {"a gap among the first, passed over",
       PASSED_OVER,
       {0.0, 0.005, 40, 5, 0.5},
       0.005,
       15,
       -1,
       0.0},
      // A late sample adds no interval: the first intervals end a sample later.
      {"a late sample", TOLD, {0.0, 0.005, 40, -1, 0.0, 5}, 0.005, 16, -1, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SampleIntervals intervals(c.firstGaps);
    const std::vector<double> times = c.stream.times();
    int judgedAt = -1, gapEndsAt = -1;
    double gap = 0.0;
    for (std::size_t i = 0; i < times.size(); ++i) {
      const SampleIntervals::Added added = intervals.add(times[i]);
      if (added.judgedNow) judgedAt = int(i);
      if (added.gap > 0.0) {
        EXPECT_EQ(gapEndsAt, -1) << "one gap only";
        gapEndsAt = int(i);
        gap = added.gap;
      }
      if (int(i) < c.judgedAt) {
        EXPECT_TRUE(std::isnan(intervals.typicalInterval()));
      }
    }
    EXPECT_EQ(judgedAt, c.judgedAt);
    EXPECT_NEAR(intervals.typicalInterval(), c.typical, 1e-9);
    EXPECT_EQ(gapEndsAt, c.gapEndsAt);
    EXPECT_NEAR(gap, c.gap, 1e-9);
  }
}

}  // namespace
