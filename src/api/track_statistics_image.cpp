/*
 * Draws four statistics grids of equal size as horizontal bands of one single-channel float
 * picture. Each grid is scaled by its own maximum into an image with one pixel per cell, which is
 * then enlarged and given separators and captions. The target is assigned only at the end, or
 * emptied when there is nothing to draw; grids of unequal size throw and leave it as it was.
 */
#include "api/track_statistics_image.hpp"

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "util/constant_tables.hpp"

namespace api {

namespace {

// Picture pixels per cell pixel.
constexpr double CELL_SCALE = 0.2;
// Also the number of captions read from util::trackStatusLabels, which must have at least as many
// entries.
constexpr int BANDS = 4;
constexpr int CAPTION_X = 10;
constexpr int CAPTION_Y = 20;
constexpr double CAPTION_SCALE = 0.5;

}  // namespace

void drawTrackStatistics(cv::Mat &target, const tracker::TrackStatistics::Snapshot &statistics) {
  const std::array<const Eigen::MatrixXd *, BANDS> bands = {
      &statistics.recentByStart, &statistics.recentByEnd, &statistics.totalByStart,
      &statistics.totalByEnd};
  const Eigen::Index rows = bands[0]->rows(), cols = bands[0]->cols();
  for (const Eigen::MatrixXd *band : bands) {
    if (band->rows() != rows || band->cols() != cols) {
      throw std::invalid_argument("track statistics of unequal grids: " + std::to_string(rows) +
                                  "x" + std::to_string(cols) + " and " +
                                  std::to_string(band->rows()) + "x" +
                                  std::to_string(band->cols()));
    }
  }
  const double xScale = CELL_SCALE * statistics.cellWidth;
  const double yScale = CELL_SCALE * statistics.cellHeight;
  // cv::resize fails on a size that rounds to zero, so such a picture becomes an empty target: 2
  // columns of cell width 1 give 0.4 pixels, which rounds to 0. The negated tests also catch a NaN
  // scale.
  if (rows == 0 || cols == 0 || !(xScale > 0) || !(yScale > 0) ||
      cvRound(double(cols) * xScale) <= 0 || cvRound(double(rows * BANDS) * yScale) <= 0) {
    target = cv::Mat();
    return;
  }

  cv::Mat grid(int(rows) * BANDS, int(cols), CV_32FC1, cv::Scalar(0));
  for (int b = 0; b < BANDS; ++b) {
    const Eigen::MatrixXd &band = *bands[std::size_t(b)];
    const double largest = band.maxCoeff();
    // A band without a positive value stays black; dividing a band of zeros by its maximum would
    // give NaN.
    if (!(largest > 0)) continue;
    for (Eigen::Index i = 0; i < rows; ++i) {
      for (Eigen::Index j = 0; j < cols; ++j) {
        // Bands are stacked by rows: with 6 rows, row 1 of band 2 lands in row 13. In a band whose
        // maximum is 50, a 10 becomes 0.2, so brightness does not compare between bands.
        grid.at<float>(int(b * rows + i), int(j)) = float(band(i, j) / largest);
      }
    }
  }
  cv::Mat picture;
  // Nearest neighbour keeps each cell a flat block instead of blending it into its neighbours.
  cv::resize(grid, picture, cv::Size(), xScale, yScale, cv::INTER_NEAREST);
  // Rounds down: a picture 18 pixels high gives 4, which puts the lines at rows 4, 8 and 12.
  const int bandRows = picture.rows / BANDS;
  for (int k = 1; k < BANDS; ++k) {
    cv::line(picture, cv::Point(0, k * bandRows), cv::Point(picture.cols, k * bandRows),
             cv::Scalar(1.0), 1, cv::LINE_8);
  }
  for (int j = 0; j < BANDS; ++j) {
    // The point is the left end of the text's baseline, so the letters stand above it, inside the
    // band's top.
    cv::putText(picture, util::trackStatusLabels[std::size_t(j)],
                cv::Point(CAPTION_X, j * bandRows + CAPTION_Y), cv::FONT_HERSHEY_SIMPLEX,
                CAPTION_SCALE, cv::Scalar(1.0), 1, cv::LINE_8);
  }
  target = picture;
}

}  // namespace api
