#include "odometry/backend/gnss_fusion.hpp"
#include "odometry/backend/odometry_backend_implementation.hpp"
#include "odometry/backend/tracking_status_monitor.hpp"
#include "util/geometry.hpp"
#include "util/logging.hpp"

namespace odometry {

// The record is filled from the output filter, which receives a copy of the main filter's core
// state and covariance, so that building an output never changes the main filter. Without a
// mapping module there is no map correction to apply to the copy.
void OdometryBackendImplementation::buildOutput(double t, BackendOutput &output, bool interpolate) {
  output.time = t;
  filter->getCoreStateAndCovariance(coreState, coreCovariance);
  outputFilter->setCoreStateAndCovariance(coreState, coreCovariance);
  output.setFromFilter(*outputFilter, stateIndex, fullStatePool.acquire(),
                       trailTimesPool.acquire());

  // The pose trail is the main filter's: trail pose i was inserted with state-index frame i + 1.
  const int frameCount = static_cast<int>(stateIndex.frames.size());
  for (int i = 0; i + 1 < frameCount; ++i) {
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    Eigen::Vector4d orientation = Eigen::Vector4d::Zero();
    if (slamCorrectionReady) {
      position = filter->getPoseTrailPosition(i);
      orientation = filter->getPoseTrailOrientation(i);
    }
    output.setPoseTrailPose(i, stateIndex.frames[i + 1].t, position, orientation);
  }

  if (interpolate) interpolatePose(t, output);

  output.status = static_cast<int>(trackingStatus->publicStatus());
  output.stationaryVisual = false;
  output.stationaryImu = filter->isStationary();
  if (gnssFusion) output.gnssPose = gnssFusion->alignedPose(*filter);
}

// Linear in position and spherical in orientation between the two poses around t: trail entries
// (newest first) and, newer than all of them, the current pose at the filter time. A time not
// after the oldest trail entry keeps the current pose. The trail poses are the filter's own: the
// output's trail is blank while it waits for a map correction (useSlam).
void OdometryBackendImplementation::interpolatePose(double t, BackendOutput &output) const {
  const int length = static_cast<int>(output.poseTrailLength());
  if (length == 0) return;
  double now = 0.0;
  QUILVANE_CHECK(filter->getTime(now), "src/odometry/backend:1055");

  Eigen::Vector3d newerPosition = output.position();
  Eigen::Vector4d newerOrientation = output.orientation();
  double newerTime = now;
  int i = 0;
  for (; i < length; ++i) {
    const double entryTime = output.poseTrailTime(i);
    if (t > entryTime) break;
    newerPosition = filter->getPoseTrailPosition(i);
    newerOrientation = filter->getPoseTrailOrientation(i);
    newerTime = entryTime;
  }
  if (i == length) return;

  const double olderTime = output.poseTrailTime(i);
  const Eigen::Vector3d olderPosition = filter->getPoseTrailPosition(i);
  const Eigen::Vector4d olderOrientation = filter->getPoseTrailOrientation(i);
  double alpha = t - olderTime;
  if (newerTime > olderTime) alpha /= newerTime - olderTime;
  output.setPosition(olderPosition + alpha * (newerPosition - olderPosition));
  output.setOrientation(util::slerp(olderOrientation, newerOrientation, alpha));
}

}  // namespace odometry
