#include "odometry/backend/flow_prediction.hpp"

#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "odometry/backend/backend_test_rig.hpp"
#include "odometry/backend/sample_sync.hpp"
#include "odometry/filter/camera_poses.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/ekf_state_index.hpp"
#include "odometry/filter/state_layout.hpp"
#include "tracker/scripted_image.hpp"

namespace {

namespace state = odometry::state;

constexpr int TRACK = 7;
constexpr float PIXEL_TOLERANCE = 1e-3f;

// Camera 0 of the rig looks straight down: the rig's world x is the camera's x, world y its -y.
// The filter holds trail pose 0 (the previous frame) at the origin and the current pose
// `displacement` away from it, both level; the state index has the previous frame as record 1.
class FlowPredictionTest : public ::testing::Test {
 protected:
  FlowPredictionTest()
      : parameters(backendtest::rigParameters()),
        filter(odometry::EKF::build(parameters)),
        stateIndex(parameters),
        camera(testsupport::centredPinhole(backendtest::WIDTH, backendtest::HEIGHT,
                                           backendtest::FOCAL_LENGTH)) {
    filter->predict(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, 9.819), 1.0);
    filter->augmentPoseTrail(-1);
    stateIndex.pushFrame(1, 1.0);
    frame.firstImage = image(0);
    frame.secondImage = image(1);
  }

  std::shared_ptr<tracker::TrackerImage> image(int cameraIndex) {
    return std::make_shared<testsupport::ScriptedImage>(backendtest::WIDTH, backendtest::HEIGHT,
                                                        camera, cameraIndex);
  }

  void moveBy(const Eigen::Vector3d &displacement) {
    Eigen::VectorXd x = filter->getState();
    x.segment<3>(state::POSITION) = displacement;
    filter->setState(x);
  }

  // The track's point, in the previous frame's camera coordinates.
  void knowPoint(const Eigen::Vector3d &point) {
    odometry::EkfStateIndex::TrackObservation &observation =
        stateIndex.frames.at(1).observations[TRACK];
    observation.stereoPoint = point.head<2>() / point.z();
    observation.stereoInverseDepth = 1.0 / point.z();
  }

  std::vector<cv::Point2f> predict(const std::vector<cv::Point2f> &from, int kind) {
    std::vector<int> frames;
    stateIndex.listFrames(frames);
    odometry::computeCameraPoses(*filter, frames, parameters, 0, false, poses);
    const odometry::FlowPrediction prediction(*filter, stateIndex, poses, parameters,
                                              *frame.firstImage,
                                              parameters.calibration.cameras[0].imuToCamera, frame);
    std::vector<tracker::Feature> features(from.size());
    for (tracker::Feature &feature : features) feature.id = TRACK;
    std::vector<cv::Point2f> predicted = {cv::Point2f(-5, -5)};
    prediction.predict(from, features, predicted, kind);
    return predicted;
  }

  cv::Point2f centre() const { return {0.5f * backendtest::WIDTH, 0.5f * backendtest::HEIGHT}; }

  Parameters parameters;
  std::unique_ptr<odometry::EKF> filter;
  odometry::EkfStateIndex stateIndex;
  std::shared_ptr<const tracker::Camera> camera;
  odometry::SyncedFrame frame;
  odometry::PoseObservations poses;
};

TEST_F(FlowPredictionTest, UnmovedFilterKeepsThePixels) {
  const std::vector<cv::Point2f> from = {centre(), cv::Point2f(10.5f, 400.25f),
                                         cv::Point2f(630.f, 3.f)};
  const std::vector<cv::Point2f> predicted = predict(from, 0);
  ASSERT_EQ(predicted.size(), from.size());
  for (size_t i = 0; i < from.size(); ++i) {
    EXPECT_NEAR(predicted[i].x, from[i].x, PIXEL_TOLERANCE);
    EXPECT_NEAR(predicted[i].y, from[i].y, PIXEL_TOLERANCE);
  }
  EXPECT_TRUE(predict({}, 0).empty());
}

// Moving 0.3 m along the camera's x shifts a point at depth z by 0.3 f / z pixels the other way.
TEST_F(FlowPredictionTest, CarriesPixelsThroughTheAssumedDepthOrTheKnownPoint) {
  moveBy(Eigen::Vector3d(0.3, 0, 0));
  const double f = backendtest::FOCAL_LENGTH;
  const double assumedDepth = parameters.tracker.predictOpticalFlowMinTriangulationDistance;
  std::vector<cv::Point2f> predicted = predict({centre()}, 0);
  EXPECT_NEAR(predicted[0].x, centre().x - 0.3 * f / assumedDepth, PIXEL_TOLERANCE);
  EXPECT_NEAR(predicted[0].y, centre().y, PIXEL_TOLERANCE);

  // A known point is used even closer than the assumed depth.
  knowPoint(Eigen::Vector3d(0, 0, 1.0));
  predicted = predict({centre()}, 0);
  EXPECT_NEAR(predicted[0].x, centre().x - 0.3 * f, PIXEL_TOLERANCE);
  EXPECT_NEAR(predicted[0].y, centre().y, PIXEL_TOLERANCE);
}

// The flows of a frame share one prediction: a feature list that changes between its calls
// must not get the points of the features that were there before.
TEST_F(FlowPredictionTest, OnePredictionFollowsTheFeaturesItIsGiven) {
  moveBy(Eigen::Vector3d(0.3, 0, 0));
  knowPoint(Eigen::Vector3d(0, 0, 1.0));
  std::vector<int> frames;
  stateIndex.listFrames(frames);
  odometry::computeCameraPoses(*filter, frames, parameters, 0, false, poses);
  const odometry::FlowPrediction prediction(*filter, stateIndex, poses, parameters,
                                            *frame.firstImage,
                                            parameters.calibration.cameras[0].imuToCamera, frame);
  std::vector<tracker::Feature> features(1);
  std::vector<cv::Point2f> known, unknown, knownAgain;
  features[0].id = TRACK;
  prediction.predict({centre()}, features, known, 0);
  features[0].id = TRACK + 1;
  prediction.predict({centre()}, features, unknown, 0);
  features[0].id = TRACK;
  prediction.predict({centre()}, features, knownAgain, 0);

  const double f = backendtest::FOCAL_LENGTH;
  const double assumedDepth = parameters.tracker.predictOpticalFlowMinTriangulationDistance;
  EXPECT_NEAR(known[0].x, centre().x - 0.3 * f, PIXEL_TOLERANCE);
  EXPECT_NEAR(unknown[0].x, centre().x - 0.3 * f / assumedDepth, PIXEL_TOLERANCE);
  EXPECT_EQ(knownAgain[0], known[0]);
}

TEST_F(FlowPredictionTest, PointBehindTheTargetCameraKeepsItsPixel) {
  knowPoint(Eigen::Vector3d(0, 0, 0.2));
  // Half a metre down: the camera passes the point.
  moveBy(Eigen::Vector3d(0, 0, -0.5));
  const cv::Point2f from(200.f, 100.f);
  const std::vector<cv::Point2f> predicted = predict({from}, 0);
  EXPECT_EQ(predicted[0], from);
}

// From the first to the second camera of the current frame: the second camera sits at the rig's
// stereo baseline t from the first, so a point at depth z moves by f t / z.
TEST_F(FlowPredictionTest, StereoKindUsesTheCalibrationOfBothCameras) {
  const Eigen::Vector3d baseline = parameters.calibration.cameras[1].imuToCamera.block<3, 1>(0, 3) -
                                   parameters.calibration.cameras[0].imuToCamera.block<3, 1>(0, 3);
  moveBy(Eigen::Vector3d(0.3, 0, 0));
  const double f = backendtest::FOCAL_LENGTH;
  const double z = parameters.tracker.predictOpticalFlowMinTriangulationDistance;
  const std::vector<cv::Point2f> predicted = predict({centre()}, 2);
  const double depth = z + baseline.z();
  EXPECT_NEAR(predicted[0].x, centre().x + f * baseline.x() / depth, PIXEL_TOLERANCE);
  EXPECT_NEAR(predicted[0].y, centre().y + f * baseline.y() / depth, PIXEL_TOLERANCE);
}

// The second camera's own prediction from the previous frame: its image's camera and the
// calibration of camera 1, here turned a quarter about the optical axis against camera 0 and with
// a focal length of its own, so that the rig's motion along camera 0's x moves the second
// camera's pixels along its y, by its own focal length.
TEST_F(FlowPredictionTest, SecondCameraKindUsesTheSecondImageAndCalibration) {
  constexpr double SECOND_FOCAL_LENGTH = 250.0;
  const auto secondCamera =
      testsupport::centredPinhole(backendtest::WIDTH, backendtest::HEIGHT, SECOND_FOCAL_LENGTH);
  frame.secondImage = std::make_shared<testsupport::ScriptedImage>(
      backendtest::WIDTH, backendtest::HEIGHT, secondCamera, 1);
  Eigen::Matrix4d quarterTurn = Eigen::Matrix4d::Identity();
  quarterTurn.topLeftCorner<3, 3>() =
      Eigen::AngleAxisd(0.5 * M_PI, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  parameters.calibration.cameras[1].imuToCamera =
      quarterTurn * parameters.calibration.cameras[0].imuToCamera;

  const double z = parameters.tracker.predictOpticalFlowMinTriangulationDistance;
  EXPECT_NEAR(predict({centre()}, 1)[0].y, centre().y, PIXEL_TOLERANCE) << "unmoved";
  moveBy(Eigen::Vector3d(0.3, 0, 0));
  const std::vector<cv::Point2f> predicted = predict({centre()}, 1);
  ASSERT_EQ(predicted.size(), 1u);
  EXPECT_NEAR(predicted[0].x, centre().x, PIXEL_TOLERANCE);
  EXPECT_NEAR(predicted[0].y, centre().y - 0.3 * SECOND_FOCAL_LENGTH / z, PIXEL_TOLERANCE);
}

TEST_F(FlowPredictionTest, NeedsOneFeaturePerPixel) {
  std::vector<int> frames;
  stateIndex.listFrames(frames);
  odometry::computeCameraPoses(*filter, frames, parameters, 0, false, poses);
  const odometry::FlowPrediction prediction(*filter, stateIndex, poses, parameters,
                                            *frame.firstImage,
                                            parameters.calibration.cameras[0].imuToCamera, frame);
  std::vector<cv::Point2f> predicted;
  EXPECT_THROW(prediction.predict({centre(), centre()}, {tracker::Feature()}, predicted, 0),
               std::out_of_range);
}

// Before any frame entered the trail (a rig that starts still) there is no previous pose to
// predict from: no motion is predicted.
TEST(FlowPredictionWithoutTrail, PredictsNoMotion) {
  const Parameters parameters = backendtest::rigParameters();
  const auto filter = odometry::EKF::build(parameters);
  filter->predict(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, 9.819), 1.0);
  Eigen::VectorXd x = filter->getState();
  x.segment<3>(state::POSITION) = Eigen::Vector3d(0.4, -0.2, 0.1);
  filter->setState(x);
  const odometry::EkfStateIndex stateIndex(parameters);
  const auto camera = testsupport::centredPinhole(backendtest::WIDTH, backendtest::HEIGHT,
                                                  backendtest::FOCAL_LENGTH);
  testsupport::ScriptedImage image(backendtest::WIDTH, backendtest::HEIGHT, camera);
  const odometry::SyncedFrame frame;
  odometry::PoseObservations poses;
  odometry::computeCameraPoses(*filter, {0}, parameters, 0, false, poses);
  const odometry::FlowPrediction prediction(*filter, stateIndex, poses, parameters, image,
                                            parameters.calibration.cameras[0].imuToCamera, frame);
  std::vector<cv::Point2f> predicted;
  prediction.predict({cv::Point2f(100.f, 50.f)}, {tracker::Feature()}, predicted, 0);
  ASSERT_EQ(predicted.size(), 1u);
  EXPECT_NEAR(predicted[0].x, 100.f, PIXEL_TOLERANCE);
  EXPECT_NEAR(predicted[0].y, 50.f, PIXEL_TOLERANCE);
}

}  // namespace
