#include "odometry/backend/diagnostics/session_diagnostics.hpp"

#include <cmath>

#include "commandline/parameters.hpp"
#include "odometry/backend/diagnostics/camera_turn.hpp"
#include "odometry/backend/diagnostics/clock_offset_check.hpp"
#include "odometry/backend/diagnostics/gravity_in_motion.hpp"
#include "odometry/backend/diagnostics/gyroscope_turn.hpp"
#include "odometry/backend/diagnostics/imu_stillness_check.hpp"
#include "odometry/backend/diagnostics/imu_unit_checks.hpp"
#include "odometry/backend/diagnostics/init_diagnosis.hpp"
#include "odometry/backend/diagnostics/input_pauses.hpp"
#include "odometry/backend/diagnostics/rotation_consistency.hpp"
#include "odometry/backend/diagnostics/swapped_cameras_check.hpp"
#include "odometry/backend/diagnostics/tracking_stretches.hpp"
#include "tracker/tracker.hpp"

namespace odometry {
namespace {

const char *const CHECK_THE_SETTINGS =
    "Check the rig's settings (gravity, imuToCameraShiftSeconds, imuToCamera) and that it starts "
    "at rest";
// Of the settings, the camera's clock is the one the session showed wrong where its line came,
// which no stretch of TRACKING shows right: a wrong clock may hold an estimate for a while (a real
// phone walk whose frames came 60 ms late tracked for 14 s), and the setting that line gives
// brought that walk back from its losses.
const char *const CLOCK_TOLD =
    "It follows the line above on frame times off the IMU's clock: set imuToCameraShiftSeconds as "
    "that line gives";

}  // namespace

SessionDiagnostics::SessionDiagnostics(const Parameters &parameters)
    : gyroscope(std::make_unique<GyroscopeTurn>()),
      clockOffset(std::make_unique<ClockOffsetCheck>(
          parameters.odometry.imuToCameraShiftSeconds,
          parameters.calibration.cameras.empty()
              ? Eigen::Matrix3d::Identity()
              : Eigen::Matrix3d(
                    parameters.calibration.cameras[0].imuToCamera.topLeftCorner<3, 3>()))),
      rotationConsistency(std::make_unique<RotationConsistency>(parameters)),
      swappedCameras(std::make_unique<SwappedCamerasCheck>()),
      initDiagnosis(std::make_unique<InitDiagnosis>(parameters)),
      imuStillness(std::make_unique<ImuStillnessCheck>()),
      inputPauses(std::make_unique<InputPauses>()),
      trackingStretches(std::make_unique<TrackingStretches>()),
      gravityInMotion(std::make_unique<GravityInMotion>(parameters.odometry.gravity,
                                                        !parameters.tracker.useStereo)),
      mono(!parameters.tracker.useStereo) {}

SessionDiagnostics::~SessionDiagnostics() = default;

void SessionDiagnostics::filterStarted(const Eigen::Vector3d &acceleration, double gravity) {
  if (imuUnitChecks) imuUnitChecks->checkFilterStart(acceleration, gravity, !mono);
}

void SessionDiagnostics::addLeadSample(double t, const Eigen::Vector3d &angularVelocity,
                                       const Eigen::Vector3d &acceleration) {
  if (imuUnitChecks) imuUnitChecks->checkLeadSample(angularVelocity, acceleration);
  initDiagnosis->addLeadSample(t, acceleration);
}

void SessionDiagnostics::addImuSample(double t, const Eigen::Vector3d &angularVelocity,
                                      const Eigen::Vector3d &acceleration, bool heldStill) {
  if (heldStill && t > latestImuTime) heldSinceFrame += t - latestImuTime;
  latestImuTime = t;
  if (imuUnitChecks) {
    imuUnitChecks->checkSynchronisedSample(angularVelocity, acceleration);
    if (imuUnitChecks->gravityToldOff() || imuUnitChecks->unitMistakeFound()) {
      gravityInMotion->toldElsewhere();
    }
  }
  gravityInMotion->addSample(t, acceleration);
  initDiagnosis->addImuSample(t, acceleration);
  inputPauses->addImuSample(t);
  gyroscope->addSample(t, angularVelocity);
  clockOffset->update(*gyroscope);
  rotationConsistency->update(*gyroscope, clockOffset->judgedOffset());
}

void SessionDiagnostics::startFrame(double t, double time, double timeShift) {
  previousFrameTime = framesStarted ? frameTime : time;
  frameTime = time;
  framesStarted = true;
  filterTimeShift = timeShift;
  inputPauses->addFrame(t);
  const double gyroscopeTurn =
      heldSinceFrame > 0.0 ? gyroscope->turn(previousFrameTime, frameTime).norm() : 0.0;
  imuStillness->startFrame(t, heldSinceFrame, gyroscopeTurn * 180.0 / M_PI);
  heldSinceFrame = 0.0;
}

bool SessionDiagnostics::wantsRotationInliers(int cameraIndex) const {
  return rotationConsistency->wantsTracks(cameraIndex) || (cameraIndex == 0 && mono);
}

void SessionDiagnostics::addTrackerOutput(int cameraIndex, const tracker::TrackerOutput &output) {
  if (output.rotation.inliers >= MIN_FIT_INLIERS && output.dt > 0.0) {
    gyroscope->addCameraTurn(frameTime - output.dt, frameTime,
                             cameraTurn(output.rotation.previousToCurrent).norm());
  }
  rotationConsistency->addCamera(cameraIndex, frameTime, output, *gyroscope);
  if (cameraIndex == 0) clockOffset->addFrame(frameTime, filterTimeShift, output);
  imuStillness->addCamera(output);
  // The pair's matches are camera 0's.
  if (cameraIndex == 0) swappedCameras->addFrame(output.stereoMatches);
}

void SessionDiagnostics::addFittedGravity(double t, double gravityMagnitude) {
  gravityInMotion->addFittedGravity(t, gravityMagnitude);
}

void SessionDiagnostics::finishFrame(double t, bool visualSectionRan,
                                     quilvane::TrackingStatus status, int trackedFeatures,
                                     const tracker::StereoMatchCounts &stereoMatches,
                                     const VisualUpdateOutcomes &outcomes) {
  initDiagnosis->addFrame(t, visualSectionRan, status == quilvane::TrackingStatus::INIT,
                          trackedFeatures, stereoMatches, outcomes, setupMistakeNamed());
  trackingStretches->addFrame(t, status == quilvane::TrackingStatus::TRACKING);
}

bool SessionDiagnostics::setupMistakeNamed() const {
  return rotationConsistency->mistakeNamed() || gravityInMotion->settingFoundWrong() ||
         (imuUnitChecks != nullptr && imuUnitChecks->unitMistakeFound());
}

bool SessionDiagnostics::clockOffsetShown() const {
  return clockOffset->showsOffset();
}

std::string SessionDiagnostics::likelyCauseOfRunaway(double t, bool motionDisagrees) {
  const std::string seen = causeSeenBefore(t, motionDisagrees);
  if (!seen.empty()) return seen;
  if (clockOffset->told()) return CLOCK_TOLD;
  return settingsShownRight() ? "" : CHECK_THE_SETTINGS;
}

std::string SessionDiagnostics::likelyCauseOfVisualLoss(double t) {
  // Failed updates refuse the tracks that move otherwise than the filter; a still-IMU hold of a
  // moving rig makes such tracks, so it is asked as for a disagreeing motion.
  const std::string seen = causeSeenBefore(t, true);
  if (!seen.empty()) return seen;
  if (clockOffset->told()) return CLOCK_TOLD;
  return trackingStretches->settingsHeld() ? "" : CHECK_THE_SETTINGS;
}

// A wrong camera clock or imuToCamera loses the estimate within seconds of each start, but a
// gravity setting 10 % off held a mono walk for 7 s before it ran away: the gravity needs the rest
// at the start to show it right. After a pause of the inputs the odometry restarted in motion,
// which explains a later loss: the settings held up to the pause, or its line named them.
bool SessionDiagnostics::settingsShownRight() const {
  const bool gravityShownRight = imuUnitChecks != nullptr && imuUnitChecks->gravityShownRight();
  return inputPauses->anyPause() || (trackingStretches->settingsHeld() && gravityShownRight);
}

std::string SessionDiagnostics::stillnessHoldBefore(double t) {
  return imuStillness->causeOfLoss(t);
}

std::string SessionDiagnostics::causeSeenBefore(double t, bool motionDisagrees) {
  const std::string heldStill = motionDisagrees ? stillnessHoldBefore(t) : "";
  if (!heldStill.empty()) return heldStill;
  return recentPause(t);
}

std::string SessionDiagnostics::recentPause(double t) const {
  return inputPauses->recentPause(t);
}

bool SessionDiagnostics::recentPauseOfTheImu(double t) const {
  return inputPauses->recentPauseOfTheImu(t);
}

}  // namespace odometry
