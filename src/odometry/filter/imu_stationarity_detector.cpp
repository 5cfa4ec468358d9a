#include "odometry/filter/imu_stationarity_detector.hpp"

#include <cmath>
#include <limits>

#include "commandline/parameters.hpp"
#include "odometry/filter/setting_check.hpp"

namespace odometry {
namespace {

constexpr int AXES = 3;

// The window length, imuStationaryBufferSize truncated towards zero; 0 (no windows) for a size
// that a disabled detector cannot use either.
int windowSize(const OdometryParameters &o) {
  const double size = o.imuStationaryBufferSize;
  if (size >= 1.0 && size < static_cast<double>(std::numeric_limits<int>::max())) {
    return static_cast<int>(size);
  }
  if (o.imuStationaryEnabled) {
    rejectSetting("imuStationaryBufferSize", "must be at least 1 and fit an int", size);
  }
  return 0;
}

}  // namespace

ImuStationarityDetector::ImuStationarityDetector(const Parameters &parameters)
    : parameters(&parameters.odometry) {
  const int size = windowSize(parameters.odometry);
  if (size > 0) windows.assign(AXES, StationarityWindow(size));
}

void ImuStationarityDetector::addSample(const Eigen::Vector3d &acc) {
  for (size_t axis = 0; axis < windows.size(); ++axis) windows[axis].push(acc(axis));
}

bool ImuStationarityDetector::isStationary() const {
  if (windows.empty()) return false;
  for (const StationarityWindow &window : windows) {
    if (!window.isFull()) return false;
  }
  // Written as "not less than" so that NaN fails.
  for (const StationarityWindow &window : windows) {
    if (!(window.statistic() < parameters->imuStationaryThresholdStatistic)) return false;
  }
  for (const StationarityWindow &window : windows) {
    if (!(window.stdev() < parameters->imuStationaryThresholdStdev)) return false;
  }
  return true;
}

}  // namespace odometry
