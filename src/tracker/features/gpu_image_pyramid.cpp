/*
 * Computes image pyramids with Scharr gradients by submitting image operations to a processor, and
 * copies them into OpenCV matrices on request. A build takes a pyramid from a pool, puts the
 * caller's frame at level 0 and submits the operations that fill the smaller levels and then the
 * gradients. A request for OpenCV matrices goes from the pyramid back to its builder for the
 * packing operations, then packs, reads back and waits for the last read. Scratch images, packing
 * outputs and the debug picture belong to the builder's side and are shared by its pyramids, so
 * results rely on operations running in the order they were submitted.
 */
#include "tracker/features/gpu_image_pyramid.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "commandline/parameters.hpp"
#include "image-arrays/function.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "image-arrays/standard_ops.hpp"
#include "tracker/camera/gpu_operations.hpp"
#include "tracker/features/image_pyramid.hpp"
#include "tracker/features/operation_builders.hpp"
#include "util/allocator.hpp"
#include "util/logging.hpp"

namespace tracker {
namespace {

using Byte = accelerated::FixedPoint<std::uint8_t>;
using DataType = accelerated::ImageTypeSpec::DataType;
using Images = std::vector<std::shared_ptr<accelerated::Image>>;
namespace ops = accelerated::operations;

// A fixed-point pixel reads as its byte / 255 (in single precision); this factor turns the
// derivatives back to the 0..255 scale. It is the largest float below 255.
constexpr double BYTE_SCALE = 1.0f / (1.0f / 255.0f);
// Derivative view: 0.5 + 0.09375 / 255 per unit around middle grey.
constexpr double DERIVATIVE_VIEW_SCALE = float(0.09375 * double(1.0f / 255.0f));

// Texture settings of pool images: mirrored borders; levels are sampled between pixels by the
// optical flow, gradients at pixels.
constexpr int MIRROR_BORDER = 3;
constexpr int LINEAR_SAMPLING = 2;
constexpr int NEAREST_SAMPLING = 1;

}  // namespace

std::vector<cv::Size> pyramidLevelSizes(int width, int height, int maxLevel) {
  std::vector<cv::Size> sizes;
  for (int n = 0; n <= maxLevel; ++n) {
    sizes.emplace_back(width, height);
    // An odd last column or row is lost: 45 x 31 is followed by 22 x 15, 11 x 7 and 5 x 3. The
    // halving has no lower limit, so maxLevel must suit the frame; a width of 4 gives 4, 2, 1 and
    // then 0.
    width /= 2;
    height /= 2;
  }
  return sizes;
}

// The step from one level to the next as two one-dimensional passes. The intermediate image is
// scratch space that each run overwrites, and every step has its own because the sizes differ.
struct PyramidOperations::DownsampleOps {
  ops::Function horizontal;  // level n to intermediate
  ops::Function vertical;    // intermediate to level n + 1
  std::shared_ptr<accelerated::Image> intermediate;
};

// Derivatives of one level. The x and y images are scratch space of the level's size, overwritten
// by each run, so the merge has to be submitted before another run writes to them.
struct PyramidOperations::GradientOps {
  ops::Function derivativeX;
  ops::Function derivativeY;
  ops::Function merge;  // imageX, imageY to the two-channel gradient
  std::shared_ptr<accelerated::Image> imageX;
  std::shared_ptr<accelerated::Image> imageY;
};

// Fills maxLevel + 1 gradient entries but only maxLevel downsampling entries, since the last level
// has no successor; with maxLevel 0 nothing is downsampled.
PyramidOperations::PyramidOperations(int width, int height, int maxLevel,
                                     accelerated::Image::Factory &imageFactory,
                                     ops::StandardFactory &operationsFactory) {
  const accelerated::ImageTypeSpec levelSpec = imageFactory.getSpec<Byte, 1>();
  const accelerated::ImageTypeSpec derivativeSpec = imageFactory.getSpec<std::int16_t, 1>();
  const accelerated::ImageTypeSpec gradientSpec = imageFactory.getSpec<std::int16_t, 2>();
  // The weights sum to 16 and are scaled by 0.0625, so a flat area keeps its value: five pixels of
  // 100 give 1600 * 0.0625 = 100.
  const std::vector<std::vector<double>> binomial = {{1, 4, 6, 4, 1}};
  const std::vector<std::vector<double>> binomialColumn = {{1}, {4}, {6}, {4}, {1}};
  // Correlation kernels: positive where the intensity grows to the right, or downwards.
  const std::vector<std::vector<double>> scharrX = {{-3, 0, 3}, {-10, 0, 10}, {-3, 0, 3}};
  const std::vector<std::vector<double>> scharrY = {{-3, -10, -3}, {0, 0, 0}, {3, 10, 3}};

  const std::vector<cv::Size> sizes = pyramidLevelSizes(width, height, maxLevel);
  for (std::size_t n = 0; n < sizes.size(); ++n) {
    const cv::Size size = sizes[n];
    // The operations depend on the element types only: built once, shared by all levels.
    if (n + 1 < sizes.size()) {
      auto downsample = std::make_unique<DownsampleOps>();
      // Only the width is halved here, as the horizontal pass steps by two columns and the
      // vertical pass later by two rows: 640 x 480 becomes 320 x 480, then 320 x 240. The rounding
      // must match pyramidLevelSizes, because the vertical pass writes into an image of that size.
      downsample->intermediate = imageFactory.create<Byte, 1>(size.width / 2, size.height);
      if (downsampleOps.empty()) {
        downsample->horizontal = buildMirroredConvolution(operationsFactory, binomial, 0.0625,
                                                          levelSpec, levelSpec, 2, 1);
        downsample->vertical = buildMirroredConvolution(operationsFactory, binomialColumn, 0.0625,
                                                        levelSpec, levelSpec, 1, 2);
      } else {
        downsample->horizontal = downsampleOps.back()->horizontal;
        downsample->vertical = downsampleOps.back()->vertical;
      }
      downsampleOps.push_back(std::move(downsample));
    }
    auto gradient = std::make_unique<GradientOps>();
    gradient->imageX = imageFactory.create<std::int16_t, 1>(size.width, size.height);
    gradient->imageY = imageFactory.create<std::int16_t, 1>(size.width, size.height);
    if (gradientOps.empty()) {
      // The positive Scharr weights sum to 16, so on the 0..255 scale a derivative lies within
      // -4080..4080 and fits the signed 16-bit output. A ramp rising by 1 per pixel gives 16 * 2 =
      // 32.
      gradient->derivativeX = buildMirroredConvolution(operationsFactory, scharrX, BYTE_SCALE,
                                                       levelSpec, derivativeSpec);
      gradient->derivativeY = buildMirroredConvolution(operationsFactory, scharrY, BYTE_SCALE,
                                                       levelSpec, derivativeSpec);
      ops::pixelwiseAffineCombination::Spec merge;
      merge.factory = &operationsFactory;
      // One matrix per input, with a row per output channel: the first puts x into channel 0, the
      // second puts y into channel 1. For x = 32 and y = -7 the merged pixel is (32, -7).
      merge.linear = {{{1}, {0}}, {{0}, {1}}};
      gradient->merge = merge.build(derivativeSpec, gradientSpec);
    } else {
      gradient->derivativeX = gradientOps.back()->derivativeX;
      gradient->derivativeY = gradientOps.back()->derivativeY;
      gradient->merge = gradientOps.back()->merge;
    }
    gradientOps.push_back(std::move(gradient));
  }
}

// Defined here, where the nested structs are complete; the unique_ptr members could not delete
// them from the header, which only declares them.
PyramidOperations::~PyramidOperations() = default;

// Both vectors need an entry for each level, or at() throws std::out_of_range after part of the
// work may have been submitted. Although const, each call writes to the shared scratch images, so
// the submissions of two calls must not interleave.
void PyramidOperations::run(const Images &levels, const Images &gradients) const {
  // All downsampling before any gradient; the processor keeps the order.
  for (std::size_t n = 0; n < downsampleOps.size(); ++n) {
    const DownsampleOps &downsample = *downsampleOps[n];
    // For n above 0 this reads the level that the previous round wrote, so the rounds cannot be
    // reordered.
    ops::callUnary(downsample.horizontal, *levels.at(n), *downsample.intermediate);
    ops::callUnary(downsample.vertical, *downsample.intermediate, *levels.at(n + 1));
  }
  for (std::size_t n = 0; n < gradientOps.size(); ++n) {
    const GradientOps &gradient = *gradientOps[n];
    ops::callUnary(gradient.derivativeX, *levels.at(n), *gradient.imageX);
    ops::callUnary(gradient.derivativeY, *levels.at(n), *gradient.imageY);
    ops::callBinary(gradient.merge, *gradient.imageX, *gradient.imageY, *gradients.at(n));
  }
}

namespace {

// Opening of both read-back shaders up to main's body: `rel` is the output pixel's position
// in the unpadded source, outside 0..1 in the border.
std::string readbackShaderStart(int padding, const char *functions) {
  // The added half pixel puts rel on a pixel centre, so linear sampling returns that pixel
  // unblended. With padding 10 and a source 100 wide, output column 10 gives 0.5 / 100 = 0.005,
  // the centre of source column 0, while column 0 gives -9.5 / 100 = -0.095, which the source
  // texture's border mode resolves. The helper functions come before main because GLSL needs them
  // declared before use.
  return "const ivec2 PADDING = ivec2(" + std::to_string(padding) + ");\n" + functions +
         "void main() {\n"
         "  ivec2 coord = ivec2(v_texCoord * vec2(u_outSize));\n"
         "  ivec2 unpadded = coord - PADDING;\n"
         "  ivec2 unpaddedSize = ivec2(u_outSize) - 2 * PADDING;\n"
         "  vec2 rel = (vec2(unpadded) + vec2(0.5)) / vec2(unpaddedSize);\n";
}

}  // namespace

std::string levelReadbackShader(int padding) {
  return readbackShaderStart(padding, "") +
         "  outValue = texture(u_texture, rel).x;\n"
         "}\n";
}

std::string gradientReadbackShader(int padding) {
  // Masking to 16 bits first makes the shifted high byte non-negative for negative input. For -300
  // the bits are 0xFED4, giving the bytes 212 and 254; dividing by 255 cancels the scaling that an
  // 8-bit normalised output applies when it is written.
  const char *encoder =
      "vec2 encodeInt16(int val) {\n"
      "  int bits = val & 0xFFFF;\n"
      "  return vec2(float(bits & 0xFF), float(bits >> 8)) / 255.0;\n"
      "}\n";
  return readbackShaderStart(padding, encoder) +
         "  ivec2 out16 = texture(u_texture, rel).xy;\n"
         "  outValue = vec4(encodeInt16(out16.x), encodeInt16(out16.y));\n"
         "}\n";
}

namespace {

// Declared early because the pyramid points to its builder, while getOpenCvPyramid, which needs
// the full class, is defined after it.
class GpuPyramidBuilder;

// A pooled result that is used for one frame after another. Its images from level 1 on, its
// gradients and its read-back buffers stay with it, while build replaces level 0.
class GpuImagePyramid : public ImagePyramid {
 public:
  // A negative level becomes a huge index in the cast, so at() throws std::out_of_range for it
  // just as for one past the end.
  accelerated::Image &getLevel(int level) const final { return *levels.at(std::size_t(level)); }
  accelerated::Image &getGradient(int level) const final {
    return *gradients.at(std::size_t(level));
  }
  // Packs every level and gradient, reads them back into bordered buffers made at the first
  // call and returns views into them; matrices handed out before show the new content.
  const std::vector<cv::Mat> &getOpenCvPyramid() const final;

  Images levels;  // entry 0 is the frame of the last build
  Images gradients;
  // Not owned, and null until build sets it. getOpenCvPyramid dereferences it, so that call needs
  // a built pyramid whose builder is still alive.
  GpuPyramidBuilder *builder = nullptr;  // the builder of the last build

 private:
  // Level n is at index 2n and its gradient at 2n + 1, the interleaved layout that OpenCV's
  // pyramidal Lucas-Kanade functions use for pyramids with derivatives. Both vectors are mutable
  // because a const call fills them, so calls on one pyramid must not overlap.
  mutable std::vector<cv::Mat> openCvLevels;
  mutable std::vector<cv::Mat> paddedBuffers;
};

// Packing of one image for read-back.
struct ReadbackOp {
  std::shared_ptr<accelerated::Image> output;
  ops::Function op;
  // Size of the image without its border; the output is larger by the padding on each side.
  int width;
  int height;
  int padding;
};

// One packing operation per level and one per gradient, indexed by level. Their output images are
// reused by every pyramid of the builder, so each read must be submitted before the next packing
// into the same output.
struct ReadbackOps {
  std::vector<std::unique_ptr<ReadbackOp>> levels;
  std::vector<std::unique_ptr<ReadbackOp>> gradients;
};

class GpuPyramidBuilder : public PyramidBuilder {
 public:
  GpuPyramidBuilder(int width, int height, accelerated::Image::Factory &imageFactory,
                    ops::StandardFactory &operationsFactory, const TrackerParameters &parameters)
      : parameters(parameters),
        imageFactory(imageFactory),
        operationsFactory(operationsFactory),
        levelSizes(pyramidLevelSizes(width, height, parameters.pyrLKMaxLevel)),
        pyramidPool(util::POOL_GROW_BY, util::POOL_MAX_SIZE, [this] { return makePyramid(); }),
        operations(width, height, parameters.pyrLKMaxLevel, imageFactory, operationsFactory) {
    for (std::size_t n = 0; n < levelSizes.size(); ++n) {
      const cv::Size size = levelSizes[n];
      // Level 0 is always the caller's frame.
      levelImagePools.push_back(
          n == 0 ? nullptr : makeImagePool(size, 1, DataType::UFIXED8, LINEAR_SAMPLING));
      gradientImagePools.push_back(makeImagePool(size, 2, DataType::INT16, NEAREST_SAMPLING));
    }
  }

  // The image must have the size and the one-channel byte type that the operations were built for.
  // The returned pyramid may still be waiting for its contents, which is fine for operations
  // submitted later to the same processor.
  std::shared_ptr<ImagePyramid> build(std::shared_ptr<accelerated::Image> image) final {
    std::shared_ptr<GpuImagePyramid> pyramid =
        pyramidPool.acquireOrMakeUnpooled("image pyramids", util::HELD_BY_FRAME_RECORDS);
    // Takes the place of the frame from the pyramid's former use. With a negative pyrLKMaxLevel
    // there is no entry 0 and at() throws std::out_of_range.
    pyramid->levels.at(0) = std::move(image);
    operations.run(pyramid->levels, pyramid->gradients);
    pyramid->builder = this;
    return pyramid;
  }

  accelerated::Future visualize(const ImagePyramid &pyramid, cv::Mat &output) final {
    // Throws std::bad_cast for a pyramid of another implementation.
    accelerated::Image &picture = draw(dynamic_cast<const GpuImagePyramid &>(pyramid));
    if (output.empty()) output.create(picture.height, picture.width, CV_8UC4);
    // The copy checks that output has the picture's size and type.
    return accelerated::opencv::ref(output, true)->copyFrom(picture);
  }

  // Made at the first call, for the first read-back of any of the builder's pyramids.
  const ReadbackOps &readbackOperations() {
    if (readbackOps) return *readbackOps;
    // The border is as wide as the tracking window because OpenCV's Lucas-Kanade tracker reads
    // windows that reach past the image edge.
    const int padding = parameters.pyrLKWindowSize;
    const std::string levelShader = levelReadbackShader(padding);
    const std::string gradientShader = gradientReadbackShader(padding);
    auto readback = std::make_unique<ReadbackOps>();
    for (const cv::Size &size : levelSizes) {
      readback->levels.push_back(makeReadbackOp(size, imageFactory.getSpec<Byte, 1>(), 1,
                                                levelShader));
      // Two 16-bit channels take four bytes, hence four 8-bit output channels; the packed pixel is
      // then as large as a CV_16SC2 pixel.
      readback->gradients.push_back(makeReadbackOp(size, imageFactory.getSpec<std::int16_t, 2>(),
                                                   4, gradientShader));
    }
    // Stored only once complete, so an exception while making an operation leaves the member null
    // and the next call starts again.
    readbackOps = std::move(readback);
    return *readbackOps;
  }

 private:
  std::unique_ptr<util::ObjectPool<accelerated::Image>> makeImagePool(cv::Size size, int channels,
                                                                      DataType dataType,
                                                                      int sampling) {
    // The lambda's reference binds to the factory object itself and not to this local name, so the
    // pool can call it after this function has returned.
    accelerated::Image::Factory &factory = imageFactory;
    return std::make_unique<util::ObjectPool<accelerated::Image>>(
        util::POOL_GROW_BY, util::POOL_MAX_SIZE, [&factory, size, channels, dataType, sampling] {
          std::unique_ptr<accelerated::Image> image =
              factory.create(size.width, size.height, channels, dataType);
          gpuOnlyImageOperation(*image, MIRROR_BORDER);
          abortNoGpuSupport(*image, sampling);
          return image;
        });
  }

  // A pyramid keeps the pool images it was made with for its whole life. The image pools fill
  // with the pyramid pool, and a pyramid made outside that pool gets images made outside them.
  std::unique_ptr<GpuImagePyramid> makePyramid() {
    auto pyramid = std::make_unique<GpuImagePyramid>();
    for (std::size_t n = 0; n < levelSizes.size(); ++n) {
      // The null placeholder keeps entry n at level n until build puts the frame in.
      pyramid->levels.push_back(levelImagePools[n]
                                    ? levelImagePools[n]->acquireOrMakeUnpooled(
                                          "pyramid level images", util::HELD_BY_FRAME_RECORDS)
                                    : nullptr);
      pyramid->gradients.push_back(gradientImagePools[n]->acquireOrMakeUnpooled(
          "pyramid gradient images", util::HELD_BY_FRAME_RECORDS));
    }
    return pyramid;
  }

  std::unique_ptr<ReadbackOp> makeReadbackOp(cv::Size size, const accelerated::ImageTypeSpec &input,
                                             int packedChannels, const std::string &shader) {
    auto readback = std::make_unique<ReadbackOp>();
    readback->width = size.width;
    readback->height = size.height;
    readback->padding = parameters.pyrLKWindowSize;
    // With a window of 21, a 640 x 480 level is packed into 682 x 522.
    readback->output =
        imageFactory.create(size.width + 2 * readback->padding, size.height + 2 * readback->padding,
                            packedChannels, DataType::UFIXED8);
    readback->op = createGpuShaderOperation(operationsFactory, shader, {input},
                                            imageFactory.getSpec(packedChannels, DataType::UFIXED8));
    return readback;
  }

  // Level 0 with every smaller level nested in the top-left corner of the one before, as
  // opaque grey, and the level-1 gradients below level 1.
  accelerated::Image &draw(const GpuImagePyramid &pyramid) {
    if (!visualizationImage) {
      const cv::Size size = levelSizes.at(0);
      visualizationImage = imageFactory.create<Byte, 4>(size.width, size.height);
      const accelerated::ImageTypeSpec pictureSpec = imageFactory.getSpec<Byte, 4>();
      const double s = DERIVATIVE_VIEW_SCALE;
      // The first channel stays at 0.5, the second shows x, the third y, and the fourth is opaque.
      // A derivative of 680 adds 0.25 and shows as 0.75; the range ends are reached at -1360 and
      // 1360.
      gradientVisualizationOp =
          buildPixelwiseAffine(operationsFactory, {{0, 0}, {s, 0}, {0, s}, {0, 0}},
                               {0.5, 0.5, 0.5, 1}, imageFactory.getSpec<std::int16_t, 2>(),
                               pictureSpec);
      levelVisualizationOp =
          buildPixelwiseAffine(operationsFactory, {{1}, {1}, {1}, {0}}, {0, 0, 0, 1},
                               imageFactory.getSpec<Byte, 1>(), pictureSpec);
    }
    // The regions of the last drawing were kept alive until now for the operations.
    visualizationRegions.clear();
    // Larger levels go first, as each smaller one is drawn over the corner of those before it; in
    // reverse order level 0 would cover them all.
    for (std::size_t n = 0; n < levelSizes.size(); ++n) {
      const cv::Size size = levelSizes[n];
      visualizationRegions.push_back(
          visualizationImage->createRegionReference(0, 0, size.width, size.height));
      ops::callUnary(levelVisualizationOp, *pyramid.levels.at(n), *visualizationRegions.back());
    }
    // Drawing needs at least two levels, otherwise at() throws std::out_of_range. For a 640 x 480
    // frame this gradient fills 320 x 240 from row 240 down, over the lower left of level 0.
    accelerated::Image &levelOneGradient = *pyramid.gradients.at(1);
    const cv::Size size = levelSizes.at(1);
    visualizationRegions.push_back(
        visualizationImage->createRegionReference(0, size.height, size.width, size.height));
    ops::callUnary(gradientVisualizationOp, levelOneGradient, *visualizationRegions.back());
    return *visualizationImage;
  }

  const TrackerParameters &parameters;
  accelerated::Image::Factory &imageFactory;
  ops::StandardFactory &operationsFactory;
  const std::vector<cv::Size> levelSizes;
  // Declared before pyramidPool and so destroyed after it: the image pools still exist while the
  // pooled pyramids let go of their images.
  std::vector<std::unique_ptr<util::ObjectPool<accelerated::Image>>> levelImagePools;
  std::vector<std::unique_ptr<util::ObjectPool<accelerated::Image>>> gradientImagePools;
  util::ObjectPool<GpuImagePyramid> pyramidPool;
  PyramidOperations operations;
  std::unique_ptr<ReadbackOps> readbackOps;
  std::shared_ptr<accelerated::Image> visualizationImage;
  Images visualizationRegions;
  ops::Function gradientVisualizationOp;
  ops::Function levelVisualizationOp;
};

const std::vector<cv::Mat> &GpuImagePyramid::getOpenCvPyramid() const {
  const ReadbackOps &readback = builder->readbackOperations();
  const std::size_t count = readback.levels.size() + readback.gradients.size();
  openCvLevels.resize(count);
  paddedBuffers.resize(count);
  const auto readInto = [this](const ReadbackOp &packing, accelerated::Image &source,
                               std::size_t index, int type) {
    // The read below is submitted right after this packing, before another pyramid can overwrite
    // the shared output.
    ops::callUnary(packing.op, source, *packing.output);
    cv::Mat &buffer = paddedBuffers[index];
    if (buffer.empty()) {
      const int p = packing.padding;
      buffer.create(packing.height + 2 * p, packing.width + 2 * p, type);
      // The view shares the buffer's memory and leaves the border around it. The buffer is created
      // once, with rows given first, so later reads land at the same address and existing views
      // stay valid.
      openCvLevels[index] = buffer(cv::Rect(p, p, packing.width, packing.height));
    }
    // Raw bytes can go straight in because a freshly created matrix has no gaps between its rows.
    return packing.output->readRaw(buffer.data);
  };
  accelerated::Future lastReadback;
  for (std::size_t n = 0; n < readback.levels.size(); ++n) {
    readInto(*readback.levels[n], *levels.at(n), 2 * n, CV_8UC1);
    lastReadback = readInto(*readback.gradients[n], *gradients.at(n), 2 * n + 1, CV_16SC2);
  }
  // A pyramid without levels (negative pyrLKMaxLevel) has nothing to wait for.
  QUILVANE_CHECK(!readback.levels.empty(), "src/tracker/image_pyramid_gpu:249");
  // Earlier read-backs were submitted before this one and are complete with it.
  lastReadback.wait();
  return openCvLevels;
}

}  // namespace

// The builder keeps references to both factories and the parameters, so these must outlive it.
// Level sizes are fixed here; a later change of pyrLKMaxLevel does not reach an existing builder.
std::unique_ptr<PyramidBuilder> createGpuPyramidBuilder(
    int width, int height, accelerated::Image::Factory &imageFactory,
    ops::StandardFactory &operationsFactory, const TrackerParameters &parameters) {
  return std::make_unique<GpuPyramidBuilder>(width, height, imageFactory, operationsFactory,
                                             parameters);
}

}  // namespace tracker
