#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_TRACKING_STRETCHES_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_TRACKING_STRETCHES_HPP

namespace odometry {

// How long the session's estimate held TRACKING, over every back end of an engine. Wrong
// settings (gravity, the camera's clock, imuToCamera) spoil every estimate, which is lost soon
// after each start; a rig that tracked for long before a loss lost it to what the camera saw, not
// to its settings. Processing thread only.
class TrackingStretches {
 public:
  // A stretch of TRACKING this long shows the rig's settings hold: the crossing subjects and
  // covered lenses of correct rigs came after 7 s and more of it, and the losses of wrong rigs
  // (gravity 5 to 10 % off, frames 100 ms late) within 5 s of each start.
  static constexpr double HELD_SECONDS = 6.0;

  // Each frame's time, in order, and whether its status was TRACKING.
  void addFrame(double t, bool tracking);
  // Whether some stretch of TRACKING so far, from its first frame to its last, lasted
  // HELD_SECONDS.
  bool settingsHeld() const { return longestSeconds >= HELD_SECONDS; }

 private:
  bool tracking = false;
  double since = 0.0;
  double longestSeconds = 0.0;
};

}  // namespace odometry

#endif
