#ifndef QUILVANE_UTIL_GEOMETRY_HPP
#define QUILVANE_UTIL_GEOMETRY_HPP

#include <array>
#include <string>

#include <Eigen/Core>

// Rotation, quaternion and rigid-transform helpers.
//
// Conventions: a quaternion is an Eigen::Vector4d in the order (w, x, y, z),
// Hamilton convention. Matrices are column-major. A rigid transform is a 4x4
// matrix [R, t; 0 0 0 1]. A pose (p, q) has q rotating world coordinates into
// the local frame, so its local-to-world transform is [R(q)^T, p] and its
// world-to-local transform is [R(q), -R(q) p].
//
// Nothing here normalises its inputs: each formula is applied as written, so a
// caller that needs a unit quaternion normalises it itself.
namespace util {

// R(q) in homogeneous form: for a non-unit q this is |q|^2 times the rotation
// of q/|q|; the zero quaternion gives the zero matrix.
Eigen::Matrix3d quaternionToRotationMatrix(const Eigen::Vector4d &q);

// R(q), and its element-wise partial derivatives dR/dw, dR/dx, dR/dy, dR/dz.
Eigen::Matrix3d rotationMatrixWithDerivative(const Eigen::Vector4d &q,
                                             std::array<Eigen::Matrix3d, 4> &dR);

// Quaternion (w, x, y, z) of a rotation matrix; w > 0 is guaranteed only when
// the trace is positive.
Eigen::Vector4d rotationMatrixToQuaternion(const Eigen::Matrix3d &R);

// Spherical blend along the shorter arc, not normalised; t = 0 gives q0, t = 1 gives +-q1.
Eigen::Vector4d slerp(const Eigen::Vector4d &q0, const Eigen::Vector4d &q1, double t);

// -1 for negative v, +1 otherwise (also for 0).
double sign(double v);

// Sample standard deviation (divisor n - 1); 0 for fewer than two values.
double standardDeviation(const Eigen::Ref<const Eigen::VectorXd> &values);

// Transform with A as rotation block that keeps the local origin -S^T t of the
// world-to-local transform T = [S, t]: [A, A S^T t].
Eigen::Matrix4d replaceRotation(const Eigen::Matrix4d &T, const Eigen::Matrix3d &A);

// Pose of P = A^-1 B read as local-to-world: position is P's translation,
// orientation the quaternion of P's rotation block transposed. A need not be
// rigid; a singular A gives non-finite results.
void transformToPose(const Eigen::Matrix4d &A, Eigen::Vector3d &position,
                     Eigen::Vector4d &orientation, const Eigen::Matrix4d &B);

// M [R(q), -R(q) p]; the identity (M ignored) when q is exactly zero.
Eigen::Matrix4d worldToLocalTransform(const Eigen::Vector3d &p, const Eigen::Vector4d &q,
                                      const Eigen::Matrix4d &M);

// [R(q)^T, p] M^-1; for a unit q the inverse of worldToLocalTransform(p, q, M).
Eigen::Matrix4d localToWorldTransform(const Eigen::Vector3d &p, const Eigen::Vector4d &q,
                                      const Eigen::Matrix4d &M);

// D K D with D = diag(K_ii^-1/2), over the leading square block of K.
Eigen::MatrixXd covarianceToCorrelation(const Eigen::MatrixXd &K);

// What keeps T from being a proper rigid transform, or "" when it is one: T must be finite,
// have the last row (0, 0, 0, 1) and a rotation block that is no reflection (determinant
// below 0) and lies within 2e-3 of a rotation in every entry (ROTATION_ROUNDING_TOLERANCE).
// The transforms between the IMU, the cameras and the output are inverted, composed and turned
// into quaternions; anything else would turn every pose computed through them into nonsense or
// NaN, and a reflection into a mirrored world no quaternion can describe.
std::string rigidTransformFault(const Eigen::Matrix4d &T);

// Whether rigidTransformFault(T) finds nothing.
bool isRigidTransform(const Eigen::Matrix4d &T);

// How far a rotation block may lie from the nearest rotation, in its largest entry, and still
// pass for one. A rotation written with 3 decimals has every entry within 5e-4 of the true
// one, so the block lies within sqrt(9) * 5e-4 = 1.5e-3 of that rotation in the Frobenius norm,
// and the nearest rotation is no further; that bounds the change of every entry. (Of 10^6
// random rotations written with 3 decimals the largest change is about 8e-4; with 2 decimals
// about 8e-3, which this refuses.)
constexpr double ROTATION_ROUNDING_TOLERANCE = 2e-3;

// The orthogonal matrix nearest to A in the Frobenius norm: the orthogonal factor U V^T of its
// polar decomposition, from the singular value decomposition A = U S V^T. For an A with a
// positive determinant it is a rotation.
Eigen::Matrix3d nearestOrthogonal(const Eigen::Matrix3d &A);

// The sum of the singular values of A: the largest trace(Q^T A) of an orthogonal Q (a rotation
// or a reflection), so that sum |b_i - Q a_i|^2 is at least sum |b_i|^2 + sum |a_i|^2 less twice
// it for A = sum of b_i a_i^T. From the eigenvalues of A^T A, in closed form.
double nuclearNorm(const Eigen::Matrix3d &A);

// The rotation R that maximises trace(R^T A), whatever the sign of A's determinant: for
// A = sum of b_i a_i^T, the rotation that best maps the vectors a_i onto the b_i (least squares).
Eigen::Matrix3d nearestRotation(const Eigen::Matrix3d &A);

// T with its rotation block replaced by the nearest rotation, translation and last row kept;
// T itself when the block is a rotation to within 1e-12 already, as a computed rotation is. For
// a T that rigidTransformFault accepts.
Eigen::Matrix4d withNearestRotation(const Eigen::Matrix4d &T);

// Inverse-depth form (x/z, y/z, 1/z) of X, its Jacobian J and, when H is given,
// the derivatives of J: (*H)[i] = dJ/dX_i. z = 0 is not guarded.
Eigen::Vector3d toInverseDepth(const Eigen::Vector3d &X, Eigen::Matrix3d &J,
                               std::array<Eigen::Matrix3d, 3> *H = nullptr);

// Derivative of the unit viewing ray (x, y, 1) / |(x, y, 1)| by the normalised coordinates
// (x, y).
Eigen::Matrix<double, 3, 2> unitRayDerivative(const Eigen::Vector2d &normalized);

// Rotation about z by the heading of R's first column.
Eigen::Matrix3d yawRotation(const Eigen::Matrix3d &R);

// q2 with the heading difference between q1 and q2 taken out about the z axis.
Eigen::Vector4d alignHeading(const Eigen::Vector4d &q1, const Eigen::Vector4d &q2);

}  // namespace util

#endif
