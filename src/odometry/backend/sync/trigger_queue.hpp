#ifndef QUILVANE_ODOMETRY_BACKEND_SYNC_TRIGGER_QUEUE_HPP
#define QUILVANE_ODOMETRY_BACKEND_SYNC_TRIGGER_QUEUE_HPP

#include <cstddef>

#include "odometry/backend/sample_sync.hpp"
#include "odometry/backend/sync/long_queue_warning.hpp"
#include "odometry/backend/sync/min_heap.hpp"
#include "util/logging.hpp"

namespace odometry {

class ProcessingPoint;

// The most triggers that wait. A trigger waits until the processing reaches its time, which
// trails the newest input by the hold of the gyroscope samples (10 s at the most) and the
// processing queue's few jobs: some 10000 triggers at 1 kHz, a fast trigger. Ten times that
// (1.6 MB) comes only from triggers that the processing never reaches (another clock, or a
// camera that never starts) or that come far faster.
constexpr std::size_t MAX_WAITING_TRIGGERS = 100000;

// The triggers, in time order, until the processing asks for them.
class TriggerQueue {
 public:
  explicit TriggerQueue(const ProcessingPoint &processing);

  // Tells triggers that pile up beyond `longQueueBound` ahead of the processing. Beyond
  // MAX_WAITING_TRIGGERS the earliest is dropped, the stalest mark of a host that runs ahead;
  // the newest, which mark what the host does now, stay.
  void add(const TriggerSample &trigger, std::size_t longQueueBound);
  // Takes the earliest trigger if its time is not after t.
  bool popUpTo(double t, TriggerSample &trigger);

 private:
  void dropEarliest();

  const ProcessingPoint &processing;
  MinHeap<TriggerSample> triggers;
  LongQueueWarning longQueue;
  util::OnceWarning tooManyWaiting;
};

}  // namespace odometry

#endif
