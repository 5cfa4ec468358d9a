/*
 * Builds image pyramids with OpenCV and gives access to their levels and Scharr derivatives, as
 * matrices or as host-memory images. The builder takes a pyramid from its pool, drops what was
 * cached for the previous frame and lets OpenCV write the new levels. Derivatives and image views
 * are made on first request by const getters that fill mutable caches. A factory function chooses
 * between this builder and the GPU one.
 */
#include "tracker/features/image_pyramid.hpp"

#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "commandline/parameters.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "tracker/features/gpu_image_pyramid.hpp"
#include "tracker/features/scharr_derivatives.hpp"
#include "util/allocator.hpp"

namespace tracker {
namespace {

// The levels are built at once; their derivatives, which only the source of a flow reads,
// when first asked for.
class CpuImagePyramid : public ImagePyramid {
 public:
  const std::vector<cv::Mat> &getOpenCvPyramid() const final {
    ensureDerivatives();
    return levels;
  }
  const std::vector<cv::Mat> &getOpenCvLevels() const final { return images; }
  accelerated::Image &getLevel(int level) const final {
    return view(images, imageViews, std::size_t(checked(level)), true);
  }
  accelerated::Image &getGradient(int level) const final {
    const std::size_t index = std::size_t(checked(level));
    // Must come before view(), which checks the index against the size of `derivatives` and wraps
    // its matrices.
    ensureDerivatives();
    return view(derivatives, derivativeViews, index, false);
  }

  // The matrices cv::buildOpticalFlowPyramid writes (levels only, each padded by `window`);
  // views and derivatives made before a rebuild are dropped.
  std::vector<cv::Mat> &levelsToRebuild(int window) {
    // An empty `levels` is what makes ensureDerivatives run again for the new images.
    // `derivatives` and `buffers` are left in place for reuse. References obtained from getLevel
    // or getGradient end here.
    imageViews.clear();
    derivativeViews.clear();
    levels.clear();
    padding = window;
    return images;
  }

 private:
  // Catches negative levels before the cast to an unsigned index; levels above the top are caught
  // by at() in view.
  static int checked(int level) {
    if (level < 0) throw std::out_of_range("pyramid level " + std::to_string(level));
    return level;
  }

  // As cv::buildOpticalFlowPyramid with derivatives lays them out: the derivatives padded as
  // the levels are, the padding zero (BORDER_CONSTANT). Buffers are kept across rebuilds, so
  // their padding stays zero and only the pixels are written.
  void ensureDerivatives() const {
    if (!levels.empty() || images.empty()) return;
    derivatives.resize(images.size());
    buffers.resize(images.size());
    for (std::size_t n = 0; n < images.size(); ++n) {
      const cv::Size size = images[n].size();
      // With a padding of 21, a 640 x 480 level gets a 682 x 522 buffer with its pixels starting
      // at (21, 21).
      const cv::Size padded(size.width + 2 * padding, size.height + 2 * padding);
      if (buffers[n].size() != padded) buffers[n] = cv::Mat::zeros(padded, CV_16SC2);
      derivatives[n] = buffers[n](cv::Rect(cv::Point(padding, padding), size));
      scharrDerivatives(images[n], derivatives[n]);
      // Image n lands at index 2n and its derivatives at 2n + 1. The entries are matrix headers
      // that share their pixels with `images` and `buffers`.
      levels.push_back(images[n]);
      levels.push_back(derivatives[n]);
    }
  }

  // Host-memory images over the matrices, made at first use: levels as fixed-point bytes,
  // gradients as shorts, the types of the GPU pyramid.
  static accelerated::Image &view(const std::vector<cv::Mat> &matrices,
                                  std::vector<std::unique_ptr<accelerated::Image>> &views,
                                  std::size_t index, bool fixedPoint) {
    // at() throws for a level above the top before anything is cached. The resize then only adds
    // empty slots, each filled on its first request.
    const cv::Mat &matrix = matrices.at(index);
    views.resize(matrices.size());
    if (!views[index]) views[index] = accelerated::opencv::ref(matrix, fixedPoint);
    return *views[index];
  }

  int padding = 0;
  std::vector<cv::Mat> images;
  mutable std::vector<cv::Mat> buffers, derivatives;
  // Empty until the derivatives are made.
  mutable std::vector<cv::Mat> levels;
  mutable std::vector<std::unique_ptr<accelerated::Image>> imageViews, derivativeViews;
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
    std::shared_ptr<CpuImagePyramid> pyramid =
        pyramidPool.acquireOrMakeUnpooled("image pyramids", util::HELD_BY_FRAME_RECORDS);
    const int window = parameters.pyrLKWindowSize;
    // Reusing the input (the last argument) lets level 0 refer to the input's own memory when its
    // border is wide enough, so the input must then stay unchanged while the pyramid is in use.
    // OpenCV stops early once the next level would be no larger than the window, so a small image
    // can have fewer levels than pyrLKMaxLevel asks for.
    cv::buildOpticalFlowPyramid(accelerated::opencv::ref(*image), pyramid->levelsToRebuild(window),
                                cv::Size(window, window), parameters.pyrLKMaxLevel, false,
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
          // Levels come from largest to smallest, so each is drawn over the corner of the one
          // before. The region already has the size and type cvtColor produces, which makes it
          // write into `output` and not into a new matrix.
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
    // With 480 rows at level 0 and 240 at level 1 the region starts at row 240, directly under the
    // level-1 image.
    cv::Mat region =
        output(cv::Rect(0, level0Rows - derivatives.rows, derivatives.cols, derivatives.rows));
    cv::Mat axes[2];
    cv::split(derivatives, axes);
    const cv::Mat gray(derivatives.size(), CV_8UC1, cv::Scalar::all(127));
    const cv::Mat opaque(derivatives.size(), CV_8UC1, cv::Scalar::all(255));
    // Blue stays at mid grey, green shows the x derivative and red the y derivative; the resize
    // below drops the opaque plane for a 3-channel output.
    std::vector<cv::Mat> planes = {gray, cv::Mat(), cv::Mat(), opaque};
    // A zero derivative gives 127 and d = 1000 gives 220.75, rounded to 221. Below about -1355 or
    // above about 1365 the result saturates.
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
  // The spec of a byte image is requested just to learn where the factory stores its images.
  const bool hostMemory = imageFactory.getSpec<std::uint8_t, 1>().storageType ==
                          accelerated::ImageTypeSpec::StorageType::CPU;
  if (!hostMemory && (parameters.pyrLKUseGpu || parameters.pyrLKUseGpuPyramid)) {
    return createGpuPyramidBuilder(width, height, imageFactory, operationsFactory, parameters);
  }
  return std::make_unique<CpuPyramidBuilder>(parameters);
}

}  // namespace tracker
