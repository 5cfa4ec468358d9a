#ifndef QUILVANE_ODOMETRY_BACKEND_SYNC_TRIGGER_QUEUE_HPP
#define QUILVANE_ODOMETRY_BACKEND_SYNC_TRIGGER_QUEUE_HPP

#include <cstddef>

#include "odometry/backend/sample_sync.hpp"
#include "odometry/backend/sync/long_queue_warning.hpp"
#include "odometry/backend/sync/min_heap.hpp"

namespace odometry {

class ProcessingPoint;

// The triggers, in time order, until the processing asks for them.
class TriggerQueue {
 public:
  explicit TriggerQueue(const ProcessingPoint &processing);

  // Tells triggers that pile up beyond `longQueueBound` ahead of the processing.
  void add(const TriggerSample &trigger, std::size_t longQueueBound);
  // Takes the earliest trigger if its time is not after t.
  bool popUpTo(double t, TriggerSample &trigger);

 private:
  const ProcessingPoint &processing;
  MinHeap<TriggerSample> triggers;
  LongQueueWarning longQueue;
};

}  // namespace odometry

#endif
