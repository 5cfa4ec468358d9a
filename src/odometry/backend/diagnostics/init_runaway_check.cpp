#include "odometry/backend/diagnostics/init_runaway_check.hpp"

#include <cmath>

#include "commandline/parameters.hpp"

namespace odometry {

void InitRunawayCheck::filterStarted() {
  velocityLearnt = false;
  aboveSince = NOT_ABOVE;
}

void InitRunawayCheck::addFrame(double t, bool init, double velocityDeviation,
                                double lostDeviation, double speed) {
  leftInit = leftInit || !init;
  if (leftInit || parameters.odometry.resetUntilInitSucceeds || warning.written()) return;
  // A deviation that is not a number counts as beyond.
  if (velocityDeviation <= lostDeviation) {
    velocityLearnt = true;
    aboveSince = NOT_ABOVE;
    return;
  }
  if (!velocityLearnt) return;
  if (std::isnan(aboveSince)) aboveSince = t;
  if (t - aboveSince < SUSTAINED_SECONDS) return;
  warning.warn(
      "the estimate ran away in INIT at %.3f s: its velocity uncertainty has been above %.1f m/s "
      "since %.3f s (%.1f m/s now), at an estimated speed of %.1f m/s, and the odometry does not "
      "leave INIT so. Set resetUntilInitSucceeds: true, which restarts the odometry while it "
      "stays in INIT",
      t, lostDeviation, aboveSince, velocityDeviation, speed);
}

}  // namespace odometry
