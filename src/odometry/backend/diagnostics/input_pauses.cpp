#include "odometry/backend/diagnostics/input_pauses.hpp"

#include <algorithm>
#include <cstdio>

#include "util/statistics.hpp"

namespace odometry {
namespace {

constexpr std::size_t JUDGED_INTERVALS = 15;
constexpr double PAUSE_INTERVALS = 10.0;
constexpr double SHORTEST_PAUSE = 0.2;  // s
// A restart after a pause, in motion, may take seconds to run away.
constexpr double RECENT_SECONDS = 5.0;

}  // namespace

void InputPauses::Stream::add(double t) {
  if (started && !(t > latest)) return;
  const double interval = t - latest;
  const bool first = !started;
  started = true;
  latest = t;
  if (first) return;
  if (typical < 0.0) {
    firstIntervals.push_back(interval);
    if (firstIntervals.size() < JUDGED_INTERVALS) return;
    typical =
        util::medianInPlace(firstIntervals.data(), firstIntervals.data() + firstIntervals.size());
    firstIntervals = std::vector<double>();
    return;
  }
  if (interval > std::max(PAUSE_INTERVALS * typical, SHORTEST_PAUSE)) {
    paused = true;
    from = t - interval;
    to = t;
  }
}

bool InputPauses::Stream::pausedBefore(double t) const {
  return paused && to <= t && t - to <= RECENT_SECONDS;
}

std::string InputPauses::recentPause(double t) const {
  const bool imuPaused = imu.pausedBefore(t);
  const bool framesPaused = frames.pausedBefore(t);
  if (!imuPaused && !framesPaused) return "";
  // The later one is the nearer cause.
  const bool imuNearer = imuPaused && (!framesPaused || imu.pauseEnd() >= frames.pauseEnd());
  const Stream &stream = imuNearer ? imu : frames;
  char text[256];
  std::snprintf(text, sizeof text,
                imuNearer ? "It follows a gap of %.1f s in the IMU samples (%.3f to %.3f s), "
                            "across which the filter predicted without them: give the IMU samples "
                            "without gaps"
                          : "It follows %.1f s without frames (%.3f to %.3f s), in which the "
                            "filter ran on the IMU alone",
                stream.pauseEnd() - stream.pauseStart(), stream.pauseStart(), stream.pauseEnd());
  return text;
}

}  // namespace odometry
