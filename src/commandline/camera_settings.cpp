#include "commandline/camera_settings.hpp"

#include <Eigen/Dense>

#include "commandline/parameters.hpp"
#include "util/helpers.hpp"
#include "util/logging.hpp"

namespace {

// The stereo baseline; values missing from a short list count as zero.
Eigen::Vector3d translationFromList(const std::vector<double> &values) {
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();
  for (size_t i = 0; i < 3 && i < values.size(); ++i) translation(i) = values[i];
  return translation;
}

tracker::CameraModel cameraModel(const TrackerParameters &tracker) {
  return tracker.fisheyeCamera ? tracker::CameraModel::KANNALA_BRANDT4
                               : tracker::CameraModel::PINHOLE;
}

// The camera's calibrated frame size is no setting and stays.
void setCalibrationRecord(CameraCalibration &record, const Eigen::Matrix4d &imuToCamera,
                          double focalLengthX, double focalLengthY, double principalPointX,
                          double principalPointY, tracker::CameraModel model,
                          const std::vector<double> &distortionCoefficients) {
  record.imuToCamera = imuToCamera;
  record.intrinsics.focalLengthX = focalLengthX;
  record.intrinsics.focalLengthY = focalLengthY;
  record.intrinsics.principalPointX = principalPointX;
  record.intrinsics.principalPointY = principalPointY;
  record.intrinsics.model = model;
  record.intrinsics.distortionCoefficients = distortionCoefficients;
}

// A stereo pair whose baseline is not the rig's never tracks, and nothing else says why.
void warnOfDerivedSecondCamera(const Eigen::Vector3d &translation) {
  util::logWarn(
      "camera 1 has no transform of its own (\"imuToCamera\" in the calibration or "
      "secondImuToCameraMatrix): under useStereo it is camera 0's shifted by "
      "stereoCameraTranslation (%s, %s, %s) m, a baseline of %s m; unless that is the rig's, the "
      "stereo pair never reaches TRACKING: give camera 1's \"imuToCamera\"",
      util::formatNumber(translation(0)).c_str(), util::formatNumber(translation(1)).c_str(),
      util::formatNumber(translation(2)).c_str(), util::formatNumber(translation.norm()).c_str());
}

}  // namespace

Eigen::Matrix4d transformFromSetting(const char *key, const std::vector<double> &values) {
  Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
  if (values.size() == 9) {
    transform.topLeftCorner<3, 3>() = Eigen::Map<const Eigen::Matrix3d>(values.data());
  } else if (values.size() == 16) {
    transform = Eigen::Map<const Eigen::Matrix4d>(values.data());
  } else if (values.size() == 3) {
    transform.diagonal().head<3>() = Eigen::Map<const Eigen::Vector3d>(values.data());
  } else {
    util::logWarn("%s has %zu values (expected 3, 9 or 16); the identity is used", key,
                  values.size());
  }
  return transform;
}

void Parameters::finalizeCameraParameters() {
  TrackerParameters &t = tracker;
  OdometryParameters &o = odometry;

  if (t.focalLengthX < 0) {
    t.focalLengthX = t.focalLength;
    t.focalLengthY = t.focalLength;
  }
  if (t.useStereo && t.secondFocalLengthX < 0) {
    if (t.secondFocalLength < 0) {
      t.secondFocalLengthX = t.focalLengthX;
      t.secondFocalLengthY = t.focalLengthY;
      t.secondDistortionCoeffs = t.distortionCoeffs;
    } else {
      t.secondFocalLengthX = t.secondFocalLength;
      t.secondFocalLengthY = t.secondFocalLength;
    }
  }

  const Eigen::Matrix4d imuToFirstCamera =
      transformFromSetting("imuToCameraMatrix", o.imuToCameraMatrix);
  // Without its own matrix (one value, the default, or none) the second camera is the first one
  // displaced by the stereo baseline.
  const bool secondCameraFromFirst = o.secondImuToCameraMatrix.size() <= 1;
  Eigen::Matrix4d imuToSecondCamera =
      secondCameraFromFirst
          ? imuToFirstCamera
          : transformFromSetting("secondImuToCameraMatrix", o.secondImuToCameraMatrix);
  if (o.secondImuToCameraMatrix.size() < 16) {
    const Eigen::Vector3d translation = translationFromList(o.stereoCameraTranslation);
    imuToSecondCamera.block<3, 1>(0, 3) += translation;
    if (secondCameraFromFirst && t.useStereo) warnOfDerivedSecondCamera(translation);
  }
  if (o.outputCameraPose) calibration.imuToOutput = imuToFirstCamera;
  if (t.stereoFlipHack) {
    // The second camera is mounted upside down: a half turn about its optical axis.
    imuToSecondCamera.topRows<2>() *= -1;
  }

  if (o.secondImuToCameraShiftSeconds != 0) {
    if (o.imuToCameraShiftSeconds == 0) {
      util::logWarn("Time shift provided only for second camera.");
    }
    o.imuToCameraShiftSeconds = (o.imuToCameraShiftSeconds + o.secondImuToCameraShiftSeconds) / 2;
  }

  if (calibration.cameras.size() < 2) calibration.cameras.resize(2);

  const tracker::CameraModel model = cameraModel(t);
  setCalibrationRecord(calibration.cameras[0], imuToFirstCamera, t.focalLengthX, t.focalLengthY,
                       t.principalPointX, t.principalPointY, model, t.distortionCoeffs);
  setCalibrationRecord(calibration.cameras[1], imuToSecondCamera, t.secondFocalLengthX,
                       t.secondFocalLengthY, t.secondPrincipalPointX, t.secondPrincipalPointY,
                       model, t.secondDistortionCoeffs);
}

void scaleIntrinsics(TrackerParameters &tracker, double factor) {
  const auto scale = [factor](double &value) {
    if (value > 0) value *= factor;
  };
  scale(tracker.focalLength);
  scale(tracker.focalLengthX);
  scale(tracker.focalLengthY);
  scale(tracker.principalPointX);
  scale(tracker.principalPointY);
  if (tracker.useStereo) {
    scale(tracker.secondFocalLength);
    scale(tracker.secondFocalLengthX);
    scale(tracker.secondFocalLengthY);
    scale(tracker.secondPrincipalPointX);
    scale(tracker.secondPrincipalPointY);
  }
}
