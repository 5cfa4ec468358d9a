/*
 * Turns a simulated rig's camera calibrations into JSON text, or copies them straight into an
 * engine parameter record. The rig overload of the JSON function adds image sizes to its own copy
 * of the cameras and hands that to the general overload. The same 4x4 matrix takes two shapes
 * here: nested rows in the JSON, a flat list of 16 numbers in the record.
 */
#include "tools/simulation/rig_calibration.hpp"

#include <nlohmann/json.hpp>

#include "commandline/parameters.hpp"
#include "tools/simulation/rig.hpp"

namespace simulation {
namespace {

// Reads the matrix by (row, column), so the output does not depend on how Eigen stores it.
nlohmann::json rowsOf(const Eigen::Matrix4d &matrix) {
  nlohmann::json rows = nlohmann::json::array();
  for (int r = 0; r < 4; ++r) {
    rows.push_back({matrix(r, 0), matrix(r, 1), matrix(r, 2), matrix(r, 3)});
  }
  return rows;
}

// Copies Eigen's storage as it lies, which is column-major by default: the translation,
// matrix(0..2, 3), lands at indices 12 to 14.
std::vector<double> columnMajor(const Eigen::Matrix4d &matrix) {
  return std::vector<double>(matrix.data(), matrix.data() + 16);
}

}  // namespace

std::string calibrationJson(const CameraCalibrations &cameras, const Eigen::Matrix4d &imuToOutput) {
  nlohmann::json list = nlohmann::json::array();
  for (const CameraCalibration &calibration : cameras) {
    const tracker::CameraIntrinsics &intrinsics = calibration.intrinsics;
    nlohmann::json camera = {
        {"model",
         intrinsics.model == tracker::CameraModel::KANNALA_BRANDT4 ? "kannala-brandt4" : "pinhole"},
        {"focalLengthX", intrinsics.focalLengthX},
        {"focalLengthY", intrinsics.focalLengthY},
        {"principalPointX", intrinsics.principalPointX},
        {"principalPointY", intrinsics.principalPointY},
        {"distortionCoefficients", intrinsics.distortionCoefficients},
        {"imuToCamera", rowsOf(calibration.imuToCamera)},
    };
    if (calibration.imageWidth > 0) camera["imageWidth"] = calibration.imageWidth;
    if (calibration.imageHeight > 0) camera["imageHeight"] = calibration.imageHeight;
    list.push_back(camera);
  }
  nlohmann::json calibration = {{"cameras", list}};
  // With a tolerance of 0 even a tiny deviation from the identity is written out.
  if (!imuToOutput.isIdentity(0.0)) calibration["imuToOutput"] = rowsOf(imuToOutput);
  return calibration.dump(2);
}

std::string calibrationJson(const Rig &rig) {
  CameraCalibrations cameras = rig.calibrations();
  for (CameraCalibration &camera : cameras) {
    camera.imageWidth = rig.width();
    camera.imageHeight = rig.height();
  }
  // The default identity imuToOutput applies, so that key stays out of a rig's JSON.
  return calibrationJson(cameras);
}

void applyCalibration(const Rig &rig, Parameters &parameters) {
  TrackerParameters &tracker = parameters.tracker;
  OdometryParameters &odometry = parameters.odometry;
  parameters.calibration.cameras = rig.calibrations();
  const CameraCalibrations &cameras = rig.calibrations();
  // Index 0 exists because the Rig constructor refuses fewer than one camera.
  const tracker::CameraIntrinsics &first = cameras[0].intrinsics;
  tracker.focalLengthX = first.focalLengthX;
  tracker.focalLengthY = first.focalLengthY;
  tracker.principalPointX = first.principalPointX;
  tracker.principalPointY = first.principalPointY;
  tracker.distortionCoeffs = first.distortionCoefficients;
  odometry.imuToCameraMatrix = columnMajor(cameras[0].imuToCamera);
  // With one camera the second-camera settings keep whatever values the record already held.
  if (cameras.size() > 1) {
    const tracker::CameraIntrinsics &second = cameras[1].intrinsics;
    tracker.secondFocalLengthX = second.focalLengthX;
    tracker.secondFocalLengthY = second.focalLengthY;
    tracker.secondPrincipalPointX = second.principalPointX;
    tracker.secondPrincipalPointY = second.principalPointY;
    tracker.secondDistortionCoeffs = second.distortionCoefficients;
    odometry.secondImuToCameraMatrix = columnMajor(cameras[1].imuToCamera);
  }
  // A pinhole rig leaves the flag as it was.
  if (first.model == tracker::CameraModel::KANNALA_BRANDT4) tracker.fisheyeCamera = true;
}

}  // namespace simulation
