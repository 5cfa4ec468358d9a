#ifndef QUILVANE_COMMANDLINE_CAMERA_SETTINGS_HPP
#define QUILVANE_COMMANDLINE_CAMERA_SETTINGS_HPP

// Parameters::finalizeCameraParameters (declared with the record) is implemented beside this.

#include <vector>

#include <Eigen/Core>

struct TrackerParameters;

// The transform an IMU-to-camera setting (imuToCameraMatrix, secondImuToCameraMatrix) gives, read
// column by column: 9 values give the rotation block, 16 the whole matrix, 3 a diagonal scaling.
// Any other count gives the identity and a warning naming the key and the count.
Eigen::Matrix4d transformFromSetting(const char *key, const std::vector<double> &values);

// Multiplies the camera settings of the tracker block that are set (positive) by the factor:
// focal lengths and principal points of the first camera and, with useStereo, of the second.
void scaleIntrinsics(TrackerParameters &tracker, double factor);

#endif
