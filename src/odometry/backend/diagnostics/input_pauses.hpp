#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_INPUT_PAUSES_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_INPUT_PAUSES_HPP

#include <string>

#include "odometry/backend/diagnostics/sample_intervals.hpp"

namespace odometry {

// The last pause of each stream the processing took, for the warning of an estimate that ran
// away: across a gap of the IMU samples the filter predicts blind, and without frames it runs on
// the IMU alone, after which a restart comes while the rig moves. A pause is a gap of the
// stream's sample intervals (SampleIntervals); one among the first intervals, before the typical
// one is known, is passed over. Processing thread only.
class InputPauses {
 public:
  void addImuSample(double t) { imu.add(t); }
  void addFrame(double t) { frames.add(t); }
  // "It follows ..." naming the latest pause that ended within RECENT_SECONDS before t, or an
  // empty text.
  std::string recentPause(double t) const;
  // Whether that pause is a gap of the IMU samples: across one the filter predicted without them,
  // and its covariance does not show how far its estimate ran.
  bool recentPauseOfTheImu(double t) const;
  // Whether either stream paused so far: the odometry restarted in motion after it.
  bool anyPause() const { return imu.hasPaused() || frames.hasPaused(); }

 private:
  class Stream {
   public:
    void add(double t);
    bool pausedBefore(double t) const;
    bool hasPaused() const { return paused; }
    double pauseStart() const { return from; }
    double pauseEnd() const { return to; }

   private:
    SampleIntervals intervals{SampleIntervals::FirstGaps::PASSED_OVER};
    // Of the latest pause; the times may be negative, as on any clock.
    bool paused = false;
    double from = 0.0, to = 0.0;
  };

  // Of the two streams, the one whose pause recentPause names; null where none.
  const Stream *recentlyPaused(double t) const;

  Stream imu, frames;
};

}  // namespace odometry

#endif
