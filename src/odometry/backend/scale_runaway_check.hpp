#ifndef QUILVANE_ODOMETRY_BACKEND_SCALE_RUNAWAY_CHECK_HPP
#define QUILVANE_ODOMETRY_BACKEND_SCALE_RUNAWAY_CHECK_HPP

#include <deque>
#include <vector>

namespace odometry {

// Tells an estimate whose scale runs away: its speed and the depths of its points grow together
// while the camera's tracks, which show only the ratio of the two, still fit it, and its velocity
// uncertainty stays small. Depth is a scale quantity (a car sees far scenes, a hand-held rig near
// ones), but its growth against its own recent past within one stretch of tracking is not: the
// median depth of a frame's points, taken over the last BIN_SECONDS, against the smallest such
// median of the LOOKBACK_SECONDS before. Processing thread only.
class ScaleRunawayCheck {
 public:
  // The median depth (m) of one frame's points at time t; values that are not positive and
  // finite (a frame without points) are left out.
  void addFrame(double t, double medianDepth);
  // Forgets every frame: a new stretch of tracking begins.
  void clear();
  // The growth of the depth at the last frame, or 0 where too little is known.
  double growth() const { return lastGrowth; }
  bool runsAway() const;

 private:
  struct Sample {
    double t;
    double depth;
  };
  // The median depth of each completed bin that may still serve as the reference.
  struct Bin {
    double end;
    double median;
  };
  double medianSince(double from) const;

  std::deque<Sample> samples;
  std::deque<Bin> bins;
  double binStart = 0.0;
  bool started = false;
  double lastGrowth = 0.0;
  mutable std::vector<double> scratch;
};

}  // namespace odometry

#endif
