/*
 * Checks the point cloud reported to a debug receiver for one frame, taken either from the image's
 * stereo cloud or from the feature points already found. The fixture sets up a filter at a known
 * pose, a small picture and a frame that holds it; each test then sets the cloud or the points,
 * calls report() and looks at what the receiver kept. The feature point list is both input and
 * output: stereo points are appended to it in world coordinates, while feature points are reported
 * back in camera coordinates.
 */
#include "odometry/backend/debug_point_cloud.hpp"

#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "image-arrays/cpu/image.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "odometry/backend/backend_test_rig.hpp"
#include "odometry/backend/sample_sync.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/state_layout.hpp"
#include "tracker/scripted_image.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace {

using odometry::DebugAPI;
using odometry::DebugPointCloud;
using odometry::FeaturePoint;

// A frame image with pixels and, optionally, a stereo point cloud.
class PictureImage : public testsupport::ScriptedImage {
 public:
  // The base class is initialised before the member, so the size is read while the parameter still
  // holds the picture that is then moved out.
  PictureImage(cv::Mat picture, std::shared_ptr<const tracker::Camera> camera)
      : ScriptedImage(picture.cols, picture.rows, std::move(camera)), picture(std::move(picture)) {}
  bool hasStereoPointCloud() override { return !pointCloud.empty(); }
  const cv::Mat &getOpenCvImage() override { return picture; }

  cv::Mat picture;
};

// Keeps copies of what the call passes, so that tests can look at them afterwards. A null colour
// pointer and an empty colour list both leave `colors` empty; `colorsGiven` tells them apart.
struct CloudReceiver : DebugAPI::Receiver {
  void onPointCloud(const DebugAPI::Points &points, const DebugAPI::Points *colors) override {
    ++calls;
    this->points = points;
    colorsGiven = colors != nullptr;
    this->colors = colors ? *colors : DebugAPI::Points();
  }
  int calls = 0;
  DebugAPI::Points points, colors;
  bool colorsGiven = false;
};

// The filter stands at `position`, level: camera 0 of the rig looks straight down, so a camera
// point (x, y, z) lies at position + (x, -y, -z) in the world.
class DebugPointCloudTest : public ::testing::Test {
 protected:
  DebugPointCloudTest()
      : parameters(backendtest::rigParameters()), filter(odometry::EKF::build(parameters)) {
    Eigen::VectorXd x = filter->getState();
    x.segment<3>(odometry::state::POSITION) = position;
    filter->setState(x);
    // Grey picture: each pixel's value is its column modulo 256.
    cv::Mat grey(48, 64, CV_8UC1);
    // The picture is 64 columns wide, so the values run from 0 to 63 and give away the column that
    // was sampled.
    for (int v = 0; v < grey.rows; ++v) {
      for (int u = 0; u < grey.cols; ++u) grey.at<unsigned char>(v, u) = u % 256;
    }
    camera = testsupport::centredPinhole(64, 48, 40.0);
    image = std::make_shared<PictureImage>(grey, camera);
    // The frame and the fixture share the image, so a test can still set its stereo cloud through
    // `image`.
    frame.firstImage = image;
  }

  void report(bool fromFeaturePoints) {
    cloud.report(frame, fromFeaturePoints, *filter, parameters.calibration.cameras[0].imuToCamera,
                 receiver, featurePoints);
  }

  const Eigen::Vector3d position = Eigen::Vector3d(1, 2, 3);
  // Declared before the filter, which is built from it in the initialiser list: members are
  // initialised in order of declaration.
  Parameters parameters;
  std::unique_ptr<odometry::EKF> filter;
  std::shared_ptr<const tracker::Camera> camera;
  std::shared_ptr<PictureImage> image;
  odometry::SyncedFrame frame;
  DebugPointCloud cloud;
  CloudReceiver receiver;
  std::vector<FeaturePoint> featurePoints;
};

TEST_F(DebugPointCloudTest, FrameWithoutStereoCloudReportsNothing) {
  featurePoints.resize(2);
  report(false);
  // The receiver is still called once, with an empty list and no colours, and the two feature
  // points stay as they were.
  EXPECT_EQ(receiver.calls, 1);
  EXPECT_TRUE(receiver.points.empty());
  EXPECT_FALSE(receiver.colorsGiven);
  EXPECT_EQ(featurePoints.size(), 2u);

  featurePoints.clear();
  report(true);
  EXPECT_TRUE(receiver.points.empty());
  EXPECT_TRUE(receiver.colorsGiven) << "an empty colour list, not none";
}

TEST_F(DebugPointCloudTest, StereoPointsAreColouredAndJoinTheFeaturePoints) {
  // The centre pixel (32, 24), a point behind the camera and one outside the picture.
  image->pointCloud = {Eigen::Vector3f(0.f, 0.f, 2.f), Eigen::Vector3f(0.f, 0.f, -2.f),
                       Eigen::Vector3f(5.f, 0.f, 1.f)};
  featurePoints.resize(1);
  for (int repeat = 0; repeat < 2; ++repeat) {
    // Drops the three points the previous round appended. The second round uses the same cloud
    // object, so ids that ran on from the first would show.
    featurePoints.resize(1);
    report(false);
    ASSERT_EQ(receiver.points.size(), 3u);
    ASSERT_EQ(receiver.colors.size(), 3u);
    // The point lies on the optical axis and samples column 32; the grey value fills all three
    // channels, scaled to 0..1.
    EXPECT_TRUE(receiver.colors[0].isApprox(Eigen::Vector3f::Constant(32.f / 255.f)));
    // Points without a pixel stay in the list and turn black, which keeps colours and points
    // matched by index.
    EXPECT_TRUE(receiver.colors[1].isZero());
    EXPECT_TRUE(receiver.colors[2].isZero());
    // Ids start again at 2^25 with every frame.
    ASSERT_EQ(featurePoints.size(), 4u);
    for (int j = 0; j < 3; ++j) {
      // Index 0 is the feature point that was there before; the stereo points follow it in cloud
      // order.
      const FeaturePoint &point = featurePoints[1 + j];
      EXPECT_EQ(point.id, DebugPointCloud::STEREO_POINT_ID_BASE + j);
      EXPECT_EQ(point.status, 5);
      EXPECT_EQ(point.pixel, Eigen::Vector2f(-1, -1));
    }
    // With the filter at (1, 2, 3), the camera point (0, 0, 2) lands at (1, 2, 1). The point
    // outside the picture, (5, 0, 1), is placed just the same, at (6, 2, 2).
    EXPECT_TRUE(featurePoints[1].position.isApprox(position + Eigen::Vector3d(0, 0, -2)));
    EXPECT_TRUE(featurePoints[3].position.isApprox(position + Eigen::Vector3d(5, 0, -1)));
  }
}

TEST_F(DebugPointCloudTest, FeaturePointsAreReportedInCameraCoordinates) {
  FeaturePoint point;
  point.position = position + Eigen::Vector3d(0.5, -0.25, -2.0);
  featurePoints = {point};
  report(true);
  ASSERT_EQ(receiver.points.size(), 1u);
  // The fixture's mapping run backwards: the offset (0.5, -0.25, -2) from the filter becomes (0.5,
  // 0.25, 2), with y and z changing sign. The list does not grow, as these points came from it.
  EXPECT_TRUE(receiver.points[0].isApprox(Eigen::Vector3f(0.5f, 0.25f, 2.0f)));
  EXPECT_EQ(featurePoints.size(), 1u);
}

TEST_F(DebugPointCloudTest, ColourPictureOfTheFrameIsReadAsBlueGreenRed) {
  cv::Mat blue(48, 64, CV_8UC3, cv::Scalar(255, 0, 0));
  frame.visualization = std::make_unique<views::FrameVisualizationData>();
  frame.visualization->image = accelerated::opencv::ref(blue);
  image->pointCloud = {Eigen::Vector3f(0.f, 0.f, 2.f)};
  report(false);
  ASSERT_EQ(receiver.colors.size(), 1u);
  // Blue comes first in the picture but last in the reported colour. The frame's own grey picture
  // would have given 32/255 in each channel, so this also shows that the visualization's picture
  // takes precedence.
  EXPECT_EQ(receiver.colors[0], Eigen::Vector3f(0, 0, 1));

  cv::Mat twoChannels(48, 64, CV_8UC2, cv::Scalar(0, 0));
  frame.visualization->image = accelerated::opencv::ref(twoChannels);
  // The death test runs the report in a child process, so the abort does not end the test program.
  EXPECT_DEATH(report(false), "Quilvane ERROR: invalid number of channels");
}

}  // namespace
