#include "odometry/backend/sync/imu_sample_order.hpp"

#include <algorithm>
#include <cmath>

#include "util/logging.hpp"

namespace odometry {
namespace {

// Takes the oldest sample of `heap` unless it is the last one at or before t (or the only one).
// A heap shows only its top: the oldest is popped to see the next one, and pushed back if it
// stays.
bool takeUnlessLastUpTo(MinHeap<ImuSample> &heap, double t, ImuSample &sample) {
  if (heap.size() < 2) return false;
  const ImuSample first = popTop(heap);
  if (heap.top().t > t) {
    heap.push(first);
    return false;
  }
  sample = first;
  return true;
}

}  // namespace

void ImuSampleOrder::addGyroscope(double t, const Eigen::Vector3d &angularVelocity) {
  latestTime = gyroscope.empty() ? t : std::max(latestTime, t);
  firstTime = std::isnan(firstTime) ? t : std::min(firstTime, t);
  ++gyroscopeSamplesGiven;
  gyroscope.push({t, angularVelocity});
}

void ImuSampleOrder::addAccelerometer(double t, const Eigen::Vector3d &acceleration,
                                      std::size_t longQueueBound) {
  latestAccTime = accelerometer.empty() ? t : std::max(latestAccTime, t);
  accelerometer.push({t, acceleration});
  if (accelerometerAheadOfTheGyroscope() &&
      longAccelerometerQueue.due(accelerometer.size(), longQueueBound)) {
    util::logWarn(
        "%zu accelerometer samples (from %.3f s) wait for gyroscope samples of their "
        "time, which drive the processing: give the gyroscope samples (addGyro) with "
        "them, on the same clock",
        accelerometer.size(), accelerometer.top().t);
  }
}

bool ImuSampleOrder::takeOldestBeforeTheLastUpTo(double t, ImuSample &sample) {
  return takeUnlessLastUpTo(gyroscope, t, sample);
}

double ImuSampleOrder::intervalAfterTheOldest() {
  const ImuSample first = popTop(gyroscope);
  const double interval = gyroscope.empty() ? 0.0 : gyroscope.top().t - first.t;
  gyroscope.push(first);
  return interval;
}

double ImuSampleOrder::meanGyroscopeInterval() const {
  if (gyroscopeSamplesGiven < 2) return std::numeric_limits<double>::infinity();
  return (latestTime - firstTime) / static_cast<double>(gyroscopeSamplesGiven - 1);
}

bool ImuSampleOrder::accelerometerReachesTheOldest() const {
  return accelerometer.size() >= 2 && latestAccTime >= gyroscope.top().t;
}

ImuSample ImuSampleOrder::takeNearestAccelerometer(double t) {
  if (accelerometer.top().t >= t) return accelerometer.top();
  ImuSample before = popTop(accelerometer);
  while (accelerometer.size() > 1 && accelerometer.top().t < t) before = popTop(accelerometer);
  const ImuSample &after = accelerometer.top();
  if (after.t < t) return before;
  const ImuSample chosen = std::abs(after.t - t) < std::abs(before.t - t) ? after : before;
  accelerometer.push(before);
  return chosen;
}

void ImuSampleOrder::dropAccelerometerBefore(double t) {
  ImuSample dropped;
  while (takeUnlessLastUpTo(accelerometer, t, dropped)) {
  }
}

void ImuSampleOrder::warnOfGyroscopeWithoutAccelerometer(std::size_t longQueueBound) {
  const bool accelerometerReaches = empty() || accelerometerReachesTheOldest();
  if (accelerometerReaches || !longGyroscopeQueue.due(gyroscope.size(), longQueueBound)) return;
  util::logWarn(
      "%zu gyroscope samples (from %.3f s) wait for accelerometer samples of their "
      "time: give the accelerometer samples (addAcc) with them, on the same clock",
      gyroscope.size(), gyroscope.top().t);
}

// The accelerometer runs ahead: more than half of the time its queued samples span lies after the
// newest gyroscope sample. Otherwise both queues span the same time, and the warning of the
// waiting gyroscope samples tells the cause.
bool ImuSampleOrder::accelerometerAheadOfTheGyroscope() const {
  if (gyroscope.empty()) return true;
  const double span = latestAccTime - accelerometer.top().t;
  return latestAccTime - latestTime > 0.5 * span;
}

}  // namespace odometry
