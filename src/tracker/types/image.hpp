#ifndef QUILVANE_TRACKER_TYPES_IMAGE_HPP
#define QUILVANE_TRACKER_TYPES_IMAGE_HPP

#include <memory>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/mat.hpp>

#include "image-arrays/image.hpp"
#include "tracker/types/feature.hpp"

namespace accelerated {
class Processor;
namespace operations {
class StandardFactory;
}
}  // namespace accelerated

namespace tracker {

class Camera;

// 3-D points in the frame's camera coordinates, in the calibration's length unit.
using PointCloud = std::vector<Eigen::Vector3f, Eigen::aligned_allocator<Eigen::Vector3f>>;

// One camera frame as the tracker sees it: the working pixels (after any conversion,
// undistortion or rectification), their camera model, and results computed on demand and kept
// with the frame. Used by one thread at a time; kept results are made at most once.
class TrackerImage {
 public:
  TrackerImage(int width, int height, int cameraIndex)
      : width(width), height(height), cameraIndex(cameraIndex) {}

  // Replaces `out` with new corners, strongest first for the default detector, kept away from
  // `existing` (the points already tracked in this frame) as the frame's detector decides.
  virtual void findKeypoints(const std::vector<cv::Point2f> &existing, int minDistance,
                             std::vector<cv::Point2f> &out) = 0;
  // Tracks `from` (pixels of `previous`) into this image. `to` holds initial guesses on entry
  // when useInitialFlow is set; `status` gets OK, FLOW_FAILED or OUT_OF_IMAGE per point.
  // maxIterations below 1 means the pyrLKMaxIter setting. Both images keep their pyramids.
  virtual void opticalFlow(TrackerImage &previous, const std::vector<cv::Point2f> &from,
                           std::vector<cv::Point2f> &to, std::vector<Feature::Status> &status,
                           bool useInitialFlow, int maxIterations) = 0;
  // Dense disparity against the second camera's image; a second call does nothing.
  virtual void computeStereoDisparity(TrackerImage &second) = 0;
  virtual bool hasStereoPointCloud() = 0;
  virtual const PointCloud &getStereoPointCloud() = 0;
  // Distance of the scene point at the pixel, or -1 when unknown.
  virtual float getDepth(const cv::Point2f &pixel) = 0;
  virtual ~TrackerImage() = default;

  virtual accelerated::Image &getImage() = 0;
  virtual std::shared_ptr<const Camera> getCamera() = 0;
  // The executor and factories that operations on this frame use.
  virtual accelerated::Processor &getProcessor() = 0;
  virtual accelerated::Image::Factory &getImageFactory() = 0;
  virtual accelerated::operations::StandardFactory &getOperationsFactory() = 0;
  // Debug views: 0 pyramid, 1 detector response, 2 stereo depth, 3 disparity; other kinds
  // draw nothing.
  virtual void visualize(cv::Mat &target, int kind) = 0;
  // The pixels of getImage as a matrix sharing them.
  virtual const cv::Mat &getOpenCvImage() = 0;

  const int width;
  const int height;
  const int cameraIndex;
};

// Turns camera frames into tracker images. Calls must not overlap, and the factory must
// outlive every image it made.
class TrackerImageFactory {
 public:
  // Throws std::invalid_argument for a frame that create and createStereo refuse, without
  // changing the factory: not 1, 3 or 4 channels of 8-bit data, or unlike the factory's first
  // frame in size or channel count.
  virtual void checkFrame(const accelerated::Image &frame) const = 0;
  // The caller's pixels need to stay valid only during the call.
  virtual std::unique_ptr<TrackerImage> create(accelerated::Image &frame,
                                               std::shared_ptr<const Camera> camera,
                                               int cameraIndex) = 0;
  // Returns the first camera's image first.
  virtual std::pair<std::unique_ptr<TrackerImage>, std::unique_ptr<TrackerImage>> createStereo(
      accelerated::Image &first, accelerated::Image &second,
      std::shared_ptr<const Camera> firstCamera, std::shared_ptr<const Camera> secondCamera) = 0;
  virtual ~TrackerImageFactory() = default;
};

}  // namespace tracker

#endif
