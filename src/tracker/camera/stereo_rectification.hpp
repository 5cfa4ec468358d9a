#ifndef QUILVANE_TRACKER_CAMERA_STEREO_RECTIFICATION_HPP
#define QUILVANE_TRACKER_CAMERA_STEREO_RECTIFICATION_HPP

#include <Eigen/Core>
#include <array>
#include <memory>

struct Parameters;

namespace tracker {

class Camera;
struct CameraIntrinsics;

// The rectification of a stereo pair: two ideal pinhole cameras sharing one image plane with
// horizontal epipolar lines, and the matrix that turns a rectified first-camera pixel (x, y)
// with disparity d into a point of the first camera's unrectified frame:
// (X, Y, Z, W) = reprojectionMatrix * (x, y, d, 1).
// Each rectified camera's rotation takes rays of the rectified frame into its unrectified camera
// frame, so pixelToRay of a rectified pixel is a ray in the unrectified camera's coordinates.
class StereoRectification {
 public:
  // The relative pose comes from the first two camera records of parameters.calibration
  // (std::out_of_range when there are fewer); the records' distortion is not used.
  static std::unique_ptr<StereoRectification> create(int width, int height,
                                                     const CameraIntrinsics &firstCamera,
                                                     const CameraIntrinsics &secondCamera,
                                                     const Parameters &parameters);
  virtual ~StereoRectification();

  // The rectified first and second camera.
  virtual std::array<std::shared_ptr<const Camera>, 2> getRectifiedCameras() const = 0;
  virtual Eigen::Matrix4d getReprojectionMatrix() const = 0;
};

}  // namespace tracker

#endif
