/*
 * Checks the conversions between the public pose, quaternion and matrix types and the Eigen forms
 * used inside, with Eigen's own rotations as the reference. Two conventions matter throughout:
 * public quaternions are stored x, y, z, w while the filter's vectors start with w, and the public
 * orientation turns local into world while the filter's turns world into local. Values that are
 * just copied or negated are compared exactly, computed ones within kTolerance.
 */
#include "api/internal/conversions.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "commandline/camera_calibration.hpp"
#include "quilvane/types.hpp"
#include "util/geometry.hpp"

namespace {

constexpr double kTolerance = 1e-12;

// AngleAxisd needs a unit axis, so callers may pass one of any length but zero.
quilvane::Quaternion unitQuaternion(double angle, const Eigen::Vector3d &axis) {
  const Eigen::Quaterniond q(Eigen::AngleAxisd(angle, axis.normalized()));
  return {q.x(), q.y(), q.z(), q.w()};
}

// Takes matrices of any size, as long as both have the same one, and judges by the largest
// difference of a single entry.
void expectMatrixNear(const Eigen::MatrixXd &actual, const Eigen::MatrixXd &expected) {
  EXPECT_LT((actual - expected).cwiseAbs().maxCoeff(), kTolerance) << actual << "\nexpected\n"
                                                                   << expected;
}

// Equal as rotations: q and -q are the same rotation.
void expectSameRotation(const quilvane::Quaternion &a, const quilvane::Quaternion &b) {
  // For unit quaternions this is the cosine of half the angle between the rotations, so 1 and -1
  // both mean equal.
  const double dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  EXPECT_NEAR(std::abs(dot), 1.0, kTolerance);
}

TEST(PoseMatrix, RotationBlockAndPositionColumn) {
  quilvane::Pose pose;
  pose.time = 2.5;
  pose.position = {1, -2, 3};
  pose.orientation = unitQuaternion(0.7, {1, 2, 3});
  const quilvane::Matrix4d m = pose.asMatrix();

  // Eigen's constructor takes w first, unlike the public type.
  const Eigen::Quaterniond reference(pose.orientation.w, pose.orientation.x, pose.orientation.y,
                                     pose.orientation.z);
  const Eigen::Matrix4d actual = api::fromRows(m);
  expectMatrixNear(actual.topLeftCorner<3, 3>(), reference.toRotationMatrix());
  EXPECT_EQ(actual.col(3), Eigen::Vector4d(1, -2, 3, 1));
  EXPECT_EQ(actual.row(3).head<3>(), Eigen::RowVector3d::Zero());
}

// Angles near 0 and pi about each axis take every branch of the matrix-to-quaternion conversion.
TEST(PoseMatrix, FromMatrixInvertsAsMatrix) {
  const double pi = M_PI;
  // A half turn has w = 0 and trace -1, so dividing by w would fail there. The half turns about x,
  // y and z each make a different component the largest.
  const std::vector<std::pair<double, Eigen::Vector3d>> rotations = {
      {0.0, {1, 0, 0}}, {1e-9, {0, 1, 0}}, {0.4, {1, 2, 3}}, {2.0, {-1, 0.5, 0.2}},
      {pi, {1, 0, 0}},  {pi, {0, 1, 0}},   {pi, {0, 0, 1}},  {pi - 1e-7, {1, 1, 0}},
      {pi, {1, 1, 1}},  {3.0, {0, -1, 2}}};
  for (const auto &rotation : rotations) {
    quilvane::Pose pose;
    pose.time = 7;
    pose.position = {0.5, 1.5, -4};
    pose.orientation = unitQuaternion(rotation.first, rotation.second);
    const quilvane::Pose back = quilvane::Pose::fromMatrix(pose.time, pose.asMatrix());
    SCOPED_TRACE(::testing::Message()
                 << "angle " << rotation.first << " axis " << rotation.second.transpose());
    EXPECT_EQ(back.time, 7);
    EXPECT_EQ(back.position.x, 0.5);
    EXPECT_EQ(back.position.y, 1.5);
    EXPECT_EQ(back.position.z, -4);
    expectSameRotation(back.orientation, pose.orientation);
    // A stricter test than the dot product, which for a small angle error e is about 1 - e * e / 8
    // and so lets some 2.8e-6 rad pass. Matrix entries change in proportion to e.
    expectMatrixNear(api::fromRows(back.asMatrix()), api::fromRows(pose.asMatrix()));
  }
}

TEST(PoseMatrix, HalfTurnAboutZGivesAUnitQuaternion) {
  quilvane::Matrix4d m = {{{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  const quilvane::Pose pose = quilvane::Pose::fromMatrix(0, m);
  const quilvane::Quaternion &q = pose.orientation;
  EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0, kTolerance);
  // The sign is left open, since z = 1 and z = -1 describe the same half turn.
  EXPECT_NEAR(std::abs(q.z), 1.0, kTolerance);
  expectMatrixNear(api::fromRows(pose.asMatrix()), api::fromRows(m));

  // The last row is not read.
  m[3] = {5, 6, 7, 8};
  const quilvane::Pose same = quilvane::Pose::fromMatrix(0, m);
  EXPECT_EQ(same.orientation.z, q.z);
  EXPECT_EQ(same.position.x, 0);
}

TEST(Conversions, ToPoseConjugatesTheFilterQuaternion) {
  const quilvane::Pose identity = api::toPose(1, Eigen::Vector3d::Zero(), {1, 0, 0, 0});
  EXPECT_EQ(identity.orientation.x, 0);
  EXPECT_EQ(identity.orientation.y, 0);
  EXPECT_EQ(identity.orientation.z, 0);
  EXPECT_EQ(identity.orientation.w, 1);

  // In w, x, y, z order. The inverse of a unit quaternion is its conjugate, so going from
  // world-to-local to local-to-world flips the signs of x, y and z and keeps w.
  const Eigen::Vector4d worldToLocal = Eigen::Vector4d(0.5, 0.1, -0.3, 0.7).normalized();
  const Eigen::Vector3d position(1, 2, 3);
  const quilvane::Pose pose = api::toPose(4, position, worldToLocal);
  EXPECT_EQ(pose.time, 4);
  EXPECT_EQ(pose.orientation.x, -worldToLocal(1));
  EXPECT_EQ(pose.orientation.y, -worldToLocal(2));
  EXPECT_EQ(pose.orientation.z, -worldToLocal(3));
  EXPECT_EQ(pose.orientation.w, worldToLocal(0));
  // The public pose matrix is the filter pose's local-to-world transform.
  expectMatrixNear(
      api::poseToMatrix(pose),
      util::localToWorldTransform(position, worldToLocal, Eigen::Matrix4d::Identity()));
}

TEST(Conversions, QuaternionOrderAndMatrixRows) {
  // Not of unit length: the squares sum to 0.95. The exact matches below show that the components
  // are reordered without being normalized.
  const quilvane::Quaternion q{0.1, 0.2, 0.3, 0.9};
  EXPECT_EQ(api::toWxyz(q), Eigen::Vector4d(0.9, 0.1, 0.2, 0.3));
  const quilvane::Quaternion back = api::fromWxyz(api::toWxyz(q));
  EXPECT_EQ(back.x, q.x);
  EXPECT_EQ(back.w, q.w);

  Eigen::Matrix4d m;
  // The comma form fills row by row, whatever Eigen's storage order. A transposed copy would swap
  // the 4 and the 13 checked below.
  m << 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16;
  const quilvane::Matrix4d rows = api::toRows(m);
  EXPECT_EQ(rows[0][3], 4);
  EXPECT_EQ(rows[3][0], 13);
  EXPECT_EQ(api::fromRows(rows), m);
  const Eigen::Matrix3d m3 = m.topLeftCorner<3, 3>();
  EXPECT_EQ(api::toRows(m3)[1][2], 7);
  EXPECT_EQ(api::fromRows(api::toRows(m3)), m3);
}

TEST(Conversions, GnssAccuracies) {
  // Accuracies become variances: 2 * 2 = 4 for the two horizontal axes and 3 * 3 = 9 for the
  // vertical.
  const quilvane::Matrix3d isotropic = api::gnssCovariance(2.0, 3.0);
  EXPECT_EQ(isotropic[0][0], 4.0);
  EXPECT_EQ(isotropic[1][1], 4.0);
  EXPECT_EQ(isotropic[2][2], 9.0);
  EXPECT_EQ(isotropic[0][1], 0.0);
  // Not 2: the sum of the whole horizontal block.
  EXPECT_NEAR(api::gnssHorizontalAccuracy(isotropic), 2.0 * std::sqrt(2.0), kTolerance);
  EXPECT_EQ(api::gnssVerticalAccuracy(isotropic), 3.0);

  // The sum is 1 + 0.5 + 0.25 + 2 = 3.75. The off-diagonal entries differ on purpose: taking one
  // of them twice would give 4 or 3.5.
  const quilvane::Matrix3d correlated = {{{1, 0.5, 0}, {0.25, 2, 0}, {0, 0, 1}}};
  EXPECT_NEAR(api::gnssHorizontalAccuracy(correlated), std::sqrt(3.75), kTolerance);
  // 1 - 3 - 3 + 1 = -4, whose square root is NaN. It is returned to the caller and not turned into
  // an error.
  const quilvane::Matrix3d negative = {{{1, -3, 0}, {-3, 1, 0}, {0, 0, 1}}};
  EXPECT_TRUE(std::isnan(api::gnssHorizontalAccuracy(negative)));
}

TEST(Conversions, YUpCameraPoseToImuPose) {
  CameraCalibration camera;
  camera.imuToCamera = Eigen::Matrix4d::Identity();
  camera.imuToCamera.topRightCorner<3, 1>() << 5, 6, 7;  // not used
  quilvane::Pose pose;
  pose.time = 3;
  pose.position = {1, 2, 3};
  api::yUpCameraPoseToImuPose(pose, camera);
  EXPECT_EQ(pose.time, 3);
  // Position (x, y, z) becomes (x, -z, y), turning y-up into z-up: (1, 2, 3) gives (1, -3, 2). The
  // translation 5, 6, 7 does not shift it.
  EXPECT_EQ(pose.position.x, 1);
  EXPECT_EQ(pose.position.y, -3);
  EXPECT_EQ(pose.position.z, 2);
  // diag(1, -1, -1) times a -90 degree turn about x is a +90 degree turn about x.
  expectSameRotation(pose.orientation, unitQuaternion(M_PI / 2, {1, 0, 0}));

  // With the usual imuToCamera rotation diag(1, -1, -1) the flip cancels: only the turn is left.
  camera.imuToCamera.topLeftCorner<3, 3>() = Eigen::Vector3d(1, -1, -1).asDiagonal();
  // A turn about y does not commute with the one about x, so this case also fixes the order of the
  // product, which the identity orientation above cannot show. The position was already converted
  // by the first call and is not checked again.
  pose.orientation = unitQuaternion(0.3, {0, 1, 0});
  api::yUpCameraPoseToImuPose(pose, camera);
  const Eigen::Quaterniond expected =
      Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY())) *
      Eigen::Quaterniond(Eigen::AngleAxisd(-M_PI / 2, Eigen::Vector3d::UnitX()));
  expectSameRotation(pose.orientation, {expected.x(), expected.y(), expected.z(), expected.w()});
}

}  // namespace
