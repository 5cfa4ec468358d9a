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

// In a gap of the IMU samples no gyroscope sample comes while the frames do; nor does it from a
// host whose gyroscope thread is held up. Which one it is shows only once the samples come again
// (a gap has its own line then), unless the accelerometer's samples come meanwhile: they share
// the IMU's clock, so the gyroscope's are late. The line tells what is known. It comes once for
// each pause, however many culls it causes, and its later culls do not add to the doubling count,
// so that the next pause is told too. Until its bursts show, an IMU whose samples come in bursts
// makes such a pause of each; those are told only as the dropped frames double.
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
  // The accelerometer's samples have come more than half of the way from the newest gyroscope
  // sample to the newest frame: the gyroscope's are late, not the IMU's clock.
  const double accelerometerAhead = imu.latestAccelerometerTime() - imu.latestGyroscopeTime();
  const bool gyroscopeBehind =
      imuLags && !std::isnan(imu.firstGyroscopeTime()) &&
      accelerometerAhead > 0.5 * (waiting.newest - imu.latestGyroscopeTime());
  if (!inBursts && !std::isnan(imu.firstGyroscopeTime()) &&
      imu.latestGyroscopeTime() < waiting.newest && 2 * framesSinceGyroscope >= waiting.count) {
    if (gapTold || !dueAfterDropping(dropped)) return;
    gapTold = true;
    char cause[160];
    if (gyroscopeBehind) {
      std::snprintf(cause, sizeof cause,
                    ", while the accelerometer's came up to %.3f s: the gyroscope samples reach "
                    "the engine late",
                    imu.latestAccelerometerTime());
    } else {
      std::snprintf(cause, sizeof cause, "%s",
                    ": a gap in the IMU samples, or IMU samples that reach the engine late");
    }
    util::logWarn(
        "%zu frames (from %.3f s) wait for IMU samples of their time, as many as "
        "sampleSyncFrameBufferSize (%u), and no gyroscope sample came with the last "
        "%zu frames (the newest at %.3f s)%s. Dropped %zu of them, and every second frame until "
        "they come%s",
        waiting.count, waiting.oldest, bound, framesSinceGyroscope, imu.latestGyroscopeTime(),
        cause, dropped,
        gyroscopeBehind ? ". Give each gyroscope sample as soon as it comes (from a thread that "
                          "is not held up)"
                        : "");
    return;
  }
  if (!dueAfterDropping(dropped)) return;
  if (!imuLags) {
    util::logWarn(
        "%zu frames (from %.3f s) wait for the processing (%s), as many as "
        "sampleSyncFrameBufferSize (%u): dropped %zu of them. Where the processing "
        "falls behind the frames, give fewer frames or set "
        "sampleSyncSmartFrameRateLimiter: true",
        waiting.count, waiting.oldest, processing.describe().c_str(), bound, dropped);
    return;
  }
  const char *const letThemWait = "let as many frames wait (sampleSyncFrameBufferSize, at most 30)";
  char cause[512];
  if (inBursts) {
    std::snprintf(cause, sizeof cause,
                  "The gyroscope samples reach the engine late, in bursts: %d of the last %zu "
                  "frames came without one since the frame before. Give each IMU sample as soon "
                  "as it comes (from a thread that is not held up), or %s",
                  withoutGyroscope, waiting.count, letThemWait);
  } else if (gyroscopeBehind) {
    std::snprintf(cause, sizeof cause,
                  "The gyroscope samples reach the engine that much after the frames of their "
                  "time, while the accelerometer's came up to %.3f s: give each gyroscope sample "
                  "as soon as it comes (from a thread that is not held up), or %s",
                  imu.latestAccelerometerTime(), letThemWait);
  } else if (withoutGyroscope > 0) {
    // Frames came without the gyroscope samples due between them: the samples come unsteadily,
    // as from a thread that is held up, not steadily behind as from another clock.
    std::snprintf(cause, sizeof cause,
                  "The IMU samples reach the engine that much after the frames of their time, "
                  "and unsteadily: %d of the last %zu frames came without a gyroscope sample "
                  "since the frame before. Give each IMU sample as soon as it comes (from a "
                  "thread that is not held up), or %s",
                  withoutGyroscope, waiting.count, letThemWait);
  } else {
    std::snprintf(cause, sizeof cause,
                  "The IMU samples reach the engine that much after the frames of their time, or "
                  "the frame times run ahead of the IMU's clock: give each IMU sample as soon as "
                  "it comes, or %s; where the frame times are on another clock, set "
                  "imuToCameraShiftSeconds",
                  letThemWait);
  }
  util::logWarn(
      "%zu frames (from %.3f s) wait for IMU samples of their time (%s), as many as "
      "sampleSyncFrameBufferSize (%u): dropped %zu of them. %s",
      waiting.count, waiting.oldest, newestGyroscopeSample(waiting.newest).c_str(), bound, dropped,
      cause);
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
