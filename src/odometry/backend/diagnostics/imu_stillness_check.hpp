#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_IMU_STILLNESS_CHECK_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_IMU_STILLNESS_CHECK_HPP

#include <cstddef>
#include <deque>
#include <limits>
#include <string>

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
// does not turn with them. A frame counts the time the detector held the filter still since the
// frame before: a spell between two frames (some tens of milliseconds) counts too, since it sets
// the filter's velocity to zero as a longer one does.
//
// An estimate lost soon after the detector held the filter still in frames whose image moved (the
// tracker's visual stationarity), because the camera's tracks show it moving otherwise than the
// filter does, is lost by the detector: each hold sets the filter's velocity to zero, with an
// uncertainty near zero, while the rig moves, also where its turn between frames stays too small
// to count (a slow walk). A hold whose image stood still is a rest, rightly held, and no cause of
// a loss that follows. The loss names the detector, and the warning comes no later than the
// first loss that follows frames it counts, however few. Reads only; processing thread only.
class ImuStillnessCheck {
 public:
  // Held-still time in frames in which the camera moved, adding up to MISLED_SECONDS within
  // WINDOW_SECONDS, makes the warning. The frames need not come in a row: on a smooth walk the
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
  // A loss this soon after a hold is the detector's: on the walks held still in motion, the
  // losses came up to 1.4 s after the last frame held.
  static constexpr double LOSS_SECONDS = 2.0;

  // At a frame's sample, before its trackers run: how long the detector held the filter still
  // since the previous frame, and the angle the gyroscope turned since that frame.
  void startFrame(double t, double heldSeconds, double gyroscopeTurnDegrees);
  // What one camera's tracker made of the frame.
  void addCamera(const tracker::TrackerOutput &output);
  // For an estimate lost at t because the camera's tracks show it moving otherwise than the
  // filter: where the detector held the filter still within LOSS_SECONDS before in a frame whose
  // image moved, the sentence that names it, after the warning where frames it counts came
  // (written now, where it has not been); otherwise an empty text.
  std::string causeOfLoss(double t);

 private:
  struct MisledFrame {
    double t;
    double heldSeconds;
    double turnDegrees;
  };

  // Those older than WINDOW_SECONDS before t.
  void forgetBefore(double t);
  void judge();
  void warn() const;

  double frameTime = 0.0;
  double heldSeconds = 0.0;
  // The latest frame after which the detector had held the filter still while the image moved;
  // -infinity before one.
  double latestMovingHeldFrame = -std::numeric_limits<double>::infinity();
  double gyroscopeDegrees = 0.0;
  // Whether a camera has shown this frame in motion already.
  bool frameCounted = false;
  // Those of the last WINDOW_SECONDS.
  std::deque<MisledFrame> misledFrames;
  util::OnceWarning warning;
};

}  // namespace odometry

#endif
