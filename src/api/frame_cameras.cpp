#include "api/frame_cameras.hpp"

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "api/camera_impl.hpp"
#include "api/internal/conversions.hpp"
#include "tracker/camera/camera.hpp"

namespace api {
namespace {

// The first candidate above 0.
double firstPositive(std::initializer_list<double> candidates, const char *label) {
  for (double candidate : candidates) {
    if (candidate > 0) return candidate;
  }
  throw std::invalid_argument(std::string("setIntrinsic(): No intrinsic value available: ") +
                              label + ".");
}

bool sameIntrinsics(const tracker::CameraIntrinsics &a, const tracker::CameraIntrinsics &b) {
  return a.focalLengthX == b.focalLengthX && a.focalLengthY == b.focalLengthY &&
         a.principalPointX == b.principalPointX && a.principalPointY == b.principalPointY &&
         a.model == b.model && a.distortionCoefficients == b.distortionCoefficients;
}

std::string sizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

FrameCameras::FrameCameras(const InternalAPI::DebugParameters &parameters)
    : parameters(parameters) {}

FrameCameras::~FrameCameras() = default;

void FrameCameras::checkFrame(int cameraIndex, int width, int height) {
  const std::size_t calibrated = parameters.calibration.cameras.size();
  if (cameraIndex < 0 || static_cast<std::size_t>(cameraIndex) >= calibrated) {
    throw std::out_of_range("camera index " + std::to_string(cameraIndex) +
                            " has no camera in the calibration, which has " +
                            std::to_string(calibrated));
  }
  if (width <= 0 || height <= 0) {
    throw std::invalid_argument("frame of camera " + std::to_string(cameraIndex) +
                                " has no pixels: " + sizeText(width, height));
  }
  std::lock_guard<std::mutex> lock(mutex);
  if (frameSizes.size() <= static_cast<std::size_t>(cameraIndex)) {
    frameSizes.resize(cameraIndex + 1, {0, 0});
  }
  std::pair<int, int> &size = frameSizes[cameraIndex];
  if (size.first == 0) {
    size = {width, height};
  } else if (size != std::make_pair(width, height)) {
    throw std::invalid_argument("frame of " + sizeText(width, height) + " for camera " +
                                std::to_string(cameraIndex) + ", whose frames are " +
                                sizeText(size.first, size.second));
  }
}

tracker::CameraIntrinsics FrameCameras::frameIntrinsics(
    int width, int height, bool secondCamera, const quilvane::FrameIntrinsics &frame) const {
  const TrackerParameters &t = parameters.tracker;
  // The calibrated settings of the camera and the labels of its values.
  struct Settings {
    double focalLengthX, focalLengthY, principalPointX, principalPointY;
    const std::vector<double> &distortion;
    const char *labels[4];
  };
  const Settings settings =
      secondCamera
          ? Settings{t.secondFocalLengthX,     t.secondFocalLengthY,
                     t.secondPrincipalPointX,  t.secondPrincipalPointY,
                     t.secondDistortionCoeffs, {"fx 2", "fy 2", "px 2", "py 2"}}
          : Settings{t.focalLengthX,    t.focalLengthY,     t.principalPointX,
                     t.principalPointY, t.distortionCoeffs, {"fx 1", "fy 1", "px 1", "py 1"}};
  const double w = width, h = height;
  double calibratedX = settings.principalPointX, calibratedY = settings.principalPointY;
  double frameX = frame.principalPointX, frameY = frame.principalPointY;
  if (secondCamera && t.stereoFlipHack) {
    // The second camera is mounted upside down. Only given values are mirrored: an unset -1
    // would become a principal point just outside the image.
    const auto mirrored = [](double size, double value) { return value > 0 ? size - value : -1; };
    calibratedX = mirrored(w, calibratedX);
    calibratedY = mirrored(h, calibratedY);
    frameX = mirrored(w, frameX);
    frameY = mirrored(h, frameY);
  }

  tracker::CameraIntrinsics result;
  result.model =
      t.fisheyeCamera ? tracker::CameraModel::KANNALA_BRANDT4 : tracker::CameraModel::PINHOLE;
  result.focalLengthX =
      firstPositive({settings.focalLengthX, frame.focalLengthX}, settings.labels[0]);
  result.focalLengthY =
      firstPositive({settings.focalLengthY, frame.focalLengthY}, settings.labels[1]);
  result.principalPointX = firstPositive({calibratedX, frameX, w / 2}, settings.labels[2]);
  result.principalPointY = firstPositive({calibratedY, frameY, h / 2}, settings.labels[3]);
  result.distortionCoefficients = settings.distortion;
  return result;
}

std::shared_ptr<const tracker::Camera> FrameCameras::frameCamera(
    int cameraIndex, const tracker::CameraIntrinsics &intrinsics, int width, int height) {
  std::lock_guard<std::mutex> lock(mutex);
  if (cameras.size() <= static_cast<std::size_t>(cameraIndex)) {
    cameras.resize(cameraIndex + 1);
    cameraToOutput.resize(cameraIndex + 1, quilvane::Matrix4d{});
  }
  std::shared_ptr<const InternalAPI::CameraImpl> &stored = cameras[cameraIndex];
  if (stored && sameIntrinsics(stored->camera->getIntrinsics(), intrinsics)) {
    return stored->camera;
  }
  const CameraCalibration &calibrated = parameters.calibration.cameras.at(cameraIndex);
  std::shared_ptr<const tracker::Camera> model =
      tracker::buildCamera(intrinsics, parameters.tracker, width, height);
  stored = std::make_shared<const InternalAPI::CameraImpl>(model);
  const Eigen::Matrix4d imuToCamera = calibrated.imuToCamera;
  cameraToOutput[cameraIndex] =
      toRows(Eigen::Matrix4d(parameters.calibration.imuToOutput * imuToCamera.inverse()));
  return model;
}

void FrameCameras::snapshot(CameraToOutputList &cameraToOutputCopy, CameraList &camerasCopy) const {
  std::lock_guard<std::mutex> lock(mutex);
  cameraToOutputCopy = cameraToOutput;
  camerasCopy.assign(cameras.begin(), cameras.end());
}

}  // namespace api
