/*
 * Checks a simulated camera rig from three sides: its geometry relative to the IMU, the
 * calibration JSON written from it, and the engine parameters filled from it. The tests share a
 * two-camera rig and take its own calibrations as the reference that poses, JSON and finalised
 * parameters have to match. Numbers that are only carried over are compared exactly, while results
 * of matrix or projection arithmetic get a tolerance of 1e-12. A last test covers settings the
 * constructor must refuse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "commandline/parameters.hpp"
#include "tools/simulation/rig.hpp"
#include "tools/simulation/rig_calibration.hpp"
#include "tools/simulation/trajectory.hpp"
#include "tracker/camera/camera.hpp"

namespace {

using simulation::CameraPose;
using simulation::Rig;
using simulation::RigSettings;

// The geometry test repeats the 0.12 baseline as a literal, so the two have to change together.
// The image size stays at its default, which the JSON test expects to be 640 by 400.
RigSettings stereo(tracker::CameraModel model) {
  RigSettings settings;
  settings.model = model;
  settings.cameraCount = 2;
  settings.baseline = 0.12;
  return settings;
}

// The cameras look along the IMU's x axis from a few centimetres away; the second one sits one
// baseline to the right of the first, parallel to it; camera poses follow the IMU-to-camera
// matrices.
TEST(SimulationRigTest, CamerasLookForwardWithLeverArmAndBaseline) {
  const Rig rig(stereo(tracker::CameraModel::PINHOLE));
  ASSERT_EQ(rig.cameraCount(), 2);
  const Eigen::Matrix4d &first = rig.calibrations()[0].imuToCamera;
  const Eigen::Matrix4d &second = rig.calibrations()[1].imuToCamera;
  const Eigen::Matrix3d rotation = first.topLeftCorner<3, 3>();
  // An orthonormal matrix may still be a reflection; the determinant of +1 rules that out.
  EXPECT_TRUE((rotation * rotation.transpose()).isIdentity(1e-12));
  EXPECT_NEAR(rotation.determinant(), 1.0, 1e-12);
  // IMU forward is the optical axis, IMU left is image left, IMU up is image up, within 1 deg.
  EXPECT_GT((rotation * Eigen::Vector3d::UnitX()).z(), std::cos(M_PI / 180));
  // The strict bound asks for a slight tilt: with perfectly aligned axes this component would be
  // exactly -1 and fail. With the next line it has to lie between -1 and about -0.99985, an angle
  // above 0 and below 1 degree.
  EXPECT_GT((rotation * Eigen::Vector3d::UnitY()).x(), -1.0);
  EXPECT_LT((rotation * Eigen::Vector3d::UnitY()).x(), -std::cos(M_PI / 180));
  EXPECT_LT((rotation * Eigen::Vector3d::UnitZ()).y(), -std::cos(M_PI / 180));
  // The camera centre is the IMU-frame point c that maps to the camera origin: R c + t = 0 gives c
  // = -R^T t.
  const Eigen::Vector3d firstCentre = -rotation.transpose() * first.topRightCorner<3, 1>();
  EXPECT_GT(firstCentre.norm(), 0.02);
  EXPECT_LT(firstCentre.norm(), 0.1);
  EXPECT_EQ(Eigen::Matrix3d(second.topLeftCorner<3, 3>()), rotation);
  const Eigen::Vector3d secondCentre = -rotation.transpose() * second.topRightCorner<3, 1>();
  // Row 0 of the IMU-to-camera rotation is the camera's x axis in IMU coordinates, so the step
  // between the centres has to be 0.12 along image right. The first rotation serves for both
  // centres because the line above requires the two to be equal.
  EXPECT_TRUE((secondCentre - firstCentre).isApprox(0.12 * rotation.row(0).transpose(), 1e-12));

  const simulation::TrajectoryState imu = simulation::Trajectory().state(12.0);
  const Eigen::Vector3d world(1.0, -2.0, 1.7);
  const Eigen::Vector3d inImu = imu.imuToWorld.transpose() * (world - imu.position);
  for (int camera = 0; camera < 2; ++camera) {
    const Eigen::Matrix4d &imuToCamera = rig.calibrations()[camera].imuToCamera;
    const Eigen::Vector3d expected =
        imuToCamera.topLeftCorner<3, 3>() * inImu + imuToCamera.topRightCorner<3, 1>();
    EXPECT_TRUE(rig.cameraPose(camera, imu).worldToCamera(world).isApprox(expected, 1e-12));
  }
  const CameraPose left = rig.cameraPose(0, imu), right = rig.cameraPose(1, imu);
  EXPECT_TRUE(left.shiftedAlongX(0.12).position.isApprox(right.position, 1e-12));
}

// The calibration JSON holds every camera's model, intrinsics, image size and IMU-to-camera
// matrix as rows, exactly.
TEST(SimulationRigTest, CalibrationJsonHoldsTheRig) {
  for (const tracker::CameraModel model :
       {tracker::CameraModel::PINHOLE, tracker::CameraModel::KANNALA_BRANDT4}) {
    const Rig rig(stereo(model));
    const nlohmann::json document = nlohmann::json::parse(simulation::calibrationJson(rig));
    ASSERT_TRUE(document.at("cameras").is_array());
    // The document is const, where operator[] must not be given a missing key; the checked at()
    // above has already shown that this one exists.
    ASSERT_EQ(document["cameras"].size(), 2u);
    for (int index = 0; index < 2; ++index) {
      const nlohmann::json &camera = document["cameras"][index];
      const CameraCalibration &calibration = rig.calibrations()[index];
      EXPECT_EQ(camera.at("model"), model == tracker::CameraModel::PINHOLE ? "pinhole"
                                                                           : "kannala-brandt4");
      // Exact equality on doubles means the JSON text must carry enough digits for each value to
      // parse back to the same bits.
      EXPECT_EQ(camera.at("focalLengthX").get<double>(), calibration.intrinsics.focalLengthX);
      EXPECT_EQ(camera.at("focalLengthY").get<double>(), calibration.intrinsics.focalLengthY);
      EXPECT_EQ(camera.at("principalPointX").get<double>(), calibration.intrinsics.principalPointX);
      EXPECT_EQ(camera.at("principalPointY").get<double>(), calibration.intrinsics.principalPointY);
      EXPECT_EQ(camera.at("distortionCoefficients").get<std::vector<double>>(),
                calibration.intrinsics.distortionCoefficients);
      EXPECT_EQ(camera.at("imageWidth"), 640);
      EXPECT_EQ(camera.at("imageHeight"), 400);
      const nlohmann::json &rows = camera.at("imuToCamera");
      ASSERT_EQ(rows.size(), 4u);
      for (int r = 0; r < 4; ++r) {
        ASSERT_EQ(rows[r].size(), 4u);
        for (int c = 0; c < 4; ++c) {
          // Comparing by row and column catches a transposed matrix, which would put the
          // translation in the last row instead of the last column.
          EXPECT_EQ(rows[r][c].get<double>(), calibration.imuToCamera(r, c));
        }
      }
    }
    // Comparing two booleans checks both directions: Kannala-Brandt has to carry four
    // coefficients, and pinhole must not.
    EXPECT_EQ(model == tracker::CameraModel::KANNALA_BRANDT4,
              rig.calibrations()[0].intrinsics.distortionCoefficients.size() == 4);
  }
}

// The settings written as the calibration reader writes them give the rig's cameras after the
// engine's camera finalisation, and cameras that project as the rig's do.
TEST(SimulationRigTest, AppliedCalibrationSurvivesCameraFinalisation) {
  for (const tracker::CameraModel model :
       {tracker::CameraModel::PINHOLE, tracker::CameraModel::KANNALA_BRANDT4}) {
    const Rig rig(stereo(model));
    Parameters parameters;
    parameters.tracker.useStereo = true;
    simulation::applyCalibration(rig, parameters);
    // The stereo flag and the calibration are both set before this step, so the comparisons below
    // show what finalisation leaves of them.
    parameters.finalizeCameraParameters();
    ASSERT_GE(parameters.calibration.cameras.size(), 2u);
    for (int index = 0; index < 2; ++index) {
      const CameraCalibration &expected = rig.calibrations()[index];
      const CameraCalibration &actual = parameters.calibration.cameras[index];
      EXPECT_EQ(actual.imuToCamera, expected.imuToCamera);
      EXPECT_EQ(actual.intrinsics.model, expected.intrinsics.model);
      EXPECT_EQ(actual.intrinsics.focalLengthX, expected.intrinsics.focalLengthX);
      EXPECT_EQ(actual.intrinsics.principalPointY, expected.intrinsics.principalPointY);
      EXPECT_EQ(actual.intrinsics.distortionCoefficients,
                expected.intrinsics.distortionCoefficients);
      const std::unique_ptr<tracker::Camera> built =
          tracker::buildCamera(actual.intrinsics, parameters.tracker, rig.width(), rig.height());
      Eigen::Vector2d ours, theirs;
      // The ray is off axis in both x and y. A ray along the axis would land on the principal
      // point whatever the focal lengths; for a plain pinhole this one lands 0.3 focal lengths
      // right of it and 0.2 above.
      const Eigen::Vector3d ray(0.3, -0.2, 1.0);
      // Eigen leaves both pixels uninitialised, so a failed projection has to end the test before
      // they are compared.
      ASSERT_TRUE(rig.camera(index)->rayToPixel(ray, ours));
      ASSERT_TRUE(built->rayToPixel(ray, theirs));
      EXPECT_TRUE(ours.isApprox(theirs, 1e-12));
    }
  }
}

TEST(SimulationRigTest, RejectsInvalidSettings) {
  for (const int count : {0, 3}) {
    RigSettings settings;
    settings.cameraCount = count;
    // The braces matter: Rig(settings) as a statement would declare a new variable named settings
    // instead of building a rig from this one.
    EXPECT_THROW(Rig{settings}, std::invalid_argument);
  }
  RigSettings settings;
  settings.width = 0;
  EXPECT_THROW(Rig{settings}, std::invalid_argument);
  // Going back to the defaults leaves one fault per case, so an earlier one cannot cause the
  // throw.
  settings = RigSettings();
  settings.baseline = -0.1;
  EXPECT_THROW(Rig{settings}, std::invalid_argument);
  settings = RigSettings();
  // NaN compares false with every number, so a range check written only as "reject if below or
  // above" would let it through.
  settings.validFovDegrees = NAN;
  EXPECT_THROW(Rig{settings}, std::invalid_argument);
}

}  // namespace
