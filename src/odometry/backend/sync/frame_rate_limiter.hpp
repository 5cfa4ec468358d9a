#ifndef QUILVANE_ODOMETRY_BACKEND_SYNC_FRAME_RATE_LIMITER_HPP
#define QUILVANE_ODOMETRY_BACKEND_SYNC_FRAME_RATE_LIMITER_HPP

#include "odometry/backend/sync/samples.hpp"
#include "util/rate_estimator.hpp"

struct OdometryParameters;

namespace odometry {

class FrameQueue;

// With sampleSyncSmartFrameRateLimiter, while frames are released more slowly than they come,
// about one frame in n is dropped, with 1/n about 1.1 times the fraction that cannot keep up: the
// queue stays short without the halving of a cull. Without the setting it does nothing.
class FrameRateLimiter {
 public:
  FrameRateLimiter(const OdometryParameters &parameters, FrameQueue &frames);

  // Before the frame is queued: it may take the place of the oldest frame waiting.
  void frameCame(const SyncedFrame &frame);
  // A frame left on the gyroscope sample at `t`.
  void frameReleased(double t);

 private:
  const OdometryParameters &parameters;
  FrameQueue &frames;
  util::RateEstimator inputRate;
  util::RateEstimator releasedRate;
};

}  // namespace odometry

#endif
