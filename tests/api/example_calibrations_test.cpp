// The example calibrations of examples/calibration/ say what docs/calibration.md says they do,
// and an engine built from each one runs.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "api/calibration_json.hpp"
#include "api/engine_fixtures.hpp"
#include "commandline/parameters.hpp"
#include "quilvane/vio.hpp"

namespace {

std::string exampleText(const std::string &name) {
  std::ifstream file(std::string(QUILVANE_EXAMPLE_CALIBRATIONS) + "/" + name);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

Parameters readExample(const std::string &name, int &imageWidth) {
  Parameters parameters;
  std::istringstream stream(exampleText(name));
  imageWidth = api::readCalibrationJson(parameters, stream);
  return parameters;
}

// Where a point given in camera coordinates lies in IMU coordinates.
Eigen::Vector3d inImu(const CameraCalibration &camera, const Eigen::Vector3d &point) {
  return (camera.imuToCamera.inverse() * point.homogeneous()).head<3>();
}

constexpr double TOLERANCE = 1e-12;

TEST(ExampleCalibrations, StereoPairLooksForwardFromAnImuWithXForwardAndZUp) {
  int imageWidth = 0;
  const Parameters parameters = readExample("stereo.json", imageWidth);
  EXPECT_EQ(imageWidth, 640);
  const auto &cameras = parameters.calibration.cameras;
  ASSERT_EQ(cameras.size(), 2u);
  for (const CameraCalibration &camera : cameras) {
    EXPECT_EQ(camera.intrinsics.model, tracker::CameraModel::PINHOLE);
    // The optical axis is the IMU's x axis, the image's "down" its -z, the image's "right" its -y.
    const Eigen::Vector3d centre = inImu(camera, Eigen::Vector3d::Zero());
    EXPECT_TRUE((inImu(camera, Eigen::Vector3d::UnitZ()) - centre)
                    .isApprox(Eigen::Vector3d::UnitX(), TOLERANCE));
    EXPECT_TRUE((inImu(camera, Eigen::Vector3d::UnitY()) - centre)
                    .isApprox(-Eigen::Vector3d::UnitZ(), TOLERANCE));
    EXPECT_TRUE((inImu(camera, Eigen::Vector3d::UnitX()) - centre)
                    .isApprox(-Eigen::Vector3d::UnitY(), TOLERANCE));
  }
  // Centres 2 cm ahead of the IMU, 4 cm left and 3.5 cm right of it; the right camera 7.5 cm
  // along the left camera's x axis.
  EXPECT_TRUE(inImu(cameras[0], Eigen::Vector3d::Zero())
                  .isApprox(Eigen::Vector3d(0.02, 0.04, 0.0), TOLERANCE));
  EXPECT_TRUE(inImu(cameras[1], Eigen::Vector3d::Zero())
                  .isApprox(Eigen::Vector3d(0.02, -0.035, 0.0), TOLERANCE));
  const Eigen::Matrix4d rightInLeft = cameras[0].imuToCamera * cameras[1].imuToCamera.inverse();
  const Eigen::Vector3d baseline = rightInLeft.topRightCorner<3, 1>();
  EXPECT_TRUE(baseline.isApprox(Eigen::Vector3d(0.075, 0, 0), TOLERANCE));
  EXPECT_TRUE(parameters.calibration.imuToOutput.isIdentity());
}

TEST(ExampleCalibrations, MonoFisheyeCameraSitsOneCentimetreAboveTheImu) {
  int imageWidth = 0;
  const Parameters parameters = readExample("mono.json", imageWidth);
  EXPECT_EQ(imageWidth, 1280);
  const auto &cameras = parameters.calibration.cameras;
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].intrinsics.model, tracker::CameraModel::KANNALA_BRANDT4);
  EXPECT_EQ(cameras[0].intrinsics.distortionCoefficients.size(), 4u);
  EXPECT_TRUE(parameters.tracker.fisheyeCamera);
  // Same axes; the camera's centre 1 cm along the IMU's -y, which is up.
  const Eigen::Matrix3d rotation = cameras[0].imuToCamera.topLeftCorner<3, 3>();
  EXPECT_TRUE(rotation.isIdentity());
  EXPECT_TRUE(inImu(cameras[0], Eigen::Vector3d::Zero())
                  .isApprox(Eigen::Vector3d(0, -0.01, 0), TOLERANCE));
}

// Half a second of a rig at rest that sees features tracked elsewhere, with outputs from the
// first frame on: the engine accepts the example and runs.
std::size_t outputsOfStillRig(const std::string &calibration, int width, int height) {
  std::unique_ptr<quilvane::Vio> vio = quilvane::Vio::builder()
                                           .setCalibrationJSON(calibration)
                                           .setConfigurationYAML(
                                               enginetest::outputEveryFrameYaml(false))
                                           .build();
  enginetest::OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  std::vector<quilvane::MonocularFeature> features = enginetest::gridFeatures(60);
  for (quilvane::MonocularFeature &feature : features) {
    feature.x *= width / 320.0f;
    feature.y *= height / 240.0f;
  }
  enginetest::feedStill(*vio, 0.5, [&](double t, int) {
    vio->addFrameMonoFeatures(t, width, height, features.data(), features.size(), 0);
  });
  return outputs.count();
}

TEST(ExampleCalibrations, EnginesBuiltFromThemRun) {
  EXPECT_GE(outputsOfStillRig(exampleText("stereo.json"), 640, 400), 3u);
  EXPECT_GE(outputsOfStillRig(exampleText("mono.json"), 1280, 800), 3u);
}

}  // namespace
