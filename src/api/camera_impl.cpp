/*
 * Adapts the tracker's camera model to the public camera interface. Each object shares a const
 * model and converts between the public structs and Eigen vectors on the way in and out. Both
 * matrix getters start from the same intrinsic matrix, and buildPinhole goes the other way, from
 * such a matrix to a new camera.
 */
#include "api/camera_impl.hpp"

#include <cmath>

#include <Eigen/Dense>

#include "api/internal/conversions.hpp"
#include "tracker/camera/camera.hpp"

namespace api {
namespace {

// Skew is zero, and distortion coefficients have no place in this matrix.
Eigen::Matrix3d intrinsicMatrix(const tracker::Camera &camera) {
  const tracker::CameraIntrinsics intrinsics = camera.getIntrinsics();
  Eigen::Matrix3d k;
  k << intrinsics.focalLengthX, 0, intrinsics.principalPointX,  //
      0, intrinsics.focalLengthY, intrinsics.principalPointY,   //
      0, 0, 1;
  return k;
}

}  // namespace

InternalAPI::CameraImpl::CameraImpl(std::shared_ptr<const tracker::Camera> camera)
    : camera(std::move(camera)) {}

InternalAPI::CameraImpl::~CameraImpl() = default;

bool InternalAPI::CameraImpl::pixelToRay(const quilvane::PixelCoordinates &pixel,
                                         quilvane::Vector3d &ray) const {
  // The caller's ray is overwritten even when the model refuses the pixel; starting from zero
  // keeps that value defined.
  Eigen::Vector3d r = Eigen::Vector3d::Zero();
  const bool ok = camera->pixelToRay(Eigen::Vector2d(pixel.x, pixel.y), r);
  ray = toVector3d(r);
  return ok;
}

bool InternalAPI::CameraImpl::rayToPixel(const quilvane::Vector3d &ray,
                                         quilvane::PixelCoordinates &pixel) const {
  // Seeded with the caller's pixel, so a refusal that leaves p untouched writes the same values
  // back.
  Eigen::Vector2d p(pixel.x, pixel.y);
  const bool ok = camera->rayToPixel(Eigen::Vector3d(ray.x, ray.y, ray.z), p);
  const quilvane::PixelCoordinates converted{static_cast<float>(p.x()),
                                             static_cast<float>(p.y())};
  // A ray almost in the image plane may have a pixel beyond the float range.
  if (ok && !(std::isfinite(converted.x) && std::isfinite(converted.y))) return false;
  pixel = converted;
  return ok;
}

quilvane::Matrix3d InternalAPI::CameraImpl::getIntrinsicMatrix() const {
  return toRows(intrinsicMatrix(*camera));
}

quilvane::Matrix4d InternalAPI::CameraImpl::getProjectionMatrixOpenGL(double near,
                                                                      double far) const {
  int width = 0, height = 0;
  camera->getImageSize(width, height);
  // Doubles keep 2 / w from being an integer division, which would give 0 for a width of 640.
  const double w = width, h = height, n = near, f = far;
  Eigen::Matrix4d clip;
  // The last row puts depth z into w, so the later divide undoes the scaling by K: at width 640,
  // pixel x 0 maps to -1 and 640 to +1. With n = 1 and f = 3 the third row is 2z - 3, giving -1/1
  // at z = 1 and 3/3 at z = 3. Near and far must differ.
  clip << 2 / w, 0, -1, 0,                            //
      0, -2 / h, 1, 0,                                //
      0, 0, (f + n) / (f - n), -2 * f * n / (f - n),  //
      0, 0, 1, 0;
  Eigen::Matrix4d k = Eigen::Matrix4d::Identity();
  k.topLeftCorner<3, 3>() = intrinsicMatrix(*camera);
  return toRows(Eigen::Matrix4d(clip * k));
}

}  // namespace api

namespace quilvane {

// Only four entries of K are used; skew and the bottom row are ignored.
std::unique_ptr<Camera> Camera::buildPinhole(const Matrix3d &K, int width, int height) {
  tracker::CameraIntrinsics intrinsics;
  intrinsics.focalLengthX = K[0][0];
  intrinsics.focalLengthY = K[1][1];
  intrinsics.principalPointX = K[0][2];
  intrinsics.principalPointY = K[1][2];
  intrinsics.model = tracker::CameraModel::PINHOLE;
  std::shared_ptr<const tracker::Camera> model =
      tracker::buildPinholeCamera(intrinsics, width, height);
  return std::make_unique<api::InternalAPI::CameraImpl>(std::move(model));
}

}  // namespace quilvane
