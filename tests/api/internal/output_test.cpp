/*
 * Checks how a tracking output and its geographic counterpart turn one device pose into a pose for
 * each camera. filledOutput builds an output with two cameras and two rigid transforms, and the
 * tests compare getCameraPose and getEnuCameraPose with matrix products formed through Eigen and
 * the api conversions. gnssOutputOf constructs the geographic pose from such an output, and the
 * last test then rewrites and releases that output to show that the geographic pose no longer
 * depends on it. No state is shared between tests: each builds its own output.
 */
#include "api/internal/output.hpp"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "api/internal/conversions.hpp"
#include "api/internal/gnss_output.hpp"
#include "quilvane/camera.hpp"

namespace {

// Rounding in a few products of values near 1 stays around 1e-15, so this bound passes correct
// code and still catches a wrong formula. The test that works with metres per degree needs a
// looser one.
constexpr double kTolerance = 1e-12;

// Only identity matters to these tests: which camera object a pose carries.
class StubCamera : public quilvane::Camera {
 public:
  // Both projections report failure without touching their output argument, so a test cannot come
  // to rely on pixels from this camera.
  bool pixelToRay(const quilvane::PixelCoordinates &, quilvane::Vector3d &) const override {
    return false;
  }
  bool rayToPixel(const quilvane::Vector3d &, quilvane::PixelCoordinates &) const override {
    return false;
  }
  quilvane::Matrix3d getIntrinsicMatrix() const override { return {}; }
  quilvane::Matrix4d getProjectionMatrixOpenGL(double, double) const override { return {}; }
};

quilvane::Quaternion unitQuaternion(double angle, const Eigen::Vector3d &axis) {
  const Eigen::Quaterniond q(Eigen::AngleAxisd(angle, axis.normalized()));
  return {q.x(), q.y(), q.z(), q.w()};
}

quilvane::Matrix4d rigidTransform(double angle, const Eigen::Vector3d &axis,
                                  const Eigen::Vector3d &translation) {
  // Starting from the identity leaves the bottom row at 0 0 0 1, which the blocks below do not
  // write and which a rigid transform needs.
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
  m.topRightCorner<3, 1>() = translation;
  return api::toRows(m);
}

quilvane::Matrix4d identity4() {
  // Identity() is a lazy Eigen expression, so it is turned into a real matrix before it goes to
  // toRows.
  return api::toRows(Eigen::Matrix4d(Eigen::Matrix4d::Identity()));
}

void expectMatrixNear(const quilvane::Matrix4d &actual, const quilvane::Matrix4d &expected) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(actual[r][c], expected[r][c], kTolerance) << "element " << r << "," << c;
}

// An output as output production leaves it: a pose and two cameras with their transforms.
std::shared_ptr<api::InternalAPI::Output> filledOutput() {
  auto output = std::make_shared<api::InternalAPI::Output>();
  // The tests compare this time with EXPECT_EQ, since it has to be carried over unchanged and not
  // computed.
  output->pose.time = 12.5;
  output->pose.position = {1, -2, 0.5};
  output->pose.orientation = unitQuaternion(0.8, {0.2, -1, 0.4});
  // The two transforms differ in both rotation and translation, so a camera pose made with the
  // wrong index cannot match the expected matrix.
  output->cameraToOutput = {rigidTransform(0.3, {1, 0, 0}, {0.05, 0.01, -0.02}),
                            rigidTransform(-0.2, {0, 1, 1}, {-0.1, 0.02, 0.0})};
  // Two separate objects, so that comparing pointers tells camera 0 from camera 1.
  output->cameras = {std::make_shared<StubCamera>(), std::make_shared<StubCamera>()};
  return output;
}

TEST(OutputObject, NewOutputIsEmpty) {
  const api::InternalAPI::Output output;
  EXPECT_EQ(output.status, quilvane::TrackingStatus::INIT);
  EXPECT_EQ(output.tag, 0);
  EXPECT_EQ(output.globalPose, nullptr);
  EXPECT_TRUE(output.poseTrail.empty());
  EXPECT_TRUE(output.cameras.empty());
  EXPECT_TRUE(output.extraJson.empty());
  EXPECT_EQ(output.frameVisualizationData, nullptr);
}

// The camera pose is the output pose followed by the camera-to-output transform, and carries
// the camera of its index.
TEST(OutputObject, CameraPoseComposesOutputPoseWithCameraToOutput) {
  const auto output = filledOutput();
  for (int index = 0; index < 2; ++index) {
    const quilvane::CameraPose cameraPose = output->getCameraPose(index);
    EXPECT_EQ(cameraPose.pose.time, 12.5);
    EXPECT_EQ(cameraPose.camera, output->cameras[index]);
    // The camera-to-output transform stands on the right because it acts on a point first; the
    // output pose then takes the result to the world. Swapping the factors would give a different
    // matrix for these tilted poses.
    const Eigen::Matrix4d expected =
        api::poseToMatrix(output->pose) * api::fromRows(output->cameraToOutput[index]);
    expectMatrixNear(cameraPose.getCameraToWorldMatrix(), api::toRows(expected));
  }
}

TEST(OutputObject, IdentityCameraToOutputGivesTheOutputPose) {
  const auto output = filledOutput();
  output->cameraToOutput[0] = identity4();
  const quilvane::Pose pose = output->getCameraPose(0).pose;
  EXPECT_NEAR(pose.position.x, output->pose.position.x, kTolerance);
  EXPECT_NEAR(pose.position.y, output->pose.position.y, kTolerance);
  EXPECT_NEAR(pose.position.z, output->pose.position.z, kTolerance);
  const quilvane::Quaternion &a = pose.orientation, &b = output->pose.orientation;
  // q and -q describe the same rotation, so the dot product of two equal orientations may be 1 or
  // -1; the absolute value accepts both.
  EXPECT_NEAR(std::abs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w), 1.0, kTolerance);
}

TEST(OutputObject, CameraIndexOutOfRangeThrows) {
  const auto output = filledOutput();
  // A new output has no transforms and no cameras, so even index 0 is out of range.
  const api::InternalAPI::Output beforeAnyFrame;
  EXPECT_THROW(beforeAnyFrame.getCameraPose(0), std::out_of_range);
  EXPECT_THROW(output->getCameraPose(2), std::out_of_range);
  // A negative index needs its own check: a signed comparison with the upper bound alone would let
  // -1 through.
  EXPECT_THROW(output->getCameraPose(-1), std::out_of_range);
  try {
    output->getCameraPose(7);
    FAIL() << "no exception";
  } catch (const std::out_of_range &e) {
    // The message has to name the refused index. Searching for 7 is telling because the output
    // holds two cameras, so their count cannot supply that digit.
    EXPECT_NE(std::string(e.what()).find('7'), std::string::npos) << e.what();
  }
  // A transform without its camera entry is out of range too.
  output->cameras.pop_back();
  EXPECT_THROW(output->getCameraPose(1), std::out_of_range);
}

TEST(OutputObject, CameraEntryWithoutCameraStillHasAPose) {
  const auto output = filledOutput();
  output->cameras[1] = nullptr;
  const quilvane::CameraPose cameraPose = output->getCameraPose(1);
  EXPECT_EQ(cameraPose.camera, nullptr);
  quilvane::PixelCoordinates pixel;
  // With no camera there is nothing to project with, so worldToPixel has to return false and must
  // not go through the null pointer.
  EXPECT_FALSE(cameraPose.worldToPixel({0, 0, 10}, pixel));
}

// These factors are handed to the constructor, so the expected metres follow by plain
// multiplication and the tests need no ellipsoid formula.
constexpr double kMetersPerDegreeLatitude = 111132.95277777778;
constexpr double kMetersPerDegreeLongitude = 55660.0;  // about 60 degrees north

// The orientation, 1.1 radians about z, differs from the one in filledOutput, so using the local
// pose's orientation by mistake would show in the matrix comparison.
std::shared_ptr<api::InternalAPI::GnssOutput> gnssOutputOf(const api::InternalAPI::Output &output,
                                                           const quilvane::WgsCoordinates &at) {
  return std::make_shared<api::InternalAPI::GnssOutput>(
      output, at, unitQuaternion(1.1, {0, 0, 1}), quilvane::Vector3d{1, 2, 3},
      quilvane::Matrix3d{{{4, 0, 0}, {0, 4, 0}, {0, 0, 9}}}, kMetersPerDegreeLatitude,
      kMetersPerDegreeLongitude);
}

TEST(GnssOutputObject, OriginAtItsOwnCoordinatesGivesZeroPosition) {
  const auto output = filledOutput();
  // The identity removes the camera's offset from the device. With the original transform the
  // position would be the rotated offset (0.05, 0.01, -0.02) and not zero.
  output->cameraToOutput[0] = identity4();
  const quilvane::WgsCoordinates at{60.17, 24.94, 15.0};
  const auto gnss = gnssOutputOf(*output, at);
  const quilvane::CameraPose cameraPose = gnss->getEnuCameraPose(0, at);
  EXPECT_EQ(cameraPose.pose.time, 12.5);
  EXPECT_NEAR(cameraPose.pose.position.x, 0.0, kTolerance);
  EXPECT_NEAR(cameraPose.pose.position.y, 0.0, kTolerance);
  EXPECT_NEAR(cameraPose.pose.position.z, 0.0, kTolerance);
  EXPECT_EQ(cameraPose.camera, output->cameras[0]);
}

// East from longitude, north from latitude, each with the engine origin's scale factor.
TEST(GnssOutputObject, EnuPositionFromTheScaleFactors) {
  const auto output = filledOutput();
  const quilvane::WgsCoordinates at{60.001, 24.002, 17.5};
  const auto gnss = gnssOutputOf(*output, at);
  const quilvane::WgsCoordinates origin{60.0, 24.0, 10.0};
  const quilvane::CameraPose cameraPose = gnss->getEnuCameraPose(1, origin);

  quilvane::Pose enuPose;
  enuPose.time = 12.5;
  // East comes first although the coordinates list latitude first: 24.002 - 24.0 degrees gives
  // about 111.32 m east, 60.001 - 60.0 gives about 111.13 m north, and 17.5 - 10 gives 7.5 m up.
  enuPose.position = {0.002 * kMetersPerDegreeLongitude, 0.001 * kMetersPerDegreeLatitude, 7.5};
  enuPose.orientation = gnss->orientation;
  const Eigen::Matrix4d expected =
      api::poseToMatrix(enuPose) * api::fromRows(output->cameraToOutput[1]);
  // The constant bottom row is left out. The bound is wider than kTolerance because 60.001 carries
  // a rounding error of up to about 4e-15 degrees, which grows to about 4e-10 m once multiplied by
  // the scale factor.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(cameraPose.getCameraToWorldMatrix()[r][c], expected(r, c), 1e-7)
          << r << "," << c;
  EXPECT_THROW(gnss->getEnuCameraPose(2, origin), std::out_of_range);
}

// A host may keep the global pose longer than the output: the pool then reuses the output for
// a later one (or the output is gone). The global pose keeps describing its own output.
TEST(GnssOutputObject, OutlivesItsOutputAndIgnoresItsReuse) {
  auto output = filledOutput();
  const quilvane::WgsCoordinates at{60.17, 24.94, 15.0};
  output->globalPose = gnssOutputOf(*output, at);
  // This second reference keeps the geographic pose alive when the output's own pointer is cleared
  // below.
  const std::shared_ptr<const quilvane::GnssVioOutput> kept = output->globalPose;
  const quilvane::Matrix4d before = kept->getEnuCameraPose(1, at).getCameraToWorldMatrix();
  // Copied now, because the output's camera list is replaced before the comparison.
  const auto camera1 = output->cameras[1];

  // Reused by the pool for a later output with other times, transforms and fewer cameras.
  output->pose.time = 99.0;
  // Index 1 no longer exists in the output after this, so a geographic pose that looked back into
  // it could not return the old camera or transform.
  output->cameraToOutput = {identity4()};
  output->cameras = {std::make_shared<StubCamera>()};
  output->globalPose = nullptr;
  quilvane::CameraPose afterReuse = kept->getEnuCameraPose(1, at);
  EXPECT_EQ(afterReuse.pose.time, 12.5);
  EXPECT_EQ(afterReuse.camera, camera1);
  expectMatrixNear(afterReuse.getCameraToWorldMatrix(), before);

  // Drops the test's only reference to the output, so a plain reference kept inside the geographic
  // pose would now dangle.
  output.reset();
  afterReuse = kept->getEnuCameraPose(1, at);
  EXPECT_EQ(afterReuse.pose.time, 12.5);
  expectMatrixNear(afterReuse.getCameraToWorldMatrix(), before);
}

}  // namespace
