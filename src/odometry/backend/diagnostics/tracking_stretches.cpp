/*
 * Keeps the longest stretch of TRACKING, updated at each tracking frame; a lone frame counts 0 s.
 */
#include "odometry/backend/diagnostics/tracking_stretches.hpp"

#include <algorithm>

namespace odometry {

void TrackingStretches::addFrame(double t, bool trackingNow) {
  if (trackingNow && !tracking) since = t;
  if (trackingNow) longestSeconds = std::max(longestSeconds, t - since);
  tracking = trackingNow;
}

}  // namespace odometry
