#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_CLOCK_OFFSET_CHECK_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_CLOCK_OFFSET_CHECK_HPP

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
// the filter's estimate, which takes up only a few milliseconds. Warns once, with the offset and
// the setting that gives it, where the two stay clearly apart: beyond what the estimator resolves
// on rigs without an offset, and far beyond what the odometry tolerates (a few milliseconds
// already raise its error). Also gives the offset beyond the placed one at which the rotation
// check compares turns: none until the turns have shown another one for a while. Camera 0's
// turns only: the cameras of a rig share a clock. A camera without a pose fit (mono) also gives
// its tracks, followed over frames, for the estimate where the turns show no offset. Only
// reads; processing thread only.
class ClockOffsetCheck {
 public:
  // The offsets apart from the placed one that make the warning.
  static constexpr double LARGEST_HELD_OFFSET = 0.02;  // s
  // An estimate counts when it is resolved to this (one standard deviation), and when the turns
  // leave at least this many times its misfit at the placed offset: where the offset is most of
  // what keeps the turns apart, not a trace in a misfit made of something else (the parallax of
  // a translation that the fits take for turning, the noise of small turns).
  static constexpr double RESOLUTION = 0.005;  // s
  static constexpr double MISFIT_RATIO = 2.0;
  // Where the turns show no offset so (a mono camera on a walk, whose rotation-only fits take the
  // parallax of its sideways translation for turning), its tracks over a few frames may (see
  // ClockOffsetEstimator::addTracks): their least misfit is their tracking noise, and this share
  // more at the placed offset counts.
  static constexpr double TRACK_MISFIT_RATIO = 1.1;
  // How long the estimates must show an offset, each of them, to count.
  static constexpr double SHOWN_SECONDS = 2.0;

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

 private:
  // Follows a mono camera's tracks over frames, and hands them over as they have moved enough.
  void chainTracks(double frameTime, double filterShift, const tracker::TrackerOutput &output);
  // Whether an estimate shows an offset: resolved, and where it lies beyond the placed offset,
  // explaining its misfit there as `misfitRatio` asks.
  bool shows(const ClockOffsetEstimator::Estimate &estimate, double misfitRatio) const;
  void judge(double time, const ClockOffsetEstimator::Estimate &estimate);

  const double configuredShift;
  const Eigen::Matrix3d imuToCamera;
  ClockOffsetEstimator estimator;
  // The tracks of a camera without a pose fit, followed over frames, and the angles of its
  // rotation fits since the chain's start.
  TrackChain chain;
  double chainTurn = 0.0;
  TurnFromTracks turnFit;
  double filterShift = 0.0;
  // The time of the newest frame up to which the estimate was judged.
  double judgedAt = -std::numeric_limits<double>::infinity();
  // Since when the estimates have shown (about) the offset `shown` from
  // imuToCameraShiftSeconds.
  double shownSince = 0.0;
  double shown = 0.0;
  bool showing = false;
  double judged = 0.0;
  util::OnceWarning warning;
};

}  // namespace odometry

#endif
