#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_TURN_MISMATCH_CAUSE_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_TURN_MISMATCH_CAUSE_HPP

#include <array>
#include <cmath>
#include <deque>

#include <Eigen/Core>

#include "odometry/backend/diagnostics/clock_offset_estimator.hpp"

namespace odometry {

// Turns are rotation vectors (axis times angle in radians).

// A camera's turn over an interval in which the gyroscope turned enough to compare the two.
struct TurningFrame {
  // Per step of the clock offset estimator's grid.
  using ClockMisfits = std::array<double, ClockOffsetEstimator::OFFSET_COUNT - 1>;

  double t;
  bool agrees;
  // Whether the turns would agree with the inverse imuToCamera, or with the gyroscope's readings
  // taken as degrees per second.
  bool agreesInverted;
  bool agreesInDegrees;
  // Whether the camera's turn is its pose fit's.
  bool posed;
  // Both turns in the camera's coordinates; the gyroscope's also in the IMU's.
  Eigen::Vector3d cameraTurn;
  Eigen::Vector3d gyroscopeTurn;
  Eigen::Vector3d imuTurn;
  // The gyroscope's turns in IMU coordinates with its interval shifted by each offset of the
  // clock offset estimator's grid, and the least misfit of the turns through imuToCamera with an
  // offset within each step of it.
  std::array<Eigen::Vector3f, ClockOffsetEstimator::OFFSET_COUNT> shiftedImuTurns;
  ClockMisfits clockMisfits;
};

// Names the mistake of the rig's setup that makes a camera's turns disagree with the gyroscope's
// in most of a few seconds' turning frames: an inverted imuToCamera, a gyroscope in degrees per
// second, or IMU axes other than the calibration's. Causes are told apart by misfits summed over
// the frames, where the noise of the fits of small turns averages out; a camera clock's offset
// may act on the turns as a fixed rotation does, so a cause is named only where no clock offset
// explains the turns as well. Stateless.
class TurnMismatchCause {
 public:
  // The noise of the camera's turn fits.
  static constexpr double FIT_NOISE = 0.03 * (M_PI / 180.0);
  // Readings in degrees per second give angles this many times too large.
  static constexpr double DEGREES_PER_RADIAN = 180.0 / M_PI;
  // The share of the turning frames that must disagree (and agree with a cause that names it).
  static constexpr double DISAGREEING_SHARE = 0.75;

  // The question that names the mistake which explains the frames, or null where none does.
  static const char *of(const std::deque<TurningFrame> &frames,
                        const Eigen::Matrix3d &imuToCamera);
  // The gyroscope's angles summed over the camera's.
  static double angleRatio(const std::deque<TurningFrame> &frames);

 private:
  // Whether one rotation fits the turns clearly better with the gyroscope's intervals shifted by
  // another clock offset than by the one judged at.
  static bool fitBetterAtAnotherOffset(const std::deque<TurningFrame> &frames);
};

}  // namespace odometry

#endif
