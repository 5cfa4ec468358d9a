#include "geometry/triangulation.hpp"

#include <Eigen/Dense>
#include <algorithm>

#include "util/geometry.hpp"

namespace odometry {
namespace {

using Derivative = Eigen::Matrix<double, 3, 4>;  // d/d(a.x, a.y, b.x, b.y)
using ScalarDerivative = Eigen::Matrix<double, 1, 4>;

Eigen::Matrix3d crossMatrix(const Eigen::Vector3d &v) {
  Eigen::Matrix3d m;
  m << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
  return m;
}

// Derivative of the inverse-depth map (x/z, y/z, 1/z) at the Cartesian point X.
Eigen::Matrix3d inverseDepthJacobian(const Eigen::Vector3d &X) {
  const double iz = 1.0 / X.z();
  Eigen::Matrix3d J;
  J << iz, 0, -X.x() * iz * iz, 0, iz, -X.y() * iz * iz, 0, 0, -iz * iz;
  return J;
}

}  // namespace

bool triangulateTwoRays(const Eigen::Vector2d &a, const Eigen::Vector2d &b,
                        const Eigen::Matrix4d &secondToFirst, Eigen::Vector3d &out,
                        Eigen::Matrix3d *covariance) {
  const Eigen::Matrix3d R = secondToFirst.topLeftCorner<3, 3>();
  const Eigen::Vector3d t = secondToFirst.block<3, 1>(0, 3);
  const Eigen::Vector3d u1(a.x(), a.y(), 1.0);
  const Eigen::Vector3d u2(b.x(), b.y(), 1.0);
  const Eigen::Vector3d r1 = u1.normalized();
  const Eigen::Vector3d r2 = u2.normalized();
  const Eigen::Vector3d s = R * r2;

  const Eigen::Vector3d c1 = s.cross(t);
  const Eigen::Vector3d c2 = r1.cross(t);
  const Eigen::Vector3d w = s.cross(r1);
  const double n1 = c1.norm();
  const double n2 = c2.norm();
  const double m = w.norm();
  const double d1 = n1 / m;
  const double d2 = n2 / m;

  // Of the four sign choices of the two depths, the forward one must give the closest approach;
  // otherwise the point lies behind a camera. A tie accepts.
  const auto gap = [&](double sign1, double sign2) {
    return (t + sign2 * d2 * s - sign1 * d1 * r1).squaredNorm();
  };
  const double forwardGap = gap(1, 1);
  if (forwardGap > std::min({gap(1, -1), gap(-1, 1), gap(-1, -1)})) return false;

  const Eigen::Vector3d P1 = d1 * r1;
  const Eigen::Vector3d P2 = t + d2 * s;
  const Eigen::Vector3d X = (d2 * P1 + d1 * P2) / (d1 + d2);
  const Eigen::Vector3d inverseDepth(X.x() / X.z(), X.y() / X.z(), 1.0 / X.z());
  if (!inverseDepth.allFinite()) return false;

  if (covariance) {
    // X = alpha (t + beta (r1 + s)) with alpha = n1 / (n1 + n2) and beta = n2 / m, which is the
    // weighted midpoint above with the common factor 1 / m of both depths cancelled.
    Derivative dr1 = Derivative::Zero();
    dr1.leftCols<2>() = util::unitRayDerivative(a);
    Derivative ds = Derivative::Zero();
    ds.rightCols<2>() = R * util::unitRayDerivative(b);

    const Eigen::Matrix3d tCross = crossMatrix(t);
    const ScalarDerivative dn1 = c1.transpose() * (-tCross * ds) / n1;
    const ScalarDerivative dn2 = c2.transpose() * (-tCross * dr1) / n2;
    const ScalarDerivative dm = w.transpose() * (crossMatrix(s) * dr1 - crossMatrix(r1) * ds) / m;

    const double nSum = n1 + n2;
    const double alpha = n1 / nSum;
    const double beta = n2 / m;
    const ScalarDerivative dAlpha = (n2 * dn1 - n1 * dn2) / (nSum * nSum);
    const ScalarDerivative dBeta = (dn2 - beta * dm) / m;
    const Eigen::Vector3d v = t + beta * (r1 + s);
    const Derivative dv = (r1 + s) * dBeta + beta * (dr1 + ds);
    const Derivative dX = v * dAlpha + alpha * dv;
    const Derivative J = inverseDepthJacobian(X) * dX;
    if (!J.allFinite()) return false;
    *covariance = J * J.transpose();
  }
  out = inverseDepth;
  return true;
}

void moveAlongRayToDistance(Eigen::Vector3d &inverseDepth, double distance) {
  const Eigen::Vector3d point = inverseDepth.head<2>().homogeneous() / inverseDepth.z();
  const double norm = point.norm();
  const double z = norm > 0.0 ? distance * point.z() / norm : distance * point.z();
  inverseDepth.z() = 1.0 / z;
}

}  // namespace odometry
