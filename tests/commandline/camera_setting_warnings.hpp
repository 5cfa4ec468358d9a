#ifndef QUILVANE_TESTS_COMMANDLINE_CAMERA_SETTING_WARNINGS_HPP
#define QUILVANE_TESTS_COMMANDLINE_CAMERA_SETTING_WARNINGS_HPP

// The warning lines of the camera finalisation, written out in full, for the tests of the
// finalisation and of engine building.

#include <cstddef>
#include <string>

namespace camerawarnings {

// Under useStereo, camera 1 without a transform of its own; the numbers as the line prints them.
inline std::string derivedSecondCamera(const std::string &translation,
                                       const std::string &baseline) {
  return "Quilvane WARN: camera 1 has no transform of its own (\"imuToCamera\" in the "
         "calibration or secondImuToCameraMatrix): under useStereo it is camera 0's shifted by "
         "stereoCameraTranslation (" +
         translation + ") m, a baseline of " + baseline +
         " m; unless that is the rig's, the stereo pair never reaches TRACKING: give camera 1's "
         "\"imuToCamera\"\n";
}

// The same with the default stereoCameraTranslation.
inline std::string derivedSecondCameraByDefault() {
  return derivedSecondCamera("0.0075, 0.013, -0.0003", "0.0150113");
}

// An IMU-to-camera list whose count is no transform.
inline std::string identityForCount(const std::string &key, std::size_t count) {
  return "Quilvane WARN: " + key + " has " + std::to_string(count) +
         " values (expected 3, 9 or 16); the identity is used\n";
}

}  // namespace camerawarnings

#endif
