// Camera building from fuzzed intrinsics (focal lengths, principal point, coefficients, image
// size, field of view, rectifying rotation), through the three builders, then using the camera.
//
// Oracle: a builder either refuses with std::invalid_argument or returns a camera that keeps
// the camera interface's promises (see camera_oracle.hpp); anything else is a finding.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <Eigen/Geometry>

#include "camera_oracle.hpp"
#include "commandline/parameters.hpp"
#include "tracker/camera/camera.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const int builder = data.ConsumeIntegralInRange<int>(0, 2);
  tracker::CameraIntrinsics intrinsics;
  intrinsics.focalLengthX = fuzzinput::consumeDouble(data, 1, 2000);
  intrinsics.focalLengthY = fuzzinput::consumeDouble(data, 1, 2000);
  intrinsics.principalPointX = fuzzinput::consumeDouble(data, -100, 2000);
  intrinsics.principalPointY = fuzzinput::consumeDouble(data, -100, 2000);
  const int coefficients = data.ConsumeIntegralInRange<int>(0, 6);
  for (int k = 0; k < coefficients; ++k) {
    intrinsics.distortionCoefficients.push_back(fuzzinput::consumeDouble(data, -1, 1));
  }
  intrinsics.model = data.ConsumeBool() ? tracker::CameraModel::KANNALA_BRANDT4
                                        : tracker::CameraModel::PINHOLE;
  const int width = data.ConsumeIntegralInRange<int>(-2, 4000);
  const int height = data.ConsumeIntegralInRange<int>(-2, 4000);
  const double fov = fuzzinput::consumeDouble(data, 1, 400);

  std::unique_ptr<tracker::Camera> camera;
  try {
    if (builder == 0) {
      Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
      const bool rotated = data.ConsumeBool();
      if (rotated) {
        const Eigen::Vector4d q(data.ConsumeFloatingPointInRange<double>(-1, 1),
                                data.ConsumeFloatingPointInRange<double>(-1, 1),
                                data.ConsumeFloatingPointInRange<double>(-1, 1), 1.0);
        rotation = Eigen::Quaterniond(q(3), q(0), q(1), q(2)).normalized().toRotationMatrix();
      }
      camera = tracker::buildPinholeCamera(intrinsics, width, height, rotated ? &rotation : nullptr);
    } else if (builder == 1) {
      camera = tracker::buildFisheyeCamera(intrinsics, width, height, fov);
    } else {
      TrackerParameters parameters;
      parameters.validCameraFov = float(fov);
      camera = tracker::buildCamera(intrinsics, parameters, width, height);
    }
  } catch (const std::invalid_argument &) {
    return 0;
  }
  fuzzinput::exerciseCamera(*camera, data);
  return 0;
}
