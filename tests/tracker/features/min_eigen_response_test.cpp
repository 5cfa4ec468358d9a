#include "tracker/features/min_eigen_response.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "../tracker_test_support.hpp"

namespace {

// A textured frame with a flat block, a saturated block and straight edges, where the response
// is a small difference of large numbers.
cv::Mat testFrame(int width, int height) {
  cv::Mat frame = testsupport::texturedImage(width, height, 11, 3);
  frame(cv::Rect(width / 8, height / 8, width / 4, height / 4)).setTo(cv::Scalar::all(90));
  frame(cv::Rect(width / 2, height / 8, width / 6, height / 5)).setTo(cv::Scalar::all(255));
  cv::rectangle(frame, cv::Rect(width / 5, height / 2, width / 3, height / 4),
                cv::Scalar::all(0), 2);
  return frame;
}

// OpenCV's response at the pixels of `region`, and sentinels elsewhere untouched.
void expectLikeOpenCv(const cv::Mat &frame, int blockSize, const cv::Rect &region) {
  cv::Mat expected;
  cv::cornerMinEigenVal(frame, expected, blockSize, 3, cv::BORDER_DEFAULT);
  // Float rounding of the larger eigenvalue, which the smaller one is taken from.
  cv::Mat eigen;
  cv::cornerEigenValsAndVecs(frame, eigen, blockSize, 3, cv::BORDER_DEFAULT);
  double largest = 0.0;
  cv::minMaxLoc(eigen.reshape(1, frame.rows * frame.cols).col(0), nullptr, &largest);
  const double tolerance = 1e-6 * largest;

  const float SENTINEL = -7.f;
  cv::Mat response(frame.size(), CV_32F, cv::Scalar::all(SENTINEL));
  tracker::MinEigenResponse().compute(frame, blockSize, region, response);
  int compared = 0;
  for (int y = 0; y < frame.rows; ++y) {
    for (int x = 0; x < frame.cols; ++x) {
      const float value = response.at<float>(y, x);
      if (!region.contains(cv::Point(x, y))) {
        ASSERT_EQ(value, SENTINEL) << x << ", " << y;
        continue;
      }
      ASSERT_NEAR(value, expected.at<float>(y, x), tolerance)
          << "block " << blockSize << " at " << x << ", " << y;
      compared++;
    }
  }
  EXPECT_EQ(compared, region.area());
}

TEST(MinEigenResponseTest, MatchesOpenCvOverWholeFramesForEveryBlockSize) {
  const cv::Mat frame = testFrame(97, 61);
  for (const int blockSize : {1, 2, 3, 4, 5, 7}) {
    expectLikeOpenCv(frame, blockSize, cv::Rect(0, 0, frame.cols, frame.rows));
  }
}

// Regions at every border and inside, down to one pixel, read their surroundings as the whole
// frame's computation does.
TEST(MinEigenResponseTest, RegionsMatchTheWholeFrame) {
  const cv::Mat frame = testFrame(80, 50);
  const cv::Rect regions[] = {
      {0, 0, 16, 16},  {64, 34, 16, 16}, {0, 20, 80, 8}, {30, 0, 1, 50},
      {79, 49, 1, 1},  {20, 17, 33, 9},  {1, 1, 2, 2},   {78, 0, 2, 3},
  };
  for (const int blockSize : {2, 3, 5}) {
    for (const cv::Rect &region : regions) {
      SCOPED_TRACE(::testing::Message() << region << " block " << blockSize);
      expectLikeOpenCv(frame, blockSize, region);
    }
  }
}

TEST(MinEigenResponseTest, TinyFramesAndUnusualBlockSizes) {
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(2, 3), cv::Size(5, 1)}) {
    const cv::Mat frame = testFrame(std::max(size.width, 8), std::max(size.height, 8))(
        cv::Rect(cv::Point(0, 0), size)).clone();
    expectLikeOpenCv(frame, 3, cv::Rect(cv::Point(0, 0), size));
  }
  // Beyond the block sizes whose sums fit: OpenCV's own computation.
  const cv::Mat frame = testFrame(120, 90);
  expectLikeOpenCv(frame, 47, cv::Rect(10, 10, 20, 20));
}

}  // namespace
