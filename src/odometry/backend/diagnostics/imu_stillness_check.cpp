#include "odometry/backend/diagnostics/imu_stillness_check.hpp"

#include <cmath>

#include "odometry/backend/diagnostics/camera_turn.hpp"
#include "tracker/tracker.hpp"

namespace odometry {

void ImuStillnessCheck::startFrame(double t, bool imuHoldsStill, double gyroscopeTurnDegrees) {
  frameTime = t;
  heldStill = imuHoldsStill && !warning.written();
  gyroscopeDegrees = gyroscopeTurnDegrees;
  frameCounted = false;
}

void ImuStillnessCheck::addCamera(const tracker::TrackerOutput &output) {
  if (!heldStill || frameCounted) return;
  const tracker::TrackerOutput::RotationFit &fit = output.rotation;
  if (fit.inliers < MIN_INLIERS || 2 * fit.inliers <= output.features.size()) return;
  const double turnDegrees = cameraTurn(fit.previousToCurrent).norm() * 180.0 / M_PI;
  if (turnDegrees < MOVING_TURN_DEGREES || gyroscopeDegrees < GYROSCOPE_SHARE * turnDegrees) return;
  frameCounted = true;
  misledFrames.push_back({frameTime, output.dt, turnDegrees});
  judge();
}

void ImuStillnessCheck::judge() {
  while (misledFrames.front().t <= frameTime - WINDOW_SECONDS) misledFrames.pop_front();
  double seconds = 0.0, turnDegrees = 0.0;
  for (const MisledFrame &frame : misledFrames) {
    seconds += frame.interval;
    turnDegrees += frame.turnDegrees;
  }
  if (seconds < MISLED_SECONDS) return;
  const int count = int(misledFrames.size());
  warning.warn(
      "the still-IMU detector (imuStationaryEnabled) held the rig still in %d frames (%.2f s) of "
      "the last %g s in which the camera moved: most of its tracks fit a turn of %.2f degrees a "
      "frame on average, at least %.2f in each. An IMU cannot tell constant velocity from rest: "
      "turn imuStationaryEnabled off on rigs that move smoothly (vehicles, wheeled robots, smooth "
      "hand-held or walking motion)",
      count, seconds, WINDOW_SECONDS, turnDegrees / count, MOVING_TURN_DEGREES);
  misledFrames.clear();
}

}  // namespace odometry
