#include "odometry/backend/imu_tilt_window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Geometry>

namespace odometry {
namespace {

constexpr double DEGREES_IN_A_RADIAN = 57.29577951308232;

}  // namespace

void ImuTiltWindow::addSample(double t, const Eigen::Vector3d &angularVelocity,
                              const Eigen::Vector3d &acceleration) {
  if (!acceleration.allFinite() || !angularVelocity.allFinite()) return;
  if (!readings.empty() && !(t - readings.back().t <= LONGEST_STEP_SECONDS)) readings.clear();
  readings.push_back({t, angularVelocity, acceleration});
  // One reading older than the window stays: it opens the first step within it.
  while (readings.size() > 2 && readings[1].t <= t - WINDOW_SECONDS) readings.pop_front();
}

double ImuTiltWindow::angleTo(const Eigen::Vector3d &upInRig) const {
  constexpr double UNKNOWN = std::numeric_limits<double>::quiet_NaN();
  if (readings.size() < 2 || readings.back().t - readings.front().t < WINDOW_SECONDS) {
    return UNKNOWN;
  }
  // From the newest reading back: each older one is turned into the frame now by the turns since.
  Eigen::Matrix3d toNow = Eigen::Matrix3d::Identity();
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  for (std::size_t k = readings.size() - 1; k > 0; --k) {
    const Reading &older = readings[k - 1];
    const double dt = readings[k].t - older.t;
    const Eigen::Vector3d turn = older.angularVelocity * dt;
    if (turn.norm() > 0.0) {
      toNow = toNow * Eigen::AngleAxisd(-turn.norm(), turn.normalized()).toRotationMatrix();
    }
    sum += toNow * older.acceleration * dt;
  }
  if (!(sum.norm() > 0.0) || !(upInRig.norm() > 0.0)) return UNKNOWN;
  const double cosine = sum.normalized().dot(upInRig.normalized());
  return std::acos(std::clamp(cosine, -1.0, 1.0)) * DEGREES_IN_A_RADIAN;
}

}  // namespace odometry
