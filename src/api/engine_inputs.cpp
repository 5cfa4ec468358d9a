// Inputs that do not go through the tracker: GNSS fixes, triggers and poses from outside.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include "api/engine.hpp"
#include "api/gnss_json.hpp"
#include "api/internal/conversions.hpp"
#include "api/internal/pose_history_log.hpp"
#include "odometry/backend/gnss_local_frame.hpp"
#include "odometry/backend/odometry_driver.hpp"
#include "recorder/recorder.hpp"

namespace api {
namespace {

// A pose that carries a position only.
quilvane::Pose positionPose(double time, const Eigen::Vector3d &position) {
  quilvane::Pose pose;
  pose.time = time;
  pose.position = toVector3d(position);
  pose.orientation = {0, 0, 0, 0};
  return pose;
}

bool isCameraPoseHistory(PoseHistory kind) {
  return kind == PoseHistory::EXTERNAL_CAMERA_A || kind == PoseHistory::EXTERNAL_CAMERA_B ||
         kind == PoseHistory::EXTERNAL_CAMERA_C;
}

}  // namespace

void InternalAPIImplementation::appendPose(PoseHistory kind, const quilvane::Pose &pose) {
  refuseInsideJob("a pose history input");
  std::lock_guard<std::mutex> lock(mutex);
  poseHistories[kind].append(isCameraPoseHistory(kind) ? cameraPoseAsImuPose(pose) : pose);
}

quilvane::Pose InternalAPIImplementation::cameraPoseAsImuPose(quilvane::Pose pose) const {
  yUpCameraPoseToImuPose(pose, parameters.calibration.cameras.at(0));
  return pose;
}

void InternalAPIImplementation::addGnss(double t, const quilvane::WgsCoordinates &coordinates,
                                        const quilvane::Matrix3d &covariance) {
  refuseInsideJob("addGnss");
  const std::optional<Eigen::Vector3d> local = localGnssPosition(t, coordinates, covariance);
  if (local) takeGnss(t, coordinates, covariance, *local);
}

std::optional<Eigen::Vector3d> InternalAPIImplementation::localGnssPosition(
    double t, const quilvane::WgsCoordinates &coordinates, const quilvane::Matrix3d &covariance) {
  if (!std::isfinite(t)) {
    nonFiniteGnssTime.warn("dropping GNSS fixes with a non-finite time");
    return std::nullopt;
  }
  const Eigen::Vector3d local =
      gnssLocalFrame->toLocal(coordinates, gnssHorizontalAccuracy(covariance), -1);
  // The local frame refused the fix (with a warning).
  if (!local.allFinite()) return std::nullopt;
  return local;
}

void InternalAPIImplementation::takeGnss(double t, const quilvane::WgsCoordinates &coordinates,
                                         const quilvane::Matrix3d &covariance,
                                         const Eigen::Vector3d &local) {
  if (recorder) recorder->addGps(t, coordinates, covariance, gnssHorizontalAccuracy(covariance));
  bool fuse = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    fuse = parameters.odometry.useGnss && !parameters.recordingOnly;
  }
  if (fuse) {
    const Eigen::Matrix3d enuCovariance = fromRows(covariance);
    if (!withDriver([&](odometry::OdometryDriver &d) { d.addGnss(t, local, enuCovariance); })) {
      warnAfterTeardown("input after GL cleanup: GNSS fix");
    }
  }
  appendPose(PoseHistory::GPS, positionPose(t, local));
}

void InternalAPIImplementation::addGnssJson(const std::string &json) {
  refuseInsideJob("addGnssJson");
  const std::vector<GnssFix> fixes = parseGnssJson(json);
  // A line without a fix is kept once as it is. A line with a fix is kept as it is once for
  // each fix key it lacks, which keeps the kind of its fix in the recording, but only when
  // every fix it carries was taken: nothing dropped is recorded. So every fix is converted
  // (the first accepted one sets the local origin) before anything is recorded.
  if (fixes.empty()) {
    if (recorder) recorder->addJsonString(json);
    return;
  }
  std::vector<std::optional<Eigen::Vector3d>> localPositions;
  for (const GnssFix &fix : fixes) {
    localPositions.push_back(localGnssPosition(fix.time, fix.coordinates, fix.covariance));
  }
  const bool everyFixTaken =
      std::all_of(localPositions.begin(), localPositions.end(),
                  [](const std::optional<Eigen::Vector3d> &local) { return local.has_value(); });
  std::size_t next = 0;
  for (const char *key : GNSS_FIX_KEYS) {
    if (next < fixes.size() && std::strcmp(fixes[next].key, key) == 0) {
      const GnssFix &fix = fixes[next];
      if (localPositions[next]) {
        takeGnss(fix.time, fix.coordinates, fix.covariance, *localPositions[next]);
      }
      ++next;
    } else if (recorder && everyFixTaken) {
      recorder->addJsonString(json);
    }
  }
}

void InternalAPIImplementation::addTrigger(double t, int tag) {
  if (!std::isfinite(t)) {
    nonFiniteTriggerTime.warn("dropping triggers with a non-finite time");
    return;
  }
  if (recorder) recorder->addJson({{"time", t}, {"trigger", {{"tag", tag}}}});
  if (parameters.recordingOnly) return;
  if (!withDriver([&](odometry::OdometryDriver &d) { d.addTrigger(t, tag); })) {
    warnAfterTeardown("input after GL cleanup: trigger");
  }
}

void InternalAPIImplementation::setPoseHistory(PoseHistory kind,
                                               const std::vector<quilvane::Pose> &poses) {
  refuseInsideJob("setPoseHistory");
  std::vector<quilvane::Pose> history = poses;
  std::lock_guard<std::mutex> lock(mutex);
  if (isCameraPoseHistory(kind)) {
    for (quilvane::Pose &pose : history) pose = cameraPoseAsImuPose(pose);
  }
  poseHistories[kind] = PoseHistoryLog(std::move(history));
}

void InternalAPIImplementation::setGnssHistory(PoseHistory kind,
                                               const std::vector<GnssHistoryEntry> &entries) {
  refuseInsideJob("setGnssHistory");
  if (kind != PoseHistory::GPS && kind != PoseHistory::RTK_GPS) return;
  std::vector<quilvane::Pose> history;
  history.reserve(entries.size());
  for (const GnssHistoryEntry &entry : entries) {
    // Skipped before the conversion, whose first accepted fix becomes the origin.
    if (!std::isfinite(entry.time)) continue;
    const double accuracy = gnssHorizontalAccuracy(entry.covariance);
    const Eigen::Vector3d local = gnssLocalFrame->toLocal(entry.coordinates, accuracy, -1);
    // A refused fix has no position to show.
    if (local.allFinite()) history.push_back(positionPose(entry.time, local));
  }
  std::lock_guard<std::mutex> lock(mutex);
  poseHistories[kind] = PoseHistoryLog(std::move(history));
}

void InternalAPIImplementation::addExternalPose(quilvane::Pose pose) {
  // Recorded once appendPose has taken it: a refused call leaves nothing behind.
  appendPose(PoseHistory::EXTERNAL, pose);
  if (recorder) recorder->addPose("ARKit", pose);
}

void InternalAPIImplementation::addExternalCameraPoseA(quilvane::Pose pose) {
  appendPose(PoseHistory::EXTERNAL_CAMERA_A, pose);
}

void InternalAPIImplementation::addExternalCameraPoseB(quilvane::Pose pose) {
  appendPose(PoseHistory::EXTERNAL_CAMERA_B, pose);
}

}  // namespace api
