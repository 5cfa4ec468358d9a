#include "odometry/filter/track_triangulation.hpp"

#include <array>
#include <limits>
#include <stdexcept>
#include <string>

#include <Eigen/Dense>

#include "commandline/parameters.hpp"
#include "odometry/filter/debug_api.hpp"
#include "odometry/filter/triangulation_start.hpp"
#include "util/geometry.hpp"

namespace odometry {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector2d;
using Eigen::Vector3d;
using Matrix23d = Eigen::Matrix<double, 2, 3>;
using Columns = Eigen::Matrix<double, 3, Eigen::Dynamic>;

constexpr int kPoseColumns = 7;       // position, then quaternion w, x, y, z
constexpr int kQuaternionOffset = 3;  // first quaternion column within a record's columns

// Residuals of noise-free tracks end at rounding level, where the relative change of the cost
// is noise or 0/0. A change of the summed squared normalised residuals below this is
// convergence (about 1e-10 in normalised units, far below any pixel noise).
constexpr double kResidualChangeFloor = 1e-20;

// The sum of the rays' projectors is singular for parallel rays and for a single ray; rounding
// then leaves a reciprocal condition number near epsilon instead of zero. Below this floor the
// linear point is mostly that rounding.
constexpr double kMinLinearRcond = 1e-12;

// Below these Frobenius norms a stereo point's covariance, or the summed information, is unusable.
constexpr double kMinStereoCovarianceNorm = 1e-10;
constexpr double kMinStereoInformationNorm = 1e-10;

int derivativeColumns(int records) {
  return kPoseColumns * records + 1;
}

// The lists must be present and hold one entry per pose record.
void checkInput(const TriangulationInput &input) {
  if (!input.observations || !input.observationVelocities || !input.poses) {
    throw std::invalid_argument("triangulation input lacks its observations, velocities or poses");
  }
  const size_t records = input.poses->size();
  if (input.observations->size() != records || input.observationVelocities->size() != records) {
    throw std::invalid_argument("triangulation input has " +
                                std::to_string(input.observations->size()) + " observations and " +
                                std::to_string(input.observationVelocities->size()) +
                                " velocities for " + std::to_string(records) + " pose records");
  }
}

// The centre's change along quaternion component m: the lever arm turns with the IMU.
Vector3d centerDerivative(const PoseObservation &pose, int m) {
  return -pose.rotationDerivatives[m].transpose() * pose.imuToCameraTranslation;
}

Vector3d anchorToWorld(const PoseObservation &anchor, const Vector3d &inAnchor) {
  return anchor.rotation.transpose() * inAnchor + anchor.center;
}

void report(DebugAPI::Receiver *receiver, const Vector3d &point) {
  if (receiver && point.allFinite()) receiver->onTriangulatedPoint(point.cast<float>());
}

// Turns derivatives of the anchor's inverse-depth point theta into derivatives of the world
// point X = R_0^T Y + c_0, Y = the Cartesian form of theta with Jacobian J, in place. The anchor's
// own columns add the direct terms, its quaternion columns including the lever arm.
void inverseDepthToWorldDerivatives(const PoseObservation &anchor, const Vector3d &Y,
                                    const Matrix3d &J, Columns &derivatives) {
  derivatives = anchor.rotation.transpose() * J * derivatives;
  derivatives.leftCols<3>() += Matrix3d::Identity();
  for (int m = 0; m < 4; ++m) {
    derivatives.col(kQuaternionOffset + m) +=
        anchor.rotationDerivatives[m].transpose() * Y + centerDerivative(anchor, m);
  }
}

// One record of the Gauss-Newton pass at theta = (alpha, beta, rho). With M = R_j R_0^T and
// o = R_j (c_0 - c_j), h = M (alpha, beta, 1) + rho o is the point in camera j scaled by rho;
// B = dh/dtheta = [M e_x, M e_y, o] does not depend on theta. The residual is r = z - pi(h),
// pi(h) = (h_x / h_z, h_y / h_z), and J = dr/dtheta = -P B with P = dpi/dh.
struct GaussNewtonRecord {
  GaussNewtonRecord(const Matrix3d &relativeRotation, const Vector3d &offset, const Vector3d &theta,
                    const Vector2d &observation) {
    B.leftCols<2>() = relativeRotation.leftCols<2>();
    B.col(2) = offset;
    h = relativeRotation * Vector3d(theta(0), theta(1), 1.0) + theta(2) * offset;
    const double iz = 1.0 / h.z();
    P << iz, 0, -h.x() * iz * iz, 0, iz, -h.y() * iz * iz;
    r = observation - Vector2d(h.x() * iz, h.y() * iz);
    J = -P * B;
  }

  struct Change {
    Vector3d gradient;  // of J^T r
    Matrix3d normal;    // of J^T J
  };

  // The change of this record's gradient and normal-matrix terms when h, B and the observation
  // change by dh, dB and dz. P and its change dP are zero at (0, 1) and (1, 0), so the products
  // with them skip those terms, and J^T dJ is the transpose of dJ^T J.
  Change change(const Vector3d &dh, const Matrix3d &dB, const Vector2d &dz) const {
    const double iz = 1.0 / h.z();
    const double iz2 = iz * iz;
    const double dDiagonal = -dh.z() * iz2;
    const double dLast0 = -dh.x() * iz2 + 2 * h.x() * dh.z() * iz2 * iz;
    const double dLast1 = -dh.y() * iz2 + 2 * h.y() * dh.z() * iz2 * iz;
    const double dr[2] = {dz.x() - (P(0, 0) * dh.x() + P(0, 2) * dh.z()),
                          dz.y() - (P(1, 1) * dh.y() + P(1, 2) * dh.z())};
    double dJ[2][3];
    for (int c = 0; c < 3; ++c) {
      dJ[0][c] =
          -((dDiagonal * B(0, c) + dLast0 * B(2, c)) + (P(0, 0) * dB(0, c) + P(0, 2) * dB(2, c)));
      dJ[1][c] =
          -((dDiagonal * B(1, c) + dLast1 * B(2, c)) + (P(1, 1) * dB(1, c) + P(1, 2) * dB(2, c)));
    }
    Change result;
    double halfNormal[3][3];
    for (int a = 0; a < 3; ++a) {
      result.gradient(a) =
          (dJ[0][a] * r(0) + dJ[1][a] * r(1)) + (J(0, a) * dr[0] + J(1, a) * dr[1]);
      for (int b = 0; b < 3; ++b) halfNormal[a][b] = dJ[0][a] * J(0, b) + dJ[1][a] * J(1, b);
    }
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) result.normal(a, b) = halfNormal[a][b] + halfNormal[b][a];
    }
    return result;
  }

  // The change along a change dM of R_j R_0^T and do of R_j (c_0 - c_j) at theta.
  Change poseChange(const Matrix3d &dM, const Vector3d &dOffset, const Vector3d &theta) const {
    Matrix3d dB;
    dB.leftCols<2>() = dM.leftCols<2>();
    dB.col(2) = dOffset;
    return change(dM * Vector3d(theta(0), theta(1), 1.0) + theta(2) * dOffset, dB,
                  Vector2d::Zero());
  }

  // The change along a change do of R_j (c_0 - c_j) alone.
  Change offsetChange(const Vector3d &dOffset, const Vector3d &theta) const {
    Matrix3d dB = Matrix3d::Zero();
    dB.col(2) = dOffset;
    return change(theta(2) * dOffset, dB, Vector2d::Zero());
  }

  Vector3d h;
  Matrix3d B;
  Matrix23d P;
  Vector2d r;
  Matrix23d J;
};

}  // namespace

void TriangulationOutput::setDerivatives(
    const Eigen::Ref<const Eigen::Matrix<double, 3, Eigen::Dynamic>> &columns) {
  clearDerivatives();
  const int records = static_cast<int>(columns.cols() - 1) / kPoseColumns;
  for (int i = 0; i < records; ++i) {
    positionDerivatives.push_back(columns.middleCols<3>(kPoseColumns * i));
    orientationDerivatives.push_back(columns.middleCols<4>(kPoseColumns * i + kQuaternionOffset));
  }
  timeShiftDerivative = columns.col(columns.cols() - 1);
}

void TriangulationOutput::clearDerivatives() {
  positionDerivatives.clear();
  orientationDerivatives.clear();
}

void TriangulationOutput::foldStereoRecords(size_t frameCount) {
  if (positionDerivatives.size() != 2 * frameCount) return;
  for (size_t j = 0; j < frameCount; ++j) {
    positionDerivatives[j] += positionDerivatives[j + frameCount];
    orientationDerivatives[j] += orientationDerivatives[j + frameCount];
  }
  positionDerivatives.resize(frameCount);
  orientationDerivatives.resize(frameCount);
}

bool isBehindAnyCamera(const Eigen::Vector3d &point, const PoseObservations &poses) {
  for (const PoseObservation &pose : poses) {
    if (pose.rotation.row(2).dot(point - pose.center) < 0) return true;
  }
  return false;
}

Triangulator::Triangulator(const Parameters &parameters) : parameters(&parameters.odometry) {
  const int trailLength = parameters.odometry.cameraTrailLength;
  if (trailLength < 0) {
    throw std::invalid_argument("odometry parameter cameraTrailLength must be >= 0, got " +
                                std::to_string(trailLength));
  }
  // Two cameras per frame, the current frame and the trail.
  const int columns = derivativeColumns(2 * (trailLength + 1));
  gradientDerivatives.setZero(3, columns);
  normalMatrixDerivatives.setZero(3, 3 * columns);
}

void Triangulator::ensureDerivativeColumns(int columns) {
  if (gradientDerivatives.cols() >= columns) return;
  gradientDerivatives.setZero(3, columns);
  normalMatrixDerivatives.setZero(3, 3 * columns);
}

TriangulationOutcome Triangulator::triangulate(const TriangulationInput &input,
                                               TriangulationOutput &output, const DebugAPI *debug) {
  checkInput(input);
  if (input.stereo && parameters->useIndependentStereoTriangulation) {
    return triangulateIndependentStereo(input, output, debug);
  }
  if (parameters->useLinearTriangulation) {
    const TriangulationOutcome outcome = TriangulationInput::triangulateLinear(input, output);
    if (outcome == TriangulationOutcome::OK || outcome == TriangulationOutcome::BEHIND_CAMERA) {
      report(debugReceiver(debug), output.point);
    }
    return outcome;
  }
  return triangulateGaussNewton(input, output, debug);
}

void Triangulator::describeRecordMotions(const PoseObservations &poses, bool derivatives) {
  const PoseObservation &anchor = poses[0];
  recordMotions.resize(poses.size());
  for (size_t j = 0; j < poses.size(); ++j) {
    const PoseObservation &pose = poses[j];
    RecordMotion &motion = recordMotions[j];
    const Vector3d offsetVector = anchor.center - pose.center;
    motion.relative = pose.rotation * anchor.rotation.transpose();
    motion.offset = pose.rotation * offsetVector;
    if (!derivatives) continue;
    for (size_t a = 0; a < 3; ++a) motion.byPosition[a] = -pose.rotation.col(Eigen::Index(a));
    for (size_t m = 0; m < 4; ++m) {
      const Matrix3d &D = pose.rotationDerivatives[m];
      const Matrix3d &D0 = anchor.rotationDerivatives[m];
      motion.relativeByOwnQuaternion[m] = D * anchor.rotation.transpose();
      motion.offsetByOwnQuaternion[m] =
          D * offsetVector - pose.rotation * centerDerivative(pose, int(m));
      motion.relativeByAnchorQuaternion[m] = pose.rotation * D0.transpose();
      motion.offsetByAnchorQuaternion[m] = pose.rotation * centerDerivative(anchor, int(m));
    }
  }
}

TriangulationOutcome Triangulator::triangulateGaussNewton(const TriangulationInput &input,
                                                          TriangulationOutput &output,
                                                          const DebugAPI *debug) {
  const PoseObservations &poses = *input.poses;
  const std::vector<Vector2d> &observations = *input.observations;
  const std::vector<Vector2d> &velocities = *input.observationVelocities;
  const int recordCount = static_cast<int>(poses.size());
  // The start uses the first and the last camera-0 record.
  const int last = input.stereo ? recordCount / 2 - 1 : recordCount - 1;
  if (last < 0) {
    throw std::out_of_range("triangulation of " + std::to_string(recordCount) +
                            " pose records has no two-view start");
  }
  const PoseObservation &anchor = poses[0];
  const bool derivatives = input.computeDerivatives;
  const bool timeShift = input.estimateTimeShift;
  const int columns = derivativeColumns(recordCount);
  const int timeShiftColumn = columns - 1;
  DebugAPI::Receiver *receiver = debugReceiver(debug);

  StartDerivatives startDerivatives;
  const Vector3d start = estimateInitialPoint({anchor, observations[0], velocities[0]},
                                              {poses[last], observations[last], velocities[last]},
                                              timeShift, derivatives ? &startDerivatives : nullptr);
  output.point = start;
  Matrix3d startToTheta;
  Vector3d theta = util::toInverseDepth(start, startToTheta);
  report(receiver, anchorToWorld(anchor, start));

  if (derivatives) {
    output.clearDerivatives();
    ensureDerivativeColumns(columns);
    estimateDerivatives.setZero(3, columns);
    estimateDerivatives.leftCols<kPoseColumns>() =
        startToTheta * startDerivatives.leftCols<kPoseColumns>();
    estimateDerivatives.middleCols<kPoseColumns>(kPoseColumns * last) +=
        startToTheta * startDerivatives.middleCols<kPoseColumns>(kPoseColumns);
    estimateDerivatives.col(timeShiftColumn) =
        startToTheta * startDerivatives.col(2 * kPoseColumns);
  }
  const unsigned iterations = parameters->triangulationGaussNewtonIterations;
  if (iterations == 0) return TriangulationOutcome::NOT_CONVERGED;
  // A start at depth zero, parallel rays among them, has no inverse-depth form.
  if (!theta.allFinite()) return TriangulationOutcome::NOT_CONVERGED;

  describeRecordMotions(poses, derivatives);
  const double costScale =
      0.5 / (parameters->triangulationConvergenceR * parameters->triangulationConvergenceR);
  double previousCost = 1e10;
  double previousSquaredResiduals = std::numeric_limits<double>::infinity();
  double rcond = 0.0;
  Eigen::LDLT<Matrix3d> normalFactorization;
  for (unsigned iteration = 0;; ++iteration) {
    Matrix3d normal = Matrix3d::Zero();
    Vector3d gradient = Vector3d::Zero();
    double squaredResiduals = 0.0;
    // The dependence of the gradient and the normal matrix on theta, which carries the
    // estimate's own derivative into every column.
    Matrix3d gradientByTheta = Matrix3d::Zero();
    std::array<Matrix3d, 3> normalByTheta{Matrix3d::Zero(), Matrix3d::Zero(), Matrix3d::Zero()};
    if (derivatives) {
      gradientDerivatives.leftCols(columns).setZero();
      normalMatrixDerivatives.leftCols(3 * columns).setZero();
    }
    const auto addToColumn = [&](int column, const GaussNewtonRecord::Change &change) {
      gradientDerivatives.col(column) += change.gradient;
      normalMatrixDerivatives.block<3, 3>(0, 3 * column) += change.normal;
    };

    for (int j = 0; j < recordCount; ++j) {
      const RecordMotion &motion = recordMotions[size_t(j)];
      const GaussNewtonRecord record(motion.relative, motion.offset, theta, observations[j]);
      normal += record.J.transpose() * record.J;
      gradient += record.J.transpose() * record.r;
      squaredResiduals += record.r.squaredNorm();
      if (!derivatives) continue;

      for (int l = 0; l < 3; ++l) {
        const GaussNewtonRecord::Change change =
            record.change(record.B.col(l), Matrix3d::Zero(), Vector2d::Zero());
        gradientByTheta.col(l) += change.gradient;
        normalByTheta[l] += change.normal;
      }
      // Direct dependence on the record's own pose and on the anchor's. Changes are linear in
      // their direction: moving either centre is the opposite of moving the other, and the
      // anchor record's own terms cancel.
      const int own = kPoseColumns * j;
      for (int a = 0; j > 0 && a < 3; ++a) {
        GaussNewtonRecord::Change change = record.offsetChange(motion.byPosition[size_t(a)], theta);
        addToColumn(own + a, change);
        change.gradient = -change.gradient;
        change.normal = -change.normal;
        addToColumn(a, change);
      }
      for (size_t m = 0; m < 4; ++m) {
        addToColumn(own + kQuaternionOffset + int(m),
                    record.poseChange(motion.relativeByOwnQuaternion[m],
                                      motion.offsetByOwnQuaternion[m], theta));
        addToColumn(kQuaternionOffset + int(m),
                    record.poseChange(motion.relativeByAnchorQuaternion[m],
                                      motion.offsetByAnchorQuaternion[m], theta));
      }
      if (timeShift) {
        addToColumn(timeShiftColumn,
                    record.change(Vector3d::Zero(), Matrix3d::Zero(), velocities[j]));
      }
    }
    if (derivatives) {
      for (int k = 0; k < columns; ++k) {
        const Vector3d dTheta = estimateDerivatives.col(k);
        gradientDerivatives.col(k) += gradientByTheta * dTheta;
        normalMatrixDerivatives.block<3, 3>(0, 3 * k) += normalByTheta[0] * dTheta(0) +
                                                         normalByTheta[1] * dTheta(1) +
                                                         normalByTheta[2] * dTheta(2);
      }
    }

    normalFactorization.compute(normal);
    // One solve for the step and every derivative column.
    const Matrix3d normalInverse = normalFactorization.solve(Matrix3d::Identity());
    const Vector3d step = normalInverse * gradient;
    theta -= step;
    if (!theta.allFinite()) return TriangulationOutcome::NOT_CONVERGED;
    if (receiver) {
      Matrix3d unused;
      report(receiver, anchorToWorld(anchor, util::toInverseDepth(theta, unused)));
    }
    if (derivatives) {
      // theta' = theta - H^-1 g, so dtheta' = dtheta - H^-1 (dg - dH step).
      for (int k = 0; k < columns; ++k) {
        estimateDerivatives.col(k) -=
            normalInverse *
            (gradientDerivatives.col(k) - normalMatrixDerivatives.block<3, 3>(0, 3 * k) * step);
      }
    }
    rcond = normalFactorization.rcond();

    const double cost = costScale * squaredResiduals;
    if (parameters->triangulationConvergenceThreshold > std::abs((cost - previousCost) / cost) ||
        std::abs(squaredResiduals - previousSquaredResiduals) <= kResidualChangeFloor) {
      break;
    }
    if (iteration + 1 >= iterations) return TriangulationOutcome::NOT_CONVERGED;
    previousCost = cost;
    previousSquaredResiduals = squaredResiduals;
  }

  // Written so that a NaN estimate fails as well.
  if (!(rcond >= parameters->triangulationRcondThreshold)) {
    return TriangulationOutcome::ILL_CONDITIONED;
  }
  Matrix3d thetaToPoint;
  const Vector3d inAnchor = util::toInverseDepth(theta, thetaToPoint);
  const Vector3d point = anchorToWorld(anchor, inAnchor);
  if (!point.allFinite()) return TriangulationOutcome::ILL_CONDITIONED;
  output.point = point;
  if (point == anchor.center) return TriangulationOutcome::DEGENERATE;
  if (derivatives) {
    inverseDepthToWorldDerivatives(anchor, inAnchor, thetaToPoint, estimateDerivatives);
    if (!estimateDerivatives.allFinite()) return TriangulationOutcome::ILL_CONDITIONED;
    output.setDerivatives(estimateDerivatives);
  }
  return isBehindAnyCamera(point, poses) ? TriangulationOutcome::BEHIND_CAMERA
                                         : TriangulationOutcome::OK;
}

TriangulationOutcome TriangulationInput::triangulateLinear(const TriangulationInput &input,
                                                           TriangulationOutput &output) {
  checkInput(input);
  const PoseObservations &poses = *input.poses;
  const std::vector<Vector2d> &observations = *input.observations;
  const int recordCount = static_cast<int>(poses.size());

  // Each ray contributes its projector P = I - d d^T (d its unit world bearing): the point X
  // minimises sum |P (X - c)|^2, so A X = b with A = sum P and b = sum P c.
  const auto bearing = [&](int i) -> Vector3d {
    return poses[i].rotation.transpose() * observations[i].homogeneous();
  };
  Matrix3d A = Matrix3d::Zero();
  Vector3d b = Vector3d::Zero();
  for (int i = 0; i < recordCount; ++i) {
    const Vector3d d = bearing(i).normalized();
    const Matrix3d projector = Matrix3d::Identity() - d * d.transpose();
    A += projector;
    b += projector * poses[i].center;
  }
  // Parallel rays and fewer than two records leave A singular.
  if (!(Eigen::LDLT<Matrix3d>(A).rcond() >= kMinLinearRcond)) {
    return TriangulationOutcome::ILL_CONDITIONED;
  }
  const Matrix3d Ainverse = A.inverse();
  const Vector3d X = Ainverse * b;
  if (!X.allFinite()) return TriangulationOutcome::ILL_CONDITIONED;
  output.point = X;

  if (input.computeDerivatives) {
    output.clearDerivatives();
    output.timeShiftDerivative.setZero();
    for (int i = 0; i < recordCount; ++i) {
      const PoseObservation &pose = poses[i];
      const Vector3d w = bearing(i);
      const double length = w.norm();
      const Vector3d d = w / length;
      const Matrix3d projector = Matrix3d::Identity() - d * d.transpose();
      const Matrix3d byCenter = Ainverse * projector;
      // dX/dw: A^-1 (dP/dw) (c - X), where d(P y)/dw = -((d.y) P + d (P y)^T) / |w|.
      const Vector3d y = pose.center - X;
      const Matrix3d byBearing =
          -Ainverse * (d.dot(y) * projector + d * (projector * y).transpose()) / length;
      Eigen::Matrix<double, 3, 4> byQuaternion;
      for (int m = 0; m < 4; ++m) {
        const Matrix3d &D = pose.rotationDerivatives[m];
        byQuaternion.col(m) = byBearing * D.transpose() * observations[i].homogeneous() +
                              byCenter * centerDerivative(pose, m);
      }
      output.positionDerivatives.push_back(byCenter);
      output.orientationDerivatives.push_back(byQuaternion);
      if (input.estimateTimeShift) {
        const Vector2d &v = (*input.observationVelocities)[i];
        output.timeShiftDerivative +=
            byBearing * pose.rotation.transpose() * Vector3d(v.x(), v.y(), 0.0);
      }
    }
    const auto finite = [](const auto &matrices) {
      for (const auto &matrix : matrices) {
        if (!matrix.allFinite()) return false;
      }
      return true;
    };
    if (!finite(output.positionDerivatives) || !finite(output.orientationDerivatives) ||
        !output.timeShiftDerivative.allFinite()) {
      output.clearDerivatives();
      output.timeShiftDerivative.setZero();
      return TriangulationOutcome::ILL_CONDITIONED;
    }
  }
  return isBehindAnyCamera(X, poses) ? TriangulationOutcome::BEHIND_CAMERA
                                     : TriangulationOutcome::OK;
}

TriangulationOutcome Triangulator::triangulateIndependentStereo(const TriangulationInput &input,
                                                                TriangulationOutput &output,
                                                                const DebugAPI *debug) {
  checkInput(input);
  const PoseObservations &poses = *input.poses;
  const std::vector<Vector2d> &velocities = *input.observationVelocities;
  const int recordCount = static_cast<int>(poses.size());
  const int columns = derivativeColumns(recordCount);
  const int timeShiftColumn = columns - 1;
  const bool timeShift = parameters->estimateImuCameraTimeShift;
  DebugAPI::Receiver *receiver = debugReceiver(debug);

  if (stereoVectorDerivatives.cols() != columns) {
    stereoVectorDerivatives.resize(3, columns);
    stereoInformationDerivatives.resize(3, 3 * columns);
  }
  stereoVectorDerivatives.setZero();
  stereoInformationDerivatives.setZero();
  Matrix3d information = Matrix3d::Zero();
  Vector3d weightedSum = Vector3d::Zero();

  for (int i = 0; i < recordCount; ++i) {
    const PoseObservation &pose = poses[i];
    if (!pose.hasStereoPoint) continue;
    const PoseObservation &anchor = poses[0];
    // The frame's stereo point u in its own camera's inverse-depth form, moved into the
    // anchor's inverse-depth form a with the covariance carried along.
    const Vector3d u(pose.stereoPoint.x(), pose.stereoPoint.y(), pose.stereoInverseDepth);
    Matrix3d uToCamera;
    std::array<Matrix3d, 3> uToCameraChange;
    const Vector3d inCamera = util::toInverseDepth(u, uToCamera, &uToCameraChange);
    const Vector3d world = pose.rotation.transpose() * inCamera + pose.center;
    report(receiver, world);
    const Vector3d inAnchor = anchor.rotation * (world - anchor.center);
    Matrix3d toAnchorInverseDepth;
    std::array<Matrix3d, 3> toAnchorInverseDepthChange;
    const Vector3d a =
        util::toInverseDepth(inAnchor, toAnchorInverseDepth, &toAnchorInverseDepthChange);
    const Matrix3d cameraToAnchor = anchor.rotation * pose.rotation.transpose();
    const Matrix3d F = toAnchorInverseDepth * cameraToAnchor * uToCamera;
    const Matrix3d &sigma = pose.stereoPointMatrix;
    const Matrix3d covariance = F * sigma * F.transpose();
    if (covariance.norm() < kMinStereoCovarianceNorm) continue;
    const Matrix3d recordInformation = covariance.inverse();
    information += recordInformation;
    weightedSum += recordInformation * a;

    // Adds the change of this record's information and weighted point for changes of the
    // anchor-camera point, of R_0 R_i^T and of du(camera point)/du.
    const auto addToColumn = [&](int column, const Vector3d &dInAnchor,
                                 const Matrix3d &dCameraToAnchor, const Matrix3d &dUToCamera) {
      const Matrix3d dK = toAnchorInverseDepthChange[0] * dInAnchor(0) +
                          toAnchorInverseDepthChange[1] * dInAnchor(1) +
                          toAnchorInverseDepthChange[2] * dInAnchor(2);
      const Matrix3d dF = dK * cameraToAnchor * uToCamera +
                          toAnchorInverseDepth * dCameraToAnchor * uToCamera +
                          toAnchorInverseDepth * cameraToAnchor * dUToCamera;
      const Matrix3d dCovariance = dF * sigma * F.transpose() + F * sigma * dF.transpose();
      const Matrix3d dInformation = -recordInformation * dCovariance * recordInformation;
      stereoVectorDerivatives.col(column) +=
          dInformation * a + recordInformation * toAnchorInverseDepth * dInAnchor;
      stereoInformationDerivatives.block<3, 3>(0, 3 * column) += dInformation;
    };
    const Matrix3d zero = Matrix3d::Zero();
    const int own = kPoseColumns * i;
    for (int c = 0; c < 3; ++c) {
      addToColumn(own + c, anchor.rotation.col(c), zero, zero);
      addToColumn(c, -anchor.rotation.col(c), zero, zero);
    }
    for (int m = 0; m < 4; ++m) {
      const Matrix3d &D = pose.rotationDerivatives[m];
      const Vector3d dWorld = D.transpose() * inCamera + centerDerivative(pose, m);
      addToColumn(own + kQuaternionOffset + m, anchor.rotation * dWorld,
                  anchor.rotation * D.transpose(), zero);
      const Matrix3d &D0 = anchor.rotationDerivatives[m];
      addToColumn(kQuaternionOffset + m,
                  D0 * (world - anchor.center) - anchor.rotation * centerDerivative(anchor, m),
                  D0 * pose.rotation.transpose(), zero);
    }
    if (timeShift) {
      // The stereo point moves along its observation's velocity; its depth stays.
      const Vector3d du(velocities[i].x(), velocities[i].y(), 0.0);
      addToColumn(timeShiftColumn, cameraToAnchor * uToCamera * du, zero,
                  uToCameraChange[0] * du(0) + uToCameraChange[1] * du(1));
    }
  }
  if (information.norm() < kMinStereoInformationNorm) {
    return TriangulationOutcome::ILL_CONDITIONED;
  }

  const PoseObservation &anchor = poses[0];
  const Matrix3d fusedCovariance = information.inverse();
  const Vector3d fused = fusedCovariance * weightedSum;
  Matrix3d fusedToPoint;
  const Vector3d inAnchor = util::toInverseDepth(fused, fusedToPoint);
  const Vector3d point = anchorToWorld(anchor, inAnchor);
  if (!point.allFinite()) return TriangulationOutcome::ILL_CONDITIONED;
  output.point = point;
  if (isBehindAnyCamera(point, poses)) return TriangulationOutcome::BEHIND_CAMERA;

  // a = Lambda^-1 s, so da = Lambda^-1 (ds - dLambda a).
  estimateDerivatives.resize(3, columns);
  for (int k = 0; k < columns; ++k) {
    estimateDerivatives.col(k) =
        fusedCovariance * (stereoVectorDerivatives.col(k) -
                           stereoInformationDerivatives.block<3, 3>(0, 3 * k) * fused);
  }
  inverseDepthToWorldDerivatives(anchor, inAnchor, fusedToPoint, estimateDerivatives);
  if (!estimateDerivatives.allFinite()) {
    output.clearDerivatives();
    return TriangulationOutcome::ILL_CONDITIONED;
  }
  output.setDerivatives(estimateDerivatives);
  return TriangulationOutcome::OK;
}

}  // namespace odometry
