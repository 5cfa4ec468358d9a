/*
 * Reads and writes the flat vectors of a back-end output record through the offsets of the
 * filter's state layout. setFromFilter fills a record from a filter in one go, while the setters
 * write single poses into one. The trail needs two vectors that belong together: poseTrailTimes
 * gives its length and fullState its poses. Only poseTrailTime checks its index; the other trail
 * accessors rely on the caller.
 */
#include "odometry/backend/backend_output.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "odometry/filter/ekf.hpp"
#include "odometry/filter/ekf_state_index.hpp"
#include "odometry/filter/state_layout.hpp"

namespace odometry {

double medianDistance(const std::vector<FeaturePoint> &points, const Eigen::Vector3d &rigPosition) {
  if (points.empty()) return 0.0;
  std::vector<double> distances;
  distances.reserve(points.size());
  for (const FeaturePoint &point : points) {
    distances.push_back((point.position - rigPosition).norm());
  }
  // Index size / 2 is the upper of the two middle values for an even count: 1, 2, 3, 10 gives 3.
  // nth_element settles only that position.
  const auto middle = distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2);
  std::nth_element(distances.begin(), middle, distances.end());
  return *middle;
}

Eigen::Vector3d BackendOutput::position() const {
  return coreState.segment<3>(state::POSITION);
}

Eigen::Vector3d BackendOutput::velocity() const {
  return coreState.segment<3>(state::VELOCITY);
}

Eigen::Vector4d BackendOutput::orientation() const {
  return coreState.segment<4>(state::ORIENTATION);
}

Eigen::Vector3d BackendOutput::biasMeanGyroscopeAdditive() const {
  return coreState.segment<3>(state::GYRO_BIAS);
}

Eigen::Vector3d BackendOutput::biasMeanAccelerometerAdditive() const {
  return coreState.segment<3>(state::ACC_BIAS);
}

Eigen::Vector3d BackendOutput::biasMeanAccelerometerTransform() const {
  return coreState.segment<3>(state::ACC_TRANSFORM);
}

// Diagonal entries only, without the cross terms that positionCovariance has.
Eigen::Vector3d BackendOutput::biasCovarianceGyroscopeAdditive() const {
  return coreVariances.segment<3>(state::GYRO_BIAS);
}

Eigen::Vector3d BackendOutput::biasCovarianceAccelerometerAdditive() const {
  return coreVariances.segment<3>(state::ACC_BIAS);
}

Eigen::Vector3d BackendOutput::biasCovarianceAccelerometerTransform() const {
  return coreVariances.segment<3>(state::ACC_TRANSFORM);
}

int BackendOutput::poseTrailStateIndex(int i) {
  return state::trailPose(i);
}

// Without times the trail counts as empty, which keeps poseTrailTime from following the null
// pointer.
unsigned BackendOutput::poseTrailLength() const {
  return poseTrailTimes ? static_cast<unsigned>(poseTrailTimes->size()) : 0u;
}

Eigen::Vector3d BackendOutput::poseTrailPosition(int i) const {
  return fullState->segment<3>(state::trailPose(i));
}

Eigen::Vector4d BackendOutput::poseTrailOrientation(int i) const {
  return fullState->segment<4>(state::trailOrientation(i));
}

double BackendOutput::poseTrailTime(int i) const {
  if (i < 0 || static_cast<unsigned>(i) >= poseTrailLength()) {
    throw std::out_of_range("pose trail entry " + std::to_string(i) + " of " +
                            std::to_string(poseTrailLength()));
  }
  return (*poseTrailTimes)[i];
}

double BackendOutput::furthestOrientationLength() const {
  double furthest = orientation().norm();
  for (unsigned i = 0; i < poseTrailLength(); ++i) {
    const Eigen::Vector4d q = poseTrailOrientation(static_cast<int>(i));
    // A blank entry has length 0, a distance of 1 from unit length, and would hide smaller real
    // deviations.
    if ((q.array() == 0.0).all()) continue;
    const double length = q.norm();
    // A NaN, once found, stays.
    if (std::isnan(length) || std::abs(length - 1.0) > std::abs(furthest - 1.0)) furthest = length;
  }
  return furthest;
}

// Lets go of the shared parts without changing them, so pooled vectors have to be attached after
// this call for setPoseTrailPose to write anything.
void BackendOutput::reset() {
  time = 0.0;
  focalLength = -1.0f;
  stationaryVisual = false;
  stationaryImu = false;
  gnssPose = nullptr;
  pointCloud = nullptr;
  frameVisualization = nullptr;
  slamMap = nullptr;
  positionCovarianceMatrix.setZero();
  velocityCovarianceMatrix.setZero();
  coreState.setZero();
  coreVariances.setZero();
  fullState = nullptr;
  poseTrailTimes = nullptr;
}

void BackendOutput::setPosition(const Eigen::Vector3d &p) {
  coreState.segment<3>(state::POSITION) = p;
}

void BackendOutput::setOrientation(const Eigen::Vector4d &q) {
  coreState.segment<4>(state::ORIENTATION) = q;
}

void BackendOutput::setPoseTrailPose(int i, double t, const Eigen::Vector3d &p,
                                     const Eigen::Vector4d &q) {
  if (!fullState || !poseTrailTimes) return;
  // The start of the next entry is the end of this one. conservativeResize keeps the entries
  // written before but leaves added ones uninitialised, hence the increasing order.
  const Eigen::Index end = state::trailPose(i + 1);
  if (fullState->size() < end) fullState->conservativeResize(end);
  if (poseTrailTimes->size() <= static_cast<size_t>(i)) poseTrailTimes->resize(i + 1, 0.0);
  (*poseTrailTimes)[i] = t;
  fullState->segment<3>(state::trailPose(i)) = p;
  fullState->segment<4>(state::trailOrientation(i)) = q;
}

void BackendOutput::setFromFilter(const EKF &filter, const EkfStateIndex &stateIndex,
                                  std::shared_ptr<Eigen::VectorXd> state,
                                  std::shared_ptr<std::vector<double>> times) {
  const Eigen::VectorXd &x = filter.getState();
  const Eigen::MatrixXd &P = filter.getCovariance();
  coreState = x.head<state::CORE_SIZE>();
  coreVariances = P.diagonal().head<state::CORE_SIZE>();
  positionCovarianceMatrix = P.block<3, 3>(state::POSITION, state::POSITION);
  velocityCovarianceMatrix = P.block<3, 3>(state::VELOCITY, state::VELOCITY);

  if (times) {
    times->clear();
    // Only trail slots count: the landmark entries behind the trail are no poses.
    const size_t slots = static_cast<size_t>(filter.getPoseTrailLength()) + 1;
    // Frame 0 is no trail entry, so entry i takes its time from frame i + 1. With a trail length
    // of 20, 25 frames give 20 times and 5 frames give 4.
    const size_t entries = std::min(stateIndex.frames.size(), slots);
    for (size_t i = 1; i < entries; ++i) times->push_back(stateIndex.frames[i].t);
  }
  if (state) *state = x;
  // Moved last, as the copy above needs state. A null argument is stored too and replaces the
  // vector the record held.
  fullState = std::move(state);
  poseTrailTimes = std::move(times);
}

}  // namespace odometry
