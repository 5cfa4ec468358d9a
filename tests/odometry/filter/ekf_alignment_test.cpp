/*
 * Exercises the two ways of setting the filter's pose from outside: a first accelerometer reading
 * that fixes the tilt, and a rigid move that puts a chosen pose at a given place. The alignment
 * tests start from a random state and full covariance, save copies, and compare after the call.
 * Index -1 means the current pose and 0 to 2 the trail poses. Input that is refused must leave
 * state and covariance as they were, whether the refusal is an exception or a warning on stderr.
 */
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"
#include "odometry/filter/ekf.hpp"
#include "ekf_test_helpers.hpp"
#include "util/geometry.hpp"

namespace {

using odometry::EKF;

Eigen::Matrix3d rotation(const Eigen::Vector4d &q) {
  return util::quaternionToRotationMatrix(q);
}

TEST(EkfStart, OrientationFromTheFirstAccelerometerReading) {
  const Parameters parameters = ekftest::parametersWithTrail(2);
  const Eigen::Vector3d up(0, 0, 1);
  // The tolerance bounds the distance between unit vectors. The last reading is only about 1e-8
  // rad from straight down, so it is handled as exactly opposite and the result misses by that
  // angle. The 2e-6 leaves room for the whole 1.4e-6 zone.
  struct Case {
    Eigen::Vector3d acc;
    double tolerance;
  };
  // Within 1e-12 of opposite to up (an angle of 1.4e-6) the reading counts as opposite.
  for (const Case &c :
       {Case{{0, 0, 9.81}, 1e-15}, Case{{9.81, 0, 0}, 1e-15}, Case{{0, -9.81, 0}, 1e-15},
        Case{{1, 2, 9}, 1e-15}, Case{{-3, 1, -5}, 1e-15}, Case{{0, 0, -9.81}, 1e-15},
        Case{{1e-7, 0, -9.81}, 2e-6}}) {
    const auto ekf = EKF::build(parameters);
    ekf->initializeOrientation(c.acc);
    const Eigen::Vector4d q = ekf->getOrientation();
    EXPECT_NEAR(q.norm(), 1.0, 1e-15) << c.acc.transpose();
    // The world-to-IMU rotation takes the up direction onto the measured specific force.
    EXPECT_LT((rotation(q) * up - c.acc.normalized()).norm(), c.tolerance) << c.acc.transpose();
    // The trail orientations are set too, to exactly the same quaternion, so no trail pose keeps
    // the identity it was built with.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(ekf->getPoseTrailOrientation(i), q);
    EXPECT_EQ(ekf->getPosition(), Eigen::Vector3d::Zero());
  }
  const auto level = EKF::build(parameters);
  level->initializeOrientation(Eigen::Vector3d(0, 0, 9.81));
  EXPECT_EQ(level->getOrientation(), Eigen::Vector4d(1, 0, 0, 0));
  // Upside down: a half turn about a horizontal axis.
  const auto flipped = EKF::build(parameters);
  flipped->initializeOrientation(Eigen::Vector3d(0, 0, -9.81));
  // The scalar part comes first. Zero there means a half turn, and a zero z part keeps the axis
  // horizontal.
  EXPECT_NEAR(flipped->getOrientation()(0), 0.0, 1e-15);
  EXPECT_NEAR(flipped->getOrientation()(3), 0.0, 1e-15);
}

TEST(EkfStart, OrientationVarianceWithAndWithoutGnss) {
  for (const bool useGnss : {false, true}) {
    Parameters parameters = ekftest::parametersWithTrail(1);
    parameters.odometry.useGnss = useGnss;
    const auto ekf = EKF::build(parameters);
    std::mt19937 rng(41);
    // A full random covariance shows that only the 4x4 orientation block is replaced: its
    // correlations with the other states are expected to stay as they were. 27 is 20 core entries
    // plus one trail pose of 7.
    const Eigen::MatrixXd P = ekftest::randomCovariance(27, 1.0, rng);
    ekf->setCovariance(P);
    ekf->initializeOrientation(Eigen::Vector3d(1, 2, 9));

    const double variance = std::pow(parameters.odometry.noiseInitialOri * 100.0, 2);
    Eigen::MatrixXd expected = P;
    // Gravity fixes the tilt but not the heading. The last quaternion component gets zero variance
    // without GNSS, and the same variance as the others with it.
    expected.block(6, 6, 4, 4) =
        Eigen::Vector4d(variance, variance, variance, useGnss ? variance : 0.0).asDiagonal();
    EXPECT_TRUE(ekf->getCovariance().isApprox(expected, 1e-15)) << useGnss;
  }
}

TEST(EkfStart, NonFiniteReadingLeavesTheFilterAlone) {
  const Parameters parameters = ekftest::parametersWithTrail(1);
  const auto ekf = EKF::build(parameters);
  const auto fresh = EKF::build(parameters);
  testing::internal::CaptureStderr();
  // Normalising this vector would give a quaternion of NaNs, so the reading is dropped with a
  // message and no exception. An untouched filter from the same parameters serves as the
  // reference.
  ekf->initializeOrientation(Eigen::Vector3d(0, std::numeric_limits<double>::quiet_NaN(), 9.8));
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ekf->getState(), fresh->getState());
  EXPECT_EQ(ekf->getCovariance(), fresh->getCovariance());
}

// A filter in a random state with three trail poses and one landmark.
class EkfAlignment : public ::testing::Test {
 protected:
  EkfAlignment() {
    // Members are initialised before the constructor body runs, so the map size can still be
    // changed here, but only before build, which fixes the state dimension.
    parameters.odometry.hybridMapSize = 1;
    ekf = EKF::build(parameters);
    // 44 = 20 core entries + 3 trail poses of 7 + 1 landmark of 3. The landmark therefore starts
    // at index 41.
    ekf->setState(ekftest::randomState(44, 3, rng));
    ekf->setCovariance(ekftest::randomCovariance(44, 1.0, rng));
  }

  Parameters parameters = ekftest::parametersWithTrail(3);
  std::mt19937 rng{42};
  std::unique_ptr<EKF> ekf;
};

TEST_F(EkfAlignment, AligningToAPoseItAlreadyHasChangesNothing) {
  const Eigen::VectorXd x = ekf->getState();
  const Eigen::MatrixXd P = ekf->getCovariance();
  // The move from a pose to itself is the identity, so the other poses and the covariance may
  // differ only by round-off.
  ekf->alignToPose(ekf->getPoseTrailPosition(1), ekf->getPoseTrailOrientation(1), 1);
  EXPECT_TRUE(ekf->getState().isApprox(x, 1e-14));
  EXPECT_TRUE(ekf->getCovariance().isApprox(P, 1e-14));
}

TEST_F(EkfAlignment, MovesTheEstimateRigidly) {
  const auto before = ekf->clone();
  const Eigen::Vector3d p(5, -3, 2);
  const Eigen::Vector4d q = ekftest::randomUnitQuaternion(rng);
  ekf->alignToPose(p, q, -1);

  EXPECT_TRUE(ekf->getPosition().isApprox(p, 1e-14));
  EXPECT_TRUE(ekf->getOrientation().isApprox(q, 1e-14));
  EXPECT_NEAR(ekf->getSpeed(), before->getSpeed(), 1e-14);
  // The trail as seen from the current pose is unchanged.
  for (int i = 0; i < 3; ++i) {
    // R (p_i - p) is the trail position in the current IMU frame. A rotation and shift of the
    // world applied to both poses cancels in it.
    const auto relative = [i](const EKF &f) {
      return Eigen::Vector3d(rotation(f.getOrientation()) *
                             (f.getPoseTrailPosition(i) - f.getPosition()));
    };
    // R R_i^T cancels a common world rotation in the same way.
    const auto relativeRotation = [i](const EKF &f) {
      return Eigen::Matrix3d(rotation(f.getOrientation()) *
                             rotation(f.getPoseTrailOrientation(i)).transpose());
    };
    EXPECT_TRUE(relative(*ekf).isApprox(relative(*before), 1e-13)) << i;
    EXPECT_TRUE(relativeRotation(*ekf).isApprox(relativeRotation(*before), 1e-13)) << i;
  }
  // Velocity in the IMU frame, biases and landmarks stay.
  EXPECT_TRUE((rotation(ekf->getOrientation()) * ekf->getVelocity())
                  .isApprox(rotation(before->getOrientation()) * before->getVelocity(), 1e-13));
  // Entries 10 to 19 also include the time shift. They are compared exactly because a rigid move
  // has no reason to compute with them.
  EXPECT_EQ(ekf->getState().segment(10, 10), before->getState().segment(10, 10));
  EXPECT_EQ(ekf->getLandmarkPosition(0), before->getLandmarkPosition(0));
}

TEST_F(EkfAlignment, RoundTripRestoresStateAndCovariance) {
  const Eigen::VectorXd x = ekf->getState();
  const Eigen::MatrixXd P = ekf->getCovariance();
  // The pose must be copied before the first move, which overwrites it in the state.
  const Eigen::Vector3d p = ekf->getPoseTrailPosition(2);
  const Eigen::Vector4d q = ekf->getPoseTrailOrientation(2);
  ekf->alignToPose(Eigen::Vector3d(-1, 4, 0.5), ekftest::randomUnitQuaternion(rng), 2);
  // Without this check, an alignment that did nothing would pass the round trip.
  EXPECT_GT(ekftest::maxAbs(ekf->getState() - x), 0.1);
  ekf->alignToPose(p, q, 2);
  EXPECT_TRUE(ekf->getState().isApprox(x, 1e-13));
  EXPECT_TRUE(ekf->getCovariance().isApprox(P, 1e-13));
}

TEST_F(EkfAlignment, RejectsPosesOutsideTheState) {
  const Eigen::VectorXd x = ekf->getState();
  // With three trail poses the valid indices are -1 to 2, so these are the nearest ones outside on
  // either side.
  for (int i : {-2, 3}) {
    EXPECT_THROW(ekf->alignToPose(Eigen::Vector3d::Zero(), Eigen::Vector4d(1, 0, 0, 0), i),
                 std::out_of_range)
        << i;
  }
  EXPECT_EQ(ekf->getState(), x);
}

TEST_F(EkfAlignment, NonFinitePosesAreRefused) {
  const Eigen::VectorXd x = ekf->getState();
  const Eigen::MatrixXd P = ekf->getCovariance();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // One capture spans all three calls. The two alignments share the first message and the shift
  // has its own.
  testing::internal::CaptureStderr();
  ekf->alignToPose(Eigen::Vector3d(1, nan, 0), Eigen::Vector4d(1, 0, 0, 0), -1);
  ekf->alignToPose(Eigen::Vector3d::Zero(), Eigen::Vector4d(1, 0, infinity, 0), 0);
  ekf->shiftPosition(Eigen::Vector3d(0, 0, -infinity));
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_NE(warnings.find("Quilvane WARN: EKF: non-finite pose"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("Quilvane WARN: EKF: non-finite position"), std::string::npos)
      << warnings;
  EXPECT_EQ(ekf->getState(), x);
  EXPECT_EQ(ekf->getCovariance(), P);
}

// A scaled quaternion moves the estimate as its unit form does. Before, each call scaled the
// whole state, and round-off in the relative rotation compounded over repeated calls.
TEST_F(EkfAlignment, QuaternionsAreTakenNormalised) {
  const auto unit = ekf->clone();
  const Eigen::Vector3d p(1, 2, 3);
  const Eigen::Vector4d q = ekftest::randomUnitQuaternion(rng);
  unit->alignToPose(p, q, 1);
  ekf->alignToPose(p, 2.0 * q, 1);
  EXPECT_TRUE(ekf->getState().isApprox(unit->getState(), 1e-14));
  EXPECT_TRUE(ekf->getCovariance().isApprox(unit->getCovariance(), 1e-14));
  // Each repeat aligns to a pose the filter already has, so only round-off can add up. The bound
  // is loosened from 1e-14 to 1e-12 for that.
  for (int k = 0; k < 480; ++k) ekf->alignToPose(p, 2.0 * q, 1);
  EXPECT_TRUE(ekf->getState().isApprox(unit->getState(), 1e-12));
  EXPECT_TRUE(ekf->getCovariance().isApprox(unit->getCovariance(), 1e-12));

  const Eigen::VectorXd x = ekf->getState();
  testing::internal::CaptureStderr();
  // A zero quaternion is finite but has no direction to normalise, so a check for finite values
  // alone would let it through.
  ekf->alignToPose(p, Eigen::Vector4d::Zero(), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Quilvane WARN: EKF:"), std::string::npos);
  EXPECT_EQ(ekf->getState(), x);
}

// Positions near the double limit: an offset that overflows them is refused whole.
TEST_F(EkfAlignment, MovesThatWouldOverflowAreRefused) {
  Eigen::VectorXd x = ekf->getState();
  x(0) = -1e308;
  x(20) = 1e308;
  ekf->setState(x);
  const Eigen::MatrixXd P = ekf->getCovariance();
  testing::internal::CaptureStderr();
  // All inputs are finite, but the offset is 1e308 - (-1e308) = 2e308, beyond the largest double
  // of about 1.8e308. The overflow only appears once the move is computed.
  ekf->shiftPosition(Eigen::Vector3d(1e308, 0, 0));
  ekf->alignToPose(Eigen::Vector3d(1e308, 0, 0), ekf->getOrientation(), -1);
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_NE(warnings.find("Quilvane WARN: EKF: shift would make"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("Quilvane WARN: EKF: alignment would make"), std::string::npos)
      << warnings;
  EXPECT_EQ(ekf->getState(), x);
  EXPECT_EQ(ekf->getCovariance(), P);
}

TEST_F(EkfAlignment, ShiftPositionTranslatesThePosesOnly) {
  const Eigen::VectorXd x = ekf->getState();
  const Eigen::MatrixXd P = ekf->getCovariance();
  // The argument is a target for the current position, not an offset, so passing the present
  // position moves nothing.
  ekf->shiftPosition(ekf->getPosition());
  EXPECT_EQ(ekf->getState(), x);

  const Eigen::Vector3d p(10, 20, -30);
  ekf->shiftPosition(p);
  const Eigen::Vector3d offset = p - x.segment<3>(0);
  Eigen::VectorXd expected = x;
  // These are the current position and the three trail positions. The landmark at 41 is not among
  // them and must stay.
  for (int index : {0, 20, 27, 34}) expected.segment<3>(index) += offset;
  EXPECT_TRUE(ekf->getState().isApprox(expected, 1e-15));
  // The current position must equal the target exactly, while the trail positions may carry
  // round-off from adding the offset.
  EXPECT_EQ(ekf->getPosition(), p);
  // Adding a constant to a random variable leaves its covariance unchanged.
  EXPECT_EQ(ekf->getCovariance(), P);
}

}  // namespace
