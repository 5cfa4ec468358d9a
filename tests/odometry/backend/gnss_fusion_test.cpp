#include "odometry/backend/gnss_fusion.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "commandline/parameters.hpp"
#include "odometry/backend/gnss_aligned_pose.hpp"
#include "odometry/backend/sample_sync.hpp"
#include "odometry/filter/ekf.hpp"

namespace {

using odometry::GnssAlignedPose;
using odometry::GnssSample;

constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

GnssSample fixAt(const Eigen::Vector3d &position,
                 const Eigen::Matrix3d &covariance = Eigen::Matrix3d::Identity()) {
  GnssSample fix;
  fix.position = position;
  fix.covariance = covariance;
  return fix;
}

Eigen::Vector4d yawQuaternion(double yaw) {
  // World-to-IMU: the inverse of the IMU's rotation by yaw about the vertical.
  const Eigen::Quaterniond q(Eigen::AngleAxisd(-yaw, Eigen::Vector3d::UnitZ()));
  return {q.w(), q.x(), q.y(), q.z()};
}

// R(q) of the filter's convention: world vectors into the IMU frame.
Eigen::Matrix3d worldToImuRotation(const Eigen::Vector4d &q) {
  return Eigen::Quaterniond(q(0), q(1), q(2), q(3)).toRotationMatrix();
}

// A filter without trail and with unit position variances, so that position updates show.
class GnssFusionTest : public ::testing::Test {
 protected:
  GnssFusionTest() {
    parameters.odometry.cameraTrailLength = 0;
    parameters.odometry.useGnss = true;
    filter = odometry::EKF::build(parameters);
    const double scale = parameters.odometry.noiseScale;
    filter->setCovariance(
        scale * scale *
        Eigen::MatrixXd::Identity(filter->getStateDimension(), filter->getStateDimension()));
  }

  // A module of a new engine: the warning for uncertain fixes starts afresh.
  void build() {
    uncertainFixes = util::OnceWarning();
    fusion = odometry::createGnssFusion(parameters, uncertainFixes);
  }

  void setPose(const Eigen::Vector3d &position, const Eigen::Vector4d &orientation,
               const Eigen::Vector3d &velocity = Eigen::Vector3d::Zero()) {
    Eigen::VectorXd x = filter->getState();
    x.segment<3>(0) = position;
    x.segment<3>(3) = velocity;
    x.segment<4>(6) = orientation;
    filter->setState(x);
  }

  Eigen::Vector3d antenna() const {
    return filter->getPosition() + worldToImuRotation(filter->getOrientation()).transpose() *
                                       parameters.calibration.imuToGnss;
  }

  // First fix at `first`, then the filter moves its antenna by 40 m along the odometry's x axis
  // and the fixes see the same travel rotated by `yaw`.
  void alignWithYaw(double yaw, const Eigen::Vector3d &first, const Eigen::Vector4d &orientation) {
    setPose(Eigen::Vector3d(1, 2, 3), orientation);
    const Eigen::Vector3d firstAntenna = antenna();
    fusion->update(fixAt(first), *filter);
    setPose(Eigen::Vector3d(1, 2, 3) + Eigen::Vector3d(40, 0, 0), orientation);
    ASSERT_TRUE((antenna() - firstAntenna - Eigen::Vector3d(40, 0, 0)).isZero(1e-12));
    fusion->update(fixAt(first + 40.0 * Eigen::Vector3d(std::cos(yaw), std::sin(yaw), 0)), *filter);
    ASSERT_NE(fusion->alignedPose(*filter), nullptr);
  }

  void expectFilterUnchanged(const Eigen::VectorXd &state, const Eigen::MatrixXd &covariance) {
    EXPECT_EQ(filter->getState(), state);
    EXPECT_EQ(filter->getCovariance(), covariance);
  }

  Parameters parameters;
  std::unique_ptr<odometry::EKF> filter;
  util::OnceWarning uncertainFixes;
  std::unique_ptr<odometry::GnssFusion> fusion;
};

TEST_F(GnssFusionTest, HorizontalUncertaintySumsTheEastNorthBlock) {
  Eigen::Matrix3d covariance;
  covariance << 16, 4, 7, 4, 16, 7, 7, 7, 100;
  EXPECT_DOUBLE_EQ(odometry::gnssHorizontalUncertainty(covariance), std::sqrt(40.0));
  covariance.topLeftCorner<2, 2>() << 1, -2, -2, 1;
  EXPECT_TRUE(std::isnan(odometry::gnssHorizontalUncertainty(covariance)));
}

// The first fix and every fix within gnssFusionInitDistanceMeters (3-D) of it change nothing;
// the first one farther away aligns without correcting the filter either.
TEST_F(GnssFusionTest, WaitsForEnoughTravelWithoutTouchingTheFilter) {
  build();
  const Eigen::VectorXd state = filter->getState();
  const Eigen::MatrixXd covariance = filter->getCovariance();
  for (const Eigen::Vector3d &position :
       {Eigen::Vector3d(5, 5, 1), Eigen::Vector3d(15, 5, 1), Eigen::Vector3d(5, 5, 31),
        Eigen::Vector3d(5 + 18, 5 + 24, 1)}) {
    fusion->update(fixAt(position), *filter);
    EXPECT_EQ(fusion->alignedPose(*filter), nullptr) << position.transpose();
    expectFilterUnchanged(state, covariance);
  }
  fusion->update(fixAt(Eigen::Vector3d(5, 5, 31.001)), *filter);
  EXPECT_NE(fusion->alignedPose(*filter), nullptr);
  expectFilterUnchanged(state, covariance);
}

// First fix at ENU (0, 0, 0) with the antenna at the odometry origin, then a fix at (0, 40, 0)
// with the antenna at (40, 0, 0): the heading differs by 90 degrees and the translation is zero.
TEST_F(GnssFusionTest, WorkedHeadingExample) {
  build();
  const Eigen::Vector4d identity(1, 0, 0, 0);
  setPose(Eigen::Vector3d::Zero(), identity);
  fusion->update(fixAt(Eigen::Vector3d::Zero()), *filter);
  setPose(Eigen::Vector3d(40, 0, 0), identity, Eigen::Vector3d(2, 0, 0.5));
  const double scale2 = parameters.odometry.noiseScale * parameters.odometry.noiseScale;
  Eigen::MatrixXd P = filter->getCovariance();
  P.topLeftCorner<3, 3>() = scale2 * Eigen::Vector3d(1, 2, 3).asDiagonal();
  filter->setCovariance(P);
  const Eigen::VectorXd state = filter->getState();
  fusion->update(fixAt(Eigen::Vector3d(0, 40, 0)), *filter);
  expectFilterUnchanged(state, P);

  const std::shared_ptr<const GnssAlignedPose> pose = fusion->alignedPose(*filter);
  ASSERT_NE(pose, nullptr);
  EXPECT_TRUE(pose->position.isApprox(Eigen::Vector3d(0, 40, 0), 1e-12));
  // The odometry's first axis points north: north seen from the IMU is its x axis.
  EXPECT_TRUE((worldToImuRotation(pose->orientation) * Eigen::Vector3d(0, 1, 0))
                  .isApprox(Eigen::Vector3d(1, 0, 0), 1e-12));
  EXPECT_TRUE(pose->velocity.isApprox(Eigen::Vector3d(0, 2, 0.5), 1e-12));
  EXPECT_TRUE(pose->positionCovariance.isApprox(
      scale2 * Eigen::Matrix3d(Eigen::Vector3d(2, 1, 3).asDiagonal()), 1e-12));
  // Each call makes a new record, and reading it changes nothing.
  EXPECT_NE(fusion->alignedPose(*filter), pose);
  expectFilterUnchanged(state, P);

  // The next fix is applied.
  fusion->update(fixAt(Eigen::Vector3d(0, 41, 0)), *filter);
  EXPECT_GT(filter->getPosition().x(), 40.1);
}

// Any heading, origin, tilt and antenna lever arm: the aligning fix lies exactly on the antenna
// as the aligned pose puts it, and the aligned orientation differs from the filter's by the
// heading alone.
TEST_F(GnssFusionTest, AlignmentPutsTheAntennaOnTheAligningFix) {
  parameters.calibration.imuToGnss = Eigen::Vector3d(0.3, -0.2, 1.1);
  const Eigen::Quaterniond tilt(Eigen::AngleAxisd(0.2, Eigen::Vector3d(1, 2, 0).normalized()));
  for (double yaw : {-2.5, -0.3, 0.0, 1.0, 3.0}) {
    build();
    const Eigen::Vector4d q = yawQuaternion(0.7);
    const Eigen::Quaterniond tilted = Eigen::Quaterniond(q(0), q(1), q(2), q(3)) * tilt;
    const Eigen::Vector4d orientation(tilted.w(), tilted.x(), tilted.y(), tilted.z());
    const Eigen::Vector3d first(100, -50, 7);
    alignWithYaw(yaw, first, orientation);

    const std::shared_ptr<const GnssAlignedPose> pose = fusion->alignedPose(*filter);
    const Eigen::Matrix3d enuToImu = worldToImuRotation(pose->orientation);
    const Eigen::Vector3d aligningFix =
        first + 40.0 * Eigen::Vector3d(std::cos(yaw), std::sin(yaw), 0);
    EXPECT_TRUE((pose->position + enuToImu.transpose() * parameters.calibration.imuToGnss)
                    .isApprox(aligningFix, 1e-12))
        << yaw;
    const Eigen::Matrix3d heading =
        Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    EXPECT_TRUE(enuToImu.isApprox(worldToImuRotation(orientation) * heading.transpose(), 1e-12))
        << yaw;
  }
}

// After the alignment a fix is applied as the IMU position that puts the antenna on the fix
// mapped into the odometry frame, with noise (u gnssUncertaintyFactor)^2: u = 2 with the factor
// 1.5 gives r = 9. The reference applies that measurement to a copy of the filter directly.
TEST_F(GnssFusionTest, AppliesTheFixAsAPositionOfTheImu) {
  parameters.odometry.gnssUncertaintyFactor = 1.5;
  for (const Eigen::Vector3d &lever : {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(0.5, 0.1, -1.0)}) {
    parameters.calibration.imuToGnss = lever;
    build();
    const double yaw = 0.4;
    const Eigen::Vector3d first(-20, 30, 2);
    const Eigen::Vector4d orientation = yawQuaternion(-1.2);
    alignWithYaw(yaw, first, orientation);
    // The alignment maps the current antenna onto the aligning fix.
    const Eigen::Matrix3d R = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    const Eigen::Vector3d t =
        first + 40.0 * Eigen::Vector3d(std::cos(yaw), std::sin(yaw), 0) - R * antenna();

    const Eigen::Vector3d fixPosition(30, 60, 3);
    const Eigen::Vector3d expected =
        R.transpose() * (fixPosition - t) - worldToImuRotation(orientation).transpose() * lever;
    const std::unique_ptr<odometry::EKF> reference = filter->clone();
    reference->updatePosition(expected, 9.0);
    fusion->update(fixAt(fixPosition, Eigen::Vector3d(2, 2, 5).asDiagonal()), *filter);
    EXPECT_TRUE(filter->getState().isApprox(reference->getState(), 1e-12)) << lever.transpose();
    EXPECT_TRUE(filter->getCovariance().isApprox(reference->getCovariance(), 1e-12));
  }
}

// A fix on the antenna where the filter already puts it has zero innovation: the position stays,
// its uncertainty shrinks.
TEST_F(GnssFusionTest, FixOnTheMappedAntennaLeavesThePosition) {
  parameters.calibration.imuToGnss = Eigen::Vector3d(-0.4, 0.25, 0.9);
  build();
  alignWithYaw(2.0, Eigen::Vector3d(3, 4, 5), yawQuaternion(0.3));
  setPose(Eigen::Vector3d(60, -10, 4), yawQuaternion(1.3));
  const std::shared_ptr<const GnssAlignedPose> pose = fusion->alignedPose(*filter);
  const Eigen::Vector3d antennaInEnu =
      pose->position +
      worldToImuRotation(pose->orientation).transpose() * parameters.calibration.imuToGnss;
  const Eigen::Vector3d position = filter->getPosition();
  const double variance = filter->getCovariance()(0, 0);
  fusion->update(fixAt(antennaInEnu), *filter);
  EXPECT_TRUE(filter->getPosition().isApprox(position, 1e-12));
  EXPECT_LT(filter->getCovariance()(0, 0), 0.9 * variance);
}

// A fix reported as exact (zero uncertainty) is used, as good to a millimetre: an exact
// measurement would leave no position uncertainty to weigh the next fixes against.
TEST_F(GnssFusionTest, AFixReportedAsExactIsTakenAsGoodToAMillimetre) {
  build();
  alignWithYaw(0.0, Eigen::Vector3d::Zero(), yawQuaternion(0));
  const Eigen::Vector3d fixPosition =
      fusion->alignedPose(*filter)->position + Eigen::Vector3d(2, 0, 0);
  const std::unique_ptr<odometry::EKF> reference = filter->clone();
  reference->updatePosition(filter->getPosition() + Eigen::Vector3d(2, 0, 0), 1e-6);
  testing::internal::CaptureStderr();
  fusion->update(fixAt(fixPosition, Eigen::Matrix3d::Zero()), *filter);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(filter->getState().isApprox(reference->getState(), 1e-12));
  EXPECT_TRUE(filter->getCovariance().isApprox(reference->getCovariance(), 1e-12));
  EXPECT_GT(filter->getCovariance()(0, 0), 0.0);
}

// maxGnssUncertainty 6: u = sqrt(32) is used; sqrt(50) is not, nor sqrt(40), where the
// east-north covariances count too. The first skipped fix of an engine is told, naming the
// setting, and no later one, also not in a module that replaces the first. At 0 the bound is off.
TEST_F(GnssFusionTest, UsesOnlyFixesWithinTheUncertaintyBound) {
  struct Row {
    double maxUncertainty;
    Eigen::Matrix3d covariance;
    const char *skippedU;  // null for a fix that is used
  };
  Eigen::Matrix3d correlated;
  correlated << 16, 4, 0, 4, 16, 0, 0, 0, 1;
  const Row rows[] = {{6.0, Eigen::Vector3d(16, 16, 1).asDiagonal(), nullptr},
                      {6.0, Eigen::Vector3d(25, 25, 1).asDiagonal(), "7.07107"},
                      {6.0, correlated, "6.32456"},
                      {0.0, Eigen::Vector3d(25, 25, 1).asDiagonal(), nullptr},
                      {-1.0, Eigen::Vector3d(1e4, 1e4, 1).asDiagonal(), nullptr}};
  for (const Row &row : rows) {
    const bool used = row.skippedU == nullptr;
    parameters.odometry.maxGnssUncertainty = row.maxUncertainty;
    build();
    // A skipped first fix does not start the alignment: the fix 50 m away becomes the first.
    testing::internal::CaptureStderr();
    fusion->update(fixAt(Eigen::Vector3d::Zero(), row.covariance), *filter);
    fusion->update(fixAt(Eigen::Vector3d(50, 0, 0)), *filter);
    EXPECT_EQ(fusion->alignedPose(*filter) != nullptr, used) << row.covariance;
    if (!used) alignWithYaw(0.0, Eigen::Vector3d(50, 0, 0), yawQuaternion(0));

    const Eigen::VectorXd state = filter->getState();
    const Eigen::MatrixXd covariance = filter->getCovariance();
    fusion->update(
        fixAt(fusion->alignedPose(*filter)->position + Eigen::Vector3d(3, 0, 0), row.covariance),
        *filter);
    EXPECT_EQ(filter->getState() != state, used) << row.covariance;
    EXPECT_EQ(filter->getCovariance() != covariance, used);
    // The module that a re-created back end makes.
    fusion = odometry::createGnssFusion(parameters, uncertainFixes);
    fusion->update(fixAt(Eigen::Vector3d::Zero(), row.covariance), *filter);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              used ? std::string()
                   : std::string("Quilvane WARN: GNSS fix with a horizontal uncertainty of ") +
                         row.skippedU +
                         " m, above maxGnssUncertainty (6 m), not used (such fixes are skipped "
                         "without further warnings)\n");
  }
}

// A fix with a non-finite position or covariance, or whose horizontal uncertainty is negative
// or not finite, is refused with a warning whatever the bound: it neither starts the alignment
// nor corrects the filter.
TEST_F(GnssFusionTest, RefusesUnusableFixesWithAWarning) {
  Eigen::Matrix3d negative = Eigen::Matrix3d::Identity();
  negative.topLeftCorner<2, 2>() << 1, -2, -2, 1;
  Eigen::Matrix3d infinite = Eigen::Matrix3d::Identity();
  infinite(2, 2) = INF;
  const GnssSample rows[] = {
      fixAt(Eigen::Vector3d(NAN_VALUE, 0, 0)), fixAt(Eigen::Vector3d(0, 0, INF)),
      fixAt(Eigen::Vector3d::Zero(), negative), fixAt(Eigen::Vector3d::Zero(), infinite),
      fixAt(Eigen::Vector3d::Zero(), Eigen::Matrix3d::Constant(NAN_VALUE))};
  for (double maxUncertainty : {6.0, 0.0}) {
    parameters.odometry.maxGnssUncertainty = maxUncertainty;
    for (const GnssSample &row : rows) {
      build();
      testing::internal::CaptureStderr();
      fusion->update(row, *filter);
      EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Quilvane WARN: GNSS fix ignored", 0),
                0u);
      fusion->update(fixAt(Eigen::Vector3d(50, 0, 0)), *filter);
      EXPECT_EQ(fusion->alignedPose(*filter), nullptr);

      alignWithYaw(0.0, Eigen::Vector3d(50, 0, 0), yawQuaternion(0));
      const Eigen::VectorXd state = filter->getState();
      const Eigen::MatrixXd covariance = filter->getCovariance();
      testing::internal::CaptureStderr();
      fusion->update(row, *filter);
      EXPECT_NE(testing::internal::GetCapturedStderr(), "");
      expectFilterUnchanged(state, covariance);
    }
  }
}

TEST_F(GnssFusionTest, RefusesSettingsItCannotWorkWith) {
  struct Row {
    const char *key;
    void (*set)(Parameters &);
  };
  const Row rows[] = {
      {"maxGnssUncertainty", [](Parameters &p) { p.odometry.maxGnssUncertainty = NAN_VALUE; }},
      {"gnssUncertaintyFactor", [](Parameters &p) { p.odometry.gnssUncertaintyFactor = 0.0; }},
      {"gnssUncertaintyFactor", [](Parameters &p) { p.odometry.gnssUncertaintyFactor = INF; }},
      {"gnssFusionInitDistanceMeters",
       [](Parameters &p) { p.odometry.gnssFusionInitDistanceMeters = -1.0; }},
      {"gnssFusionInitDistanceMeters",
       [](Parameters &p) { p.odometry.gnssFusionInitDistanceMeters = NAN_VALUE; }},
      {"imuToGnss", [](Parameters &p) { p.calibration.imuToGnss.y() = INF; }},
  };
  for (const Row &row : rows) {
    Parameters bad;
    row.set(bad);
    try {
      odometry::createGnssFusion(bad, uncertainFixes);
      ADD_FAILURE() << row.key;
    } catch (const std::invalid_argument &error) {
      EXPECT_NE(std::string(error.what()).find(row.key), std::string::npos) << error.what();
    }
  }
  Parameters edge;
  edge.odometry.gnssFusionInitDistanceMeters = 0.0;
  edge.odometry.maxGnssUncertainty = -1.0;
  EXPECT_NO_THROW(odometry::createGnssFusion(edge, uncertainFixes));
}

}  // namespace
