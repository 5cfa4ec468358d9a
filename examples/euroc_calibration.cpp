/*
 * Turns the camera and IMU data of a recording into calibration JSON and measures what that
 * conversion leaves out. calibrationJson keeps only the two radial terms of a radial-tangential
 * camera; tangentialShiftPixels tells how many pixels the dropped tangential terms amount to.
 */
#include "euroc_calibration.hpp"

#include <algorithm>
#include <cmath>

#include <Eigen/LU>

#include "commandline/camera_calibration.hpp"
#include "tools/simulation/rig.hpp"
#include "tools/simulation/rig_calibration.hpp"

namespace demo {

std::string calibrationJson(const EurocRecording &recording, int cameraCount) {
  simulation::CameraCalibrations cameras;
  for (int i = 0; i < cameraCount; ++i) {
    // Cameras are taken from index 0 up; a cameraCount beyond the recorded ones throws here.
    const RecordedCamera &recorded = recording.cameras.at(i);
    const std::vector<double> &k = recorded.distortionCoefficients;
    CameraCalibration camera;
    // T_BS takes camera points into the body; the IMU's T_BS takes IMU points into the body.
    camera.imuToCamera = recorded.cameraToBody.inverse() * recording.imuToBody;
    tracker::CameraIntrinsics &intrinsics = camera.intrinsics;
    intrinsics.focalLengthX = recorded.focalLengthX;
    intrinsics.focalLengthY = recorded.focalLengthY;
    intrinsics.principalPointX = recorded.principalPointX;
    intrinsics.principalPointY = recorded.principalPointY;
    if (recorded.distortionModel == DistortionModel::EQUIDISTANT) {
      intrinsics.model = tracker::CameraModel::KANNALA_BRANDT4;
      intrinsics.distortionCoefficients = k;
    } else {
      // Only k1 and k2 are passed on, without p1 and p2, and the model keeps its default value.
      intrinsics.distortionCoefficients = {k[0], k[1]};
    }
    camera.imageWidth = recorded.width;
    camera.imageHeight = recorded.height;
    cameras.push_back(camera);
  }
  return simulation::calibrationJson(cameras, recording.imuToBody);
}

double tangentialShiftPixels(const RecordedCamera &camera) {
  // For the equidistant model, indices 2 and 3 hold further radial terms rather than p1 and p2, so
  // there is no tangential shift to report.
  if (camera.distortionModel != DistortionModel::RADIAL_TANGENTIAL) return 0.0;
  const double p1 = camera.distortionCoefficients[2], p2 = camera.distortionCoefficients[3];
  double largest = 0.0;
  // Only the four corner pixels are tried, as the terms grow with the square of the distance from
  // the principal point; a width of 752 gives u = 0 and 751.
  for (const double u : {0.0, camera.width - 1.0}) {
    for (const double v : {0.0, camera.height - 1.0}) {
      const double x = (u - camera.principalPointX) / camera.focalLengthX;
      const double y = (v - camera.principalPointY) / camera.focalLengthY;
      const double r2 = x * x + y * y;
      // The tangential terms of the radial-tangential model (OpenCV's p1, p2).
      const double dx = 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
      const double dy = p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
      // Focal lengths turn the normalised shift into pixels. With p1 = 0.001, p2 = 0, x = 0.6, y =
      // 0.4 and both focal lengths 500, r2 is 0.52, dx 0.00048 and dy 0.00084, so the shift is
      // hypot(0.24, 0.42), about 0.48 pixels.
      largest = std::max(largest, std::hypot(camera.focalLengthX * dx, camera.focalLengthY * dy));
    }
  }
  return largest;
}

}  // namespace demo
