/*
 * Tests the geometry helpers on rotations, poses, inverse depth, headings and small statistics.
 * Quaternions are four-vectors with w first, and most rotation tests draw them from
 * sampleQuaternions, which concentrates on angles where conversions are delicate. Expected values
 * come from Eigen, from hand-computed cases, from finite differences for the derivatives, or from
 * inputs built so that the answer is known. Since q and -q describe one rotation, sameRotation is
 * used wherever the sign is not itself under test.
 */
#include "util/geometry.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Dense>

#include "support/finite_difference.hpp"

namespace {

constexpr double kTolerance = 1e-12;

using util::quaternionToRotationMatrix;
using util::rotationMatrixToQuaternion;

// Eigen keeps its coefficients in the order x, y, z, w, so coeffs() cannot be passed to the
// helpers directly.
Eigen::Vector4d wxyz(const Eigen::Quaterniond &q) {
  return {q.w(), q.x(), q.y(), q.z()};
}

// Normalizes the axis, so callers may pass one of any nonzero length; the angle is in radians.
Eigen::Matrix3d rotation(double angle, const Eigen::Vector3d &axis) {
  return Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
}

// Unit quaternions around the edge cases: angles near 0 and pi, and each axis.
std::vector<Eigen::Vector4d> sampleQuaternions() {
  std::vector<Eigen::Vector4d> samples;
  // Near a half turn w almost vanishes, about 5e-10 at M_PI - 1e-9 and 6e-17 at M_PI, so a
  // conversion that divides by w would lose its accuracy there. Six angles and five axes give 30
  // samples, five of them the identity.
  const std::vector<double> angles = {0.0, 1e-9, 0.3, 2.0, M_PI - 1e-9, M_PI};
  const std::vector<Eigen::Vector3d> axes = {Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY(),
                                             Eigen::Vector3d::UnitZ(), Eigen::Vector3d(1, -2, 0.5),
                                             Eigen::Vector3d(-0.3, 0.1, 2)};
  for (double angle : angles) {
    for (const Eigen::Vector3d &axis : axes) {
      samples.push_back(wxyz(Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis.normalized()))));
    }
  }
  return samples;
}

// Equality of quaternions up to sign, which both describe one rotation.
::testing::AssertionResult sameRotation(const Eigen::Vector4d &a, const Eigen::Vector4d &b) {
  if ((a - b).norm() < 1e-9 || (a + b).norm() < 1e-9) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a.transpose() << " vs " << b.transpose();
}

Eigen::VectorXd flatten(const Eigen::Matrix3d &m) {
  // Entries come out column by column. The map is copied into the returned vector, so the result
  // does not refer to m.
  return Eigen::Map<const Eigen::VectorXd>(m.data(), 9);
}

TEST(QuaternionToRotationMatrix, AgreesWithEigenForUnitQuaternions) {
  for (const Eigen::Vector4d &q : sampleQuaternions()) {
    // This constructor takes w first, although Eigen stores it last.
    const Eigen::Quaterniond reference(q(0), q(1), q(2), q(3));
    EXPECT_TRUE(quaternionToRotationMatrix(q).isApprox(reference.toRotationMatrix(), kTolerance))
        << q.transpose();
  }
}

TEST(QuaternionToRotationMatrix, IsHomogeneousForNonUnitQuaternions) {
  // The entries are quadratic in q, so scaling q by s scales the matrix by s squared: 2 gives 4
  // times the identity, and the zero quaternion gives the zero matrix instead of a division by
  // zero.
  EXPECT_TRUE(quaternionToRotationMatrix(Eigen::Vector4d(2, 0, 0, 0))
                  .isApprox(4 * Eigen::Matrix3d::Identity()));
  EXPECT_TRUE(quaternionToRotationMatrix(Eigen::Vector4d::Zero()).isZero(0));
  // Its squared norm is 0.25 + 1 + 4 + 0.0625 = 5.3125, the factor expected between the two
  // matrices.
  const Eigen::Vector4d q(0.5, -1, 2, 0.25);
  EXPECT_TRUE(quaternionToRotationMatrix(q).isApprox(
      q.squaredNorm() * quaternionToRotationMatrix(q.normalized()), kTolerance));
}

TEST(RotationMatrixWithDerivative, DerivativesMatchFiniteDifferences) {
  // The derivatives are with respect to four independent components, so they must also hold away
  // from unit length and at zero.
  const std::vector<Eigen::Vector4d> points = {Eigen::Vector4d(0.9, -0.1, 0.3, 0.2),
                                               Eigen::Vector4d(0, 0, 0, 0),
                                               Eigen::Vector4d(-2, 1.5, 0.5, -3)};
  for (const Eigen::Vector4d &q : points) {
    std::array<Eigen::Matrix3d, 4> dR;
    const Eigen::Matrix3d R = util::rotationMatrixWithDerivative(q, dR);
    EXPECT_TRUE(R.isApprox(quaternionToRotationMatrix(q)) || R.isZero(0));
    Eigen::MatrixXd analytic(9, 4);
    // Column i holds the change of the nine matrix entries with component i, the same layout that
    // the numerical Jacobian has.
    for (int i = 0; i < 4; ++i) analytic.col(i) = flatten(dR[i]);
    const Eigen::MatrixXd numeric = testsupport::numericalJacobian(
        [](const Eigen::VectorXd &x) { return flatten(quaternionToRotationMatrix(x)); }, q);
    EXPECT_TRUE(testsupport::jacobiansAgree(analytic, numeric, 1e-7));
  }
}

TEST(RotationMatrixToQuaternion, InvertsTheRotationOnEveryBranch) {
  EXPECT_EQ(rotationMatrixToQuaternion(Eigen::Matrix3d::Identity()), Eigen::Vector4d(1, 0, 0, 0));
  // A half turn about x: the trace is -1 and w is 0, so the result has to be built from the
  // largest diagonal entry.
  EXPECT_TRUE(rotationMatrixToQuaternion(Eigen::Vector3d(1, -1, -1).asDiagonal())
                  .isApprox(Eigen::Vector4d(0, 1, 0, 0)));
  for (const Eigen::Vector4d &q : sampleQuaternions()) {
    const Eigen::Vector4d back = rotationMatrixToQuaternion(quaternionToRotationMatrix(q));
    EXPECT_TRUE(sameRotation(back, q));
  }
}

TEST(RotationMatrixToQuaternion, TieOfDiagonalEntriesKeepsTheFirstAxis) {
  // Half turn about (1, -1, 0): R00 = R11 > R22. Choosing the y axis instead
  // would give the opposite sign.
  Eigen::Matrix3d R;
  R << 0, -1, 0, -1, 0, 0, 0, 0, -1;
  const double h = std::sqrt(0.5);
  // Compared without sameRotation, because the sign is what tells the chosen axis. A half turn has
  // w = 0 and the unit axis as its vector part, here (h, -h, 0).
  EXPECT_TRUE(rotationMatrixToQuaternion(R).isApprox(Eigen::Vector4d(0, h, -h, 0), kTolerance));
}

TEST(RotationMatrixToQuaternion, PositiveTraceGivesPositiveW) {
  // The trace is 1 + 2 cos(1), about 2.08, and w is cos(0.5), about 0.88, although the angle is
  // negative.
  const Eigen::Vector4d q = rotationMatrixToQuaternion(rotation(-1.0, {0.2, 1, -0.4}));
  EXPECT_GT(q(0), 0);
}

TEST(Slerp, LinearBranchForEqualOrOppositeQuaternions) {
  const Eigen::Vector4d q =
      wxyz(Eigen::Quaterniond(Eigen::AngleAxisd(0.7, Eigen::Vector3d::UnitY())));
  // The angle between equal quaternions is 0, where the usual formula would divide by the sine of
  // 0.
  for (double t : {0.0, 0.3, 1.0}) EXPECT_TRUE(util::slerp(q, q, t).isApprox(q, kTolerance));
  // A plain average of q and -q would be zero; the expected q shows that the second argument is
  // negated first and that the result takes the sign of the first.
  EXPECT_TRUE(util::slerp(q, -q, 0.5).isApprox(q, kTolerance));
}

TEST(Slerp, AgreesWithEigenAlongTheShorterArc) {
  const Eigen::Vector4d a(1, 0, 0, 0), b(0, 1, 0, 0);
  const double w = std::sin(M_PI / 4);
  // Halfway from the identity to a half turn about x is a quarter turn, whose w and x are both
  // sin(pi/4).
  EXPECT_TRUE(util::slerp(a, b, 0.5).isApprox(Eigen::Vector4d(w, w, 0, 0), kTolerance));

  const Eigen::Quaterniond q0(Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized()));
  const Eigen::Quaterniond q1(Eigen::AngleAxisd(2.9, Eigen::Vector3d(-1, 0, 1).normalized()));
  // q0 and q1 have a positive dot product, so the negated target exercises the sign flip and must
  // describe the same path.
  for (const Eigen::Quaterniond &target : {q1, Eigen::Quaterniond(-q1.coeffs())}) {
    for (double t : {0.0, 0.25, 0.5, 0.9, 1.0}) {
      const Eigen::Vector4d ours = util::slerp(wxyz(q0), wxyz(target), t);
      EXPECT_TRUE(sameRotation(ours, wxyz(q0.slerp(t, target)))) << t;
    }
  }
}

TEST(Statistics, StandardDeviationAndSign) {
  // A single sample has no spread to estimate and yields 0, where dividing by n - 1 would give 0 /
  // 0.
  EXPECT_EQ(util::standardDeviation(Eigen::VectorXd::Constant(1, 5.0)), 0.0);
  // The divisor is n - 1: the squared deviations from 2.5 add up to 5, divided by 3.
  EXPECT_NEAR(util::standardDeviation(Eigen::Vector4d(1, 2, 3, 4)), std::sqrt(5.0 / 3.0), 1e-15);
  Eigen::MatrixXd columns(3, 2);
  columns << 1, 10, 2, 20, 4, 40;
  EXPECT_NEAR(util::standardDeviation(columns.col(1)), 10 * std::sqrt(7.0 / 3.0), 1e-12);
  EXPECT_EQ(util::sign(-0.5), -1.0);
  // Zero counts as positive, so the result is 1 or -1 in these cases and not 0.
  EXPECT_EQ(util::sign(0.0), 1.0);
  EXPECT_EQ(util::sign(3.0), 1.0);
}

TEST(CovarianceToCorrelation, ScalesByTheDiagonal) {
  Eigen::MatrixXd K(2, 2);
  K << 4, 2, 2, 9;
  Eigen::MatrixXd expected(2, 2);
  // Each entry is divided by the square roots of its two diagonal entries: 2 / (2 * 3) = 1/3.
  expected << 1, 1.0 / 3, 1.0 / 3, 1;
  EXPECT_TRUE(util::covarianceToCorrelation(K).isApprox(expected, kTolerance));
  // Columns beyond the number of rows are ignored: the 7s have no effect and the result is still 2
  // by 2.
  Eigen::MatrixXd wide(2, 3);
  wide << 4, 2, 7, 2, 9, 7;
  EXPECT_TRUE(util::covarianceToCorrelation(wide).isApprox(expected, kTolerance));
}

class PoseTransforms : public testing::Test {
 protected:
  const Eigen::Vector3d p{1.5, -2, 0.25};
  const Eigen::Vector4d q =
      wxyz(Eigen::Quaterniond(Eigen::AngleAxisd(1.1, Eigen::Vector3d(0.3, -1, 0.2).normalized())));
  // A rigid transform with both a rotation and a translation, filled in by SetUp. Being different
  // from the identity, it reveals factors multiplied in the wrong order.
  Eigen::Matrix4d M = Eigen::Matrix4d::Identity();

  void SetUp() override {
    M.topLeftCorner<3, 3>() = rotation(0.4, {1, 0, 1});
    M.topRightCorner<3, 1>() = Eigen::Vector3d(0.1, 0.2, -0.3);
  }
};

TEST_F(PoseTransforms, WorldToLocalMapsThePositionToTheLocalOrigin) {
  // The transform takes x to R(q) (x - p), so p lands on the origin and the upper left block is
  // R(q) itself, not its transpose.
  const Eigen::Matrix4d T = util::worldToLocalTransform(p, q, Eigen::Matrix4d::Identity());
  EXPECT_TRUE((T * p.homogeneous()).head<3>().isZero(kTolerance));
  const Eigen::Matrix3d rotationBlock = T.topLeftCorner<3, 3>();
  EXPECT_TRUE(rotationBlock.isApprox(quaternionToRotationMatrix(q)));

  Eigen::Matrix4d expected = Eigen::Matrix4d::Identity();
  expected.topRightCorner<3, 1>() = -p;
  EXPECT_TRUE(
      util::worldToLocalTransform(p, Eigen::Vector4d(1, 0, 0, 0), Eigen::Matrix4d::Identity())
          .isApprox(expected));
  // A zero quaternion is answered with exactly the identity, whatever the position and the extra
  // transform are.
  EXPECT_TRUE(util::worldToLocalTransform(p, Eigen::Vector4d::Zero(), M).isIdentity(0));
}

TEST_F(PoseTransforms, LocalToWorldInvertsWorldToLocal) {
  const Eigen::Matrix4d product =
      util::worldToLocalTransform(p, q, M) * util::localToWorldTransform(p, q, M);
  EXPECT_TRUE(product.isApprox(Eigen::Matrix4d::Identity(), kTolerance));
  // Unlike the other direction, this one has no identity fallback: a zero quaternion leaves a zero
  // rotation block, so the result is not invertible.
  const Eigen::Matrix4d zeroRotation = util::localToWorldTransform(p, Eigen::Vector4d::Zero(), M);
  EXPECT_TRUE(zeroRotation.topLeftCorner(3, 3).isZero(0));
}

TEST_F(PoseTransforms, TransformToPoseRecoversThePose) {
  Eigen::Vector3d position;
  Eigen::Vector4d orientation;
  const Eigen::Matrix4d I = Eigen::Matrix4d::Identity();
  // The pose is read from a local-to-world matrix, whose translation is the position. The
  // recovered orientation is again the world-to-local quaternion q, though its sign may differ.
  util::transformToPose(I, position, orientation, util::localToWorldTransform(p, q, I));
  EXPECT_TRUE(position.isApprox(p, kTolerance));
  EXPECT_TRUE(sameRotation(orientation, q));

  // With A = M the same pose comes out of M * localToWorld.
  util::transformToPose(M, position, orientation, M * util::localToWorldTransform(p, q, I));
  EXPECT_TRUE(position.isApprox(p, kTolerance));
  EXPECT_TRUE(sameRotation(orientation, q));
}

TEST_F(PoseTransforms, ReplaceRotationKeepsTheLocalOrigin) {
  const Eigen::Matrix4d T = util::worldToLocalTransform(p, q, Eigen::Matrix4d::Identity());
  const Eigen::Matrix3d A = rotation(-0.8, {0, 1, 1});
  // Keeping the old translation would move the local origin. For p to map to zero still, the
  // translation has to become -A p.
  const Eigen::Matrix4d replaced = util::replaceRotation(T, A);
  EXPECT_TRUE(replaced.topLeftCorner(3, 3).isApprox(A));
  EXPECT_TRUE((replaced * p.homogeneous()).head<3>().isZero(kTolerance));
  EXPECT_EQ(replaced.row(3), Eigen::RowVector4d(0, 0, 0, 1));
}

TEST(ToInverseDepth, ValuesAndDerivativesMatchFiniteDifferences) {
  Eigen::Matrix3d J;
  std::array<Eigen::Matrix3d, 3> H;
  // A point (x, y, z) becomes (x/z, y/z, 1/z), so (2, 4, 2) gives (1, 2, 0.5). z must not be 0.
  EXPECT_TRUE(util::toInverseDepth({2, 4, 2}, J, &H).isApprox(Eigen::Vector3d(1, 2, 0.5)));
  Eigen::Matrix3d expectedJ;
  // The last column holds the derivatives by z: -x/z² = -0.5, -y/z² = -1 and -1/z² = -0.25.
  expectedJ << 0.5, 0, -0.5, 0, 0.5, -1, 0, 0, -0.25;
  EXPECT_TRUE(J.isApprox(expectedJ, kTolerance));

  const Eigen::Vector3d X(-0.7, 1.3, 2.5);
  const Eigen::Vector3d result = util::toInverseDepth(X, J, &H);
  EXPECT_TRUE(util::toInverseDepth(X, J).isApprox(result));  // H is optional
  const auto function = [](const Eigen::VectorXd &x) {
    Eigen::Matrix3d unusedJ;
    return Eigen::VectorXd(util::toInverseDepth(x, unusedJ));
  };
  EXPECT_TRUE(testsupport::jacobiansAgree(J, testsupport::numericalJacobian(function, X), 1e-7));
  const auto jacobian = [](const Eigen::VectorXd &x) {
    Eigen::Matrix3d j;
    util::toInverseDepth(x, j);
    return flatten(j);
  };
  Eigen::MatrixXd analyticH(9, 3);
  // H[i] is the derivative of the whole Jacobian by coordinate i, so its flattened form is column
  // i of the Jacobian of the flattened J.
  for (int i = 0; i < 3; ++i) analyticH.col(i) = flatten(H[i]);
  EXPECT_TRUE(
      testsupport::jacobiansAgree(analyticH, testsupport::numericalJacobian(jacobian, X), 1e-7));
}

TEST(Heading, YawRotationKeepsOnlyTheHeading) {
  // The heading is the left factor, applied after the tilt about x, and it must come back without
  // the tilt.
  const Eigen::Matrix3d Rz = rotation(0.3, Eigen::Vector3d::UnitZ());
  EXPECT_TRUE(
      util::yawRotation(Rz * rotation(0.2, Eigen::Vector3d::UnitX())).isApprox(Rz, kTolerance));
}

TEST(Heading, AlignHeadingRemovesTheHeadingDifference) {
  for (const Eigen::Vector4d &q : sampleQuaternions()) {
    EXPECT_TRUE(sameRotation(util::alignHeading(q, q), q));
  }
  const Eigen::Matrix3d R1 = rotation(0.9, {0.2, -0.5, 1});
  const Eigen::Vector4d q1 = rotationMatrixToQuaternion(R1);
  // The turn about z is the right factor, applied before R1, so q1 and q2 differ only in heading.
  // Removing that difference has to give q1 back.
  const Eigen::Vector4d q2 =
      rotationMatrixToQuaternion(R1 * rotation(0.6, Eigen::Vector3d::UnitZ()));
  EXPECT_TRUE(sameRotation(util::alignHeading(q1, q2), q1));
}

Eigen::Matrix4d transform(const Eigen::Matrix3d &block, const Eigen::Vector3d &translation) {
  Eigen::Matrix4d T = Eigen::Matrix4d::Identity();
  T.topLeftCorner<3, 3>() = block;
  T.topRightCorner<3, 1>() = translation;
  return T;
}

// Returns a full matrix because asDiagonal() only refers to the temporary vector, which is gone
// after the return.
Eigen::Matrix3d diagonal(double x, double y, double z) {
  return Eigen::Vector3d(x, y, z).asDiagonal();
}

// The rest is the identity, so only the check of the last row can object.
Eigen::Matrix4d withLastRow(const Eigen::RowVector4d &row) {
  Eigen::Matrix4d T = Eigen::Matrix4d::Identity();
  T.row(3) = row;
  return T;
}

// A block within ROTATION_ROUNDING_TOLERANCE (2e-3) of a rotation in every entry passes, as a
// rotation written with 3 decimals does; a reflection never does.
TEST(RigidTransformFault, OnlyBlocksNearAProperRotationPass) {
  const Eigen::Vector3d t(0.1, -0.2, 5);
  const char *const reflection =
      "its rotation block is a reflection, not a rotation (determinant -1)";
  // Builds the whole message around the printed deviation, so the tests fix both the wording and
  // the number formatting.
  const auto notOrthonormal = [](const char *change) {
    return std::string("its rotation block is not orthonormal: an entry differs by ") + change +
           " from the nearest rotation's, more than the 0.002 that rounding explains";
  };
  // One axis scaled: the nearest rotation is the identity, the change the scale's excess.
  const double edge = 1 + 1.999e-3, pastEdge = 1 + 2.001e-3;
  // An empty fault marks a transform that passes. The cases also fix which fault is named when
  // several could apply: a stretched reflection is reported as a reflection, and an infinite entry
  // as not finite. For 1.1 times a turn about x the deviation is 0.1, from the x entry of 1.1
  // against 1. The last row gets no tolerance, as even 1e-9 is refused.
  const struct {
    const char *name;
    Eigen::Matrix4d T;
    std::string fault;
  } cases[] = {
      {"identity", Eigen::Matrix4d::Identity(), ""},
      {"rotation", transform(rotation(2.5, {1, 2, 3}), t), ""},
      {"half turn about z, two axes flipped", transform(diagonal(-1, -1, 1), t), ""},
      {"rotation written to three digits",
       transform((Eigen::Matrix3d() << 0.866, -0.5, 0, 0.5, 0.866, 0, 0, 0, 1).finished(), t), ""},
      // Its determinant is 0.99891.
      {"rotation written to three digits, determinant 1e-3 off",
       transform((Eigen::Matrix3d() << 0.127, -0.144, 0.981, 0.084, 0.987, 0.134, -0.988, 0.065,
                  0.138)
                     .finished(),
                 t),
       ""},
      {"x reflected", transform(diagonal(-1, 1, 1), t), reflection},
      {"y reflected", transform(diagonal(1, -1, 1), t), reflection},
      {"z reflected", transform(diagonal(1, 1, -1), t), reflection},
      {"all three reflected", transform(diagonal(-1, -1, -1), t), reflection},
      {"x and y swapped", transform((Eigen::Matrix3d() << 0, 1, 0, 1, 0, 0, 0, 0, 1).finished(), t),
       reflection},
      {"rotation then a reflection", transform(rotation(0.7, {0, 1, 1}) * diagonal(1, 1, -1), t),
       reflection},
      {"scaled", transform(2 * Eigen::Matrix3d::Identity(), t), notOrthonormal("1")},
      {"scaled by 1.1", transform(1.1 * rotation(0.4, {1, 0, 0}), t), notOrthonormal("0.1")},
      // The nearest rotation turns by atan2(-0.1, 2) about z: 0.1 - sin(0.0499584) = 0.0500624.
      {"sheared", transform((Eigen::Matrix3d() << 1, 0.1, 0, 0, 1, 0, 0, 0, 1).finished(), t),
       notOrthonormal("0.0500624")},
      {"singular", transform(diagonal(0, 1, 1), t), notOrthonormal("1")},
      {"one axis at the edge", transform(diagonal(1, 1, edge), t), ""},
      {"one axis shrunk to the edge", transform(diagonal(1, 2 - edge, 1), t), ""},
      {"one axis past the edge", transform(diagonal(1, 1, pastEdge), t),
       notOrthonormal("0.002001")},
      {"one axis shrunk past the edge", transform(diagonal(2 - pastEdge, 1, 1), t),
       notOrthonormal("0.002001")},
      {"reflection near a rotation", transform(diagonal(1, 1, -edge), t),
       "its rotation block is a reflection, not a rotation (determinant -1.002)"},
      {"last row scaled", withLastRow({0, 0, 0, 2}), "its last row is not 0 0 0 1"},
      {"last row projective", withLastRow({1e-9, 0, 0, 1}), "its last row is not 0 0 0 1"},
      {"translation not a number", transform(Eigen::Matrix3d::Identity(), {0, NAN, 0}),
       "it holds a value that is not a finite number"},
      {"rotation infinite", transform(diagonal(INFINITY, 1, 1), t),
       "it holds a value that is not a finite number"},
  };
  // Both functions have to agree: a transform is rigid exactly when its fault is empty.
  for (const auto &c : cases) {
    EXPECT_EQ(util::rigidTransformFault(c.T), c.fault) << c.name;
    EXPECT_EQ(util::isRigidTransform(c.T), c.fault.empty()) << c.name;
  }
}

// The orthogonal polar factor of A = R S with S symmetric positive definite is R: the rotation
// nearest to a block that is a rotation stretched along any axes.
TEST(NearestOrthogonal, IsTheRotationOfAStretchedRotation) {
  for (const Eigen::Vector4d &q : sampleQuaternions()) {
    const Eigen::Matrix3d R = quaternionToRotationMatrix(q);
    const Eigen::Matrix3d axes = rotation(0.9, {1, -1, 2});
    // Stretches by up to 0.2 % along axes tilted against the coordinate axes. S is symmetric with
    // positive eigenvalues, as the polar decomposition requires.
    const Eigen::Matrix3d S = axes * diagonal(1.002, 0.999, 1.0005) * axes.transpose();
    // The tolerance of 1e-12 is far below the stretch of about 1e-3, so a first-order correction
    // would not be enough.
    EXPECT_TRUE(util::nearestOrthogonal(R * S).isApprox(R, kTolerance)) << q.transpose();
  }
}

// The rotation that best maps vectors a_i onto b_i: exactly R for b_i = R a_i, also for vectors in
// one plane (whose sum of products has a zero determinant) and where noise in the b_i flips the
// sign of the determinant, where the nearest orthogonal matrix is a reflection.
TEST(NearestRotation, BestMapsOneSetOfVectorsOntoAnother) {
  const std::vector<Eigen::Vector3d> spread = {{1, 0, 0}, {0, 2, 0}, {0, 0.5, 1}, {-1, 1, 1}};
  // The third components are all zero, so the sum of products has rank 2 and the rotation about
  // the missing direction follows only from demanding determinant 1.
  const std::vector<Eigen::Vector3d> planar = {{1, 0, 0}, {0, 2, 0}, {1, 1, 0}};
  for (const Eigen::Vector4d &q : sampleQuaternions()) {
    const Eigen::Matrix3d R = quaternionToRotationMatrix(q);
    for (const auto &vectors : {spread, planar}) {
      Eigen::Matrix3d products = Eigen::Matrix3d::Zero();
      // Each term is b_i times a_i transposed, which makes the sum R times a symmetric positive
      // semidefinite matrix.
      for (const Eigen::Vector3d &a : vectors) products += (R * a) * a.transpose();
      EXPECT_TRUE(util::nearestRotation(products).isApprox(R, 1e-9)) << q.transpose();
    }
    // The nearest orthogonal matrix here would be R * diagonal(1, 1, -1), a reflection. Among
    // rotations R is best: it reaches a trace of 1 + 0.5 - 0.001 = 1.499, because only the
    // smallest singular value counts negatively.
    EXPECT_TRUE(util::nearestRotation(R * diagonal(1, 0.5, -1e-3)).isApprox(R, 1e-9));
  }
}

// The sum of the singular values, against the singular value decomposition, also of matrices of
// rank 2 and 0 and with a negative determinant; an orthogonal matrix has 3.
TEST(NuclearNorm, IsTheSumOfTheSingularValues) {
  const Eigen::Matrix3d matrices[] = {
      rotation(0.9, {1, -1, 2}) * diagonal(3.0, 0.5, -1e-3),
      (Eigen::Matrix3d() << 1, 2, 3, 4, 5, 6, 7, 8, 9).finished(),
      diagonal(2.0, -1.0, 0.25),
      Eigen::Matrix3d::Zero(),
  };
  for (const Eigen::Matrix3d &m : matrices) {
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    // Q = U V^T attains the largest trace(Q^T m), which is the sum.
    const Eigen::Matrix3d q = svd.matrixU() * svd.matrixV().transpose();
    // With m = U S V^T, the trace of Q^T m reduces to the trace of S.
    EXPECT_NEAR(util::nuclearNorm(m), (q.transpose() * m).trace(), 1e-9) << m;
  }
  for (const Eigen::Vector4d &q : sampleQuaternions()) {
    EXPECT_NEAR(util::nuclearNorm(quaternionToRotationMatrix(q)), 3.0, 1e-9) << q.transpose();
  }
}

// Rounded blocks become rotations; computed rotations stay exactly as they are, and the
// translation and last row are never touched.
TEST(WithNearestRotation, ReplacesOnlyBlocksThatAreNotRotationsAlready) {
  const Eigen::Vector3d t(0.1, -0.2, 5);
  // Entries rounded to three decimals, so the columns are no longer exactly orthonormal.
  const Eigen::Matrix3d rounded = (Eigen::Matrix3d() << 0.127, -0.144, 0.981, 0.084, 0.987, 0.134,
                                   -0.988, 0.065, 0.138)
                                      .finished();
  const Eigen::Matrix4d replaced = util::withNearestRotation(transform(rounded, t));
  const Eigen::Matrix3d block = replaced.topLeftCorner<3, 3>();
  EXPECT_LT((block.transpose() * block - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(),
            kTolerance);
  EXPECT_NEAR(block.determinant(), 1.0, kTolerance);
  // The correction stays within the size of the rounding error, so the result is still the
  // rotation that was meant.
  EXPECT_LT((block - rounded).cwiseAbs().maxCoeff(), 1e-3);
  EXPECT_EQ(replaced.rightCols<1>(), transform(rounded, t).rightCols<1>());
  EXPECT_EQ(replaced.row(3), Eigen::RowVector4d(0, 0, 0, 1));
  // Exact equality: a second pass must not change a single bit, so applying the function
  // repeatedly causes no drift.
  EXPECT_EQ(util::withNearestRotation(replaced), replaced);

  for (const Eigen::Vector4d &q : sampleQuaternions()) {
    // Such a block deviates from a rotation by floating-point rounding alone, which must not
    // trigger a replacement.
    const Eigen::Matrix4d computed = transform(quaternionToRotationMatrix(q), t);
    EXPECT_EQ(util::withNearestRotation(computed), computed) << q.transpose();
  }
}

}  // namespace
