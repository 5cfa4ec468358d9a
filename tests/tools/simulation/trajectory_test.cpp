#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

#include "support/finite_difference.hpp"
#include "tools/simulation/alignment.hpp"
#include "tools/simulation/trajectory.hpp"
#include "util/geometry.hpp"

namespace {

using simulation::Trajectory;
using simulation::TrajectorySettings;
using simulation::TrajectoryState;

constexpr double DERIVATIVE_TOLERANCE = 1e-6;

Eigen::Matrix3d skew(const Eigen::Vector3d &w) {
  Eigen::Matrix3d m;
  m << 0, -w.z(), w.y(),  //
      w.z(), 0, -w.x(),   //
      -w.y(), w.x(), 0;
  return m;
}

// Time derivative of a quantity of the state, by central differences.
Eigen::VectorXd timeDerivative(const Trajectory &trajectory, double time,
                               const std::function<Eigen::VectorXd(const TrajectoryState &)> &of) {
  const auto f = [&](const Eigen::VectorXd &t) { return of(trajectory.state(t(0))); };
  return testsupport::numericalJacobian(f, Eigen::VectorXd::Constant(1, time)).col(0);
}

TrajectorySettings withStationaryStart() {
  TrajectorySettings settings;
  settings.stationaryDuration = 1.5;
  return settings;
}

TrajectorySettings orbitWithStationaryStart() {
  TrajectorySettings settings = TrajectorySettings::handHeldOrbit();
  settings.stationaryDuration = 1.5;
  return settings;
}

// Velocity, acceleration and angular velocity are the derivatives of position, velocity and
// orientation: at rest, during the ramp, at full speed and many loops on; also on a rig that
// turns four times as fast, and on the orbit.
TEST(SimulationTrajectoryTest, DerivativesAgreeWithFiniteDifferences) {
  TrajectorySettings fastTurning = withStationaryStart();
  fastTurning.rotationScale = 4.0;
  for (const TrajectorySettings &settings :
       {withStationaryStart(), fastTurning, orbitWithStationaryStart()}) {
    const Trajectory trajectory(settings);
    for (double time : {0.7, 1.9, 2.6, 3.4, 7.0, 23.3, 58.1}) {
      SCOPED_TRACE(testing::Message() << "path " << int(settings.path) << ", turning x"
                                      << settings.rotationScale << " at " << time);
      const TrajectoryState state = trajectory.state(time);
      EXPECT_TRUE(testsupport::jacobiansAgree(
          state.velocity,
          timeDerivative(trajectory, time, [](const TrajectoryState &s) { return s.position; }),
          DERIVATIVE_TOLERANCE));
      EXPECT_TRUE(testsupport::jacobiansAgree(
          state.acceleration,
          timeDerivative(trajectory, time, [](const TrajectoryState &s) { return s.velocity; }),
          DERIVATIVE_TOLERANCE));
      const Eigen::Matrix3d rotationRate = state.imuToWorld * skew(state.angularVelocity);
      EXPECT_TRUE(testsupport::jacobiansAgree(
          Eigen::Map<const Eigen::VectorXd>(rotationRate.data(), 9),
          timeDerivative(trajectory, time,
                         [](const TrajectoryState &s) {
                           return Eigen::VectorXd(
                               Eigen::Map<const Eigen::VectorXd>(s.imuToWorld.data(), 9));
                         }),
          DERIVATIVE_TOLERANCE));
    }
  }
}

TEST(SimulationTrajectoryTest, RestsDuringTheStationaryStartAndBeforeTimeZero) {
  const Trajectory trajectory(withStationaryStart());
  const TrajectoryState start = trajectory.state(0.0);
  for (double time : {-3.0, 0.0, 0.8, 1.5}) {
    const TrajectoryState state = trajectory.state(time);
    EXPECT_EQ(state.position, start.position) << time;
    EXPECT_EQ(state.imuToWorld, start.imuToWorld) << time;
    EXPECT_EQ(state.velocity, Eigen::Vector3d::Zero()) << time;
    EXPECT_EQ(state.acceleration, Eigen::Vector3d::Zero()) << time;
    EXPECT_EQ(state.angularVelocity, Eigen::Vector3d::Zero()) << time;
  }
  EXPECT_GT(trajectory.state(1.6).velocity.norm(), 0.0);

  TrajectorySettings still;
  still.speed = 0.0;
  EXPECT_EQ(Trajectory(still).state(40.0).velocity, Eigen::Vector3d::Zero());
}

// The mean speed over a loop is the one asked for; the path keeps within its bounds.
TEST(SimulationTrajectoryTest, MovesAtTheMeanSpeedWithinThePathBounds) {
  for (const TrajectorySettings &settings :
       {TrajectorySettings::walking(), TrajectorySettings::slow()}) {
    const Trajectory trajectory(settings);
    const double loop = trajectory.loopDuration();
    simulation::Positions positions;
    for (int i = 0; i <= 4000; ++i) {
      const TrajectoryState state = trajectory.state(settings.rampDuration + loop * i / 4000.0);
      positions.push_back(state.position);
      EXPECT_LE(std::abs(state.position.x()), settings.halfLength + 1e-12);
      EXPECT_LE(std::abs(state.position.y()), 0.5 * settings.width + 1e-12);
      EXPECT_LE(std::abs(state.position.z() - settings.height), settings.heightAmplitude + 1e-12);
    }
    EXPECT_NEAR(simulation::distanceTravelled(positions), settings.speed * loop,
                1e-4 * settings.speed * loop);
    // One loop returns to the same state.
    EXPECT_TRUE(positions.front().isApprox(positions.back(), 1e-9));
  }
  EXPECT_DOUBLE_EQ(TrajectorySettings::walking().speed, 1.2);
  EXPECT_DOUBLE_EQ(TrajectorySettings::slow().speed, 0.4);
}

// The orientation quaternion turns world vectors into the IMU frame; the IMU's x axis points
// along the direction of travel, up to the head turn.
TEST(SimulationTrajectoryTest, OrientationRotatesWorldIntoImuFrame) {
  const Trajectory trajectory;
  for (double time : {0.0, 5.0, 12.5, 31.0}) {
    const TrajectoryState state = trajectory.state(time);
    const Eigen::Vector4d q = state.orientation();
    EXPECT_NEAR(q.norm(), 1.0, 1e-12);
    EXPECT_GE(q(0), 0.0);
    EXPECT_TRUE(util::quaternionToRotationMatrix(q).isApprox(state.imuToWorld.transpose(), 1e-12));
    if (state.velocity.norm() > 0.5) {
      const Eigen::Vector3d forward = state.imuToWorld.col(0);
      const double angle = std::acos(forward.head<2>().normalized().dot(
          state.velocity.head<2>().normalized()));
      EXPECT_LT(angle, TrajectorySettings().headTurnAmplitude + 1e-9) << time;
    }
  }
}

// The orbit keeps its target ahead, within the head turn and the wobble of the straight line of
// sight, at the orbit's radius, and moves and turns as a hand-held camera does: 0.7 m/s on
// average, turning at 25 to 60 degrees per second most of the time.
TEST(SimulationTrajectoryTest, OrbitFacesItsTargetAtHandHeldSpeeds) {
  const TrajectorySettings settings = TrajectorySettings::handHeldOrbit();
  const Trajectory trajectory(settings);
  const double loop = trajectory.loopDuration();
  simulation::Positions positions;
  std::vector<double> turnRates;
  for (int i = 0; i <= 2000; ++i) {
    const TrajectoryState state = trajectory.state(settings.rampDuration + loop * i / 2000.0);
    positions.push_back(state.position);
    turnRates.push_back(state.angularVelocity.norm() * 180.0 / M_PI);
    const Eigen::Vector3d toTarget = settings.orbitTarget - state.position;
    EXPECT_NEAR(toTarget.head<2>().norm(), settings.orbitRadius, 1e-12);
    const double offAxis = std::acos(state.imuToWorld.col(0).dot(toTarget.normalized()));
    EXPECT_LT(offAxis, 0.15) << i;  // head turn, pitch wobble and roll: 0.05 rad each
  }
  EXPECT_NEAR(simulation::distanceTravelled(positions), settings.speed * loop,
              1e-4 * settings.speed * loop);
  EXPECT_DOUBLE_EQ(settings.speed, 0.7);
  std::sort(turnRates.begin(), turnRates.end());
  EXPECT_GT(turnRates[turnRates.size() / 4], 25.0);
  EXPECT_LT(turnRates[turnRates.size() * 9 / 10], 60.0);
}

TEST(SimulationTrajectoryTest, RejectsInvalidSettings) {
  const std::vector<std::function<void(TrajectorySettings &)>> faults = {
      [](TrajectorySettings &s) { s.speed = -1; },
      [](TrajectorySettings &s) { s.stationaryDuration = -0.1; },
      [](TrajectorySettings &s) { s.rampDuration = NAN; },
      [](TrajectorySettings &s) { s.halfLength = 0; },
      [](TrajectorySettings &s) { s.width = -2; },
      [](TrajectorySettings &s) { s.height = INFINITY; },
      [](TrajectorySettings &s) { s.heightAmplitude = -0.1; },
      [](TrajectorySettings &s) { s.rollAmplitude = NAN; },
      [](TrajectorySettings &s) { s.rotationScale = INFINITY; },
      [](TrajectorySettings &s) { s.orbitTarget.z() = NAN; },
      [](TrajectorySettings &s) { s.orbitRadius = 0; },
      [](TrajectorySettings &s) { s.orbitSweep = -0.1; },
  };
  for (const auto &fault : faults) {
    TrajectorySettings settings;
    fault(settings);
    EXPECT_THROW(Trajectory{settings}, std::invalid_argument);
  }
  TrajectorySettings instant;
  instant.rampDuration = 0;
  EXPECT_NEAR(Trajectory(instant).state(0.0).velocity.norm(), 0.0, 0.0);
  EXPECT_GT(Trajectory(instant).state(1e-6).velocity.norm(), 0.5);
}

}  // namespace
