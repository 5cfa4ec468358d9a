#ifndef QUILVANE_ODOMETRY_BACKEND_IMU_MOTION_SINCE_REST_HPP
#define QUILVANE_ODOMETRY_BACKEND_IMU_MOTION_SINCE_REST_HPP

#include <deque>
#include <limits>

#include <Eigen/Core>

#include "odometry/filter/imu_stationarity_detector.hpp"

struct Parameters;

namespace odometry {

class EKF;

// The rig's motion since the IMU last showed it at rest, from the IMU alone: the gyroscope's
// readings less their mean over the rest turn the rig's frame at that rest, the accelerometer's
// readings less their mean over the rest give the acceleration. Gravity, its setting and the
// accelerometer's bias fall out with that mean, and the gyroscope's bias with its own, so that the
// velocity and the tilt hold for some seconds whatever the rig's setup and whatever any filter
// made of it; what drifts is the bias that the rest's mean left (0.02 rad/s puts about
// 0.1 t^2 m/s into the velocity). Two uses: a filter whose velocity is far from it after a rest
// ran away, however certain it holds its velocity; and a mono filter started again in motion soon
// after a rest starts from it, instead of at rest with a tilt from one reading that the motion
// bends. No accelerometer tells a steady acceleration or motion from a rest: where it reads
// still, the rig may move (the simulated walks read still at up to 1.1 m/s), which the margins
// below cover. One object serves every filter of a session. Processing thread only.
class ImuMotionSinceRest {
 public:
  explicit ImuMotionSinceRest(const Parameters &parameters);
  ~ImuMotionSinceRest();

  // Every IMU reading the filters take, in time order.
  void addSample(double t, const Eigen::Vector3d &angularVelocity,
                 const Eigen::Vector3d &acceleration);
  // Whether a filter's velocity, in the rig's frame at time t (m/s), is further from the
  // dead-reckoned one than any drift since the rest allows: by more than `slack` and
  // SPEED_FACTOR times the sum of SPEED_MARGIN and the drift it may have gathered. False before
  // any rest and for a velocity that is not a number.
  bool velocityFarFrom(const Eigen::Vector3d &velocityInRig, double slack, double t) const;
  // Starts `filter`, new and not yet updated, at time t from the motion since a rest at most
  // SEED_SECONDS before: its tilt from the rest's gravity reading carried by the gyroscope, its
  // velocity the dead-reckoned one, uncertain by SEED_MARGIN and the drift. Returns whether it
  // did; where it did not, the filter is as it was.
  bool seed(EKF &filter, double t) const;

  bool restSeen() const { return rested; }
  double restTime() const { return lastRest; }
  double speed() const { return velocity.norm(); }
  // The rest's accelerometer mean (gravity) and the velocity since, both in the rig's frame now.
  Eigen::Vector3d restReadingNow() const { return rotation.transpose() * restAcceleration; }
  Eigen::Vector3d velocityNow() const { return rotation.transpose() * velocity; }

  static constexpr double SPEED_FACTOR = 2.0;
  // How far the dead-reckoned velocity may be off: this much (m/s; also a rest taken in a slow,
  // steady motion, or reaching into a gentle acceleration), and DRIFT_PER_SQUARE_SECOND times the
  // square of the time since the rest (a gyroscope bias of 0.02 rad/s that the rest's mean left).
  static constexpr double SPEED_MARGIN = 1.0;
  static constexpr double DRIFT_PER_SQUARE_SECOND = 0.1;
  // A start takes the motion only this soon after the rest, with a velocity uncertainty (m/s,
  // each axis) of SEED_MARGIN and SEED_DRIFT_PER_SQUARE_SECOND times the square of the time since.
  static constexpr double SEED_SECONDS = 5.0;
  static constexpr double SEED_MARGIN = 0.5;
  static constexpr double SEED_DRIFT_PER_SQUARE_SECOND = 0.1;
  // A rest is still for this long (s) at least.
  static constexpr double SHORTEST_REST_SECONDS = 0.2;
  // Within SEED_SECONDS of a rest, a stillness while the motion since gives more than this speed
  // (m/s) is a steady motion, not a rest: the simulated walks read still at up to 1.1 m/s.
  static constexpr double STEADY_MOTION_SPEED = 0.5;
  // A still accelerometer reads gravity within this share of the setting where the rig rests;
  // one that reads it in g (or far off) shows no rest the motion can start from.
  static constexpr double REST_GRAVITY_SHARE = 0.3;
  // A rest's mean turn rate (rad/s), its gyroscope's bias, is below this, and so is every reading
  // at its end (its noise). The motion since turns by the readings less that mean.
  static constexpr double REST_TURN_RATE = 0.1;
  static constexpr double LARGEST_REST_TURN_RATE = 0.3;
  // Samples further apart than this (s) leave the motion unknown.
  static constexpr double LONGEST_STEP_SECONDS = 0.1;

 private:
  struct Reading {
    Eigen::Vector3d acceleration;
    Eigen::Vector3d angularVelocity;
  };

  ImuStationarityDetector stillness;
  // The gravity setting (m/s^2).
  const double gravity;
  // The readings of the stillness window, for their means, and their sums.
  std::deque<Reading> window;
  Eigen::Vector3d windowSum = Eigen::Vector3d::Zero();
  Eigen::Vector3d turnSum = Eigen::Vector3d::Zero();
  std::size_t windowSize;
  static constexpr double NOT_STILL = std::numeric_limits<double>::quiet_NaN();

  // Since when the readings have been still.
  double stillSince = NOT_STILL;
  bool rested = false;
  double lastRest = 0.0;
  double lastTime = 0.0;
  // The accelerometer's and the gyroscope's means over the rest, in the rig's frame there.
  Eigen::Vector3d restAcceleration = Eigen::Vector3d::Zero();
  Eigen::Vector3d restTurnRate = Eigen::Vector3d::Zero();
  // The rig's frame now, in its frame at the rest, and its velocity there.
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d velocity = Eigen::Vector3d::Zero();
};

}  // namespace odometry

#endif
