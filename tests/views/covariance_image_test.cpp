#include "views/covariance_image.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace {

// A covariance with all variances 1 and one strong correlation, n x n.
Eigen::MatrixXd unitCovariance(int n) {
  return Eigen::MatrixXd::Identity(n, n);
}

// Rows of the picture that are black across their whole width: the block lines.
std::vector<int> blackRows(const cv::Mat &picture) {
  std::vector<int> rows;
  for (int r = 0; r < picture.rows; ++r) {
    if (cv::countNonZero(picture.row(r)) == 0) rows.push_back(r);
  }
  return rows;
}

TEST(CovarianceImage, LongTrailWithTwoLandmarks) {
  cv::Mat out;
  views::drawCovarianceImage(out, unitCovariance(110), 104, true);
  EXPECT_EQ(out.type(), CV_32FC1);
  EXPECT_EQ(out.rows, 530);
  EXPECT_EQ(out.cols, 530);
  const std::vector<int> expected = {0, 30, 60, 100, 130, 160, 200, 270, 340, 410, 470, 500};
  EXPECT_EQ(blackRows(out), expected);
  // The columns carry the same lines.
  cv::Mat transposed = out.t();
  EXPECT_EQ(blackRows(transposed), expected);
}

TEST(CovarianceImage, CorrelationOfADiagonalCovarianceIsWhiteWithABlackDiagonal) {
  Eigen::MatrixXd covariance = Eigen::MatrixXd::Zero(30, 30);
  for (int i = 0; i < 30; ++i) covariance(i, i) = 0.5 + i;
  cv::Mat out;
  views::drawCovarianceImage(out, covariance, 30, true);
  ASSERT_EQ(out.rows, 300);
  // Cell centres, away from the lines.
  for (int i = 0; i < 30; ++i) {
    for (int j = 0; j < 30; ++j) {
      EXPECT_NEAR(out.at<float>(10 * i + 5, 10 * j + 5), i == j ? 0.f : 1.f, 1e-6) << i << " " << j;
    }
  }
}

TEST(CovarianceImage, CorrelatedEntriesAreDark) {
  Eigen::MatrixXd covariance = unitCovariance(20);
  covariance(2, 5) = covariance(5, 2) = -0.75;
  cv::Mat out;
  views::drawCovarianceImage(out, covariance, 20, true);
  EXPECT_FLOAT_EQ(out.at<float>(25, 55), 0.25f);
  EXPECT_FLOAT_EQ(out.at<float>(55, 25), 0.25f);
}

TEST(CovarianceImage, MagnitudesOnALogScale) {
  Eigen::MatrixXd covariance = Eigen::MatrixXd::Zero(20, 20);
  const double values[] = {1e-6, 1e-13, 0.5, 1e-12, 0.1};
  for (int i = 0; i < 5; ++i) covariance(i, i) = values[i];
  cv::Mat out;
  views::drawCovarianceImage(out, covariance, 20, false);
  EXPECT_NEAR(out.at<float>(5, 5), 5.0 / 11.0, 1e-6);
  EXPECT_EQ(out.at<float>(15, 15), 1.f);  // below 1e-12
  EXPECT_EQ(out.at<float>(25, 25), 0.f);  // above 0.1
  EXPECT_NEAR(out.at<float>(35, 35), 1.f, 1e-6);
  EXPECT_NEAR(out.at<float>(45, 45), 0.f, 1e-6);
  EXPECT_EQ(out.at<float>(15, 25), 1.f);  // zero entry
}

TEST(CovarianceImage, WithoutLandmarksOnlyTheLeadingEntries) {
  cv::Mat out;
  views::drawCovarianceImage(out, unitCovariance(90), 90, true);
  EXPECT_EQ(out.rows, 470);
  views::drawCovarianceImage(out, unitCovariance(34), 34, false);
  EXPECT_EQ(out.rows, 340);
}

TEST(CovarianceImage, LandmarksOfAShortTrailAreShownOnce) {
  // Core, two trail poses and four landmarks: every entry fits the leading block.
  Eigen::MatrixXd covariance = unitCovariance(46);
  covariance(34, 45) = covariance(45, 34) = 0.5;
  cv::Mat out;
  views::drawCovarianceImage(out, covariance, 34, true);
  EXPECT_EQ(out.rows, 460);
  EXPECT_FLOAT_EQ(out.at<float>(345, 455), 0.5f);

  // Ten landmarks from entry 34: the first 47 entries, then the first whole landmarks after
  // them (from entry 49; the one at 46 to 48 is cut by the leading block).
  Eigen::MatrixXd large = unitCovariance(64);
  large(49, 51) = large(51, 49) = 0.5;
  views::drawCovarianceImage(out, large, 34, true);
  EXPECT_EQ(out.rows, 560);
  EXPECT_FLOAT_EQ(out.at<float>(475, 495), 0.5f);  // entries 49 and 51 at places 47 and 49
}

TEST(CovarianceImage, NonFiniteEntriesShowWhite) {
  Eigen::MatrixXd covariance = unitCovariance(20);
  covariance(3, 3) = 0;  // no correlation defined for entry 3
  covariance(7, 8) = covariance(8, 7) = std::nan("");
  cv::Mat out;
  views::drawCovarianceImage(out, covariance, 20, true);
  EXPECT_EQ(out.at<float>(35, 35), 1.f);
  EXPECT_EQ(out.at<float>(75, 85), 1.f);
  views::drawCovarianceImage(out, covariance, 20, false);
  EXPECT_EQ(out.at<float>(75, 85), 1.f);
}

TEST(CovarianceImage, RefusesANonSquareMatrix) {
  cv::Mat out;
  EXPECT_THROW(views::drawCovarianceImage(out, Eigen::MatrixXd::Zero(20, 21), 20, true),
               std::invalid_argument);
}

}  // namespace
