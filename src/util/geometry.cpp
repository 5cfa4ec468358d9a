/*
 * Stateless math on rotations, rigid transforms and small matrices. Quaternions are ordered (w, x,
 * y, z), and a pose's orientation rotates world coordinates into local ones, which is why the pose
 * functions transpose rotation blocks wherever they go between local-to-world matrices and
 * quaternions. Nearly all rotation work passes through quaternionToRotationMatrix and
 * rotationMatrixToQuaternion, and neither normalises, so callers must supply unit quaternions and
 * orthonormal matrices. The SVD helpers project an inexact block back onto such matrices, and
 * rigidTransformFault measures its tolerance against one of them.
 */
#include "util/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Dense>

#include "util/helpers.hpp"

namespace util {

// The diagonal is in squared form rather than 1 - 2(...), so a non-unit q yields a rotation scaled
// by |q|²; the derivatives in rotationMatrixWithDerivative match exactly this form.
Eigen::Matrix3d quaternionToRotationMatrix(const Eigen::Vector4d &q) {
  const double w = q(0), x = q(1), y = q(2), z = q(3);
  Eigen::Matrix3d R;
  R << w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y),  //
      2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x),   //
      2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z;
  return R;
}

// dR[i] is the partial derivative by q(i) with the four components treated as independent; the
// unit-length constraint is not projected in.
Eigen::Matrix3d rotationMatrixWithDerivative(const Eigen::Vector4d &q,
                                             std::array<Eigen::Matrix3d, 4> &dR) {
  const double w = q(0), x = q(1), y = q(2), z = q(3);
  dR[0] << w, -z, y, z, w, -x, -y, x, w;
  dR[1] << x, y, z, y, -x, -w, z, w, -x;
  dR[2] << -y, x, w, x, y, z, -w, z, -y;
  dR[3] << -z, -w, x, w, -z, y, x, y, z;
  for (Eigen::Matrix3d &d : dR) d *= 2;
  return quaternionToRotationMatrix(q);
}

Eigen::Vector4d rotationMatrixToQuaternion(const Eigen::Matrix3d &R) {
  Eigen::Vector4d q;
  const double trace = R.trace();
  if (trace > 0) {
    // For a rotation s equals 2w, and each off-diagonal difference is 4w times a component, hence
    // the factor 0.5 / s.
    const double s = std::sqrt(trace + 1);
    const double f = 0.5 / s;
    q << s / 2, (R(2, 1) - R(1, 2)) * f, (R(0, 2) - R(2, 0)) * f, (R(1, 0) - R(0, 1)) * f;
    return q;
  }
  // Largest diagonal entry decides the axis; ties keep the lower index.
  int i = 0;
  if (R(1, 1) > R(0, 0)) i = 1;
  if (R(2, 2) > R(i, i)) i = 2;
  const int j = (i + 1) % 3;
  const int k = (j + 1) % 3;
  // With the trace at most 0 and i the largest diagonal entry, the root's argument is at least 1,
  // so f never divides by nearly zero. A half turn about z, diag(-1, -1, 1), picks i = 2, gets s =
  // 2 and gives (0, 0, 0, 1).
  const double s = std::sqrt(R(i, i) - R(j, j) - R(k, k) + 1);
  const double f = 0.5 / s;
  q(0) = (R(k, j) - R(j, k)) * f;
  q(1 + i) = s / 2;
  q(1 + j) = (R(j, i) + R(i, j)) * f;
  q(1 + k) = (R(k, i) + R(i, k)) * f;
  return q;
}

Eigen::Vector4d slerp(const Eigen::Vector4d &q0, const Eigen::Vector4d &q1, double t) {
  const double d = q0.dot(q1);
  const double a = std::abs(d);
  double s0, s1;
  // This also catches a dot product that rounding pushed above 1, for which acos would return NaN.
  if (a >= 1 - std::numeric_limits<double>::epsilon()) {
    // Nearly parallel: the trigonometric weights would divide by ~0.
    s0 = 1 - t;
    s1 = t;
  } else {
    const double theta = std::acos(a);
    const double sinTheta = std::sin(theta);
    s0 = std::sin((1 - t) * theta) / sinTheta;
    s1 = std::sin(t * theta) / sinTheta;
  }
  // q and -q are the same rotation, so flipping the second weight takes the shorter arc. For q1 =
  // -q0 the weights are 1 - t and -t, and the result stays q0.
  if (d < 0) s1 = -s1;
  return s0 * q0 + s1 * q1;
}

double sign(double v) {
  // Zero counts as positive, so the result is never 0.
  return v < 0 ? -1.0 : 1.0;
}

double standardDeviation(const Eigen::Ref<const Eigen::VectorXd> &values) {
  const Eigen::Index n = values.size();
  if (n < 2) return 0;
  const double mean = values.sum() / n;
  // Divides by n - 1 (sample deviation): 1 and 3 give sqrt(2), not 1.
  return std::sqrt((values.array() - mean).square().sum() / (n - 1));
}

// Keeps the position, not the translation column: with T = [R | -R p] the new column is A Rᵀ(-R p)
// = -A p. This relies on T's block being orthonormal, as its transpose serves as the inverse.
Eigen::Matrix4d replaceRotation(const Eigen::Matrix4d &T, const Eigen::Matrix3d &A) {
  Eigen::Matrix4d result = Eigen::Matrix4d::Identity();
  result.topLeftCorner<3, 3>() = A;
  result.topRightCorner<3, 1>() =
      A * T.topLeftCorner<3, 3>().transpose() * T.topRightCorner<3, 1>();
  return result;
}

// Undoes worldToLocalTransform when B is the M used there: A⁻¹ B is then local-to-world, whose
// last column is the position and whose transposed block is the orientation. The quaternion may
// come back with the opposite sign.
void transformToPose(const Eigen::Matrix4d &A, Eigen::Vector3d &position,
                     Eigen::Vector4d &orientation, const Eigen::Matrix4d &B) {
  const Eigen::Matrix4d P = A.inverse() * B;
  position = P.topRightCorner<3, 1>();
  orientation = rotationMatrixToQuaternion(P.topLeftCorner<3, 3>().transpose());
}

Eigen::Matrix4d worldToLocalTransform(const Eigen::Vector3d &p, const Eigen::Vector4d &q,
                                      const Eigen::Matrix4d &M) {
  // An all-zero quaternion stands for no orientation and yields the plain identity, without M
  // applied.
  if (q.squaredNorm() == 0) return Eigen::Matrix4d::Identity();
  const Eigen::Matrix3d R = quaternionToRotationMatrix(q);
  Eigen::Matrix4d worldToLocal = Eigen::Matrix4d::Identity();
  worldToLocal.topLeftCorner<3, 3>() = R;
  worldToLocal.topRightCorner<3, 1>() = -R * p;
  return M * worldToLocal;
}

Eigen::Matrix4d localToWorldTransform(const Eigen::Vector3d &p, const Eigen::Vector4d &q,
                                      const Eigen::Matrix4d &M) {
  Eigen::Matrix4d localToWorld = Eigen::Matrix4d::Identity();
  localToWorld.topLeftCorner<3, 3>() = quaternionToRotationMatrix(q).transpose();
  localToWorld.topRightCorner<3, 1>() = p;
  return localToWorld * M.inverse();
}

std::string rigidTransformFault(const Eigen::Matrix4d &T) {
  if (!T.allFinite()) return "it holds a value that is not a finite number";
  if (T.row(3) != Eigen::RowVector4d(0, 0, 0, 1)) return "its last row is not 0 0 0 1";
  const Eigen::Matrix3d block = T.topLeftCorner<3, 3>();
  const double determinant = block.determinant();
  // Must precede the orthonormality test: a reflection is orthogonal, so nearestOrthogonal returns
  // it nearly unchanged and the difference would pass.
  if (determinant < 0) {
    return "its rotation block is a reflection, not a rotation (determinant " +
           formatNumber(determinant) + ")";
  }
  const double change = (nearestOrthogonal(block) - block).cwiseAbs().maxCoeff();
  // Negated so that a NaN difference counts as a fault.
  if (!(change <= ROTATION_ROUNDING_TOLERANCE)) {
    return "its rotation block is not orthonormal: an entry differs by " + formatNumber(change) +
           " from the nearest rotation's, more than the " +
           formatNumber(ROTATION_ROUNDING_TOLERANCE) + " that rounding explains";
  }
  return "";
}

bool isRigidTransform(const Eigen::Matrix4d &T) {
  return rigidTransformFault(T).empty();
}

// Drops the singular values and keeps the determinant's sign, so a reflection stays a reflection;
// nearestRotation is the one that forces +1.
Eigen::Matrix3d nearestOrthogonal(const Eigen::Matrix3d &A) {
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
  return svd.matrixU() * svd.matrixV().transpose();
}

double nuclearNorm(const Eigen::Matrix3d &A) {
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
  solver.computeDirect(A.transpose() * A, Eigen::EigenvaluesOnly);
  // The eigenvalues of AᵀA are the squared singular values; rounding can leave a tiny negative
  // one, which the clamp keeps from becoming NaN. diag(3, -4, 0) gives 3 + 4 + 0 = 7.
  return solver.eigenvalues().cwiseMax(0.0).cwiseSqrt().sum();
}

Eigen::Matrix3d nearestRotation(const Eigen::Matrix3d &A) {
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Vector3d signs = Eigen::Vector3d::Ones();
  // Eigen sorts singular values in decreasing order, so the flip falls on the smallest, where it
  // costs least: diag(3, 2, -1) becomes the identity.
  signs.z() = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0.0 ? -1.0 : 1.0;
  return svd.matrixU() * signs.asDiagonal() * svd.matrixV().transpose();
}

Eigen::Matrix4d withNearestRotation(const Eigen::Matrix4d &T) {
  // Rounding of double arithmetic leaves a computed rotation some 1e-16 from orthonormal;
  // replacing it would change every result computed through it in its last bits for nothing.
  constexpr double COMPUTED_ROTATION_TOLERANCE = 1e-12;
  const Eigen::Matrix3d block = T.topLeftCorner<3, 3>();
  if ((block.transpose() * block - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff() <=
      COMPUTED_ROTATION_TOLERANCE) {
    return T;
  }
  Eigen::Matrix4d result = T;
  result.topLeftCorner<3, 3>() = nearestOrthogonal(block);
  return result;
}

Eigen::MatrixXd covarianceToCorrelation(const Eigen::MatrixXd &K) {
  const Eigen::Index m = std::min(K.rows(), K.cols());
  // The diagonal must be positive; a zero variance becomes an infinite scale. Variances 4 and 9
  // with covariance 3 give 3 / (2 · 3) = 0.5.
  const Eigen::VectorXd d = K.diagonal().head(m).array().pow(-0.5);
  return d.asDiagonal() * K.topLeftCorner(m, m) * d.asDiagonal();
}

// Maps (x, y, z) to (x/z, y/z, 1/z), so (2, 4, 2) becomes (1, 2, 0.5); z must not be 0. J is the
// Jacobian, and (*H)[i] is the derivative of J by X(i), skipped when H is null.
Eigen::Vector3d toInverseDepth(const Eigen::Vector3d &X, Eigen::Matrix3d &J,
                               std::array<Eigen::Matrix3d, 3> *H) {
  const double x = X(0), y = X(1), z = X(2);
  const double z2 = z * z, z3 = z2 * z;
  J << 1 / z, 0, -x / z2,  //
      0, 1 / z, -y / z2,   //
      0, 0, -1 / z2;
  if (H) {
    Eigen::Matrix3d &dx = (*H)[0];
    Eigen::Matrix3d &dy = (*H)[1];
    Eigen::Matrix3d &dz = (*H)[2];
    dx.setZero();
    dx(0, 2) = -1 / z2;
    dy.setZero();
    dy(1, 2) = -1 / z2;
    dz << -1 / z2, 0, 2 * x / z3,  //
        0, -1 / z2, 2 * y / z3,    //
        0, 0, 2 / z3;
  }
  return Eigen::Vector3d(x / z, y / z, 1 / z);
}

Eigen::Matrix<double, 3, 2> unitRayDerivative(const Eigen::Vector2d &normalized) {
  const Eigen::Vector3d u = normalized.homogeneous();
  const double length = u.norm();
  const Eigen::Vector3d r = u / length;
  const Eigen::Matrix3d projector = (Eigen::Matrix3d::Identity() - r * r.transpose()) / length;
  // The third homogeneous coordinate is the constant 1, so its column is dropped.
  return projector.leftCols<2>();
}

Eigen::Matrix3d yawRotation(const Eigen::Matrix3d &R) {
  // Heading of the rotated x axis in the xy plane; if that axis is exactly vertical, atan2(0, 0)
  // gives yaw 0.
  const double yaw = std::atan2(R(1, 0), R(0, 0));
  const double c = std::cos(yaw), s = std::sin(yaw);
  Eigen::Matrix3d Rz;
  Rz << c, -s, 0, s, c, 0, 0, 0, 1;
  return Rz;
}

Eigen::Vector4d alignHeading(const Eigen::Vector4d &q1, const Eigen::Vector4d &q2) {
  const Eigen::Matrix3d R1 = quaternionToRotationMatrix(q1);
  const Eigen::Matrix3d R2 = quaternionToRotationMatrix(q2);
  const Eigen::Matrix3d Y = yawRotation(R1.transpose() * R2);
  // Turning only about world z leaves R2's third column, and so its tilt, unchanged. If R2 = R1
  // Rz(a), then Y = Rz(a) and the result is R1 again.
  return rotationMatrixToQuaternion(R2 * Y.transpose());
}

}  // namespace util
