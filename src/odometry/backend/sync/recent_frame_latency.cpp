#include "odometry/backend/sync/recent_frame_latency.hpp"

#include <algorithm>
#include <cmath>

namespace odometry {
namespace {

// A latency that ends frees the held samples once frames have come on time this long; a pause of
// the frames, which shows no latency, keeps what the frames before it showed.
constexpr double LATENCY_MEMORY_SECONDS = 5.0;

}  // namespace

void RecentFrameLatency::add(double frameTime, double latency) {
  newestSecond = std::max(newestSecond, std::floor(frameTime));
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
