#ifndef QUILVANE_COMMANDLINE_CAMERA_SETTINGS_HPP
#define QUILVANE_COMMANDLINE_CAMERA_SETTINGS_HPP

// Parameters::finalizeCameraParameters (declared with the record) is implemented beside this.

#include <string>
#include <vector>

#include <Eigen/Core>

struct OdometryParameters;
struct TrackerParameters;

// Turns the camera settings for frames turned by a multiple of 90 degrees: `rotation` is "NONE",
// "CW90", "CW180" or "CW270" (else std::invalid_argument "Unknown videoRotation parameter: ",
// the text and the four names).
// The whole rig turns, so that camera 1 keeps its place beside camera 0: the first two rows of
// camera 0's transform (its x and y axes, translation included) are multiplied from the left by
// [[0, 1], [-1, 0]] for CW90 (the new x axis is the old +y), [[-1, 0], [0, -1]] for CW180,
// [[0, -1], [1, 0]] for CW270, and so are those of camera 1's own transform (with
// stereoCameraTranslation added where its list has fewer than 16 values) and the x and y of
// stereoCameraTranslation. Both transforms are stored as 16 values; a list of a count that gives
// no transform (other than 3, 9 or 16) warns as the finalisation does, and its identity is
// turned.
void applyVideoRotation(const std::string &rotation, OdometryParameters &odometry);

// Multiplies the camera settings of the tracker block that are set (positive) by the factor:
// focal lengths and principal points of the first camera and of the second, with or without
// useStereo.
void scaleIntrinsics(TrackerParameters &tracker, double factor);

#endif
