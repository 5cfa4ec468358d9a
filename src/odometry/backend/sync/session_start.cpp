#include "odometry/backend/sync/session_start.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "commandline/parameters.hpp"

namespace odometry {
namespace {

// Rigs commonly start their streams up to this far apart, so a shorter lead is dropped without a
// warning.
constexpr double NOTED_LEAD_SECONDS = 0.5;

}  // namespace

void SessionStart::Drops::add(double t) {
  earliest = count == 0 ? t : std::min(earliest, t);
  ++count;
}

SessionStart::SessionStart(const OdometryParameters &parameters) : parameters(parameters) {}

bool SessionStart::awaited() const {
  return parameters.visualUpdateEnabled && !hasStarted;
}

void SessionStart::frameGiven(double correctedTime) {
  earliestFrameTime = std::min(earliestFrameTime, correctedTime);
}

// A frame within one sample interval before the IMU's first sample rides on it, as a frame
// between two samples rides on the nearer.
double SessionStart::earliestPlaceableFrameTime(double oldestImuTime, double firstImuTime,
                                                double intervalAfterTheOldest) {
  return oldestImuTime == firstImuTime ? oldestImuTime - intervalAfterTheOldest : oldestImuTime;
}

// A later frame that no held sample can place came too late, and the frame hold has warned of
// its latency.
void SessionStart::frameDropped(double t, double firstImuTime) {
  if (std::isnan(firstImuTime) || t < firstImuTime) droppedFrames.add(t);
}

void SessionStart::warnOfTheCameraLead(double firstImuTime) {
  if (droppedFrames.count > 0 && firstImuTime - droppedFrames.earliest >= NOTED_LEAD_SECONDS) {
    framesBeforeTheImu.warn(
        "dropped %zu frames of the %.2f s before the first IMU sample (%.3f s): a frame older "
        "than the IMU cannot be placed, and the odometry starts with the later of the two "
        "streams; nothing to do where the camera starts before the IMU",
        droppedFrames.count, firstImuTime - droppedFrames.earliest, firstImuTime);
  }
}

// The earliest frame ever given may be older than the oldest one waiting, when earlier frames
// came too late to be placed and were dropped; the IMU samples from its time on had frames, so
// they are no lead of the IMU.
double SessionStart::firstFrameTime(double oldestQueuedFrameTime) const {
  return std::min(oldestQueuedFrameTime, earliestFrameTime);
}

void SessionStart::imuSampleDropped(double t, double firstFrameTime) {
  if (t < firstFrameTime) droppedImu.add(t);
}

void SessionStart::warnOfTheImuLead(double firstFrameTime) {
  if (droppedImu.count > 0 && firstFrameTime - droppedImu.earliest >= NOTED_LEAD_SECONDS) {
    const std::string fixes =
        droppedFixes > 0 ? " and " + std::to_string(droppedFixes) + " GNSS fixes" : "";
    imuBeforeTheFrames.warn(
        "dropped %zu IMU samples%s of the %.2f s before the first frame (%.3f s): the odometry "
        "starts with the later of the two streams; nothing to do where the IMU starts before "
        "the camera",
        droppedImu.count, fixes.c_str(), firstFrameTime - droppedImu.earliest, firstFrameTime);
  }
}

void SessionStart::passLeadTo(SyncedSample &step) {
  hasStarted = true;
  step.lead = std::move(lead);
  lead.clear();
}

}  // namespace odometry
