/*
 * Checks the pinhole and fisheye camera models against independent references: OpenCV's projection
 * and undistortion, finite differences for the Jacobians, and closed-form values where the
 * geometry allows them. The helpers build fixed intrinsics, translate coefficient lists into
 * OpenCV's layout and generate seeded rays and pixels, so repeated runs on one standard library
 * see the same input. Tests obtain cameras from the builder functions and then exercise the
 * mapping in both directions. The later tests cover the failure side: rejected rays and pixels,
 * outputs that must stay unwritten, intrinsics the builders refuse, and results that overflow.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>
#include <random>
#include <vector>

#include "commandline/parameters.hpp"
#include "support/finite_difference.hpp"
#include "tracker/camera/camera.hpp"

namespace {

using tracker::Camera;
using tracker::CameraIntrinsics;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
// In pixels. Coordinates reach several hundred, so both sides of an OpenCV comparison must be
// computed in double precision to meet this.
constexpr double kReferencePixelTolerance = 1e-9;
constexpr double kJacobianTolerance = 1e-6;
// Large enough that rounding in the projected pixels (hundreds of pixels) stays far below the
// tolerance, small enough that the truncation error does too.
constexpr double kFiniteDifferenceStep = 1e-5;

// Leaves the model field at its default, which the BuildCameraFollowsTheModel test expects to
// select the pinhole camera. With these values, normalised coordinates up to 0.6 by 0.45 stay
// inside a 640 by 480 image.
CameraIntrinsics pinholeIntrinsics(std::vector<double> coefficients) {
  CameraIntrinsics intrinsics;
  intrinsics.focalLengthX = 520.0;
  intrinsics.focalLengthY = 515.0;
  intrinsics.principalPointX = 321.5;
  intrinsics.principalPointY = 238.25;
  intrinsics.distortionCoefficients = std::move(coefficients);
  return intrinsics;
}

// Sets the model explicitly, since buildCamera chooses the camera type from it. The principal
// point lies near the middle of the 848 by 800 images used with it, and the image corners lie
// outside a 140 degree field of view for the equidistant model.
CameraIntrinsics fisheyeIntrinsics(std::vector<double> coefficients) {
  CameraIntrinsics intrinsics;
  intrinsics.focalLengthX = 285.7;
  intrinsics.focalLengthY = 286.1;
  intrinsics.principalPointX = 418.2;
  intrinsics.principalPointY = 399.6;
  intrinsics.model = tracker::CameraModel::KANNALA_BRANDT4;
  intrinsics.distortionCoefficients = std::move(coefficients);
  return intrinsics;
}

// The comma initialiser fills row by row, so the focal lengths land on the diagonal and the
// principal point in the last column, with zero skew.
cv::Mat cameraMatrixOf(const CameraIntrinsics &intrinsics) {
  return (cv::Mat_<double>(3, 3) << intrinsics.focalLengthX, 0, intrinsics.principalPointX, 0,
          intrinsics.focalLengthY, intrinsics.principalPointY, 0, 0, 1);
}

// Reads past the end of a short list count as zero, which gives the OpenCV reference the same
// padding that is expected of the camera.
double coefficient(const std::vector<double> &list, size_t i) {
  return i < list.size() ? list[i] : 0.0;
}

// OpenCV's order is k1, k2, p1, p2, k3; the model has no tangential terms.
cv::Mat openCvPinholeDistortion(const std::vector<double> &list) {
  // An empty list and a single zero both mean no distortion, but a single non-zero value is a real
  // k1. The third list entry moves to OpenCV's fifth slot: {0.1, 0.01, 0.001, 0.5, 0.7} becomes
  // (0.1, 0.01, 0, 0, 0.001).
  const bool enabled = !list.empty() && !(list.size() == 1 && list[0] == 0);
  if (!enabled) return cv::Mat::zeros(1, 5, CV_64F);
  return (cv::Mat_<double>(1, 5) << coefficient(list, 0), coefficient(list, 1), 0, 0,
          coefficient(list, 2));
}

cv::Mat openCvFisheyeDistortion(const std::vector<double> &list) {
  // Unlike the pinhole case, a single coefficient is dropped whatever its value: {0.3} gives four
  // zeros, while {0.05, -0.01} gives (0.05, -0.01, 0, 0).
  if (list.size() <= 1) return cv::Mat::zeros(1, 4, CV_64F);
  return (cv::Mat_<double>(1, 4) << coefficient(list, 0), coefficient(list, 1),
          coefficient(list, 2), coefficient(list, 3));
}

Eigen::Matrix3d someRotation() {
  // AngleAxisd needs a unit axis, hence the normalisation. The axis is oblique, so the matrix is
  // far from symmetric and a test using R where R^T belongs would give visibly different numbers.
  return Eigen::AngleAxisd(0.2, Eigen::Vector3d(0.3, -0.8, 0.5).normalized()).toRotationMatrix();
}

// Rays (not unit length) spread over the image of a pinhole camera.
std::vector<Eigen::Vector3d> raysInView(int count, double maxX, double maxY) {
  // The fixed seed makes a failing ray reproducible.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> x(-maxX, maxX), y(-maxY, maxY), depth(0.5, 20);
  std::vector<Eigen::Vector3d> rays;
  for (int i = 0; i < count; ++i) {
    const double z = depth(rng);
    // Scaling by the depth makes x / z and y / z the drawn values, so the bounds apply to
    // normalised coordinates at any depth. With 0.6 and the pinhole focal length of 520, pixel x
    // runs from 321.5 - 312 = 9.5 to 633.5.
    rays.emplace_back(x(rng) * z, y(rng) * z, z);
  }
  return rays;
}

// Rays at angles up to maxTheta from the optical axis, in all directions.
std::vector<Eigen::Vector3d> raysInCone(int count, double maxTheta) {
  std::mt19937 rng(11);
  // The varying length checks that projection depends on a ray's direction and not on its scale.
  // The distribution excludes its upper bound, so the exact edge of the field of view is left to a
  // test of its own.
  std::uniform_real_distribution<double> theta(0, maxTheta), phi(-M_PI, M_PI), length(0.5, 20);
  std::vector<Eigen::Vector3d> rays;
  for (int i = 0; i < count; ++i) {
    const double t = theta(rng), p = phi(rng);
    rays.push_back(length(rng) * Eigen::Vector3d(std::sin(t) * std::cos(p),
                                                 std::sin(t) * std::sin(p), std::cos(t)));
  }
  return rays;
}

std::vector<Eigen::Vector2d> pixelsInImage(int count, int width, int height) {
  std::mt19937 rng(3);
  // Stopping at width - 1 and height - 1 keeps the samples between pixel centres of the image,
  // clear of the half-pixel margin that isValidPixel also accepts.
  std::uniform_real_distribution<double> x(0, width - 1), y(0, height - 1);
  std::vector<Eigen::Vector2d> pixels;
  for (int i = 0; i < count; ++i) pixels.emplace_back(x(rng), y(rng));
  return pixels;
}

cv::Mat asObjectPoints(const std::vector<Eigen::Vector3d> &rays) {
  // One row per ray with three double channels, a layout both OpenCV projection functions take.
  // Single precision would resolve a coordinate of several hundred pixels to only about 3e-5, far
  // too coarse for the reference tolerance.
  cv::Mat points(int(rays.size()), 1, CV_64FC3);
  for (size_t i = 0; i < rays.size(); ++i) {
    points.at<cv::Vec3d>(int(i)) = cv::Vec3d(rays[i].x(), rays[i].y(), rays[i].z());
  }
  return points;
}

// Compares the analytic Jacobian from rayToPixel with one measured by perturbing the ray. The
// ASSERT leaves just this helper, so the calling test goes on to its next ray. Rays must lie far
// enough inside the view for the perturbed ones to project as well.
void expectJacobianMatchesFiniteDifferences(const Camera &camera, const Eigen::Vector3d &ray) {
  Eigen::Vector2d pixel;
  Eigen::Matrix<double, 2, 3> jacobian;
  ASSERT_TRUE(camera.rayToPixel(ray, pixel, &jacobian));
  const auto project = [&camera](const Eigen::VectorXd &r) {
    // If a perturbed ray is rejected, the NaN stays in place and enters the difference, instead of
    // an uninitialised value that might look plausible.
    Eigen::Vector2d p(NAN, NAN);
    camera.rayToPixel(Eigen::Vector3d(r), p);
    return Eigen::VectorXd(p);
  };
  EXPECT_TRUE(testsupport::jacobiansAgree(
      jacobian, testsupport::numericalJacobian(project, ray, kFiniteDifferenceStep),
      kJacobianTolerance))
      << "ray " << ray.transpose();
}

// Short lists are padded with zeros; values after the third play no part.
const std::vector<std::vector<double>> kPinholeCoefficientCases = {
    {},     {0},          {-0.28, 0.07, 0.0005},        {0.05, -0.01, 0.002},
    {-0.2}, {-0.2, 0.03}, {0.1, 0.01, 0.001, 0.5, 0.7},
};

// Runs the coefficient cases with and without a rectifying rotation. Camera and OpenCV receive
// identical input rays, so the rotated runs also check in which direction the rotation is applied.
TEST(PinholeCameraTest, ProjectionMatchesOpenCv) {
  const std::vector<Eigen::Vector3d> rays = raysInView(200, 0.6, 0.45);
  const Eigen::Matrix3d rotation = someRotation();
  for (const std::vector<double> &coefficients : kPinholeCoefficientCases) {
    for (const bool rotated : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "coefficients " << coefficients.size() << (rotated ? " rotated" : ""));
      const CameraIntrinsics intrinsics = pinholeIntrinsics(coefficients);
      const auto camera =
          tracker::buildPinholeCamera(intrinsics, kWidth, kHeight, rotated ? &rotation : nullptr);
      // Rays given in the rectified frame reach the camera frame through R^T.
      std::vector<Eigen::Vector3d> cameraRays;
      // Turning the rays by R first means that the camera's R^T brings them back to the original
      // directions, which are known to fall inside the image.
      for (const Eigen::Vector3d &ray : rays) cameraRays.push_back(rotation * ray);
      const std::vector<Eigen::Vector3d> &input = rotated ? cameraRays : rays;

      // A zero rotation vector is the identity, so the unrotated case needs no further setup.
      cv::Mat rvec = cv::Mat::zeros(3, 1, CV_64F);
      if (rotated) {
        cv::Mat rotationToCamera;
        cv::eigen2cv(Eigen::Matrix3d(rotation.transpose()), rotationToCamera);
        // projectPoints takes a rotation vector, so the matrix has to be converted. It holds R^T
        // because OpenCV applies it to the points as they go into the camera frame.
        cv::Rodrigues(rotationToCamera, rvec);
      }
      std::vector<cv::Point2d> expected;
      cv::projectPoints(asObjectPoints(input), rvec, cv::Mat::zeros(3, 1, CV_64F),
                        cameraMatrixOf(intrinsics), openCvPinholeDistortion(coefficients),
                        expected);
      for (size_t i = 0; i < input.size(); ++i) {
        Eigen::Vector2d pixel;
        // Stops before an unwritten pixel could be compared.
        ASSERT_TRUE(camera->rayToPixel(input[i], pixel));
        EXPECT_NEAR(pixel.x(), expected[i].x, kReferencePixelTolerance);
        EXPECT_NEAR(pixel.y(), expected[i].y, kReferencePixelTolerance);
      }
    }
  }
}

// Checks pixelToRay in two ways: against OpenCV's iterative undistortion, and by sending the ray
// back through rayToPixel. The second check would catch a pair of mappings that disagree with each
// other.
TEST(PinholeCameraTest, InverseMatchesOpenCvUndistortion) {
  const std::vector<Eigen::Vector2d> pixels = pixelsInImage(200, kWidth, kHeight);
  std::vector<cv::Point2d> distorted;
  for (const Eigen::Vector2d &p : pixels) distorted.emplace_back(p.x(), p.y());
  const Eigen::Matrix3d rotation = someRotation();
  cv::Mat openCvRotation;
  cv::eigen2cv(rotation, openCvRotation);
  // With COUNT as the only criterion, the epsilon of 0 is not used and OpenCV runs the full 500
  // iterations. Its default of a few iterations would leave the reference less accurate than the
  // 1e-9 demanded below.
  const cv::TermCriteria tight(cv::TermCriteria::COUNT, 500, 0);

  for (const std::vector<double> &coefficients : kPinholeCoefficientCases) {
    for (const bool rotated : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "coefficients " << coefficients.size() << (rotated ? " rotated" : ""));
      const CameraIntrinsics intrinsics = pinholeIntrinsics(coefficients);
      const auto camera =
          tracker::buildPinholeCamera(intrinsics, kWidth, kHeight, rotated ? &rotation : nullptr);
      std::vector<cv::Point2d> expected;
      // Without a new camera matrix the results are normalised coordinates rather than pixels,
      // taken after the rectifying rotation. An empty matrix stands for no rotation.
      cv::undistortPoints(distorted, expected, cameraMatrixOf(intrinsics),
                          openCvPinholeDistortion(coefficients),
                          rotated ? openCvRotation : cv::Mat(), cv::noArray(), tight);
      for (size_t i = 0; i < pixels.size(); ++i) {
        Eigen::Vector3d ray;
        ASSERT_TRUE(camera->pixelToRay(pixels[i], ray));
        EXPECT_NEAR(ray.norm(), 1.0, 1e-12);
        // The camera returns unit rays while OpenCV returns points on the plane z = 1, so dividing
        // by z brings both to the same form.
        EXPECT_NEAR(ray.x() / ray.z(), expected[i].x, 1e-9);
        EXPECT_NEAR(ray.y() / ray.z(), expected[i].y, 1e-9);

        Eigen::Vector2d reprojected;
        ASSERT_TRUE(camera->rayToPixel(ray, reprojected));
        // A pixel distance, looser than the normalised comparison because the focal length
        // magnifies an angular error about 500 times.
        EXPECT_LT((reprojected - pixels[i]).norm(), 1e-6);
      }
    }
  }
}

// The derivative is taken with respect to the ray as passed in, so in the rotated runs the
// Jacobian has to include the rotation. The rays cover a moderate offset, a larger one with x / z
// = -0.5, and the optical axis.
TEST(PinholeCameraTest, JacobianMatchesFiniteDifferences) {
  const Eigen::Matrix3d rotation = someRotation();
  for (const std::vector<double> &coefficients : kPinholeCoefficientCases) {
    for (const bool rotated : {false, true}) {
      const auto camera = tracker::buildPinholeCamera(pinholeIntrinsics(coefficients), kWidth,
                                                      kHeight, rotated ? &rotation : nullptr);
      for (const Eigen::Vector3d &ray :
           {Eigen::Vector3d(0.3, -0.2, 1.5), Eigen::Vector3d(-2.0, 1.1, 4.0),
            Eigen::Vector3d(0, 0, 2.0)}) {
        expectJacobianMatchesFiniteDifferences(*camera, ray);
      }
    }
  }
}

TEST(PinholeCameraTest, WithoutDistortionIsTheInverseIntrinsicMatrix) {
  // {0} and {} switch distortion off; {0, 0, 0} switches it on, with the same mapping.
  const Eigen::Vector2d pixel(100.25, 400.5);
  const CameraIntrinsics intrinsics = pinholeIntrinsics({});
  // For the pixel (100.25, 400.5) this is (-221.25 / 520, 162.25 / 515, 1), about (-0.4255,
  // 0.3150, 1), scaled to unit length.
  const Eigen::Vector3d expected =
      Eigen::Vector3d((pixel.x() - intrinsics.principalPointX) / intrinsics.focalLengthX,
                      (pixel.y() - intrinsics.principalPointY) / intrinsics.focalLengthY, 1)
          .normalized();
  for (const std::vector<double> &coefficients :
       {std::vector<double>{}, std::vector<double>{0}, std::vector<double>{0, 0, 0}}) {
    const auto camera =
        tracker::buildPinholeCamera(pinholeIntrinsics(coefficients), kWidth, kHeight);
    Eigen::Vector3d ray;
    ASSERT_TRUE(camera->pixelToRay(pixel, ray));
    // The tolerance is a few rounding units of a unit vector, so an inversion that stops early
    // would show here. The printed size (0, 1 or 3) identifies the coefficient list.
    EXPECT_LT((ray - expected).norm(), 1e-15) << coefficients.size();
    Eigen::Vector2d back;
    ASSERT_TRUE(camera->rayToPixel(ray, back));
    EXPECT_LT((back - pixel).norm(), 1e-10);
  }
}

// Compares shader text because it shows directly whether a rotation was kept. An angle of 1e-9
// radians must give the same source as no rotation, and 1e-7 must not, so the threshold has to lie
// between the two.
TEST(PinholeCameraTest, RotationNearIdentityIsIgnored) {
  const auto intrinsics = pinholeIntrinsics({0});
  const Eigen::Matrix3d tiny = Eigen::AngleAxisd(1e-9, Eigen::Vector3d::UnitY()).toRotationMatrix();
  const Eigen::Matrix3d small =
      Eigen::AngleAxisd(1e-7, Eigen::Vector3d::UnitY()).toRotationMatrix();
  EXPECT_EQ(tracker::buildPinholeCamera(intrinsics, kWidth, kHeight, &tiny)->pixelToRayGlsl(),
            tracker::buildPinholeCamera(intrinsics, kWidth, kHeight)->pixelToRayGlsl());
  EXPECT_NE(tracker::buildPinholeCamera(intrinsics, kWidth, kHeight, &small)->pixelToRayGlsl(),
            tracker::buildPinholeCamera(intrinsics, kWidth, kHeight)->pixelToRayGlsl());
}

TEST(CameraTest, RaysBehindTheCameraAreRejectedWithoutWriting) {
  const std::vector<std::shared_ptr<const Camera>> cameras = {
      tracker::buildPinholeCamera(pinholeIntrinsics({-0.2, 0.03, 0}), kWidth, kHeight),
      tracker::buildFisheyeCamera(fisheyeIntrinsics({0.1, 0, 0, 0}), 848, 800, 140)};
  for (const auto &camera : cameras) {
    // The rays are one straight behind, one exactly sideways with z = 0, where a pinhole
    // projection would divide by zero, and two with a NaN component. NaN makes ordered comparisons
    // false, so a check written as "reject if z <= 0" would let it through.
    for (const Eigen::Vector3d &ray : {Eigen::Vector3d(0, 0, -1), Eigen::Vector3d(1, 0, 0),
                                       Eigen::Vector3d(0, 0, NAN), Eigen::Vector3d(NAN, 0, 1)}) {
      // The value -7 is a marker: finding it unchanged afterwards proves that a rejected ray wrote
      // neither output. Callers may therefore keep an earlier result across a failed call.
      Eigen::Vector2d pixel(-7, -7);
      Eigen::Matrix<double, 2, 3> jacobian = Eigen::Matrix<double, 2, 3>::Constant(-7);
      EXPECT_FALSE(camera->rayToPixel(ray, pixel, &jacobian)) << ray.transpose();
      EXPECT_EQ(pixel, Eigen::Vector2d(-7, -7));
      EXPECT_EQ(jacobian, (Eigen::Matrix<double, 2, 3>::Constant(-7)));
    }
  }
}

TEST(CameraTest, ValidPixelsRoundIntoTheImage) {
  const std::vector<std::shared_ptr<const Camera>> cameras = {
      tracker::buildPinholeCamera(pinholeIntrinsics({0}), kWidth, kHeight),
      // A field of view wide enough that only the image border decides.
      tracker::buildFisheyeCamera(pinholeIntrinsics({0}), kWidth, kHeight, 180)};
  // A pixel is valid if its nearest integer position is in the image, with halves rounding away
  // from zero: -0.4 becomes 0 and passes, -0.5 becomes -1 and fails, 639.49 becomes 639 and
  // passes, 639.5 becomes 640 and fails. NaN and 1e300 have no integer position, so they must be
  // refused before a conversion to int.
  const struct {
    Eigen::Vector2d pixel;
    bool valid;
  } cases[] = {
      {{-0.4, 0}, true},          {{-0.5, 0}, false},          {{kWidth - 0.5, 0}, false},
      {{kWidth - 0.51, 0}, true}, {{0, kHeight - 0.51}, true}, {{0, kHeight - 0.5}, false},
      {{NAN, 0}, false},          {{1e300, 0}, false},
  };
  // The fisheye camera shares the expected values because even the farthest corner is about 0.77
  // radians, or 44 degrees, from the axis, well within its 90 degree limit.
  for (const auto &camera : cameras) {
    for (const auto &c : cases) {
      EXPECT_EQ(camera->isValidPixel(c.pixel), c.valid) << c.pixel.transpose();
    }
  }
}

TEST(CameraTest, FocalLengthIsTheMeanAndIntrinsicsRoundTrip) {
  CameraIntrinsics intrinsics = pinholeIntrinsics({0.1, 0.2, 0.3, 0.4});
  // Two different values, so that the mean of 501 can be told apart from either focal length.
  intrinsics.focalLengthX = 500;
  intrinsics.focalLengthY = 502;
  const auto pinhole = tracker::buildPinholeCamera(intrinsics, kWidth, kHeight);
  EXPECT_EQ(pinhole->getFocalLength(), 501);
  const CameraIntrinsics fromPinhole = pinhole->getIntrinsics();
  EXPECT_EQ(fromPinhole.model, tracker::CameraModel::PINHOLE);
  // The fourth coefficient plays no part in the pinhole mapping, yet it must come back as it was
  // given.
  EXPECT_EQ(fromPinhole.distortionCoefficients, intrinsics.distortionCoefficients);
  EXPECT_EQ(fromPinhole.principalPointX, intrinsics.principalPointX);
  EXPECT_EQ(fromPinhole.principalPointY, intrinsics.principalPointY);

  // The same intrinsics, not marked as fisheye, go to the fisheye builder. The builder that is
  // called decides the reported model, not the field in its input.
  const auto fisheye = tracker::buildFisheyeCamera(intrinsics, 800, 600, 120);
  EXPECT_EQ(fisheye->getFocalLength(), 501);
  const CameraIntrinsics fromFisheye = fisheye->getIntrinsics();
  EXPECT_EQ(fromFisheye.model, tracker::CameraModel::KANNALA_BRANDT4);
  EXPECT_EQ(fromFisheye.distortionCoefficients, (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
  int width = 0, height = 0;
  fisheye->getImageSize(width, height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
}

// buildCamera picks the builder from the intrinsics' model and takes the fisheye field of view
// from the parameters. The text form ends with that field, so the part after the last space
// reveals which value was used.
TEST(CameraTest, BuildCameraFollowsTheModel) {
  TrackerParameters parameters;
  parameters.validCameraFov = 100;
  const auto fisheye =
      tracker::buildCamera(fisheyeIntrinsics({0.1, 0, 0, 0}), parameters, 848, 800);
  EXPECT_EQ(fisheye->getIntrinsics().model, tracker::CameraModel::KANNALA_BRANDT4);
  // The field of view comes from the tracker settings.
  EXPECT_EQ(fisheye->serialize().substr(fisheye->serialize().rfind(' ') + 1), "100");
  const auto pinhole = tracker::buildCamera(pinholeIntrinsics({0}), parameters, kWidth, kHeight);
  EXPECT_EQ(pinhole->getIntrinsics().model, tracker::CameraModel::PINHOLE);
}

// k4 = 0 and shorter lists are padded; a single coefficient gives the equidistant model.
const std::vector<std::vector<double>> kFisheyeCoefficientCases = {
    {-0.0051, 0.0399, -0.0377, 0.0068},
    {0.08, -0.02, 0.004, -0.0003},
    {0.3},
    {0},
    {0.05, -0.01},
    {0.05, -0.01, 0.001},
};

TEST(FisheyeCameraTest, ProjectionMatchesOpenCv) {
  // Half of the 140 degree field of view passed to the builder, about 1.2217 radians, so the
  // sampled rays must project successfully.
  const double maxTheta = 70.0 / 180 * M_PI;
  const std::vector<Eigen::Vector3d> rays = raysInCone(300, maxTheta);
  for (const std::vector<double> &coefficients : kFisheyeCoefficientCases) {
    SCOPED_TRACE(::testing::Message() << "coefficients " << coefficients.size());
    const CameraIntrinsics intrinsics = fisheyeIntrinsics(coefficients);
    const auto camera = tracker::buildFisheyeCamera(intrinsics, 848, 800, 140);
    std::vector<cv::Point2d> expected;
    // Zero rotation and translation vectors make the object points camera-frame rays, as
    // rayToPixel expects them.
    cv::fisheye::projectPoints(asObjectPoints(rays), expected, cv::Vec3d(0, 0, 0),
                               cv::Vec3d(0, 0, 0), cameraMatrixOf(intrinsics),
                               openCvFisheyeDistortion(coefficients));
    for (size_t i = 0; i < rays.size(); ++i) {
      Eigen::Vector2d pixel;
      ASSERT_TRUE(camera->rayToPixel(rays[i], pixel));
      EXPECT_NEAR(pixel.x(), expected[i].x, kReferencePixelTolerance);
      EXPECT_NEAR(pixel.y(), expected[i].y, kReferencePixelTolerance);
    }
  }
}

// Takes pixels to rays with the camera and back to pixels with OpenCV, so an error shared by the
// camera's own two directions cannot cancel out.
TEST(FisheyeCameraTest, InverseReprojectsThroughOpenCv) {
  for (const std::vector<double> &coefficients : kFisheyeCoefficientCases) {
    SCOPED_TRACE(::testing::Message() << "coefficients " << coefficients.size());
    const CameraIntrinsics intrinsics = fisheyeIntrinsics(coefficients);
    const auto camera = tracker::buildFisheyeCamera(intrinsics, 848, 800, 140);
    std::vector<Eigen::Vector2d> pixels;
    std::vector<Eigen::Vector3d> rays;
    for (const Eigen::Vector2d &pixel : pixelsInImage(300, 848, 800)) {
      Eigen::Vector3d ray;
      // Pixels towards the image corners lie beyond the field of view and are reported as invalid.
      // They are left out here and covered by the field of view test.
      if (!camera->pixelToRay(pixel, ray)) continue;
      EXPECT_NEAR(ray.norm(), 1.0, 1e-12);
      pixels.push_back(pixel);
      rays.push_back(ray);
    }
    // Guards against passing with hardly any pixels checked: at least 151 of the 300 samples must
    // invert.
    ASSERT_GT(pixels.size(), 150u);
    std::vector<cv::Point2d> reprojected;
    cv::fisheye::projectPoints(asObjectPoints(rays), reprojected, cv::Vec3d(0, 0, 0),
                               cv::Vec3d(0, 0, 0), cameraMatrixOf(intrinsics),
                               openCvFisheyeDistortion(coefficients));
    for (size_t i = 0; i < pixels.size(); ++i) {
      EXPECT_LT(std::hypot(reprojected[i].x - pixels[i].x(), reprojected[i].y - pixels[i].y()),
                0.01)
          << pixels[i].transpose();
    }
  }
}

TEST(FisheyeCameraTest, JacobianMatchesFiniteDifferences) {
  for (const std::vector<double> &coefficients : kFisheyeCoefficientCases) {
    const auto camera = tracker::buildFisheyeCamera(fisheyeIntrinsics(coefficients), 848, 800, 140);
    // The second ray is about 66 degrees off the axis, close to the 70 degree limit. The third is
    // so near the axis that the finite difference step is larger than its offset, which tests the
    // switch to the on-axis limit, and the last is exactly on the axis.
    for (const Eigen::Vector3d &ray :
         {Eigen::Vector3d(0.3, -0.2, 1.5), Eigen::Vector3d(-2.0, 1.1, 1.0),
          Eigen::Vector3d(1e-7, -2e-7, 3.0), Eigen::Vector3d(0, 0, 2.0)}) {
      expectJacobianMatchesFiniteDifferences(*camera, ray);
    }
  }
}

TEST(FisheyeCameraTest, PrincipalPointMapsToTheOpticalAxis) {
  for (const std::vector<double> &coefficients : kFisheyeCoefficientCases) {
    const CameraIntrinsics intrinsics = fisheyeIntrinsics(coefficients);
    const auto camera = tracker::buildFisheyeCamera(intrinsics, 848, 800, 140);
    Eigen::Vector3d ray;
    ASSERT_TRUE(camera->pixelToRay(
        Eigen::Vector2d(intrinsics.principalPointX, intrinsics.principalPointY), ray));
    // Exact equality is intended. The offset from the principal point is zero, so its direction is
    // undefined, and dividing by its length would give NaN.
    EXPECT_EQ(ray, Eigen::Vector3d::UnitZ());

    // The Jacobian on the axis is the limit A / z, not NaN.
    Eigen::Vector2d pixel;
    Eigen::Matrix<double, 2, 3> jacobian;
    ASSERT_TRUE(camera->rayToPixel(Eigen::Vector3d(0, 0, 2), pixel, &jacobian));
    Eigen::Matrix<double, 2, 3> expected;
    // With z = 2 the diagonal is 285.7 / 2 = 142.85 and 286.1 / 2 = 143.05. The last column is
    // zero because moving along the axis does not move the pixel.
    expected << intrinsics.focalLengthX / 2, 0, 0,  //
        0, intrinsics.focalLengthY / 2, 0;
    EXPECT_TRUE(jacobian.isApprox(expected, 1e-15)) << jacobian;
    EXPECT_EQ(pixel, Eigen::Vector2d(intrinsics.principalPointX, intrinsics.principalPointY));
  }
}

TEST(FisheyeCameraTest, FieldOfViewLimitsRaysAndPixels) {
  const CameraIntrinsics intrinsics = fisheyeIntrinsics({0.08, -0.02, 0.004, -0.0003});
  const auto camera = tracker::buildFisheyeCamera(intrinsics, 848, 800, 140);
  const double maxTheta = 70.0 / 180 * M_PI;
  Eigen::Vector2d pixel;
  // The limit itself counts as inside, while a ray 1e-9 radians further out does not.
  ASSERT_TRUE(
      camera->rayToPixel(Eigen::Vector3d(std::sin(maxTheta), 0, std::cos(maxTheta)), pixel));
  EXPECT_FALSE(camera->rayToPixel(
      Eigen::Vector3d(std::sin(maxTheta + 1e-9), 0, std::cos(maxTheta + 1e-9)), pixel));

  // Just beyond the boundary pixel: invalid, and the ray lies on the boundary in its direction.
  const Eigen::Vector2d principalPoint(intrinsics.principalPointX, intrinsics.principalPointY);
  // Relies on the rejected call above having left pixel alone, so that it still holds the
  // projection of the boundary ray.
  const Eigen::Vector2d beyond = principalPoint + 1.001 * (pixel - principalPoint);
  Eigen::Vector3d ray;
  // Here pixelToRay returns false but still writes a ray, clamped to the limit angle. This differs
  // from rayToPixel, which leaves its outputs alone on failure.
  EXPECT_FALSE(camera->pixelToRay(beyond, ray));
  EXPECT_FALSE(camera->isValidPixel(beyond));
  EXPECT_NEAR(std::acos(ray.z()), maxTheta, 1e-12);
  EXPECT_NEAR(ray.y(), 0, 1e-12);
  EXPECT_GT(ray.x(), 0);
  const Eigen::Vector2d inside = principalPoint + 0.999 * (pixel - principalPoint);
  EXPECT_TRUE(camera->pixelToRay(inside, ray));
  EXPECT_TRUE(camera->isValidPixel(inside));
}

// With a 200 degree field of view a pixel can have a valid ray that points backwards. Such a ray
// does not cross the plane z = 1, so pixelToNormalized must fail where pixelToRay succeeds.
TEST(FisheyeCameraTest, WideFieldOfViewPixelsBehindTheCameraHaveNoNormalizedCoordinates) {
  const CameraIntrinsics intrinsics = fisheyeIntrinsics({0});
  const auto camera = tracker::buildFisheyeCamera(intrinsics, 2000, 2000, 200);
  // Equidistant model: 95 degrees from the axis.
  const Eigen::Vector2d behind(
      intrinsics.principalPointX + intrinsics.focalLengthX * 95.0 / 180 * M_PI,
      intrinsics.principalPointY);
  Eigen::Vector3d ray;
  ASSERT_TRUE(camera->pixelToRay(behind, ray));
  EXPECT_LT(ray.z(), 0);
  Eigen::Vector2d normalized;
  EXPECT_FALSE(camera->pixelToNormalized(behind, normalized));

  const Eigen::Vector2d ahead(intrinsics.principalPointX + 100, intrinsics.principalPointY - 50);
  ASSERT_TRUE(camera->pixelToNormalized(ahead, normalized));
  ASSERT_TRUE(camera->pixelToRay(ahead, ray));
  EXPECT_LT((normalized - ray.head<2>() / ray.z()).norm(), 1e-15);
}

TEST(FisheyeCameraTest, FailedInversionFallsBackToTheUndistortedAngle) {
  // theta_d of these coefficients rises and falls again inside the field of view, so Newton's
  // method cannot reach the outer radii.
  const std::vector<double> k = {-0.4271746326220214, -0.4969627119177781, -0.014576870700968803,
                                 0.3371914973042014};
  CameraIntrinsics intrinsics = fisheyeIntrinsics(k);
  // Equal focal lengths let a distorted radius r along x be written simply as an offset of 300 * r
  // pixels.
  intrinsics.focalLengthX = intrinsics.focalLengthY = 300;
  const auto camera = tracker::buildFisheyeCamera(intrinsics, 2000, 2000, 140);
  const double maxTheta = 70.0 / 180 * M_PI, t2 = maxTheta * maxTheta;
  // The distorted angle at the edge of the view, evaluated in the nested form of the lens
  // polynomial: about 1.0756 for these coefficients. The chosen r is then about 0.968, inside that
  // limit, so the pixel counts as valid even though its inversion fails.
  const double maxThetaDistorted =
      maxTheta * (1 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3]))));
  const double r = 0.9 * maxThetaDistorted;

  ::testing::internal::CaptureStderr();
  Eigen::Vector3d ray;
  const Eigen::Vector2d pixel(intrinsics.principalPointX + 300 * r, intrinsics.principalPointY);
  const bool valid = camera->pixelToRay(pixel, ray);
  // Once per camera, not once per pixel of every frame.
  for (int repeat = 0; repeat < 100; ++repeat) camera->pixelToRay(pixel, ray);
  // Comparing the complete output shows that 101 calls gave a single line. The camera was built
  // before the capture started, so the message comes from pixelToRay.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Quilvane WARN: undistort() did not converge.\n");
  EXPECT_TRUE(valid);
  // In the fallback the distorted radius itself serves as the angle, as if the lens were
  // equidistant.
  EXPECT_LT((ray - Eigen::Vector3d(std::sin(r), 0, std::cos(r))).norm(), 1e-12);

  // A second camera with equal intrinsics must warn again, so the record of having warned cannot
  // be shared between cameras.
  const auto another = tracker::buildFisheyeCamera(intrinsics, 2000, 2000, 140);
  ::testing::internal::CaptureStderr();
  another->pixelToRay(pixel, ray);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Quilvane WARN: undistort() did not converge.\n");
}

TEST(FisheyeCameraTest, OneCoefficientIsTheEquidistantModel) {
  for (const double value : {0.0, 0.7}) {
    const auto camera = tracker::buildFisheyeCamera(fisheyeIntrinsics({value}), 848, 800, 140);
    // The lone coefficient is replaced and not padded: {0.7} comes back as four zeros.
    EXPECT_EQ(camera->getIntrinsics().distortionCoefficients, std::vector<double>(4, 0.0));
    Eigen::Vector2d pixel;
    const double theta = 0.9;
    ASSERT_TRUE(camera->rayToPixel(Eigen::Vector3d(std::sin(theta), 0, std::cos(theta)), pixel));
    // For an equidistant lens the radius is the focal length times the angle: 418.2 + 285.7 * 0.9
    // = 675.33.
    EXPECT_NEAR(pixel.x(), 418.2 + 285.7 * theta, 1e-9);
  }
}

// A camera is built only from intrinsics every operation can work with.
TEST(CameraTest, BuildersRefuseIntrinsicsTheModelsCannotUse) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    const char *field;
    // A plain function pointer accepts only lambdas without captures, which is why the entries
    // spell out numeric_limits instead of using the local constants.
    void (*apply)(CameraIntrinsics &, double &fov);
  };
  // Each entry spoils one field and names it. The focal length 1e-320 is positive, but its
  // reciprocal overflows to infinity, so a test for a positive value would not be enough.
  const Case cases[] = {
      {"focalLengthX", [](CameraIntrinsics &i, double &) { i.focalLengthX = 0; }},
      {"focalLengthX", [](CameraIntrinsics &i, double &) { i.focalLengthX = -1; }},
      {"focalLengthX", [](CameraIntrinsics &i, double &) { i.focalLengthX = 1e-320; }},
      {"focalLengthY", [](CameraIntrinsics &i, double &) { i.focalLengthY = -DBL_MAX; }},
      {"focalLengthY",
       [](CameraIntrinsics &i, double &) { i.focalLengthY = std::numeric_limits<double>::infinity(); }},
      {"focalLengthX",
       [](CameraIntrinsics &i, double &) { i.focalLengthX = std::numeric_limits<double>::quiet_NaN(); }},
      {"principalPointX",
       [](CameraIntrinsics &i, double &) { i.principalPointX = std::numeric_limits<double>::quiet_NaN(); }},
      {"principalPointY",
       [](CameraIntrinsics &i, double &) { i.principalPointY = -std::numeric_limits<double>::infinity(); }},
      {"distortionCoefficients",
       [](CameraIntrinsics &i, double &) { i.distortionCoefficients.assign(15, 0.0); }},
      // A NaN coefficient maps nothing and writes a text form that does not read back.
      {"distortionCoefficients",
       [](CameraIntrinsics &i, double &) {
         i.distortionCoefficients = {0.1, std::numeric_limits<double>::quiet_NaN()};
       }},
  };
  for (const Case &c : cases) {
    for (const bool fisheye : {false, true}) {
      // Built afresh for each case, so one spoiled field cannot carry over into the next.
      CameraIntrinsics intrinsics = fisheye ? fisheyeIntrinsics({0}) : pinholeIntrinsics({0});
      double fov = 140;
      c.apply(intrinsics, fov);
      // EXPECT_THROW would check just the exception type. Catching it here also allows the message
      // to be searched for the name of the offending field.
      try {
        if (fisheye) {
          tracker::buildFisheyeCamera(intrinsics, kWidth, kHeight, fov);
        } else {
          tracker::buildPinholeCamera(intrinsics, kWidth, kHeight);
        }
        ADD_FAILURE() << c.field << " accepted, fisheye " << fisheye;
      } catch (const std::invalid_argument &error) {
        EXPECT_NE(std::string(error.what()).find(c.field), std::string::npos) << error.what();
      }
    }
  }
  // The fisheye model holds four coefficients and a field of view in (0, 360] degrees.
  EXPECT_THROW(tracker::buildFisheyeCamera(fisheyeIntrinsics({0.1, 0, 0, 0, 0}), 848, 800, 140),
               std::invalid_argument);
  // The value 1e-323 is greater than zero but becomes 0 when converted to radians, so it has to be
  // refused along with zero itself.
  for (const double fov : {0.0, 1e-323, -10.0, 360.5, 9e120, infinity, nan}) {
    EXPECT_THROW(tracker::buildFisheyeCamera(fisheyeIntrinsics({0}), 848, 800, fov),
                 std::invalid_argument)
        << fov;
  }
  EXPECT_NO_THROW(tracker::buildFisheyeCamera(fisheyeIntrinsics({0}), 848, 800, 360));
  TrackerParameters parameters;
  // The same refusal must happen when the field of view arrives through the tracker parameters.
  parameters.validCameraFov = std::numeric_limits<float>::infinity();
  EXPECT_THROW(tracker::buildCamera(fisheyeIntrinsics({0}), parameters, 848, 800),
               std::invalid_argument);
}

// Results that are not finite are failures, and the outputs stay untouched.
TEST(CameraTest, NonFiniteResultsAreFailures) {
  CameraIntrinsics largest = pinholeIntrinsics({0});
  largest.focalLengthX = largest.focalLengthY = DBL_MAX;
  std::vector<std::shared_ptr<const Camera>> cameras = {
      tracker::buildPinholeCamera(pinholeIntrinsics({0}), kWidth, kHeight),
      tracker::buildPinholeCamera(pinholeIntrinsics({-0.28, 0.07, 0.0005}), kWidth, kHeight),
      tracker::buildFisheyeCamera(fisheyeIntrinsics({0}), 848, 800, 140),
      tracker::buildFisheyeCamera(fisheyeIntrinsics({-0.0051, 0.0399, -0.0377, 0.0068}), 848,
                                  800, 140),
  };
  const double infinity = std::numeric_limits<double>::infinity();
  // Squaring a component leaves the range of double in the finite rays: 1e200 gives 1e400, 3e154
  // gives 9e308 against a maximum of about 1.8e308, and 1e300 gives 1e600. The remaining ray is
  // infinite already.
  const Eigen::Vector3d rays[] = {
      {1e200, 0, 1e200}, {0, -3e154, 1e154}, {0.1, 0.1, infinity}, {1e-300, 0, 1e300}};
  for (size_t k = 0; k < cameras.size(); ++k) {
    for (const Eigen::Vector3d &ray : rays) {
      Eigen::Vector2d pixel(-7, -7);
      Eigen::Matrix<double, 2, 3> jacobian = Eigen::Matrix<double, 2, 3>::Constant(-7);
      EXPECT_FALSE(cameras[k]->rayToPixel(ray, pixel, &jacobian)) << k << ": " << ray.transpose();
      EXPECT_EQ(pixel, Eigen::Vector2d(-7, -7));
      EXPECT_TRUE((jacobian.array() == -7).all());
    }
    Eigen::Vector3d ray;
    EXPECT_FALSE(cameras[k]->pixelToRay(Eigen::Vector2d(-1e300, 1e300), ray)) << k;
  }

  // A rectifying rotation that turns the optical axis sideways: this pixel's ray lies a
  // subnormal step in front of the camera, and its normalised coordinates overflow.
  CameraIntrinsics atOrigin = pinholeIntrinsics({0});
  atOrigin.principalPointX = atOrigin.principalPointY = 0;
  Eigen::Matrix3d sideways;
  // Maps (x, y, z) to (z, y, -x). The pixel at x = -1e-310 has the camera ray (-1.9e-313, 0, 1),
  // which becomes (1, 0, 1.9e-313), and dividing 1 by that z overflows.
  sideways << 0, 0, 1, 0, 1, 0, -1, 0, 0;
  const auto turned = tracker::buildPinholeCamera(atOrigin, kWidth, kHeight, &sideways);
  Eigen::Vector2d normalized(-7, -7);
  EXPECT_FALSE(turned->pixelToNormalized(Eigen::Vector2d(-1e-310, 0), normalized));
  EXPECT_EQ(normalized, Eigen::Vector2d(-7, -7));

  // With the largest focal length the pixel of this ray is finite but its Jacobian is not.
  const auto camera = tracker::buildPinholeCamera(largest, kWidth, kHeight);
  Eigen::Vector2d pixel(-7, -7);
  Eigen::Matrix<double, 2, 3> jacobian;
  // Here x / z is 1, so the pixel stays at about DBL_MAX, but the derivative contains focal length
  // / z = DBL_MAX / 0.5, which overflows. Asking for the Jacobian therefore turns a success into a
  // failure.
  EXPECT_TRUE(camera->rayToPixel(Eigen::Vector3d(0.5, 0, 0.5), pixel));
  EXPECT_TRUE(pixel.allFinite());
  // Restores the marker, because the successful call above has overwritten it.
  pixel << -7, -7;
  EXPECT_FALSE(camera->rayToPixel(Eigen::Vector3d(0.5, 0, 0.5), pixel, &jacobian));
  EXPECT_EQ(pixel, Eigen::Vector2d(-7, -7));
}

}  // namespace
