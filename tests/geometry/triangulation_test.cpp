/*
 * Tests triangulation of a point from its image points in two cameras, and the later move of that
 * point along its ray. Image points are made by projecting known points into both cameras, with
 * camera B posed in camera A by a rotation and a translation. Results are compared in the form
 * (x/z, y/z, 1/z) in camera A, to near rounding. Refused input must leave the outputs untouched,
 * and the covariance is held against a numerical Jacobian.
 */
#include "geometry/triangulation.hpp"

#include <gtest/gtest.h>
#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <limits>

#include "support/finite_difference.hpp"

namespace {

// Pose of camera B in camera A: A coordinates = R * B coordinates + t.
Eigen::Matrix4d secondToFirst(const Eigen::Matrix3d &R, const Eigen::Vector3d &t) {
  Eigen::Matrix4d T = Eigen::Matrix4d::Identity();
  T.topLeftCorner<3, 3>() = R;
  T.block<3, 1>(0, 3) = t;
  return T;
}

// The sign of z is not checked: a point behind the camera still gives a finite image point, which
// the rejection test relies on.
Eigen::Vector2d project(const Eigen::Vector3d &p) {
  return p.head<2>() / p.z();
}

struct Rig {
  const char *name;
  Eigen::Matrix3d R;
  Eigen::Vector3d t;
};

// Points used with these rigs must lie in front of both cameras, or triangulation refuses them.
std::vector<Rig> rigs() {
  const Eigen::Matrix3d turned =
      (Eigen::AngleAxisd(0.3, Eigen::Vector3d(0.2, 1.0, -0.1).normalized())).toRotationMatrix();
  return {
      {"stereo baseline", Eigen::Matrix3d::Identity(), Eigen::Vector3d(-0.1, 0.0, 0.0)},
      {"turned and lifted", turned, Eigen::Vector3d(0.5, -0.3, 0.2)},
      {"forward motion", turned.transpose(), Eigen::Vector3d(0.05, 0.02, 0.8)},
  };
}

TEST(TriangulateTwoRays, ExactRaysReproduceThePoint) {
  const Eigen::Vector3d points[] = {{0.3, -0.2, 4.0}, {-1.0, 0.5, 2.5}, {0.0, 0.0, 10.0}};
  for (const Rig &rig : rigs()) {
    for (const Eigen::Vector3d &X : points) {
      // Inverse of A = R * B + t. For the stereo baseline (0.3, -0.2, 4) becomes (0.4, -0.2, 4),
      // so x/z is 0.075 in A and 0.1 in B.
      const Eigen::Vector3d inB = rig.R.transpose() * (X - rig.t);
      Eigen::Vector3d out;
      ASSERT_TRUE(
          odometry::triangulateTwoRays(project(X), project(inB), secondToFirst(rig.R, rig.t), out))
          << rig.name;
      const Eigen::Vector3d expected(X.x() / X.z(), X.y() / X.z(), 1.0 / X.z());
      EXPECT_LT((out - expected).norm(), 1e-12) << rig.name;
    }
  }
}

TEST(TriangulateTwoRays, PointBehindACameraIsRejectedWithoutWriting) {
  const Eigen::Matrix4d T = secondToFirst(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0, 0, 5));
  // In front of camera A, behind camera B.
  const Eigen::Vector3d X(0.4, -0.3, 2.0);
  // Gives z = 2 - 5 = -3 in B. The two lines still meet exactly at X, so only the side of the
  // camera can cause the refusal.
  const Eigen::Vector3d inB = X - Eigen::Vector3d(0, 0, 5);
  Eigen::Vector3d out(7, 8, 9);
  Eigen::Matrix3d covariance = Eigen::Matrix3d::Constant(3);
  EXPECT_FALSE(odometry::triangulateTwoRays(project(X), project(inB), T, out, &covariance));
  EXPECT_EQ(out, Eigen::Vector3d(7, 8, 9));
  EXPECT_EQ(covariance, Eigen::Matrix3d::Constant(3));
}

TEST(TriangulateTwoRays, EqualGapsAccept) {
  // Ray A is the z axis, ray B points along y from (1, 0, 0): perpendicular to each other and to
  // the baseline, so all four sign choices leave the same gap.
  Eigen::Matrix3d zToY;
  // Filled row by row; the third column is (0, 1, 0), which turns B's optical axis onto A's y
  // axis.
  zToY << 1, 0, 0, 0, 0, 1, 0, -1, 0;
  const Eigen::Matrix4d T = secondToFirst(zToY, Eigen::Vector3d(1, 0, 0));
  Eigen::Vector3d out;
  // The points one unit along the rays, (0, 0, ±1) and (1, ±1, 0), are sqrt(3) apart for every
  // choice of signs, so a tie must count as accepted.
  ASSERT_TRUE(
      odometry::triangulateTwoRays(Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero(), T, out));
  // Midpoint of (0, 0, 1) and (1, 1, 0).
  EXPECT_EQ(out, Eigen::Vector3d(1, 1, 2));
}

TEST(TriangulateTwoRays, DegenerateInputIsRejected) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
  struct Case {
    const char *name;
    Eigen::Vector2d a, b;
    Eigen::Matrix4d T;
  } cases[] = {
      {"parallel rays", {0.1, 0.2}, {0.1, 0.2}, secondToFirst(I, {-0.1, 0, 0})},
      {"zero baseline", {0.1, 0.2}, {0.1, 0.2}, secondToFirst(I, {0, 0, 0})},
      {"not a number", {nan, 0.2}, {0.1, 0.2}, secondToFirst(I, {-0.1, 0, 0})},
  };
  for (const Case &c : cases) {
    // Marker values that show whether a refused call wrote to its output.
    Eigen::Vector3d out(1, 2, 3);
    EXPECT_FALSE(odometry::triangulateTwoRays(c.a, c.b, c.T, out)) << c.name;
    EXPECT_EQ(out, Eigen::Vector3d(1, 2, 3)) << c.name;
  }
}

TEST(TriangulateTwoRays, CovarianceIsJacobianOuterProduct) {
  const Eigen::Vector3d X(0.3, -0.2, 4.0);
  for (const Rig &rig : rigs()) {
    const Eigen::Matrix4d T = secondToFirst(rig.R, rig.t);
    Eigen::VectorXd input(4);
    input << project(X), project(rig.R.transpose() * (X - rig.t));
    // Perturb off the exact intersection so that the two rays are skew.
    input(3) += 0.01;

    const auto triangulate = [&](const Eigen::VectorXd &x) -> Eigen::VectorXd {
      Eigen::Vector3d out;
      if (!odometry::triangulateTwoRays(x.head<2>(), x.tail<2>(), T, out)) {
        // A refused call leaves out uninitialised; NaN keeps arbitrary values from passing as a
        // derivative.
        out.setConstant(std::numeric_limits<double>::quiet_NaN());
      }
      return out;
    };
    const Eigen::MatrixXd J = testsupport::numericalJacobian(triangulate, input);

    Eigen::Vector3d out, outWithCovariance;
    Eigen::Matrix3d covariance;
    ASSERT_TRUE(odometry::triangulateTwoRays(input.head<2>(), input.tail<2>(), T, out));
    ASSERT_TRUE(odometry::triangulateTwoRays(input.head<2>(), input.tail<2>(), T, outWithCovariance,
                                             &covariance));
    EXPECT_EQ(out, outWithCovariance) << rig.name;
    // J is 3x4, one column per image coordinate, so J * J^T is the covariance for independent unit
    // variance on all four.
    EXPECT_TRUE(testsupport::jacobiansAgree(covariance, J * J.transpose(), 1e-6)) << rig.name;
    EXPECT_EQ(covariance, covariance.transpose()) << rig.name;
    // A covariance has no negative eigenvalue; the small margin allows for rounding.
    EXPECT_GE(Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(covariance).eigenvalues().minCoeff(),
              -1e-12)
        << rig.name;
  }
}

}  // namespace

namespace {

// The two-view point of a feature moved to the distance its depth measurement gives: on the same
// viewing ray of camera A, at that distance from A, whatever distance the rays gave.
TEST(MoveAlongRayToDistance, KeepsTheRayAndTakesTheDistance) {
  struct Case {
    Eigen::Vector3d point;  // in camera A
    double distance;
  };
  const Case cases[] = {
      {{0.3, -0.2, 4.0}, 2.0},
      {{-1.0, 0.5, 2.5}, 7.5},
      {{0.0, 0.0, 10.0}, 2.0},
      {{3.0, 4.0, 1.5}, 1.0},  // far off the optical axis
  };
  for (const Rig &rig : rigs()) {
    for (const Case &c : cases) {
      // The point far off axis is only about 0.03 in front of B in the forward motion rig, so a
      // small change to either can put it behind.
      const Eigen::Vector3d inB = rig.R.transpose() * (c.point - rig.t);
      Eigen::Vector3d inverseDepth;
      ASSERT_TRUE(odometry::triangulateTwoRays(project(c.point), project(inB),
                                               secondToFirst(rig.R, rig.t), inverseDepth))
          << rig.name;
      const Eigen::Vector2d ray = inverseDepth.head<2>();
      // The distance is measured from A's centre, not along z. For (3, 4, 1.5) at distance 1 the
      // ray (2, 2.667, 1) has length 3.48, so the inverse depth becomes 3.48.
      odometry::moveAlongRayToDistance(inverseDepth, c.distance);
      EXPECT_EQ(inverseDepth.head<2>(), ray) << rig.name;
      const Eigen::Vector3d moved = ray.homogeneous() / inverseDepth.z();
      EXPECT_NEAR(moved.norm(), c.distance, 1e-12 * c.distance) << rig.name;
      EXPECT_LT((moved.normalized() - c.point.normalized()).norm(), 1e-12) << rig.name;
    }
  }
}

}  // namespace
