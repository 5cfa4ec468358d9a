#include "commandline/camera_settings.hpp"

#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "commandline/parameters.hpp"
#include "util/helpers.hpp"
#include "util/logging.hpp"

namespace {

// A setting that gives an IMU-to-camera transform, as its warning names it.
struct TransformSetting {
  const char *key;
  // What else the setting takes besides 16, 9 or 3 values ("" for nothing), and what a list of
  // another count leaves the camera with.
  const char *otherChoices;
  const char *fallback;
};

constexpr TransformSetting IMU_TO_CAMERA_MATRIX{"imuToCameraMatrix", "", "the identity"};
// Fewer than two values make camera 1 from camera 0; a list of another count still gets the
// stereo baseline.
constexpr TransformSetting SECOND_IMU_TO_CAMERA_MATRIX{
    "secondImuToCameraMatrix",
    ", or 0 or 1 for camera 0's transform shifted by stereoCameraTranslation",
    "the identity shifted by stereoCameraTranslation"};

// The transform an IMU-to-camera setting gives, read column by column: 9 values give the
// rotation block, 16 the whole matrix, 3 a diagonal scaling. Any other count gives the identity
// and a warning naming the key, the count and the counts the setting takes.
Eigen::Matrix4d transformFromSetting(const TransformSetting &setting,
                                     const std::vector<double> &values) {
  Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
  if (values.size() == 9) {
    transform.topLeftCorner<3, 3>() = Eigen::Map<const Eigen::Matrix3d>(values.data());
  } else if (values.size() == 16) {
    transform = Eigen::Map<const Eigen::Matrix4d>(values.data());
  } else if (values.size() == 3) {
    transform.diagonal().head<3>() = Eigen::Map<const Eigen::Vector3d>(values.data());
  } else {
    util::logWarn(
        "%s has %zu values, which make no transform: give 16 (the 4x4 matrix column by column), "
        "9 (its rotation block) or 3 (its diagonal)%s; %s is used",
        setting.key, values.size(), setting.otherChoices, setting.fallback);
  }
  return transform;
}

// The stereo baseline; values missing from a short list count as zero.
Eigen::Vector3d translationFromList(const std::vector<double> &values) {
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();
  for (size_t i = 0; i < 3 && i < values.size(); ++i) translation(i) = values[i];
  return translation;
}

// Whether secondImuToCameraMatrix gives camera 1 a transform of its own: none or one value (the
// default) make camera 1 from camera 0.
bool hasOwnSecondCameraTransform(const OdometryParameters &odometry) {
  return odometry.secondImuToCameraMatrix.size() > 1;
}

// Camera 1's own transform: stereoCameraTranslation is added unless the list has 16 values.
Eigen::Matrix4d ownSecondCameraTransform(const OdometryParameters &odometry) {
  Eigen::Matrix4d transform =
      transformFromSetting(SECOND_IMU_TO_CAMERA_MATRIX, odometry.secondImuToCameraMatrix);
  if (odometry.secondImuToCameraMatrix.size() < 16) {
    transform.topRightCorner<3, 1>() += translationFromList(odometry.stereoCameraTranslation);
  }
  return transform;
}

const char *const VIDEO_ROTATIONS[] = {"NONE", "CW90", "CW180", "CW270"};

// The turn of the camera axes x and y, as rows of new axes in the old ones. With "CW90" the new
// x axis is the old +y and the new y axis the old -x: the axes of a camera rolled a quarter turn
// clockwise as seen from behind it, whose frames show the scene a quarter turn
// counter-clockwise; frames turned clockwise by an image tool need "CW270".
Eigen::Matrix2d videoRotationTurn(const std::string &rotation) {
  Eigen::Matrix2d turn;
  if (rotation == "NONE") {
    turn << 1, 0, 0, 1;
  } else if (rotation == "CW90") {
    turn << 0, 1, -1, 0;
  } else if (rotation == "CW180") {
    turn << -1, 0, 0, -1;
  } else if (rotation == "CW270") {
    turn << 0, -1, 1, 0;
  } else {
    throw std::invalid_argument("Unknown videoRotation parameter: " + rotation +
                                "; videoRotation takes " +
                                util::listChoices(std::vector<std::string>(
                                    std::begin(VIDEO_ROTATIONS), std::end(VIDEO_ROTATIONS))) +
                                ", in capitals");
  }
  return turn;
}

// The camera stays where it is and rolls: its x and y rows turn, translation included.
std::vector<double> turnedTransform(Eigen::Matrix4d imuToCamera, const Eigen::Matrix2d &turn) {
  imuToCamera.topRows<2>() = turn * imuToCamera.topRows<2>();
  return std::vector<double>(imuToCamera.data(), imuToCamera.data() + 16);
}

std::vector<double> turnedTranslation(const std::vector<double> &values,
                                      const Eigen::Matrix2d &turn) {
  Eigen::Vector3d translation = translationFromList(values);
  translation.head<2>() = turn * translation.head<2>();
  return {translation(0), translation(1), translation(2)};
}

// Values nobody gave: the default, also as videoRotation turned it.
bool isDefaultStereoTranslation(const std::vector<double> &values) {
  const std::vector<double> defaults = OdometryParameters().stereoCameraTranslation;
  for (const char *rotation : VIDEO_ROTATIONS) {
    if (values == turnedTranslation(defaults, videoRotationTurn(rotation))) return true;
  }
  return false;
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

// A stereo pair whose baseline is not the rig's never tracks, and nothing else says why. Only a
// camera 1 made from values nobody gave is suspect: a stereoCameraTranslation given is the rig's.
void warnOfMadeUpSecondCamera(std::size_t calibratedCameras, const Eigen::Vector3d &translation) {
  const std::string x = util::formatNumber(translation(0)), y = util::formatNumber(translation(1)),
                    z = util::formatNumber(translation(2));
  if (calibratedCameras < 2) {
    // The likely mistake is a one-camera rig that kept the default useStereo. Its mono frames
    // never use camera 1; only stereo frames would meet the made-up pair.
    util::logWarn(
        "the calibration has no camera 1 but useStereo is on (its default): camera 1 is made up "
        "from camera 0 shifted by the default stereoCameraTranslation (%s, %s, %s) m. Mono "
        "frames track as with useStereo: false; stereo frames would make a pair that never "
        "reaches TRACKING. For one camera set useStereo: false",
        x.c_str(), y.c_str(), z.c_str());
    return;
  }
  util::logWarn(
      "camera 1 has no transform of its own (\"imuToCamera\" in the calibration or "
      "secondImuToCameraMatrix): under useStereo it is camera 0's shifted by the default "
      "stereoCameraTranslation (%s, %s, %s) m, a baseline of %s m; unless that is the rig's, the "
      "stereo pair never reaches TRACKING: give camera 1's \"imuToCamera\"",
      x.c_str(), y.c_str(), z.c_str(), util::formatNumber(translation.norm()).c_str());
}

}  // namespace

void applyVideoRotation(const std::string &rotation, OdometryParameters &odometry) {
  const Eigen::Matrix2d turn = videoRotationTurn(rotation);
  odometry.imuToCameraMatrix =
      turnedTransform(transformFromSetting(IMU_TO_CAMERA_MATRIX, odometry.imuToCameraMatrix), turn);
  if (hasOwnSecondCameraTransform(odometry)) {
    odometry.secondImuToCameraMatrix = turnedTransform(ownSecondCameraTransform(odometry), turn);
  }
  // A camera 1 made from camera 0 is displaced by it.
  odometry.stereoCameraTranslation = turnedTranslation(odometry.stereoCameraTranslation, turn);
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
      transformFromSetting(IMU_TO_CAMERA_MATRIX, o.imuToCameraMatrix);
  Eigen::Matrix4d imuToSecondCamera;
  if (hasOwnSecondCameraTransform(o)) {
    imuToSecondCamera = ownSecondCameraTransform(o);
  } else {
    // Camera 0 displaced by the stereo baseline.
    const Eigen::Vector3d translation = translationFromList(o.stereoCameraTranslation);
    imuToSecondCamera = imuToFirstCamera;
    imuToSecondCamera.topRightCorner<3, 1>() += translation;
    if (t.useStereo && isDefaultStereoTranslation(o.stereoCameraTranslation)) {
      warnOfMadeUpSecondCamera(calibration.cameras.size(), translation);
    }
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
  // Also without useStereo: camera 1's frames, which stereo inputs still bring, are scaled.
  scale(tracker.secondFocalLength);
  scale(tracker.secondFocalLengthX);
  scale(tracker.secondFocalLengthY);
  scale(tracker.secondPrincipalPointX);
  scale(tracker.secondPrincipalPointY);
}
