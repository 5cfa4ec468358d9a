/*
 * Estimates the direction of the translation between two views from ray pairs whose rotation is
 * known, and measures how well a translation agrees with them. setTracks must come first: it fills
 * the parallel arrays that the fit and the checks index together. fitTranslation and
 * medianPlaneAngle both overwrite the residual buffer. The fit leaves the sign open, and
 * pointsInFront counts the tracks for either sign.
 */
#include "geometry/two_views_with_known_turn.hpp"

#include <algorithm>
#include <cmath>

#include <Eigen/Eigenvalues>

#include "util/statistics.hpp"

namespace odometry {

// currentRays must be at least as long as previous; the lengths are not compared.
void TwoViewsWithKnownTurn::setTracks(const Eigen::Matrix3d &previousToCurrent,
                                      const std::vector<Eigen::Vector3d> &previous,
                                      const std::vector<Eigen::Vector3d> &currentRays) {
  turned.clear();
  current.clear();
  normals.clear();
  for (std::size_t i = 0; i < previous.size(); ++i) {
    turned.push_back(previousToCurrent * previous[i]);
    current.push_back(currentRays[i]);
    normals.push_back(turned.back().cross(current.back()));
  }
}

TwoViewsWithKnownTurn::Fit TwoViewsWithKnownTurn::fitTranslation() {
  return fitTranslation(FitOptions());
}

TwoViewsWithKnownTurn::Fit TwoViewsWithKnownTurn::fitTranslation(const FitOptions &options) {
  weights.assign(normals.size(), 1.0);
  if (options.epipole.squaredNorm() > 0.0) {
    // With a unit epipole, a track at sine 0.5 from it weighs 4, and one at 0.05 or nearer weighs
    // 400.
    for (std::size_t i = 0; i < normals.size(); ++i) {
      weights[i] = 1.0 / std::max(options.epipole.cross(turned[i]).squaredNorm(),
                                  NEAR_EPIPOLE * NEAR_EPIPOLE);
    }
  }
  Fit fit{Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};
  for (int pass = 0; pass <= options.refits; ++pass) {
    Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
    for (std::size_t i = 0; i < normals.size(); ++i) {
      scatter += weights[i] * normals[i] * normals[i].transpose();
    }
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
    solver.computeDirect(scatter);
    fit.eigenvalues = solver.eigenvalues();
    // Written as a negation so that NaN is refused too; without tracks the scatter is zero and
    // ends here.
    if (options.refuseUnresolved && !(fit.eigenvalues(1) > 0.0)) {
      fit.direction.setZero();
      return fit;
    }
    fit.direction = solver.eigenvectors().col(0);
    if (pass == options.refits) {
      if (options.refuseUnresolved && !(fit.conditioning() <= options.largestConditioning)) {
        fit.direction.setZero();
      }
      return fit;
    }
    residuals.clear();
    for (const Eigen::Vector3d &normal : normals) {
      residuals.push_back(std::abs(fit.direction.dot(normal)));
    }
    // The median works in place, so it gets a copy: residuals must keep the order of the tracks
    // for the weights below.
    ordered = residuals;
    const double scale =
        options.outlierScale * util::medianInPlace(ordered.data(), ordered.data() + ordered.size());
    // A zero scale would make 0 / 0 of an exact track, so the present fit stands.
    if (!(scale > 0.0)) return fit;
    for (std::size_t i = 0; i < normals.size(); ++i) {
      const double r = residuals[i] / scale;
      weights[i] = 1.0 / (1.0 + r * r);
    }
  }
  return fit;
}

double TwoViewsWithKnownTurn::Fit::conditioning() const {
  // Rounding can leave the least eigenvalue slightly negative, which would make the root NaN.
  return std::sqrt(std::max(eigenvalues(0), 0.0) / eigenvalues(1));
}

double TwoViewsWithKnownTurn::Fit::leastScatter() const {
  return std::max(eigenvalues(0), 0.0);
}

double TwoViewsWithKnownTurn::planeAngle(const Eigen::Vector3d &t, const Eigen::Vector3d &turned,
                                         const Eigen::Vector3d &normal) {
  const double fromEpipole = std::max(t.cross(turned).norm(), NEAR_EPIPOLE);
  return std::abs(t.dot(normal)) / fromEpipole;
}

double TwoViewsWithKnownTurn::planeAngle(const Eigen::Vector3d &t, std::size_t i) const {
  return planeAngle(t, turned[i], normals[i]);
}

double TwoViewsWithKnownTurn::medianPlaneAngle(const Eigen::Vector3d &t) {
  residuals.clear();
  for (std::size_t i = 0; i < normals.size(); ++i) residuals.push_back(planeAngle(t, i));
  return util::medianInPlace(residuals.data(), residuals.data() + residuals.size());
}

// A point seen along x and a lies at depths l2 and l1 with l2 x - l1 a = b: with m = x cross a,
// l2 goes as (b cross a) . m and l1 as (b cross x) . m.
bool TwoViewsWithKnownTurn::inFront(const Eigen::Vector3d &b, const Eigen::Vector3d &x,
                                    const Eigen::Vector3d &a) {
  // Crossing that equation with a gives l2 m = b cross a, and with x gives l1 m = b cross x. Only
  // the signs matter, so no division by |m|^2 is needed; parallel rays give m = 0 and false.
  const Eigen::Vector3d m = x.cross(a);
  return b.cross(a).dot(m) > 0.0 && b.cross(x).dot(m) > 0.0;
}

TwoViewsWithKnownTurn::PointsInFront TwoViewsWithKnownTurn::pointsInFront(const Eigen::Vector3d &b,
                                                                          double parallax) const {
  PointsInFront points;
  for (std::size_t i = 0; i < normals.size(); ++i) {
    if (normals[i].norm() < parallax) continue;
    ++points.seen;
    // Negating b flips both depths, so a track counts for one sign at most, and for neither when
    // its depths differ in sign.
    points.ahead += inFront(b, current[i], turned[i]);
    points.behind += inFront(-b, current[i], turned[i]);
  }
  return points;
}

}  // namespace odometry
