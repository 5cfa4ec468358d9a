#ifndef QUILVANE_DAI_PLUGIN_DEVICE_CALIBRATION_HPP
#define QUILVANE_DAI_PLUGIN_DEVICE_CALIBRATION_HPP

#include <string>

#include <pybind11/pybind11.h>

#include "quilvane/types.hpp"

// Matrices here are arrays of rows (m[row][column]); rigid transforms carry their translation in
// metres in the last column.
namespace quilvane {
namespace daiPlugin {

struct Configuration;
struct DaiDeviceAdapter;

namespace internal {

struct DeviceCalibration {
  std::string calibrationJson;  // the two cameras of the engine
  Matrix4d rgbToPrimaryCamera{};
  Matrix3d rgbIntrinsics{};  // as the device stores it
  int rgbWidth = 1920;
  int rgbHeight = 1080;
};

// Reads the calibration stored on the device and writes it as the engine's calibration JSON.
// Camera 0 is the primary stream's camera; imuToCamera is the transform of the left camera
// (camera 0 in stereo mode). The RGB camera is placed relative to the right camera.
// Python errors of the device calls propagate; a non-finite calibration value is a plug-in error.
DeviceCalibration getCalibration(const Configuration &configuration, const Matrix4d &imuToCamera,
                                 const DaiDeviceAdapter &device);

Matrix4d matrixMul(const Matrix4d &a, const Matrix4d &b);

// Element [i][j] is item j of item i of `matrix`, read in single precision as the device stores
// it. The extrinsic translation comes in centimetres and is returned in metres.
Matrix3d readIntrinsicMatrix(pybind11::handle matrix);
Matrix4d readExtrinsicMatrix(pybind11::handle matrix);

}  // namespace internal
}  // namespace daiPlugin
}  // namespace quilvane

#endif
