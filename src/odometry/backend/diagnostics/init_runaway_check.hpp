#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_INIT_RUNAWAY_CHECK_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_INIT_RUNAWAY_CHECK_HPP

#include <limits>

namespace odometry {

// Finds that the estimate of a filter that has not left INIT ran away there. No window of the
// status judges an estimate in INIT, and one that runs away there stays INIT for good while its
// hidden speed grows without bound (a mono walk stayed so for 124 s, at 279 m/s), so the driver
// starts such a filter again. The sign is the filter's own and free of scale: its velocity
// uncertainty is beyond the level at which the status monitor loses a TRACKING estimate at once
// (twice its limit) and stays there. A filter starts with a large uncertainty (noiseInitialVel)
// and learns its velocity from its first visual updates: only the time beyond the level after it
// came within, or after its first LEARNING_SECONDS of visual updates, counts. An estimate can also
// run away with its velocity held certain (a mono walk from rest at 40 m/s after 1.5 s, its
// uncertainty within the level for 8 s): an estimate far from what the IMU gives, held as long,
// is the other sign: a velocity far from the IMU's since the rig's rest (ImuMotionSinceRest), or
// a tilt far from where the accelerometer's mean over the last second puts up (ImuTiltWindow), or
// a velocity far from the one the last second of tracks and IMU readings give (StretchRecord).
// It needs no time to learn, since the velocity is judged less twice the filter's own
// uncertainty: one still learning it may pass through such velocities with an uncertainty as
// large and come right by itself. One object per filter. Processing thread only.
class InitRunawayCheck {
 public:
  // Beyond the level for this long.
  static constexpr double SUSTAINED_SECONDS = 1.0;
  // A correct filter learns its velocity within this time of its first visual update: on the
  // status scan's correct runs its uncertainty was within the level 1.44 s after it at the latest
  // (a hand-held mono orbit), most within 0.2 s.
  static constexpr double LEARNING_SECONDS = 2.0;

  // A frame whose visual update ran: its time, whether the status is INIT there, whether the
  // update took any track, the filter's velocity uncertainty (m/s, the square root of the trace
  // of its covariance; not a number counts as beyond), the level, and whether the filter's
  // velocity and its tilt are far from the IMU's, and its velocity from the last second of tracks
  // and IMU readings. True at the frame that finds the estimate ran away, and only there.
  bool addFrame(double t, bool init, bool updated, double velocityDeviation, double lostDeviation,
                bool velocityFarFromImu = false, bool tiltFarFromImu = false,
                bool velocityFarFromStretch = false);

  // Whether it was found; by which sign; and since when the sign held.
  bool ranAway() const { return found; }
  enum class Sign { UNCERTAINTY, VELOCITY, TILT, STRETCH };
  Sign foundBy() const { return sign; }
  double beyondSince() const;

 private:
  static constexpr double NOT_ABOVE = std::numeric_limits<double>::quiet_NaN();

  bool leftInit = false;
  bool found = false;
  // The first frame whose update took a track.
  double firstFrame = NOT_ABOVE;
  // Whether the filter's velocity uncertainty has come within the level, and since when it has
  // been beyond it again.
  bool velocityLearnt = false;
  double aboveSince = NOT_ABOVE;
  // Since when the velocity and the tilt have been far from the IMU's, and the velocity from the
  // tracks'.
  double velocityFarSince = NOT_ABOVE;
  double tiltFarSince = NOT_ABOVE;
  double stretchFarSince = NOT_ABOVE;
  Sign sign = Sign::UNCERTAINTY;
};

}  // namespace odometry

#endif
