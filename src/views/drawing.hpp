#ifndef QUILVANE_VIEWS_DRAWING_HPP
#define QUILVANE_VIEWS_DRAWING_HPP

#include <cmath>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <opencv2/imgproc.hpp>

// The debug views' drawing primitives: 8-connected, no fractional bits, coordinates rounded to
// the nearest pixel (halfway cases to even, as OpenCV rounds).
namespace views {

// Drawing coordinates stay well inside int (OpenCV clips lines to the picture anyway), so that a
// wild value from a diverged filter draws off-picture instead of overflowing.
constexpr double MAX_DRAWING_COORDINATE = 1e7;

// The nearest integer pixel; false for a non-finite coordinate, which is not drawn.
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

// P is any point type with x and y (cv::Point2f, cv::Point2d).
template <class P>
void drawLine(cv::Mat &image, const P &from, const P &to, const cv::Scalar &colour) {
  cv::Point a, b;
  if (!toDrawingPixel(from.x, from.y, a) || !toDrawingPixel(to.x, to.y, b)) return;
  cv::line(image, a, b, colour, 1, cv::LINE_8);
}

// thickness cv::FILLED fills the disc.
template <class P>
void drawCircle(cv::Mat &image, const P &centre, int radius, const cv::Scalar &colour,
                int thickness = 1) {
  cv::Point c;
  if (!toDrawingPixel(centre.x, centre.y, c)) return;
  cv::circle(image, c, radius, colour, thickness, cv::LINE_8);
}

}  // namespace views

#endif
