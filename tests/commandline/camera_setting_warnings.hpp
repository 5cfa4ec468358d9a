#ifndef QUILVANE_TESTS_COMMANDLINE_CAMERA_SETTING_WARNINGS_HPP
#define QUILVANE_TESTS_COMMANDLINE_CAMERA_SETTING_WARNINGS_HPP

// The warning lines of the camera finalisation, written out in full, for the tests of the
// finalisation and of engine building.

#include <cstddef>
#include <string>

namespace camerawarnings {

// Under useStereo, camera 1 of a calibration without a transform of its own, made from the
// default stereoCameraTranslation; the numbers as the line prints them.
inline std::string derivedSecondCamera(const std::string &translation,
                                       const std::string &baseline) {
  return "Quilvane WARN: camera 1 has no transform of its own (\"imuToCamera\" in the "
         "calibration or secondImuToCameraMatrix): under useStereo it is camera 0's shifted by "
         "the default stereoCameraTranslation (" +
         translation + ") m, a baseline of " + baseline +
         " m; unless that is the rig's, the stereo pair never reaches TRACKING: give camera 1's "
         "\"imuToCamera\"\n";
}

inline std::string derivedSecondCameraByDefault() {
  return derivedSecondCamera("0.0075, 0.013, -0.0003", "0.0150113");
}

// Under useStereo, a calibration without camera 1 (and the default stereoCameraTranslation, as
// videoRotation may have turned it).
inline std::string oneCameraUnderStereo(const std::string &translation = "0.0075, 0.013, -0.0003") {
  return "Quilvane WARN: the calibration has no camera 1 but useStereo is on (its default): "
         "camera 1 is made up from camera 0 shifted by the default stereoCameraTranslation (" +
         translation +
         ") m. Mono frames track as with useStereo: false; stereo frames would make a pair that "
         "never reaches TRACKING. For one camera set useStereo: false\n";
}

// An IMU-to-camera list whose count is no transform: imuToCameraMatrix or
// secondImuToCameraMatrix, which also takes 0 or 1 values and gets the stereo baseline.
inline std::string identityForCount(const std::string &key, std::size_t count) {
  const bool second = key == "secondImuToCameraMatrix";
  return "Quilvane WARN: " + key + " has " + std::to_string(count) +
         " values, which make no transform: give 16 (the 4x4 matrix column by column), 9 (its "
         "rotation block) or 3 (its diagonal)" +
         (second ? ", or 0 or 1 for camera 0's transform shifted by stereoCameraTranslation; the "
                   "identity shifted by stereoCameraTranslation is used\n"
                 : "; the identity is used\n");
}

}  // namespace camerawarnings

#endif
