#ifndef QUILVANE_TRACKER_FEATURES_GPU_IMAGE_PYRAMID_HPP
#define QUILVANE_TRACKER_FEATURES_GPU_IMAGE_PYRAMID_HPP

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "image-arrays/image.hpp"

struct TrackerParameters;

namespace accelerated {
namespace operations {
class StandardFactory;
}
}  // namespace accelerated

namespace tracker {

class PyramidBuilder;

// Sizes of levels 0 .. maxLevel: level 0 is width x height, each further level half the one
// before, rounded down. Empty for a negative maxLevel.
std::vector<cv::Size> pyramidLevelSizes(int width, int height, int maxLevel);

// The pyramid as a graph of standard image operations, for frames of one size: each level is
// the one before filtered with the 5-tap binomial (1 4 6 4 1) / 16, rows then columns, keeping
// every second pixel, and each level's gradient holds its x and y Scharr derivatives on the
// 0..255 intensity scale. Borders mirror without repeating the edge pixel, as OpenCV's
// reflect-101. Levels are one channel of FixedPoint<unsigned char>, gradients two channels of
// short. The operations run on the operations factory's processor, in submission order.
class PyramidOperations {
 public:
  PyramidOperations(int width, int height, int maxLevel, accelerated::Image::Factory &imageFactory,
                    accelerated::operations::StandardFactory &operationsFactory);
  ~PyramidOperations();

  // Submits levels 1 .. maxLevel from levels[0], then the gradient of every level; returns
  // without waiting. The images are the caller's, of the level sizes, and must stay alive
  // until the operations have run.
  void run(const std::vector<std::shared_ptr<accelerated::Image>> &levels,
           const std::vector<std::shared_ptr<accelerated::Image>> &gradients) const;

 private:
  struct DownsampleOps;
  struct GradientOps;

  std::vector<std::unique_ptr<DownsampleOps>> downsampleOps;  // entry n makes level n + 1
  std::vector<std::unique_ptr<GradientOps>> gradientOps;
};

// Fragment bodies that copy a level, or a gradient, into an image with a border of `padding`
// pixels on every side, which is read back byte for byte into OpenCV matrices. A packed
// gradient pixel holds x and then y as little-endian 16-bit two's complement numbers: the bytes
// of a two-channel signed 16-bit OpenCV pixel.
std::string levelReadbackShader(int padding);
std::string gradientReadbackShader(int padding);

// The builder for image factories outside host memory (chosen by PyramidBuilder::create):
// pyramids of pooled images computed by PyramidOperations, read back for OpenCV on demand. In
// this build the first pyramid it makes stops the process with "no GPU support".
std::unique_ptr<PyramidBuilder> createGpuPyramidBuilder(
    int width, int height, accelerated::Image::Factory &imageFactory,
    accelerated::operations::StandardFactory &operationsFactory,
    const TrackerParameters &parameters);

}  // namespace tracker

#endif
