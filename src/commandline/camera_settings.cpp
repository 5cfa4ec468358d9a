#include "commandline/camera_settings.hpp"

#include <Eigen/Dense>

#include "commandline/parameters.hpp"
#include "util/logging.hpp"

namespace {

// A transform from a settings list, read column by column: 9 values give the rotation block,
// 16 the whole matrix, 3 a diagonal scaling; any other length gives the identity.
Eigen::Matrix4d transformFromList(const std::vector<double> &values) {
  Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
  if (values.size() == 9) {
    transform.topLeftCorner<3, 3>() = Eigen::Map<const Eigen::Matrix3d>(values.data());
  } else if (values.size() == 16) {
    transform = Eigen::Map<const Eigen::Matrix4d>(values.data());
  } else if (values.size() == 3) {
    transform.diagonal().head<3>() = Eigen::Map<const Eigen::Vector3d>(values.data());
  }
  return transform;
}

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

}  // namespace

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

  const Eigen::Matrix4d imuToFirstCamera = transformFromList(o.imuToCameraMatrix);
  // Without its own matrix the second camera is the first one displaced by the stereo baseline.
  Eigen::Matrix4d imuToSecondCamera = o.secondImuToCameraMatrix.size() <= 1
                                          ? imuToFirstCamera
                                          : transformFromList(o.secondImuToCameraMatrix);
  if (o.secondImuToCameraMatrix.size() < 16) {
    imuToSecondCamera.block<3, 1>(0, 3) += translationFromList(o.stereoCameraTranslation);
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

