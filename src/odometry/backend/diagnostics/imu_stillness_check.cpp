/*
 * Gathers the frames in which the filter was held still although the camera turned, and warns once
 * their held time within a sliding window adds up. startFrame sets the time, held time and
 * gyroscope turn that the addCamera calls of that frame then read, so it must come first. After a
 * loss of tracking, causeOfLoss uses the same record to explain it.
 */
#include "odometry/backend/diagnostics/imu_stillness_check.hpp"

#include <cmath>
#include <cstdio>

#include "odometry/backend/diagnostics/camera_turn.hpp"
#include "tracker/tracker.hpp"

namespace odometry {

void ImuStillnessCheck::startFrame(double t, double heldSecondsSinceFrame,
                                   double gyroscopeTurnDegrees) {
  frameTime = t;
  heldSeconds = heldSecondsSinceFrame;
  gyroscopeDegrees = gyroscopeTurnDegrees;
  frameCounted = false;
}

void ImuStillnessCheck::addCamera(const tracker::TrackerOutput &output) {
  if (!(heldSeconds > 0.0)) return;
  // A rig at rest, rightly held, keeps its image still.
  if (output.moving) latestMovingHeldFrame = frameTime;
  // The first camera that passes the tests below counts the frame; a second would add the same
  // held time twice. The moving mark above is still taken from each camera.
  if (frameCounted) return;
  const tracker::TrackerOutput::RotationFit &fit = output.rotation;
  // More than half of the features must fit the turn: 40 of 80 fail, 41 pass.
  if (fit.inliers < MIN_INLIERS || 2 * fit.inliers <= output.features.size()) return;
  const double turnDegrees = cameraTurn(fit.previousToCurrent).norm() * 180.0 / M_PI;
  // The gyroscope must bear out a share of the camera's turn, or the frame is not counted.
  if (turnDegrees < MOVING_TURN_DEGREES || gyroscopeDegrees < GYROSCOPE_SHARE * turnDegrees) return;
  frameCounted = true;
  misledFrames.push_back({frameTime, heldSeconds, turnDegrees});
  judge();
}

void ImuStillnessCheck::forgetBefore(double t) {
  // Frames are stored in time order, so dropping from the front is enough; one exactly a window
  // old goes too.
  while (!misledFrames.empty() && misledFrames.front().t <= t - WINDOW_SECONDS) {
    misledFrames.pop_front();
  }
}

void ImuStillnessCheck::judge() {
  forgetBefore(frameTime);
  double seconds = 0.0;
  for (const MisledFrame &frame : misledFrames) seconds += frame.heldSeconds;
  if (seconds >= MISLED_SECONDS) warn();
}

std::string ImuStillnessCheck::causeOfLoss(double t) {
  if (t - latestMovingHeldFrame > LOSS_SECONDS) return "";
  forgetBefore(t);
  // A loss warns on a single misled frame, without the held time judge() asks for. The check for
  // empty also keeps warn() from dividing by a count of zero.
  if (!misledFrames.empty()) warn();
  char text[320];
  std::snprintf(text, sizeof text,
                "It follows frames in which the still-IMU detector (imuStationaryEnabled) held the "
                "filter still while the camera moved, the last at %.3f s: an IMU cannot tell "
                "constant velocity from rest; turn imuStationaryEnabled off on rigs that move "
                "smoothly",
                latestMovingHeldFrame);
  return text;
}

void ImuStillnessCheck::warn() const {
  if (warning.written()) return;
  double seconds = 0.0, turnDegrees = 0.0;
  for (const MisledFrame &frame : misledFrames) {
    seconds += frame.heldSeconds;
    turnDegrees += frame.turnDegrees;
  }
  const int count = int(misledFrames.size());
  warning.warn(
      "the still-IMU detector (imuStationaryEnabled) held the rig still for %.2f s in %d frame%s "
      "of the last %g s in which the camera moved: most of its tracks fit a turn of %.2f degrees "
      "a frame on average, at least %.2f in each. An IMU cannot tell constant velocity from rest: "
      "turn imuStationaryEnabled off on rigs that move smoothly (vehicles, wheeled robots, smooth "
      "hand-held or walking motion)",
      seconds, count, count == 1 ? "" : "s", WINDOW_SECONDS, turnDegrees / count,
      MOVING_TURN_DEGREES);
}

}  // namespace odometry
