#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_IMU_STILLNESS_CHECK_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_IMU_STILLNESS_CHECK_HPP

#include <cstddef>
#include <deque>

#include "util/logging.hpp"

namespace tracker {
struct TrackerOutput;
}

namespace odometry {

// Warns once when the still-IMU detector (imuStationaryEnabled), which judges from the
// accelerometer alone, holds the rig still in frames where the camera clearly moves. An
// accelerometer reads the same at rest and at constant velocity, so a rig in smooth motion (a
// vehicle, a wheeled robot, a smooth walk) is held still in spells of a few tenths of a second:
// each stops the filter's motion and skips its visual updates. The camera's motion is the
// rotation fit of its tracks between frames: it counts when most of the frame's tracks fit it, its
// angle lies far above the fit's noise at rest, and the gyroscope turned at least half as much
// (the fit takes a sideways shift for a turn too; a shift without a turn does not count). A moving
// object in view moves only some tracks, and the fit of most of them stays that of the still
// scene; one that fills most of the view moves most tracks, but the gyroscope of a rig at rest
// does not turn with them. Reads only; processing thread only.
class ImuStillnessCheck {
 public:
  // Held-still frames in which the camera moved, their frame intervals adding up to MISLED_SECONDS
  // within WINDOW_SECONDS, make the warning. They need not come in a row: on a smooth walk the
  // detector holds the rig still for 0.1 to 0.3 s at a time, every few seconds.
  static constexpr double MISLED_SECONDS = 0.5;
  static constexpr double WINDOW_SECONDS = 10.0;
  // A camera turn between frames that the rotation fit shows only in motion: at rest its angle
  // stays below 0.06 degrees on the synthetic rigs (0.5 px feature noise), while in the spells of
  // a walk it takes half a degree or more.
  static constexpr double MOVING_TURN_DEGREES = 0.25;
  // The gyroscope's share of the camera's turn over the frame interval that makes the turn the
  // rig's: in the spells of a walk it turns as much as the fit shows, at rest it reads its bias.
  static constexpr double GYROSCOPE_SHARE = 0.5;
  // A fit of fewer tracks may be of something else than the scene.
  static constexpr std::size_t MIN_INLIERS = 20;

  // At a frame's sample, before its trackers run: whether the detector holds the rig still, and
  // the angle the gyroscope turned since the previous frame.
  void startFrame(double t, bool imuHoldsStill, double gyroscopeTurnDegrees);
  // What one camera's tracker made of the frame.
  void addCamera(const tracker::TrackerOutput &output);

 private:
  struct MisledFrame {
    double t;
    double interval;
    double turnDegrees;
  };

  void judge();

  double frameTime = 0.0;
  bool heldStill = false;
  double gyroscopeDegrees = 0.0;
  // Whether a camera has shown this frame in motion already.
  bool frameCounted = false;
  // Those of the last WINDOW_SECONDS.
  std::deque<MisledFrame> misledFrames;
  util::OnceWarning warning;
};

}  // namespace odometry

#endif
