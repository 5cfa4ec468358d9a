#include "odometry/backend/diagnostics/gravity_in_motion.hpp"

#include <cmath>

namespace odometry {

GravityInMotion::GravityInMotion(double gravitySetting, bool mono)
    : gravity(std::abs(gravitySetting)), mono(mono) {}

void GravityInMotion::addSample(double t, const Eigen::Vector3d &acceleration) {
  if (readings == 0) stretchStart = t;
  magnitudeSum += acceleration.norm();
  ++readings;
  if (t - stretchStart >= STRETCH_SECONDS) judgeStretch();
}

void GravityInMotion::judgeStretch() {
  const double average = magnitudeSum / readings;
  magnitudeSum = 0.0;
  readings = 0;
  // A reading that is not a number reads nothing below.
  if (!(average < (1.0 - LARGEST_OFFSET) * gravity)) {
    stretchesBelow = 0;
    averagesSum = 0.0;
    return;
  }
  ++stretchesBelow;
  averagesSum += average;
  if (stretchesBelow < STRETCHES || foundWrong) return;
  foundWrong = true;
  if (toldBefore) return;
  const double averageBelow = averagesSum / stretchesBelow;
  readingsBelowGravity.warn(
      "accelerometer readings of %.2f m/s^2 on average over %.0f s, %.0f %% below the gravity "
      "setting (%.3f m/s^2), where a rig at rest or in motion reads at least gravity on average: "
      "gravity is set too high, or the accelerometer's scale is low; %s. Set gravity to the "
      "local gravity, or give the readings with the accelerometer's scale corrected",
      averageBelow, STRETCHES * STRETCH_SECONDS, 100.0 * (1.0 - averageBelow / gravity), gravity,
      mono ? "a mono odometry takes the difference for motion, and no estimate holds so"
           : "a stereo odometry takes it in part for motion");
}

}  // namespace odometry
