#include "odometry/backend/diagnostics/session_diagnostics.hpp"

#include <cmath>

#include "odometry/backend/diagnostics/imu_stillness_check.hpp"
#include "odometry/backend/diagnostics/imu_unit_checks.hpp"
#include "odometry/backend/diagnostics/init_diagnosis.hpp"
#include "odometry/backend/diagnostics/rotation_consistency.hpp"
#include "odometry/backend/diagnostics/swapped_cameras_check.hpp"
#include "tracker/tracker.hpp"

namespace odometry {

SessionDiagnostics::SessionDiagnostics(const Parameters &parameters)
    : rotationConsistency(std::make_unique<RotationConsistency>(parameters)),
      swappedCameras(std::make_unique<SwappedCamerasCheck>()),
      initDiagnosis(std::make_unique<InitDiagnosis>(parameters)),
      imuStillness(std::make_unique<ImuStillnessCheck>()) {}

SessionDiagnostics::~SessionDiagnostics() = default;

void SessionDiagnostics::filterStarted(const Eigen::Vector3d &acceleration, double gravity) const {
  if (imuUnitChecks) imuUnitChecks->checkFilterStart(acceleration, gravity);
}

void SessionDiagnostics::addImuSample(double t, const Eigen::Vector3d &angularVelocity,
                                      const Eigen::Vector3d &acceleration) {
  if (imuUnitChecks) imuUnitChecks->checkSynchronisedSample(angularVelocity, acceleration);
  initDiagnosis->addImuSample(t, acceleration);
  rotationConsistency->addGyroscope(t, angularVelocity);
}

void SessionDiagnostics::startFrame(double t, bool imuHoldsStill) {
  rotationConsistency->startFrame(t);
  const double gyroscopeTurn =
      imuHoldsStill ? rotationConsistency->gyroscopeTurn().turn().norm() : 0.0;
  imuStillness->startFrame(t, imuHoldsStill, gyroscopeTurn * 180.0 / M_PI);
}

void SessionDiagnostics::addTrackerOutput(int cameraIndex, const tracker::TrackerOutput &output) {
  rotationConsistency->compareCamera(cameraIndex, output);
  imuStillness->addCamera(output);
  // The pair's matches are camera 0's.
  if (cameraIndex == 0) swappedCameras->addFrame(output.stereoMatches);
}

void SessionDiagnostics::finishFrame(double t, bool visualSectionRan, bool init,
                                     int trackedFeatures,
                                     const tracker::StereoMatchCounts &stereoMatches,
                                     const VisualUpdateOutcomes &outcomes) {
  initDiagnosis->addFrame(t, visualSectionRan, init, trackedFeatures, stereoMatches, outcomes);
}

}  // namespace odometry
