/*
 * Expands the filter's sparse trail matrices and its core transition into dense copies, and prints
 * the core state as text; these readers leave the filter unchanged. The exception is the
 * symmetrization, which rewrites the covariance in place and which augmentPoseTrail runs after its
 * Kalman update to remove round-off asymmetry.
 */
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "odometry/filter/ekf_implementation.hpp"
#include "odometry/filter/state_layout.hpp"
#include "util/constant_tables.hpp"

namespace odometry {
namespace {

constexpr int CORE = state::CORE_SIZE;

// The core blocks POS, VEL, ORI, BGA, BAA, BAT, SFT at indices 1 .. 7; 0 is a placeholder.
constexpr int coreBlockSizes[8] = {0, 3, 3, 4, 3, 3, 3, 1};
constexpr int coreBlockFirstEntries[8] = {
    0,           state::POSITION, state::VELOCITY,      state::ORIENTATION,
    state::GYRO_BIAS, state::ACC_BIAS, state::ACC_TRANSFORM, state::TIME_SHIFT};

}  // namespace

void EKFImplementation::symmetrizeCovariance() {
  scratch.resize(covariance.rows(), covariance.cols());
  // The sum goes to a separate buffer because covariance.transpose() reads entries an in-place
  // write would already have changed. The swap then avoids a copy and leaves the old covariance in
  // scratch.
  scratch.noalias() = covariance + covariance.transpose();
  scratch *= 0.5;
  covariance.swap(scratch);
}

Eigen::MatrixXd EKFImplementation::getStateTransition() const {
  Eigen::MatrixXd result = Eigen::MatrixXd::Identity(stateDimension, stateDimension);
  // Trail poses and landmarks keep the identity: the transition covers the 20 core entries only.
  result.topLeftCorner<CORE, CORE>() = transition;
  return result;
}

Eigen::MatrixXd EKFImplementation::getAugmentJacobian() const {
  return augmentJacobian;
}

Eigen::MatrixXd EKFImplementation::getAugmentTransform() const {
  if (trailShiftTransforms.empty()) throw std::out_of_range("the filter has no pose trail");
  return trailShiftTransforms.back();
}

Eigen::MatrixXd EKFImplementation::getAugmentNoise() const {
  return augmentNoise;
}

std::string EKFImplementation::stateAsString() const {
  std::ostringstream text;
  for (int block = 1; block <= 7; ++block) {
    const int first = coreBlockFirstEntries[block];
    text << util::stateBlockNames[block - 1] << " ";
    bool negativeVariance = false;
    // Seeded from the block's own diagonal, not zero, so an entirely negative block prints nan as
    // its deviation. The deviation still includes the factor noiseScale.
    double largestVariance = covariance(first, first);
    for (int j = first; j < first + coreBlockSizes[block]; ++j) {
      text << std::setprecision(3) << state(j) << " ";
      negativeVariance = negativeVariance || covariance(j, j) < 0.0;
      largestVariance = std::max(largestVariance, covariance(j, j));
    }
    if (negativeVariance) text << " [NEGATIVE VARIANCE] ";
    text << " [" << std::setprecision(2) << std::sqrt(largestVariance) << "], ";
    if (block == 3) text << std::endl << " ";
  }
  // With std::fixed the precision counts decimals, not significant digits as above: 12.3456 prints
  // as 12.346 here, but as 12.3 in the state.
  text << std::fixed << std::setprecision(3) << "t " << relativeTime;
  if (stationary) text << " [stat.]";
  return text.str();
}

}  // namespace odometry
