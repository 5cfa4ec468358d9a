#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_CLOCK_OFFSET_CHECK_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_CLOCK_OFFSET_CHECK_HPP

#include <deque>
#include <limits>

#include "odometry/backend/diagnostics/clock_offset_estimator.hpp"
#include "odometry/backend/diagnostics/track_chain.hpp"
#include "odometry/backend/diagnostics/turn_from_tracks.hpp"
#include "util/logging.hpp"

namespace tracker {
struct TrackerOutput;
}

namespace odometry {

class GyroscopeTurn;

// Watches the offset of the camera's clock from the IMU's that the turns show (see
// ClockOffsetEstimator) against the one the frames are placed with: imuToCameraShiftSeconds plus
// the filter's estimate, which takes up only a few milliseconds. The turns are judged in
// stretches of STRETCH_SECONDS, each estimated from its own frames alone; an offset counts where
// AGREEING_STRETCHES of the last JUDGED_STRETCHES show one decisively, and every one of those
// that shows one agrees with it (the tracks of a mono walk may leave one stretch too few
// intervals to resolve). A correct rig's estimates wander by some tens of milliseconds where its
// motion tells the offset poorly (a slow walk whose sway mimics turning, a gyroscope bias, a slow
// orbit), but not decisively, nor alike in stretches apart. Warns once, with the offset and the
// setting that gives it, where the offset so shown lies beyond LARGEST_HELD_OFFSET from the
// placed one: far beyond what the odometry tolerates (10 ms triple the error of a stereo walk).
// Also gives the offset beyond the placed one at which the rotation check compares turns: none
// until the stretches have agreed on another one. Camera 0's turns only: the cameras of a rig
// share a clock. A camera without a pose fit (mono) also gives its tracks, followed over frames,
// for the estimate where the turns show no offset. Only reads; processing thread only.
class ClockOffsetCheck {
 public:
  // The offsets apart from the placed one that make the warning.
  static constexpr double LARGEST_HELD_OFFSET = 0.015;  // s
  // A stretch's estimate shows an offset when it is resolved to this (one standard deviation),
  // and, where it lies beyond the placed offset, when the placed offset leaves at least this
  // many times its misfit: where the offset is most of what keeps the turns or tracks apart, not
  // a trace in a misfit made of something else (the parallax of a translation that the fits take
  // for turning, the noise of small turns, a bias).
  static constexpr double RESOLUTION = 0.005;  // s
  static constexpr double MISFIT_RATIO = 2.0;
  // The stretches, and how far apart their offsets may lie to agree.
  static constexpr double STRETCH_SECONDS = 5.0;
  static constexpr int AGREEING_STRETCHES = 3;
  static constexpr int JUDGED_STRETCHES = 4;
  static constexpr double AGREEMENT = 0.01;  // s

  // `configuredShift` is imuToCameraShiftSeconds, `imuToCamera` camera 0's rotation from IMU
  // coordinates.
  ClockOffsetCheck(double configuredShift, const Eigen::Matrix3d &imuToCamera);

  // After every gyroscope sample.
  void update(const GyroscopeTurn &gyroscope);
  // Camera 0's fits of a frame at `frameTime` (placed with the filter's estimated shift
  // `filterShift` on top of imuToCameraShiftSeconds), and the tracks of its rotation fit where
  // the output lists them.
  void addFrame(double frameTime, double filterShift, const tracker::TrackerOutput &output);

  // The offset beyond the placed one (s, camera time minus IMU time) at which turns are compared.
  double judgedOffset() const { return judged; }
  // Whether the turns show the frames off where they are placed: the warning has been told, or
  // the newest stretch shows an offset beyond LARGEST_HELD_OFFSET from the placed one.
  bool showsOffset() const;

 private:
  // Follows a mono camera's tracks over frames, and hands them over as they have moved enough.
  void chainTracks(double frameTime, double filterShift, const tracker::TrackerOutput &output);
  // Whether a stretch's estimate shows an offset.
  bool shows(const ClockOffsetEstimator::Estimate &estimate) const;
  void closeStretch(double time);
  void judge();

  const double configuredShift;
  const Eigen::Matrix3d imuToCamera;
  ClockOffsetEstimator estimator;
  // The tracks of a camera without a pose fit, followed over frames, and the angles of its
  // rotation fits since the chain's start.
  TrackChain chain;
  double chainTurn = 0.0;
  TurnFromTracks turnFit;
  double filterShift = 0.0;
  // The time of the newest frame of the stretches before the one being estimated.
  double stretchStart = -std::numeric_limits<double>::infinity();
  // The estimates of the last JUDGED_STRETCHES stretches (unresolved where one showed none).
  std::deque<ClockOffsetEstimator::Estimate> stretches;
  double judged = 0.0;
  util::OnceWarning warning;
};

}  // namespace odometry

#endif
