/*
 * Compares the stereo rectification with cv::stereoRectify and with direct projection of known 3D
 * points. A Rig supplies intrinsics and IMU-to-camera poses; the code under test has to derive the
 * relative pose from those, while the OpenCV reference is given it directly, so an error in
 * composing the poses appears as a mismatch. Other tests alter the rig before calling rectify():
 * an already aligned pair, a zoom, mono settings and a lone camera.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>
#include <stdexcept>

#include "commandline/parameters.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/camera/stereo_rectification.hpp"

namespace {

using tracker::CameraIntrinsics;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

CameraIntrinsics intrinsicsOf(double fx, double fy, double ppx, double ppy) {
  CameraIntrinsics intrinsics;
  intrinsics.focalLengthX = fx;
  intrinsics.focalLengthY = fy;
  intrinsics.principalPointX = ppx;
  intrinsics.principalPointY = ppy;
  // Distortion plays no part in the rectification.
  intrinsics.distortionCoefficients = {0.3, 0.1, 0.2};
  return intrinsics;
}

Eigen::Matrix4d rigid(const Eigen::Matrix3d &rotation, const Eigen::Vector3d &translation) {
  Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
  transform.topLeftCorner<3, 3>() = rotation;
  transform.block<3, 1>(0, 3) = translation;
  return transform;
}

// A rig whose second camera sees first-camera points x at R x + T.
struct Rig {
  CameraIntrinsics first = intrinsicsOf(450, 452, 320, 240);
  CameraIntrinsics second = intrinsicsOf(455, 449, 315, 245);
  Eigen::Matrix3d rotation =
      Eigen::AngleAxisd(0.02, Eigen::Vector3d(0.2, 1, -0.3).normalized()).toRotationMatrix();
  Eigen::Vector3d translation = Eigen::Vector3d(-0.1, 0.003, 0.002);
  Parameters parameters;

  Rig() {
    const Eigen::Matrix4d imuToFirst =
        rigid(Eigen::AngleAxisd(2.0, Eigen::Vector3d(1, 0.1, 0.2).normalized()).toRotationMatrix(),
              Eigen::Vector3d(0.01, -0.02, 0.03));
    parameters.calibration.cameras.resize(2);
    parameters.calibration.cameras[0].imuToCamera = imuToFirst;
    // Chained after imuToFirst, so that second * inverse(first) gives back the rotation and
    // translation above, up to rounding.
    parameters.calibration.cameras[1].imuToCamera = rigid(rotation, translation) * imuToFirst;
  }

  // Reads the members at the time of the call, so a test alters the rig first; each call creates a
  // new rectification.
  std::unique_ptr<tracker::StereoRectification> rectify() const {
    return tracker::StereoRectification::create(kWidth, kHeight, first, second, parameters);
  }
};

// Zoom scales the focal lengths only and leaves the principal point alone: 450 at zoom 0.5 becomes
// 225.
cv::Mat cameraMatrix(const CameraIntrinsics &intrinsics, double zoom) {
  return (cv::Mat_<double>(3, 3) << intrinsics.focalLengthX * zoom, 0, intrinsics.principalPointX,
          0, intrinsics.focalLengthY * zoom, intrinsics.principalPointY, 0, 0, 1);
}

// Fixed-size copies of OpenCV's outputs: for each camera the rotation into the rectified frame and
// the 3x4 projection, then the matrix that turns a pixel and its disparity into a point.
struct OpenCvRectification {
  Eigen::Matrix3d rotations[2];
  Eigen::Matrix<double, 3, 4> projections[2];
  Eigen::Matrix4d q;
};

// The reference, computed from the rig's relative pose directly.
OpenCvRectification openCvRectification(const Rig &rig, double zoom) {
  cv::Mat rotation, translation, r1, r2, p1, p2, q;
  cv::eigen2cv(rig.rotation, rotation);
  cv::eigen2cv(rig.translation, translation);
  // CALIB_ZERO_DISPARITY gives both views the same principal point, so disparity falls to zero at
  // infinity; alpha -1 selects OpenCV's default scaling.
  cv::stereoRectify(cameraMatrix(rig.first, zoom), cv::noArray(), cameraMatrix(rig.second, zoom),
                    cv::noArray(), cv::Size(kWidth, kHeight), rotation, translation, r1, r2, p1, p2,
                    q, cv::CALIB_ZERO_DISPARITY, -1);
  OpenCvRectification result;
  cv::cv2eigen(r1, result.rotations[0]);
  cv::cv2eigen(r2, result.rotations[1]);
  cv::cv2eigen(p1, result.projections[0]);
  cv::cv2eigen(p2, result.projections[1]);
  cv::cv2eigen(q, result.q);
  return result;
}

// The left 3x3 block of a projection is the rectified camera matrix, so the expected intrinsics
// are read off it. The image size must stay as given, and the input's distortion coefficients must
// be gone.
void expectIntrinsicsFromProjection(const tracker::Camera &camera,
                                    const Eigen::Matrix<double, 3, 4> &projection) {
  const CameraIntrinsics intrinsics = camera.getIntrinsics();
  EXPECT_NEAR(intrinsics.focalLengthX, projection(0, 0), 1e-9);
  EXPECT_NEAR(intrinsics.focalLengthY, projection(1, 1), 1e-9);
  EXPECT_NEAR(intrinsics.principalPointX, projection(0, 2), 1e-9);
  EXPECT_NEAR(intrinsics.principalPointY, projection(1, 2), 1e-9);
  EXPECT_EQ(intrinsics.model, tracker::CameraModel::PINHOLE);
  EXPECT_TRUE(intrinsics.distortionCoefficients.empty());
  int width, height;
  camera.getImageSize(width, height);
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight);
}

TEST(StereoRectificationTest, MatchesOpenCv) {
  const Rig rig;
  const auto rectification = rig.rectify();
  const OpenCvRectification expected = openCvRectification(rig, 1.0);
  const auto cameras = rectification->getRectifiedCameras();
  for (int i : {0, 1}) {
    SCOPED_TRACE(i);
    expectIntrinsicsFromProjection(*cameras[i], expected.projections[i]);
    // Rays of rectified pixels are in the unrectified camera frame.
    const Eigen::Vector2d pixel(100, 400);
    // leftCols<3> drops the fourth column, which holds the second camera's baseline offset;
    // inverting the rest turns the pixel into a ray in the rectified frame.
    const Eigen::Vector3d rectifiedRay =
        (expected.projections[i].leftCols<3>().inverse() * pixel.homogeneous()).normalized();
    Eigen::Vector3d ray;
    ASSERT_TRUE(cameras[i]->pixelToRay(pixel, ray));
    // OpenCV's rotation goes from unrectified to rectified, so its transpose brings the ray back.
    EXPECT_LT((ray - expected.rotations[i].transpose() * rectifiedRay).norm(), 1e-12);
  }
  Eigen::Matrix4d rectifiedToFirst = Eigen::Matrix4d::Identity();
  // OpenCV's q yields points in the rectified first-camera frame, whereas the matrix under test
  // yields them in the unrectified one, so q is followed by the inverse rotation.
  rectifiedToFirst.topLeftCorner<3, 3>() = expected.rotations[0].transpose();
  EXPECT_TRUE(rectification->getReprojectionMatrix().isApprox(rectifiedToFirst * expected.q, 1e-12))
      << rectification->getReprojectionMatrix();
}

TEST(StereoRectificationTest, PointsProjectConsistently) {
  const Rig rig;
  const auto rectification = rig.rectify();
  const auto rectified = rectification->getRectifiedCameras();
  const auto first = tracker::buildPinholeCamera(rig.first, kWidth, kHeight);
  const Eigen::Matrix4d q = rectification->getReprojectionMatrix();
  for (const Eigen::Vector3d &point :
       {Eigen::Vector3d(0.3, -0.2, 3), Eigen::Vector3d(-1, 0.5, 8), Eigen::Vector3d(0, 0, 1)}) {
    SCOPED_TRACE(::testing::Message() << point.transpose());
    Eigen::Vector2d left, right;
    ASSERT_TRUE(rectified[0]->rayToPixel(point, left));
    ASSERT_TRUE(rectified[1]->rayToPixel(rig.rotation * point + rig.translation, right));
    // Epipolar lines are rows.
    EXPECT_NEAR(left.y(), right.y(), 1e-9);
    // Disparity is left x minus right x. With a baseline of about 0.1 and a focal length near 450,
    // a point at depth 1 has a disparity of roughly 45 pixels; dividing by w recovers the metric
    // point.
    const Eigen::Vector4d homogeneous =
        q * Eigen::Vector4d(left.x(), left.y(), left.x() - right.x(), 1);
    EXPECT_LT((homogeneous.head<3>() / homogeneous.w() - point).norm(), 1e-9);

    // The rectified pixel looks along the same ray as the unrectified one.
    Eigen::Vector3d ray;
    ASSERT_TRUE(rectified[0]->pixelToRay(left, ray));
    Eigen::Vector2d direct, throughRectified;
    ASSERT_TRUE(first->rayToPixel(point, direct));
    ASSERT_TRUE(first->rayToPixel(ray, throughRectified));
    EXPECT_LT((direct - throughRectified).norm(), 1e-9);
  }
}

TEST(StereoRectificationTest, IdealPairNeedsNoRotation) {
  Rig rig;
  rig.second = rig.first;
  rig.parameters.calibration.cameras[1].imuToCamera =
      rigid(Eigen::Matrix3d::Identity(), Eigen::Vector3d(-0.1, 0, 0)) *
      rig.parameters.calibration.cameras[0].imuToCamera;
  // The rectification is a temporary that dies with this statement, so the cameras have to outlive
  // it.
  const auto cameras = rig.rectify()->getRectifiedCameras();
  for (int i : {0, 1}) {
    // The generated shader text shows whether the camera carries a rotation step: for a pure shift
    // along x it must contain no "rot".
    EXPECT_EQ(cameras[i]->pixelToRayGlsl().find("rot"), std::string::npos) << i;
  }
  EXPECT_EQ(cameras[0]->getIntrinsics().principalPointX,
            cameras[1]->getIntrinsics().principalPointX);
  EXPECT_EQ(cameras[0]->getIntrinsics().principalPointY,
            cameras[1]->getIntrinsics().principalPointY);
}

TEST(StereoRectificationTest, ZoomScalesTheFocalLengthsGiven) {
  Rig rig;
  rig.parameters.tracker.rectificationZoom = 0.5;
  const auto cameras = rig.rectify()->getRectifiedCameras();
  const OpenCvRectification expected = openCvRectification(rig, 0.5);
  expectIntrinsicsFromProjection(*cameras[0], expected.projections[0]);
  expectIntrinsicsFromProjection(*cameras[1], expected.projections[1]);
  // An absolute bound that does not depend on the reference: unzoomed, the focal length would be
  // near 450 instead of 225.
  EXPECT_LT(cameras[0]->getFocalLength(), 300);
}

TEST(StereoRectificationTest, CamerasAreShared) {
  const auto rectification = Rig().rectify();
  const auto once = rectification->getRectifiedCameras();
  const auto twice = rectification->getRectifiedCameras();
  // Handles are compared, not intrinsics, so a second call must return the same objects rather
  // than equal copies.
  EXPECT_EQ(once[0], twice[0]);
  EXPECT_EQ(once[1], twice[1]);
  EXPECT_NE(once[0], once[1]);
}

TEST(StereoRectificationTest, MonoSettingsStillRectifyThePair) {
  Rig rig;
  const Eigen::Matrix4d stereo = rig.rectify()->getReprojectionMatrix();
  rig.parameters.tracker.useStereo = false;
  const Eigen::Matrix4d mono = rig.rectify()->getReprojectionMatrix();
  // NaN would fail the comparison below too, but this check shows the cause.
  EXPECT_TRUE(mono.allFinite());
  EXPECT_EQ(mono, stereo);
}

TEST(StereoRectificationTest, NeedsTwoCalibratedCameras) {
  Rig rig;
  rig.parameters.calibration.cameras.resize(1);
  // A missing second pose must make creation itself throw, not return null.
  EXPECT_THROW(rig.rectify(), std::out_of_range);
}

}  // namespace
