#include "odometry/backend/diagnostics/init_runaway_check.hpp"

#include <cmath>
#include <limits>

namespace odometry {
namespace {

// Whether a sign of the IMU has held for SUSTAINED_SECONDS at t; `since` keeps when it began.
bool heldSince(bool far, double &since, double t) {
  if (!far) {
    since = std::numeric_limits<double>::quiet_NaN();
    return false;
  }
  if (std::isnan(since)) since = t;
  return t - since >= InitRunawayCheck::SUSTAINED_SECONDS;
}

}  // namespace

bool InitRunawayCheck::addFrame(double t, bool init, bool updated, double velocityDeviation,
                                double lostDeviation, bool velocityFarFromImu, bool tiltFarFromImu,
                                bool velocityFarFromStretch) {
  leftInit = leftInit || !init;
  if (leftInit || found) return false;
  const bool velocityHeld = heldSince(velocityFarFromImu, velocityFarSince, t);
  const bool tiltHeld = heldSince(tiltFarFromImu, tiltFarSince, t);
  const bool stretchHeld = heldSince(velocityFarFromStretch, stretchFarSince, t);
  if (velocityHeld || tiltHeld || stretchHeld) {
    found = true;
    sign = velocityHeld ? Sign::VELOCITY : tiltHeld ? Sign::TILT : Sign::STRETCH;
    return true;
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

double InitRunawayCheck::beyondSince() const {
  switch (sign) {
    case Sign::VELOCITY:
      return velocityFarSince;
    case Sign::TILT:
      return tiltFarSince;
    case Sign::STRETCH:
      return stretchFarSince;
    case Sign::UNCERTAINTY:
      break;
  }
  return aboveSince;
}

}  // namespace odometry
