#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_INPUT_PAUSES_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_INPUT_PAUSES_HPP

#include <cstddef>
#include <string>
#include <vector>

namespace odometry {

// The last pause of each stream the processing took, for the warning of an estimate that ran
// away: across a gap of the IMU samples the filter predicts blind, and without frames it runs on
// the IMU alone, after which a restart comes while the rig moves. A pause is an interval of
// PAUSE_INTERVALS typical intervals and at least SHORTEST_PAUSE seconds; the typical interval is
// the median of the stream's first intervals. Processing thread only.
class InputPauses {
 public:
  void addImuSample(double t) { imu.add(t); }
  void addFrame(double t) { frames.add(t); }
  // "It follows ..." naming the latest pause that ended within RECENT_SECONDS before t, or an
  // empty text.
  std::string recentPause(double t) const;

 private:
  class Stream {
   public:
    void add(double t);
    bool pausedBefore(double t) const;
    double pauseStart() const { return from; }
    double pauseEnd() const { return to; }

   private:
    double latest = -1.0;
    bool started = false;
    std::vector<double> firstIntervals;
    double typical = -1.0;
    // Of the latest pause; the times may be negative, as on any clock.
    bool paused = false;
    double from = 0.0, to = 0.0;
  };

  Stream imu, frames;
};

}  // namespace odometry

#endif
