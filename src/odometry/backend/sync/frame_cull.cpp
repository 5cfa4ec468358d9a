#include "odometry/backend/sync/frame_cull.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "commandline/parameters.hpp"
#include "odometry/backend/sync/imu_sample_order.hpp"
#include "odometry/backend/sync/processing_point.hpp"
#include "util/logging.hpp"

namespace odometry {
namespace {

// Frames without a due gyroscope sample, before the current pause, that make the IMU's samples
// count as coming in bursts: such an IMU has paused before, while a steady IMU that stops has
// not, apart from the odd frame that a thread gives between two samples.
constexpr int MIN_FRAMES_BEFORE_A_PAUSE = 2;

}  // namespace

FrameCull::FrameCull(const OdometryParameters &parameters, const ImuSampleOrder &imu,
                     FrameQueue &frames, const ProcessingPoint &processing)
    : parameters(parameters), imu(imu), frames(frames), processing(processing) {}

void FrameCull::gyroscopeCame() {
  gyroscopeBetweenFrames.gyroscopeCame();
  gapTold = false;
}

void FrameCull::frameAdmitted() {
  gyroscopeBetweenFrames.frameCame(frames.sincePreviousFrame(), imu.meanGyroscopeInterval());
}

void FrameCull::cull() {
  if (frames.size() < 2) return;
  warn(frames.keepEverySecond());
}

void FrameCull::queueEmptied() {
  droppedSinceEmpty = 0;
  culledFrames.reset();
}

// In a gap of the IMU samples no gyroscope sample comes while the frames do. A gap is told once,
// however many culls it causes, and its later culls do not add to the doubling count, so that the
// next gap is told too. Until its bursts show, an IMU whose samples come in bursts makes a gap of
// each pause; those are told only as the dropped frames double.
void FrameCull::warn(const FrameQueue::Waiting &waiting) {
  const unsigned bound = parameters.sampleSyncFrameBufferSize;
  const std::size_t dropped = waiting.count / 2;
  const std::size_t framesSinceGyroscope = gyroscopeBetweenFrames.framesSinceLastSample();
  const bool imuLags = imu.empty() || imu.latestGyroscopeTime() < waiting.newest;
  // Bursts: at least half of the waiting frames came without a due gyroscope sample, and some of
  // those came before the current pause. A steady IMU that stops shows such frames only since it
  // stopped.
  const int withoutGyroscope = gyroscopeBetweenFrames.withoutADueSampleAmong(waiting.count);
  const int sinceLastGyroscope = std::max(int(framesSinceGyroscope) - 1, 0);
  const bool inBursts = imuLags && 2 * std::size_t(withoutGyroscope) >= waiting.count &&
                        withoutGyroscope - sinceLastGyroscope >= MIN_FRAMES_BEFORE_A_PAUSE;
  if (!inBursts && !std::isnan(imu.firstGyroscopeTime()) &&
      imu.latestGyroscopeTime() < waiting.newest && 2 * framesSinceGyroscope >= waiting.count) {
    if (gapTold || !dueAfterDropping(dropped)) return;
    gapTold = true;
    util::logWarn(
        "%zu frames (from %.3f s) wait for IMU samples of their time, as many as "
        "sampleSyncFrameBufferSize (%u), and no gyroscope sample came with the last "
        "%zu frames (the newest at %.3f s): a gap in the IMU samples. Dropped %zu of "
        "them, and every second frame while the gap lasts",
        waiting.count, waiting.oldest, bound, framesSinceGyroscope, imu.latestGyroscopeTime(),
        dropped);
    return;
  }
  if (!dueAfterDropping(dropped)) return;
  if (inBursts) {
    util::logWarn(
        "%zu frames (from %.3f s) wait for IMU samples of their time (%s), as many as "
        "sampleSyncFrameBufferSize (%u): dropped %zu of them. The gyroscope samples reach the "
        "engine late, in bursts: %d of the last %zu frames came without one since the frame "
        "before. Give each IMU sample as soon as it comes (from a thread that is not held "
        "up), or let as many frames wait (sampleSyncFrameBufferSize, at most 30)",
        waiting.count, waiting.oldest, newestGyroscopeSample(waiting.newest).c_str(), bound,
        dropped, withoutGyroscope, waiting.count);
  } else if (imuLags) {
    util::logWarn(
        "%zu frames (from %.3f s) wait for IMU samples of their time (%s), as many as "
        "sampleSyncFrameBufferSize (%u): dropped %zu of them. The IMU samples reach the "
        "engine that much after the frames of their time, or the frame times run ahead of "
        "the IMU's clock: give each IMU sample as soon as it comes, or let as many frames "
        "wait (sampleSyncFrameBufferSize, at most 30); where the frame times are on another "
        "clock, set imuToCameraShiftSeconds",
        waiting.count, waiting.oldest, newestGyroscopeSample(waiting.newest).c_str(), bound,
        dropped);
  } else {
    util::logWarn(
        "%zu frames (from %.3f s) wait for the processing (%s), as many as "
        "sampleSyncFrameBufferSize (%u): dropped %zu of them. Where the processing "
        "falls behind the frames, give fewer frames or set "
        "sampleSyncSmartFrameRateLimiter: true",
        waiting.count, waiting.oldest, processing.describe().c_str(), bound, dropped);
  }
}

bool FrameCull::dueAfterDropping(std::size_t dropped) {
  droppedSinceEmpty += dropped;
  return culledFrames.due(droppedSinceEmpty);
}

// With how far it lags behind the newest frame.
std::string FrameCull::newestGyroscopeSample(double newestFrame) const {
  if (imu.empty() && std::isnan(processing.time())) return "no gyroscope sample yet";
  const double newest = imu.empty() ? processing.time() : imu.latestGyroscopeTime();
  char text[96];
  std::snprintf(text, sizeof text,
                "the newest gyroscope sample at %.3f s, %.2f s before the "
                "newest frame",
                newest, newestFrame - newest);
  return text;
}

}  // namespace odometry
