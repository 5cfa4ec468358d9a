#include "odometry/filter/imu_stationarity_detector.hpp"

#include <cmath>
#include <limits>

#include "commandline/parameters.hpp"
#include "odometry/filter/setting_check.hpp"

namespace odometry {
namespace {

// The window length, imuStationaryBufferSize truncated towards zero.
int windowSize(const OdometryParameters &o) {
  const double size = o.imuStationaryBufferSize;
  if (!(size >= 1.0 && size < static_cast<double>(std::numeric_limits<int>::max()))) {
    rejectSetting("imuStationaryBufferSize", "must be at least 1 and fit an int", size);
  }
  return static_cast<int>(size);
}

}  // namespace

ImuStationarityDetector::ImuStationarityDetector(const Parameters &parameters)
    : parameters(&parameters.odometry),
      windowX(windowSize(parameters.odometry)),
      windowY(windowSize(parameters.odometry)),
      windowZ(windowSize(parameters.odometry)) {}

void ImuStationarityDetector::addSample(const Eigen::Vector3d &acc) {
  windowX.push(acc.x());
  windowY.push(acc.y());
  windowZ.push(acc.z());
}

bool ImuStationarityDetector::isStationary() const {
  const StationarityWindow *windows[] = {&windowX, &windowY, &windowZ};
  for (const StationarityWindow *window : windows) {
    if (!window->isFull()) return false;
  }
  // Written as "not less than" so that NaN fails.
  for (const StationarityWindow *window : windows) {
    if (!(window->statistic() < parameters->imuStationaryThresholdStatistic)) return false;
  }
  for (const StationarityWindow *window : windows) {
    if (!(window->stdev() < parameters->imuStationaryThresholdStdev)) return false;
  }
  return true;
}

}  // namespace odometry
