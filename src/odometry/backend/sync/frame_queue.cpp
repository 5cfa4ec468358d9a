/*
 * Lets frames in by their time and out again, singly from the top of the heap or by a cull that
 * drains the heap and pushes part of it back.
 */
#include "odometry/backend/sync/frame_queue.hpp"

#include "util/logging.hpp"

namespace odometry {

bool FrameQueue::admit(double t) {
  if (t == previousInputTime) {
    util::logWarn("Received frame with duplicate timestamp (%f s), discarding it", t);
    return false;
  }
  sincePrevious = t - previousInputTime;
  previousInputTime = t;
  ++admittedCount;
  return true;
}

std::shared_ptr<SyncedFrame> FrameQueue::takeOldest() {
  std::shared_ptr<SyncedFrame> frame = frames.top();
  frame->t = estimatedTime(frame->t);
  frames.pop();
  return frame;
}

FrameQueue::Waiting FrameQueue::keepEverySecond() {
  std::vector<std::shared_ptr<SyncedFrame>> inOrder;
  inOrder.reserve(frames.size());
  while (!frames.empty()) {
    inOrder.push_back(frames.top());
    frames.pop();
  }
  // The times are read before the loop below moves the pointers out. With five frames waiting,
  // indices 0, 2 and 4 stay and two frames go.
  const Waiting waiting{inOrder.size(), estimatedTime(inOrder.front()->t),
                        estimatedTime(inOrder.back()->t)};
  for (std::size_t i = 0; i < inOrder.size(); i += 2) frames.push(std::move(inOrder[i]));
  return waiting;
}

}  // namespace odometry
