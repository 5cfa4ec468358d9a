/*
 * Dead-reckons the rig's velocity and turn from IMU readings, starting again from zero when they
 * show a rest. addSample does the writing: it feeds a sliding window, judges from its means
 * whether the rig rests, and otherwise integrates the reading. velocityFarFrom and seed only read
 * the result, to judge a filter's velocity or to start a filter, and both answer false until a
 * rest has been seen.
 */
#include "odometry/backend/imu_motion_since_rest.hpp"

#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>

#include "commandline/parameters.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/state_layout.hpp"
#include "util/geometry.hpp"

namespace odometry {

// A buffer size below 1 or NaN becomes a window of 1 and one above 100000 is cut to that, so the
// cast is defined.
ImuMotionSinceRest::ImuMotionSinceRest(const Parameters &parameters)
    : stillness(parameters),
      gravity(parameters.odometry.gravity),
      windowSize(static_cast<std::size_t>(
          std::max(1.0, std::min(parameters.odometry.imuStationaryBufferSize, 1e5)))) {}

ImuMotionSinceRest::~ImuMotionSinceRest() = default;

void ImuMotionSinceRest::addSample(double t, const Eigen::Vector3d &angularVelocity,
                                   const Eigen::Vector3d &acceleration) {
  // A NaN added to the running sums would stay there, since subtracting it again gives NaN.
  if (!acceleration.allFinite() || !angularVelocity.allFinite()) return;
  stillness.addSample(acceleration);
  window.push_back({acceleration, angularVelocity});
  windowSum += acceleration;
  turnSum += angularVelocity;
  if (window.size() > windowSize) {
    windowSum -= window.front().acceleration;
    turnSum -= window.front().angularVelocity;
    window.pop_front();
  }
  const double dt = t - lastTime;
  lastTime = t;
  // Across a gap of the samples the motion is unknown until the next rest.
  if (dt > LONGEST_STEP_SECONDS) {
    rested = false;
    stillSince = NOT_STILL;
  }
  const double count = static_cast<double>(window.size());
  const Eigen::Vector3d mean = windowSum / count;
  // A turn moves gravity across the accelerometer only once it has turned some way: a rest is
  // also still to the gyroscope.
  const Eigen::Vector3d meanTurnRate = turnSum / count;
  const bool notTurning =
      meanTurnRate.norm() < REST_TURN_RATE && angularVelocity.norm() < LARGEST_REST_TURN_RATE;
  // With gravity 9.81 the mean may read from about 6.87 to 12.75 m/s^2.
  const bool still = stillness.isStationary() && notTurning &&
                     std::abs(mean.norm() - gravity) <= REST_GRAVITY_SHARE * gravity;
  if (!still) stillSince = NOT_STILL;
  if (still && std::isnan(stillSince)) stillSince = t;
  // A smooth motion reads still for moments (the simulated walks for 70 ms); soon after a rest,
  // a stillness while the motion since gives a speed is a steady motion.
  const bool moving = rested && t - lastRest <= SEED_SECONDS && speed() > STEADY_MOTION_SPEED;
  if (still && t - stillSince >= SHORTEST_REST_SECONDS && !moving) {
    // While the rest lasts, each sample resets the motion here, so drift counts from the last
    // still sample.
    rested = true;
    lastRest = t;
    restAcceleration = mean;
    restTurnRate = meanTurnRate;
    rotation.setIdentity();
    velocity.setZero();
    return;
  }
  if (!rested || !(dt > 0.0)) return;
  const Eigen::Vector3d turnRate = angularVelocity - restTurnRate;
  const double angle = turnRate.norm() * dt;
  if (angle > 0.0) {
    rotation = rotation * Eigen::AngleAxisd(angle, turnRate.normalized()).toRotationMatrix();
  }
  // The reading is turned into the rest's frame before the rest's mean is subtracted, so gravity
  // cancels whatever the tilt now.
  velocity += (rotation * acceleration - restAcceleration) * dt;
}

bool ImuMotionSinceRest::velocityFarFrom(const Eigen::Vector3d &velocityInRig, double slack,
                                         double t) const {
  if (!rested) return false;
  const double since = std::max(0.0, t - lastRest);
  // Three seconds after a rest this gives 2 * (1 + 0.1 * 9) = 3.8 m/s.
  const double allowed = SPEED_FACTOR * (SPEED_MARGIN + DRIFT_PER_SQUARE_SECOND * since * since);
  return (velocityInRig - velocityNow()).norm() - slack > allowed;
}

bool ImuMotionSinceRest::seed(EKF &filter, double t) const {
  const double since = t - lastRest;
  if (!rested || !(since >= 0.0 && since <= SEED_SECONDS)) return false;
  // The tilt comes first: the velocity is turned into the world frame below with the orientation
  // set here.
  filter.initializeOrientation(restReadingNow());
  EKF::Vector20d x;
  EKF::Matrix20d P;
  filter.getCoreStateAndCovariance(x, P);
  const Eigen::Matrix3d worldToImu = util::quaternionToRotationMatrix(filter.getOrientation());
  x.segment<3>(state::VELOCITY) = worldToImu.transpose() * velocityNow();
  const double deviation = SEED_MARGIN + SEED_DRIFT_PER_SQUARE_SECOND * since * since;
  P.block<3, 3>(state::VELOCITY, state::VELOCITY) =
      deviation * deviation * Eigen::Matrix3d::Identity();
  filter.setCoreStateAndCovariance(x, P);
  return true;
}

}  // namespace odometry
