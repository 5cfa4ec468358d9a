#ifndef QUILVANE_API_IMU_UNIT_CHECKS_HPP
#define QUILVANE_API_IMU_UNIT_CHECKS_HPP

#include <atomic>
#include <limits>

#include "quilvane/types.hpp"
#include "util/logging.hpp"

namespace api {

// Warnings, once per engine, for the units a host most often gets wrong at the IMU inputs, which
// otherwise fail silently: times in milliseconds (consecutive samples of one kind a second or
// more apart) and a gyroscope in degrees per second (a reading beyond what an IMU measures).
// The checks only read: the samples go on as given. Any thread may call them; a check costs an
// atomic exchange and a comparison or two, and only a sample that shows a mistake has a message
// made.
class ImuUnitChecks {
 public:
  void checkAccelerometer(double t);
  void checkGyroscope(double t, const quilvane::Vector3d &angularVelocity);

 private:
  void checkInterval(const char *kind, std::atomic<double> &previousTime, double t);

  std::atomic<double> previousAccelerometerTime{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<double> previousGyroscopeTime{std::numeric_limits<double>::quiet_NaN()};
  util::OnceWarning timesNotInSeconds;
  util::OnceWarning gyroscopeNotInRadians;
};

}  // namespace api

#endif
