/*
 * Checks camera frames and keeps, for each camera index, the image size, camera model and
 * camera-to-output transform that its frames settled. A frame passes checkFrame, then
 * cameraIntrinsics and cameraFor, all const, and last keep, the one method that writes the three
 * lists. The lists grow only as far as the highest index kept, so readers allow for an index past
 * the end and for gaps of empty entries. The mutex covers these lists, not the parameters, which
 * are read by reference at each call.
 */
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

// Engine building checks camera 1's focal lengths only with useStereo, but stereo frames need
// them without it too.
void requireSecondCameraFocalLengths(const tracker::CameraIntrinsics &intrinsics) {
  for (const auto &[key, value] : {std::make_pair("focalLengthX", intrinsics.focalLengthX),
                                   std::make_pair("focalLengthY", intrinsics.focalLengthY)}) {
    // Written as a test for a good value, so that -1, 0 and NaN all go on to the throw.
    if (value > 0) continue;
    throw std::invalid_argument(std::string("camera 1 ") + key +
                                " is missing: neither the calibration nor the configuration gives "
                                "it, and without useStereo camera 1 does not take camera 0's");
  }
}

// Compares exactly, without a tolerance: any changed value, however small, makes cameraFor build a
// new camera.
bool sameIntrinsics(const tracker::CameraIntrinsics &a, const tracker::CameraIntrinsics &b) {
  return a.focalLengthX == b.focalLengthX && a.focalLengthY == b.focalLengthY &&
         a.principalPointX == b.principalPointX && a.principalPointY == b.principalPointY &&
         a.model == b.model && a.distortionCoefficients == b.distortionCoefficients;
}

std::string sizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

// The limit is strict. A stated width of 640 at scale 0.33 gives 211.2, so 211 (off by 0.2) and
// 212 (off by 0.8) fit and 210 (off by 1.2) does not; a whole stated size takes just itself.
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

// A side of 0 stays 0 at any scale and so still takes any value; 1280x800 at scale 0.5 becomes
// 640x400.
CalibratedSize calibratedSize(const CameraCalibration &camera, double imageScale) {
  return {camera.imageWidth * imageScale, camera.imageHeight * imageScale};
}

// Only the reference is stored, so the parameters must outlive this object, and a changed setting
// counts from the next call on.
FrameCameras::FrameCameras(const InternalAPI::DebugParameters &parameters)
    : parameters(parameters) {}

FrameCameras::~FrameCameras() = default;

void FrameCameras::checkFrame(int cameraIndex, int width, int height) const {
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
  // The checks above read only the parameters; from here on the kept sizes are needed.
  std::lock_guard<std::mutex> lock(mutex);
  // The list may still be shorter than the index, since keep alone extends it; such an index
  // counts as having no frame yet, like a (0, 0) entry.
  const std::pair<int, int> size = static_cast<std::size_t>(cameraIndex) < frameSizes.size()
                                       ? frameSizes[cameraIndex]
                                       : std::make_pair(0, 0);
  // The detection check runs only until a size is kept, because later frames must match that size
  // exactly. With a calibrated width of 211.2, a first frame 211 wide therefore rules out a later
  // one of 212, though both fit the calibration.
  if (size.first == 0) {
    tracker::validateDetectionFrameSize(parameters.tracker, width, height);
  } else if (size != std::make_pair(width, height)) {
    throw std::invalid_argument("frame of " + sizeText(width, height) + " for camera " +
                                std::to_string(cameraIndex) + ", whose frames are " +
                                sizeText(size.first, size.second));
  }
}

void FrameCameras::checkFrameSizes(const TrackerParameters &tracker) const {
  std::lock_guard<std::mutex> lock(mutex);
  for (const std::pair<int, int> &size : frameSizes) {
    // A (0, 0) entry is an index skipped so far, for example 0 when only camera 1 has brought a
    // frame; it has no size to check.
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

tracker::CameraIntrinsics FrameCameras::cameraIntrinsics(int width, int height,
                                                         bool secondCamera) const {
  const TrackerParameters &t = parameters.tracker;
  tracker::CameraIntrinsics result = settingsIntrinsics(t, secondCamera);
  // Done before anything is derived, so a stereo frame without these values fails with the name of
  // the missing setting.
  if (secondCamera) requireSecondCameraFocalLengths(result);
  const double w = width, h = height;
  double x = result.principalPointX, y = result.principalPointY;
  if (secondCamera && t.stereoFlipHack) {
    // The second camera is mounted upside down. Only given values are mirrored: an unset -1
    // would become a principal point just outside the image.
    const auto mirrored = [](double size, double value) { return value > 0 ? size - value : -1; };
    // In an image 640 wide a given 300 becomes 340. A given value beyond the image turns negative
    // here, 700 into -60, and ends up as the centre below.
    x = mirrored(w, x);
    y = mirrored(h, y);
  }
  // Must follow the mirroring, which passes a value not given on as -1; for a width of 640 that
  // becomes 320.
  result.principalPointX = x > 0 ? x : w / 2;
  result.principalPointY = y > 0 ? y : h / 2;
  return result;
}

std::shared_ptr<const tracker::Camera> FrameCameras::cameraFor(
    int cameraIndex, const tracker::CameraIntrinsics &intrinsics, int width, int height) const {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (static_cast<std::size_t>(cameraIndex) < cameras.size()) {
      const std::shared_ptr<const InternalAPI::CameraImpl> &kept = cameras[cameraIndex];
      // The image size needs no comparison, as checkFrame holds an index to one size. Returning
      // the very same pointer is what lets keep see that nothing changed.
      if (kept && sameIntrinsics(kept->camera->getIntrinsics(), intrinsics)) return kept->camera;
    }
  }
  // Built after the lock is released, so a snapshot does not wait for it. The new camera is not
  // stored here; it takes effect only when keep receives it.
  return tracker::buildCamera(intrinsics, parameters.tracker, width, height);
}

void FrameCameras::keep(int cameraIndex, int width, int height,
                        const std::shared_ptr<const tracker::Camera> &camera) {
  // The index passed checkFrame: the calibration has it.
  const CameraCalibration &calibrated = parameters.calibration.cameras.at(cameraIndex);
  std::lock_guard<std::mutex> lock(mutex);
  // Lower indices that are still missing are filled with (0, 0): keeping index 1 first gives two
  // entries, the first one empty.
  if (frameSizes.size() <= static_cast<std::size_t>(cameraIndex)) {
    frameSizes.resize(cameraIndex + 1, {0, 0});
  }
  if (frameSizes[cameraIndex].first == 0) frameSizes[cameraIndex] = {width, height};
  // The size above is fixed even without a camera, so frames that are only recorded must also keep
  // to one size.
  if (!camera) return;
  // Both lists are resized together, so they have equal length in every snapshot.
  if (cameras.size() <= static_cast<std::size_t>(cameraIndex)) {
    cameras.resize(cameraIndex + 1);
    cameraToOutput.resize(cameraIndex + 1, quilvane::Matrix4d{});
  }
  std::shared_ptr<const InternalAPI::CameraImpl> &kept = cameras[cameraIndex];
  // Compares pointers, not intrinsics: cameraFor hands back the kept camera while the settings are
  // equal, so most frames of a steady stream would end here without renewing the transform.
  if (kept && kept->camera == camera) return;
  // A new object replaces the old one instead of changing it, so whoever still shares the old one
  // sees no change.
  kept = std::make_shared<const InternalAPI::CameraImpl>(camera);
  const Eigen::Matrix4d imuToCamera = calibrated.imuToCamera;
  // Read from right to left: the inverse takes camera coordinates to the IMU, and imuToOutput
  // takes those to the output.
  cameraToOutput[cameraIndex] =
      toRows(Eigen::Matrix4d(parameters.calibration.imuToOutput * imuToCamera.inverse()));
}

void FrameCameras::snapshot(CameraToOutputList &cameraToOutputCopy, CameraList &camerasCopy) const {
  // One lock spans both copies; with two, a keep in between could pair a new camera with an old
  // transform.
  std::lock_guard<std::mutex> lock(mutex);
  cameraToOutputCopy = cameraToOutput;
  camerasCopy.assign(cameras.begin(), cameras.end());
}

}  // namespace api
