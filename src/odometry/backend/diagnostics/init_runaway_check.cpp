#include "odometry/backend/diagnostics/init_runaway_check.hpp"

#include <cmath>

namespace odometry {

bool InitRunawayCheck::addFrame(double t, bool init, bool updated, double velocityDeviation,
                                double lostDeviation, bool velocityFarFromImu) {
  leftInit = leftInit || !init;
  if (leftInit || found) return false;
  if (!velocityFarFromImu) {
    farFromImuSince = NOT_ABOVE;
  } else {
    if (std::isnan(farFromImuSince)) farFromImuSince = t;
    if (t - farFromImuSince >= SUSTAINED_SECONDS) {
      found = byImu = true;
      return true;
    }
  }
  // Without tracks the velocity is unknown, not run away: the time to learn it starts with them.
  if (std::isnan(firstFrame) && updated) firstFrame = t;
  // A deviation that is not a number counts as beyond.
  if (velocityDeviation <= lostDeviation) {
    velocityLearnt = true;
    aboveSince = NOT_ABOVE;
    return false;
  }
  if (!velocityLearnt && !(t >= firstFrame + LEARNING_SECONDS)) return false;
  if (std::isnan(aboveSince)) aboveSince = t;
  found = t - aboveSince >= SUSTAINED_SECONDS;
  return found;
}

}  // namespace odometry
