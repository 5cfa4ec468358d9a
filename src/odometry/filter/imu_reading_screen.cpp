#include "odometry/filter/imu_reading_screen.hpp"

namespace odometry {
namespace {

// The reading the filter takes in place of one set aside is the last one kept; the true one
// may lie up to a largest jump from it, any value within as likely (the variance of a uniform
// spread over +-jump).
double setAsideVariance(double largestJump) {
  return largestJump * largestJump / 3.0;
}

}  // namespace

bool ImuReadingScreen::Track::take(const Eigen::Vector3d &reading, Eigen::Vector3d &taken) {
  taken = reading;
  if (!reading.allFinite()) return false;
  const bool beyondFullScale = fullScale > 0.0 && reading.norm() > fullScale;
  // A filter's first reading only starts its clock and gives its tilt, and may be a bump itself:
  // the readings are judged against the next one, the first within the full scale.
  if (!firstPassed) {
    firstPassed = true;
    return false;
  }
  if (!started) {
    if (beyondFullScale) return false;
    started = true;
    lastKept = lastGiven = reading;
    return false;
  }
  const bool jumped =
      (reading - lastKept).norm() > largestJump && (reading - lastGiven).norm() > largestJump;
  lastGiven = reading;
  if (!beyondFullScale && !jumped) {
    lastKept = reading;
    return false;
  }
  taken = lastKept;
  return true;
}

ImuReadingScreen::Screened ImuReadingScreen::screen(const Eigen::Vector3d &gyroscope,
                                                    const Eigen::Vector3d &accelerometer,
                                                    double accelerometerTime) {
  Screened screened;
  screened.gyroscopeSetAside = gyroscopeTrack.take(gyroscope, screened.gyroscope);
  if (!accelerometerSeen || accelerometerTime != lastAccelerometerTime) {
    accelerometerSeen = true;
    lastAccelerometerTime = accelerometerTime;
    lastAccelerometerSetAside = accelerometerTrack.take(accelerometer, lastAccelerometerTaken);
  }
  screened.accelerometer = lastAccelerometerTaken;
  screened.accelerometerSetAside = lastAccelerometerSetAside;
  if (screened.gyroscopeSetAside) {
    screened.gyroscopeVariance = setAsideVariance(LARGEST_GYROSCOPE_JUMP);
  }
  if (screened.accelerometerSetAside) {
    screened.accelerometerVariance = setAsideVariance(LARGEST_ACCELEROMETER_JUMP);
  }
  return screened;
}

}  // namespace odometry
