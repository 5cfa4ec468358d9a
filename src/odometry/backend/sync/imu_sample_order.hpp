#ifndef QUILVANE_ODOMETRY_BACKEND_SYNC_IMU_SAMPLE_ORDER_HPP
#define QUILVANE_ODOMETRY_BACKEND_SYNC_IMU_SAMPLE_ORDER_HPP

#include <cstddef>
#include <limits>

#include <Eigen/Core>

#include "odometry/backend/sample_sync.hpp"
#include "odometry/backend/sync/long_queue_warning.hpp"
#include "odometry/backend/sync/min_heap.hpp"

namespace odometry {

// The gyroscope and accelerometer samples, back in time order. The gyroscope leads: its samples
// leave one at a time, the oldest first, once enough of them wait that inputs that far out of
// order are sorted; the accelerometer sample nearest in time follows each.
class ImuSampleOrder {
 public:
  void addGyroscope(double t, const Eigen::Vector3d &angularVelocity);
  // Accelerometer samples that pile up beyond `longQueueBound`, ahead of the gyroscope's, are
  // told.
  void addAccelerometer(double t, const Eigen::Vector3d &acceleration, std::size_t longQueueBound);

  // Of the gyroscope samples waiting.
  bool empty() const { return gyroscope.empty(); }
  std::size_t size() const { return gyroscope.size(); }
  const ImuSample &oldest() const { return gyroscope.top(); }
  // At least `lag` gyroscope samples wait, and at least one.
  bool lagReached(std::size_t lag) const { return !empty() && size() >= lag; }
  ImuSample takeOldest() { return popTop(gyroscope); }
  // Takes the oldest gyroscope sample unless it is the last one at or before t (or the only one
  // left).
  bool takeOldestBeforeTheLastUpTo(double t, ImuSample &sample);
  // From the oldest gyroscope sample waiting to the one after it; 0 where it waits alone.
  double intervalAfterTheOldest();

  // The earliest gyroscope time ever given (NaN before the first), and the latest given since the
  // queue was last empty.
  double firstGyroscopeTime() const { return firstTime; }
  double latestGyroscopeTime() const { return latestTime; }
  // The latest accelerometer time given since its queue was last empty; NaN before the first.
  double latestAccelerometerTime() const { return latestAccTime; }
  // The mean interval of the gyroscope samples so far; infinite before two.
  double meanGyroscopeInterval() const;

  // Two accelerometer samples wait and reach the oldest gyroscope sample, so that it can be paired.
  bool accelerometerReachesTheOldest() const;
  bool hasAccelerometerSample() const { return !accelerometer.empty(); }
  // The accelerometer sample nearest to t (the earlier one on a tie). Samples before the two
  // around t are discarded; those two stay for the next gyroscope sample. The queue keeps its
  // last sample even when that is earlier than t.
  ImuSample takeNearestAccelerometer(double t);
  // Drops the accelerometer samples before t but the last one at or before it, which may still
  // be the nearest to a gyroscope sample at t.
  void dropAccelerometerBefore(double t);

  // Gyroscope samples held for a frame stay within the long-queue bound: beyond it, only missing
  // accelerometer samples hold them back. Told when the queue passes the bound and each time it
  // doubles.
  void warnOfGyroscopeWithoutAccelerometer(std::size_t longQueueBound);

 private:
  bool accelerometerAheadOfTheGyroscope() const;

  MinHeap<ImuSample> gyroscope;
  MinHeap<ImuSample> accelerometer;
  double firstTime = std::numeric_limits<double>::quiet_NaN();
  double latestTime = 0.0;
  double latestAccTime = std::numeric_limits<double>::quiet_NaN();
  std::size_t gyroscopeSamplesGiven = 0;
  LongQueueWarning longGyroscopeQueue, longAccelerometerQueue;
};

}  // namespace odometry

#endif
