#ifndef QUILVANE_ODOMETRY_BACKEND_TRACKING_STATUS_MONITOR_HPP
#define QUILVANE_ODOMETRY_BACKEND_TRACKING_STATUS_MONITOR_HPP

#include <memory>
#include <string>

#include "quilvane/types.hpp"

struct Parameters;

namespace odometry {

// What the filter's own state says of its estimate at a frame, besides its visual updates.
struct EstimateEvidence {
  // The trace of the velocity covariance, as the filter keeps it (scaled by noiseScale^2).
  double velocityVariance = 0.0;
  // The traces of the position covariance, as the filter keeps it, before the frame's visual
  // update and after it.
  double predictedPositionVariance = 0.0;
  double positionVariance = 0.0;
  // The estimated speed (m/s).
  double speed = 0.0;
  // The camera's tracks show it moving another way than the filter moves it.
  bool motionDisagrees = false;
  // The session's checks have named a mistake of the rig's setup that makes every estimate wrong.
  bool setupWrong = false;
  // The filter's velocity differs from the one that the last state that held, carried on by the
  // IMU since, gives it (TrustedMotion): a filter started again after a loss has not learnt it.
  bool unlikeTrustedMotion = false;
  // The filter's velocity is far from any that the IMU allows since it last rested
  // (ImuMotionSinceRest): a mono filter whose scale ran away, however certain it holds it.
  bool velocityFarFromImu = false;
  // The filter's tilt is far from where the accelerometer's mean over the last second puts up
  // (ImuTiltWindow): a mono filter that took gravity for a motion.
  bool tiltFarFromImu = false;
  // A mono filter's velocity is far from the one the last second of tracks and IMU readings give
  // in closed form (StretchRecord): a scale it took from its first updates.
  bool velocityFarFromStretch = false;
  // A mono filter started again in motion at zero velocity whose velocity neither a rest since
  // nor a whole second of its tracks and IMU readings can judge yet: what it holds came from its
  // first updates alone.
  bool velocityUnjudged = false;
};

// Why a loss was declared: the visual updates failed over the fail window (with too few tracks to
// update with in most of its frames, or with tracks that they refused), or the estimate went
// wrong (its velocity became unknown, the filter ran blind too long across a pause of the visual
// updates, it moved the camera another way than the camera's tracks show, or the rig's setup was
// found wrong).
enum class LossCause {
  NONE,
  TOO_FEW_TRACKS,
  VISUAL_UPDATES_FAILED,
  VELOCITY_UNKNOWN,
  BLIND_ACROSS_PAUSE,
  MOTION_DISAGREES,
  SETUP_WRONG
};

// The time from the visual update before a frame's to the frame's own, the position uncertainty
// (m, as outputs report it: the square root of the covariance's trace) that the filter added in
// it, running on the IMU alone, and how much it may add while tracking: 2.5 m with the default
// noises (0.025 noiseScale, moved with the noises as the velocity limit is), or a tenth of the way
// the estimated speeds before and after give over that time (their mean), where more.
struct TimeWithoutUpdates {
  double seconds = 0.0;
  double positionDeviationAdded = 0.0;
  double positionDeviationAllowed = 0.0;
};

// Decides the tracking status from how the visual updates of recent frames went and from whether
// the filter's estimate holds. Two sliding windows of per-frame success (1 or 0), sized in
// visual-update frames from targetFps / visualUpdateForEveryNFrame: a long one
// (trackingStatusFailWindowSeconds) that detects degraded and lost tracking, and a short one
// (trackingStatusRecoverWindowSeconds) that detects its start and recovery. The windows are never
// cleared. TRACKING (and DEGRADED, which reports TRACKING) is entered only where the filter has
// known its velocity over the short window, the camera's tracks do not show another motion, its
// velocity is not far from the IMU's and no mistake of the rig's setup is known; once there, an
// estimate that loses its velocity outright, that ran blind too long across a pause of the frames
// (its position uncertainty grown beyond what TimeWithoutUpdates allows, or its velocity's beyond
// the limit), that moves the camera another way or that is found to come from a wrong setup is
// lost at once. Processing thread only; no lock.
class TrackingStatusMonitor {
 public:
  enum class State : int { INIT = 0, TRACKING = 1, DEGRADED = 2, LOST = 3 };

  virtual ~TrackingStatusMonitor();
  // DEGRADED still reports TRACKING.
  virtual quilvane::TrackingStatus publicStatus() const = 0;
  // True only in TRACKING, not in DEGRADED, and not after a frame whose velocity uncertainty was
  // above runawayVelocityDeviation.
  virtual bool isTracking() const = 0;
  // Reports one frame on which a visual update was due: whether it was judged visually
  // stationary (which counts as a success), the numbers of successful and attempted updates, its
  // time, and the evidence of the filter's state. Once out of INIT, a frame whose velocity
  // uncertainty is above runawayVelocityDeviation fails, whatever its visual update did.
  virtual void update(bool stationary, int successes, int attempts, double t,
                      const EstimateEvidence &evidence) = 0;
  // Why the last update declared a loss; NONE where it declared none.
  virtual LossCause lossAtLastUpdate() const = 0;
  // Of the last update; zero at the first.
  virtual TimeWithoutUpdates timeBeforeLastUpdate() const = 0;
  // "INIT", "" (TRACKING), "DEGRADED" or "LOST".
  virtual std::string stateName() const = 0;
};

// The velocity standard deviation (m/s, the square root of the velocity variance, as outputs report
// it) above which a filter no longer counts as tracking: 0.02 noiseScale with the default noise
// settings, times the largest ratio of visualR, noiseProcessAcc, noiseProcessGyro and
// noiseProcessBAA to its default. It scales with the noises as the filter's covariances do, so
// that the status, like the estimates, does not depend on noiseScale.
double runawayVelocityDeviation(const Parameters &parameters);
// The one beyond which an estimate is lost at once, whatever the windows say.
double lostVelocityDeviation(const Parameters &parameters);

// Keeps the address of the record; thresholds are read at every update. Throws
// std::invalid_argument for a window that would be empty (or not a number of frames) and for
// visualUpdateForEveryNFrame 0, and std::length_error for a window too long to allocate
// (including every negative length).
std::unique_ptr<TrackingStatusMonitor> createTrackingStatusMonitor(const Parameters &parameters);

}  // namespace odometry

#endif
