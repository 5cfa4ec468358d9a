#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_SAMPLE_INTERVALS_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_SAMPLE_INTERVALS_HPP

#include <cstddef>
#include <vector>

namespace odometry {

// The typical interval of a stream of sample times and its gaps. The typical interval is the
// median of the first JUDGED_INTERVALS intervals: a pause or a late sample among them does not
// move it. A gap is an interval of GAP_INTERVALS typical ones and at least SHORTEST_GAP seconds:
// jitter and the odd lost sample stay far below. Intervals count from the latest time so far, so a
// sample that comes a little out of order adds none. Not thread-safe.
class SampleIntervals {
 public:
  static constexpr std::size_t JUDGED_INTERVALS = 15;
  static constexpr double GAP_INTERVALS = 10.0;
  static constexpr double SHORTEST_GAP = 0.2;  // s

  // Whether a gap among the first intervals is told when they are judged.
  enum class FirstGaps { TOLD, PASSED_OVER };
  explicit SampleIntervals(FirstGaps firstGaps);

  struct Added {
    // The time completed the first intervals: the typical interval is known from it on.
    bool judgedNow = false;
    // The gap that the time ends (or, judged now and told, the longest of the first intervals
    // where it is one), 0 where there is none.
    double gap = 0.0;
  };
  Added add(double t);
  // In the unit of the times; NaN until the first intervals are judged.
  double typicalInterval() const { return typical; }

 private:
  bool isGap(double interval) const;

  const FirstGaps firstGaps;
  double latest;
  std::vector<double> firstIntervals;
  double typical;
};

}  // namespace odometry

#endif
