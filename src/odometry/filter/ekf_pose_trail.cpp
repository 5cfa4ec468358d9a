#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include <Eigen/LU>

#include "commandline/parameters.hpp"
#include "odometry/filter/ekf_implementation.hpp"
#include "odometry/filter/state_layout.hpp"
#include "util/logging.hpp"

namespace odometry {
namespace {

constexpr int POSE = state::TRAIL_POSE_SIZE;
using Matrix7d = Eigen::Matrix<double, POSE, POSE>;

// Moves data[from .. from + count) to data[to .. to + count); the ranges may overlap.
void moveRange(double *data, Eigen::Index from, Eigen::Index to, Eigen::Index count) {
  if (count <= 0 || from == to) return;
  if (to < from) {
    std::copy(data + from, data + from + count, data + to);
  } else {
    std::copy_backward(data + from, data + from + count, data + to + count);
  }
}

}  // namespace

void EKFImplementation::augmentPoseTrail(int i) {
  if (i == -1) i = trailLength - 1;
  if (i < 0 || i >= trailLength) {
    throw std::out_of_range("augmentPoseTrail: trail slot " + std::to_string(i) +
                            " outside 0 .. " + std::to_string(trailLength - 1));
  }
  // The new trail pose takes the time of the last sample.
  QUILVANE_CHECK(!noTime, "src/odometry/ekf:960");

  applyTrailShift(i);
  tieNewestTrailPose();
  symmetrizeCovariance();
  normalizeQuaternions(false);

  // Slot i held a valid pose only if it was among the valid slots, which stay contiguous
  // from slot 0; otherwise an empty slot gave way and the trail grows by one.
  const int size = static_cast<int>(poseTrailTimes.size());
  if (i < validPoseCount) {
    poseTrailTimes.erase(poseTrailTimes.begin() + (size - 1 - i));
  } else {
    ++validPoseCount;
  }
  poseTrailTimes.push_back(timeOrigin + relativeTime);
}

void EKFImplementation::dropNewestTrailPose() {
  // Without a valid trail pose there is nothing to drop (a rig that starts still).
  if (validPoseCount == 0) return;
  applyDropNewest();
  poseTrailTimes.pop_back();
  --validPoseCount;
}

// S_c keeps every entry but trail poses 0 .. c, moves poses 0 .. c-1 one slot older and
// leaves slot 0 empty; each of its rows holds at most a single one, so S x and S P S^T
// are copies of entries, made here without the dim x dim products.
void EKFImplementation::applyTrailShift(int c) {
  if (c < 0 || c >= trailLength) {
    throw std::out_of_range("trail shift " + std::to_string(c) + " outside 0 .. " +
                            std::to_string(trailLength - 1));
  }
  moveTrailEntries(state::trailPose(0), state::trailPose(1), POSE * c, state::trailPose(0));
  covariance += augmentNoise;
}

// D moves trail poses 1 .. T-1 one slot newer and leaves the oldest slot empty.
void EKFImplementation::applyDropNewest() {
  if (trailLength == 0) return;
  moveTrailEntries(state::trailPose(1), state::trailPose(0), POSE * (trailLength - 1),
                   state::trailPose(trailLength - 1));
}

void EKFImplementation::moveTrailEntries(int from, int to, int count, int vacated) {
  moveRange(state.data(), from, to, count);
  state.segment<POSE>(vacated).setZero();
  // Rows within every column, then whole columns, which are contiguous (column-major).
  const Eigen::Index dim = stateDimension;
  for (Eigen::Index column = 0; column < dim; ++column) {
    moveRange(covariance.col(column).data(), from, to, count);
  }
  moveRange(covariance.data(), from * dim, to * dim, count * dim);
  covariance.middleRows<POSE>(vacated).setZero();
  covariance.middleCols<POSE>(vacated).setZero();
}

void EKFImplementation::tieNewestTrailPose() {
  const SparseMatrix &H = augmentJacobian;
  measurementNoise.setIdentity(POSE, POSE);
  measurementNoise *= parameters.odometry.augmentR * noiseScaleSquared;

  jacobianTimesCovariance.noalias() = H * covariance;
  innovationCovariance = measurementNoise;
  innovationCovariance.noalias() += jacobianTimesCovariance * H.transpose();
  innovationFactorization.compute(innovationCovariance);
  // K = P H^T S^-1, from S X = H P.
  scratch = innovationFactorization.solve(jacobianTimesCovariance);
  kalmanGain = scratch.transpose();
  const Eigen::Matrix<double, POSE, 1> innovation = -(H * state);
  state.noalias() += kalmanGain * innovation;

  // Joseph form A P A^T + K R K^T with A = I - K H. K H has rank 7, so A is applied as
  // B = A P = P - K (H P), and then B A^T + K R K^T = B + (K R - B H^T) K^T, instead of
  // as a dense dim x dim matrix.
  covariance.noalias() -= kalmanGain * jacobianTimesCovariance;
  scratch2.noalias() = kalmanGain * measurementNoise;
  scratch2.noalias() -= covariance * H.transpose();
  covariance.noalias() += scratch2 * kalmanGain.transpose();
}

void EKFImplementation::conditionOnLastPose() {
  if (trailLength == 0) {
    util::logWarn("EKF: no pose trail to condition on");
    return;
  }
  // The oldest trail pose, wherever the landmarks put the end of the state.
  const int first = state::trailPose(trailLength - 1);
  const Matrix7d M = covariance.block<POSE, POSE>(first, first);
  // Dynamic size: the fixed-size condition estimate trips a false compiler warning.
  const Eigen::PartialPivLU<Eigen::MatrixXd> lu(M);
  if (!M.allFinite() || !(lu.rcond() > std::numeric_limits<double>::epsilon())) {
    util::logWarn("EKF: covariance of the oldest trail pose cannot be inverted, not conditioned");
    return;
  }
  // P - B M^-1 B^T over every entry (B M^-1 is the gain of an exact measurement of the
  // pose); the rows and columns of the pose are replaced below.
  scratch2 = covariance.middleCols<POSE>(first);
  kalmanGain.noalias() = scratch2 * lu.inverse();
  scratch = covariance;
  scratch.noalias() -= kalmanGain * scratch2.transpose();
  if (!scratch.allFinite()) {
    util::logWarn("EKF: conditioning on the oldest trail pose overflows, not conditioned");
    return;
  }
  covariance.swap(scratch);
  covariance.middleRows<POSE>(first).setZero();
  covariance.middleCols<POSE>(first).setZero();
  // "Unknown", deliberately not scaled by noiseScale^2.
  covariance.block<POSE, POSE>(first, first) = 1e6 * Matrix7d::Identity();
}

}  // namespace odometry
