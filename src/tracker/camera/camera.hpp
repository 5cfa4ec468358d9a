#ifndef QUILVANE_TRACKER_CAMERA_CAMERA_HPP
#define QUILVANE_TRACKER_CAMERA_CAMERA_HPP

#include <Eigen/Core>
#include <memory>
#include <string>

#include "commandline/camera_calibration.hpp"

struct TrackerParameters;

namespace tracker {

// A camera model maps image pixels to viewing rays and back.
// Conventions: a pixel is (x right, y down) in pixels; a ray is in the camera frame with z along
// the optical axis, and rays returned by the models have unit length; normalised image
// coordinates are (x/z, y/z) of a ray. Cameras never change after construction, so one camera
// may be shared between threads as std::shared_ptr<const Camera>.
class Camera {
 public:
  virtual ~Camera();

  // Writes the unit ray of a pixel. False when the pixel lies outside the model's valid field of
  // view; a ray (on the border of the valid field of view) is written even then. False also
  // when the pixel has no finite unit ray (non-finite or far too large coordinates).
  virtual bool pixelToRay(const Eigen::Vector2d &pixel, Eigen::Vector3d &ray) const = 0;

  // Whether the pixel rounds into the image and lies in the valid field of view.
  virtual bool isValidPixel(const Eigen::Vector2d &pixel) const = 0;

  // Projects a ray of any positive length. The optional Jacobian receives d(pixel)/d(ray).
  // False for rays behind the camera or outside the valid field of view, and whenever the ray's
  // length, the pixel or the Jacobian would not be finite; the outputs are then left untouched.
  virtual bool rayToPixel(const Eigen::Vector3d &ray, Eigen::Vector2d &pixel,
                          Eigen::Matrix<double, 2, 3> *jacobian = nullptr) const = 0;

  // Shading-language sources of the two mappings, for GPU image remapping.
  virtual std::string pixelToRayGlsl() const = 0;
  virtual std::string rayToPixelGlsl() const = 0;

  // (fx + fy) / 2 in pixels.
  virtual double getFocalLength() const = 0;
  virtual void getImageSize(int &width, int &height) const = 0;
  virtual CameraIntrinsics getIntrinsics() const = 0;

  // The one-line text form, read back by deserializeCamera.
  virtual std::string serialize() const = 0;

  // Normalised image coordinates of a pixel; false when it has no ray in front of the camera or
  // the coordinates are not finite.
  bool pixelToNormalized(const Eigen::Vector2d &pixel, Eigen::Vector2d &normalized) const;
};

// Pinhole model with radial distortion L(s) = 1 + k1 s + k2 s^2 + k3 s^3, s = x^2 + y^2, of the
// undistorted normalised coordinates; coefficients missing from a short list count as zero.
// The optional rectifying rotation turns rays of the rectified frame into the camera frame; it
// is ignored when closer to the identity than 1e-8 (Frobenius norm). Throws
// std::invalid_argument, naming the field and value, unless the focal lengths are finite and
// positive and the principal point is finite, or for more than 14 or non-finite coefficients.
std::unique_ptr<Camera> buildPinholeCamera(const CameraIntrinsics &intrinsics, int width,
                                           int height,
                                           const Eigen::Matrix3d *rectifyingRotation = nullptr);

// Kannala-Brandt model theta_d = theta (1 + k1 theta^2 + k2 theta^4 + k3 theta^6 + k4 theta^8);
// a list of one coefficient gives the equidistant model theta_d = theta. Pixels and rays more
// than half of validFovDegrees from the optical axis are outside the model. Throws
// std::invalid_argument for intrinsics the pinhole builder refuses, more than four coefficients
// or a field of view outside (0, 360] degrees.
std::unique_ptr<Camera> buildFisheyeCamera(const CameraIntrinsics &intrinsics, int width,
                                           int height, double validFovDegrees);

// The most distortion coefficients the builders take for a model: four for Kannala-Brandt,
// fourteen for the pinhole model.
int maxDistortionCoefficients(CameraModel model);

// The camera of an intrinsics record: Kannala-Brandt for KANNALA_BRANDT4 (with the tracker's
// validCameraFov), pinhole without rotation otherwise.
std::unique_ptr<Camera> buildCamera(const CameraIntrinsics &intrinsics,
                                    const TrackerParameters &parameters, int width, int height);

// Reads the text form written by Camera::serialize. Null (with an error line) for an unknown
// camera type, malformed text or values the builders refuse.
std::unique_ptr<Camera> deserializeCamera(const std::string &text);

}  // namespace tracker

#endif
