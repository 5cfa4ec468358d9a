#ifndef QUILVANE_TYPES_HPP
#define QUILVANE_TYPES_HPP

#include <array>

// Value types that cross the public interface. Matrices are arrays of rows: m[row][column].
namespace quilvane {

using Matrix3d = std::array<std::array<double, 3>, 3>;
using Matrix4d = std::array<std::array<double, 4>, 4>;

struct Vector3d {
  double x = 0.0, y = 0.0, z = 0.0;
};

// Hamilton convention, stored x, y, z, w.
struct Quaternion {
  double x = 0.0, y = 0.0, z = 0.0, w = 1.0;
};

// A pose maps local (device or camera) coordinates to world coordinates:
// world point = R(orientation) * local point + position.
struct Pose {
  double time = 0.0;  // seconds, on the clock of the input timestamps
  Vector3d position;
  Quaternion orientation;

  // R(orientation) in the upper-left block, position in the last column.
  Matrix4d asMatrix() const;
  // The inverse of asMatrix for a rigid m (a proper rotation, determinant +1); the last row of m is
  // not read.
  static Pose fromMatrix(double time, const Matrix4d &m);
};

// x right, y down, in pixels; (0, 0) is the centre of the top-left pixel, as in OpenCV.
struct PixelCoordinates {
  float x = 0.f, y = 0.f;
};

// A feature tracked outside the system: its position in camera 0's frame, in the pixel
// coordinates of PixelCoordinates.
struct MonocularFeature {
  int id = 0;
  float x = 0.f, y = 0.f;
};

struct WgsCoordinates {
  double latitude = 0.0, longitude = 0.0;  // degrees
  double altitude = 0.0;                   // metres
};

// Intrinsics in pixels that the recorder writes with a frame ("cameraParameters" of a recorded
// frame); -1 marks a value not given. No frame input takes them: the odometry's cameras get
// theirs from the calibration and the configuration alone.
struct FrameIntrinsics {
  double focalLengthX = -1.0, focalLengthY = -1.0;
  double principalPointX = -1.0, principalPointY = -1.0;
};

// INIT while the filter starts; TRACKING while the visual updates succeed and the estimate holds by
// the filter's own evidence (it knows its velocity, moves the camera as the camera's tracks show,
// and no mistake of the rig's setup is known): the pose is to be used; LOST_TRACKING where the
// visual updates failed for a while or the estimate went wrong (docs/running.md, "Tracking
// status").
enum class TrackingStatus : int { INIT = 0, TRACKING = 1, LOST_TRACKING = 2 };

enum class ColorFormat : int { NONE = 0, GRAY = 1, RGB = 2, RGBA = 3, GRAY16 = 5 };

}  // namespace quilvane

#endif
