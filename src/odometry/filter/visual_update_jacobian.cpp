/*
 * Predicts where a world point appears in each pose record of a track and builds the Jacobian of
 * that prediction by the filter state. The checks and sizing come first, then one pass over the
 * records writes two rows each: the direct effect of the record's own pose, then the effect
 * through the point, which is either triangulated from the track's frames or held in the state as
 * a landmark. On request the same Jacobian is also delivered in factors: H equals the direct
 * blocks at their columns, plus byPoint times pointByState, plus timeShift in the time-shift
 * column. The pass stops at the first record with an unusable depth.
 */
#include "odometry/filter/visual_update_jacobian.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <Eigen/Dense>

#include "odometry/filter/state_layout.hpp"
#include "odometry/filter/track_triangulation.hpp"

namespace odometry {
namespace {

constexpr int kQuaternionSize = 4;

// One past the last state column of frame f's pose.
int frameColumnEnd(int f) {
  if (f < 0) throw std::invalid_argument("visual Jacobian of frame index " + std::to_string(f));
  return poseStateColumns(f).second + kQuaternionSize;
}

}  // namespace

// Sizes the factors for this track and fills C, which does not depend on the record.
void VisualJacobian::startFactors(FactoredJacobian &factors, int columns) const {
  // The matrix from state to point is 3 x 0 when the point depends on no state entry, that is with
  // neither derivatives nor a landmark. A landmark index below 1 means there is no landmark.
  const TriangulationOutput &point = *triangulation;
  const int rows = 2 * static_cast<int>(poseObservations->size());
  factors.direct.setZero(rows, 7);
  factors.positionColumns.assign(rows / 2, 0);
  factors.quaternionColumns.assign(rows / 2, 0);
  factors.byPoint.setZero(rows, 3);
  const bool chain = !point.positionDerivatives.empty();
  factors.timeShift.setZero(chain && estimateTimeShift ? rows : 0);
  if (!chain && landmarkStateIndex < 1) {
    factors.pointByState.resize(3, 0);
    return;
  }
  factors.pointByState.setZero(3, columns);
  if (landmarkStateIndex >= 1) {
    factors.pointByState.middleCols<3>(landmarkStateIndex).setIdentity();
  }
  if (!chain) return;
  for (size_t j = 0; j < frames->size(); ++j) {
    const auto [positionColumn, quaternionColumn] = poseStateColumns((*frames)[j]);
    // Added rather than assigned, so a frame listed twice collects both of its contributions.
    factors.pointByState.middleCols<3>(positionColumn) += point.positionDerivatives[j];
    factors.pointByState.middleCols<kQuaternionSize>(quaternionColumn) +=
        point.orientationDerivatives[j];
  }
  if (estimateTimeShift) factors.pointByState.col(state::TIME_SHIFT) = point.timeShiftDerivative;
}

// With a landmark the width ends at the landmark block without looking at the frames; compute()
// then rejects a frame whose pose lies beyond it.
int VisualJacobian::columnCount() const {
  int count = 0;
  if (landmarkStateIndex >= 1) {
    count = landmarkStateIndex + state::LANDMARK_SIZE;
  } else {
    for (int f : *frames) count = std::max(count, frameColumnEnd(f));
  }
  if (estimateTimeShift) count = std::max(count, state::TIME_SHIFT + 1);
  return count;
}

// Throws on inconsistent input before H and h are touched. On a depth failure H, h and the factors
// are already resized but filled only up to the failing record, so they are usable only after
// SUCCESS.
int VisualJacobian::compute(Eigen::MatrixXd &H, Eigen::VectorXd &h,
                            FactoredJacobian *factors) const {
  if (!triangulation || !poseObservations || !frames) {
    throw std::invalid_argument("visual Jacobian lacks its point, pose records or frames");
  }
  const PoseObservations &poses = *poseObservations;
  const std::vector<int> &frameList = *frames;
  const TriangulationOutput &point = *triangulation;
  const int recordCount = static_cast<int>(poses.size());
  const int frameCount = static_cast<int>(frameList.size());
  // The frame of a record is found modulo frameCount, which therefore must not be zero once there
  // are records.
  if (recordCount > 0 && frameCount == 0) {
    throw std::invalid_argument("visual Jacobian of " + std::to_string(recordCount) +
                                " pose records without frames");
  }
  // A triangulated point depends on every frame of the track; a landmark on its own entries.
  const bool chain = !point.positionDerivatives.empty();
  // Derivatives are expected per frame, not per record, so those of a stereo track must be folded
  // onto its frames first.
  if (chain && (static_cast<int>(point.positionDerivatives.size()) != frameCount ||
                static_cast<int>(point.orientationDerivatives.size()) != frameCount)) {
    throw std::invalid_argument("visual Jacobian needs one point derivative per frame, got " +
                                std::to_string(point.positionDerivatives.size()) + " for " +
                                std::to_string(frameCount) + " frames");
  }
  // Without point derivatives the time-shift column stays zero even when the shift is estimated.
  const bool timeShiftColumn = chain && estimateTimeShift;
  if (timeShiftColumn && (!velocities || static_cast<int>(velocities->size()) != recordCount)) {
    throw std::invalid_argument("visual Jacobian needs one velocity per pose record");
  }
  const int columns = compactColumns ? columnCount() : stateDimension;
  int touched = landmarkStateIndex >= 1 ? landmarkStateIndex + state::LANDMARK_SIZE : 0;
  for (int f : frameList) touched = std::max(touched, frameColumnEnd(f));
  if (timeShiftColumn) touched = std::max(touched, state::TIME_SHIFT + 1);
  // Checked ahead of the loop because the block writes below rely on every column lying inside H.
  if (touched > columns) {
    throw std::invalid_argument("visual Jacobian touches state column " +
                                std::to_string(touched - 1) + " of " + std::to_string(columns));
  }

  H.setZero(2 * recordCount, columns);
  h.setZero(2 * recordCount);
  if (factors) startFactors(*factors, columns);
  const Eigen::Vector3d &X = point.point;
  for (int i = 0; i < recordCount; ++i) {
    const PoseObservation &pose = poses[i];
    // Stereo records repeat the frame list: with 3 frames, records 1 and 4 both belong to the
    // second frame.
    const auto [positionColumn, quaternionColumn] = poseStateColumns(frameList[i % frameCount]);
    const Eigen::Vector3d d = X - pose.center;
    const Eigen::Vector3d y = pose.rotation * d;
    // Non-finite coordinates are caught here, since a NaN depth would pass both comparisons with
    // zero.
    if (!y.allFinite() || y.z() == 0) return ZERO_DEPTH;
    if (y.z() < 0) return NEGATIVE_DEPTH;
    const double iz = 1.0 / y.z();
    h(2 * i) = y.x() * iz;
    h(2 * i + 1) = y.y() * iz;
    Eigen::Matrix<double, 2, 3> J;
    // Derivative of (x/z, y/z). For y = (1, 2, 4), h is (0.25, 0.5) and the rows are (0.25, 0,
    // -0.0625) and (0, 0.25, -0.125).
    J << iz, 0, -y.x() * iz * iz, 0, iz, -y.y() * iz * iz;
    const Eigen::Matrix<double, 2, 3> G = J * pose.rotation;

    auto rows = H.middleRows<2>(2 * i);
    // d(R (X - c))/dp = -R; d(R (X - c))/dq_m = D_m (X - c) + R D_m^T t, the lever arm moving c.
    rows.middleCols<3>(positionColumn) = -G;
    for (int m = 0; m < kQuaternionSize; ++m) {
      const Eigen::Matrix3d &D = pose.rotationDerivatives[m];
      rows.col(quaternionColumn + m) =
          J * (D * d + pose.rotation * D.transpose() * pose.imuToCameraTranslation);
    }
    // Must run before the chain terms are added: the record's own frame is among the track's
    // frames, so its pose columns would no longer hold the direct part alone.
    if (factors) {
      factors->direct.middleRows<2>(2 * i) << rows.middleCols<3>(positionColumn),
          rows.middleCols<kQuaternionSize>(quaternionColumn);
      factors->positionColumns[i] = positionColumn;
      factors->quaternionColumns[i] = quaternionColumn;
      factors->byPoint.middleRows<2>(2 * i) = G;
      if (timeShiftColumn) factors->timeShift.segment<2>(2 * i) = -(*velocities)[i];
    }
    if (chain) {
      for (int j = 0; j < frameCount; ++j) {
        const auto [pointPositionColumn, pointQuaternionColumn] = poseStateColumns(frameList[j]);
        rows.middleCols<3>(pointPositionColumn) += G * point.positionDerivatives[j];
        rows.middleCols<kQuaternionSize>(pointQuaternionColumn) +=
            G * point.orientationDerivatives[j];
      }
      // The observation itself moves with the time shift.
      if (estimateTimeShift) {
        // The velocity is subtracted because this column describes the prediction minus the
        // observation.
        rows.col(state::TIME_SHIFT) = G * point.timeShiftDerivative - (*velocities)[i];
      }
    }
    if (landmarkStateIndex >= 1) rows.middleCols<3>(landmarkStateIndex) += G;
  }
  return SUCCESS;
}

}  // namespace odometry
