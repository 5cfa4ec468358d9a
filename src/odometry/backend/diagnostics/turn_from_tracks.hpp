#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_TURN_FROM_TRACKS_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_TURN_FROM_TRACKS_HPP

#include <vector>

#include <Eigen/Core>

#include "geometry/two_views_with_known_turn.hpp"
#include "tracker/types/track_rays.hpp"

namespace odometry {

// The camera's whole turn between two frames with its translation apart, fitted to the tracks of
// static points between them: the rotation R and the direction t that bring every current ray x2
// into the plane of t and the turned previous ray R x1 (x2 . (t x R x1) = 0, the epipolar
// constraint), in least squares with the far-off tracks weighed down (Huber), by Gauss-Newton
// from a rotation fitted to the tracks alone. A fit of rotation alone takes the parallax of a
// translation for turning; this one does not, where the view is wide or deep enough to tell the
// two apart. Not thread-safe.
class TurnFromTracks {
 public:
  // The rotation that takes the previous rays towards the current ones (current ~ R previous),
  // from the rotation-only fit `start`; `start` where there are too few tracks or the fit fails.
  Eigen::Matrix3d fit(const std::vector<tracker::TrackRays> &tracks, const Eigen::Matrix3d &start);

 private:
  std::vector<Eigen::Vector3d> previousRays, currentRays;
  std::vector<double> residuals, magnitudes;
  TwoViewsWithKnownTurn startViews;
};

}  // namespace odometry

#endif
