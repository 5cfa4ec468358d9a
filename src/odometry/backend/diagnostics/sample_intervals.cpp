/*
 * Learns a stream's typical sample interval as the median of its first JUDGED_INTERVALS intervals,
 * then keeps it fixed and reports later intervals well beyond it as gaps.
 */
#include "odometry/backend/diagnostics/sample_intervals.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/statistics.hpp"

namespace odometry {

SampleIntervals::SampleIntervals(FirstGaps firstGaps)
    : firstGaps(firstGaps),
      latest(std::numeric_limits<double>::quiet_NaN()),
      typical(std::numeric_limits<double>::quiet_NaN()) {}

SampleIntervals::Added SampleIntervals::add(double t) {
  Added added;
  // Holds while latest is NaN too, so the first time only sets it; a repeated or earlier time is
  // dropped.
  if (!(t > latest)) {
    if (std::isnan(latest)) latest = t;
    return added;
  }
  const double interval = t - latest;
  latest = t;
  if (!std::isnan(typical)) {
    if (isGap(interval)) added.gap = interval;
    return added;
  }
  firstIntervals.push_back(interval);
  if (firstIntervals.size() < JUDGED_INTERVALS) return added;
  std::vector<double> ordered = firstIntervals;
  typical = util::medianInPlace(ordered.data(), ordered.data() + ordered.size());
  added.judgedNow = true;
  const double longest = *std::max_element(firstIntervals.begin(), firstIntervals.end());
  // This gap may have ended before t, at any of the first intervals.
  if (firstGaps == FirstGaps::TOLD && isGap(longest)) added.gap = longest;
  firstIntervals = std::vector<double>();
  return added;
}

// While typical is NaN the comparison is false: no gap.
bool SampleIntervals::isGap(double interval) const {
  return interval > std::max(GAP_INTERVALS * typical, SHORTEST_GAP);
}

}  // namespace odometry
