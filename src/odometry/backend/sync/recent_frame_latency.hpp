#ifndef QUILVANE_ODOMETRY_BACKEND_SYNC_RECENT_FRAME_LATENCY_HPP
#define QUILVANE_ODOMETRY_BACKEND_SYNC_RECENT_FRAME_LATENCY_HPP

#include <deque>
#include <limits>

namespace odometry {

// The largest frame latency seen in the last 5 whole seconds of the IMU's clock, the newest
// included. Each latency counts at the newest IMU time when its frame came, so that a frame time
// far off (a frame stamped in the future) holds no latency longer than any other. Kept per second,
// so that its memory stays small at any frame rate.
class RecentFrameLatency {
 public:
  // `imuTime`: the newest IMU time when the frame came.
  void add(double imuTime, double latency);
  // -infinity before the first frame.
  double largest() const;

 private:
  struct Second {
    double start;
    double largest;
  };
  std::deque<Second> seconds;
  double newestSecond = -std::numeric_limits<double>::infinity();
};

}  // namespace odometry

#endif
