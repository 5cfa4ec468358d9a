/*
 * Carries one reported position from call to call, shifting it by each displacement and then
 * pulling it towards the target, by a bounded step or all the way.
 */
#include "odometry/filter/jump_filter.hpp"

#include <cmath>

#include "commandline/parameters.hpp"

namespace odometry {

JumpFilter::JumpFilter(const Parameters &parameters) : parameters(&parameters) {}

Eigen::Vector3d JumpFilter::filter(const Eigen::Vector3d &target,
                                   const Eigen::Vector3d &displacement) {
  if (!initialized) {
    initialized = true;
    last = target;
    return last;
  }
  const OdometryParameters &o = parameters->odometry;
  const double allowedStep = displacement.norm() * o.jumpFilterAlpha;
  const Eigen::Vector3d predicted = last + displacement;
  const Eigen::Vector3d gap = target - predicted;
  const double distance = gap.norm();
  if (allowedStep > distance || distance <= 1e-10 || distance > o.jumpFilterMaxDeviation ||
      !std::isfinite(distance)) {
    last = target;
  } else {
    // A displacement of length 0.5 with alpha 0.1 allows 0.05, so a gap of 0.2 is closed by a
    // quarter.
    last = predicted + gap * (allowedStep / distance);
  }
  return last;
}

}  // namespace odometry
