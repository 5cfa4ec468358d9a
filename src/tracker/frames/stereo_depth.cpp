/*
 * Computes disparity for rectified image pairs with OpenCV's block matcher on the CPU and turns it
 * into distances, point clouds and debugging pictures. A disparity image filled by
 * computeDisparity is the input of the other operations, which read it with the same fixed-point
 * unit; those that need 3-D points also take the reprojection matrix from the caller. The frame
 * size and search range are fixed at construction, and images are checked against that size before
 * their pixels are touched. The matcher is the one piece of state that changes later.
 */
#include "tracker/frames/stereo_depth.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <opencv2/calib3d.hpp>

#include "commandline/parameters.hpp"
#include "image-arrays/cpu/image.hpp"
#include "image-arrays/opencv_adapter.hpp"

namespace tracker {
namespace {

using DataType = accelerated::ImageTypeSpec::DataType;

constexpr float DISPARITY_UNIT = 0.0625f;  // OpenCV stores disparities times 16
// OpenCV's block matcher accepts only odd block sizes, so that the block has a centre pixel.
constexpr int BLOCK_SIZE = 21;
// The matcher filters speckles only with a window size above 0, so this value is what turns the
// filter on; it then drops small blobs whose disparity differs from their surroundings.
constexpr int SPECKLE_WINDOW_SIZE = 500;
constexpr int SPECKLE_RANGE = 10;
constexpr std::uint8_t NO_DEPTH_GREY = 170;

// 32 per started 320 pixels of width, in the single precision the search range was tuned with.
int disparityRange(int width) {
  // For width 752 the product is 2.35, which rounds up to 3 and gives a range of 96. The result is
  // a multiple of 32 and so meets the matcher's demand for a multiple of 16.
  return int(std::ceil(float(width) * 0.1f * 0.03125f)) * 32;
}

// Clamping happens in floating point, so infinities and huge values never reach an integer
// conversion; NaN gives 0.
std::uint8_t toChannel(float value) {
  // Written as a negated comparison so that NaN takes this branch too.
  if (!(value > 0.0f)) return 0;
  if (value >= 255.0f) return 255;
  return std::uint8_t(value);
}

std::string sizeText(const accelerated::Image &image) {
  return std::to_string(image.width) + "x" + std::to_string(image.height);
}

class CpuStereoDepth : public StereoDepth {
 public:
  // The parameters are kept by reference and must outlive this object. Images come from a CPU
  // factory of its own, since every operation here works on host memory.
  CpuStereoDepth(int width, int height, const TrackerParameters &parameters)
      : parameters(parameters),
        width(width),
        height(height),
        imageFactory(accelerated::cpu::Image::createFactory()),
        numDisparities(disparityRange(width)) {}

  std::unique_ptr<accelerated::Image> createVisualizationImage() final {
    return imageFactory->create(width, height, 4, DataType::UINT8);
  }

  // A fresh image is all zeros, which reads as no depth at every pixel until computeDisparity
  // fills it.
  std::unique_ptr<accelerated::Image> createDisparityImage() final {
    return imageFactory->create(width, height, 1, DataType::INT16);
  }

  // Fills `disparity` in place. The matcher is created on the first call and kept, without any
  // locking, so calls on one object must not overlap.
  void computeDisparity(accelerated::Image &left, accelerated::Image &right,
                        accelerated::Image &disparity) final {
    requireFrameSize(left, "left image");
    requireFrameSize(right, "right image");
    requireDisparityImage(disparity);
    if (!matcher) {
      matcher = cv::StereoBM::create(numDisparities, BLOCK_SIZE);
      matcher->setSpeckleWindowSize(SPECKLE_WINDOW_SIZE);
      matcher->setSpeckleRange(SPECKLE_RANGE);
    }
    // The result lands in the caller's image only because its size and type already match what
    // OpenCV produces; otherwise OpenCV would allocate a new buffer for the Mat. Pixels without a
    // match are stored as -16, that is d = -1, which the readers' d < 1 tests reject.
    cv::Mat disparityMat = accelerated::opencv::ref(disparity);
    matcher->compute(accelerated::opencv::ref(left), accelerated::opencv::ref(right), disparityMat);
  }

  // Returns the Euclidean length of the reprojected point, not its depth along the optical axis,
  // so a pixel far from the image centre gives a larger value than its z.
  float getDepth(const Eigen::Matrix4d &reprojection, accelerated::Image &disparity,
                 const cv::Point2f &pixel) final {
    const accelerated::cpu::Image &image = accelerated::cpu::Image::castFrom(disparity);
    requireDisparityImage(image);
    // Truncation toward zero keeps (-1, 0) in column 0; NaN fails the tests.
    if (!(pixel.x > -1.0f && pixel.x < float(width) && pixel.y > -1.0f && pixel.y < float(height)))
      return -1.0f;
    const int x = int(pixel.x), y = int(pixel.y);
    const float d = image.get<std::int16_t>(x, y, 0) * DISPARITY_UNIT;
    // A stored 16 is d = 1 and passes; a stored 15 is 0.9375 and counts as no depth.
    if (d < 1.0f) return -1.0f;
    // A degenerate reprojection (all zeros when the pair was never rectified) has no depth.
    const float distance = reproject(reprojection.cast<float>(), x, y, d).norm();
    return std::isfinite(distance) ? distance : -1.0f;
  }

  void computePointCloud(const Eigen::Matrix4d &reprojection, accelerated::Image &disparity,
                         PointCloud &points) final {
    const accelerated::cpu::Image &image = accelerated::cpu::Image::castFrom(disparity);
    requireDisparityImage(image);
    // Clearing keeps the vector's capacity, so a reused cloud seldom needs to allocate.
    points.clear();
    // A stride of 0 would never advance.
    const int stride = int(std::max(
        1u, std::min(parameters.stereoPointCloudStride, unsigned(std::max(width, height)))));
    const float minDepth = parameters.stereoPointCloudMinDepth;
    // Comparing squares saves a square root for each point. The limit applies to the distance from
    // the camera centre rather than to z, and a point exactly at the limit is kept.
    const float minDepthSquared = minDepth * minDepth;
    const Eigen::Matrix4f q = reprojection.cast<float>();
    for (int y = 0; y < height; y += stride) {
      for (int x = 0; x < width; x += stride) {
        const float d = image.get<std::int16_t>(x, y, 0) * DISPARITY_UNIT;
        if (d < 1.0f) continue;
        const Eigen::Vector3f point = reproject(q, x, y, d);
        // The finiteness test is needed in its own right: a NaN norm would make the distance
        // comparison false and let the point through.
        if (!point.allFinite() || minDepthSquared > point.squaredNorm()) continue;
        points.push_back(point);
      }
    }
  }

  // Colours each pixel by its disparity relative to the search range. With a range of 64, d = 32
  // gives v = 8160 and the channels 127, 191 and 255.
  void visualizeDisparity(accelerated::Image &disparity, accelerated::Image &output) final {
    const accelerated::cpu::Image &source = accelerated::cpu::Image::castFrom(disparity);
    requireDisparityImage(source);
    accelerated::cpu::Image &target = accelerated::cpu::Image::castFrom(output);
    requireVisualizationImage(target);
    // Near points (large disparity) saturate channel 2 first, channel 0 at the full range.
    const float third = float(numDisparities / 3.0);
    const float twoThirds = 2.0f * third, full = 3.0f * third;
    for (int y = 0; y < height; ++y) {
      // Rows are stepped by the target's own row size because the target may be larger than the
      // frame; only its top left width x height pixels are written.
      std::uint8_t *row = target.getDataRaw() + std::size_t(y) * target.bytesPerRow();
      for (int x = 0; x < width; ++x) {
        const float d = source.get<std::int16_t>(x, y, 0) * DISPARITY_UNIT;
        const float v = 255.0f * d;
        std::uint8_t *pixel = row + 4 * x;
        if (d <= 0.0f) {
          setColour(pixel, NO_DEPTH_GREY, NO_DEPTH_GREY, NO_DEPTH_GREY);
        } else if (d < 1.0f) {
          // Positive disparities below one pixel, which the depth functions reject, get one fixed
          // colour that sets them apart from the scale.
          setColour(pixel, 0, 0, 255);
        } else {
          setColour(pixel, toChannel(v / full), toChannel(v / twoThirds), toChannel(v / third));
        }
      }
    }
  }

  // Colours each pixel by its z coordinate. Unlike getDepth, it applies no d >= 1 test and lets
  // the sign of z decide. With z = 10, v is 2550 and the channels become 63, 95 and 191.
  void visualizeDepth(const Eigen::Matrix4d &reprojection, accelerated::Image &disparity,
                      accelerated::Image &output) final {
    const accelerated::cpu::Image &source = accelerated::cpu::Image::castFrom(disparity);
    requireDisparityImage(source);
    accelerated::cpu::Image &target = accelerated::cpu::Image::castFrom(output);
    requireVisualizationImage(target);
    // With Q in metres, channel 2 saturates from 13.3 m, channel 1 from 26.7 m, channel 0 at 40.
    const float near = 40.0f / 3.0f, middle = 80.0f / 3.0f, far = 40.0f;
    for (int y = 0; y < height; ++y) {
      std::uint8_t *row = target.getDataRaw() + std::size_t(y) * target.bytesPerRow();
      for (int x = 0; x < width; ++x) {
        const double d = source.get<std::int16_t>(x, y, 0) * DISPARITY_UNIT;
        // Only the Z and W rows of Q (x, y, d, 1) are worked out, since x and y of the point are
        // not shown.
        const double zRow = reprojection(2, 0) * x + reprojection(2, 1) * y +
                            reprojection(2, 2) * d + reprojection(2, 3);
        const double wRow = reprojection(3, 0) * x + reprojection(3, 1) * y +
                            reprojection(3, 2) * d + reprojection(3, 3);
        // A zero W row under a positive Z row gives infinity, which passes the tests below and
        // saturates all three channels.
        const float z = float(zRow / wRow);
        const float v = 255.0f * z;
        std::uint8_t *pixel = row + 4 * x;
        if (!(z > 0.0f)) {  // also NaN, from a zero disparity with a zero W row
          setColour(pixel, NO_DEPTH_GREY, NO_DEPTH_GREY, NO_DEPTH_GREY);
        } else if (z < 1.0f) {
          setColour(pixel, 0, 0, 255);
        } else {
          setColour(pixel, toChannel(v / far), toChannel(v / middle), toChannel(v / near));
        }
      }
    }
  }

 private:
  // Applies Q and divides by the homogeneous coordinate. A zero h.w() gives infinities or NaN
  // instead of an error, so callers must test the result for finiteness, as getDepth and
  // computePointCloud do.
  static Eigen::Vector3f reproject(const Eigen::Matrix4f &q, int x, int y, float d) {
    const Eigen::Vector4f h = q * Eigen::Vector4f(float(x), float(y), d, 1.0f);
    return h.head<3>() / h.w();
  }

  static void setColour(std::uint8_t *pixel, std::uint8_t c0, std::uint8_t c1, std::uint8_t c2) {
    pixel[0] = c0;
    pixel[1] = c1;
    pixel[2] = c2;
    // Full alpha keeps the picture opaque in four-channel viewers.
    pixel[3] = 255;
  }

  void requireFrameSize(const accelerated::Image &image, const char *role) const {
    if (image.width != width || image.height != height)
      throw std::invalid_argument(std::string("stereo depth: ") + role + " is " + sizeText(image) +
                                  ", expected " + std::to_string(width) + "x" +
                                  std::to_string(height));
  }

  // The pixel loops read the image as std::int16_t without further checks, so this must run before
  // the first read.
  void requireDisparityImage(const accelerated::Image &image) const {
    requireFrameSize(image, "disparity image");
    if (image.channels != 1 || image.dataType != DataType::INT16)
      throw std::invalid_argument("stereo depth: disparity image must have one INT16 channel");
  }

  // Accepts a larger image than the frame, unlike requireFrameSize, because the drawing loops
  // follow the target's own row size.
  void requireVisualizationImage(const accelerated::Image &image) const {
    if (image.channels != 4 || image.bytesPerChannel() != 1 || image.width < width ||
        image.height < height)
      throw std::invalid_argument(
          "stereo depth: visualization needs a four-channel 8-bit image of at least " +
          std::to_string(width) + "x" + std::to_string(height) + ", got " + sizeText(image));
  }

  // Read afresh on every computePointCloud call, so a changed stride or minimum depth takes effect
  // on the next cloud.
  const TrackerParameters &parameters;
  const int width;
  const int height;
  const std::unique_ptr<accelerated::Image::Factory> imageFactory;
  const int numDisparities;
  // Null until the first computeDisparity.
  cv::Ptr<cv::StereoBM> matcher;
};

}  // namespace

StereoDepth::~StereoDepth() = default;

std::unique_ptr<StereoDepth> StereoDepth::create(int width, int height,
                                                 const TrackerParameters &parameters) {
  return std::make_unique<CpuStereoDepth>(width, height, parameters);
}

}  // namespace tracker
