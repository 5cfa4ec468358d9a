#include "odometry/backend/diagnostics/turn_with_translation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "odometry/backend/diagnostics/camera_turn.hpp"
#include "util/statistics.hpp"

namespace odometry {
namespace {

constexpr std::size_t MIN_TRACKS = 8;
// How much more than the two-view misfit a turn may leave: the essential matrix has more
// freedom to fit the noise, and the medians of a hundred tracks vary by a tenth or so.
constexpr double NOISE_MARGIN = 1.5;
// Rays closer than this (radians, about a pixel) show no parallax to place a point by.
constexpr double PARALLAX = 0.002;
// A turn explains the tracks only with at least this share of those with parallax in front of
// both cameras: a translation that mimics a wrong turn may have to place points behind them.
constexpr double IN_FRONT = 0.8;
// The shifts of the interval tried, in parts of the largest, the unshifted one first.
constexpr double SHIFT_STEPS[] = {0.0, -0.5, 0.5, -1.0, 1.0};

}  // namespace

void TurnWithTranslation::startFrame(const std::vector<tracker::TrackRays> &tracks) {
  unitRaysOf(tracks, previousRays, currentRays);
  noise = -1.0;
}

TurnWithTranslation::Fit TurnWithTranslation::fit(const Eigen::Vector3d &turn,
                                                  const Eigen::Vector3d &shift,
                                                  double uncertainty) {
  if (previousRays.size() < MIN_TRACKS) return {std::numeric_limits<double>::infinity(), false};
  if (noise < 0.0) noise = twoViewMisfit();
  const double largest = NOISE_MARGIN * noise + 0.5 * uncertainty;
  // Where the turn may be off, so may the parallax of a track that it leaves.
  const double parallax = std::max(PARALLAX, uncertainty);
  double least = std::numeric_limits<double>::infinity();
  for (double step : SHIFT_STEPS) {
    const Residual residual = residualOf(turn + step * shift, parallax);
    least = std::min(least, residual.misfit);
    if (residual.misfit <= largest && residual.inFront >= IN_FRONT) return {residual.misfit, true};
  }
  return {least, false};
}

double TurnWithTranslation::misfit(const Eigen::Vector3d &turn) {
  return residualOf(turn, PARALLAX).misfit;
}

TurnWithTranslation::Residual TurnWithTranslation::residualOf(const Eigen::Vector3d &turn,
                                                              double parallax) {
  if (previousRays.size() < MIN_TRACKS) return {std::numeric_limits<double>::infinity(), 0.0};
  const double angle = turn.norm();
  // The rays of static points turn against the camera.
  const Eigen::Matrix3d previousToCurrent =
      angle > 0.0 ? Eigen::AngleAxisd(-angle, turn / angle).toRotationMatrix()
                  : Eigen::Matrix3d::Identity();
  views.setTracks(previousToCurrent, previousRays, currentRays);
  // Weighting each track by its distance from the epipole, so that the fit minimises the angles
  // rather than the cross products, changes no verdict: the true turn leaves every normal across
  // the translation either way.
  const Eigen::Vector3d translation = views.fitTranslation().direction;
  const TwoViewsWithKnownTurn::PointsInFront points = views.pointsInFront(translation, parallax);
  const double inFront = points.seen < MIN_TRACKS
                             ? 1.0
                             : double(std::max(points.ahead, points.behind)) / double(points.seen);
  return {views.medianPlaneAngle(translation), inFront};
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

bool TurnWithTranslation::Fit::clearlyBetterThan(const Fit &other) const {
  return explains && misfit < CLEARLY_BETTER_SHARE * other.misfit;
}

}  // namespace odometry
