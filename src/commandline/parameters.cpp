#include "commandline/parameters.hpp"

#include <array>
#include <istream>
#include <stdexcept>
#include <string>

#include "commandline/parameter_map.hpp"
#include "commandline/setting_reader.hpp"
#include "util/logging.hpp"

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

// Rotates the image axes of the IMU-to-camera matrix for a camera mounted
// rotated by the given multiple of 90 degrees. The matrix is expanded to 16
// column-major values first; only its upper-left 2x2 block is rotated.
void applyVideoRotation(const std::string &rotation, std::vector<double> &imuToCameraMatrix) {
  // Row by row: r00, r01, r10, r11.
  std::array<double, 4> r;
  if (rotation == "NONE") {
    r = {1, 0, 0, 1};
  } else if (rotation == "CW90") {
    r = {0, 1, -1, 0};
  } else if (rotation == "CW180") {
    r = {-1, 0, 0, -1};
  } else if (rotation == "CW270") {
    r = {0, -1, 1, 0};
  } else {
    throw std::invalid_argument("Unknown videoRotation parameter: " + rotation);
  }

  const std::vector<double> &v = imuToCameraMatrix;
  std::array<double, 16> a = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (v.size() == 16) {
    for (int i = 0; i < 16; ++i) a[i] = v[i];
  } else if (v.size() == 9) {
    for (int c = 0; c < 3; ++c) {
      for (int row = 0; row < 3; ++row) a[4 * c + row] = v[3 * c + row];
    }
  } else if (v.size() == 3) {
    a[0] = v[0];
    a[5] = v[1];
    a[10] = v[2];
  } else {
    util::logWarn(
        "imuToCameraMatrix has %zu values (expected 3, 9 or 16); videoRotation replaced it by the "
        "identity before rotating",
        v.size());
  }

  const std::array<double, 16> b = a;
  a[0] = r[0] * b[0] + r[1] * b[1];
  a[1] = r[2] * b[0] + r[3] * b[1];
  a[4] = r[0] * b[4] + r[1] * b[5];
  a[5] = r[2] * b[4] + r[3] * b[5];
  imuToCameraMatrix.assign(a.begin(), a.end());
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
