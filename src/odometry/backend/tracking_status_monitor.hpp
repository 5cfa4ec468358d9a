#ifndef QUILVANE_ODOMETRY_BACKEND_TRACKING_STATUS_MONITOR_HPP
#define QUILVANE_ODOMETRY_BACKEND_TRACKING_STATUS_MONITOR_HPP

#include <memory>
#include <string>

#include "quilvane/types.hpp"

struct Parameters;

namespace odometry {

// Decides the tracking status from how the visual updates of recent frames went. Two sliding
// windows of per-frame success (1 or 0), sized in visual-update frames from targetFps /
// visualUpdateForEveryNFrame: a long one (trackingStatusFailWindowSeconds) that detects degraded
// and lost tracking, and a short one (trackingStatusRecoverWindowSeconds) that detects its start
// and recovery. The windows are never cleared. Processing thread only; no lock.
class TrackingStatusMonitor {
 public:
  enum class State : int { INIT = 0, TRACKING = 1, DEGRADED = 2, LOST = 3 };

  virtual ~TrackingStatusMonitor();
  // DEGRADED still reports TRACKING.
  virtual quilvane::TrackingStatus publicStatus() const = 0;
  // True only in TRACKING, not in DEGRADED.
  virtual bool isTracking() const = 0;
  // Reports one frame on which a visual update was due: whether it was judged visually
  // stationary (which counts as a success), the numbers of successful and attempted updates,
  // and its time.
  virtual void update(bool stationary, int successes, int attempts, double t) = 0;
  // "INIT", "" (TRACKING), "DEGRADED" or "LOST".
  virtual std::string stateName() const = 0;
};

// Keeps the address of the record; thresholds are read at every update. Throws
// std::invalid_argument for a window that would be empty (or not a number of frames) and for
// visualUpdateForEveryNFrame 0, and std::length_error for a window too long to allocate
// (including every negative length).
std::unique_ptr<TrackingStatusMonitor> createTrackingStatusMonitor(const Parameters &parameters);

}  // namespace odometry

#endif
