/*
 * Turns a pose or a position covariance into a few lines or an ellipse around a given pixel. World
 * x runs to the right and the chosen axis upwards, so each function subtracts that component from
 * the picture's y. The pose markers share one quaternion conversion, which also decides whether
 * there is an orientation to draw.
 */
#include "views/map_markers.hpp"

#include <array>
#include <cmath>

#include <Eigen/Core>
#include <Eigen/SVD>
#include <opencv2/imgproc.hpp>

#include "util/geometry.hpp"
#include "views/drawing.hpp"

namespace views {

namespace {

const cv::Scalar ELLIPSE_COLOUR(100, 100, 100, 0);
constexpr int ZERO_ORIENTATION_RADIUS = 10;

// The rotation of the normalised quaternion; false for the all-zero quaternion.
bool rotationOf(const quilvane::Quaternion &q, Eigen::Matrix3d &R) {
  Eigen::Vector4d wxyz(q.w, q.x, q.y, q.z);
  const double squaredNorm = wxyz.squaredNorm();
  // Written as a negation so that a NaN norm is refused as well.
  if (!(squaredNorm > 0)) return false;
  wxyz /= std::sqrt(squaredNorm);
  R = util::quaternionToRotationMatrix(wxyz);
  return true;
}

}  // namespace

void drawHeadingLine(cv::Mat &image, const cv::Point2f &pixel,
                     const quilvane::Quaternion &orientation, const cv::Scalar &colour, int axis) {
  Eigen::Matrix3d R;
  if (!rotationOf(orientation, R)) return;
  // The third column is the local z axis in world coordinates. It has unit length, so the line is
  // shortest when the pose looks along the viewing direction and reaches 30 pixels when it lies in
  // the view's plane.
  const Eigen::Vector3d d = R.col(2);
  const cv::Point2f end(float(pixel.x + HEADING_LINE_PIXELS * d(0)),
                        float(pixel.y - HEADING_LINE_PIXELS * d(axis)));
  drawLine(image, pixel, end, colour);
}

void drawPoseBox(cv::Mat &image, const cv::Point2f &pixel, const quilvane::Quaternion &orientation,
                 const cv::Scalar &colour, int axis) {
  Eigen::Matrix3d R;
  if (!rotationOf(orientation, R)) {
    drawCircle(image, pixel, ZERO_ORIENTATION_RADIUS, colour);
    return;
  }
  const std::array<Eigen::Vector3f, 4> corners = {
      Eigen::Vector3f(7.5f, 15.f, 0.f), Eigen::Vector3f(7.5f, -15.f, 0.f),
      Eigen::Vector3f(-7.5f, -15.f, 0.f), Eigen::Vector3f(-7.5f, 15.f, 0.f)};
  std::array<cv::Point2f, 4> drawn;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const Eigen::Vector3f c = R.cast<float>() * corners[i];
    drawn[i] = cv::Point2f(pixel.x + c(0), pixel.y - c(axis));
  }
  // Edges 4-1, 1-2, 2-3, 3-4.
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    // (i + 3) % 4 is the previous corner: 3 for i = 0, which closes the box.
    drawLine(image, drawn[(i + 3) % 4], drawn[i], colour);
  }
}

void drawCovarianceEllipse(cv::Mat &image, const cv::Point2f &pixel,
                           const quilvane::Matrix3d &covariance, int axis, double scale) {
  Eigen::Matrix2d block;
  block << covariance[0][0], covariance[0][axis], covariance[axis][0], covariance[axis][axis];
  if (!block.allFinite()) return;
  // A covariance is symmetric and positive semidefinite, so its singular values are the variances
  // along the principal directions. Eigen sorts them in decreasing order, which makes the first
  // the long half axis: a variance of 4 at 10 pixels per metre gives 20 pixels.
  const Eigen::JacobiSVD<Eigen::Matrix2d> svd(block, Eigen::ComputeFullU);
  const Eigen::Vector2d sigma = svd.singularValues();
  const Eigen::Vector2d principal = svd.matrixU().col(0);
  const int first = toDrawingLength(std::sqrt(sigma(0)) * scale);
  const int second = toDrawingLength(std::sqrt(sigma(1)) * scale);
  cv::Point centre;
  if (first < 0 || second < 0 || !toDrawingPixel(pixel.x, pixel.y, centre)) return;
  // Negated because OpenCV's angles turn clockwise on the picture: a principal direction of (1, 1)
  // becomes -45 degrees.
  const double angleDegrees = -std::atan2(principal(1), principal(0)) * 180.0 / M_PI;
  cv::ellipse(image, centre, cv::Size(first, second), angleDegrees, 0.0, 360.0, ELLIPSE_COLOUR, 1,
              cv::LINE_8);
}

}  // namespace views
