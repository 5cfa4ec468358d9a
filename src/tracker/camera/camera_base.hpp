#ifndef QUILVANE_TRACKER_CAMERA_CAMERA_BASE_HPP
#define QUILVANE_TRACKER_CAMERA_CAMERA_BASE_HPP

#include <Eigen/Core>
#include <cmath>
#include <string>

#include "tracker/camera/camera.hpp"

// What the two camera models share; used only by the model implementations.
namespace tracker {

// The most distortion coefficients a camera takes: the Kannala-Brandt model holds four, and no
// common pinhole lens model has more than fourteen.
constexpr int kMaxFisheyeCoefficients = 4;
constexpr int kMaxPinholeCoefficients = 14;

// Throws std::invalid_argument, naming the field and its value, unless the focal lengths are
// finite and positive, the principal point is finite and the list has at most maxCoefficients
// values, all finite.
void requireBuildableIntrinsics(const CameraIntrinsics &intrinsics, int maxCoefficients);

class CameraBase : public Camera {
 public:
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  double getFocalLength() const final;
  void getImageSize(int &width, int &height) const final;

 protected:
  CameraBase(const CameraIntrinsics &intrinsics, int width, int height, bool hasDistortion);

  // The first two components of K^-1 (px, py, 1): the distorted normalised coordinates.
  Eigen::Vector2d pixelToPlane(const Eigen::Vector2d &pixel) const {
    const Eigen::Matrix3d &k = inverseIntrinsicMatrix;
    return Eigen::Vector2d(k(0, 0) * pixel.x() + k(0, 1) * pixel.y() + k(0, 2),
                           k(1, 0) * pixel.x() + k(1, 1) * pixel.y() + k(1, 2));
  }

  // The pixel rounds (halves away from zero) to a position inside the image.
  bool roundsIntoImage(const Eigen::Vector2d &pixel) const;

  // fx, fy, ppx, ppy as the text form and getIntrinsics give them.
  CameraIntrinsics intrinsicsWithoutDistortion(CameraModel model) const;

  // Opening of both models' pixelToRay shader: the signature and pixNorm, the distorted
  // normalised coordinates of the pixel.
  std::string pixelToRayGlslPrologue() const;
  // Closing of both models' rayToPixel shader: pixNorm, the distorted normalised coordinates,
  // through the focal lengths and the principal point to the returned pixel.
  std::string rayToPixelGlslEpilogue() const;

  const int imageWidth;
  const int imageHeight;
  const Eigen::Matrix3d intrinsicMatrix;
  const Eigen::Matrix3d inverseIntrinsicMatrix;
  const bool hasDistortion;
};

// Rays whose squared length overflows are refused by both models: their direction cannot be
// taken reliably, and derivatives with respect to them are not finite.
inline bool hasFiniteLength(const Eigen::Vector3d &ray) {
  return std::isfinite(ray.squaredNorm());
}

// Number formats of the text form (%.16g) and of the shader sources (%g), independent of the
// process locale.
std::string formatExact(double value);
std::string formatShort(double value);

}  // namespace tracker

#endif
