#ifndef QUILVANE_VIEWS_MAP_MARKERS_HPP
#define QUILVANE_VIEWS_MAP_MARKERS_HPP

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "quilvane/types.hpp"

// The pose and uncertainty markers of the map view. `axis` is the world axis drawn upwards in
// the view: 1 (y, seen from above) or 2 (z, seen from the side); picture y grows downwards.
namespace views {

// Length of the heading line, in pixels.
constexpr float HEADING_LINE_PIXELS = 30.f;

// A line from the pixel along the pose's local z axis. An all-zero quaternion draws nothing.
void drawHeadingLine(cv::Mat &image, const cv::Point2f &pixel,
                     const quilvane::Quaternion &orientation, const cv::Scalar &colour, int axis);

// A 15 x 30 pixel box turned with the pose; an all-zero quaternion draws a circle of radius 10.
void drawPoseBox(cv::Mat &image, const cv::Point2f &pixel, const quilvane::Quaternion &orientation,
                 const cv::Scalar &colour, int axis);

// The one-sigma ellipse of the (x, axis) block of a position covariance, `scale` pixels per
// metre. A block with a non-finite element draws nothing.
void drawCovarianceEllipse(cv::Mat &image, const cv::Point2f &pixel,
                           const quilvane::Matrix3d &covariance, int axis, double scale);

}  // namespace views

#endif
