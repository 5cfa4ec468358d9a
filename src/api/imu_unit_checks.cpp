#include "api/imu_unit_checks.hpp"

#include <cmath>
#include <cstdio>

namespace api {
namespace {

// Every IMU samples many times a second: samples this far apart are most likely times in another
// unit.
constexpr double LONGEST_IMU_SAMPLE_INTERVAL = 1.0;  // s
// Above the full scale of common IMUs (2000 degrees per second, 34.9 rad/s).
constexpr double LARGEST_ANGULAR_RATE = 35.0;  // rad/s

}  // namespace

void ImuUnitChecks::checkAccelerometer(double t) {
  checkInterval("accelerometer", previousAccelerometerTime, t);
}

void ImuUnitChecks::checkGyroscope(double t, const quilvane::Vector3d &angularVelocity) {
  checkInterval("gyroscope", previousGyroscopeTime, t);
  const quilvane::Vector3d &w = angularVelocity;
  const double squaredRate = w.x * w.x + w.y * w.y + w.z * w.z;
  if (squaredRate <= LARGEST_ANGULAR_RATE * LARGEST_ANGULAR_RATE) return;
  char message[256];
  std::snprintf(message, sizeof(message),
                "gyroscope reading of %.4g rad/s, more than an IMU measures (%g rad/s): are the "
                "readings in degrees per second? The engine takes rad/s",
                std::sqrt(squaredRate), LARGEST_ANGULAR_RATE);
  gyroscopeNotInRadians.warn(message);
}

void ImuUnitChecks::checkInterval(const char *kind, std::atomic<double> &previousTime, double t) {
  const double previous = previousTime.exchange(t, std::memory_order_relaxed);
  // False also for the first sample, whose previous time is NaN.
  if (!(t - previous >= LONGEST_IMU_SAMPLE_INTERVAL)) return;
  char message[256];
  std::snprintf(message, sizeof(message),
                "%s samples %g s apart (t = %.10g to %.10g), longer than any IMU's sample "
                "interval: are the IMU times in seconds?",
                kind, t - previous, previous, t);
  timesNotInSeconds.warn(message);
}

}  // namespace api
