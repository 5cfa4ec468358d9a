/*
 * Keeps fixes in arrival order and hands one to a gyroscope step whose time falls in its window.
 * attachTo picks the fix and clears those the step has passed, add warns when the queue grows
 * long, and dropClosedBefore discards what can pair with no step from t on.
 */
#include "odometry/backend/sync/gnss_queue.hpp"

#include <algorithm>
#include <memory>

#include "odometry/backend/sync/processing_point.hpp"
#include "util/logging.hpp"

namespace odometry {
namespace {

// A fix rides on the first gyroscope sample this long after it.
constexpr double GNSS_WINDOW_SECONDS = 0.1;
// Unmatched fixes are dropped once more than this many wait.
constexpr std::size_t MAX_UNMATCHED_GNSS = 19;

// Drops the fixes for which `dropped` holds; returns how many.
template <class Predicate>
std::size_t dropWhere(std::vector<GnssSample> &fixes, Predicate dropped) {
  const std::size_t before = fixes.size();
  fixes.erase(std::remove_if(fixes.begin(), fixes.end(), dropped), fixes.end());
  return before - fixes.size();
}

}  // namespace

GnssQueue::GnssQueue(const ProcessingPoint &processing) : processing(processing) {}

void GnssQueue::add(const GnssSample &fix, std::size_t longQueueBound) {
  fixes.push_back(fix);
  if (longQueue.due(fixes.size(), longQueueBound)) {
    const auto earliest =
        std::min_element(fixes.begin(), fixes.end(),
                         [](const GnssSample &a, const GnssSample &b) { return a.t < b.t; });
    util::logWarn(
        "%zu GNSS fixes (from %.3f s) wait for the processing to reach their time "
        "(%s): give the fixes on the IMU's clock, and the IMU samples past them",
        fixes.size(), earliest->t, processing.describe().c_str());
  }
}

void GnssQueue::attachTo(SyncedSample &step) {
  const double t = step.t;
  const GnssSample *match = nullptr;
  for (const GnssSample &fix : fixes) {
    // The loop runs to the end, so the match that arrived last wins: at t = 10.05, fixes of 10.00
    // and then 9.97 both fit, and 9.97 is taken.
    if (fix.t <= t && t <= fix.t + GNSS_WINDOW_SECONDS) match = &fix;
  }
  const auto atOrBeforeTheStep = [t](const GnssSample &fix) { return fix.t <= t; };
  if (match) {
    // Copied before the drop, which shifts and erases the elements that match points into.
    step.gnss = std::make_unique<GnssSample>(*match);
    dropWhere(fixes, atOrBeforeTheStep);
  } else if (fixes.size() > MAX_UNMATCHED_GNSS && dropWhere(fixes, atOrBeforeTheStep) > 0) {
    util::logWarn("GNSS samples being ignored due to large time difference to IMU.");
  }
}

std::size_t GnssQueue::dropClosedBefore(double t) {
  // Strict, to complement the test in attachTo: a fix whose window ends exactly at t can still
  // match a step there.
  return dropWhere(fixes, [t](const GnssSample &fix) { return fix.t + GNSS_WINDOW_SECONDS < t; });
}

}  // namespace odometry
