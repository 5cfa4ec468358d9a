#ifndef QUILVANE_GEOMETRY_TWO_VIEWS_WITH_KNOWN_TURN_HPP
#define QUILVANE_GEOMETRY_TWO_VIEWS_WITH_KNOWN_TURN_HPP

#include <cstddef>
#include <vector>

#include <Eigen/Core>

namespace odometry {

// A track this near the direction of the translation (the epipole) has hardly an epipolar plane:
// its angle from it is measured as if it were this far away (the sine of the angle between them).
constexpr double NEAR_EPIPOLE = 0.05;

// Two views of static points whose turn between the views is known. With a previous ray turned
// into the current camera (a = R x1), the current ray x2 of a point lies in the plane of a and the
// translation t (the epipolar constraint x2 . (t x a) = 0), so t is perpendicular to every normal
// n = a x x2. The direction most nearly so, in least squares, is the eigenvector of the least
// eigenvalue of the normals' scatter, the sum of n n^T. The length of a normal is the track's
// parallax (the sine of the angle between its rays once the turn is taken off). The fit has no
// sign: the points lie in front of both cameras along the true translation. Rays are of unit
// length. Not thread-safe.
class TwoViewsWithKnownTurn {
 public:
  // The previous rays turned by `previousToCurrent` into the current camera, with the current
  // rays, pair by pair.
  void setTracks(const Eigen::Matrix3d &previousToCurrent,
                 const std::vector<Eigen::Vector3d> &previous,
                 const std::vector<Eigen::Vector3d> &current);
  std::size_t size() const { return normals.size(); }
  const Eigen::Vector3d &normal(std::size_t i) const { return normals[i]; }

  struct FitOptions {
    // Each track weighted by one over its squared distance from the epipole of this direction
    // (at least NEAR_EPIPOLE), so that the scatter sums the squared angles from the epipolar
    // planes rather than the squared t . n; a zero direction weighs the tracks alike.
    Eigen::Vector3d epipole = Eigen::Vector3d::Zero();
    // Refits after the first, each weighting down the tracks far off the last fit's planes
    // (moving objects, tracking mistakes) by 1 / (1 + (r / s)^2), r = |t . n| and s this scale
    // times the median r.
    int refits = 0;
    double outlierScale = 3.0;
    // Whether a direction the normals leave unresolved is refused (zero): a scatter of fewer
    // than two directions, or a last fit whose conditioning is above largestConditioning.
    bool refuseUnresolved = false;
    double largestConditioning = 1.0;
  };
  struct Fit {
    Eigen::Vector3d direction;    // unit, either sign; zero where refused
    Eigen::Vector3d eigenvalues;  // of the last scatter, increasing
    // The root of the least over the middle eigenvalue: near 0 the normals leave one direction
    // clearly perpendicular to them all; near 1 a family of directions fits about as well.
    double conditioning() const;
    // The least eigenvalue, at least 0: the weighted sum of squares the direction leaves.
    double leastScatter() const;
  };
  // Unweighted, without refits or refusals.
  Fit fitTranslation();
  Fit fitTranslation(const FitOptions &options);

  // The angle of a current ray from its epipolar plane with the translation t (unit): the ray's
  // distance from the plane over the turned ray's distance from the epipole.
  static double planeAngle(const Eigen::Vector3d &t, const Eigen::Vector3d &turned,
                           const Eigen::Vector3d &normal);
  double planeAngle(const Eigen::Vector3d &t, std::size_t i) const;
  // The median of the tracks' plane angles; NaN without tracks.
  double medianPlaneAngle(const Eigen::Vector3d &t);

  // Whether the point seen along the current ray x and the turned previous ray a lies in front of
  // both cameras with the translation b, the previous camera's position in the current one's
  // coordinates.
  static bool inFront(const Eigen::Vector3d &b, const Eigen::Vector3d &x, const Eigen::Vector3d &a);
  // Of the tracks with at least `parallax`, those whose point lies in front of both cameras with
  // the translation b and those with -b.
  struct PointsInFront {
    std::size_t ahead = 0, behind = 0, seen = 0;
  };
  PointsInFront pointsInFront(const Eigen::Vector3d &b, double parallax) const;

 private:
  std::vector<Eigen::Vector3d> turned, current, normals;
  std::vector<double> weights, residuals, ordered;
};

}  // namespace odometry

#endif
