// The direction of the reported orientation, checked against gravity: for a rig at rest the
// accelerometer reads the world's up direction in IMU coordinates, and the output orientation
// (IMU to world) must turn that reading back into the world's z axis.
#include <cmath>
#include <memory>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "api/engine_fixtures.hpp"
#include "quilvane/vio.hpp"

namespace {

constexpr double GRAVITY = 9.81;

TEST(OutputConventions, OrientationRotatesImuCoordinatesIntoTheWorld) {
  // Tilted 30 degrees about x and 50 about y: no axis of the IMU points up.
  const Eigen::Matrix3d imuToWorld =
      (Eigen::AngleAxisd(0.5236, Eigen::Vector3d::UnitX()) *
       Eigen::AngleAxisd(0.8727, Eigen::Vector3d::UnitY()))
          .toRotationMatrix();
  const Eigen::Vector3d reading = imuToWorld.transpose() * Eigen::Vector3d(0, 0, GRAVITY);

  std::unique_ptr<quilvane::Vio> vio =
      quilvane::Vio::builder()
          .setCalibrationJSON(enginetest::stereoCalibration())
          .setConfigurationYAML(enginetest::outputEveryFrameYaml(false))
          .build();
  enginetest::OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  const std::vector<quilvane::MonocularFeature> features = enginetest::gridFeatures(60);
  const int imuPerFrame = static_cast<int>(enginetest::IMU_RATE / enginetest::FRAME_RATE);
  for (int i = 0; i < 100; ++i) {
    const double t = i / enginetest::IMU_RATE;
    if (i % imuPerFrame == 0) {
      vio->addFrameMonoFeatures(t, enginetest::WIDTH, enginetest::HEIGHT, features.data(),
                                features.size(), 0);
    }
    vio->addAcc(t, {reading.x(), reading.y(), reading.z()});
    vio->addGyro(t, {0, 0, 0});
  }
  ASSERT_FALSE(outputs.all().empty());

  const quilvane::Quaternion &q = outputs.all().back()->pose.orientation;
  const Eigen::Matrix3d rotation = Eigen::Quaterniond(q.w, q.x, q.y, q.z).toRotationMatrix();
  const Eigen::Vector3d up = reading.normalized();
  EXPECT_LT((rotation * up - Eigen::Vector3d::UnitZ()).norm(), 1e-3);
  // The other direction would be far off: the test tells the two apart.
  EXPECT_GT((rotation.transpose() * up - Eigen::Vector3d::UnitZ()).norm(), 0.5);
}

}  // namespace
