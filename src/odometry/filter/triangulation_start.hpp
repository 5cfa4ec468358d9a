#ifndef QUILVANE_ODOMETRY_FILTER_TRIANGULATION_START_HPP
#define QUILVANE_ODOMETRY_FILTER_TRIANGULATION_START_HPP

#include <Eigen/Core>

#include "odometry/filter/camera_poses.hpp"

// The two-view start of the Gauss-Newton triangulation, with its derivatives.
namespace odometry {

// Columns: 0-6 the first record (position, quaternion w, x, y, z), 7-13 the last record in the
// same order, 14 the time shift.
using StartDerivatives = Eigen::Matrix<double, 3, 15>;

// One ray of the start: its pose record, its normalised observation and that observation's
// velocity (its derivative by the time shift).
struct StartRay {
  const PoseObservation &pose;
  Eigen::Vector2d observation;
  Eigen::Vector2d velocity;
};

// Intersects the rays of `first` and `last` in the least-squares, minimum-norm sense: with
// u1, u2 the unit rays, b = R_first (c_last - c_first) and M = [u1, -R_first R_last^T u2],
// lambda = M^+ b and the start is lambda_1 u1 in the first camera's coordinates. Rays that are
// parallel or share a centre leave M^+ b degenerate, typically the point zero.
// With `derivatives`, fills them; the time-shift column only with `estimateTimeShift`.
Eigen::Vector3d estimateInitialPoint(const StartRay &first, const StartRay &last,
                                     bool estimateTimeShift, StartDerivatives *derivatives);

// Moore-Penrose pseudo-inverse from a complete orthogonal decomposition; a pivot not above
// 3 epsilon times the largest counts as zero.
Eigen::Matrix<double, 2, 3> pseudoInverse(const Eigen::Matrix<double, 3, 2> &M);

// Derivative of M^+ along dM, for a direction that keeps the rank of M:
// -M^+ dM M^+ + M^+ M^+^T dM^T (I - M M^+) + (I - M^+ M) dM^T M^+^T M^+.
Eigen::Matrix<double, 2, 3> pseudoInverseDerivative(const Eigen::Matrix<double, 3, 2> &M,
                                                    const Eigen::Matrix<double, 2, 3> &Mplus,
                                                    const Eigen::Matrix<double, 3, 2> &dM);

}  // namespace odometry

#endif
