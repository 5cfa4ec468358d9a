/*
 * Checks stereo matching, depth lookup, point clouds and debug pictures against OpenCV's own
 * matcher and against numbers worked out by hand. An object made from the fixture's parameters
 * allocates a disparity image, which a test either computes from a synthetic pair or fills
 * directly. That image then goes, with a 4x4 reprojection matrix, into the depth, cloud and
 * picture calls. Disparities are held in sixteenths of a pixel, so a stored 16 means one pixel.
 */
#include "tracker/frames/stereo_depth.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "commandline/parameters.hpp"
#include "image-arrays/cpu/image.hpp"
#include "image-arrays/opencv_adapter.hpp"

namespace {

// A random texture and, as the right image, the same texture shifted left by `disparity`
// pixels: a rectified camera pair looking at a fronto-parallel plane.
void texturedPair(int width, int height, int disparity, cv::Mat &left, cv::Mat &right) {
  // The extra columns let both crops hold real texture up to their edges. Right column x is wide
  // column x + disparity, so with a disparity of 9 what the left image shows at column 100 sits at
  // column 91 on the right.
  cv::Mat wide(height, width + disparity, CV_8UC1);
  cv::RNG rng(7);
  rng.fill(wide, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(wide, wide, cv::Size(3, 3), 0.8);
  left = wide(cv::Rect(0, 0, width, height)).clone();
  right = wide(cv::Rect(disparity, 0, width, height)).clone();
}

// Shares pixels with the image instead of copying them; store() and the setTo calls depend on
// their writes reaching the image.
cv::Mat disparityOf(accelerated::Image &image) {
  return accelerated::opencv::ref(image);
}

// (x, y, d) to (B (x - cx) / d, B (y - cy) / d, f B / d): an ideal rectified pair with
// baseline B.
Eigen::Matrix4d idealReprojection(double f, double cx, double cy, double baseline) {
  // Times (x, y, d, 1) this gives (x - cx, y - cy, f, d / B), which is then divided by its last
  // entry. With f = 400, B = 0.1 and d = 8, W is 80 and z is 5.
  Eigen::Matrix4d q = Eigen::Matrix4d::Zero();
  q(0, 0) = q(1, 1) = 1;
  q(0, 3) = -cx;
  q(1, 3) = -cy;
  q(2, 3) = f;
  q(3, 2) = 1 / baseline;
  return q;
}

class StereoDepthTest : public ::testing::Test {
 protected:
  std::unique_ptr<tracker::StereoDepth> make(int width, int height) {
    return tracker::StereoDepth::create(width, height, parameters);
  }

  // Must outlive whatever make() returns: the first point cloud test changes the minimum depth
  // after creation and expects the next call to use it.
  TrackerParameters parameters;
};

// The search range grows by 32 per started 320 pixels of width.
class DisparityRangeTest : public StereoDepthTest,
                           public ::testing::WithParamInterface<std::pair<int, int>> {};

// A maximum norm of zero means that every pixel agrees, unmatched ones included. The probe at
// column width - 30 keeps clear of the left columns, where the search would leave the image, and
// of the right margin of half a 21-pixel block.
TEST_P(DisparityRangeTest, DisparityEqualsOpenCvBlockMatcherWithTheExpectedRange) {
  const int width = GetParam().first, numDisparities = GetParam().second, height = 40;
  cv::Mat left, right;
  texturedPair(width, height, 9, left, right);
  auto depth = make(width, height);
  auto disparity = depth->createDisparityImage();
  auto leftImage = accelerated::opencv::ref(left), rightImage = accelerated::opencv::ref(right);
  depth->computeDisparity(*leftImage, *rightImage, *disparity);

  cv::Ptr<cv::StereoBM> reference = cv::StereoBM::create(numDisparities, 21);
  reference->setSpeckleWindowSize(500);
  reference->setSpeckleRange(10);
  cv::Mat expected;
  reference->compute(left, right, expected);
  ASSERT_EQ(expected.type(), CV_16SC1);
  EXPECT_EQ(cv::norm(disparityOf(*disparity), expected, cv::NORM_INF), 0);
  // The recovered shift, in OpenCV's sixteenths of a pixel, where a match exists.
  EXPECT_NEAR(disparityOf(*disparity).at<std::int16_t>(height / 2, width - 30), 9 * 16, 2);
}

INSTANTIATE_TEST_SUITE_P(Widths, DisparityRangeTest,
                         ::testing::Values(std::make_pair(320, 32), std::make_pair(640, 64),
                                           std::make_pair(1280, 128), std::make_pair(1920, 192)));

TEST_F(StereoDepthTest, ComputeDisparityRefusesImagesOfAnotherSize) {
  auto depth = make(64, 48);
  cv::Mat good(48, 64, CV_8UC1, cv::Scalar(0)), small(48, 63, CV_8UC1, cv::Scalar(0));
  auto goodImage = accelerated::opencv::ref(good), smallImage = accelerated::opencv::ref(small);
  auto disparity = depth->createDisparityImage();
  EXPECT_THROW(depth->computeDisparity(*goodImage, *smallImage, *disparity), std::invalid_argument);
  auto wrongDisparity = depth->createVisualizationImage();
  EXPECT_THROW(depth->computeDisparity(*goodImage, *goodImage, *wrongDisparity),
               std::invalid_argument);
}

// Fills the disparity by hand, so depth and cloud results do not depend on matching. The tests
// rely on pixels they never store reading as less than one pixel of disparity.
class StoredDisparityTest : public StereoDepthTest {
 protected:
  static constexpr int WIDTH = 64, HEIGHT = 48;

  StoredDisparityTest() : depth(make(WIDTH, HEIGHT)), disparity(depth->createDisparityImage()) {}

  void store(int x, int y, std::int16_t value) {
    disparityOf(*disparity).at<std::int16_t>(y, x) = value;
  }

  // Declared before the disparity image, because members are initialised in this order and the
  // image is created from this object.
  std::unique_ptr<tracker::StereoDepth> depth;
  std::unique_ptr<accelerated::Image> disparity;
};

TEST_F(StoredDisparityTest, DepthIsTheDistanceToTheReprojectedPoint) {
  const Eigen::Matrix4d q = idealReprojection(400, 30, 20, 0.1);
  // Eight pixels of disparity put the point at (-0.25, -0.1, 5), so the distance is about 5.007
  // and not the z of 5. The query (10.7, 12.9) is cut down to pixel (10, 12); rounding would read
  // (11, 13), where nothing is stored.
  store(10, 12, 16 * 8);
  const double d = 8, x = (10 - 30) * 0.1 / d, y = (12 - 20) * 0.1 / d, z = 400 * 0.1 / d;
  EXPECT_NEAR(depth->getDepth(q, *disparity, cv::Point2f(10.7f, 12.9f)),
              std::sqrt(x * x + y * y + z * z), 1e-5);
}

TEST_F(StoredDisparityTest, DepthNeedsADisparityOfAtLeastOnePixelInsideTheImage) {
  const Eigen::Matrix4d q = idealReprojection(400, 30, 20, 0.1);
  // 16 is exactly one pixel and passes, 15 just misses, and column 2 is left unset.
  store(0, 10, 16);
  store(1, 10, 15);
  store(3, 10, -16);
  store(WIDTH - 1, 10, 32);
  struct Case {
    cv::Point2f pixel;
    bool hasDepth;
  };
  // Coordinates are cut toward zero, so -0.5 still reads column 0 and 63.5 reads column 63, while
  // -1 and 64 fall outside. NaN and 1e30 have no defined conversion to int and must count as
  // outside too.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case &c :
       {Case{{0, 10}, true}, Case{{-0.5f, 10}, true}, Case{{-1, 10}, false}, Case{{1, 10}, false},
        Case{{2, 10}, false}, Case{{3, 10}, false}, Case{{WIDTH - 0.5f, 10}, true},
        Case{{WIDTH, 10}, false}, Case{{0, HEIGHT}, false}, Case{{nan, 10}, false},
        Case{{1e30f, 10}, false}}) {
    const float result = depth->getDepth(q, *disparity, c.pixel);
    if (c.hasDepth)
      EXPECT_GT(result, 0) << c.pixel;
    else
      EXPECT_EQ(result, -1.0f) << c.pixel;
  }
}

TEST_F(StereoDepthTest, PointCloudSamplesTheGridAndKeepsPointsAtTheMinimumDistance) {
  auto depth = make(640, 480);
  auto disparity = depth->createDisparityImage();
  disparityOf(*disparity).setTo(16);
  // Every pixel reprojects to (0, 0, 2).
  Eigen::Matrix4d q = Eigen::Matrix4d::Zero();
  q(2, 3) = 2;
  q(3, 3) = 1;
  // Old contents have to go: three leftover points would make the size 12291 instead of 12288.
  tracker::StereoDepth::PointCloud points(3, Eigen::Vector3f::Ones());

  // The default grid takes every fifth pixel, 640 / 5 = 128 by 480 / 5 = 96, and a point at
  // exactly the minimum distance stays.
  parameters.stereoPointCloudMinDepth = 2.0f;
  depth->computePointCloud(q, *disparity, points);
  EXPECT_EQ(points.size(), 128u * 96u);
  EXPECT_EQ(points.front(), Eigen::Vector3f(0, 0, 2));

  parameters.stereoPointCloudMinDepth = 2.001f;
  depth->computePointCloud(q, *disparity, points);
  EXPECT_TRUE(points.empty());
}

TEST_F(StoredDisparityTest, PointCloudSkipsInvalidDisparitiesAndStartsAtTheOrigin) {
  parameters.stereoPointCloudMinDepth = 0;
  const Eigen::Matrix4d q = idealReprojection(400, 30, 20, 0.1);
  store(0, 0, 32);
  // On the grid but just under one pixel, so it is dropped. That leaves (0, 0) with z = 40 / 2 =
  // 20 and (10, 5) with x = -20 * 0.1 = -2.
  store(5, 0, 15);
  store(10, 5, 16);
  store(11, 5, 160);  // off the grid
  tracker::StereoDepth::PointCloud points;
  depth->computePointCloud(q, *disparity, points);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_NEAR(points[0].z(), 400 * 0.1 / 2, 1e-5);
  EXPECT_NEAR(points[1].x(), (10 - 30) * 0.1, 1e-5);
}

TEST_F(StoredDisparityTest, ZeroStrideVisitsEveryPixelInsteadOfLooping) {
  // A loop step of zero would never advance, so it has to act like a step of one: 64 * 48 = 3072
  // points.
  parameters.stereoPointCloudStride = 0;
  parameters.stereoPointCloudMinDepth = 0;
  disparityOf(*disparity).setTo(16);
  tracker::StereoDepth::PointCloud points;
  depth->computePointCloud(idealReprojection(400, 30, 20, 0.1), *disparity, points);
  EXPECT_EQ(points.size(), std::size_t(WIDTH * HEIGHT));
}

// A pair that was never rectified has an all-zero reprojection: no depth, never NaN.
TEST_F(StoredDisparityTest, DegenerateReprojectionGivesNoDepthAndNoPoints) {
  // With no minimum distance and a valid disparity of two pixels, only the reprojection can rule
  // points out: the zero matrix yields 0 / 0, the other one infinity, which would pass any lower
  // limit.
  parameters.stereoPointCloudMinDepth = 0;
  disparityOf(*disparity).setTo(32);
  const Eigen::Matrix4d zero = Eigen::Matrix4d::Zero();
  EXPECT_EQ(depth->getDepth(zero, *disparity, cv::Point2f(10, 10)), -1.0f);
  Eigen::Matrix4d infinite = idealReprojection(400, 30, 20, 0.1);
  infinite.row(3).setZero();  // W = 0: points at infinity
  EXPECT_EQ(depth->getDepth(infinite, *disparity, cv::Point2f(10, 10)), -1.0f);
  tracker::StereoDepth::PointCloud points;
  depth->computePointCloud(zero, *disparity, points);
  EXPECT_TRUE(points.empty());
  depth->computePointCloud(infinite, *disparity, points);
  EXPECT_TRUE(points.empty());
}

cv::Vec4b colourAt(accelerated::Image &image, int x, int y) {
  return accelerated::opencv::ref(image).at<cv::Vec4b>(y, x);
}

TEST_F(StereoDepthTest, DisparityPictureColoursNearPointsRedFirst) {
  auto depth = make(640, 2);  // 64 disparities
  auto disparity = depth->createDisparityImage();
  auto picture = depth->createVisualizationImage();
  cv::Mat values = disparityOf(*disparity);
  // Full scale is 64 * 16 = 1024. 128 is an eighth of it, and its bytes are 1/8, 3/16 and 3/8 of
  // 255, cut to 31, 47 and 95. Zero and negative values turn grey; values at or above full scale
  // are white.
  const std::int16_t stored[] = {128, 0, -16, 8, 16 * 64, 16 * 1000};
  for (int x = 0; x < 6; ++x) values.at<std::int16_t>(0, x) = stored[x];
  depth->visualizeDisparity(*disparity, *picture);
  EXPECT_EQ(colourAt(*picture, 0, 0), cv::Vec4b(31, 47, 95, 255));
  EXPECT_EQ(colourAt(*picture, 1, 0), cv::Vec4b(170, 170, 170, 255));
  EXPECT_EQ(colourAt(*picture, 2, 0), cv::Vec4b(170, 170, 170, 255));
  EXPECT_EQ(colourAt(*picture, 3, 0), cv::Vec4b(0, 0, 255, 255));
  EXPECT_EQ(colourAt(*picture, 4, 0), cv::Vec4b(255, 255, 255, 255));
  EXPECT_EQ(colourAt(*picture, 5, 0), cv::Vec4b(255, 255, 255, 255));
}

TEST_F(StereoDepthTest, DepthPictureClampsInfiniteDepthAndGreysNaN) {
  auto depth = make(8, 1);
  auto disparity = depth->createDisparityImage();
  auto picture = depth->createVisualizationImage();
  cv::Mat values = disparityOf(*disparity);
  // The last value, two pixels, gives 10 m. Its bytes are half of those at 20 m except in channel
  // 2, where twice 191 is capped at 255.
  const std::int16_t stored[] = {16, 640, 0, -16, 32};
  for (int x = 0; x < 5; ++x) values.at<std::int16_t>(0, x) = stored[x];
  // z = 20 / d: 20 m at d = 1, 0.5 m at d = 40, +infinity at d = 0.
  Eigen::Matrix4d q = Eigen::Matrix4d::Zero();
  q(2, 3) = 20;
  q(3, 2) = 1;
  depth->visualizeDepth(q, *disparity, *picture);
  EXPECT_EQ(colourAt(*picture, 0, 0), cv::Vec4b(127, 191, 255, 255));
  EXPECT_EQ(colourAt(*picture, 1, 0), cv::Vec4b(0, 0, 255, 255));
  EXPECT_EQ(colourAt(*picture, 2, 0), cv::Vec4b(255, 255, 255, 255));
  EXPECT_EQ(colourAt(*picture, 3, 0), cv::Vec4b(170, 170, 170, 255));
  EXPECT_EQ(colourAt(*picture, 4, 0), cv::Vec4b(63, 95, 191, 255));

  // 0 / 0 at a zero disparity.
  q(2, 3) = 0;
  // Draws over the same picture, so pixel 2 has to turn from white to grey.
  depth->visualizeDepth(q, *disparity, *picture);
  EXPECT_EQ(colourAt(*picture, 2, 0), cv::Vec4b(170, 170, 170, 255));
}

TEST_F(StereoDepthTest, PicturesNeedAFourChannelTargetOfTheFrameSize) {
  auto depth = make(16, 8);
  auto disparity = depth->createDisparityImage();
  auto factory = accelerated::cpu::Image::createFactory();
  // Each target breaks one rule: this one is a column short, the next has one channel instead of
  // four.
  auto small = factory->create(15, 8, 4, accelerated::ImageTypeSpec::DataType::UINT8);
  auto grey = factory->create(16, 8, 1, accelerated::ImageTypeSpec::DataType::UINT8);
  EXPECT_THROW(depth->visualizeDisparity(*disparity, *small), std::invalid_argument);
  EXPECT_THROW(depth->visualizeDepth(Eigen::Matrix4d::Identity(), *disparity, *grey),
               std::invalid_argument);
}

}  // namespace
