#include "views/covariance_image.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "util/geometry.hpp"

namespace views {

namespace {

// The core block and the first trail poses: what fits a readable picture.
constexpr int MAX_LEADING_ENTRIES = 47;
// Three landmarks of three entries each.
constexpr int MAX_LANDMARK_ENTRIES = 9;
constexpr int LANDMARK_SIZE = 3;

// Log10 range of the magnitude form: at or below the first white, at or above the second black.
constexpr double MAGNITUDE_WHITE_EXPONENT = -12.0;
constexpr double MAGNITUDE_BLACK_EXPONENT = -1.0;

// The state entries shown, in picture order: the leading ones, then the first whole landmarks
// that the leading block does not already show.
std::vector<int> shownEntries(int n, int firstLandmark) {
  const int leading = n > MAX_LEADING_ENTRIES ? MAX_LEADING_ENTRIES : n;
  std::vector<int> entries;
  for (int i = 0; i < leading; ++i) entries.push_back(i);
  // A short trail puts landmarks inside the leading block: start after it, on a landmark
  // boundary, so that no entry is shown twice and none is read past the end of the matrix.
  int start = firstLandmark;
  if (start < leading)
    start += (leading - start + LANDMARK_SIZE - 1) / LANDMARK_SIZE * LANDMARK_SIZE;
  const int available = std::max(0, n - start) / LANDMARK_SIZE * LANDMARK_SIZE;
  const int landmarkEntries = std::min(MAX_LANDMARK_ENTRIES, available);
  for (int i = 0; i < landmarkEntries; ++i) entries.push_back(start + i);
  return entries;
}

// Where the black lines go, in state entries of the picture.
std::vector<int> blockBoundaries(int n, int leading, int shown) {
  std::vector<int> boundaries = {0, 3, 6, 10, 13, 16};
  for (int trailPose : {20, 27, 34, 41}) {
    if (n > trailPose) boundaries.push_back(trailPose);
  }
  for (int b = leading; b < shown; b += LANDMARK_SIZE) boundaries.push_back(b);
  return boundaries;
}

double magnitudeValue(double entry) {
  const double exponent = std::log10(std::abs(entry));
  if (exponent < MAGNITUDE_WHITE_EXPONENT) return 1.0;
  if (exponent > MAGNITUDE_BLACK_EXPONENT) return 0.0;
  return 1.0 - (exponent - MAGNITUDE_WHITE_EXPONENT) /
                   (MAGNITUDE_BLACK_EXPONENT - MAGNITUDE_WHITE_EXPONENT);
}

}  // namespace

void drawCovarianceImage(cv::Mat &out, const Eigen::MatrixXd &covariance, int firstLandmark,
                         bool correlation) {
  const int n = int(covariance.rows());
  if (covariance.cols() != n) {
    throw std::invalid_argument("the covariance must be square, not " + std::to_string(n) + "x" +
                                std::to_string(covariance.cols()));
  }
  const std::vector<int> entries = shownEntries(n, firstLandmark);
  const int shown = int(entries.size());
  Eigen::MatrixXd selected(shown, shown);
  for (int i = 0; i < shown; ++i) {
    for (int j = 0; j < shown; ++j) selected(i, j) = covariance(entries[i], entries[j]);
  }
  const Eigen::MatrixXd values = correlation ? util::covarianceToCorrelation(selected) : selected;

  cv::Mat picture(shown, shown, CV_32FC1);
  for (int i = 0; i < shown; ++i) {
    for (int j = 0; j < shown; ++j) {
      double value = correlation ? 1.0 - std::abs(values(i, j)) : magnitudeValue(values(i, j));
      // A zero variance has no correlation, and a broken covariance should not poison the
      // picture: both show as unrelated (white). Rounding can leave a correlation a little
      // above 1.
      if (!std::isfinite(value)) value = 1.0;
      picture.at<float>(i, j) = float(std::clamp(value, 0.0, 1.0));
    }
  }

  out = cv::Mat();
  if (shown == 0) return;
  cv::resize(picture, out, cv::Size(), COVARIANCE_CELL_PIXELS, COVARIANCE_CELL_PIXELS,
             cv::INTER_NEAREST);
  const int side = COVARIANCE_CELL_PIXELS * shown;
  const int leading = std::min(n, MAX_LEADING_ENTRIES);
  for (int b : blockBoundaries(n, leading, shown)) {
    const int at = COVARIANCE_CELL_PIXELS * b;
    cv::line(out, cv::Point(0, at), cv::Point(side, at), cv::Scalar(0), 1, cv::LINE_8);
    cv::line(out, cv::Point(at, 0), cv::Point(at, side), cv::Scalar(0), 1, cv::LINE_8);
  }
}

}  // namespace views
