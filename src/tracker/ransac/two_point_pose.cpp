#include "tracker/ransac/two_point_pose.hpp"

#include <Eigen/Dense>
#include <cmath>

namespace tracker {

int twoPointPosePartialRotation(const Eigen::Vector3d &axis, const Eigen::Vector3d &modelPoint1,
                                const Eigen::Vector3d &modelPoint2,
                                const Eigen::Vector3d &imageRay1, const Eigen::Vector3d &imageRay2,
                                Eigen::Quaterniond rotations[2], Eigen::Vector3d translations[2]) {
  const Eigen::Vector3d k = axis.normalized();
  const Eigen::Vector3d r1 = imageRay1.normalized();
  const Eigen::Vector3d r2 = imageRay2.normalized();
  const Eigen::Vector3d normal = r1.cross(r2);

  // Rodrigues: R d = cos(theta) (d - (k.d) k) + sin(theta) (k x d) + (k.d) k.
  const Eigen::Vector3d d = modelPoint1 - modelPoint2;
  const double a = normal.dot(d - k.dot(d) * k);
  const double b = normal.dot(k.cross(d));
  const double c = k.dot(d) * normal.dot(k);
  const double amplitude = std::hypot(a, b);
  if (!(amplitude > 0.0) || !std::isfinite(c) || std::abs(c) > amplitude) return 0;

  const double phase = std::atan2(b, a);
  const double offset = std::acos(-c / amplitude);
  const double angles[2] = {phase + offset, phase - offset};
  const int candidateCount = offset > 0.0 ? 2 : 1;

  // Least squares over both rays of |r x (R X + t)|^2, whose normal matrix is
  // sum of (I - r r^T) for unit rays.
  const Eigen::Matrix3d projector1 = Eigen::Matrix3d::Identity() - r1 * r1.transpose();
  const Eigen::Matrix3d projector2 = Eigen::Matrix3d::Identity() - r2 * r2.transpose();
  const Eigen::PartialPivLU<Eigen::Matrix3d> normalMatrix(projector1 + projector2);

  int count = 0;
  for (int i = 0; i < candidateCount; ++i) {
    const Eigen::Quaterniond rotation(Eigen::AngleAxisd(angles[i], k));
    const Eigen::Vector3d translation = normalMatrix.solve(
        -(projector1 * (rotation * modelPoint1) + projector2 * (rotation * modelPoint2)));
    if (!rotation.coeffs().allFinite() || !translation.allFinite()) continue;
    rotations[count] = rotation;
    translations[count] = translation;
    ++count;
  }
  return count;
}

}  // namespace tracker
