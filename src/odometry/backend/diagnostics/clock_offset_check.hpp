#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_CLOCK_OFFSET_CHECK_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_CLOCK_OFFSET_CHECK_HPP

#include <deque>
#include <limits>
#include <optional>
#include <vector>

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
// the filter's estimate, which takes up only a few milliseconds. The turns are judged in windows
// of 1.5 s, each estimated from its own frames alone, and a new window ends every half second;
// an offset counts where three of the four windows that end now and 1.5, 3 and 4.5 s before show
// one decisively and agree on it, and it is given as the frames of the newest three windows
// together place it. An offset of some tens of milliseconds shows decisively only over longer
// windows: windows of 3 s, ending 1.5 s apart, tell an offset beyond the held one where all four
// judged show it and agree. Rolls alone (a camera without a pose fit) resolve an offset only
// over longer spans: the same rule also judges stretches of 5 s back to back. A correct rig's
// estimates wander by some tens of milliseconds where its motion tells the offset poorly (a slow
// walk whose sway mimics turning, a gyroscope bias, a slow orbit), but not decisively, nor alike
// in windows apart. Warns once, with the offset and the setting that gives it, where the offset
// so shown lies beyond LARGEST_HELD_OFFSET from the placed one: far beyond what the odometry
// tolerates (10 ms triple the error of a stereo walk). Also gives the offset beyond the placed one
// at which the rotation check compares turns: none until the windows have agreed on another one.
// Camera 0's turns only: the cameras of a rig share a clock. A camera without a pose fit (mono)
// also gives its tracks, followed over frames, for the estimate where the turns show no offset,
// or where they show the frames off the same way as the tracks but by another offset.
// Only reads; processing thread only.
class ClockOffsetCheck {
 public:
  // The offsets apart from the placed one that make the warning.
  static constexpr double LARGEST_HELD_OFFSET = 0.015;  // s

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
  // the newest window shows an offset beyond LARGEST_HELD_OFFSET from the placed one.
  bool showsOffset() const;
  // Whether the warning has been told.
  bool told() const { return warning.written(); }

 private:
  // Follows a mono camera's tracks over frames, and hands them over as they have moved enough.
  void chainTracks(double frameTime, double filterShift, const tracker::TrackerOutput &output);
  // What some evidence shows of the offset: the estimates of its turns and of its tracks, each
  // unresolved where it shows none.
  struct Shown {
    ClockOffsetEstimator::Estimate turns, tracks;
    // The one that gives the offset: the turns where they show one.
    const ClockOffsetEstimator::Estimate &offset() const { return turns.resolved ? turns : tracks; }
  };
  // Whether an estimate shows an offset.
  bool shows(const ClockOffsetEstimator::Estimate &estimate) const;
  void closeSpan(double time);
  // What the evidence of the newest spans, as many as given (or as are kept), shows.
  Shown shownBy(int newestSpans) const;
  // The offset on which the windows `apart` entries apart from the newest back agree, if at
  // least `agreeing` of them show one; `pool` gives it as the newest spans together show it.
  std::optional<double> agreedOffset(const std::deque<Shown> &judgedWindows, int apart,
                                     int agreeing, bool pool) const;
  // The windows judged together: the newest and those `apart` entries apart from it back.
  std::vector<const Shown *> judgedOf(const std::deque<Shown> &windows, int apart) const;
  // The mean offset on which the judged windows agree, every estimate they show of their turns
  // and of their tracks, if at least `agreeing` of them show one.
  std::optional<double> agreedByAll(const std::vector<const Shown *> &judged, int agreeing) const;
  // The mean offset beyond the held one on which the tracks of at least `agreeing` judged
  // windows agree, where every turn they show lies beyond the held offset the same way.
  std::optional<double> agreedByTracks(const std::vector<const Shown *> &judged,
                                       int agreeing) const;
  // The offset that the newest spans together show within AGREEMENT of `mean`, of their tracks
  // or (preferred) their turns where `turnsToo`; `mean` where they show none.
  double pooledOffset(double mean, bool turnsToo) const;
  // Takes up an offset the windows agreed on, as the one to judge turns at, and warns where it
  // lies beyond the held one. Whether there was one.
  bool tell(const std::optional<double> &agreed);

  const double configuredShift;
  const Eigen::Matrix3d imuToCamera;
  ClockOffsetEstimator estimator;
  // The tracks of a camera without a pose fit, followed over frames, and the angles of its
  // rotation fits since the chain's start.
  TrackChain chain;
  double chainTurn = 0.0;
  TurnFromTracks turnFit;
  double filterShift = 0.0;
  // The time of the newest frame of the spans before the one being gathered.
  double spanStart = -std::numeric_limits<double>::infinity();
  // The evidence of the newest spans, as many as the offset given is estimated from.
  std::deque<ClockOffsetEstimator::Evidence> spans;
  // What the windows that ended with each of the newest spans showed, as far back as the
  // windows judged together reach.
  std::deque<Shown> windows;
  // The same of the windows twice as long.
  std::deque<Shown> longWindows;
  // What the stretches of 5 s back to back showed, the newest JUDGED_WINDOWS of them.
  std::deque<Shown> stretches;
  long spansClosed = 0;
  double judged = 0.0;
  util::OnceWarning warning;
};

}  // namespace odometry

#endif
