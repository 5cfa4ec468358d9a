#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_SESSION_DIAGNOSTICS_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_SESSION_DIAGNOSTICS_HPP

#include <memory>
#include <string>

#include <Eigen/Core>

#include "quilvane/types.hpp"

struct Parameters;

namespace tracker {
struct StereoMatchCounts;
struct TrackerOutput;
}  // namespace tracker

namespace odometry {

class ClockOffsetCheck;
class GravityInMotion;
class GyroscopeTurn;
class ImuStillnessCheck;
class ImuUnitChecks;
class InitDiagnosis;
class InputPauses;
class RotationConsistency;
class SwappedCamerasCheck;
class TrackingStretches;
class VisualUpdateOutcomes;

// The checks that watch a session for the mistakes of a rig's setup, which otherwise fail
// silently: IMU units, a camera whose turns are not the gyroscope's, a camera clock off the
// IMU's, stereo frames in swapped order, an odometry held in INIT, a moving rig held still by the
// accelerometer alone. They only read what the back end gives them and warn, each once per
// engine: one object serves every back end of an engine. Processing thread only.
class SessionDiagnostics {
 public:
  // Keeps the address of the record, which must outlive the object.
  explicit SessionDiagnostics(const Parameters &parameters);
  ~SessionDiagnostics();

  // The engine's IMU unit checks, which outlive the object; unset, they are not run.
  void connectImuUnitChecks(ImuUnitChecks &checks) { imuUnitChecks = &checks; }

  // The reading the filter takes its first tilt from, at each start of a filter.
  void filterStarted(const Eigen::Vector3d &acceleration, double gravity);
  // Then one reading of the IMU's lead that the session's start dropped, in time order.
  void addLeadSample(double t, const Eigen::Vector3d &angularVelocity,
                     const Eigen::Vector3d &acceleration);
  // Every synchronised sample the filter takes, in time order, and whether the still-IMU detector
  // held the filter still over the step that ends at it (never without imuStationaryEnabled).
  void addImuSample(double t, const Eigen::Vector3d &angularVelocity,
                    const Eigen::Vector3d &acceleration, bool heldStill);
  // The size of gravity (m/s^2) that a fit of a mono camera's tracks and the IMU's readings gave.
  void addFittedGravity(double t, double gravityMagnitude);
  // A frame's sample, before its trackers run: the frame's own time as the trackers get it, and
  // the filter's estimated camera-IMU time shift it was placed with (0 where none is estimated).
  void startFrame(double t, double frameTime, double filterTimeShift);
  // Whether the checks ask for the tracks of the camera's rotation fit (TrackerInput).
  bool wantsRotationInliers(int cameraIndex) const;
  // What one camera's tracker made of the frame.
  void addTrackerOutput(int cameraIndex, const tracker::TrackerOutput &output);
  // The frame after its visual section: whether that ran (the still-IMU detector skips it), the
  // status, the features the trackers reported, camera 0's stereo matches and the session's
  // visual-update outcomes.
  void finishFrame(double t, bool visualSectionRan, quilvane::TrackingStatus status,
                   int trackedFeatures, const tracker::StereoMatchCounts &stereoMatches,
                   const VisualUpdateOutcomes &outcomes);
  // What the session saw that an estimate running away at t may come from, as the sentence that
  // ends the warning; `motionDisagrees` where the camera's tracks show it moving otherwise than the
  // filter. A check that explains the loss writes its own warning first, where it has not yet.
  // Where the line of the camera's clock came, it names that setting alone; else the settings
  // only where the session did not show them right (a long stretch of TRACKING and a rest at the
  // start that showed the gravity setting right) and no pause of the inputs came before; empty
  // where they are not named and nothing points to a cause.
  std::string likelyCauseOfRunaway(double t, bool motionDisagrees);
  // The same for a loss whose visual updates failed while the velocity was known, where the
  // camera may just have seen a subject that moves: the settings are named only where no stretch
  // of TRACKING showed them holding (the camera's clock as above).
  std::string likelyCauseOfVisualLoss(double t);
  // The still-IMU hold of a moving rig that an estimate running away at t in INIT follows, as
  // the sentence that ends its warning; empty where none.
  std::string stillnessHoldBefore(double t);
  // The pause of the frames or gap of the IMU samples that ended last within 5 s before t, as
  // the sentence that ends the warning of a loss across it; empty where none did.
  std::string recentPause(double t) const;
  // Whether that is a gap of the IMU samples.
  bool recentPauseOfTheImu(double t) const;
  // The checks' verdict, apart from their warnings: whether what lasts (a pattern over a window,
  // or the rest at the start) names a mistake of the rig's setup that makes every estimate
  // wrong: IMU samples in other units, a camera that turns otherwise than the gyroscope through
  // its imuToCamera, or, for a mono rig, an accelerometer that reads far below the gravity
  // setting in motion.
  bool setupMistakeNamed() const;
  // Whether the turns show the camera's clock off where the frames are placed: the warning of the
  // camera's clock names that cause, or is about to, with the filter's estimate of the time
  // shift, which then needs no line of its own.
  bool clockOffsetShown() const;

 private:
  // The still-IMU hold (asked where `motionDisagrees`) or the pause of an input that a loss at t
  // follows, as the sentence that ends its warning; empty where neither.
  std::string causeSeenBefore(double t, bool motionDisagrees);
  // Whether the session showed the settings that a run-away's line names right.
  bool settingsShownRight() const;

  ImuUnitChecks *imuUnitChecks = nullptr;
  // The gyroscope's turns, which the checks of turning frames share.
  std::unique_ptr<GyroscopeTurn> gyroscope;
  std::unique_ptr<ClockOffsetCheck> clockOffset;
  std::unique_ptr<RotationConsistency> rotationConsistency;
  std::unique_ptr<SwappedCamerasCheck> swappedCameras;
  std::unique_ptr<InitDiagnosis> initDiagnosis;
  // Idle while the detector is off; the setting may change at run time.
  std::unique_ptr<ImuStillnessCheck> imuStillness;
  std::unique_ptr<InputPauses> inputPauses;
  std::unique_ptr<TrackingStretches> trackingStretches;
  std::unique_ptr<GravityInMotion> gravityInMotion;
  // The times of the frame being processed and of the one before.
  double frameTime = 0.0;
  double previousFrameTime = 0.0;
  bool framesStarted = false;
  double filterTimeShift = 0.0;
  // The time of the latest IMU sample, and how long the still-IMU detector held the filter still
  // since the previous frame.
  double latestImuTime = 0.0;
  double heldSinceFrame = 0.0;
  // Camera 0's tracks show its turns without a pose fit: the clock's check follows them.
  const bool mono;
};

}  // namespace odometry

#endif
