/*
 * Places a starting point for a track on the first camera's ray, at the distance where it best
 * meets the last camera's ray, and on request says how that point moves with both poses and the
 * time shift. The two rays and the baseline form a 3x2 least-squares system, solved once through
 * its pseudo-inverse. Every derivative column reuses that same pseudo-inverse: the caller of the
 * local helper states how the baseline, the matrix and the first ray change, and the helper turns
 * this into a change of the point.
 */
#include "odometry/filter/triangulation_start.hpp"

#include <limits>

#include <Eigen/Dense>

#include "util/geometry.hpp"

namespace odometry {
namespace {

using Matrix32d = Eigen::Matrix<double, 3, 2>;
using Matrix23d = Eigen::Matrix<double, 2, 3>;

// Each record fills 7 columns, so the last record's block starts at column 7 and the time shift
// follows both at 14.
constexpr int kPoseColumns = 7;
constexpr int kTimeShiftColumn = 14;

}  // namespace

Matrix23d pseudoInverse(const Matrix32d &M) {
  Eigen::CompleteOrthogonalDecomposition<Matrix32d> decomposition;
  // Must be set before compute(), which already uses the rank to decide how much of the matrix to
  // reduce.
  decomposition.setThreshold(3 * std::numeric_limits<double>::epsilon());
  decomposition.compute(M);
  if (decomposition.rank() == 0) return Matrix23d::Zero();
  return decomposition.pseudoInverse();
}

Matrix23d pseudoInverseDerivative(const Matrix32d &M, const Matrix23d &Mplus,
                                  const Matrix32d &dM) {
  const Eigen::Matrix3d leftNull = Eigen::Matrix3d::Identity() - M * Mplus;
  // With M of rank 2 this is zero up to rounding, and the third term below vanishes; it matters
  // for parallel rays.
  const Eigen::Matrix2d rightNull = Eigen::Matrix2d::Identity() - Mplus * M;
  return -Mplus * dM * Mplus + Mplus * Mplus.transpose() * dM.transpose() * leftNull +
         rightNull * dM.transpose() * Mplus.transpose() * Mplus;
}

Eigen::Vector3d estimateInitialPoint(const StartRay &first, const StartRay &last,
                                     bool estimateTimeShift, StartDerivatives *derivatives) {
  const PoseObservation &pose0 = first.pose;
  const PoseObservation &poseN = last.pose;
  const Eigen::Vector3d u1 = first.observation.homogeneous().normalized();
  const Eigen::Vector3d u2 = last.observation.homogeneous().normalized();
  const Eigen::Matrix3d lastToFirst = pose0.rotation * poseN.rotation.transpose();
  const Eigen::Vector3d baseline = pose0.rotation * (poseN.center - pose0.center);
  Matrix32d M;
  // Solves lambda_1 u1 - lambda_2 (u2 turned into the first camera) = baseline. With equal
  // orientations, centres (0,0,0) and (1,0,0) and a point at (0,0,2), u2 is (-1,0,2)/sqrt(5),
  // lambda is (2, sqrt(5)) and the start is (0,0,2).
  M << u1, -lastToFirst * u2;
  const Matrix23d Mplus = pseudoInverse(M);
  const Eigen::Vector2d lambda = Mplus * baseline;
  if (!derivatives) return lambda(0) * u1;

  // The start point lambda_1 u1 along a change of the baseline, of M and of u1.
  const auto variation = [&](const Eigen::Vector3d &dBaseline, const Matrix32d &dM,
                             const Eigen::Vector3d &du1) -> Eigen::Vector3d {
    const Eigen::Vector2d dLambda =
        pseudoInverseDerivative(M, Mplus, dM) * baseline + Mplus * dBaseline;
    return dLambda(0) * u1 + lambda(0) * du1;
  };
  const Eigen::Vector3d zero = Eigen::Vector3d::Zero();
  derivatives->setZero();
  Matrix32d dM = Matrix32d::Zero();
  for (int a = 0; a < 3; ++a) {
    // A centre moves only the baseline, so dM is still zero here; the two records differ in sign.
    derivatives->col(a) = variation(-pose0.rotation.col(a), dM, zero);
    derivatives->col(kPoseColumns + a) = variation(pose0.rotation.col(a), dM, zero);
  }
  for (int m = 0; m < 4; ++m) {
    // Each centre also moves with its own quaternion through the lever arm.
    const Eigen::Matrix3d &D0 = pose0.rotationDerivatives[m];
    const Eigen::Vector3d dCenter0 = -D0.transpose() * pose0.imuToCameraTranslation;
    // Column 0 stays zero for all quaternion entries, because u1 is given in the first camera's
    // own coordinates.
    dM.col(1) = -D0 * poseN.rotation.transpose() * u2;
    derivatives->col(3 + m) = variation(
        D0 * (poseN.center - pose0.center) - pose0.rotation * dCenter0, dM, zero);

    const Eigen::Matrix3d &DN = poseN.rotationDerivatives[m];
    const Eigen::Vector3d dCenterN = -DN.transpose() * poseN.imuToCameraTranslation;
    dM.col(1) = -pose0.rotation * DN.transpose() * u2;
    derivatives->col(kPoseColumns + 3 + m) = variation(pose0.rotation * dCenterN, dM, zero);
  }
  if (estimateTimeShift) {
    // Both observations move along their velocities.
    const Eigen::Vector3d du1 = util::unitRayDerivative(first.observation) * first.velocity;
    const Eigen::Vector3d du2 = util::unitRayDerivative(last.observation) * last.velocity;
    // Here u1 changes too, so both columns of dM are overwritten and du1 is passed on; the
    // baseline stays fixed.
    dM << du1, -lastToFirst * du2;
    derivatives->col(kTimeShiftColumn) = variation(zero, dM, du1);
  }
  return lambda(0) * u1;
}

}  // namespace odometry
