#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_TURN_WITH_TRANSLATION_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_TURN_WITH_TRANSLATION_HPP

#include <vector>

#include <Eigen/Core>

#include "geometry/two_views_with_known_turn.hpp"
#include "tracker/types/track_rays.hpp"

namespace odometry {

// One fit explains turns clearly better than another where it leaves at most this share of the
// other's misfit.
constexpr double CLEARLY_BETTER_SHARE = 0.5;

// Tells whether a camera turn between two frames, with some translation, explains the tracks of
// static points between them, whatever their depths. With a previous ray turned into the current
// camera (a = R x1), the current ray x2 of a static point lies in the plane of a and the
// translation t, so t is perpendicular to every a x x2: t is fitted as the direction most nearly
// so, and the tracks' angles from their planes (their distances from their epipolar lines, in
// the image) tell how well the turn fits. The parallax of a translation, which a fit of rotation
// alone takes for turning, is explained this way. The yardstick is the misfit of the tracks' own
// two-view geometry (an essential matrix fitted to them by the eight-point method), which is
// their tracking noise. A turn other than the true one fits only where a translation mimics the
// difference, as in a narrow view of a flat scene; mostly it leaves the tracks well off their
// lines. Not thread-safe.
class TurnWithTranslation {
 public:
  // The tracks of a frame, at least 8 for any turn to explain them.
  void startFrame(const std::vector<tracker::TrackRays> &tracks);

  // How a turn fits: the least misfit of the turns from turn - shift to turn + shift (the turn of
  // an interval shifted a little in time), and whether that is within a margin of the two-view
  // misfit, plus half of `uncertainty` (radians: how far the turn may be off in any direction;
  // most tracks lie within 30 degrees of the optical axis, where that moves them by less than
  // half of it). Turns are rotation vectors in the previous frame's camera coordinates, as
  // cameraTurn gives them.
  struct Fit {
    double misfit;
    bool explains;
    // Whether it explains the tracks with at most half the misfit of `other`: a turn much smaller
    // than the true one fits too where a translation mimics the difference (a narrow view of a
    // flat scene), but hardly better than the true one.
    bool clearlyBetterThan(const Fit &other) const;
  };
  Fit fit(const Eigen::Vector3d &turn, const Eigen::Vector3d &shift, double uncertainty);

  // The median angle of the tracks from their epipolar planes, in radians, for the turn with the
  // translation that fits best; infinite for fewer than 8 tracks.
  double misfit(const Eigen::Vector3d &turn);
  // The same for the essential matrix of the eight-point method: the tracking noise.
  double twoViewMisfit();

 private:
  // The misfit of a turn, and of the tracks whose rays lie at least `parallax` apart once it is
  // taken off, the share whose point lies in front of both cameras with the translation fitted
  // (either way along it).
  struct Residual {
    double misfit;
    double inFront;
  };
  Residual residualOf(const Eigen::Vector3d &turn, double parallax);

  // The tracks' rays, of unit length in double precision.
  std::vector<Eigen::Vector3d> previousRays;
  std::vector<Eigen::Vector3d> currentRays;
  double noise = -1.0;  // the two-view misfit, measured on the first question of a frame
  TwoViewsWithKnownTurn views;
  std::vector<double> angles;
};

}  // namespace odometry

#endif
