#include "odometry/backend/sync/session_start.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "commandline/parameters.hpp"
#include "odometry/backend/sync/frame_hold.hpp"
#include "odometry/backend/sync/frame_queue.hpp"
#include "odometry/backend/sync/gnss_queue.hpp"
#include "odometry/backend/sync/imu_sample_order.hpp"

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

SessionStart::SessionStart(const OdometryParameters &parameters, ImuSampleOrder &imu,
                           FrameQueue &frames, GnssQueue &gnss, const FrameHold &hold)
    : parameters(parameters), imu(imu), frames(frames), gnss(gnss), hold(hold) {}

bool SessionStart::awaited() const {
  return parameters.visualUpdateEnabled && !hasStarted;
}

void SessionStart::frameGiven(double correctedTime) {
  earliestFrameTime = std::min(earliestFrameTime, correctedTime);
}

// Frames older than the first sample held are dropped: no sample before them can place them. A
// frame within one sample interval before the IMU's first sample rides on it, as a frame between
// two samples rides on the nearer.
void SessionStart::startWithTheLaterStream() {
  if (!imu.lagReached(parameters.sampleSyncLag)) return;
  const double placeable = earliestPlaceableFrameTime();
  while (!frames.empty() && frames.oldestTime() < placeable) dropOldestFrame();
  const double firstImuTime = imu.firstGyroscopeTime();
  if (droppedFrames.count > 0 && firstImuTime - droppedFrames.earliest >= NOTED_LEAD_SECONDS) {
    framesBeforeTheImu.warn(
        "dropped %zu frames of the %.2f s before the first IMU sample (%.3f s): a frame older "
        "than the IMU cannot be placed, and the odometry starts with the later of the two "
        "streams; nothing to do where the camera starts before the IMU",
        droppedFrames.count, firstImuTime - droppedFrames.earliest, firstImuTime);
  }
  if (frames.oldestReachedBy(imu.latestGyroscopeTime())) {
    dropTheImuLead();
  } else {
    dropSamplesBeyondTheHold();
  }
}

bool SessionStart::oldestFrameBeforeTheImu() const {
  return !frames.empty() && (imu.empty() || frames.oldestTime() < imu.oldest().t);
}

// Only frames older than the IMU's first sample count as the camera's lead. A later frame that no
// held sample can place came too late, and the frame hold has warned of its latency.
void SessionStart::dropOldestFrame() {
  const double t = frames.oldestTime();
  if (std::isnan(imu.firstGyroscopeTime()) || t < imu.firstGyroscopeTime()) droppedFrames.add(t);
  frames.dropOldest();
}

void SessionStart::passLeadTo(SyncedSample &step) {
  hasStarted = true;
  step.lead = std::move(lead);
  lead.clear();
}

// Frames before this time cannot be placed: those before the oldest sample held, but where
// that is the IMU's first sample, within one sample interval of it.
double SessionStart::earliestPlaceableFrameTime() {
  const double interval = imu.intervalAfterTheOldest();
  const double oldest = imu.oldest().t;
  return oldest == imu.firstGyroscopeTime() ? oldest - interval : oldest;
}

// The IMU samples before the oldest frame are dropped but the one at or before it, which may
// carry it: the filter starts there, as it would on streams that start together.
void SessionStart::dropTheImuLead() {
  // The warning counts only the samples before the earliest frame ever given. That frame may be
  // older than the oldest one waiting, when earlier frames came too late to be placed and were
  // dropped; the IMU samples from its time on had frames, so they are no lead of the IMU.
  const double firstFrameTime = std::min(frames.oldestTime(), earliestFrameTime);
  ImuSample first;
  while (imu.takeOldestBeforeTheLastUpTo(frames.oldestTime(), first)) {
    if (first.t < firstFrameTime) droppedImu.add(first.t);
    if (imu.hasAccelerometerSample()) {
      lead.push_back({first.t, first.v, imu.takeNearestAccelerometer(first.t).v});
    }
  }
  dropWhatTheGyroscopeLeftBehind();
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

// Before the first frame, samples older than the longest hold are dropped: a frame of their time
// would come later than any frame may. Those before the earliest frame ever given count as the
// IMU's lead.
void SessionStart::dropSamplesBeyondTheHold() {
  if (!hold.fullBeforeTheStart()) return;
  while (hold.fullBeforeTheStart()) {
    const double t = imu.takeOldest().t;
    if (t < earliestFrameTime) droppedImu.add(t);
  }
  dropWhatTheGyroscopeLeftBehind();
}

// Accelerometer samples before the one nearest to the oldest gyroscope sample, and fixes whose
// window closed before it, could only ever pair with dropped samples.
void SessionStart::dropWhatTheGyroscopeLeftBehind() {
  if (imu.empty()) return;
  const double t = imu.oldest().t;
  imu.dropAccelerometerBefore(t);
  droppedFixes += gnss.dropClosedBefore(t);
}

}  // namespace odometry
