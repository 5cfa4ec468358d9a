/*
 * Checks the rig's transforms and then makes their rotations exact. checkRigTransforms changes
 * nothing and throws at the first transform it refuses, so one call reports one mistake.
 * useNearestRotations edits the matrices in place and expects that the check has passed. Both name
 * a camera's transform through cameraTransformName, so errors and warnings use the same words.
 */
#include "api/rig_transforms.hpp"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/LU>

#include "commandline/parameters.hpp"
#include "util/geometry.hpp"
#include "util/helpers.hpp"
#include "util/logging.hpp"

namespace api {
namespace {

// A stereo pair needs a baseline: rectification divides by it.
constexpr double MIN_STEREO_BASELINE_METERS = 1e-6;
// A smaller change of a rotation block moves nothing a camera sees by a measurable amount.
constexpr double REPORTED_ROTATION_CHANGE = 1e-6;

// Rows as the calibration writes them: [[r0], [r1], [r2], [r3]].
std::string matrixText(const Eigen::Matrix4d &m) {
  std::string text = "[";
  for (int r = 0; r < 4; ++r) {
    // The index is zero only for the first element, which gets no separator before it; the entries
    // below work the same way.
    text += r ? ", [" : "[";
    for (int c = 0; c < 4; ++c) text += (c ? ", " : "") + util::formatNumber(m(r, c));
    text += "]";
  }
  return text + "]";
}

std::string vectorText(const Eigen::Vector3d &v) {
  return "(" + util::formatNumber(v(0)) + ", " + util::formatNumber(v(1)) + ", " +
         util::formatNumber(v(2)) + ")";
}

// "camera 0 imuToCamera" and where it came from: the calibration, or for cameras 0 and 1 also
// the camera settings.
struct CameraTransformName {
  std::string name;
  std::string source;
};

// Camera 1 gives the name "camera 1 imuToCamera" and a source that mentions the calibration and
// secondImuToCameraMatrix; camera 2 and later ones mention the calibration alone. The bracket
// opened in the first line is closed in the return.
CameraTransformName cameraTransformName(std::size_t camera) {
  std::string source = "(from the calibration's \"imuToCamera\"";
  if (camera < 2) source += camera == 0 ? " or imuToCameraMatrix" : " or secondImuToCameraMatrix";
  return {"camera " + std::to_string(camera) + " imuToCamera", source + ")"};
}

void checkTranslation(const std::string &named, const Eigen::Vector3d &translation) {
  // Exactly 1000 m passes. The negated test also refuses a NaN length. An offset of 1.5 m given in
  // millimetres has the length 1500 and is refused.
  if (!(translation.norm() <= MAX_RIG_TRANSLATION_METERS)) {
    throw std::invalid_argument(named + " has the translation " + vectorText(translation) +
                                ", more than " + util::formatNumber(MAX_RIG_TRANSLATION_METERS) +
                                " m from the IMU: no rig is that large; give translations in "
                                "metres");
  }
}

}  // namespace

void checkRigTransforms(const Parameters &p) {
  const auto &cameras = p.calibration.cameras;
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    const CameraTransformName camera = cameraTransformName(i);
    const Eigen::Matrix4d &imuToCamera = cameras[i].imuToCamera;
    // An empty text means that the matrix is rigid; otherwise it holds the reason, which goes into
    // the message.
    const std::string fault = util::rigidTransformFault(imuToCamera);
    if (!fault.empty()) {
      throw std::invalid_argument(camera.name + " must be a rigid transform " + camera.source +
                                  ": " + fault + ", got " + matrixText(imuToCamera));
    }
    checkTranslation(camera.name + " " + camera.source, imuToCamera.topRightCorner<3, 1>());
  }
  const Eigen::Matrix4d &imuToOutput = p.calibration.imuToOutput;
  const std::string outputFault = util::rigidTransformFault(imuToOutput);
  if (!outputFault.empty()) {
    throw std::invalid_argument("imuToOutput must be a rigid transform: " + outputFault +
                                ", got " + matrixText(imuToOutput));
  }
  checkTranslation("imuToOutput", imuToOutput.topRightCorner<3, 1>());
  // checkTranslation would refuse a NaN or infinite vector too, but with a message about distance.
  if (!p.calibration.imuToGnss.allFinite()) {
    throw std::invalid_argument("imuToGnss must be finite");
  }
  checkTranslation("imuToGnss", p.calibration.imuToGnss);
  // Only cameras 0 and 1 form the pair; with fewer than two cameras the baseline is not checked,
  // even when useStereo is set.
  if (p.tracker.useStereo && cameras.size() >= 2) {
    // Camera 0 to IMU, then IMU to camera 1: the translation is camera 0's origin in camera 1's
    // axes, and its length is the distance between them. The two translations cannot be compared
    // directly, as each is in its own camera's axes. Without rotation, translations (0, 0, 0) and
    // (-0.1, 0, 0) give a baseline of 0.1 m. The inverse relies on the rigidity checks above.
    const Eigen::Vector3d baseline =
        (cameras[1].imuToCamera * cameras[0].imuToCamera.inverse()).topRightCorner<3, 1>();
    if (!(baseline.norm() >= MIN_STEREO_BASELINE_METERS)) {
      throw std::invalid_argument(
          "cameras 0 and 1 are at one position (imuToCamera), which leaves the stereo pair "
          "without a baseline; set useStereo false to use one camera");
    }
  }
}

void useNearestRotations(Parameters &p) {
  // A camera 1 made from camera 0, and imuToOutput made from camera 0 (outputCameraPose), have
  // camera 0's block: the warning names the first transform of each block.
  std::vector<Eigen::Matrix3d> reported;
  // Replaces the matrix before deciding about the warning, so a change too small to report is
  // still applied: 4e-7 goes in silently, 3e-6 is logged.
  const auto useNearest = [&reported](Eigen::Matrix4d &transform, const std::string &named) {
    // A copy, because transform is overwritten on the next line while the change and the block are
    // still needed from the old values.
    const Eigen::Matrix4d given = transform;
    transform = util::withNearestRotation(given);
    const double change = (transform - given).cwiseAbs().maxCoeff();
    const Eigen::Matrix3d block = given.topLeftCorner<3, 3>();
    if (change <= REPORTED_ROTATION_CHANGE) return;
    for (const Eigen::Matrix3d &earlier : reported) {
      // The comparison is exact: a copied block stays silent, while one that differs in its last
      // digit gets a warning of its own.
      if (earlier == block) return;
    }
    reported.push_back(block);
    util::logWarn(
        "the rotation block of %s is not exactly a rotation: the nearest rotation is used, which "
        "changes an entry by %s",
        named.c_str(), util::formatNumber(change).c_str());
  };
  auto &cameras = p.calibration.cameras;
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    const CameraTransformName camera = cameraTransformName(i);
    useNearest(cameras[i].imuToCamera, camera.name + " " + camera.source);
  }
  // Comes after the cameras, so that a block shared with camera 0 is reported under the camera's
  // name.
  useNearest(p.calibration.imuToOutput, "imuToOutput");
}

}  // namespace api
