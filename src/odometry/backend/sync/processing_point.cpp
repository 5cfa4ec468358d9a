/*
 * Words the processing's progress for log messages, where NaN means no step was released yet.
 */
#include "odometry/backend/sync/processing_point.hpp"

#include <cmath>
#include <cstdio>

namespace odometry {

std::string ProcessingPoint::describe() const {
  if (std::isnan(reached)) return "it has not started";
  char text[64];
  std::snprintf(text, sizeof text, "it is at %.3f s", reached);
  return text;
}

}  // namespace odometry
