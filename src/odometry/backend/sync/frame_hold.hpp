#ifndef QUILVANE_ODOMETRY_BACKEND_SYNC_FRAME_HOLD_HPP
#define QUILVANE_ODOMETRY_BACKEND_SYNC_FRAME_HOLD_HPP

#include "odometry/backend/sync/recent_frame_latency.hpp"
#include "util/logging.hpp"

struct OdometryParameters;

namespace odometry {

class ImuSampleOrder;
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

  // What a frame told of its lateness: the lines it calls for, with the figures they give. Each
  // line is told once; until then every late frame calls for it again.
  struct Lateness {
    // The samples of its time had been processed (up to processedUpTo) while they waited for
    // frames heldSeconds.
    bool afterItsSamples = false;
    double frameTime = 0.0;
    double processedUpTo = 0.0;
    double heldSeconds = 0.0;
    // It came near or beyond the longest hold.
    bool beyondTheHold = false;
    double latency = 0.0;
    double longestHoldSeconds = 0.0;
  };
  // The advice the lines end with: the hold's own, or, where the IMU times were told to be in
  // another unit than seconds (which makes every frame look far late), to give them in seconds.
  enum class LatenessAdvice { Own, ImuTimesInSeconds };

  // A frame came, with its time on the IMU's clock. The hold adapts to the frame's latency; the
  // caller decides whether the lines it calls for are told now.
  Lateness frameCame(double frameTime);
  void tell(const Lateness &lateness, LatenessAdvice advice) const;

  // Whether the oldest gyroscope sample has waited long enough and leaves without a frame. After
  // the start the hold follows the latency of the recent frames; before it the longest hold
  // applies, as no frame may come later than that.
  bool fullAfterTheStart() const { return isFull(heldSeconds); }
  bool fullBeforeTheStart() const;

 private:
  bool isFull(double seconds) const;
  void followLatency(double frameTime, Lateness &lateness);
  void warnOfLateFrame(const Lateness &lateness, LatenessAdvice advice) const;
  void warnOfFramesTooLate(const Lateness &lateness, LatenessAdvice advice) const;
  double longestHoldSeconds() const;

  const OdometryParameters &parameters;
  const ImuSampleOrder &imu;
  const ProcessingPoint &processing;
  // How long the gyroscope samples wait for a frame after the start.
  double heldSeconds;
  RecentFrameLatency recentLatency;
  util::OnceWarning lateFrame, framesTooLate;
};

}  // namespace odometry

#endif
