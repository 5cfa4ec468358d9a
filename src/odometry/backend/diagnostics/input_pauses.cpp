#include "odometry/backend/diagnostics/input_pauses.hpp"

#include <cstdio>

namespace odometry {
namespace {

// A pause counts as the cause of a run-away this long after it: a restart in motion after a
// pause may take seconds to run away.
constexpr double RECENT_SECONDS = 5.0;

}  // namespace

void InputPauses::Stream::add(double t) {
  const SampleIntervals::Added added = intervals.add(t);
  if (added.gap > 0.0) {
    paused = true;
    from = t - added.gap;
    to = t;
  }
}

bool InputPauses::Stream::pausedBefore(double t) const {
  return paused && to <= t && t - to <= RECENT_SECONDS;
}

// Where both paused, the one that ended later is the nearer cause.
const InputPauses::Stream *InputPauses::recentlyPaused(double t) const {
  const bool imuPaused = imu.pausedBefore(t);
  const bool framesPaused = frames.pausedBefore(t);
  if (imuPaused && (!framesPaused || imu.pauseEnd() >= frames.pauseEnd())) return &imu;
  return framesPaused ? &frames : nullptr;
}

bool InputPauses::recentPauseOfTheImu(double t) const {
  return recentlyPaused(t) == &imu;
}

std::string InputPauses::recentPause(double t) const {
  const Stream *stream = recentlyPaused(t);
  if (!stream) return "";
  char text[256];
  std::snprintf(
      text, sizeof text,
      stream == &imu ? "It follows a gap of %.1f s in the IMU samples (%.3f to %.3f s), across "
                       "which the filter predicted without them: give the IMU samples without gaps"
                     : "It follows %.1f s without frames (%.3f to %.3f s), in which the filter "
                       "ran on the IMU alone",
      stream->pauseEnd() - stream->pauseStart(), stream->pauseStart(), stream->pauseEnd());
  return text;
}

}  // namespace odometry
