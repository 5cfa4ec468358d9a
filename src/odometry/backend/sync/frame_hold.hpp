#ifndef QUILVANE_ODOMETRY_BACKEND_SYNC_FRAME_HOLD_HPP
#define QUILVANE_ODOMETRY_BACKEND_SYNC_FRAME_HOLD_HPP

#include "odometry/backend/sync/recent_frame_latency.hpp"
#include "util/logging.hpp"

struct OdometryParameters;

namespace odometry {

class ImuSampleOrder;
class ImuUnitChecks;
class ProcessingPoint;

// How long the gyroscope samples wait for a frame that may still come, and when a frame came too
// late for them. While no frame is reached, the samples wait: at least 2 sampleSyncLag + 500 of
// them, and those of 1 s, or 1 s more than the largest latency of the recent frames where that
// exceeds half a second. Before the session starts they wait 10 s, which is also the longest hold
// at IMU rates up to 10 kHz; 100000 samples bound the memory at faster rates.
class FrameHold {
 public:
  FrameHold(const OdometryParameters &parameters, const ImuSampleOrder &imu,
            const ProcessingPoint &processing);

  // The engine's checks of the IMU's units, which outlive this object: the lines of late frames
  // wait for their verdict. Without them the lines come at once.
  void connectImuUnitChecks(const ImuUnitChecks &checks);

  // A frame came, with its time on the IMU's clock. A frame whose samples were already processed
  // is warned of (once), and the hold adapts to the frame's latency.
  void frameCame(double frameTime);

  // Whether the oldest gyroscope sample has waited long enough and leaves without a frame. After
  // the start the hold follows the latency of the recent frames; before it the longest hold
  // applies, as no frame may come later than that.
  bool fullAfterTheStart() const { return isFull(heldSeconds); }
  bool fullBeforeTheStart() const;

 private:
  bool isFull(double seconds) const;
  void followLatency(double frameTime);
  void warnOfLateFrame(double frameTime) const;
  const char *latenessAdvice(const char *advice) const;
  double longestHoldSeconds() const;

  const OdometryParameters &parameters;
  const ImuSampleOrder &imu;
  const ProcessingPoint &processing;
  // Null where the engine's checks are not connected.
  const ImuUnitChecks *unitChecks = nullptr;
  // How long the gyroscope samples wait for a frame after the start.
  double heldSeconds;
  RecentFrameLatency recentLatency;
  util::OnceWarning lateFrame, framesTooLate;
};

}  // namespace odometry

#endif
