#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_GYROSCOPE_TURN_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_GYROSCOPE_TURN_HPP

#include <Eigen/Core>

namespace odometry {

// The IMU's turn between consecutive frames from the gyroscope samples, as a rotation vector in
// IMU coordinates (the readings integrated by the trapezoidal rule: over a frame interval the
// turn is small and the product of the steps' rotations differs from it only in second order).
// The gyroscope's bias is learnt from the intervals in which the camera shows the rig at rest
// and is taken off once a quarter second of rest is known. Not thread-safe.
class GyroscopeTurn {
 public:
  // Every gyroscope sample, in time order; a reading that is not finite is skipped.
  void addSample(double t, const Eigen::Vector3d &angularVelocity);
  // Closes the interval at a frame's sample and opens the next.
  void closeInterval();

  // The closed interval's turn, less the bias when it is known.
  Eigen::Vector3d turn() const;
  double duration() const { return closedDuration; }
  // How the angular velocity changed over the closed interval (rad/s): a turn taken over an
  // interval shifted by a little time s differs from it by about s times this.
  const Eigen::Vector3d &rateChange() const { return closedRateChange; }
  bool biasKnown() const;
  // Takes the closed interval as one at rest: its mean rate goes into the bias. Once per interval
  // however often it is called; an interval that turned more than a gyroscope bias explains (an
  // image that repeats while the rig turns) is left out.
  void takeAsRest();

 private:
  double previousTime = 0.0;
  Eigen::Vector3d previousRate = Eigen::Vector3d::Zero();
  bool hasSample = false;
  Eigen::Vector3d openTurn = Eigen::Vector3d::Zero();
  double openDuration = 0.0;
  Eigen::Vector3d closedTurn = Eigen::Vector3d::Zero();
  double closedDuration = 0.0;
  Eigen::Vector3d closedRateChange = Eigen::Vector3d::Zero();
  bool closedTakenAsRest = false;
  // The reading the open interval starts with.
  Eigen::Vector3d openStartRate = Eigen::Vector3d::Zero();
  // Sums over the intervals at rest.
  Eigen::Vector3d restTurn = Eigen::Vector3d::Zero();
  double restDuration = 0.0;
};

}  // namespace odometry

#endif
