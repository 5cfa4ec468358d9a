#ifndef QUILVANE_ODOMETRY_FILTER_IMU_STATIONARITY_DETECTOR_HPP
#define QUILVANE_ODOMETRY_FILTER_IMU_STATIONARITY_DETECTOR_HPP

#include <vector>

#include <Eigen/Core>

#include "odometry/filter/stationarity_window.hpp"

struct Parameters;
struct OdometryParameters;

namespace odometry {

// Decides from the accelerometer alone whether the rig stands still: on every axis the
// readings of the last imuStationaryBufferSize samples must keep returning to a constant
// level (unit-root statistic below imuStationaryThresholdStatistic) and spread less than
// imuStationaryThresholdStdev. Keeps the address of the parameter record, which must outlive it.
class ImuStationarityDetector {
 public:
  // While imuStationaryEnabled is set, std::invalid_argument for an imuStationaryBufferSize below
  // 1 (or too large for an int). A disabled detector takes any size: with one it cannot use it
  // has no windows and never reports stationarity.
  explicit ImuStationarityDetector(const Parameters &parameters);

  void addSample(const Eigen::Vector3d &acc);
  // False until all windows are full; a statistic or spread that is not a number fails.
  bool isStationary() const;

 private:
  const OdometryParameters *parameters;
  // The windows of the first, second and third component; none when the size is unusable.
  std::vector<StationarityWindow> windows;
};

}  // namespace odometry

#endif
