#ifndef QUILVANE_ODOMETRY_BACKEND_TRUSTED_MOTION_HPP
#define QUILVANE_ODOMETRY_BACKEND_TRUSTED_MOTION_HPP

#include <memory>

#include <Eigen/Core>

struct Parameters;

namespace odometry {

class EKF;

// The last state of the odometry that held, carried on by the IMU alone: what a filter started
// again after a loss can be checked against. A mono filter started while the rig moves learns a
// scale from its first visual updates, and may settle on one a tenth of the truth with an
// uncertainty as small as that scale (the first updates triangulate the tracks over the short
// way it believes it moved, and the points so near pin the velocity to that way), which no sign
// of its own tells. The state of the last frame that tracked, predicted with every IMU sample
// since, knows the velocity with an honest uncertainty that grows with the time: for some
// seconds it tells such a scale from a right one. The distance of the scene's points at that
// frame tells it too, also where the IMU told nothing of the way (a gap of its samples): the
// collapsed scale puts the points as much nearer. It holds only where the estimate it was taken
// from was right: after a loss whose visual updates failed while the velocity was known, not
// after a run-away, whose last tracked frames were already wrong (a knock, a gravity setting
// off). The frames that follow a gap of the IMU samples are not trusted, the filter having
// predicted blind across it, so that a run-away there leaves the state from before the gap.
// One object serves every back end of a session. Processing thread only.
class TrustedMotion {
 public:
  explicit TrustedMotion(const Parameters &parameters);
  ~TrustedMotion();

  // The filter's core state at time t is trusted: it replaces what was held, and so does the
  // median distance of the frame's points from the rig (m), where it has any (positive).
  void trust(const EKF &filter, double t, double sceneDepth);
  // The state held is no longer trusted (the estimate it came from went wrong).
  void distrust() {
    held = false;
    seedOffered = false;
    heldSceneDepth = 0.0;
  }
  // Carries the state held to a later IMU sample.
  void predict(const Eigen::Vector3d &angularVelocity, const Eigen::Vector3d &acceleration,
               double t);
  // Whether the velocity of `filter` differs from the one held by more than their uncertainties
  // allow (the 0.95 quantile of chi-square); false where nothing is held or the uncertainty of
  // the velocity held is beyond `limit` (m/s, the status monitor's velocity limit), where the
  // state held no longer tells.
  bool disagreesWith(const EKF &filter, double limit) const;
  // The state held, carried on by every IMU sample since, may start the next filter: the loss
  // that follows came of a pause of the frames, with no visual update since that state to have
  // gone wrong.
  void offerAsSeed() { seedOffered = held; }
  // Starts `filter`, just built, from the state offered but for its position: its velocity,
  // orientation, biases and their uncertainties. The offer holds for this call only: a filter so
  // started that does not reach TRACKING leaves the state to judge the next start by, not to
  // start it, as carried on longer by the IMU alone it drifts. False, leaving the filter as it
  // was, where no state is offered.
  bool seed(EKF &filter);
  // Whether the median distance of the points of a frame (m) is more than SCENE_DEPTH_RATIO
  // times nearer or further than the one held. False where no distance is held and where the
  // frame has no points (not positive); a distance that is not a number differs. It tells for
  // SCENE_DEPTH_SECONDS of a filter started again, however long ago the distance was held: a
  // filter that kept its scale needs no check, and a rig that went into another scene during a
  // long loss is kept out of TRACKING no longer than that.
  bool sceneDepthDiffers(double sceneDepth) const;

  // On the simulated walks the points lay 4 to 6 m away before a loss; a scale that collapsed
  // on the first updates of a restart put them 0.9 to 1.3 m away.
  static constexpr double SCENE_DEPTH_RATIO = 3.0;
  // A collapsed scale came right by itself within 6 s of a restart on the simulated walks.
  static constexpr double SCENE_DEPTH_SECONDS = 10.0;
  // Samples further apart than this (s) leave the velocity held uncertain by UNKNOWN_ACCELERATION
  // (m/s^2) times the step.
  static constexpr double LONGEST_STEP_SECONDS = 0.1;
  static constexpr double UNKNOWN_ACCELERATION = 3.0;

 private:
  // The core state and its covariance, predicted by the filter's own model; its settings (a trail
  // of one pose) are kept for its life.
  std::unique_ptr<Parameters> filterParameters;
  std::unique_ptr<EKF> state;
  bool held = false;
  bool seedOffered = false;
  // Not positive while none is held.
  double heldSceneDepth = 0.0;
};

}  // namespace odometry

#endif
