#include <cmath>
#include <stdexcept>
#include <string>

#include <Eigen/Geometry>

#include "commandline/parameters.hpp"
#include "odometry/filter/ekf_implementation.hpp"
#include "odometry/filter/state_layout.hpp"
#include "util/logging.hpp"

namespace odometry {
namespace {

// Q(d) with q (x) d = Q(d) q, quaternions as (w, x, y, z) columns.
Eigen::Matrix4d rightProductMatrix(const Eigen::Vector4d &d) {
  Eigen::Matrix4d Q;
  Q << d(0), -d(1), -d(2), -d(3),  //
      d(1), d(0), d(3), -d(2),     //
      d(2), -d(3), d(0), d(1),     //
      d(3), d(2), -d(1), d(0);
  return Q;
}

// Rotation matrix of d in the unit-quaternion form (1 - 2(y^2 + z^2) on the diagonal).
Eigen::Matrix3d unitRotationMatrix(const Eigen::Vector4d &d) {
  const double w = d(0), x = d(1), y = d(2), z = d(3);
  Eigen::Matrix3d D;
  D << 1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),  //
      2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),   //
      2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y);
  return D;
}

Eigen::Vector4d conjugate(const Eigen::Vector4d &q) {
  return {q(0), -q(1), -q(2), -q(3)};
}

// Adds the offset to the current position and to every trail position of x.
void translatePositions(Eigen::VectorXd &x, const Eigen::Vector3d &offset, int trailLength) {
  x.segment<3>(state::POSITION) += offset;
  for (int j = 0; j < trailLength; ++j) x.segment<3>(state::trailPose(j)) += offset;
}

}  // namespace

void EKFImplementation::initializeOrientation(const Eigen::Vector3d &acc) {
  if (!acc.allFinite()) {
    util::logWarn("EKF: non-finite accelerometer reading, orientation not initialised");
    return;
  }
  // The rotation that takes the world's up direction onto the measured specific force,
  // as the prediction models a resting accelerometer.
  const Eigen::Vector3d up = -gravityVector.normalized();
  const Eigen::Quaterniond rotation = Eigen::Quaterniond::FromTwoVectors(up, acc);
  const Eigen::Vector4d q(rotation.w(), rotation.x(), rotation.y(), rotation.z());
  state.segment<4>(state::ORIENTATION) = q;
  for (int i = 0; i < trailLength; ++i) state.segment<4>(state::trailOrientation(i)) = q;

  const OdometryParameters &o = parameters.odometry;
  // Without GNSS the heading is unobservable: its component starts with zero variance.
  const double headingVariance = o.useGnss ? 1.0 : 0.0;
  covariance.block<4, 4>(state::ORIENTATION, state::ORIENTATION) =
      o.noiseInitialOri * o.noiseInitialOri * noiseScaleSquared *
      Eigen::Vector4d(1, 1, 1, headingVariance).asDiagonal();
}

void EKFImplementation::alignToPose(const Eigen::Vector3d &p, const Eigen::Vector4d &q, int i) {
  if (i < -1 || i >= trailLength) {
    throw std::out_of_range("alignToPose: pose index " + std::to_string(i) + " outside -1 .. " +
                            std::to_string(trailLength - 1));
  }
  if (!p.allFinite() || !q.allFinite()) {
    util::logWarn("EKF: non-finite pose, alignment refused");
    return;
  }
  // A scaled quaternion would scale the whole state instead of moving it.
  const double qNorm = q.norm();
  if (!(qNorm > 0.0 && std::isfinite(qNorm))) {
    util::logWarn("EKF: orientation without a direction, alignment refused");
    return;
  }
  const Eigen::Vector4d unitQ = q / qNorm;
  const Eigen::Vector3d position =
      state.segment<3>(i == -1 ? state::POSITION : state::trailPose(i));
  const Eigen::Vector4d orientation =
      state.segment<4>(i == -1 ? state::ORIENTATION : state::trailOrientation(i));

  // d = conj(q_i) (x) q, so that q_i (x) d = q. Taken as a unit quaternion: D and Q below
  // assume one, and a norm off by round-off would otherwise compound over repeated calls.
  const Eigen::Vector4d d =
      (rightProductMatrix(unitQ) * conjugate(orientation)).normalized();
  const Eigen::Matrix3d D = unitRotationMatrix(d);
  const Eigen::Matrix4d Q = rightProductMatrix(d);

  const int dim = stateDimension;
  alignTransform.setIdentity(dim, dim);
  alignTransform.block<3, 3>(state::POSITION, state::POSITION) = D.transpose();
  alignTransform.block<3, 3>(state::VELOCITY, state::VELOCITY) = D.transpose();
  alignTransform.block<4, 4>(state::ORIENTATION, state::ORIENTATION) = Q;
  for (int j = 0; j < trailLength; ++j) {
    const int positionBlock = state::trailPose(j);
    const int orientationBlock = state::trailOrientation(j);
    alignTransform.block<3, 3>(positionBlock, positionBlock) = D.transpose();
    alignTransform.block<4, 4>(orientationBlock, orientationBlock) = Q;
  }
  // Formed aside: with positions near the double limit the offset can overflow them.
  stateScratch.noalias() = alignTransform * state;
  translatePositions(stateScratch, p - D.transpose() * position, trailLength);
  scratch.noalias() = alignTransform * covariance;
  alignedCovariance.noalias() = scratch * alignTransform.transpose();
  if (!stateScratch.allFinite() || !alignedCovariance.allFinite()) {
    util::logWarn("EKF: alignment would make the state or covariance non-finite, refused");
    return;
  }
  state.swap(stateScratch);
  covariance.swap(alignedCovariance);
}

void EKFImplementation::shiftPosition(const Eigen::Vector3d &p) {
  if (!p.allFinite()) {
    util::logWarn("EKF: non-finite position, shift refused");
    return;
  }
  stateScratch = state;
  translatePositions(stateScratch, p - state.segment<3>(state::POSITION), trailLength);
  if (!stateScratch.allFinite()) {
    util::logWarn("EKF: shift would make the state non-finite, refused");
    return;
  }
  state.swap(stateScratch);
}

}  // namespace odometry
