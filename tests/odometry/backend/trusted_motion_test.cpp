#include "odometry/backend/trusted_motion.hpp"

#include <limits>
#include <memory>

#include <gtest/gtest.h>
#include <Eigen/Core>

#include "commandline/parameters.hpp"
#include "odometry/backend/tracking_status_monitor.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/state_layout.hpp"

// The last trusted state carried on by the IMU, against the closed form of a constant
// acceleration, and what it tells of the velocity of another filter.
namespace {

using odometry::EKF;
using odometry::TrustedMotion;

constexpr double RATE = 200.0;

// A level filter at rest at time 0 that knows its velocity to `velocityDeviation` (m/s, as the
// filter keeps it) on each axis, moving at `velocity`.
std::unique_ptr<EKF> levelFilter(const Parameters &parameters, const Eigen::Vector3d &velocity,
                                 double velocityDeviation) {
  std::unique_ptr<EKF> filter = EKF::build(parameters);
  filter->initializeOrientation(Eigen::Vector3d(0.0, 0.0, parameters.odometry.gravity));
  filter->setTime(0.0);
  Eigen::VectorXd x = filter->getState();
  x.segment<3>(odometry::state::VELOCITY) = velocity;
  filter->setState(x);
  // One that has tracked knows its tilt and biases far better than one just started, whose tilt
  // alone would leave the velocity unknown within a second.
  Eigen::MatrixXd P = 1e-6 * filter->getCovariance();
  P.block<3, 3>(odometry::state::VELOCITY, odometry::state::VELOCITY) =
      velocityDeviation * velocityDeviation * Eigen::Matrix3d::Identity();
  filter->setCovariance(P);
  return filter;
}

class TrustedMotionTest : public ::testing::Test {
 protected:
  TrustedMotionTest() { parameters.odometry.cameraTrailLength = 4; }

  // The level rig accelerating along x at `acceleration` for `seconds` from rest, as its IMU reads
  // it (the specific force, gravity up).
  void accelerate(TrustedMotion &motion, double acceleration, double seconds) {
    const Eigen::Vector3d reading(acceleration, 0.0, parameters.odometry.gravity);
    for (int i = 1; i <= static_cast<int>(seconds * RATE); ++i) {
      motion.predict(Eigen::Vector3d::Zero(), reading, i / RATE);
    }
  }

  double limit() const { return odometry::runawayVelocityDeviation(parameters); }

  Parameters parameters;
};

TEST_F(TrustedMotionTest, NothingHeldTellsNothing) {
  TrustedMotion motion(parameters);
  const auto filter = levelFilter(parameters, Eigen::Vector3d(5.0, 0.0, 0.0), 0.01);
  accelerate(motion, 1.0, 0.5);
  EXPECT_FALSE(motion.disagreesWith(*filter, limit()));
}

// From rest at 1 m/s^2 for 1 s the rig moves at 1 m/s: a filter that holds that agrees, one that
// holds a tenth of it, as sure of it, does not; a distrusted state, or one whose uncertainty is
// beyond the limit, tells neither.
TEST_F(TrustedMotionTest, CarriesTheVelocityOnByTheImu) {
  struct Row {
    const char *name;
    double speed;      // of the other filter, along x
    double deviation;  // its velocity uncertainty
    bool distrusted;
    double limitShare;  // of the status monitor's velocity limit
    bool disagrees;
    // The samples stop for this long (s) at 0.5 s, to come again before 1 s: the rig's
    // accelerations then are unknown.
    double gap = 0.0;
  };
  const Row rows[] = {
      {"the speed the IMU gives", 1.0, 0.05, false, 1.0, false},
      {"a tenth of it", 0.1, 0.05, false, 1.0, true},
      {"a tenth, unsure", 0.1, 3.0, false, 1.0, false},
      {"twice it", 2.0, 0.05, false, 1.0, true},
      {"a tenth, against a distrusted state", 0.1, 0.05, true, 1.0, false},
      {"a tenth, against a state beyond the limit", 0.1, 0.05, false, 1e-3, false},
      {"a tenth, after a gap of 0.05 s in the samples", 0.1, 0.05, false, 1.0, true, 0.05},
      {"a tenth, after a gap of 0.4 s in the samples", 0.1, 0.05, false, 1.0, false, 0.4},
  };
  for (const Row &row : rows) {
    TrustedMotion motion(parameters);
    const auto trusted = levelFilter(parameters, Eigen::Vector3d::Zero(), 0.05);
    motion.trust(*trusted, 0.0, 0.0);
    const Eigen::Vector3d reading(1.0, 0.0, parameters.odometry.gravity);
    for (int i = 1; i <= static_cast<int>(RATE); ++i) {
      const double t = i / RATE;
      if (t > 0.5 && t < 0.5 + row.gap) continue;
      motion.predict(Eigen::Vector3d::Zero(), reading, t);
    }
    if (row.distrusted) motion.distrust();
    const auto other = levelFilter(parameters, Eigen::Vector3d(row.speed, 0.0, 0.0), row.deviation);
    EXPECT_EQ(motion.disagreesWith(*other, row.limitShare * limit()), row.disagrees) << row.name;
  }
}

// Trusting a state again replaces the one held, with its time.
TEST_F(TrustedMotionTest, TrustReplacesWhatWasHeld) {
  TrustedMotion motion(parameters);
  motion.trust(*levelFilter(parameters, Eigen::Vector3d::Zero(), 0.05), 0.0, 0.0);
  accelerate(motion, 1.0, 1.0);
  const auto moving = levelFilter(parameters, Eigen::Vector3d(1.0, 0.0, 0.0), 0.05);
  motion.trust(*moving, 0.0, 0.0);
  EXPECT_FALSE(motion.disagreesWith(*moving, limit()));
  EXPECT_TRUE(motion.disagreesWith(*levelFilter(parameters, Eigen::Vector3d::Zero(), 0.05), limit()));
}

// A filter started again from the state offered takes its motion, as the IMU carried it on (from
// rest at 1 m/s^2 for 1 s: 1 m/s along x), with that state's uncertainty of the velocity, and
// keeps its own position. A state not offered, distrusted since, or whose offer a start took
// already leaves the new filter as it was.
TEST_F(TrustedMotionTest, SeedsANewFilterOnceWithTheMotionOffered) {
  struct Row {
    const char *name;
    bool offered, distrusted, seededBefore;
    bool seeds;
  };
  const Row rows[] = {
      {"a state offered", true, false, false, true},
      {"a state held, not offered", false, false, false, false},
      {"a state offered, then distrusted", true, true, false, false},
      {"a state that seeded a start already", true, false, true, false},
  };
  for (const Row &row : rows) {
    TrustedMotion motion(parameters);
    const auto trusted = levelFilter(parameters, Eigen::Vector3d::Zero(), 0.05);
    motion.trust(*trusted, 0.0, 0.0);
    accelerate(motion, 1.0, 1.0);
    if (row.offered) motion.offerAsSeed();
    if (row.distrusted) motion.distrust();
    if (row.seededBefore) {
      std::unique_ptr<EKF> earlier = EKF::build(parameters);
      ASSERT_TRUE(motion.seed(*earlier)) << row.name;
    }
    std::unique_ptr<EKF> fresh = EKF::build(parameters);
    fresh->initializeOrientation(Eigen::Vector3d(0.0, 0.1, parameters.odometry.gravity));
    const Eigen::VectorXd freshState = fresh->getState();
    const Eigen::MatrixXd freshCovariance = fresh->getCovariance();
    EXPECT_EQ(motion.seed(*fresh), row.seeds) << row.name;
    if (!row.seeds) {
      EXPECT_EQ(fresh->getState(), freshState) << row.name;
      EXPECT_EQ(fresh->getCovariance(), freshCovariance) << row.name;
      continue;
    }
    EXPECT_TRUE(fresh->getVelocity().isApprox(Eigen::Vector3d(1.0, 0.0, 0.0), 1e-6))
        << fresh->getVelocity().transpose();
    EXPECT_TRUE(fresh->getOrientation().isApprox(trusted->getOrientation(), 1e-9));
    const Eigen::MatrixXd covariance = fresh->getCovariance();
    constexpr int V = odometry::state::VELOCITY, P = odometry::state::POSITION;
    const Eigen::Matrix3d velocityCovariance = covariance.block<3, 3>(V, V);
    EXPECT_GT(velocityCovariance.trace(), 3 * 0.05 * 0.05);
    const Eigen::Matrix3d positionCovariance = covariance.block<3, 3>(P, P);
    EXPECT_EQ(positionCovariance, (freshCovariance.block<3, 3>(P, P)));
    EXPECT_EQ(fresh->getPosition(), freshState.segment<3>(P));
    const Eigen::Matrix<double, 3, 17> ties = covariance.block<3, 17>(P, V);
    EXPECT_TRUE(ties.isZero());
  }
}

// The points of a restarted mono filter whose scale collapsed lie several times nearer than those
// of the last trusted frame; a view that changed less is no sign. A frame without points says
// nothing, and neither does a state distrusted or trusted without points; a later trust with
// points replaces the distance, one without keeps it.
TEST_F(TrustedMotionTest, TellsAScaleFromTheDistanceOfTheScene) {
  struct Row {
    const char *name;
    double heldDepth;  // of the trusted frame, 0: no points
    bool distrusted;
    double depth;  // of the frame judged
    bool differs;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Row rows[] = {
      {"the same distance", 5.0, false, 5.0, false},
      {"twice as far", 5.0, false, 10.0, false},
      {"half as far", 5.0, false, 2.5, false},
      {"a quarter as far (a collapsed scale)", 5.0, false, 1.2, true},
      {"four times as far", 5.0, false, 20.0, true},
      {"no points in the frame", 5.0, false, 0.0, false},
      {"a distance that is not a number", 5.0, false, nan, true},
      {"trusted without points", 0.0, false, 1.2, false},
      {"distrusted", 5.0, true, 1.2, false},
  };
  for (const Row &row : rows) {
    TrustedMotion motion(parameters);
    const auto trusted = levelFilter(parameters, Eigen::Vector3d::Zero(), 0.05);
    motion.trust(*trusted, 0.0, row.heldDepth);
    if (row.distrusted) motion.distrust();
    EXPECT_EQ(motion.sceneDepthDiffers(row.depth), row.differs) << row.name;
  }
  TrustedMotion motion(parameters);
  const auto trusted = levelFilter(parameters, Eigen::Vector3d::Zero(), 0.05);
  motion.trust(*trusted, 0.0, 5.0);
  motion.trust(*trusted, 0.1, 0.0);
  EXPECT_TRUE(motion.sceneDepthDiffers(1.2)) << "kept";
  motion.trust(*trusted, 0.2, 1.0);
  EXPECT_FALSE(motion.sceneDepthDiffers(1.2)) << "replaced";
}

}  // namespace
