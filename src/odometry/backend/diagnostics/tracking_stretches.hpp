#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_TRACKING_STRETCHES_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_TRACKING_STRETCHES_HPP

namespace odometry {

// How long the session's estimate held TRACKING, over every back end of an engine. Wrong
// settings (gravity, the camera's clock, imuToCamera) spoil every estimate, which is lost soon
// after each start; a rig that tracked for long before a loss lost it to what the camera saw, not
// to its settings. Processing thread only.
class TrackingStretches {
 public:
  // A stretch of TRACKING this long shows the rig's settings hold. On the simulated walks, the
  // correct rigs whose view a board crossed (mono and stereo, six draws, some knocked) had tracked
  // 8.5 to 9.9 s when their visual updates failed; the wrong rigs lost so (frames 100 or 150 ms
  // late, an inverted imuToCamera or gravity 10 % high with a datasheet's noises, a stereo car
  // whose baseline cannot range its scene) 2.1 to 4.4 s. One, gravity 10 % high on a mono walk
  // with a datasheet's noises, tracked 16.8 s first: there the line names nothing.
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
