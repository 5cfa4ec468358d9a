#include "odometry/backend/imu_tilt_window.hpp"

#include <cmath>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

// Where the IMU puts up over its last second, on closed-form motions: a rig turning at a constant
// rate from a tilted start while it accelerates steadily in the world, whose readings are exact.
namespace {

using odometry::ImuTiltWindow;

constexpr double READINGS_PER_SECOND = 200.0;
constexpr double STANDARD_GRAVITY = 9.81;
constexpr double DEGREES_IN_A_RADIAN = 57.29577951308232;

struct SteadyMotion {
  const char *name;
  // The turn rate in the rig's frame (rad/s) and the acceleration in the world (m/s^2, z up).
  Eigen::Vector3d angularVelocity;
  Eigen::Vector3d acceleration;
  double seconds = 2.0;
  // The angle the window gives to the true up, within a degree.
  double angle = 0.0;
};

struct FedWindow {
  ImuTiltWindow window;
  // The true up in the rig's frame at the end.
  Eigen::Vector3d up;
};

void feedWindow(const SteadyMotion &m, FedWindow &fed) {
  const Eigen::Matrix3d start =
      Eigen::AngleAxisd(0.4, Eigen::Vector3d(1.0, 0.5, 0.0).normalized()).toRotationMatrix();
  const Eigen::Vector3d specificForce =
      m.acceleration + STANDARD_GRAVITY * Eigen::Vector3d::UnitZ();
  const int samples = static_cast<int>(m.seconds * READINGS_PER_SECOND);
  for (int i = 0; i <= samples; ++i) {
    const double t = i / READINGS_PER_SECOND;
    const Eigen::Vector3d turn = m.angularVelocity * t;
    Eigen::Matrix3d rigToWorld = start;
    if (turn.norm() > 0.0) {
      rigToWorld = start * Eigen::AngleAxisd(turn.norm(), turn.normalized()).toRotationMatrix();
    }
    fed.window.addSample(t, m.angularVelocity, rigToWorld.transpose() * specificForce);
    fed.up = rigToWorld.transpose() * Eigen::Vector3d::UnitZ();
  }
}

TEST(ImuTiltWindow, PutsUpWhereGravityIsWhileTheRigTurnsAndLeansWithItsAcceleration) {
  const SteadyMotion motions[] = {
      {"still, tilted", Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()},
      // Unturned, the mean of a second would lie 86 degrees off.
      {"turning at 3 rad/s across gravity", Eigen::Vector3d(3.0, 0.0, 0.0),
       Eigen::Vector3d::Zero()},
      {"turning about every axis", Eigen::Vector3d(1.0, -2.0, 1.5), Eigen::Vector3d::Zero()},
      {"a car pulling away at 3 m/s^2, turning", Eigen::Vector3d(0.0, 0.0, 0.5),
       Eigen::Vector3d(3.0, 0.0, 0.0), 2.0,
       std::atan2(3.0, STANDARD_GRAVITY) * DEGREES_IN_A_RADIAN},
      {"1.2 g sideways for a whole second", Eigen::Vector3d::Zero(),
       Eigen::Vector3d(0.0, 1.2 * STANDARD_GRAVITY, 0.0), 2.0,
       std::atan(1.2) * DEGREES_IN_A_RADIAN},
  };
  for (const SteadyMotion &m : motions) {
    SCOPED_TRACE(m.name);
    FedWindow fed;
    feedWindow(m, fed);
    EXPECT_NEAR(fed.window.angleTo(fed.up), m.angle, 1.0);
    EXPECT_EQ(fed.window.farFrom(fed.up), m.angle > ImuTiltWindow::TILT_LIMIT_DEGREES);
    // An up turned 60 degrees away from the truth is far from a still rig's readings.
    const Eigen::Vector3d turnedUp =
        Eigen::AngleAxisd(60.0 / DEGREES_IN_A_RADIAN, fed.up.unitOrthogonal()) * fed.up;
    EXPECT_NEAR(fed.window.angleTo(turnedUp), 60.0, m.angle + 1.0);
  }
}

TEST(ImuTiltWindow, SaysNothingUntilItsReadingsSpanTheWindow) {
  FedWindow fed;
  feedWindow({"half a second", Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), 0.5}, fed);
  EXPECT_TRUE(std::isnan(fed.window.angleTo(fed.up)));
  EXPECT_FALSE(fed.window.farFrom(-fed.up));
  // A gap of the samples starts the window again: still readings from 5 s on.
  int next = 0;
  const auto stillUntil = [&](double end) {
    for (; 5.0 + next / READINGS_PER_SECOND <= end; ++next) {
      fed.window.addSample(5.0 + next / READINGS_PER_SECOND, Eigen::Vector3d::Zero(),
                           STANDARD_GRAVITY * fed.up);
    }
  };
  stillUntil(5.5);
  EXPECT_TRUE(std::isnan(fed.window.angleTo(fed.up)));
  stillUntil(6.0);
  EXPECT_NEAR(fed.window.angleTo(fed.up), 0.0, 1e-6);
  EXPECT_TRUE(fed.window.farFrom(-fed.up));
}

}  // namespace
