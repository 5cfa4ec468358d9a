#ifndef QUILVANE_CAMERA_HPP
#define QUILVANE_CAMERA_HPP

#include <memory>

#include "types.hpp"

namespace quilvane {

// A calibrated camera: pixels (x right, y down, (0, 0) the centre of the top-left pixel, as in
// OpenCV) to viewing rays in camera coordinates (x right, y down, z forward) and back.
class Camera {
 public:
  // Unit ray of the pixel; false when the pixel cannot be back-projected.
  virtual bool pixelToRay(const PixelCoordinates &pixel, Vector3d &ray) const = 0;
  // Pixel of a ray or camera-frame point; false for points behind the camera and for points so
  // near the image plane that their pixel is beyond the float range.
  virtual bool rayToPixel(const Vector3d &ray, PixelCoordinates &pixel) const = 0;
  virtual Matrix3d getIntrinsicMatrix() const = 0;
  // The projection of the undistorted image for OpenGL clip coordinates.
  virtual Matrix4d getProjectionMatrixOpenGL(double near, double far) const = 0;
  virtual ~Camera() = default;

  // A distortion-free pinhole camera; K's skew and bottom row are ignored.
  static std::unique_ptr<Camera> buildPinhole(const Matrix3d &K, int width, int height);
};

// Where a camera was (camera-to-world pose) and how it projects.
struct CameraPose {
  Pose pose;
  std::shared_ptr<const Camera> camera;

  Matrix4d getCameraToWorldMatrix() const;
  Matrix4d getWorldToCameraMatrix() const;
  Vector3d getPosition() const;
  // Origin and world direction of the pixel's viewing ray; false when the camera refuses the
  // pixel (origin and direction are written all the same).
  bool pixelToWorld(const PixelCoordinates &pixel, Vector3d &origin, Vector3d &direction) const;
  bool worldToPixel(const Vector3d &point, PixelCoordinates &pixel) const;
};

}  // namespace quilvane

#endif
