#ifndef QUILVANE_ODOMETRY_BACKEND_SYNC_RECENT_FRAME_LATENCY_HPP
#define QUILVANE_ODOMETRY_BACKEND_SYNC_RECENT_FRAME_LATENCY_HPP

#include <deque>
#include <limits>

namespace odometry {

// The largest frame latency of the last 5 whole seconds of frame times, the newest included. Kept
// per second of the newest frame time, so that its memory stays small at any frame rate; a frame
// that comes out of order counts in the newest second.
class RecentFrameLatency {
 public:
  void add(double frameTime, double latency);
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
