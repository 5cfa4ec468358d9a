#ifndef QUILVANE_VIEWS_PIXELS_HPP
#define QUILVANE_VIEWS_PIXELS_HPP

#include <cmath>

#include <opencv2/core/types.hpp>

namespace views {

// Drawing coordinates stay well inside int (OpenCV clips lines to the picture anyway), so that a
// wild value from a diverged filter draws off-picture instead of overflowing.
constexpr double MAX_DRAWING_COORDINATE = 1e7;

// The nearest integer pixel, halfway cases to even as OpenCV rounds; false for a non-finite
// coordinate, which is not drawn.
inline bool toDrawingPixel(double x, double y, cv::Point &pixel) {
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  auto clamp = [](double v) {
    return v < -MAX_DRAWING_COORDINATE ? -MAX_DRAWING_COORDINATE
                                       : (v > MAX_DRAWING_COORDINATE ? MAX_DRAWING_COORDINATE : v);
  };
  pixel = cv::Point(cvRound(clamp(x)), cvRound(clamp(y)));
  return true;
}

// A radius or half-axis length in whole pixels (truncated), or -1 when it cannot be drawn.
inline int toDrawingLength(double length) {
  if (!std::isfinite(length) || length < 0) return -1;
  return length > MAX_DRAWING_COORDINATE ? int(MAX_DRAWING_COORDINATE) : int(length);
}

}  // namespace views

#endif
