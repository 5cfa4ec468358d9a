#include "odometry/backend/diagnostics/turn_from_tracks.hpp"

#include <algorithm>
#include <cmath>

#include <Eigen/Cholesky>
#include <Eigen/Geometry>

#include "odometry/backend/diagnostics/camera_turn.hpp"
#include "util/statistics.hpp"

namespace odometry {
namespace {

constexpr std::size_t FEWEST_TRACKS = 12;
constexpr int FIT_ITERATIONS = 8;
// Residuals beyond this many times their robust spread weigh less (Huber).
constexpr double HUBER = 2.0;
// The share of the normal equations' diagonal added to it, so that a translation the tracks
// hardly tell (a turn without one) does not move the turn.
constexpr double FIT_DAMPING = 1e-6;

}  // namespace

Eigen::Matrix3d TurnFromTracks::fit(const std::vector<tracker::TrackRays> &tracks,
                                    const Eigen::Matrix3d &start) {
  if (tracks.size() < FEWEST_TRACKS) return start;
  unitRaysOf(tracks, previousRays, currentRays);
  const std::size_t n = previousRays.size();
  Eigen::Matrix3d rotation = start;
  // The translation that fits the start best.
  startViews.setTracks(rotation, previousRays, currentRays);
  Eigen::Vector3d translation = startViews.fitTranslation().direction;
  residuals.resize(n);
  for (int iteration = 0; iteration < FIT_ITERATIONS; ++iteration) {
    // Two directions across the translation, for its two degrees of freedom.
    const Eigen::Vector3d across1 = translation.unitOrthogonal();
    const Eigen::Vector3d across2 = translation.cross(across1);
    for (std::size_t i = 0; i < n; ++i) {
      residuals[i] = currentRays[i].dot(translation.cross(rotation * previousRays[i]));
    }
    magnitudes.assign(residuals.begin(), residuals.end());
    for (double &m : magnitudes) m = std::abs(m);
    const double spread =
        1.4826 * util::medianInPlace(magnitudes.data(), magnitudes.data() + magnitudes.size());
    const double bound = std::max(HUBER * spread, 1e-12);
    Eigen::Matrix<double, 5, 5> normal = Eigen::Matrix<double, 5, 5>::Zero();
    Eigen::Matrix<double, 5, 1> gradient = Eigen::Matrix<double, 5, 1>::Zero();
    for (std::size_t i = 0; i < n; ++i) {
      const Eigen::Vector3d a = rotation * previousRays[i];
      const Eigen::Vector3d &x = currentRays[i];
      // r = x . (t x a); turning a by d: r + d . (a x (x x t)); moving t by e: r + e . (a x x).
      Eigen::Matrix<double, 5, 1> jacobian;
      jacobian.head<3>() = a.cross(x.cross(translation));
      const Eigen::Vector3d n = a.cross(x);
      jacobian(3) = across1.dot(n);
      jacobian(4) = across2.dot(n);
      const double r = residuals[i];
      const double weight = std::abs(r) <= bound ? 1.0 : bound / std::abs(r);
      normal += weight * jacobian * jacobian.transpose();
      gradient += weight * r * jacobian;
    }
    normal.diagonal().array() += FIT_DAMPING * normal.trace() + 1e-15;
    const Eigen::Matrix<double, 5, 1> step = -normal.ldlt().solve(gradient);
    if (!step.allFinite()) return start;
    rotation = rotationOfTurn(step.head<3>()) * rotation;
    translation = (translation + step(3) * across1 + step(4) * across2).normalized();
    if (step.head<3>().norm() < 1e-9) break;
  }
  return rotation;
}

}  // namespace odometry
