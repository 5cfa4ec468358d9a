#include "dai-plugin/device_calibration.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>

#include "dai-plugin/adapters.hpp"
#include "dai-plugin/configuration.hpp"
#include "dai-plugin/dai_module.hpp"
#include "dai-plugin/input_resolution.hpp"
#include "dai-plugin/plugin_errors.hpp"

namespace py = pybind11;

namespace quilvane {
namespace daiPlugin {
namespace internal {
namespace {

// The calibration holds single-precision numbers: keep exactly those. A value that is not a
// finite number would make calibration JSON the engine cannot read.
double calibrationValue(py::handle matrix, std::size_t row, std::size_t column) {
  const float value = matrix[py::int_(row)][py::int_(column)].cast<float>();
  if (!std::isfinite(value)) {
    throw pluginError("the device calibration holds a value that is not a finite number");
  }
  return static_cast<double>(value);
}

// General notation with 6 significant digits ("%g"), independent of the C locale.
void appendNumber(std::string &text, double value) {
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
  text.append(buffer, result.ptr);
}

void appendCameraJson(std::string &text, const Matrix4d &imuToCamera, const py::object &calib,
                      const py::object &socket, int width, int height, const char *model) {
  const Matrix3d K = readIntrinsicMatrix(calib.attr("getCameraIntrinsics")(socket));
  text += "{\"focalLengthX\":";
  appendNumber(text, K[0][0]);
  text += ",\"focalLengthY\":";
  appendNumber(text, K[1][1]);
  text += ",\"principalPointX\":";
  appendNumber(text, K[0][2]);
  text += ",\"principalPointY\":";
  appendNumber(text, K[1][2]);
  text += ",\"imageWidth\":" + std::to_string(width);
  text += ",\"imageHeight\":" + std::to_string(height);
  text += ",\"imuToCamera\":[";
  for (std::size_t row = 0; row < 4; ++row) {
    text += row == 0 ? "[" : ",[";
    for (std::size_t column = 0; column < 4; ++column) {
      if (column > 0) text += ",";
      appendNumber(text, imuToCamera[row][column]);
    }
    text += "]";
  }
  text += "],\"model\":\"";
  text += model;
  text += "\"}";
}

}  // namespace

Matrix4d matrixMul(const Matrix4d &a, const Matrix4d &b) {
  Matrix4d product{};
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      double sum = 0.0;
      for (std::size_t k = 0; k < 4; ++k) sum += a[i][k] * b[k][j];
      product[i][j] = sum;
    }
  }
  return product;
}

Matrix3d readIntrinsicMatrix(py::handle matrix) {
  Matrix3d result{};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) result[i][j] = calibrationValue(matrix, i, j);
  }
  return result;
}

Matrix4d readExtrinsicMatrix(py::handle matrix) {
  Matrix4d result{};
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 4; ++j) result[i][j] = calibrationValue(matrix, i, j);
  }
  const double centimetresToMetres = static_cast<double>(0.01f);
  for (std::size_t i = 0; i < 3; ++i) result[i][3] *= centimetresToMetres;
  return result;
}

DeviceCalibration getCalibration(const Configuration &configuration, const Matrix4d &imuToCamera,
                                 const DaiDeviceAdapter &device) {
  const py::object calib = device.device.attr("readCalibration")();
  // The calibration is written for the full sensor; the engine scales it to the input size.
  const InputResolution size = convertInputResolution("800p");
  const py::object left = daiEnumValue("CameraBoardSocket", "LEFT");
  const py::object right = daiEnumValue("CameraBoardSocket", "RIGHT");
  const py::object rgb = daiEnumValue("CameraBoardSocket", "RGB");

  const Matrix4d leftToRight = readExtrinsicMatrix(calib.attr("getCameraExtrinsics")(left, right));
  const Matrix4d imuToOther = matrixMul(leftToRight, imuToCamera);

  // Rectified images are made in the right camera's intrinsics, and without useStereo the
  // primary stream is the right camera's own: both cameras take the right camera's intrinsics.
  // With useStereo the primary stream is the rectified left image.
  const bool stereo = configuration.useStereo;
  const Matrix4d &imuToPrimary = stereo ? imuToCamera : imuToOther;
  const Matrix4d &imuToSecondary = stereo ? imuToOther : imuToCamera;
  // Without rectification the images keep the lens distortion.
  const char *model = stereo || configuration.forceRectified ? "pinhole" : "kannala-brandt4";

  DeviceCalibration result;
  std::string &text = result.calibrationJson;
  text = "{\"cameras\":[";
  appendCameraJson(text, imuToPrimary, calib, right, size.width, size.height, model);
  text += ",";
  appendCameraJson(text, imuToSecondary, calib, right, size.width, size.height, model);
  text += "]}";

  result.rgbToPrimaryCamera = readExtrinsicMatrix(calib.attr("getCameraExtrinsics")(rgb, right));
  result.rgbWidth = 1920;
  result.rgbHeight = 1080;
  result.rgbIntrinsics = readIntrinsicMatrix(calib.attr("getCameraIntrinsics")(rgb));
  return result;
}

}  // namespace internal
}  // namespace daiPlugin
}  // namespace quilvane
