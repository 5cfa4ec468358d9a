#ifndef QUILVANE_API_CAMERA_IMPL_HPP
#define QUILVANE_API_CAMERA_IMPL_HPP

#include <memory>

#include "api/internal/internal_api.hpp"
#include "quilvane/camera.hpp"

namespace tracker {
class Camera;
}

namespace api {

// The one implementation of the public camera: a shared, never-changing camera model.
class InternalAPI::CameraImpl : public quilvane::Camera {
 public:
  explicit CameraImpl(std::shared_ptr<const tracker::Camera> camera);
  ~CameraImpl() override;

  bool pixelToRay(const quilvane::PixelCoordinates &pixel, quilvane::Vector3d &ray) const override;
  // The pixel is left as it was when the model refuses the ray and when its pixel is beyond the
  // float range (false then too).
  bool rayToPixel(const quilvane::Vector3d &ray, quilvane::PixelCoordinates &pixel) const override;
  quilvane::Matrix3d getIntrinsicMatrix() const override;
  // The product of an OpenGL clip-space map and the intrinsic matrix K:
  //   [2/W 0 -1 0; 0 -2/H 1 0; 0 0 (f+n)/(f-n) -2fn/(f-n); 0 0 1 0] [K 0; 0 1].
  // Depth z = n maps to -1 and z = f to +1; image y grows downwards. Distortion is not
  // represented.
  quilvane::Matrix4d getProjectionMatrixOpenGL(double near, double far) const override;

  const std::shared_ptr<const tracker::Camera> camera;
};

}  // namespace api

#endif
