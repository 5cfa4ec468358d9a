#include "odometry/backend/imu_motion_since_rest.hpp"

#include <cmath>
#include <memory>
#include <random>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "commandline/parameters.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/state_layout.hpp"
#include "util/geometry.hpp"

// The motion the IMU alone gives since the rig's last rest, on readings of closed-form motions: a
// second at rest, then an acceleration a (1 - cos(2 pi t / 1 s)) along a fixed direction of the
// rest's frame while the rig turns at a constant rate, which after whole seconds gives the speed
// |a| t. The gravity reading of the rest, whatever it is, falls out. (A constant acceleration
// without a turn reads as a still, tilted rig: no accelerometer tells them apart.)
namespace {

using odometry::EKF;
using odometry::ImuMotionSinceRest;

constexpr double RATE = 200.0;
constexpr double REST_SECONDS = 1.0;
constexpr double MOTION_SECONDS = 2.0;
constexpr double PERIOD_SECONDS = 1.0;

struct Motion {
  const char *name;
  // The accelerometer's reading at rest (gravity, its tilt and the bias), in the rest's frame.
  Eigen::Vector3d restReading;
  // The mean acceleration after the rest, in the rest's frame, and the turn rate, in the rig's.
  Eigen::Vector3d acceleration;
  Eigen::Vector3d angularVelocity;
  double gravitySetting = 9.81;
  // Seconds of a steady motion (no acceleration, no turn) after the acceleration.
  double steadySeconds = 0.0;
  // Added to every gyroscope reading, the rest's included.
  Eigen::Vector3d gyroscopeBias = Eigen::Vector3d::Zero();
};

struct Fed {
  std::unique_ptr<ImuMotionSinceRest> motion;
  double end = 0.0;
  // The rig's frame at the end in the rest's frame, and its velocity there.
  Eigen::Matrix3d rigToRest = Eigen::Matrix3d::Identity();
  Eigen::Vector3d velocity = Eigen::Vector3d::Zero();
};

// Feeds the rest and the motion, with a little noise (a noiseless rest is no rest to the
// stillness test).
Fed feed(const Motion &m, const Parameters &parameters) {
  Fed fed;
  fed.motion = std::make_unique<ImuMotionSinceRest>(parameters);
  std::mt19937 draw(7);
  std::normal_distribution<double> noise(0.0, 0.005);
  const auto noisy = [&](Eigen::Vector3d v) {
    for (int axis = 0; axis < 3; ++axis) v(axis) += noise(draw);
    return v;
  };
  const int restSamples = static_cast<int>(REST_SECONDS * RATE);
  const int motionSamples = static_cast<int>(MOTION_SECONDS * RATE);
  const int steadySamples = static_cast<int>(m.steadySeconds * RATE);
  for (int i = 0; i < restSamples; ++i) {
    fed.motion->addSample(i / RATE, m.gyroscopeBias, noisy(m.restReading));
  }
  const auto turned = [&](double elapsed) -> Eigen::Matrix3d {
    if (m.angularVelocity.isZero()) return Eigen::Matrix3d::Identity();
    return Eigen::AngleAxisd(m.angularVelocity.norm() * elapsed, m.angularVelocity.normalized())
        .toRotationMatrix();
  };
  for (int i = 1; i <= motionSamples + steadySamples; ++i) {
    const double elapsed = std::min(i, motionSamples) / RATE;
    fed.end = (restSamples - 1 + i) / RATE;
    fed.rigToRest = turned(elapsed);
    const double acceleration =
        i > motionSamples ? 0.0 : 1.0 - std::cos(2.0 * M_PI * elapsed / PERIOD_SECONDS);
    const Eigen::Vector3d reading =
        fed.rigToRest.transpose() * (acceleration * m.acceleration + m.restReading);
    const Eigen::Vector3d turnRate =
        i > motionSamples ? Eigen::Vector3d::Zero() : m.angularVelocity;
    fed.motion->addSample(fed.end, turnRate + m.gyroscopeBias, noisy(reading));
  }
  fed.velocity = m.acceleration * MOTION_SECONDS;
  return fed;
}

Fed feed(const Motion &m) {
  Parameters parameters;
  parameters.odometry.gravity = m.gravitySetting;
  return feed(m, parameters);
}

const Eigen::Vector3d TILTED(0.8, -0.5, 9.75);

Motion withGyroscopeBias(Motion m, const Eigen::Vector3d &bias) {
  m.gyroscopeBias = bias;
  return m;
}

TEST(ImuMotionSinceRest, GivesTheMotionOfClosedFormMotionsSinceTheRest) {
  const Motion motions[] = {
      {"straight ahead", {0.0, 0.0, 9.81}, {0.5, 0.0, 0.0}, Eigen::Vector3d::Zero()},
      {"tilted, turning", TILTED, {0.3, 0.4, 0.0}, {0.2, -0.4, 1.0}},
      {"up and sideways, turning fast", TILTED, {0.0, 0.3, 0.4}, {2.0, 1.0, -1.5}},
      {"gravity set 10 % high", TILTED, {0.5, 0.0, 0.0}, {0.0, 0.0, 0.5}, 10.79},
      // Reads still, at 1 m/s: no rest so soon after one.
      {"then steady for a second", TILTED, {0.5, 0.0, 0.0}, {0.0, 0.0, 0.5}, 9.81, 1.0},
      // Five times a consumer gyroscope's: the rest's mean takes it out.
      withGyroscopeBias({"gyroscope bias 0.05 rad/s", TILTED, {0.3, 0.4, 0.0}, {0.2, -0.4, 1.0}},
                        {0.03, -0.03, 0.03}),
  };
  for (const Motion &m : motions) {
    SCOPED_TRACE(m.name);
    const Fed fed = feed(m);
    const ImuMotionSinceRest &motion = *fed.motion;
    ASSERT_TRUE(motion.restSeen());
    // The last still window may reach a little into the motion, while it accelerates gently.
    EXPECT_NEAR(motion.restTime(), REST_SECONDS, 0.25);
    const double trueSpeed = fed.velocity.norm();
    EXPECT_NEAR(motion.speed(), trueSpeed, 0.05 * trueSpeed);
    const Eigen::Vector3d velocityNow = fed.rigToRest.transpose() * fed.velocity;
    EXPECT_LT((motion.velocityNow() - velocityNow).norm(), 0.05 * trueSpeed);
    const Eigen::Vector3d readingNow = fed.rigToRest.transpose() * m.restReading;
    EXPECT_LT((motion.restReadingNow() - readingNow).norm(), 0.01 * readingNow.norm());
    // A velocity more than 2 x (1 m/s + 0.1 m/s^3 x t^2 since the rest) from the true one, and
    // the slack given, is far from it, whichever way.
    const double since = fed.end - motion.restTime();
    const double allowed = 2.0 * (1.0 + 0.1 * since * since);
    for (const Eigen::Vector3d &way : {velocityNow.normalized(), Eigen::Vector3d(-0.6, 0.0, 0.8)}) {
      EXPECT_FALSE(motion.velocityFarFrom(velocityNow + (allowed - 0.2) * way, 0.0, fed.end));
      EXPECT_TRUE(motion.velocityFarFrom(velocityNow + (allowed + 0.2) * way, 0.0, fed.end));
      EXPECT_FALSE(motion.velocityFarFrom(velocityNow + (allowed + 0.2) * way, 0.4, fed.end));
    }
  }
}

// An accelerometer in g reads a tenth of the gravity setting: still as it is, it shows no rest,
// and no velocity is judged against it.
TEST(ImuMotionSinceRest, SeesNoRestWhereTheAccelerometerIsFarOffTheGravitySetting) {
  const Motion inG{"in g", {0.0, 0.0, 1.0}, {0.05, 0.0, 0.0}, {0.0, 0.0, 0.5}};
  const Fed fed = feed(inG);
  EXPECT_FALSE(fed.motion->restSeen());
  EXPECT_FALSE(fed.motion->velocityFarFrom(Eigen::Vector3d(100.0, 0.0, 0.0), 0.0,
                                           REST_SECONDS + MOTION_SECONDS));
}

// Across a gap of the samples the motion is unknown: nothing is judged or seeded from it.
TEST(ImuMotionSinceRest, KnowsNoMotionAcrossAGapOfTheSamples) {
  Parameters parameters;
  const Motion turning{"tilted, turning", TILTED, {0.3, 0.4, 0.0}, {0.2, -0.4, 1.0}};
  Fed fed = feed(turning, parameters);
  const double after = fed.end + 0.5;
  fed.motion->addSample(after, turning.angularVelocity, TILTED);
  EXPECT_FALSE(fed.motion->restSeen());
  EXPECT_FALSE(fed.motion->velocityFarFrom(Eigen::Vector3d(100.0, 0.0, 0.0), 0.0, after));
  std::unique_ptr<EKF> filter = EKF::build(parameters);
  EXPECT_FALSE(fed.motion->seed(*filter, after));
}

// A new filter seeded soon after the rest stands as the rig does: gravity along the rest's reading
// turned into the rig's frame now, and the velocity, seen from the rig, the one since the rest,
// with an uncertainty that grows with the time since. Long after the rest it is left alone.
TEST(ImuMotionSinceRest, SeedsANewFilterWithTheTiltAndVelocitySinceTheRest) {
  Parameters parameters;
  const Motion turning{"tilted, turning", TILTED, {0.3, 0.4, 0.0}, {0.2, -0.4, 1.0}};
  const Fed fed = feed(turning, parameters);
  std::unique_ptr<EKF> filter = EKF::build(parameters);
  ASSERT_TRUE(fed.motion->seed(*filter, fed.end));
  const Eigen::Matrix3d worldToImu = util::quaternionToRotationMatrix(filter->getOrientation());
  const Eigen::Vector3d up = worldToImu * Eigen::Vector3d::UnitZ();
  const Eigen::Vector3d readingNow = fed.rigToRest.transpose() * turning.restReading;
  EXPECT_LT((up - readingNow.normalized()).norm(), 0.01);
  const Eigen::Vector3d velocityNow = fed.rigToRest.transpose() * fed.velocity;
  EXPECT_LT((worldToImu * filter->getVelocity() - velocityNow).norm(), 0.05 * velocityNow.norm());
  const double since = fed.end - fed.motion->restTime();
  const double deviation = ImuMotionSinceRest::SEED_MARGIN +
                           ImuMotionSinceRest::SEED_DRIFT_PER_SQUARE_SECOND * since * since;
  const Eigen::Matrix3d velocityCovariance =
      filter->getCovariance().block<3, 3>(odometry::state::VELOCITY, odometry::state::VELOCITY);
  EXPECT_TRUE(velocityCovariance.isApprox(deviation * deviation * Eigen::Matrix3d::Identity()));

  std::unique_ptr<EKF> late = EKF::build(parameters);
  const Eigen::VectorXd before = late->getState();
  const double tooLate = fed.motion->restTime() + ImuMotionSinceRest::SEED_SECONDS + 0.1;
  EXPECT_FALSE(fed.motion->seed(*late, tooLate));
  EXPECT_EQ(late->getState(), before);
}

}  // namespace
