#ifndef QUILVANE_COMMANDLINE_CAMERA_SETTINGS_HPP
#define QUILVANE_COMMANDLINE_CAMERA_SETTINGS_HPP

// Parameters::finalizeCameraParameters (declared with the record) is implemented beside this.

struct TrackerParameters;

// Multiplies the camera settings of the tracker block that are set (positive) by the factor:
// focal lengths and principal points of the first camera and, with useStereo, of the second.
void scaleIntrinsics(TrackerParameters &tracker, double factor);

#endif
