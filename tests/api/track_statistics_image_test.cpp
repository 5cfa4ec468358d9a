#include "api/track_statistics_image.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace {

tracker::TrackStatistics::Snapshot snapshot(int rows, int cols, double cellWidth,
                                            double cellHeight) {
  tracker::TrackStatistics::Snapshot s;
  s.cellWidth = cellWidth;
  s.cellHeight = cellHeight;
  s.totalByStart = Eigen::MatrixXd::Zero(rows, cols);
  s.totalByEnd = Eigen::MatrixXd::Zero(rows, cols);
  s.recentByStart = Eigen::MatrixXd::Zero(rows, cols);
  s.recentByEnd = Eigen::MatrixXd::Zero(rows, cols);
  return s;
}

TEST(TrackStatisticsImage, Layout) {
  tracker::TrackStatistics::Snapshot s = snapshot(10, 15, 48, 48);
  s.recentByStart(9, 14) = 4;  // bottom-right cell of the first band
  s.recentByStart(9, 0) = 2;
  s.recentByEnd(5, 5) = -1;  // no positive value: the band stays black
  s.totalByEnd(3, 2) = 30;
  cv::Mat picture;
  api::drawTrackStatistics(picture, s);
  EXPECT_EQ(picture.type(), CV_32FC1);
  EXPECT_EQ(picture.cols, 144);
  EXPECT_EQ(picture.rows, 384);
  // Cells of 9.6 x 9.6 pixels, each band scaled by its own largest value.
  EXPECT_FLOAT_EQ(picture.at<float>(90, 140), 1.f);
  EXPECT_FLOAT_EQ(picture.at<float>(90, 3), 0.5f);
  EXPECT_FLOAT_EQ(picture.at<float>(96 + 53, 53), 0.f);
  EXPECT_FLOAT_EQ(picture.at<float>(288 + 33, 23), 1.f);
  // Lines between the bands, across the whole width.
  for (int row : {96, 192, 288}) {
    EXPECT_EQ(cv::countNonZero(picture.row(row) == 1.f), 144) << row;
  }
  // The captions sit in the top-left corner of each band.
  for (int band = 0; band < 4; ++band) {
    const cv::Mat caption = picture(cv::Rect(10, band * 96 + 8, 80, 13));
    EXPECT_GT(cv::countNonZero(caption == 1.f), 20) << band;
  }
}

TEST(TrackStatisticsImage, EmptyAndMismatchedGrids) {
  cv::Mat picture(3, 3, CV_8UC1);
  api::drawTrackStatistics(picture, snapshot(0, 0, 48, 48));
  EXPECT_TRUE(picture.empty());
  tracker::TrackStatistics::Snapshot s = snapshot(10, 15, 48, 48);
  s.totalByEnd = Eigen::MatrixXd::Zero(10, 14);
  EXPECT_THROW(api::drawTrackStatistics(picture, s), std::invalid_argument);
}

}  // namespace
