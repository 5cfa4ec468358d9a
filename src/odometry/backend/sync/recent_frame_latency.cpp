#include "odometry/backend/sync/recent_frame_latency.hpp"

#include <algorithm>
#include <cmath>

namespace odometry {
namespace {

// Once frames come on time again, the longer hold ends after this long. A pause of the frames
// shows no latency, so it keeps the hold that the frames before it set.
constexpr double LATENCY_MEMORY_SECONDS = 5.0;

}  // namespace

void RecentFrameLatency::add(double imuTime, double latency) {
  newestSecond = std::max(newestSecond, std::floor(imuTime));
  if (seconds.empty() || seconds.back().start < newestSecond) {
    seconds.push_back({newestSecond, latency});
  } else {
    seconds.back().largest = std::max(seconds.back().largest, latency);
  }
  while (!seconds.empty() && seconds.front().start <= newestSecond - LATENCY_MEMORY_SECONDS) {
    seconds.pop_front();
  }
}

double RecentFrameLatency::largest() const {
  double result = -std::numeric_limits<double>::infinity();
  for (const Second &second : seconds) result = std::max(result, second.largest);
  return result;
}

}  // namespace odometry
