/*
 * Compares the rate at which frames come with the rate at which they leave, and while they leave
 * more slowly, gives up the oldest waiting frame on some arrivals.
 */
#include "odometry/backend/sync/frame_rate_limiter.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "commandline/parameters.hpp"
#include "odometry/backend/sync/frame_queue.hpp"

namespace odometry {
namespace {

// The rates follow the last this many frames.
constexpr std::size_t RATE_WINDOW = 15;

}  // namespace

FrameRateLimiter::FrameRateLimiter(const OdometryParameters &parameters, FrameQueue &frames)
    : parameters(parameters), frames(frames), inputRate(RATE_WINDOW), releasedRate(RATE_WINDOW) {}

void FrameRateLimiter::frameCame(const SyncedFrame &frame) {
  if (!parameters.sampleSyncSmartFrameRateLimiter) return;
  inputRate.add(frame.t);
  if (frames.size() < 3) return;
  const float input = inputRate.rate();
  const float released = releasedRate.rate();
  if (!(input > 0 && released > 0)) return;
  const float lagging = 1.0f - released / input;
  const float dropFraction = static_cast<float>(lagging * 1.1);
  // At most 1.1, and at least 1.1 * 2^-24 when positive: 1 / dropFraction fits any count.
  if (!(dropFraction > 0)) return;
  // With 30 frames per second in and 20 out, lagging is 0.333 and dropFraction 0.367, so n is
  // ceil(2.73) = 3. Rounding up keeps 1/n at or below dropFraction.
  const auto n = static_cast<std::uint64_t>(std::ceil(1.0 / dropFraction));
  if (frame.number % n == 0) frames.dropOldest();
}

void FrameRateLimiter::frameReleased(double t) {
  if (parameters.sampleSyncSmartFrameRateLimiter) releasedRate.add(t);
}

}  // namespace odometry
