/*
 * Checks the pinhole camera's projections, then the same camera placed in the world by a pose.
 * Expected values come from hand arithmetic, Eigen or OpenCV, so the code under test is not
 * compared only with itself. Camera-frame points go through rayToPixel and back through
 * pixelToRay; the pose tests first carry them into the world with their own rotation and position.
 * Failing calls matter as much as successful ones: the tests fix which outputs stay untouched and
 * which are still written.
 */
#include "api/camera_impl.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>
#include <opencv2/calib3d.hpp>

#include "api/internal/conversions.hpp"
#include "quilvane/camera.hpp"

namespace {

// For results that stay in double precision. Checks that pass through pixel coordinates use looser
// bounds, since those are rounded to float.
constexpr double kTolerance = 1e-12;

// In rows. The principal point (320, 240) is the exact middle of the 640 x 480 image, which makes
// the offset terms of the OpenGL matrix zero.
const quilvane::Matrix3d kExampleK = {{{500, 0, 320}, {0, 500, 240}, {0, 0, 1}}};

std::shared_ptr<const quilvane::Camera> exampleCamera() {
  return quilvane::Camera::buildPinhole(kExampleK, 640, 480);
}

TEST(PublicCamera, OpenGlProjectionOfTheExampleCamera) {
  const quilvane::Matrix4d p = exampleCamera()->getProjectionMatrixOpenGL(0.1, 100);
  // The entries are 2 * 500 / 640 = 25/16 and -2 * 500 / 480 = -25/12, the minus turning image y,
  // which grows downwards, into y up. With near 0.1 and far 100, depth gives 100.1 / 99.9 and -2 *
  // 100 * 0.1 / 99.9. The last row copies z into w, so the camera looks along +z.
  const double expected[4][4] = {{25.0 / 16, 0, 0, 0},
                                 {0, -25.0 / 12, 0, 0},
                                 {0, 0, 1001.0 / 999, -200.0 / 999},
                                 {0, 0, 1, 0}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(p[r][c], expected[r][c], kTolerance) << r << "," << c;
}

// Clip coordinates of a camera-frame point agree with the camera's own projection: x_ndc runs
// from -1 at the left image edge to +1 at the right, y_ndc from +1 at the top to -1 at the bottom,
// and depth from -1 at the near plane to +1 at the far plane.
TEST(PublicCamera, OpenGlProjectionAgreesWithThePixelProjection) {
  // Unequal focal lengths reveal swapped axes, and cy = 220 in a height of 400 gives a vertical
  // offset of 1 - 2 * 220 / 400 = -0.1, which the example camera cannot test.
  const quilvane::Matrix3d K = {{{420, 0, 300}, {0, 410, 220}, {0, 0, 1}}};
  const auto camera = quilvane::Camera::buildPinhole(K, 600, 400);
  const double n = 0.5, f = 20;
  const Eigen::Matrix4d projection = api::fromRows(camera->getProjectionMatrixOpenGL(n, f));
  for (const Eigen::Vector3d &point :
       {Eigen::Vector3d(0.3, -0.2, n), Eigen::Vector3d(-1, 2, 7), Eigen::Vector3d(4, 1, f)}) {
    quilvane::PixelCoordinates pixel;
    ASSERT_TRUE(camera->rayToPixel({point.x(), point.y(), point.z()}, pixel));
    const Eigen::Vector4d clip = projection * point.homogeneous();
    const Eigen::Vector3d ndc = clip.head<3>() / clip.w();
    EXPECT_NEAR(ndc.x(), 2 * pixel.x / 600.0 - 1, 1e-6);
    EXPECT_NEAR(ndc.y(), 1 - 2 * pixel.y / 400.0, 1e-6);
    // Exact comparison works because n and f were copied unchanged into the points. The point at
    // depth 7 is checked in x and y only.
    if (point.z() == n) {
      EXPECT_NEAR(ndc.z(), -1, kTolerance);
    }
    if (point.z() == f) {
      EXPECT_NEAR(ndc.z(), 1, kTolerance);
    }
  }
}

TEST(PublicCamera, BuildPinholeIgnoresSkewAndTheBottomRow) {
  const quilvane::Matrix3d K = {{{500, 7, 320}, {0.5, 450, 240}, {1, 2, 3}}};
  const quilvane::Matrix3d intrinsic =
      quilvane::Camera::buildPinhole(K, 640, 480)->getIntrinsicMatrix();
  // The 3 in the corner is dropped, not divided out: the focal length stays 500.
  const quilvane::Matrix3d expected = {{{500, 0, 320}, {0, 450, 240}, {0, 0, 1}}};
  EXPECT_EQ(intrinsic, expected);
}

TEST(PublicCamera, PixelsAndRaysAgreeWithOpenCv) {
  const auto camera = exampleCamera();
  // The third point lands at (632.5, -10), above the image, so rayToPixel must also succeed for
  // pixels outside the frame.
  const std::vector<cv::Point3d> points = {{0.1, 0.2, 1}, {-2, 1, 5}, {0.5, -0.4, 0.8}};
  std::vector<cv::Point2d> reference;
  const cv::Matx33d K(500, 0, 320, 0, 500, 240, 0, 0, 1);
  cv::projectPoints(points, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, cv::noArray(), reference);
  for (size_t i = 0; i < points.size(); ++i) {
    quilvane::PixelCoordinates pixel;
    ASSERT_TRUE(camera->rayToPixel({points[i].x, points[i].y, points[i].z}, pixel));
    EXPECT_NEAR(pixel.x, reference[i].x, 1e-3);
    EXPECT_NEAR(pixel.y, reference[i].y, 1e-3);

    quilvane::Vector3d ray;
    ASSERT_TRUE(camera->pixelToRay(pixel, ray));
    const Eigen::Vector3d r(ray.x, ray.y, ray.z);
    EXPECT_NEAR(r.norm(), 1, kTolerance);
    const Eigen::Vector3d direction =
        Eigen::Vector3d(points[i].x, points[i].y, points[i].z).normalized();
    // Looser than the length check: the direction inherits the rounding of the pixel, while
    // normalising happens afterwards.
    EXPECT_NEAR((r - direction).norm(), 0, 1e-5);
  }

  // Behind the camera: refused, and the pixel is left as it was.
  quilvane::PixelCoordinates pixel{-7, -8};
  EXPECT_FALSE(camera->rayToPixel({0, 0, -1}, pixel));
  EXPECT_EQ(pixel.x, -7);
  EXPECT_EQ(pixel.y, -8);
  // Nearly in the image plane: a pixel beyond the float range, which once came back as an
  // infinity (found by fuzzing); refused in the same way.
  EXPECT_FALSE(camera->rayToPixel({1, 0, 1e-300}, pixel));
  // The column would be about 500 / 1e-300 = 5e302, finite as a double but far beyond the largest
  // float, about 3.4e38.
  EXPECT_EQ(pixel.x, -7);
  EXPECT_EQ(pixel.y, -8);
}

// Gives each test a fresh example camera at (1, 2, 3) with an oblique rotation, so that a
// transposed matrix or swapped axis changes the results.
class CameraPoseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cameraPose.camera = exampleCamera();
    cameraPose.pose.time = 1;
    cameraPose.pose.position = {1, 2, 3};
    const Eigen::Quaterniond q(Eigen::AngleAxisd(0.8, Eigen::Vector3d(1, -2, 0.5).normalized()));
    // The scalar part goes last here, whereas Eigen's four-number constructor takes it first.
    cameraPose.pose.orientation = {q.x(), q.y(), q.z(), q.w()};
    cameraToWorld = q.toRotationMatrix();
  }

  // A world point seen at camera coordinates c.
  quilvane::Vector3d worldPoint(const Eigen::Vector3d &c) const {
    // Rotates first, then translates. The offset repeats the position set in SetUp, and the two
    // must change together.
    return api::toVector3d(cameraToWorld * c + Eigen::Vector3d(1, 2, 3));
  }

  quilvane::CameraPose cameraPose;
  // The rotation alone, taken from Eigen and not from the pose, as an independent reference.
  Eigen::Matrix3d cameraToWorld;
};

TEST_F(CameraPoseTest, MatricesArePoseAndInverse) {
  const Eigen::Matrix4d cameraToWorldMatrix = api::fromRows(cameraPose.getCameraToWorldMatrix());
  EXPECT_EQ(cameraToWorldMatrix, api::fromRows(cameraPose.pose.asMatrix()));
  const Eigen::Matrix4d product =
      api::fromRows(cameraPose.getWorldToCameraMatrix()) * cameraToWorldMatrix;
  EXPECT_LT((product - Eigen::Matrix4d::Identity()).cwiseAbs().maxCoeff(), kTolerance);
  EXPECT_EQ(cameraPose.getPosition().y, 2);
}

TEST_F(CameraPoseTest, WorldToPixelInFrontOfAndBehindTheCamera) {
  quilvane::PixelCoordinates pixel;
  // A point on the optical axis lands on the principal point at any positive depth.
  ASSERT_TRUE(cameraPose.worldToPixel(worldPoint({0, 0, 2}), pixel));
  EXPECT_NEAR(pixel.x, 320, 1e-4);
  EXPECT_NEAR(pixel.y, 240, 1e-4);
  // 500 * 0.2 + 320 = 420 and 500 * -0.1 + 240 = 190.
  ASSERT_TRUE(cameraPose.worldToPixel(worldPoint({0.2, -0.1, 1}), pixel));
  EXPECT_NEAR(pixel.x, 420, 1e-4);
  EXPECT_NEAR(pixel.y, 190, 1e-4);
  // Dividing by the negative depth would still give a finite pixel, (220, 290), so the refusal has
  // to come from the sign of z.
  EXPECT_FALSE(cameraPose.worldToPixel(worldPoint({0.2, -0.1, -1}), pixel));
}

TEST_F(CameraPoseTest, PixelToWorldGivesTheViewingRay) {
  quilvane::Vector3d origin, direction;
  ASSERT_TRUE(cameraPose.pixelToWorld({420, 190}, origin, direction));
  EXPECT_EQ(origin.x, 1);
  EXPECT_EQ(origin.z, 3);
  // The pixel (420, 190) undoes the projection above: the ray is (0.2, -0.1, 1), scaled to unit
  // length and rotated but not translated.
  const Eigen::Vector3d expected = cameraToWorld * Eigen::Vector3d(0.2, -0.1, 1).normalized();
  EXPECT_NEAR((Eigen::Vector3d(direction.x, direction.y, direction.z) - expected).norm(), 0, 1e-6);

  // A pixel the model refuses still gets its origin and direction written.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  origin = {9, 9, 9};
  direction = {9, 9, 9};
  EXPECT_FALSE(cameraPose.pixelToWorld({nan, 10}, origin, direction));
  EXPECT_EQ(origin.x, 1);
  // NaN also differs from 9, so this requires a write without fixing the value.
  EXPECT_NE(direction.x, 9);
}

TEST_F(CameraPoseTest, WithoutACameraNothingProjects) {
  cameraPose.camera.reset();
  quilvane::PixelCoordinates pixel;
  EXPECT_FALSE(cameraPose.worldToPixel(worldPoint({0, 0, 2}), pixel));
  quilvane::Vector3d origin, direction{9, 9, 9};
  EXPECT_FALSE(cameraPose.pixelToWorld({320, 240}, origin, direction));
  EXPECT_EQ(origin.y, 2);
  // With no camera there is no ray, so the old 9 is replaced by zero, while the origin still comes
  // from the pose.
  EXPECT_EQ(direction.x, 0);
}

}  // namespace
