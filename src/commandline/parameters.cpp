#include "commandline/parameters.hpp"

#include <istream>
#include <stdexcept>
#include <string>

#include <Eigen/Core>

#include "commandline/camera_settings.hpp"
#include "commandline/parameter_map.hpp"
#include "commandline/setting_reader.hpp"

namespace {

void readSetting(ParameterMap &map, const std::string &key, TrackScoring &field) {
  readEnumeration(map, key, field, "Unknown parameter TrackScoring::");
}
void readSetting(ParameterMap &map, const std::string &key, TrackSampling &field) {
  readEnumeration(map, key, field, "Unknown parameter TrackSampling::");
}
void readSetting(ParameterMap &map, const std::string &key,
                 odometry::OpticalFlowVisualization &field) {
  readEnumeration(map, key, field, "Unknown parameter OpticalFlowVisualization::");
}
void readSetting(ParameterMap &map, const std::string &key,
                 odometry::StereoEpipolarVisualization &field) {
  readEnumeration(map, key, field, "Unknown parameter StereoEpipolarVisualization::");
}

// Rotates the image axes of the IMU-to-camera matrix for a camera mounted rotated by the given
// multiple of 90 degrees: the matrix is expanded to 16 column-major values first. A turn of the
// image is a turn of the camera's x and y axes, so the whole first two rows turn, translation
// included; turning their rotation part alone would leave a mirror or a moved camera.
void applyVideoRotation(const std::string &rotation, std::vector<double> &imuToCameraMatrix) {
  Eigen::Matrix2d turn;
  if (rotation == "NONE") {
    turn << 1, 0, 0, 1;
  } else if (rotation == "CW90") {
    turn << 0, 1, -1, 0;
  } else if (rotation == "CW180") {
    turn << -1, 0, 0, -1;
  } else if (rotation == "CW270") {
    turn << 0, -1, 1, 0;
  } else {
    throw std::invalid_argument("Unknown videoRotation parameter: " + rotation);
  }
  Eigen::Matrix4d imuToCamera = transformFromSetting("imuToCameraMatrix", imuToCameraMatrix);
  imuToCamera.topRows<2>() = turn * imuToCamera.topRows<2>();
  imuToCameraMatrix.assign(imuToCamera.data(), imuToCamera.data() + 16);
}

}  // namespace

void Parameters::readFrom(ParameterMap &map) {
#define QUILVANE_PARAMETER(block, type, key, ...) \
  if (map.has(#key)) readSetting(map, #key, block.key);
#include "codegen/parameter_definitions.hpp"
#undef QUILVANE_PARAMETER

  if (map.has("videoRotation")) {
    applyVideoRotation(map.getString("videoRotation"), odometry.imuToCameraMatrix);
  }
}

void Parameters::readFromStream(std::istream &stream) {
  ParameterMap map;
  map.parseText(stream, ';', ' ');
  readFrom(map);
  map.checkUnusedKeys();
}
