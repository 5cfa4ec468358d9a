/*
 * Checks the start point that two camera records give for a track, along with the 3x2
 * pseudo-inverse and its derivative. Analytic derivatives are held against finite differences of
 * the same functions, and special inputs against closed results. A TrackScene supplies the state;
 * camera poses and observations are derived from it and passed in pairs to estimateInitialPoint.
 */
#include <gtest/gtest.h>

#include "odometry/filter/triangulation_start.hpp"
#include "support/finite_difference.hpp"
#include "track_scene.hpp"

namespace {

using Matrix32d = Eigen::Matrix<double, 3, 2>;
using tracktest::TrackScene;

// Copies the entries in Eigen's column-major order, so entry k is M(k % 2, k / 2). Both Jacobians
// below use this row order.
Eigen::VectorXd flatten(const Eigen::Matrix<double, 2, 3> &M) {
  return Eigen::Map<const Eigen::VectorXd>(M.data(), 6);
}

TEST(TriangulationStartTest, PseudoInverseDerivativeAgreesWithFiniteDifferences) {
  Matrix32d M;
  M << 0.3, -0.8, 0.1, 0.2, 0.95, -0.5;
  const auto pseudoInverseOf = [](const Eigen::VectorXd &entries) {
    return flatten(odometry::pseudoInverse(Eigen::Map<const Matrix32d>(entries.data())));
  };
  const Eigen::VectorXd entries = Eigen::Map<const Eigen::VectorXd>(M.data(), 6);
  const Eigen::MatrixXd numeric = testsupport::numericalJacobian(pseudoInverseOf, entries);
  const Eigen::Matrix<double, 2, 3> Mplus = odometry::pseudoInverse(M);
  Eigen::MatrixXd analytic(6, 6);
  for (int k = 0; k < 6; ++k) {
    Matrix32d dM = Matrix32d::Zero();
    // data() runs column by column, the same order as entries: k = 3 perturbs M(0, 1) and matches
    // column 3 of the numeric Jacobian.
    dM.data()[k] = 1.0;
    analytic.col(k) = flatten(odometry::pseudoInverseDerivative(M, Mplus, dM));
  }
  EXPECT_TRUE(testsupport::jacobiansAgree(analytic, numeric, 1e-6));
  EXPECT_TRUE((Mplus * M).isApprox(Eigen::Matrix2d::Identity(), 1e-12));
}

TEST(TriangulationStartTest, RankOfThePseudoInverse) {
  // Parallel columns: rank one, M+ = M^T / |M|^2; zero: M+ = 0.
  Matrix32d M;
  // The second column is -2 times the first, so M^T M is singular and cannot simply be inverted.
  // Here |M|^2 is 26.25.
  M << 1, -2, 2, -4, 0.5, -1;
  EXPECT_TRUE(odometry::pseudoInverse(M).isApprox(M.transpose() / M.squaredNorm(), 1e-12));
  // A tolerance of 0.0 accepts exact zeros only, so a NaN from dividing by a zero norm would fail
  // too.
  EXPECT_TRUE(odometry::pseudoInverse(Matrix32d::Zero()).isZero(0.0));
}

// The start point of two frames of a scene, in the first camera, and its derivatives by both
// records' IMU poses (lever arm included) and the time shift.
TEST(TriangulationStartTest, StartPointAndItsDerivatives) {
  TrackScene scene({0, 3});
  const std::pair<int, int> columns[] = {odometry::poseStateColumns(0),
                                         odometry::poseStateColumns(3)};
  const tracktest::Observations observed = scene.observe(scene.point, 2e-3);
  // Poses and shifted observations are rebuilt from x on each call, while observed stays fixed, so
  // a changed time shift reaches the point through the observations.
  const auto startAt = [&](const Eigen::VectorXd &x, odometry::StartDerivatives *derivatives) {
    const odometry::PoseObservations poses = scene.poses(x);
    const tracktest::Observations z = scene.shifted(observed, x);
    return odometry::estimateInitialPoint({poses[0], z[0], scene.velocities[0]},
                                          {poses[1], z[1], scene.velocities[1]}, true,
                                          derivatives);
  };
  // Parameters: the position and quaternion of each frame, then the time shift.
  const auto toState = [&](const Eigen::VectorXd &parameters) {
    // Entries that are not parameters keep the scene's values. For r = 1 the position comes from
    // parameters 7 to 9 and the quaternion from 10 to 13.
    Eigen::VectorXd x = scene.state;
    for (int r = 0; r < 2; ++r) {
      x.segment<3>(columns[r].first) = parameters.segment<3>(7 * r);
      x.segment<4>(columns[r].second) = parameters.segment<4>(7 * r + 3);
    }
    x(odometry::state::TIME_SHIFT) = parameters(14);
    return x;
  };
  Eigen::VectorXd parameters(15);
  for (int r = 0; r < 2; ++r) {
    parameters.segment<3>(7 * r) = scene.state.segment<3>(columns[r].first);
    parameters.segment<4>(7 * r + 3) = scene.state.segment<4>(columns[r].second);
  }
  parameters(14) = scene.state(odometry::state::TIME_SHIFT);
  odometry::StartDerivatives analytic;
  const Eigen::Vector3d start = startAt(scene.state, &analytic);
  const auto numeric = testsupport::numericalJacobian(
      [&](const Eigen::VectorXd &p) { return Eigen::VectorXd(startAt(toState(p), nullptr)); },
      parameters);
  EXPECT_TRUE(testsupport::jacobiansAgree(analytic, numeric, 1e-6));

  const odometry::PoseObservations poses = scene.poses(scene.state);
  const Eigen::Vector3d inFirst = poses[0].rotation * (scene.point - poses[0].center);
  EXPECT_LT((start - inFirst).norm(), 0.05 * inFirst.norm());
  // Asking for derivatives must not change the point, not even in its last bit.
  EXPECT_TRUE(startAt(scene.state, nullptr) == start);
}

TEST(TriangulationStartTest, ExactRaysGiveThePointAndOneCentreGivesZero) {
  TrackScene scene({0, 2});
  const odometry::PoseObservations poses = scene.poses(scene.state);
  const tracktest::Observations z = scene.observe(scene.point);
  const Eigen::Vector2d v = Eigen::Vector2d::Zero();
  const Eigen::Vector3d start =
      odometry::estimateInitialPoint({poses[0], z[0], v}, {poses[1], z[1], v}, false, nullptr);
  EXPECT_LT((start - poses[0].rotation * (scene.point - poses[0].center)).norm(), 1e-12);
  // The same record twice has no baseline, so depth is undetermined; the expected answer is the
  // zero vector.
  const Eigen::Vector3d alone =
      odometry::estimateInitialPoint({poses[0], z[0], v}, {poses[0], z[0], v}, false, nullptr);
  EXPECT_TRUE(alone.isZero(1e-15));
}

}  // namespace
