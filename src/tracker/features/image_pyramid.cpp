#include "tracker/features/image_pyramid.hpp"

#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "commandline/parameters.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "tracker/features/gpu_image_pyramid.hpp"
#include "util/allocator.hpp"

namespace tracker {
namespace {

class CpuImagePyramid : public ImagePyramid {
 public:
  const std::vector<cv::Mat> &getOpenCvPyramid() const final { return levels; }
  accelerated::Image &getLevel(int level) const final { return view(levelIndex(level), true); }
  accelerated::Image &getGradient(int level) const final {
    return view(levelIndex(level) + 1, false);
  }

  // The matrices cv::buildOpticalFlowPyramid writes; views made before a rebuild are dropped.
  std::vector<cv::Mat> &levelsToRebuild() {
    views.clear();
    return levels;
  }

 private:
  static std::size_t levelIndex(int level) {
    if (level < 0) throw std::out_of_range("pyramid level " + std::to_string(level));
    return 2 * std::size_t(level);
  }

  // Host-memory images over the matrices, made at first use: levels as fixed-point bytes,
  // gradients as shorts, the types of the GPU pyramid.
  accelerated::Image &view(std::size_t index, bool fixedPoint) const {
    const cv::Mat &matrix = levels.at(index);
    views.resize(levels.size());
    if (!views[index]) views[index] = accelerated::opencv::ref(matrix, fixedPoint);
    return *views[index];
  }

  std::vector<cv::Mat> levels;
  mutable std::vector<std::unique_ptr<accelerated::Image>> views;
};

// Derivative view: 127 + 0.09375 d, saturated to 8 bits.
constexpr double DERIVATIVE_SCALE = 0.09375;
constexpr double DERIVATIVE_OFFSET = 127.0;

class CpuPyramidBuilder : public PyramidBuilder {
 public:
  explicit CpuPyramidBuilder(const TrackerParameters &parameters)
      : parameters(parameters), pyramidPool(util::POOL_GROW_BY, util::POOL_MAX_SIZE, [] {
          return std::make_unique<CpuImagePyramid>();
        }) {}

  std::shared_ptr<ImagePyramid> build(std::shared_ptr<accelerated::Image> image) final {
    std::shared_ptr<CpuImagePyramid> pyramid = pyramidPool.acquire();
    const int window = parameters.pyrLKWindowSize;
    cv::buildOpticalFlowPyramid(accelerated::opencv::ref(*image), pyramid->levelsToRebuild(),
                                cv::Size(window, window), parameters.pyrLKMaxLevel, true,
                                cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, true);
    return pyramid;
  }

  accelerated::Future visualize(const ImagePyramid &pyramid, cv::Mat &output) final {
    const std::vector<cv::Mat> levels = pyramid.getOpenCvPyramid();
    if (levels.empty()) return accelerated::Future::instantlyResolved();
    output.setTo(cv::Scalar::all(0));
    const int outputChannels = output.channels();
    const int level0Rows = levels.front().rows;
    int derivativesSeen = 0;
    for (const cv::Mat &matrix : levels) {
      switch (matrix.channels()) {
        case 1: {
          cv::Mat region = output(cv::Rect(0, 0, matrix.cols, matrix.rows));
          cv::cvtColor(matrix, region,
                       outputChannels == 4 ? cv::COLOR_GRAY2BGRA : cv::COLOR_GRAY2BGR);
          break;
        }
        case 2:
          // Only level 1's derivatives are drawn, under the level-1 image.
          if (derivativesSeen == 1) drawDerivatives(matrix, output, level0Rows);
          ++derivativesSeen;
          break;
        case 4:
          matrix.copyTo(output(cv::Rect(0, 0, matrix.cols, matrix.rows)));
          break;
        default:
          break;
      }
    }
    return accelerated::Future::instantlyResolved();
  }

 private:
  static void drawDerivatives(const cv::Mat &derivatives, cv::Mat &output, int level0Rows) {
    cv::Mat region =
        output(cv::Rect(0, level0Rows - derivatives.rows, derivatives.cols, derivatives.rows));
    cv::Mat axes[2];
    cv::split(derivatives, axes);
    const cv::Mat gray(derivatives.size(), CV_8UC1, cv::Scalar::all(127));
    const cv::Mat opaque(derivatives.size(), CV_8UC1, cv::Scalar::all(255));
    std::vector<cv::Mat> planes = {gray, cv::Mat(), cv::Mat(), opaque};
    axes[0].convertTo(planes[1], CV_8U, DERIVATIVE_SCALE, DERIVATIVE_OFFSET);
    axes[1].convertTo(planes[2], CV_8U, DERIVATIVE_SCALE, DERIVATIVE_OFFSET);
    planes.resize(std::size_t(output.channels()));
    cv::merge(planes, region);
  }

  const TrackerParameters &parameters;
  util::ObjectPool<CpuImagePyramid> pyramidPool;
};

}  // namespace

std::unique_ptr<PyramidBuilder> PyramidBuilder::create(
    int width, int height, accelerated::Image::Factory &imageFactory,
    accelerated::operations::StandardFactory &operationsFactory,
    const TrackerParameters &parameters) {
  const bool hostMemory = imageFactory.getSpec<std::uint8_t, 1>().storageType ==
                          accelerated::ImageTypeSpec::StorageType::CPU;
  if (!hostMemory && (parameters.pyrLKUseGpu || parameters.pyrLKUseGpuPyramid)) {
    return createGpuPyramidBuilder(width, height, imageFactory, operationsFactory, parameters);
  }
  return std::make_unique<CpuPyramidBuilder>(parameters);
}

}  // namespace tracker
