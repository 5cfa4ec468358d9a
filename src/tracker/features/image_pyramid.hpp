#ifndef QUILVANE_TRACKER_FEATURES_IMAGE_PYRAMID_HPP
#define QUILVANE_TRACKER_FEATURES_IMAGE_PYRAMID_HPP

#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "image-arrays/image.hpp"

struct TrackerParameters;

namespace accelerated {
namespace operations {
class StandardFactory;
}
}  // namespace accelerated

namespace tracker {

// One frame's pyramid for optical flow.
class ImagePyramid {
 public:
  // The intensity image of a level (level 0 is the full image): one channel of
  // accelerated::FixedPoint<unsigned char>. Throws std::out_of_range beyond the top level.
  virtual accelerated::Image &getLevel(int level) const = 0;
  // The gradients of a level on the 0..255 intensity scale: two channels of short (x, y).
  // Throws std::out_of_range beyond the top level.
  virtual accelerated::Image &getGradient(int level) const = 0;
  // In the layout of cv::buildOpticalFlowPyramid with derivatives: level 0 image, level 0
  // derivatives, level 1 image, ... Images are 8-bit, derivatives two-channel 16-bit signed
  // (x, y).
  virtual const std::vector<cv::Mat> &getOpenCvPyramid() const = 0;
  virtual ~ImagePyramid() = default;
};

// Builds the pyramids of one processing context. Used by one caller at a time.
class PyramidBuilder {
 public:
  // With a host-memory image factory, or when neither pyrLKUseGpu nor pyrLKUseGpuPyramid is
  // set, the OpenCV builder; otherwise the GPU builder, whose first build stops the process
  // with "no GPU support" in this build.
  static std::unique_ptr<PyramidBuilder> create(
      int width, int height, accelerated::Image::Factory &imageFactory,
      accelerated::operations::StandardFactory &operationsFactory,
      const TrackerParameters &parameters);

  // The pyramid of an 8-bit host-memory image (window pyrLKWindowSize, levels 0 ..
  // pyrLKMaxLevel). Pyramids are pooled: one is rebuilt in place once nobody holds it, and
  // holding a 101st at once stops the process. Throws cv::Exception for an image that is not
  // 8-bit or a window of 2 or less.
  virtual std::shared_ptr<ImagePyramid> build(std::shared_ptr<accelerated::Image> image) = 0;
  // Draws level 0 with every smaller level nested in the top-left corner of the one before,
  // and the level-1 derivatives (127 + 0.09375 d per axis) in the bottom-left corner, into an
  // 8-bit 3- or 4-channel image at least as large as level 0. An empty pyramid draws nothing.
  virtual accelerated::Future visualize(const ImagePyramid &pyramid, cv::Mat &output) = 0;
  virtual ~PyramidBuilder() = default;
};

}  // namespace tracker

#endif
