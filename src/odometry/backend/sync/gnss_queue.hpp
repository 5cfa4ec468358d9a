#ifndef QUILVANE_ODOMETRY_BACKEND_SYNC_GNSS_QUEUE_HPP
#define QUILVANE_ODOMETRY_BACKEND_SYNC_GNSS_QUEUE_HPP

#include <cstddef>
#include <vector>

#include "odometry/backend/sync/samples.hpp"
#include "odometry/backend/sync/long_queue_warning.hpp"

namespace odometry {

class ProcessingPoint;

// The GNSS fixes that wait for their step: a fix rides on the first gyroscope sample in the 0.1 s
// after it.
class GnssQueue {
 public:
  explicit GnssQueue(const ProcessingPoint &processing);

  // Tells fixes that pile up beyond `longQueueBound` ahead of the processing.
  void add(const GnssSample &fix, std::size_t longQueueBound);
  // Gives the step the last-arrived fix whose window holds the step's time. Only fixes at or
  // before that time are ever consumed or dropped: a later one still has its own gyroscope
  // sample to come.
  void attachTo(SyncedSample &step);
  // Drops the fixes whose window closed before t, which could pair only with samples before t;
  // returns how many.
  std::size_t dropClosedBefore(double t);

 private:
  const ProcessingPoint &processing;
  std::vector<GnssSample> fixes;  // arrival order
  LongQueueWarning longQueue;
};

}  // namespace odometry

#endif
