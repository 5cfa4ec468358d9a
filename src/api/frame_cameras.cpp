#include "api/frame_cameras.hpp"

#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "api/camera_impl.hpp"
#include "api/internal/conversions.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/features/feature_detector.hpp"
#include "util/helpers.hpp"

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

// The labels of the values of cameras 0 and 1 in the message for a missing one.
const char *const FIRST_LABELS[] = {"fx 1", "fy 1", "px 1", "py 1"};
const char *const SECOND_LABELS[] = {"fx 2", "fy 2", "px 2", "py 2"};

bool sameIntrinsics(const tracker::CameraIntrinsics &a, const tracker::CameraIntrinsics &b) {
  return a.focalLengthX == b.focalLengthX && a.focalLengthY == b.focalLengthY &&
         a.principalPointX == b.principalPointX && a.principalPointY == b.principalPointY &&
         a.model == b.model && a.distortionCoefficients == b.distortionCoefficients;
}

std::string sizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

bool CalibratedSize::fits(int frameWidth, int frameHeight) const {
  const auto sideFits = [](double stated, int side) {
    return stated <= 0.0 || std::abs(side - stated) < 1.0;
  };
  return sideFits(width, frameWidth) && sideFits(height, frameHeight);
}

std::string CalibratedSize::text() const {
  const auto side = [](double value) {
    return value > 0.0 ? util::formatNumber(value) : std::string("any");
  };
  return side(width) + "x" + side(height);
}

CalibratedSize calibratedSize(const CameraCalibration &camera, double imageScale) {
  return {camera.imageWidth * imageScale, camera.imageHeight * imageScale};
}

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
  const CalibratedSize expected =
      calibratedSize(parameters.calibration.cameras[cameraIndex], parameters.imageScale);
  if (!expected.fits(width, height)) {
    throw std::invalid_argument("frame of " + sizeText(width, height) + " for camera " +
                                std::to_string(cameraIndex) + ", whose calibration is for " +
                                expected.text() + " frames");
  }
  std::lock_guard<std::mutex> lock(mutex);
  if (frameSizes.size() <= static_cast<std::size_t>(cameraIndex)) {
    frameSizes.resize(cameraIndex + 1, {0, 0});
  }
  std::pair<int, int> &size = frameSizes[cameraIndex];
  if (size.first == 0) {
    // Refused before it fixes the size of the camera's frames.
    tracker::validateDetectionFrameSize(parameters.tracker, width, height);
    size = {width, height};
  } else if (size != std::make_pair(width, height)) {
    throw std::invalid_argument("frame of " + sizeText(width, height) + " for camera " +
                                std::to_string(cameraIndex) + ", whose frames are " +
                                sizeText(size.first, size.second));
  }
}

void FrameCameras::checkFrameSizes(const TrackerParameters &tracker) const {
  std::lock_guard<std::mutex> lock(mutex);
  for (const std::pair<int, int> &size : frameSizes) {
    if (size.first > 0) tracker::validateDetectionFrameSize(tracker, size.first, size.second);
  }
}

tracker::CameraIntrinsics settingsIntrinsics(const TrackerParameters &t, bool secondCamera) {
  tracker::CameraIntrinsics intrinsics;
  intrinsics.model =
      t.fisheyeCamera ? tracker::CameraModel::KANNALA_BRANDT4 : tracker::CameraModel::PINHOLE;
  intrinsics.focalLengthX = secondCamera ? t.secondFocalLengthX : t.focalLengthX;
  intrinsics.focalLengthY = secondCamera ? t.secondFocalLengthY : t.focalLengthY;
  intrinsics.principalPointX = secondCamera ? t.secondPrincipalPointX : t.principalPointX;
  intrinsics.principalPointY = secondCamera ? t.secondPrincipalPointY : t.principalPointY;
  intrinsics.distortionCoefficients = secondCamera ? t.secondDistortionCoeffs : t.distortionCoeffs;
  return intrinsics;
}

tracker::CameraIntrinsics FrameCameras::frameIntrinsics(
    int width, int height, bool secondCamera, const quilvane::FrameIntrinsics &frame) const {
  const TrackerParameters &t = parameters.tracker;
  tracker::CameraIntrinsics result = settingsIntrinsics(t, secondCamera);
  const char *const *labels = secondCamera ? SECOND_LABELS : FIRST_LABELS;
  const double w = width, h = height;
  double calibratedX = result.principalPointX, calibratedY = result.principalPointY;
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
  result.focalLengthX = firstPositive({result.focalLengthX, frame.focalLengthX}, labels[0]);
  result.focalLengthY = firstPositive({result.focalLengthY, frame.focalLengthY}, labels[1]);
  result.principalPointX = firstPositive({calibratedX, frameX, w / 2}, labels[2]);
  result.principalPointY = firstPositive({calibratedY, frameY, h / 2}, labels[3]);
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
