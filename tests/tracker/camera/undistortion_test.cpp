/*
 * Checks the operation that resamples a camera frame into the view of a target camera. For each
 * output pixel the target gives a ray, the frame's camera projects it to a source position, and
 * the output must hold the bilinear sample there, or 0 if that position is outside the frame or
 * the field of view. The fixture creates the operation with onto(), runs it with apply() and
 * compares it in expectMatchesRemap() with maps that OpenCV computes from the same intrinsics. The
 * target is fixed at creation, while the frame's camera is passed with every frame.
 */
#include "tracker/camera/undistortion.hpp"

#include <cmath>
#include <ostream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "commandline/parameters.hpp"
#include "image-arrays/cpu/image.hpp"
#include "image-arrays/cpu/operations.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "tracker/camera/camera.hpp"

namespace {

using accelerated::ImageTypeSpec;
using DataType = ImageTypeSpec::DataType;

constexpr int WIDTH = 160;
constexpr int HEIGHT = 120;

// Smooth enough that OpenCV's 1/32-pixel interpolation table stays within one grey level of
// exact bilinear interpolation.
cv::Mat smoothTexture() {
  cv::Mat image(HEIGHT, WIDTH, CV_8UC1);
  // Values stay between 128 - 60 - 30 = 38 and 128 + 60 + 30 = 218, so nothing saturates and no
  // texture pixel is 0. That lets the tests read an output of 0 as a source out of range.
  for (int y = 0; y < HEIGHT; ++y)
    for (int x = 0; x < WIDTH; ++x)
      image.at<uchar>(y, x) = cv::saturate_cast<uchar>(
          128 + 60 * std::sin(x * 0.15) * std::cos(y * 0.11) + 30 * std::sin((x + y) * 0.07));
  return image;
}

tracker::CameraIntrinsics intrinsicsOf(double f, double ppx, double ppy,
                                       std::vector<double> coefficients = {}) {
  tracker::CameraIntrinsics intrinsics;
  intrinsics.focalLengthX = intrinsics.focalLengthY = f;
  intrinsics.principalPointX = ppx;
  intrinsics.principalPointY = ppy;
  intrinsics.distortionCoefficients = std::move(coefficients);
  return intrinsics;
}

cv::Matx33d cameraMatrixOf(const tracker::CameraIntrinsics &intrinsics) {
  return cv::Matx33d(intrinsics.focalLengthX, 0, intrinsics.principalPointX, 0,
                     intrinsics.focalLengthY, intrinsics.principalPointY, 0, 0, 1);
}

class UndistortionTest : public ::testing::Test {
 protected:
  // operationsFactory is built from *processor, so processor must be initialised first, which the
  // declaration order of the members ensures. Rectification is switched on because the creating
  // functions return null without it.
  UndistortionTest()
      : processor(accelerated::Processor::createInstant()),
        imageFactory(accelerated::cpu::Image::createFactory()),
        operationsFactory(accelerated::cpu::operations::createFactory(*processor)),
        frame(smoothTexture()) {
    parameters.useRectification = true;
  }

  // Reads parameters at the time of the call, so a test must change them beforehand. The result is
  // null when rectification is off.
  std::unique_ptr<tracker::UndistortOperation> onto(std::shared_ptr<const tracker::Camera> target) {
    return tracker::createUndistortion(WIDTH, HEIGHT, std::move(target), *imageFactory,
                                       *operationsFactory, parameters);
  }

  // Runs the fixture's frame through the operation and returns a copy of the pixels. A caller that
  // passes result also keeps the output image itself alive, which the test on pooled images
  // depends on.
  cv::Mat apply(tracker::UndistortOperation &operation,
                std::shared_ptr<const tracker::Camera> frameCamera,
                tracker::UndistortOperation::Result *result = nullptr) {
    auto input = accelerated::opencv::ref(frame, true);
    tracker::UndistortOperation::Result applied = operation.apply(*input, frameCamera);
    applied.done.wait();
    // Reading is allowed only after the wait above. ref() views the image's memory, so the pixels
    // are cloned before the image can be reused.
    cv::Mat output = accelerated::opencv::ref(*applied.image).clone();
    if (result) *result = applied;
    return output;
  }

  // OpenCV's remap of the same frame (edge pixels replicated, as our sampling clamps its
  // neighbours); pixels whose source lies outside the input must be 0 in ours, the others
  // within one grey level of OpenCV's.
  void expectMatchesRemap(const cv::Mat &ours, const cv::Mat &mapX, const cv::Mat &mapY,
                          const cv::Mat &outsideFieldOfView = cv::Mat()) {
    cv::Mat reference;
    cv::remap(frame, reference, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    int compared = 0, zeroed = 0;
    for (int y = 0; y < HEIGHT; ++y) {
      for (int x = 0; x < WIDTH; ++x) {
        // The range test below is written as a negation so that a NaN coordinate counts as
        // outside. A source at u = 159.5 is inside, with its right neighbour replicated from
        // column 159, while u = -0.5 is outside.
        const float u = mapX.at<float>(y, x), v = mapY.at<float>(y, x);
        // Sources within a thousandth of a pixel before the first row or column count as on it.
        const bool outside = !(u >= -1e-3f && u < WIDTH && v >= -1e-3f && v < HEIGHT) ||
                             (!outsideFieldOfView.empty() && outsideFieldOfView.at<uchar>(y, x));
        if (outside) {
          // ASSERT leaves only this helper, at the first bad pixel; the calling test goes on.
          ASSERT_EQ(ours.at<uchar>(y, x), 0) << "at " << x << ", " << y;
          ++zeroed;
        } else {
          ASSERT_NEAR(ours.at<uchar>(y, x), reference.at<uchar>(y, x), 1)
              << "at " << x << ", " << y;
          ++compared;
        }
      }
    }
    // Keeps a mostly black output from passing: more than 6400 of the 19200 pixels must have been
    // compared.
    EXPECT_GT(compared, WIDTH * HEIGHT / 3);
    lastZeroed = zeroed;
  }

  TrackerParameters parameters;
  std::unique_ptr<accelerated::Processor> processor;
  std::unique_ptr<accelerated::Image::Factory> imageFactory;
  std::unique_ptr<accelerated::cpu::operations::Factory> operationsFactory;
  cv::Mat frame;
  int lastZeroed = 0;
};

TEST_F(UndistortionTest, IdenticalCamerasCopyTheFrameIncludingTheLastRowAndColumn) {
  std::shared_ptr<const tracker::Camera> camera =
      tracker::buildPinholeCamera(intrinsicsOf(100, 80, 60), WIDTH, HEIGHT);
  auto operation = onto(camera);
  tracker::UndistortOperation::Result result;
  const cv::Mat output = apply(*operation, camera, &result);
  // Each pixel maps onto itself, so the copy is exact; the last column has source u = 159, still
  // below WIDTH, and must not be blanked.
  EXPECT_EQ(cv::norm(output, frame, cv::NORM_INF), 0);
  EXPECT_EQ(result.camera, camera);
  EXPECT_EQ(result.image->dataType, DataType::UFIXED8);
}

struct PinholeCase {
  const char *name;
  std::vector<double> coefficients;
  double targetFocal;
  bool rotated;
};

std::ostream &operator<<(std::ostream &out, const PinholeCase &c) {
  return out << c.name;
}

class PinholeUndistortionTest : public UndistortionTest,
                                public ::testing::WithParamInterface<PinholeCase> {};

TEST_P(PinholeUndistortionTest, AgreesWithOpenCvRemap) {
  const PinholeCase &c = GetParam();
  // The principal point differs from the target's 80, 60, so even the centre needs interpolation:
  // without rotation, output pixel (80, 60) samples (78.5, 61.25).
  const tracker::CameraIntrinsics frameIntrinsics = intrinsicsOf(110, 78.5, 61.25, c.coefficients);
  std::shared_ptr<const tracker::Camera> frameCamera =
      tracker::buildPinholeCamera(frameIntrinsics, WIDTH, HEIGHT);
  const tracker::CameraIntrinsics targetIntrinsics = intrinsicsOf(c.targetFocal, 80, 60);
  // Our rotation turns rectified rays into the camera frame; OpenCV's R is its inverse.
  cv::Matx33d openCvRotation = cv::Matx33d::eye();
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  if (c.rotated) {
    cv::Rodrigues(cv::Vec3d(0.05, -0.08, 0.03), openCvRotation);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) rotation(i, j) = openCvRotation(j, i);
  }
  std::shared_ptr<const tracker::Camera> target =
      tracker::buildPinholeCamera(targetIntrinsics, WIDTH, HEIGHT, c.rotated ? &rotation : nullptr);
  auto operation = onto(target);
  const cv::Mat ours = apply(*operation, frameCamera);

  std::vector<double> coefficients = c.coefficients;
  coefficients.resize(3, 0.0);
  // OpenCV orders the coefficients as two radial, two tangential, then the third radial, so the
  // third of ours moves to the last place and the tangential ones are 0.
  const cv::Mat distortion =
      (cv::Mat_<double>(1, 5) << coefficients[0], coefficients[1], 0, 0, coefficients[2]);
  cv::Mat mapX, mapY;
  cv::initUndistortRectifyMap(cameraMatrixOf(frameIntrinsics), distortion, openCvRotation,
                              cameraMatrixOf(targetIntrinsics), frame.size(), CV_32FC1, mapX, mapY);
  expectMatchesRemap(ours, mapX, mapY);
}

// The lambda makes each case's name part of the test name, so names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PinholeUndistortionTest,
    ::testing::Values(PinholeCase{"barrel", {-0.25, 0.06, -0.005}, 100, false},
                      PinholeCase{"pincushionZeroesCorners", {0.3, 0.1, 0.0}, 110, false},
                      PinholeCase{"rectifyingRotation", {-0.1, 0.0, 0.0}, 95, true}),
    [](const ::testing::TestParamInfo<PinholeCase> &info) { return info.param.name; });

TEST_F(UndistortionTest, PincushionDistortionLeavesCornersBlack) {
  const tracker::CameraIntrinsics intrinsics = intrinsicsOf(110, 80, 60, {0.3, 0.1, 0.0});
  std::shared_ptr<const tracker::Camera> frameCamera =
      tracker::buildPinholeCamera(intrinsics, WIDTH, HEIGHT);
  auto operation = onto(tracker::buildPinholeCamera(intrinsicsOf(110, 80, 60), WIDTH, HEIGHT));
  const cv::Mat output = apply(*operation, frameCamera);
  // Corner (0, 0) has a normalised squared radius of 0.826, so distortion scales it by 1 + 0.3 *
  // 0.826 + 0.1 * 0.683 = 1.316 and its source lies near (-25.3, -19.0), outside the frame. The
  // centre has radius 0 and samples itself.
  EXPECT_EQ(output.at<uchar>(0, 0), 0);
  EXPECT_EQ(output.at<uchar>(HEIGHT - 1, WIDTH - 1), 0);
  EXPECT_NE(output.at<uchar>(60, 80), 0);
}

TEST_F(UndistortionTest, FisheyeAgreesWithOpenCvAndBlanksRaysBeyondTheFieldOfView) {
  const tracker::CameraIntrinsics frameIntrinsics =
      intrinsicsOf(45, 79.5, 59.5, {0.05, -0.01, 0.002, -0.0005});
  std::shared_ptr<const tracker::Camera> frameCamera =
      tracker::buildFisheyeCamera(frameIntrinsics, WIDTH, HEIGHT, 140.0);
  // A short target focal length puts the corners more than 70 degrees off the axis.
  const tracker::CameraIntrinsics targetIntrinsics = intrinsicsOf(30, 80, 60);
  auto operation = onto(tracker::buildPinholeCamera(targetIntrinsics, WIDTH, HEIGHT));
  const cv::Mat ours = apply(*operation, frameCamera);

  cv::Mat mapX, mapY;
  cv::fisheye::initUndistortRectifyMap(
      cameraMatrixOf(frameIntrinsics), cv::Vec4d(0.05, -0.01, 0.002, -0.0005), cv::Matx33d::eye(),
      cameraMatrixOf(targetIntrinsics), frame.size(), CV_32FC1, mapX, mapY);
  // The corner is 100 pixels from the axis, and atan(100 / 30) = 73.3 degrees is past half of the
  // 140 degree field of view. Its source would be near (31, 23), inside the frame, so the bounds
  // alone would not blank it and expectMatchesRemap() needs this mask.
  cv::Mat beyondFieldOfView(HEIGHT, WIDTH, CV_8UC1);
  for (int y = 0; y < HEIGHT; ++y)
    for (int x = 0; x < WIDTH; ++x)
      beyondFieldOfView.at<uchar>(y, x) =
          std::atan(std::hypot(x - 80.0, y - 60.0) / 30.0) > 70.0 / 180.0 * M_PI;
  ASSERT_GT(cv::countNonZero(beyondFieldOfView), 0);
  expectMatchesRemap(ours, mapX, mapY, beyondFieldOfView);
  EXPECT_EQ(ours.at<uchar>(0, 0), 0);
}

TEST_F(UndistortionTest, EachFrameUsesItsOwnCameraAndEarlierOutputsSurvive) {
  auto operation = onto(tracker::buildPinholeCamera(intrinsicsOf(100, 80, 60), WIDTH, HEIGHT));
  std::shared_ptr<const tracker::Camera> first =
      tracker::buildPinholeCamera(intrinsicsOf(100, 80, 60), WIDTH, HEIGHT);
  std::shared_ptr<const tracker::Camera> second =
      tracker::buildPinholeCamera(intrinsicsOf(100, 80, 60, {-0.3, 0.0, 0.0}), WIDTH, HEIGHT);
  // Both results stay in scope, so neither output image is released while later frames are
  // processed.
  tracker::UndistortOperation::Result firstResult, secondResult;
  const cv::Mat firstOutput = apply(*operation, first, &firstResult);
  const cv::Mat secondOutput = apply(*operation, second, &secondResult);
  EXPECT_NE(firstResult.image, secondResult.image);
  EXPECT_EQ(cv::norm(firstOutput, frame, cv::NORM_INF), 0);
  EXPECT_GT(cv::norm(secondOutput, frame, cv::NORM_INF), 10);
  // The first output is still held, so the second frame went into another pooled image.
  EXPECT_EQ(cv::norm(accelerated::opencv::ref(*firstResult.image), frame, cv::NORM_INF), 0);
  // Back to the first camera.
  EXPECT_EQ(cv::norm(apply(*operation, first), frame, cv::NORM_INF), 0);
  // The same output as before shows that alternating cameras leaves no trace of the other camera's
  // mapping.
  EXPECT_EQ(cv::norm(apply(*operation, second), secondOutput, cv::NORM_INF), 0);
}

TEST_F(UndistortionTest, RectifyingTargetIsACentredPinholeWithZoomedFocalLength) {
  parameters.rectificationZoom = 0.5f;
  auto operation = tracker::createRectifyingUndistortion(WIDTH, HEIGHT, *imageFactory,
                                                         *operationsFactory, parameters, 101.0f);
  ASSERT_NE(operation, nullptr);
  auto input = accelerated::opencv::ref(frame, true);
  const auto result = operation->apply(
      *input, tracker::buildPinholeCamera(intrinsicsOf(101, 80, 60), WIDTH, HEIGHT));
  const tracker::CameraIntrinsics target = result.camera->getIntrinsics();
  // 101 * 0.5 = 50.5 has an exact binary form, so no tolerance is needed; the principal point is
  // half the width and height.
  EXPECT_EQ(target.focalLengthX, 50.5);
  EXPECT_EQ(target.focalLengthY, 50.5);
  EXPECT_EQ(target.principalPointX, 80.0);
  EXPECT_EQ(target.principalPointY, 60.0);
  EXPECT_EQ(target.model, tracker::CameraModel::PINHOLE);
}

TEST_F(UndistortionTest, NothingIsMadeWithoutRectification) {
  parameters.useRectification = false;
  // Null, not an exception, is how a caller learns that rectification is off, so it has to check
  // before calling apply().
  EXPECT_EQ(tracker::createRectifyingUndistortion(WIDTH, HEIGHT, *imageFactory, *operationsFactory,
                                                  parameters, 100.0f),
            nullptr);
  EXPECT_EQ(onto(tracker::buildPinholeCamera(intrinsicsOf(100, 80, 60), WIDTH, HEIGHT)), nullptr);
}

TEST_F(UndistortionTest, RefusesFramesOfAnotherSizeOrPixelType) {
  std::shared_ptr<const tracker::Camera> camera =
      tracker::buildPinholeCamera(intrinsicsOf(100, 80, 60), WIDTH, HEIGHT);
  auto operation = onto(camera);
  // Each bad frame breaks one property only: width, channel count or bit depth.
  cv::Mat wider(HEIGHT, WIDTH + 1, CV_8UC1, cv::Scalar(0));
  cv::Mat colour(HEIGHT, WIDTH, CV_8UC3, cv::Scalar(0));
  cv::Mat wide16(HEIGHT, WIDTH, CV_16UC1, cv::Scalar(0));
  for (const cv::Mat *bad : {&wider, &colour, &wide16}) {
    auto input = accelerated::opencv::ref(*bad);
    EXPECT_THROW(operation->apply(*input, camera), std::invalid_argument);
  }
}

// A frame in memory that host code cannot touch, as a GPU back end would make.
class DeviceImage : public accelerated::Image {
 public:
  // Reports the same size and pixel type as a valid frame, so apply() has no reason to turn it
  // down for its format as in the test above.
  DeviceImage()
      : accelerated::Image(WIDTH, HEIGHT,
                           ImageTypeSpec{1, DataType::UFIXED8, ImageTypeSpec::StorageType(1)}) {}
  accelerated::Future readRaw(std::uint8_t *) override { return {}; }
  accelerated::Future writeRaw(const std::uint8_t *) override { return {}; }
  std::unique_ptr<accelerated::Image> createRegionReference(int, int, int, int) override {
    return nullptr;
  }
};

TEST_F(UndistortionTest, DeviceFramesStopTheProcessWithoutGpuSupport) {
  std::shared_ptr<const tracker::Camera> camera =
      tracker::buildPinholeCamera(intrinsicsOf(100, 80, 60), WIDTH, HEIGHT);
  auto operation = onto(camera);
  DeviceImage device;
  // The threadsafe style runs the test binary afresh for the child process instead of carrying on
  // after a bare fork, which is fragile when other threads exist. It has to be set before
  // EXPECT_DEATH.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The process has to end with this text on stderr; an exception, as thrown for a wrong format,
  // would not pass.
  EXPECT_DEATH(operation->apply(device, camera), "Quilvane ERROR: no GPU support");
}

}  // namespace
