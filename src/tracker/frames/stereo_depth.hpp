#ifndef QUILVANE_TRACKER_FRAMES_STEREO_DEPTH_HPP
#define QUILVANE_TRACKER_FRAMES_STEREO_DEPTH_HPP

#include <memory>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>
#include <opencv2/core/types.hpp>

#include "image-arrays/image.hpp"

struct TrackerParameters;

namespace tracker {

// Dense depth of a rectified stereo pair from block-matched disparity.
//
// Disparity images are one-channel INT16 images of the object's size holding fixed-point
// disparities: a stored value s is d = s / 16 pixels, and only d >= 1 counts as a depth.
// The reprojection matrix Q turns a rectified first-camera pixel (x, y) with disparity d into
// the homogeneous point Q (x, y, d, 1) of the first camera's frame. All images are host memory.
class StereoDepth {
 public:
  using PointCloud = std::vector<Eigen::Vector3f, Eigen::aligned_allocator<Eigen::Vector3f>>;

  // For frames of width x height; the block matcher is made on the first computeDisparity.
  static std::unique_ptr<StereoDepth> create(int width, int height,
                                             const TrackerParameters &parameters);

  virtual ~StereoDepth();
  // A zeroed four-channel 8-bit image of the frame size, for the visualise operations.
  virtual std::unique_ptr<accelerated::Image> createVisualizationImage() = 0;
  // A zeroed disparity image of the frame size.
  virtual std::unique_ptr<accelerated::Image> createDisparityImage() = 0;
  // Disparity of `left` against `right` (one-channel 8-bit images of the frame size).
  // Throws std::invalid_argument when an image has another size or `disparity` is not a
  // disparity image; OpenCV's exceptions for other pixel types propagate.
  virtual void computeDisparity(accelerated::Image &left, accelerated::Image &right,
                                accelerated::Image &disparity) = 0;
  // Distance from the camera centre to the point seen at the pixel (coordinates truncated
  // toward zero), or -1 when the pixel is outside or has no valid disparity.
  virtual float getDepth(const Eigen::Matrix4d &reprojection, accelerated::Image &disparity,
                         const cv::Point2f &pixel) = 0;
  // Replaces `points` with the points of a grid of stereoPointCloudStride pixels that lie
  // at least stereoPointCloudMinDepth from the camera.
  virtual void computePointCloud(const Eigen::Matrix4d &reprojection, accelerated::Image &disparity,
                                 PointCloud &points) = 0;
  // Colour pictures for debugging into a four-channel 8-bit image at least the frame's size.
  virtual void visualizeDisparity(accelerated::Image &disparity, accelerated::Image &output) = 0;
  virtual void visualizeDepth(const Eigen::Matrix4d &reprojection, accelerated::Image &disparity,
                              accelerated::Image &output) = 0;
};

}  // namespace tracker

#endif
