#include "api/engine_parameter_checks.hpp"

#include <climits>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "api/frame_cameras.hpp"
#include "api/rig_transforms.hpp"
#include "commandline/parameter_ranges.hpp"
#include "odometry/backend/odometry_backend.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/features/feature_detector.hpp"
#include "util/helpers.hpp"

namespace api {
namespace {

// No real camera has focal lengths below a pixel or focal lengths or a principal point beyond
// this many pixels; values near the ends of the double range overflow in the products and
// quotients of rectification, undistortion and projection.
constexpr double MIN_FOCAL_LENGTH_PIXELS = 1.0;
constexpr double MAX_PIXELS = 1e6;

[[noreturn]] void refuseCamera(int camera, const std::string &what) {
  throw std::invalid_argument("camera " + std::to_string(camera) + " " + what);
}

void checkFocalLength(int camera, const char *key, double value) {
  // The settings' mark for a value nobody gave.
  if (value == -1.0) {
    refuseCamera(camera, std::string(key) +
                             " is missing: neither the calibration nor the configuration gives it");
  }
  if (!(value >= MIN_FOCAL_LENGTH_PIXELS && value <= MAX_PIXELS)) {
    refuseCamera(camera, std::string(key) + " must be within [1, 1e6] pixels, got " +
                             util::formatNumber(value));
  }
}

void checkPrincipalPoint(int camera, const char *key, double value) {
  // -1 (not given) stands for the image centre; any other value not above 0 would silently
  // become the centre too.
  if (value == -1.0) return;
  if (!(value > 0.0 && value <= MAX_PIXELS)) {
    refuseCamera(camera, std::string(key) +
                             " must be within (0, 1e6] pixels, or -1 for the image centre, got " +
                             util::formatNumber(value));
  }
}

void checkIntrinsics(int camera, const tracker::CameraIntrinsics &intrinsics,
                     const TrackerParameters &tracker) {
  checkFocalLength(camera, "focalLengthX", intrinsics.focalLengthX);
  checkFocalLength(camera, "focalLengthY", intrinsics.focalLengthY);
  checkPrincipalPoint(camera, "principalPointX", intrinsics.principalPointX);
  checkPrincipalPoint(camera, "principalPointY", intrinsics.principalPointY);
  const bool fisheye = intrinsics.model == tracker::CameraModel::KANNALA_BRANDT4;
  const std::size_t count = intrinsics.distortionCoefficients.size();
  const int most = tracker::maxDistortionCoefficients(intrinsics.model);
  if (count > static_cast<std::size_t>(most)) {
    refuseCamera(camera, std::string("distortionCoefficients: the ") +
                             (fisheye ? "kannala-brandt4" : "pinhole") + " model holds at most " +
                             std::to_string(most) + ", got " + std::to_string(count));
  }
  for (double coefficient : intrinsics.distortionCoefficients) {
    if (!std::isfinite(coefficient)) {
      refuseCamera(camera,
                   "distortionCoefficients must be finite, got " + util::formatNumber(coefficient));
    }
  }
  if (fisheye && !(tracker.validCameraFov > 0.0f && tracker.validCameraFov <= 360.0f)) {
    throw std::invalid_argument("validCameraFov must be within (0, 360] degrees, got " +
                                util::formatNumber(tracker.validCameraFov));
  }
}

// Cameras 0 and 1 get their intrinsics from the camera settings, which setParameterString may
// change; the others from the calibration alone.
tracker::CameraIntrinsics intrinsicsOfCamera(const Parameters &p, std::size_t camera) {
  if (camera >= 2) return p.calibration.cameras[camera].intrinsics;
  return settingsIntrinsics(p.tracker, camera == 1);
}

void checkCameras(const InternalAPI::DebugParameters &p) {
  const std::size_t count = p.calibration.cameras.size();
  for (int camera : p.tracker.sideCameras) {
    if (camera < 0 || static_cast<std::size_t>(camera) >= count) {
      throw std::invalid_argument("sideCameras names camera " + std::to_string(camera) +
                                  ", which the calibration does not have");
    }
  }
  for (std::size_t camera = 0; camera < count; ++camera) {
    if (camera == 1 && !p.tracker.useStereo) continue;
    checkIntrinsics(static_cast<int>(camera), intrinsicsOfCamera(p, camera), p.tracker);
    const CalibratedSize size = calibratedSize(p.calibration.cameras[camera], p.imageScale);
    if (size.width > 0.0 || size.height > 0.0) {
      const auto side = [](double stated) {
        return stated > 0.0 ? static_cast<int>(std::floor(stated)) : INT_MAX;
      };
      try {
        tracker::validateDetectionFrameSize(p.tracker, side(size.width), side(size.height));
      } catch (const std::invalid_argument &error) {
        refuseCamera(static_cast<int>(camera), "is calibrated for frames of " + size.text() +
                                                   " (imageWidth, imageHeight): " + error.what());
      }
    }
  }
  checkRigTransforms(p);
}

// The visual update has no scoring by track statistics: it would stop the process.
void checkTrackScoring(const OdometryParameters &odometry) {
  if (odometry.scoreVisualUpdateTracks == TrackScoring::STATS) {
    throw std::invalid_argument(
        "scoreVisualUpdateTracks STATS is not supported: use NONE or LENGTH");
  }
}

}  // namespace

void checkEngineParameters(const InternalAPI::DebugParameters &parameters) {
  checkParameterRanges(parameters);
  checkTrackScoring(parameters.odometry);
  checkCameras(parameters);
  // Every component of the odometry refuses the settings it cannot work with when it is built.
  // The engine re-creates its odometry whenever tracking fails: one made and dropped here finds
  // such settings now, not in the middle of a session. (Without useSlam, whose only effect here
  // is a line saying that this build has no SLAM.)
  Parameters trial = parameters;
  trial.slam.useSlam = false;
  odometry::createOdometryBackend(trial);
}

void checkRunningSettingsKept(const Parameters &running, const Parameters &changed) {
  const OdometryParameters &a = running.odometry, &b = changed.odometry;
  const struct {
    const char *key;
    bool same;
  } kept[] = {
      {"useStereo", running.tracker.useStereo == changed.tracker.useStereo},
      {"cameraTrailLength", a.cameraTrailLength == b.cameraTrailLength},
      {"cameraTrailHanoiLength", a.cameraTrailHanoiLength == b.cameraTrailHanoiLength},
      {"cameraTrailStridedLength", a.cameraTrailStridedLength == b.cameraTrailStridedLength},
      {"cameraTrailStridedStride", a.cameraTrailStridedStride == b.cameraTrailStridedStride},
      {"cameraTrailFixedScheme", a.cameraTrailFixedScheme == b.cameraTrailFixedScheme},
      {"hybridMapSize", a.hybridMapSize == b.hybridMapSize},
  };
  for (const auto &setting : kept) {
    if (!setting.same) {
      throw std::invalid_argument(std::string(setting.key) +
                                  " cannot change while the engine runs: it is made for the "
                                  "value it was built with");
    }
  }
}

}  // namespace api
