/*
 * Checks pyramid building against cv::buildOpticalFlowPyramid, with borders included in the
 * comparison, for several windows, level counts and image sizes. A shared fixture supplies a host
 * context, parameters and a textured image; tests adjust the parameters first and then create a
 * builder from them. Further tests cover the pool that recycles released pyramids, the choice
 * between host and GPU building, the image views of single levels, rejected input and the drawing
 * of a pyramid. In the full list, entry 2n is level n and entry 2n + 1 its derivatives, which most
 * index arithmetic here relies on.
 */
#include "tracker/features/image_pyramid.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <opencv2/video/tracking.hpp>

#include "commandline/parameters.hpp"
#include "../tracker_test_support.hpp"

namespace {

std::shared_ptr<accelerated::Image> imageOver(const cv::Mat &matrix) {
  return accelerated::opencv::ref(matrix, true);
}

// Whole bordered buffers of two pyramid matrices are equal byte for byte.
void expectSameBytes(cv::Mat a, cv::Mat b, int border) {
  // The matrices come by value, so widening their regions below changes only these headers and not
  // the caller's, though the pixels are shared.
  ASSERT_EQ(a.type(), b.type());
  ASSERT_EQ(a.size(), b.size());
  // The region grows into the padding: a 157 by 83 level with border 31 becomes 219 by 145.
  // adjustROI stops at the edge of the allocation, so if just one matrix lacks padding, the second
  // size check fails.
  a.adjustROI(border, border, border, border);
  b.adjustROI(border, border, border, border);
  ASSERT_EQ(a.size(), b.size());
  // The largest absolute difference is 0 only if every element agrees.
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
}

class ImagePyramidTest : public ::testing::Test {
 protected:
  // The parameters are read when this is called, so a test has to set them beforehand. The size is
  // that of the fixture's image, even where a test then builds from another one.
  std::unique_ptr<tracker::PyramidBuilder> makeBuilder() {
    return tracker::PyramidBuilder::create(image.cols, image.rows, *host.imageFactory,
                                           *host.operationsFactory, parameters);
  }

  testsupport::HostContext host;
  TrackerParameters parameters;
  // Large enough for three levels above level 0 with the default 31-pixel window.
  cv::Mat image = testsupport::texturedImage(400, 300, 2);
};

// Odd sizes leave levels of odd widths and heights, down to a few pixels.
TEST_F(ImagePyramidTest, LevelsEqualOpenCvByteForByte) {
  // Halving rounds up, so 157 by 83 goes to 79 by 42, 40 by 21, 20 by 11 and 10 by 6. With window
  // 3 that is the last level, as the next, 5 by 3, is no higher than the window.
  const cv::Mat odd = testsupport::texturedImage(157, 83, 5);
  for (const cv::Mat *source : {static_cast<const cv::Mat *>(&image), &odd}) {
    for (int window : {31, 9, 3}) {
      for (int maxLevel : {3, 0, 6}) {
        parameters.pyrLKWindowSize = window;
        parameters.pyrLKMaxLevel = maxLevel;
        std::vector<cv::Mat> expected, expectedLevels;
        // Two references are needed: this one alternates levels and derivatives, while the next
        // holds the levels alone, so their indices differ.
        cv::buildOpticalFlowPyramid(*source, expected, cv::Size(window, window), maxLevel, true,
                                    cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, true);
        cv::buildOpticalFlowPyramid(*source, expectedLevels, cv::Size(window, window), maxLevel,
                                    false, cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, true);
        // The builder is a temporary that ends with this statement, so the pyramid must remain
        // usable without it, including for derivatives requested later.
        auto pyramid = makeBuilder()->build(imageOver(*source));
        // The levels alone first: the derivatives come later, on demand.
        const std::vector<cv::Mat> &images = pyramid->getOpenCvLevels();
        ASSERT_EQ(images.size(), expectedLevels.size());
        for (std::size_t i = 0; i < images.size(); ++i) {
          expectSameBytes(images[i], expectedLevels[i], window);
        }
        const std::vector<cv::Mat> &levels = pyramid->getOpenCvPyramid();
        ASSERT_EQ(levels.size(), expected.size());
        // A limit of 6 is left out because small levels can end the pyramid sooner: with window 31
        // the 400 by 300 image stops at 50 by 38, as 25 by 19 would not exceed the window. Limits
        // 3 and 0 give exactly 8 and 2 entries.
        if (source == &image && maxLevel != 6) {
          ASSERT_EQ(levels.size(), std::size_t(2 * (maxLevel + 1)));
        }
        for (std::size_t i = 0; i < levels.size(); ++i) {
          SCOPED_TRACE(testing::Message() << source->size() << " window " << window << " entry "
                                          << i);
          // Even entries are 8-bit levels, odd ones pairs of 16-bit derivatives; entry 5, for
          // example, belongs to level 2.
          EXPECT_EQ(levels[i].type(), i % 2 == 0 ? CV_8UC1 : CV_16SC2);
          expectSameBytes(levels[i], expected[i], window);
        }
      }
    }
  }
}

TEST_F(ImagePyramidTest, PyramidsArePooledAndRebuiltInPlace) {
  auto builder = makeBuilder();
  // Same size but different texture, so pixels left over from the first build would show in the
  // comparison.
  const cv::Mat other = testsupport::texturedImage(400, 300, 99);
  auto first = builder->build(imageOver(image));
  first->getOpenCvPyramid();  // derivatives made, to be remade by the rebuild
  // Kept only to recognise the object again; it is not dereferenced after the reset below.
  tracker::ImagePyramid *firstAddress = first.get();
  std::vector<cv::Mat> expected;
  cv::buildOpticalFlowPyramid(other, expected, cv::Size(31, 31), 3, true, cv::BORDER_REFLECT_101,
                              cv::BORDER_CONSTANT, true);
  // Nobody holds the first: after the round over the pool it comes back, rebuilt.
  first.reset();
  std::vector<std::shared_ptr<tracker::ImagePyramid>> held;
  bool reused = false;
  // Holding each result forces the builder on to another pyramid in the next round. The limit of
  // five builds makes the test fail, instead of looping on, if the first one does not come back.
  for (int i = 0; i < 5 && !reused; ++i) {
    held.push_back(builder->build(imageOver(other)));
    reused = held.back().get() == firstAddress;
  }
  ASSERT_TRUE(reused);
  const std::vector<cv::Mat> &levels = held.back()->getOpenCvPyramid();
  ASSERT_EQ(levels.size(), expected.size());
  for (std::size_t i = 0; i < levels.size(); ++i) expectSameBytes(levels[i], expected[i], 31);
  // A held pyramid is never handed out again.
  for (std::size_t i = 0; i + 1 < held.size(); ++i) EXPECT_NE(held[i], held.back());
}

// Whoever holds the pyramids (through the outputs of their frames) may hold them all: the
// pyramids past the pool's limit are made outside it, with one warning.
TEST_F(ImagePyramidTest, HoldingMoreThanOneHundredPyramidsMakesThemOutsideThePool) {
  // Level 1 is 8 by 6, still larger than the window of 3, so the tiny image gives two levels and
  // four entries while a hundred pyramids stay cheap.
  const cv::Mat tiny = testsupport::texturedImage(16, 12, 1);
  parameters.pyrLKWindowSize = 3;
  parameters.pyrLKMaxLevel = 1;
  std::vector<cv::Mat> expected;
  cv::buildOpticalFlowPyramid(tiny, expected, cv::Size(3, 3), 1, true, cv::BORDER_REFLECT_101,
                              cv::BORDER_CONSTANT, true);
  auto builder = makeBuilder();
  std::vector<std::shared_ptr<tracker::ImagePyramid>> held;
  for (int i = 0; i < 100; ++i) held.push_back(builder->build(imageOver(tiny)));
  // Capture starts once the hundred are held, so the expected text covers just the two builds
  // beyond the limit, and a warning per build would fail the comparison.
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) held.push_back(builder->build(imageOver(tiny)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: the 100 pooled image pyramids are all held: held outputs keep their "
            "frame records while a VIDEO view is on; further ones are made unpooled\n");
  for (std::size_t i = 0; i + 1 < held.size(); ++i) EXPECT_NE(held[i], held.back());
  // The last pyramid, made outside the pool, must match OpenCV like a pooled one.
  const std::vector<cv::Mat> &levels = held.back()->getOpenCvPyramid();
  ASSERT_EQ(levels.size(), expected.size());
  for (std::size_t i = 0; i < levels.size(); ++i) expectSameBytes(levels[i], expected[i], 3);
}

// pyrLKUseGpu, pyrLKUseGpuPyramid
const std::vector<std::pair<bool, bool>> GPU_FLAGS = {
    {false, false}, {true, false}, {false, true}, {true, true}};

TEST_F(ImagePyramidTest, HostFactoryAlwaysGivesTheOpenCvPyramid) {
  std::vector<cv::Mat> expected;
  cv::buildOpticalFlowPyramid(image, expected, cv::Size(31, 31), 3, true, cv::BORDER_REFLECT_101,
                              cv::BORDER_CONSTANT, true);
  // The same expected pyramid serves all four flag pairs: with a host factory the flags must not
  // alter the result.
  for (const auto &flags : GPU_FLAGS) {
    SCOPED_TRACE(testing::Message() << "pyrLKUseGpu " << flags.first << ", pyrLKUseGpuPyramid "
                                    << flags.second);
    parameters.pyrLKUseGpu = flags.first;
    parameters.pyrLKUseGpuPyramid = flags.second;
    auto pyramid = makeBuilder()->build(imageOver(image));
    const std::vector<cv::Mat> &levels = pyramid->getOpenCvPyramid();
    ASSERT_EQ(levels.size(), expected.size());
    for (std::size_t i = 0; i < levels.size(); ++i) expectSameBytes(levels[i], expected[i], 31);
  }
}

TEST_F(ImagePyramidTest, GpuFactoryWithAGpuFlagStopsAtTheFirstPyramid) {
  testsupport::GpuContext gpu;
  // In this style the child process runs the test binary afresh instead of continuing from a bare
  // fork, which is unreliable when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto &flags : GPU_FLAGS) {
    SCOPED_TRACE(testing::Message() << "pyrLKUseGpu " << flags.first << ", pyrLKUseGpuPyramid "
                                    << flags.second);
    parameters.pyrLKUseGpu = flags.first;
    parameters.pyrLKUseGpuPyramid = flags.second;
    auto builder = tracker::PyramidBuilder::create(400, 300, gpu.imageFactory,
                                                   gpu.operationsFactory, parameters);
    // Creation has to succeed even with a GPU flag set; the stop comes only with the first build.
    ASSERT_NE(builder, nullptr);
    if (flags.first || flags.second) {
      auto frame = std::make_shared<testsupport::GpuImage>(400, 300, 1,
                                                           accelerated::ImageTypeSpec::DataType::UFIXED8);
      // The statement runs in a child process, so the abort ends that child and the loop goes on
      // here with the next flags.
      EXPECT_DEATH(builder->build(frame), "Quilvane ERROR: no GPU support");
    } else {
      // The OpenCV builder, for host images.
      EXPECT_EQ(builder->build(imageOver(image))->getOpenCvPyramid().size(), 8u);
    }
  }
}

TEST_F(ImagePyramidTest, LevelAndGradientImagesViewTheOpenCvMatrices) {
  parameters.pyrLKMaxLevel = 2;
  auto pyramid = makeBuilder()->build(imageOver(image));
  const std::vector<cv::Mat> &levels = pyramid->getOpenCvPyramid();
  for (int n = 0; n <= 2; ++n) {
    SCOPED_TRACE(n);
    const cv::Mat level = accelerated::opencv::ref(pyramid->getLevel(n));
    const cv::Mat gradient = accelerated::opencv::ref(pyramid->getGradient(n));
    EXPECT_EQ(pyramid->getLevel(n).dataType, accelerated::ImageTypeSpec::DataType::UFIXED8);
    EXPECT_EQ(pyramid->getGradient(n).dataType, accelerated::ImageTypeSpec::DataType::INT16);
    // Equal data pointers show that the image is a view of the same memory, which equal pixel
    // values alone would not.
    EXPECT_EQ(level.data, levels[2 * n].data);
    EXPECT_EQ(level.size(), levels[2 * n].size());
    EXPECT_EQ(gradient.data, levels[2 * n + 1].data);
    EXPECT_EQ(gradient.type(), CV_16SC2);
    // The step counts the padding at both sides of a row, so a view with a tightly packed step
    // would read wrong rows.
    EXPECT_EQ(gradient.step, levels[2 * n + 1].step);
  }
  // With a maximum level of 2 the valid levels are 0 to 2; 3 and -1 lie just outside at either
  // end.
  EXPECT_THROW(pyramid->getLevel(3), std::out_of_range);
  EXPECT_THROW(pyramid->getGradient(-1), std::out_of_range);
}

TEST_F(ImagePyramidTest, BadImagesAndWindowsThrow) {
  // The size matches the builder's, which leaves the float type as the only reason to throw.
  const cv::Mat floats(300, 400, CV_32FC1, cv::Scalar::all(0.5));
  EXPECT_THROW(makeBuilder()->build(imageOver(floats)), cv::Exception);
  // OpenCV requires a window above 2. The builder is created anew inside the check, so that it
  // sees this value and may throw at creation or at build.
  parameters.pyrLKWindowSize = 2;
  EXPECT_THROW(makeBuilder()->build(imageOver(image)), cv::Exception);
}

// A pyramid over a plain list, empty unless filled. Its image getters throw, so drawing one that
// reaches for a level image would fail the test.
struct ListPyramid : tracker::ImagePyramid {
  const std::vector<cv::Mat> &getOpenCvPyramid() const override { return levels; }
  accelerated::Image &getLevel(int) const override { throw std::out_of_range("no images"); }
  accelerated::Image &getGradient(int) const override { throw std::out_of_range("no images"); }
  std::vector<cv::Mat> levels;
};

TEST_F(ImagePyramidTest, DrawsNestedLevelsAndLevelOneDerivatives) {
  auto builder = makeBuilder();
  const cv::Mat untouched(300, 400, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  cv::Mat output = untouched.clone();
  // An empty pyramid must leave the output as it was; the four distinct channel values make a
  // stray write visible. The wait lets the drawing finish before the pixels are read.
  builder->visualize(ListPyramid(), output).wait();
  EXPECT_EQ(cv::norm(output, untouched, cv::NORM_INF), 0.0);

  auto pyramid = builder->build(imageOver(image));
  const std::vector<cv::Mat> &levels = pyramid->getOpenCvPyramid();
  ASSERT_EQ(levels.size(), 8u);
  builder->visualize(*pyramid, output).wait();
  // Takes x before y, whereas at() wants the row first. It refers to the output itself, so it
  // shows whatever was drawn last.
  const auto pixel = [&](int x, int y) { return output.at<cv::Vec4b>(y, x); };
  const auto gray = [](uchar v) { return cv::Vec4b(v, v, v, 255); };
  // Level 0 outside the top-left quarter, level 1 in it, each smaller level nested.
  EXPECT_EQ(pixel(300, 10), gray(image.at<uchar>(10, 300)));
  // Level 1 covers 200 by 150 and level 2 100 by 75, so x = 150 lies in the first but past the
  // second. Likewise x = 60 is past level 3, which is 50 wide, and (4, 3) is inside it.
  EXPECT_EQ(pixel(150, 5), gray(levels[2].at<uchar>(5, 150)));
  EXPECT_EQ(pixel(60, 3), gray(levels[4].at<uchar>(3, 60)));
  EXPECT_EQ(pixel(4, 3), gray(levels[6].at<uchar>(3, 4)));
  EXPECT_EQ(pixel(300, 250), gray(image.at<uchar>(250, 300)));
  // Level 1 derivatives in the bottom-left quarter.
  for (const cv::Point at : {cv::Point(10, 10), cv::Point(40, 33), cv::Point(199, 149)}) {
    // Entry 3 holds the derivatives of level 1, 200 by 150 in size; (199, 149) is its last pixel
    // and lands on the output's bottom row, 299.
    const cv::Vec2s d = levels[3].at<cv::Vec2s>(at);
    // Zero slope is drawn as 127, with x in the second channel and y in the third. A derivative of
    // 64 adds 6 and gives 133; -1600 would give -23 and is clamped to 0.
    const cv::Vec4b expected(127, cv::saturate_cast<uchar>(127 + 0.09375 * d[0]),
                             cv::saturate_cast<uchar>(127 + 0.09375 * d[1]), 255);
    EXPECT_EQ(pixel(at.x, 150 + at.y), expected) << at;
  }

  cv::Mat bgr(300, 400, CV_8UC3);
  builder->visualize(*pyramid, bgr).wait();
  // Still read from the four-channel output: row 183 is 150 + 33, one of the derivative points
  // checked above. The three-channel drawing must have the same colours without alpha.
  const cv::Vec4b derivative = pixel(40, 183);
  EXPECT_EQ(bgr.at<cv::Vec3b>(183, 40), cv::Vec3b(derivative[0], derivative[1], derivative[2]));
  EXPECT_EQ(bgr.at<cv::Vec3b>(10, 300), cv::Vec3b::all(image.at<uchar>(10, 300)));

  // Half the size of level 0 in each direction, so the pyramid does not fit and drawing must
  // throw.
  cv::Mat small(150, 200, CV_8UC4);
  EXPECT_THROW(builder->visualize(*pyramid, small), cv::Exception);
}

}  // namespace
