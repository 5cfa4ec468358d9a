/*
 * Holds triggers in a min-heap until the processing reaches their time. Adding pushes first, then
 * trims to the cap, then checks whether the length is to be told; popping hands out one trigger
 * per call, so draining takes calls until it returns false.
 */
#include "odometry/backend/sync/trigger_queue.hpp"

#include "odometry/backend/sync/processing_point.hpp"
#include "util/logging.hpp"

namespace odometry {

TriggerQueue::TriggerQueue(const ProcessingPoint &processing) : processing(processing) {}

void TriggerQueue::add(const TriggerSample &trigger, std::size_t longQueueBound) {
  triggers.push(trigger);
  // The new trigger is already in the heap, so it is itself dropped if it is the earliest.
  if (triggers.size() > MAX_WAITING_TRIGGERS) dropEarliest();
  if (longQueue.due(triggers.size(), longQueueBound)) {
    util::logWarn(
        "%zu triggers (from %.3f s) wait for the processing to reach their time "
        "(%s): give the triggers on the IMU's clock, and the IMU samples past them",
        triggers.size(), triggers.top().t, processing.describe().c_str());
  }
}

void TriggerQueue::dropEarliest() {
  // Popped before the message, so that the size told is the 100000 still waiting.
  const TriggerSample dropped = popTop(triggers);
  tooManyWaiting.warn(
      "%zu triggers wait for the processing to reach their time (%s), the most that wait: "
      "dropped the earliest (tag %d at %.3f s), and from now on the earliest whenever another "
      "comes while as many wait (reported once). Give the triggers on the IMU's clock, and the "
      "IMU samples past them",
      triggers.size(), processing.describe().c_str(), dropped.tag, dropped.t);
}

bool TriggerQueue::popUpTo(double t, TriggerSample &trigger) {
  if (triggers.empty() || triggers.top().t > t) return false;
  trigger = popTop(triggers);
  return true;
}

}  // namespace odometry
