#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>
#include <Eigen/Geometry>
#include <opencv2/calib3d.hpp>

#include "commandline/parameters.hpp"
#include "scripted_image.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/camera/stereo_pair.hpp"
#include "tracker/tracker.hpp"

namespace {

using tracker::Feature;
using Status = tracker::Feature::Status;
using odometry::StereoEpipolarVisualization;

// A rig whose IMU frame is the first camera's; the second camera sits at firstToSecond.
Parameters stereoParameters(const Eigen::Matrix4d &firstToSecond) {
  Parameters parameters;
  CameraCalibration first, second;
  first.imuToCamera = Eigen::Matrix4d::Identity();
  second.imuToCamera = firstToSecond;
  parameters.calibration.cameras.push_back(first);
  parameters.calibration.cameras.push_back(second);
  return parameters;
}

Eigen::Matrix4d translationAlongX(double x) {
  Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
  transform(0, 3) = x;
  return transform;
}

// A 1280 x 720 pair with a 10 cm baseline: the curve of a pixel on the principal row is
// the principal row itself.
struct EpipolarFixture : ::testing::Test {
  Parameters parameters = stereoParameters(translationAlongX(-0.1));
  std::shared_ptr<const tracker::Camera> camera = testsupport::centredPinhole(1280, 720, 600);
  testsupport::ScriptedImage firstImage{1280, 720, camera};
  testsupport::ScriptedImage secondImage{1280, 720, camera};
  tracker::TrackerOutput output;
  std::vector<cv::Point2f> curve;

  std::vector<Status> check(const cv::Point2f &first, const cv::Point2f &second) {
    std::vector<Status> statuses = {Status::OK};
    tracker::checkStereoEpipolar(parameters, {first}, {second}, firstImage, secondImage, statuses,
                                 output, curve);
    return statuses;
  }
};

TEST_F(EpipolarFixture, CurveSamplesTheRayAsOpenCvProjectsIt) {
  // A second camera that is also turned a little, against cv::projectPoints.
  const Eigen::Matrix3d rotation =
      Eigen::AngleAxisd(0.05, Eigen::Vector3d(0.2, 1.0, -0.3).normalized()).toRotationMatrix();
  Eigen::Matrix4d firstToSecond = Eigen::Matrix4d::Identity();
  firstToSecond.topLeftCorner<3, 3>() = rotation;
  firstToSecond.topRightCorner<3, 1>() = Eigen::Vector3d(-0.12, 0.01, 0.02);

  const cv::Point2f pixel(400.5f, 250.25f);
  tracker::sampleEpipolarCurve(pixel, *camera, *camera, firstToSecond, curve);
  ASSERT_EQ(curve.size(), 8u);

  Eigen::Vector3d ray;
  camera->pixelToRay(Eigen::Vector2d(pixel.x, pixel.y), ray);
  std::vector<cv::Point3d> samples;
  for (double depth = 0.5; depth <= 64; depth *= 2) {
    samples.emplace_back(depth * ray.x(), depth * ray.y(), depth * ray.z());
  }
  cv::Mat rotationCv(3, 3, CV_64F), rvec;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) rotationCv.at<double>(r, c) = rotation(r, c);
  }
  cv::Rodrigues(rotationCv, rvec);
  const cv::Mat tvec = (cv::Mat_<double>(3, 1) << -0.12, 0.01, 0.02);
  const cv::Mat intrinsic = (cv::Mat_<double>(3, 3) << 600, 0, 640, 0, 600, 360, 0, 0, 1);
  std::vector<cv::Point2d> expected;
  cv::projectPoints(samples, rvec, tvec, intrinsic, cv::noArray(), expected);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_NEAR(curve[i].x, expected[i].x, 1e-3) << i;
    EXPECT_NEAR(curve[i].y, expected[i].y, 1e-3) << i;
  }

  const auto curves = tracker::buildEpipolarCurves(parameters, {pixel, pixel}, *camera, *camera);
  ASSERT_EQ(curves.size(), 2u);
  EXPECT_EQ(curves[0].size(), 8u);
}

TEST_F(EpipolarFixture, ThresholdScalesWithTheShorterImageSide) {
  struct Case {
    int width, height;
    float threshold;
  };
  for (const Case &c : {Case{1280, 720, 10.f}, Case{640, 480, 480 * 10.f / 720}}) {
    SCOPED_TRACE(c.width);
    const auto smallCamera = testsupport::centredPinhole(c.width, c.height, 0.5 * c.width);
    testsupport::ScriptedImage first(c.width, c.height, smallCamera);
    testsupport::ScriptedImage second(c.width, c.height, smallCamera);
    // On the principal row, between curve samples: the distance is the vertical offset.
    const cv::Point2f pixel(0.5f * c.width + 40.f, 0.5f * c.height);
    tracker::sampleEpipolarCurve(pixel, *smallCamera, *smallCamera,
                                 tracker::firstToSecondCamera(parameters), curve);
    ASSERT_EQ(curve.size(), 8u);
    EXPECT_EQ(curve[3].y, pixel.y);
    const float between = 0.5f * (curve[2].x + curve[3].x);
    for (const auto &[offset, expected] :
         {std::pair<float, Status>{0.99f * c.threshold, Status::OK},
          std::pair<float, Status>{1.01f * c.threshold, Status::EPIPOLAR_FAILED}}) {
      std::vector<Status> statuses = {Status::OK};
      tracker::checkStereoEpipolar(parameters, {pixel}, {cv::Point2f(between, pixel.y + offset)},
                                   first, second, statuses, output, curve);
      EXPECT_EQ(statuses[0], expected) << offset;
    }
  }
}

TEST_F(EpipolarFixture, MatchExactlyAtTheThresholdFails) {
  const cv::Point2f pixel(700.f, 360.f);
  tracker::sampleEpipolarCurve(pixel, *camera, *camera, tracker::firstToSecondCamera(parameters),
                               curve);
  const float between = 0.5f * (curve[4].x + curve[5].x);
  EXPECT_EQ(check(pixel, {between, 370.f})[0], Status::EPIPOLAR_FAILED);
  EXPECT_EQ(check(pixel, {between, 369.99f})[0], Status::OK);
  // Beyond the nearest end of the curve only the sample itself counts.
  EXPECT_EQ(check(pixel, {curve[0].x - 6.f, 367.f})[0], Status::OK);
  EXPECT_EQ(check(pixel, {curve[0].x - 6.f, 368.f})[0], Status::EPIPOLAR_FAILED);
}

TEST_F(EpipolarFixture, SegmentsOfZeroLengthNeverPass) {
  // Without a baseline every sample lands on the pixel itself.
  parameters = stereoParameters(Eigen::Matrix4d::Identity());
  const cv::Point2f pixel(300.f, 200.f);
  EXPECT_EQ(check(pixel, {309.f, 200.f})[0], Status::OK);
  EXPECT_EQ(check(pixel, {311.f, 200.f})[0], Status::EPIPOLAR_FAILED);
}

// A projection finite in double but beyond float would be stored as an infinite point.
TEST_F(EpipolarFixture, SamplesBeyondTheFloatRangeAreLeftOut) {
  tracker::CameraIntrinsics huge;
  huge.focalLengthX = huge.focalLengthY = 1e50;
  huge.principalPointX = 640;
  huge.principalPointY = 360;
  const auto farCamera = tracker::buildPinholeCamera(huge, 1280, 720);
  const Eigen::Matrix4d firstToSecond = translationAlongX(-0.1);
  tracker::sampleEpipolarCurve({900.f, 100.f}, *camera, *farCamera, firstToSecond, curve);
  EXPECT_TRUE(curve.empty());
  // Near the optical axis of a second camera without baseline every sample stays in range.
  tracker::sampleEpipolarCurve({640.f, 360.f}, *camera, *farCamera, Eigen::Matrix4d::Identity(),
                               curve);
  ASSERT_EQ(curve.size(), 8u);
  for (const cv::Point2f &point : curve) {
    EXPECT_TRUE(std::isfinite(point.x) && std::isfinite(point.y)) << point;
  }
}

TEST_F(EpipolarFixture, PointWithoutCurvePassesUnchecked) {
  // The second camera looks backwards: no sample of the ray projects into it.
  Eigen::Matrix4d backwards = Eigen::Matrix4d::Identity();
  backwards.topLeftCorner<3, 3>() =
      Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitY()).toRotationMatrix();
  parameters = stereoParameters(backwards);
  tracker::sampleEpipolarCurve({640.f, 360.f}, *camera, *camera,
                               tracker::firstToSecondCamera(parameters), curve);
  EXPECT_TRUE(curve.empty());
  EXPECT_EQ(check({640.f, 360.f}, {10.f, 10.f})[0], Status::OK);
}

TEST_F(EpipolarFixture, DisabledCheckAndPointsThatAreNotOkAreLeftAlone) {
  parameters.tracker.maxStereoEpipolarDistance = 0.f;
  EXPECT_EQ(check({640.f, 360.f}, {10.f, 10.f})[0], Status::OK);

  parameters.tracker.maxStereoEpipolarDistance = 10.f;
  std::vector<Status> statuses = {Status::FLOW_FAILED};
  tracker::checkStereoEpipolar(parameters, {{640.f, 360.f}}, {{10.f, 10.f}}, firstImage,
                               secondImage, statuses, output, curve);
  EXPECT_EQ(statuses[0], Status::FLOW_FAILED);
}

TEST_F(EpipolarFixture, FailedModeAppendsEveryFailure) {
  parameters.tracker.saveStereoEpipolar = StereoEpipolarVisualization::FAILED;
  output.epipolarFirst = {{1.f, 1.f}};
  output.epipolarSecond = {{2.f, 2.f}};
  output.epipolarCurves = {{}};
  std::vector<Status> statuses = {Status::OK, Status::OK, Status::OK};
  const std::vector<cv::Point2f> first = {{700.f, 360.f}, {700.f, 360.f}, {800.f, 360.f}};
  const std::vector<cv::Point2f> second = {{690.f, 360.f}, {690.f, 300.f}, {790.f, 100.f}};
  tracker::checkStereoEpipolar(parameters, first, second, firstImage, secondImage, statuses, output,
                               curve);
  EXPECT_EQ(statuses,
            (std::vector<Status>{Status::OK, Status::EPIPOLAR_FAILED, Status::EPIPOLAR_FAILED}));
  ASSERT_EQ(output.epipolarFirst.size(), 3u);
  EXPECT_EQ(output.epipolarFirst[2], first[2]);
  EXPECT_EQ(output.epipolarSecond[1], second[1]);
  ASSERT_EQ(output.epipolarCurves.size(), 3u);
  EXPECT_EQ(output.epipolarCurves[2].size(), 8u);
}

// Points of a scene seen by a pair turned a little against each other (as built pairs are), and
// the matches a tracker finds for them: given the
// right way round they pass; with the frames swapped (camera 1's view as the first point, camera
// 0's as its match) they fail, and each fits the pair given the other way round. A match off its
// curve fails without fitting either way.
TEST_F(EpipolarFixture, MatchesOfSwappedFramesFitOnlyThePairTheOtherWayRound) {
  Eigen::Matrix4d firstToSecond = Eigen::Matrix4d::Identity();
  firstToSecond.topLeftCorner<3, 3>() =
      Eigen::AngleAxisd(0.005, Eigen::Vector3d(0.2, 1.0, -0.3).normalized()).toRotationMatrix();
  firstToSecond.topRightCorner<3, 1>() = Eigen::Vector3d(-0.12, 0.01, 0.02);
  parameters = stereoParameters(firstToSecond);
  std::vector<cv::Point2f> firstView, secondView;
  // Disparities from 90 down to 29 pixels, beyond the 10 pixels of the check.
  for (const double depth : {0.8, 1.5, 2.5}) {
    for (const double x : {-0.4, 0.0, 0.3}) {
      for (const double y : {-0.2, 0.25}) {
        const Eigen::Vector3d point = depth * Eigen::Vector3d(x, y, 1.0);
        Eigen::Vector2d first, second;
        ASSERT_TRUE(camera->rayToPixel(point, first));
        ASSERT_TRUE(camera->rayToPixel((firstToSecond * point.homogeneous()).head<3>(), second));
        firstView.emplace_back(float(first.x()), float(first.y()));
        secondView.emplace_back(float(second.x()), float(second.y()));
      }
    }
  }
  const int count = int(firstView.size());
  const auto checked = [&](const std::vector<cv::Point2f> &first,
                           const std::vector<cv::Point2f> &second) {
    std::vector<Status> statuses(first.size(), Status::OK);
    output.stereoMatches = tracker::StereoMatchCounts();
    tracker::checkStereoEpipolar(parameters, first, second, firstImage, secondImage, statuses,
                                 output, curve);
    return std::count(statuses.begin(), statuses.end(), Status::EPIPOLAR_FAILED);
  };

  EXPECT_EQ(checked(firstView, secondView), 0);
  EXPECT_EQ(output.stereoMatches.epipolarFailed, 0);

  EXPECT_EQ(checked(secondView, firstView), count);
  EXPECT_EQ(output.stereoMatches.epipolarFailed, count);
  EXPECT_EQ(output.stereoMatches.fitSwappedFrames, count);

  std::vector<cv::Point2f> offTheCurve = secondView;
  for (cv::Point2f &point : offTheCurve) point.y += 40.f;
  EXPECT_EQ(checked(firstView, offTheCurve), count);
  EXPECT_EQ(output.stereoMatches.fitSwappedFrames, 0);
}

TEST_F(EpipolarFixture, NeedsTwoCalibratedCameras) {
  parameters.calibration.cameras.resize(1);
  EXPECT_THROW(check({640.f, 360.f}, {600.f, 360.f}), std::out_of_range);
  EXPECT_THROW(tracker::buildEpipolarCurves(parameters, {{1.f, 1.f}}, *camera, *camera),
               std::out_of_range);
}

}  // namespace
