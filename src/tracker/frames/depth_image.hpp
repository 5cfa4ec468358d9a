#ifndef QUILVANE_TRACKER_FRAMES_DEPTH_IMAGE_HPP
#define QUILVANE_TRACKER_FRAMES_DEPTH_IMAGE_HPP

#include <memory>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/types.hpp>

#include "image-arrays/image.hpp"
#include "tracker/types/image.hpp"
#include "util/allocator.hpp"

// The depth routines of frames that come with a depth image registered pixel for pixel to
// their camera: one UINT8 or UINT16 channel in host memory, where a stored value times the
// depth scale is the depth along the optical axis (z) and 0 means no depth.
namespace tracker {

// Throws std::invalid_argument unless the scale is finite and positive.
void requireDepthScale(double depthScale);

// Pooled copies of the depth images of one factory. The pool is shaped by the first depth
// image; every later one must have its size and type.
class DepthImageCopies {
 public:
  explicit DepthImageCopies(accelerated::Image::Factory &imageFactory);
  ~DepthImageCopies();

  // Throws std::invalid_argument for a depth image outside host memory, not of one UINT8 or
  // UINT16 channel, not of the expected size (when given, that of the frame it belongs to) or
  // unlike the first depth image.
  void check(const accelerated::Image &depth, int expectedWidth = -1,
             int expectedHeight = -1) const;
  // Checks the depth image before anything is copied.
  std::shared_ptr<accelerated::Image> copy(const accelerated::Image &depth, int expectedWidth = -1,
                                           int expectedHeight = -1);

 private:
  accelerated::Image::Factory &imageFactory;
  std::unique_ptr<util::ObjectPool<accelerated::Image>> pool;
  int firstWidth = 0;
  int firstHeight = 0;
  accelerated::ImageTypeSpec::DataType firstType = accelerated::ImageTypeSpec::DataType::UINT8;
};

// One frame's depth and the camera of its pixels.
struct DepthFrame {
  const accelerated::Image &depth;
  double depthScale;
  const Camera &camera;

  // The scene point seen at the pixel: the ray through the exact pixel, scaled to the depth
  // stored where the pixel truncates to. False outside the image, without depth, or without a
  // ray in front of the camera.
  bool pointAt(float x, float y, Eigen::Vector3d &point) const;
  // Distance from the camera centre to pointAt, or -1.
  float distanceAt(const cv::Point2f &pixel) const;
  // The points of a grid of `stride` pixels (at least 1) farther than minDistance.
  void pointCloud(unsigned stride, float minDistance, PointCloud &points) const;
  // Moves each point through its depth into the second camera (firstToSecondCamera maps
  // first-camera coordinates to second-camera ones) and projects it with the same camera:
  // OK with the projected pixel, or FLOW_FAILED at the input position.
  void projectToSecondCamera(const Eigen::Matrix4d &firstToSecondCamera,
                             const std::vector<cv::Point2f> &from, std::vector<cv::Point2f> &to,
                             std::vector<Feature::Status> &status) const;
};

// The first image of a frame whose second image stands for a virtual second camera: the same
// camera at the pose of calibration entry 1 (colour-plus-depth and pre-tracked frames).
class VirtualStereoFirstImage {
 public:
  // Moves each point through its depth into the second camera: OK with the projected pixel,
  // or FLOW_FAILED at the input position.
  virtual void projectToSecondCamera(const std::vector<cv::Point2f> &from,
                                     std::vector<cv::Point2f> &to,
                                     std::vector<Feature::Status> &status) const = 0;

 protected:
  ~VirtualStereoFirstImage() = default;
};

// The optical flow of a virtual second camera: only from the first image of its frame, whose
// points move through their depth. Throws std::invalid_argument for any other image.
void virtualSecondCameraFlow(TrackerImage &previous, const std::vector<cv::Point2f> &from,
                             std::vector<cv::Point2f> &to, std::vector<Feature::Status> &status);

}  // namespace tracker

#endif
