/*
 * Checks the sub-pixel corner refinement against a direct cornerSubPix call with the same
 * settings. A synthetic checkerboard gives corners at known fractional positions, some of them
 * outside the frame, which brings out the one difference from OpenCV: a point refined out of the
 * frame returns to its detected position. Further tests cover how settings and errors pass through
 * and that an empty list costs no image access.
 */
#include "tracker/features/subpixel_refiner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "commandline/parameters.hpp"
#include "../tracker_test_support.hpp"

namespace {

using Points = std::vector<cv::Point2f>;

// A blurred checkerboard of 16-pixel squares whose grid is offset so that the inner corners sit
// at sub-pixel positions; corners near the left edge lie just outside the image.
cv::Mat checkerboard(int width, int height, double offsetX, double offsetY) {
  // Drawn at eight times the size and averaged down, so that an edge falling inside a pixel
  // becomes an intermediate grey, which carries the sub-pixel position.
  const int scale = 8;
  cv::Mat big(height * scale, width * scale, CV_8UC1);
  for (int y = 0; y < big.rows; ++y) {
    for (int x = 0; x < big.cols; ++x) {
      // Floor and not truncation: with an offset of 5.6, y = 0 gives -0.35 and must fall in square
      // -1. Truncation would merge the squares on both sides of zero into one of double width.
      const int cx = int(std::floor((x / double(scale) - offsetX) / 16.0));
      const int cy = int(std::floor((y / double(scale) - offsetY) / 16.0));
      big.at<uchar>(y, x) = ((cx + cy) & 1) ? 200 : 40;
    }
  }
  cv::Mat image;
  cv::resize(big, image, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  cv::GaussianBlur(image, image, cv::Size(0, 0), 0.8);
  return image;
}

class SubPixelRefinerTest : public ::testing::Test {
 protected:
  // OpenCV's refinement with the settings' window and criteria.
  Points openCvRefined(const cv::Mat &image, Points points) const {
    // cornerSubPix takes half the window side, so 4 means a 9 x 9 window. The size (-1, -1)
    // switches off the dead zone in the middle.
    const int w = parameters.subPixWindowSize;
    cv::cornerSubPix(image, points, cv::Size(w, w), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS,
                                      parameters.subPixMaxIter, parameters.subPixEpsilon));
    return points;
  }

  TrackerParameters parameters;
};

TEST_F(SubPixelRefinerTest, MatchesOpenCvAndRestoresPointsRefinedOutOfTheFrame) {
  // Grid lines at x = -0.3 + 16 k and y = 5.6 + 16 k, so corners at pixel-centre coordinates
  // (-0.8 + 16 k, 5.1 + 16 k).
  const cv::Mat image = checkerboard(120, 90, -0.3, 5.6);
  testsupport::FakeTrackerImage frame(image);
  Points detected;
  // The corners nearest to x = 1 and x = 2 lie at x = -0.8, so refinement can pull these points
  // over the left edge.
  for (float x : {1.f, 2.f, 16.f, 47.f, 64.f, 95.f}) {
    for (float y : {6.f, 21.f, 53.f, 70.f}) detected.emplace_back(x, y);
  }
  const Points reference = openCvRefined(image, detected);

  Points points = detected;
  tracker::SubPixelRefiner::create(parameters)->refine(frame, points);
  ASSERT_EQ(points.size(), detected.size());
  int restored = 0;
  int moved = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const cv::Point2f &r = reference[i];
    const bool inside = r.x >= 0 && r.x < image.cols && r.y >= 0 && r.y < image.rows;
    // Mirrors the rule under test: both coordinates go back to the detected ones, even if just one
    // left the frame.
    const cv::Point2f expected = inside ? r : detected[i];
    // Exact equality, since the same OpenCV call on the same input is expected and not merely a
    // similar result.
    EXPECT_EQ(points[i].x, expected.x) << i;
    EXPECT_EQ(points[i].y, expected.y) << i;
    restored += !inside;
    moved += inside && (r != detected[i]);
  }
  // The data must exercise both outcomes.
  EXPECT_GT(restored, 0);
  EXPECT_GT(moved, 10);
  // Refined corners land on the grid.
  EXPECT_NEAR(points[2 * 4 + 1].x, 15.2, 0.1);
  // There are four y values per x, so index 9 is the point detected at (16, 21). With k = 1 its
  // true corner is (-0.8 + 16, 5.1 + 16) = (15.2, 21.1).
  EXPECT_NEAR(points[2 * 4 + 1].y, 21.1, 0.1);
}

TEST_F(SubPixelRefinerTest, SettingsReachOpenCv) {
  const cv::Mat image = testsupport::texturedImage(100, 80, 4);
  testsupport::FakeTrackerImage frame(image);
  // Far enough inside the frame that restoring plays no part, so the results can be compared with
  // OpenCV directly.
  const Points detected = {{30, 30}, {50.5f, 41}, {70, 60}};
  parameters.subPixWindowSize = 4;
  parameters.subPixMaxIter = 2;
  parameters.subPixEpsilon = 0.001;
  Points points = detected;
  tracker::SubPixelRefiner::create(parameters)->refine(frame, points);
  const Points expected = openCvRefined(image, detected);
  for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i], expected[i]) << i;

  parameters.subPixWindowSize = 0;
  // OpenCV rejects an empty window, and the refiner must pass that exception on.
  EXPECT_THROW(tracker::SubPixelRefiner::create(parameters)->refine(frame, points), cv::Exception);
}

// Counts the reads of its pixels.
class CountingImage : public testsupport::FakeTrackerImage {
 public:
  using FakeTrackerImage::FakeTrackerImage;
  const cv::Mat &getOpenCvImage() override {
    ++reads;
    return FakeTrackerImage::getOpenCvImage();
  }
  int reads = 0;
};

TEST_F(SubPixelRefinerTest, EmptyListLeavesTheImageAlone) {
  CountingImage frame(cv::Mat(20, 20, CV_8UC1, cv::Scalar::all(0)));
  Points points;
  tracker::SubPixelRefiner::create(parameters)->refine(frame, points);
  EXPECT_TRUE(points.empty());
  // Reading pixels may be costly for other image kinds, so no points must mean no read.
  EXPECT_EQ(frame.reads, 0);
}

}  // namespace
