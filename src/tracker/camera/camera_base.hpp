#ifndef QUILVANE_TRACKER_CAMERA_CAMERA_BASE_HPP
#define QUILVANE_TRACKER_CAMERA_CAMERA_BASE_HPP

#include <Eigen/Core>
#include <string>

#include "tracker/camera/camera.hpp"

// What the two camera models share; used only by the model implementations.
namespace tracker {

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

  const int imageWidth;
  const int imageHeight;
  const Eigen::Matrix3d intrinsicMatrix;
  const Eigen::Matrix3d inverseIntrinsicMatrix;
  const bool hasDistortion;
};

// Number formats of the text form (%.16g) and of the shader sources (%g), independent of the
// process locale.
std::string formatExact(double value);
std::string formatShort(double value);

}  // namespace tracker

#endif
