#ifndef QUILVANE_ODOMETRY_BACKEND_SYNC_FRAME_QUEUE_HPP
#define QUILVANE_ODOMETRY_BACKEND_SYNC_FRAME_QUEUE_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <queue>
#include <vector>

#include "odometry/backend/sync/samples.hpp"

namespace odometry {

// The frames that wait for their gyroscope sample, in time order. A queued frame's time is
// corrected for imuToCameraShiftSeconds; the estimated shift is applied only as it leaves. Frames
// come from another thread at moments that differ from run to run, and the shift applied on
// arrival would make the sample a frame rides on depend on that timing.
class FrameQueue {
 public:
  // A frame offered at t (uncorrected) with the time of the frame offered before it is a
  // repeat: refused with a warning. Otherwise it is counted.
  bool admit(double t);
  // Of the frame admitted last: the seconds since the one admitted before it, and its position
  // among the frames admitted, from 1.
  double sincePreviousFrame() const { return sincePrevious; }
  std::uint64_t admitted() const { return admittedCount; }

  void push(std::shared_ptr<SyncedFrame> frame) { frames.push(std::move(frame)); }
  bool empty() const { return frames.empty(); }
  std::size_t size() const { return frames.size(); }

  void setTimeShift(double seconds) { timeShift = seconds; }
  // A corrected frame time on the IMU's clock, with the estimated shift as it is now.
  double estimatedTime(double correctedTime) const { return correctedTime - timeShift; }
  // That of the oldest frame waiting.
  double oldestTime() const { return estimatedTime(frames.top()->t); }
  // A gyroscope sample at `gyroscopeTime` has reached the oldest frame waiting.
  bool oldestReachedBy(double gyroscopeTime) const {
    return !empty() && gyroscopeTime >= oldestTime();
  }
  // The oldest frame leaves, with its estimated time.
  std::shared_ptr<SyncedFrame> takeOldest();
  void dropOldest() { frames.pop(); }

  // The frames that waited when the queue was culled: how many, and the estimated times of the
  // oldest and the newest.
  struct Waiting {
    std::size_t count;
    double oldest;
    double newest;
  };
  // Keeps every second frame in time order, the earliest first. At least two must wait.
  Waiting keepEverySecond();

 private:
  struct LaterFrameFirst {
    bool operator()(const std::shared_ptr<SyncedFrame> &a,
                    const std::shared_ptr<SyncedFrame> &b) const {
      return a->t > b->t;
    }
  };

  std::priority_queue<std::shared_ptr<SyncedFrame>, std::vector<std::shared_ptr<SyncedFrame>>,
                      LaterFrameFirst>
      frames;
  double timeShift = 0.0;
  // No real first frame time equals the smallest positive normal double.
  double previousInputTime = 2.2250738585072014e-308;
  double sincePrevious = 0.0;
  std::uint64_t admittedCount = 0;
};

}  // namespace odometry

#endif
