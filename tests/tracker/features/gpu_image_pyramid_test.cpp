#include "tracker/features/gpu_image_pyramid.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "../tracker_test_support.hpp"

namespace {

using Images = std::vector<std::shared_ptr<accelerated::Image>>;
using Byte = accelerated::FixedPoint<std::uint8_t>;

// Levels and gradients go through fixed-point and truncating integer stores, OpenCV rounds
// integer sums: the two agree within one unit at each stage.
constexpr double ROUNDING = 1.0;

TEST(GpuPyramidLevelSizes, HalveRoundingDown) {
  struct Case {
    int width, height, maxLevel;
    std::vector<cv::Size> sizes;
  };
  const std::vector<Case> cases = {
      {640, 480, 3, {{640, 480}, {320, 240}, {160, 120}, {80, 60}}},
      {641, 481, 3, {{641, 481}, {320, 240}, {160, 120}, {80, 60}}},
      {5, 3, 2, {{5, 3}, {2, 1}, {1, 0}}},
      {640, 480, 0, {{640, 480}}},
      {640, 480, -1, {}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(tracker::pyramidLevelSizes(c.width, c.height, c.maxLevel), c.sizes)
        << c.width << "x" << c.height << " up to level " << c.maxLevel;
  }
}

// The standard-operation graph of the GPU pyramid, run on host memory.
class GpuPyramidGraphTest : public ::testing::Test {
 protected:
  // Runs the graph on `frame` and returns the level and gradient matrices.
  void run(const cv::Mat &frame, int maxLevel) {
    tracker::PyramidOperations operations(frame.cols, frame.rows, maxLevel, *host.imageFactory,
                                          *host.operationsFactory);
    Images levelImages, gradientImages;
    levels.clear();
    gradients.clear();
    for (const cv::Size &size : tracker::pyramidLevelSizes(frame.cols, frame.rows, maxLevel)) {
      levels.push_back(levels.empty() ? frame : cv::Mat(size, CV_8UC1, cv::Scalar::all(0)));
      gradients.emplace_back(size, CV_16SC2, cv::Scalar::all(0));
      levelImages.push_back(accelerated::opencv::ref(levels.back(), true));
      gradientImages.push_back(accelerated::opencv::ref(gradients.back()));
    }
    operations.run(levelImages, gradientImages);
  }

  testsupport::HostContext host;
  std::vector<cv::Mat> levels;
  std::vector<cv::Mat> gradients;
};

// OpenCV's Scharr derivatives of an 8-bit image with reflect-101 borders, as two channels.
cv::Mat scharrGradient(const cv::Mat &level) {
  cv::Mat dx, dy, gradient;
  cv::Scharr(level, dx, CV_16S, 1, 0, 1, 0, cv::BORDER_REFLECT_101);
  cv::Scharr(level, dy, CV_16S, 0, 1, 1, 0, cv::BORDER_REFLECT_101);
  cv::merge(std::vector<cv::Mat>{dx, dy}, gradient);
  return gradient;
}

TEST_F(GpuPyramidGraphTest, MatchesTheOpenCvPyramidStageByStage) {
  for (const cv::Size size : {cv::Size(320, 240), cv::Size(161, 121)}) {
    SCOPED_TRACE(testing::Message() << size);
    const cv::Mat frame = testsupport::texturedImage(size.width, size.height, 5, 3);
    run(frame, 3);
    ASSERT_EQ(levels.size(), 4u);
    for (std::size_t n = 0; n < levels.size(); ++n) {
      SCOPED_TRACE(testing::Message() << "level " << n);
      if (n > 0) {
        // Each level from the one before it, as cv::pyrDown with the sizes rounded down.
        cv::Mat expected;
        cv::pyrDown(levels[n - 1], expected, levels[n].size(), cv::BORDER_REFLECT_101);
        EXPECT_LE(cv::norm(levels[n], expected, cv::NORM_INF), ROUNDING);
      }
      EXPECT_LE(cv::norm(gradients[n], scharrGradient(levels[n]), cv::NORM_INF), ROUNDING);
    }
  }

  // Where the sizes agree, against the CPU path itself: the layout of
  // cv::buildOpticalFlowPyramid with derivatives.
  const cv::Mat frame = testsupport::texturedImage(320, 240, 5, 3);
  run(frame, 3);
  std::vector<cv::Mat> cpu;
  ASSERT_EQ(cv::buildOpticalFlowPyramid(frame, cpu, cv::Size(9, 9), 3, true,
                                        cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, true),
            3);
  EXPECT_LE(cv::norm(gradients[0], cpu[1], cv::NORM_INF), ROUNDING);
  EXPECT_LE(cv::norm(levels[1], cpu[2], cv::NORM_INF), ROUNDING);
  for (std::size_t n = 1; n < levels.size(); ++n) {
    // Rounding may add up over the levels, but stays small.
    EXPECT_LE(cv::norm(levels[n], cpu[2 * n], cv::NORM_INF), n * ROUNDING) << n;
    EXPECT_EQ(gradients[n].size(), cpu[2 * n + 1].size());
  }
}

TEST_F(GpuPyramidGraphTest, UniformFrameGivesUniformLevelsAndZeroGradients) {
  run(cv::Mat(121, 161, CV_8UC1, cv::Scalar::all(173)), 3);
  for (std::size_t n = 0; n < levels.size(); ++n) {
    SCOPED_TRACE(testing::Message() << "level " << n);
    EXPECT_EQ(cv::norm(levels[n], cv::Mat(levels[n].size(), CV_8UC1, cv::Scalar::all(173)),
                       cv::NORM_INF),
              0.0);
    // Borders included: they mirror the image.
    EXPECT_EQ(cv::countNonZero(gradients[n].reshape(1)), 0);
  }
}

TEST(GpuPyramidReadback, ShaderTextsPackWithTheWindowAsBorder) {
  EXPECT_EQ(tracker::levelReadbackShader(31),
            "const ivec2 PADDING = ivec2(31);\n"
            "void main() {\n"
            "  ivec2 coord = ivec2(v_texCoord * vec2(u_outSize));\n"
            "  ivec2 unpadded = coord - PADDING;\n"
            "  ivec2 unpaddedSize = ivec2(u_outSize) - 2 * PADDING;\n"
            "  vec2 rel = (vec2(unpadded) + vec2(0.5)) / vec2(unpaddedSize);\n"
            "  outValue = texture(u_texture, rel).x;\n"
            "}\n");
  const std::string gradient = tracker::gradientReadbackShader(9);
  EXPECT_EQ(gradient.rfind("const ivec2 PADDING = ivec2(9);\nvec2 encodeInt16(int val) {\n", 0),
            0u);
  EXPECT_NE(gradient.find("}\nvoid main() {\n"), std::string::npos);
  EXPECT_NE(gradient.find("  ivec2 out16 = texture(u_texture, rel).xy;\n"
                          "  outValue = vec4(encodeInt16(out16.x), encodeInt16(out16.y));\n}\n"),
            std::string::npos);
}

TEST(GpuPyramidReadback, PackedGradientBytesAreATwoChannelShortPixel) {
  // The shader writes the low and the high byte of each derivative, divided by 255, into an
  // 8-bit fixed-point image; read back, they must form OpenCV's signed 16-bit pixel.
  const std::vector<double> channels = {0xFF / 255.0, 0xFF / 255.0, 0x2C / 255.0, 0x01 / 255.0};
  cv::Mat pixel(1, 1, CV_16SC2);
  for (std::size_t c = 0; c < channels.size(); ++c)
    pixel.data[c] = Byte::fromFloat(float(channels[c])).value;
  EXPECT_EQ(pixel.at<cv::Vec2s>(0, 0), cv::Vec2s(-1, 300));
}

}  // namespace
