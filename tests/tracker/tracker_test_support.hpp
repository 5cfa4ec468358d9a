/*
 * Gives tracker tests their inputs and processing contexts. HostContext creates real host-memory
 * factories, while GpuContext offers the same roles through classes defined here, so code that
 * takes factories can be built against either. In the GPU classes each transfer and operation
 * reports completion at once without moving data, so they suit checks of construction and image
 * types, not of pixel results. FakeTrackerImage wraps a grey matrix, such as one from
 * texturedImage, and throws std::logic_error from the members that would need more than the
 * pixels.
 */
#ifndef QUILVANE_TESTS_TRACKER_TRACKER_TEST_SUPPORT_HPP
#define QUILVANE_TESTS_TRACKER_TRACKER_TEST_SUPPORT_HPP

#include <memory>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image-arrays/cpu/image.hpp"
#include "image-arrays/cpu/operations.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "image-arrays/queue.hpp"
#include "tracker/types/image.hpp"

namespace testsupport {

// Smooth random texture: blurred noise blocks, reproducible from the seed.
inline cv::Mat texturedImage(int width, int height, int seed, int blockSize = 4) {
  cv::RNG rng(seed);
  // Rounds up so that the blocks cover the whole image: width 10 with blockSize 4 gives (10 + 3) /
  // 4 = 3 columns, 12 pixels before the crop. blockSize must be positive, as it divides here.
  cv::Mat blocks((height + blockSize - 1) / blockSize, (width + blockSize - 1) / blockSize,
                 CV_8UC1);
  // The upper bound is exclusive, so the grey values run from 0 to 255.
  rng.fill(blocks, cv::RNG::UNIFORM, 0, 256);
  cv::Mat image;
  cv::resize(blocks, image, cv::Size(blocks.cols * blockSize, blocks.rows * blockSize), 0, 0,
             cv::INTER_NEAREST);
  // The clone detaches the crop from the larger matrix. OpenCV filters read pixels beyond a
  // submatrix, so without it the blur at the right and bottom edges would mix in the cropped part.
  image = image(cv::Rect(0, 0, width, height)).clone();
  // A zero kernel size makes OpenCV derive it from the sigma of 1.5.
  cv::GaussianBlur(image, image, cv::Size(0, 0), 1.5);
  return image;
}

// The executor and factories of a host-memory processing context.
struct HostContext {
  // Must stay the first member: operationsFactory dereferences it while being initialized, and
  // members are destroyed in reverse order, so the processor also outlives that factory.
  std::unique_ptr<accelerated::Processor> processor = accelerated::Processor::createInstant();
  std::unique_ptr<accelerated::Image::Factory> imageFactory =
      accelerated::cpu::Image::createFactory();
  std::unique_ptr<accelerated::cpu::operations::Factory> operationsFactory =
      accelerated::cpu::operations::createFactory(*processor);
};

// Storage that host code cannot touch, as a GPU back end would have.
constexpr accelerated::ImageTypeSpec::StorageType GPU_STORAGE =
    accelerated::ImageTypeSpec::StorageType(1);

// An image in GPU storage: it holds no pixels and its transfers do nothing.
class GpuImage : public accelerated::Image {
 public:
  GpuImage(int width, int height, int channels, DataType dataType)
      : accelerated::Image(width, height, ImageTypeSpec{channels, dataType, GPU_STORAGE}) {}
  // The destination buffer keeps its old contents even though the returned future is already
  // resolved.
  accelerated::Future readRaw(std::uint8_t *) override {
    return accelerated::Future::instantlyResolved();
  }
  accelerated::Future writeRaw(const std::uint8_t *) override {
    return accelerated::Future::instantlyResolved();
  }
  // Ignores the offsets and returns an independent image that has only the region's size, with the
  // channels and data type of this one. There are no pixels to share with the parent.
  std::unique_ptr<accelerated::Image> createRegionReference(int, int, int regionWidth,
                                                            int regionHeight) override {
    return std::make_unique<GpuImage>(regionWidth, regionHeight, channels, dataType);
  }
};

// An image factory that keeps its images in GPU storage.
class GpuImageFactory : public accelerated::Image::Factory {
 public:
  std::unique_ptr<accelerated::Image> create(int width, int height, int channels,
                                             accelerated::ImageTypeSpec::DataType dataType) override {
    return std::make_unique<GpuImage>(width, height, channels, dataType);
  }
  // Has to agree with the specification that GpuImage passes to its base, otherwise operations
  // would be built for a type the images do not have.
  accelerated::ImageTypeSpec getSpec(int channels,
                                     accelerated::ImageTypeSpec::DataType dataType) override {
    return {channels, dataType, GPU_STORAGE};
  }
};

// The standard operations of a GPU back end, reduced to building: each operation does nothing.
class GpuOperationsFactory : public accelerated::operations::StandardFactory {
 public:
  using StandardFactory::create;
  using Spec = accelerated::ImageTypeSpec;
  // Overriding some overloads of create hides the remaining ones of the base class, which is why
  // the using declaration above brings them back.
  accelerated::operations::Function create(const accelerated::operations::fill::Spec &, const Spec &) override {
    return nothing();
  }
  accelerated::operations::Function create(const accelerated::operations::swizzle::Spec &, const Spec &,
                                const Spec &) override {
    return nothing();
  }
  accelerated::operations::Function create(const accelerated::operations::rescale::Spec &, const Spec &,
                                const Spec &) override {
    return nothing();
  }
  accelerated::operations::Function create(const accelerated::operations::fixedConvolution2D::Spec &,
                                const Spec &, const Spec &) override {
    return nothing();
  }
  accelerated::operations::Function create(const accelerated::operations::pixelwiseAffineCombination::Spec &,
                                const Spec &, const Spec &) override {
    return nothing();
  }
  accelerated::operations::Function create(const accelerated::operations::channelwiseAffine::Spec &,
                                const Spec &, const Spec &) override {
    return nothing();
  }

 private:
  static accelerated::operations::Function nothing() {
    // Matches the signature of an n-ary operation, but reads no input and leaves the output image
    // as it was.
    return [](accelerated::Image **, int, accelerated::Image &) {
      return accelerated::Future::instantlyResolved();
    };
  }
};

// The factories of a processing context on a GPU back end.
struct GpuContext {
  std::unique_ptr<accelerated::Processor> processor = accelerated::Processor::createInstant();
  GpuImageFactory imageFactory;
  GpuOperationsFactory operationsFactory;
};

// A tracker image over a caller's grey matrix, offering only the pixels; the operations that
// need a processing context throw.
class FakeTrackerImage : public tracker::TrackerImage {
 public:
  // Copying the cv::Mat copies only its header, so the fake shares pixels with the caller's matrix
  // and sees later writes to them.
  explicit FakeTrackerImage(const cv::Mat &gray)
      : tracker::TrackerImage(gray.cols, gray.rows, 0),
        openCvImage(gray),
        image(accelerated::opencv::ref(openCvImage, true)) {}

  accelerated::Image &getImage() override { return *image; }
  const cv::Mat &getOpenCvImage() override { return openCvImage; }

  void findKeypoints(const std::vector<cv::Point2f> &, int, std::vector<cv::Point2f> &) override {
    unused();
  }
  void opticalFlow(tracker::TrackerImage &, const std::vector<cv::Point2f> &,
                   std::vector<cv::Point2f> &, std::vector<tracker::Feature::Status> &, bool,
                   int) override {
    unused();
  }
  void computeStereoDisparity(tracker::TrackerImage &) override { unused(); }
  // Answers false, in keeping with getStereoPointCloud, which throws: callers have to ask here
  // first.
  bool hasStereoPointCloud() override { return false; }
  const tracker::PointCloud &getStereoPointCloud() override { unused(); }
  float getDepth(const cv::Point2f &) override { return -1.f; }
  // Callers get a null pointer, not an exception, so they must check it before use.
  std::shared_ptr<const tracker::Camera> getCamera() override { return nullptr; }
  accelerated::Processor &getProcessor() override { unused(); }
  accelerated::Image::Factory &getImageFactory() override { unused(); }
  accelerated::operations::StandardFactory &getOperationsFactory() override { unused(); }
  void visualize(cv::Mat &, int) override { unused(); }

 private:
  // Being noreturn, it lets the members that return references consist of this call alone, with no
  // value to return.
  [[noreturn]] static void unused() { throw std::logic_error("not offered by the fake image"); }

  // Must be declared before image, which is initialized from this member and refers to it.
  cv::Mat openCvImage;
  std::unique_ptr<accelerated::cpu::Image> image;
};

}  // namespace testsupport

#endif
