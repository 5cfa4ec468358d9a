#include "odometry/backend/diagnostics/turn_with_translation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "util/statistics.hpp"

namespace odometry {
namespace {

constexpr std::size_t MIN_TRACKS = 8;
// A track this near the direction of the translation (the epipole) has hardly an epipolar plane:
// its angle is measured as if it were this far away (the sine of the angle between them).
constexpr double NEAR_EPIPOLE = 0.05;
// The fit is refined with each track weighted by its distance from the epipole, so that it
// minimises the angles rather than the cross products.
constexpr int REFINEMENTS = 2;
// How much more than the two-view misfit a turn may leave: the essential matrix has more
// freedom to fit the noise, and the medians of a hundred tracks vary by a tenth or so.
constexpr double NOISE_MARGIN = 1.5;
// The shifts of the interval tried, in parts of the largest, the unshifted one first.
constexpr double SHIFT_STEPS[] = {0.0, -0.5, 0.5, -1.0, 1.0};

Eigen::Vector3d unit(const cv::Vec3f &ray) {
  return Eigen::Vector3d(ray[0], ray[1], ray[2]).normalized();
}

}  // namespace

void TurnWithTranslation::startFrame(const std::vector<tracker::TrackRays> &tracks) {
  previousRays.clear();
  currentRays.clear();
  for (const tracker::TrackRays &track : tracks) {
    previousRays.push_back(unit(track.previous));
    currentRays.push_back(unit(track.current));
  }
  noise = -1.0;
}

TurnWithTranslation::Fit TurnWithTranslation::fit(const Eigen::Vector3d &turn,
                                                  const Eigen::Vector3d &shift,
                                                  double uncertainty) {
  if (previousRays.size() < MIN_TRACKS) return {std::numeric_limits<double>::infinity(), false};
  if (noise < 0.0) noise = twoViewMisfit();
  const double largest = NOISE_MARGIN * noise + 0.5 * uncertainty;
  double least = std::numeric_limits<double>::infinity();
  for (double step : SHIFT_STEPS) {
    least = std::min(least, misfit(turn + step * shift));
    if (least <= largest) return {least, true};
  }
  return {least, false};
}

double TurnWithTranslation::misfit(const Eigen::Vector3d &turn) {
  if (previousRays.size() < MIN_TRACKS) return std::numeric_limits<double>::infinity();
  const double angle = turn.norm();
  // The rays of static points turn against the camera.
  const Eigen::Matrix3d previousToCurrent =
      angle > 0.0 ? Eigen::AngleAxisd(-angle, turn / angle).toRotationMatrix()
                  : Eigen::Matrix3d::Identity();
  turned.clear();
  normals.clear();
  for (std::size_t i = 0; i < previousRays.size(); ++i) {
    turned.push_back(previousToCurrent * previousRays[i]);
    normals.push_back(turned.back().cross(currentRays[i]));
  }
  Eigen::Vector3d translation = fitTranslation(false, Eigen::Vector3d::Zero());
  for (int k = 0; k < REFINEMENTS; ++k) translation = fitTranslation(true, translation);

  angles.clear();
  for (std::size_t i = 0; i < turned.size(); ++i) {
    const double fromEpipole = std::max(translation.cross(turned[i]).norm(), NEAR_EPIPOLE);
    angles.push_back(std::abs(translation.dot(normals[i])) / fromEpipole);
  }
  return util::medianInPlace(angles.data(), angles.data() + angles.size());
}

double TurnWithTranslation::twoViewMisfit() {
  if (previousRays.size() < MIN_TRACKS) return std::numeric_limits<double>::infinity();
  // x2 . E x1 = vec(E) . kron(x2, x1) with E row by row, least squares: the weights that would
  // make it minimise the angles change the median by a few hundredths only.
  cv::Matx<double, 9, 9> scatter = cv::Matx<double, 9, 9>::zeros();
  for (std::size_t i = 0; i < previousRays.size(); ++i) {
    double row[9];
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) row[3 * r + c] = currentRays[i](r) * previousRays[i](c);
    }
    for (int a = 0; a < 9; ++a) {
      for (int b = 0; b < 9; ++b) scatter(a, b) += row[a] * row[b];
    }
  }
  // OpenCV's solver: Eigen's for a 9 x 9 matrix would take longer to compile than the rest of
  // the check. Eigenvalues come in decreasing order, the eigenvectors as rows.
  cv::Matx<double, 9, 1> values;
  cv::Matx<double, 9, 9> vectors;
  cv::eigen(scatter, values, vectors);
  // A unit vec(E) has the scale of [t]x R with |t| = 1 / sqrt(2): |E x1| is the distance from the
  // epipole over sqrt(2).
  Eigen::Matrix3d e;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) e(r, c) = vectors(8, 3 * r + c);
  }
  angles.clear();
  for (std::size_t i = 0; i < previousRays.size(); ++i) {
    const Eigen::Vector3d line = e * previousRays[i];
    angles.push_back(std::abs(currentRays[i].dot(line)) /
                     std::max(line.norm(), NEAR_EPIPOLE * M_SQRT1_2));
  }
  return util::medianInPlace(angles.data(), angles.data() + angles.size());
}

// The unit vector t that minimises the sum of the (weighted) squares of t . n: the eigenvector
// of the least eigenvalue of the normals' scatter matrix.
Eigen::Vector3d TurnWithTranslation::fitTranslation(bool weighted,
                                                    const Eigen::Vector3d &translation) const {
  Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
  for (std::size_t i = 0; i < normals.size(); ++i) {
    double weight = 1.0;
    if (weighted) {
      const double fromEpipole = std::max(translation.cross(turned[i]).norm(), NEAR_EPIPOLE);
      weight = 1.0 / (fromEpipole * fromEpipole);
    }
    scatter += weight * normals[i] * normals[i].transpose();
  }
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
  solver.computeDirect(scatter);
  return solver.eigenvectors().col(0);  // eigenvalues in increasing order
}

}  // namespace odometry
