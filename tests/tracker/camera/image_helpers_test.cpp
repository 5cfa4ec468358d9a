/*
 * Checks two image helpers on matrices small enough to work out by hand: rotation by quarter
 * turns, and matching one image's mean and contrast to another's. Comparisons take the infinity
 * norm of the difference, so 0 means that all pixels agree exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>

#include "tracker/camera/camera_calibration.hpp"

namespace {

TEST(ImageHelpersTest, QuarterTurnsAreClockwiseAndModuloFour) {
  const cv::Mat source = (cv::Mat_<uchar>(2, 3) << 1, 2, 3, 4, 5, 6);
  const cv::Mat clockwise = (cv::Mat_<uchar>(3, 2) << 4, 1, 5, 2, 6, 3);
  const cv::Mat counterClockwise = (cv::Mat_<uchar>(3, 2) << 3, 6, 2, 5, 1, 4);
  const cv::Mat halfTurn = (cv::Mat_<uchar>(2, 3) << 6, 5, 4, 3, 2, 1);
  const struct {
    // Counts wrap modulo four, so -1 must act as 3 and 5 as 1.
    int turns;
    const cv::Mat &expected;
  } cases[] = {{0, source},           {1, clockwise},         {2, halfTurn},
               {3, counterClockwise}, {-1, counterClockwise}, {5, clockwise},
               {-4, source}};
  for (const auto &c : cases) {
    cv::Mat destination;
    rotateImageQuarterTurns(source, destination, c.turns);
    // cv::norm throws on matrices of different size, so a wrong shape has to stop the test here.
    ASSERT_EQ(destination.size(), c.expected.size()) << c.turns;
    EXPECT_EQ(cv::norm(destination, c.expected, cv::NORM_INF), 0) << c.turns;
  }
}

TEST(ImageHelpersTest, IntensityMatchingBlendsMeanAndContrast) {
  const cv::Mat reference = (cv::Mat_<uchar>(1, 4) << 100, 140, 100, 140);  // mean 120, sd 20
  const cv::Mat original = (cv::Mat_<uchar>(1, 4) << 10, 30, 10, 30);       // mean 20, sd 10
  cv::Mat unchanged = original.clone();
  matchImageIntensity(reference, unchanged, 0);
  EXPECT_EQ(cv::norm(unchanged, original, cv::NORM_INF), 0);

  cv::Mat matched = original.clone();
  // Full strength maps 10 to (10 - 20) * 20 / 10 + 120 = 100 and 30 to 140.
  matchImageIntensity(reference, matched, 1);
  EXPECT_EQ(cv::norm(matched, reference, cv::NORM_INF), 0);

  // A flat image has no contrast to stretch: it takes the reference mean without dividing by 0.
  cv::Mat flat(1, 4, CV_8U, cv::Scalar(50));
  matchImageIntensity(reference, flat, 1);
  EXPECT_EQ(cv::norm(flat, cv::Mat(1, 4, CV_8U, cv::Scalar(120)), cv::NORM_INF), 0);

  // Results are clamped to the 8-bit range.
  cv::Mat skewed = (cv::Mat_<uchar>(1, 4) << 0, 0, 0, 255);
  // The reference has mean and sd 127.5, skewed has mean 63.75 and sd about 110.4. So 0 becomes
  // 127.5 - 63.75 * 1.155 = 53.9, stored as 54, while 255 would reach 348 and stops at 255.
  matchImageIntensity((cv::Mat_<uchar>(1, 4) << 0, 255, 0, 255), skewed, 1);
  const cv::Mat clamped = (cv::Mat_<uchar>(1, 4) << 54, 54, 54, 255);
  EXPECT_EQ(cv::norm(skewed, clamped, cv::NORM_INF), 0);
}

}  // namespace
