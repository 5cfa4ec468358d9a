// quilvane::CameraPose, declared in the public quilvane/camera.hpp.
#include <Eigen/Dense>

#include "api/internal/conversions.hpp"
#include "quilvane/camera.hpp"
#include "util/geometry.hpp"

namespace quilvane {

Matrix4d CameraPose::getCameraToWorldMatrix() const {
  return pose.asMatrix();
}

Matrix4d CameraPose::getWorldToCameraMatrix() const {
  // A general inverse: the orientation is not assumed to be a unit quaternion.
  return api::toRows(Eigen::Matrix4d(api::poseToMatrix(pose).inverse()));
}

Vector3d CameraPose::getPosition() const {
  return pose.position;
}

bool CameraPose::pixelToWorld(const PixelCoordinates &pixel, Vector3d &origin,
                              Vector3d &direction) const {
  origin = pose.position;
  // An output may carry poses of cameras for which no frame has arrived yet: no camera to ask.
  Vector3d ray;
  const bool ok = camera && camera->pixelToRay(pixel, ray);
  const Eigen::Matrix3d R = util::quaternionToRotationMatrix(api::toWxyz(pose.orientation));
  direction = api::toVector3d(R * Eigen::Vector3d(ray.x, ray.y, ray.z));
  return ok;
}

bool CameraPose::worldToPixel(const Vector3d &point, PixelCoordinates &pixel) const {
  if (!camera) return false;
  const Eigen::Matrix4d worldToCamera = api::poseToMatrix(pose).inverse();
  const Eigen::Vector4d c = worldToCamera * Eigen::Vector4d(point.x, point.y, point.z, 1);
  return camera->rayToPixel(api::toVector3d(c.head<3>()), pixel);
}

}  // namespace quilvane
