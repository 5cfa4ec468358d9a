#include "odometry/backend/diagnostics/gyroscope_turn.hpp"

#include <cmath>

namespace odometry {
namespace {

// The rest that makes the bias known.
constexpr double REST_NEEDED = 0.25;  // s
// Above the bias of any gyroscope in rad/s (3 degrees per second is a poor one).
constexpr double LARGEST_BIAS = 0.1;  // rad/s

}  // namespace

void GyroscopeTurn::addSample(double t, const Eigen::Vector3d &angularVelocity) {
  if (!angularVelocity.allFinite()) return;
  const double dt = t - previousTime;
  if (hasSample && dt > 0.0) {
    openTurn += 0.5 * (previousRate + angularVelocity) * dt;
    openDuration += dt;
  }
  previousTime = t;
  previousRate = angularVelocity;
  hasSample = true;
}

void GyroscopeTurn::closeInterval() {
  closedTurn = openTurn;
  closedDuration = openDuration;
  closedRateChange = previousRate - openStartRate;
  openStartRate = previousRate;
  closedTakenAsRest = false;
  openTurn.setZero();
  openDuration = 0.0;
}

Eigen::Vector3d GyroscopeTurn::turn() const {
  if (!biasKnown()) return closedTurn;
  return closedTurn - restTurn / restDuration * closedDuration;
}

bool GyroscopeTurn::biasKnown() const {
  return restDuration >= REST_NEEDED;
}

void GyroscopeTurn::takeAsRest() {
  if (closedTakenAsRest || !(closedDuration > 0.0)) return;
  closedTakenAsRest = true;
  if (closedTurn.norm() > LARGEST_BIAS * closedDuration) return;
  restTurn += closedTurn;
  restDuration += closedDuration;
}

}  // namespace odometry
