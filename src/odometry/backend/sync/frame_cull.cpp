#include "odometry/backend/sync/frame_cull.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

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

// A pause of the gyroscope this long is told as it lasts, before its samples show its cause: an
// IMU that stopped would otherwise drop every second frame without a word. A host's thread is
// held up for far less.
constexpr double PAUSE_TOLD_AS_IT_LASTS = 5.0;  // s

constexpr const char *LET_THEM_WAIT =
    "let as many frames wait (sampleSyncFrameBufferSize, at most 30)";

// An IMU steadily behind the frames: late as a whole, or on another clock.
constexpr const char *EITHER_CAUSE =
    "The IMU samples reach the engine that much after the frames of their time, or the frame "
    "times run ahead of the IMU's clock: give each IMU sample as soon as it comes, or let as "
    "many frames wait (sampleSyncFrameBufferSize, at most 30); where the frame times are on "
    "another clock, set imuToCameraShiftSeconds";

// Frames came without the gyroscope samples due between them: the samples come unsteadily, as
// from a thread that is held up, not steadily behind as from another clock.
std::string unsteadyCause(int withoutGyroscope, std::size_t frames) {
  char cause[384];
  std::snprintf(cause, sizeof cause,
                "The IMU samples reach the engine that much after the frames of their time, "
                "and unsteadily: %d of the last %zu frames came without a gyroscope sample "
                "since the frame before. Give each IMU sample as soon as it comes (from a "
                "thread that is not held up), or %s",
                withoutGyroscope, frames, LET_THEM_WAIT);
  return cause;
}

}  // namespace

FrameCull::FrameCull(const OdometryParameters &parameters, const ImuSampleOrder &imu,
                     FrameQueue &frames, const ProcessingPoint &processing)
    : parameters(parameters), imu(imu), frames(frames), processing(processing) {}

void FrameCull::gyroscopeCame(double t) {
  if (untoldLag) tellLag(*untoldLag, t);
  if (untoldPause) tellPause(*untoldPause, t);
  untoldLag.reset();
  untoldPause.reset();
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
// host whose gyroscope thread is held up. Which one it is shows only once the samples come again,
// so the pause is told then, unless the accelerometer's samples come meanwhile: they share the
// IMU's clock, so the gyroscope's are late, and that is told at once. A pause is told once,
// however many culls it causes, and its later culls do not add to the doubling count, so that the
// next pause is told too. Until its bursts show, an IMU whose samples come in bursts makes such a
// pause of each; those are told only as the dropped frames double.
void FrameCull::warn(const FrameQueue::Waiting &waiting) {
  const unsigned bound = parameters.sampleSyncFrameBufferSize;
  const std::size_t dropped = waiting.count / 2;
  const std::size_t framesSinceGyroscope = gyroscopeBetweenFrames.framesSinceLastSample();
  const bool imuLags = imu.empty() || imu.latestGyroscopeTime() < waiting.newest;
  const int sinceLastGyroscope = std::max(int(framesSinceGyroscope) - 1, 0);
  // Frames that came without a due gyroscope sample since the frame before. Before the gyroscope
  // has shown its rate, any frame after the first since its only sample counts: a gyroscope
  // slower than half the frame rate is none that a rig has.
  const bool rateUnknown =
      !std::isnan(imu.firstGyroscopeTime()) && !std::isfinite(imu.meanGyroscopeInterval());
  const int withoutGyroscope = rateUnknown
                                   ? std::min(sinceLastGyroscope, int(waiting.count))
                                   : gyroscopeBetweenFrames.withoutADueSampleAmong(waiting.count);
  // Bursts: at least half of the waiting frames came without a due gyroscope sample, and some of
  // those came before the current pause. A steady IMU that stops shows such frames only since it
  // stopped.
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
    if (gapTold) {
      if (untoldPause && waiting.newest - untoldPause->lastGyroscope >= PAUSE_TOLD_AS_IT_LASTS) {
        char cause[160];
        std::snprintf(cause, sizeof cause,
                      ": none has come for %.1f s since, a gap in the IMU samples or an IMU that "
                      "stopped",
                      waiting.newest - untoldPause->lastGyroscope);
        logPause(*untoldPause, "wait", cause, "come", "");
        untoldPause.reset();
      }
      return;
    }
    if (!dueAfterDropping(dropped)) return;
    gapTold = true;
    const Pause pause{waiting.count, waiting.oldest, waiting.newest, framesSinceGyroscope,
                      imu.latestGyroscopeTime(), dropped};
    if (!gyroscopeBehind) {
      untoldPause = pause;
      return;
    }
    char cause[160];
    std::snprintf(cause, sizeof cause,
                  ", while the accelerometer's came up to %.3f s: the gyroscope samples reach "
                  "the engine late",
                  imu.latestAccelerometerTime());
    logPause(pause, "wait", cause, "come",
             ". Give each gyroscope sample as soon as it comes (from a thread that is not held "
             "up)");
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
  const Lag lag{waiting.count, waiting.oldest, newestGyroscopeSample(waiting.newest), dropped,
                imu.latestGyroscopeTime()};
  char cause[512];
  if (inBursts) {
    std::snprintf(cause, sizeof cause,
                  "The gyroscope samples reach the engine late, in bursts: %d of the last %zu "
                  "frames came without one since the frame before. Give each IMU sample as soon "
                  "as it comes (from a thread that is not held up), or %s",
                  withoutGyroscope, waiting.count, LET_THEM_WAIT);
  } else if (gyroscopeBehind) {
    std::snprintf(cause, sizeof cause,
                  "The gyroscope samples reach the engine that much after the frames of their "
                  "time, while the accelerometer's came up to %.3f s: give each gyroscope sample "
                  "as soon as it comes (from a thread that is not held up), or %s",
                  imu.latestAccelerometerTime(), LET_THEM_WAIT);
  } else if (withoutGyroscope > 0) {
    std::snprintf(cause, sizeof cause, "%s",
                  unsteadyCause(withoutGyroscope, waiting.count).c_str());
  } else if (rateUnknown) {
    // One gyroscope sample so far: whether frames come between its samples, as from a thread
    // that is held up, or the samples keep pace with the frames, as from another clock, shows
    // with the next one.
    untoldLag = lag;
    return;
  } else {
    std::snprintf(cause, sizeof cause, "%s", EITHER_CAUSE);
  }
  logLag(lag, cause);
}

// The gyroscope's second sample came at `t`: where frames came between it and the first, beyond
// the first frame and although the samples come more often than the frames, the IMU is not
// steadily behind.
void FrameCull::tellLag(const Lag &lag, double t) {
  const std::size_t between = gyroscopeBetweenFrames.framesSinceLastSample();
  if (between >= 2 && t - lag.lastGyroscope < frames.sincePreviousFrame()) {
    logLag(lag, unsteadyCause(int(between) - 1, between).c_str());
  } else {
    logLag(lag, EITHER_CAUSE);
  }
}

void FrameCull::logLag(const Lag &lag, const char *cause) {
  util::logWarn(
      "%zu frames (from %.3f s) wait for IMU samples of their time (%s), as many as "
      "sampleSyncFrameBufferSize (%u): dropped %zu of them. %s",
      lag.waiting, lag.oldestFrame, lag.newestGyroscope.c_str(),
      parameters.sampleSyncFrameBufferSize, lag.dropped, cause);
}

// The samples came again from `t`: their times had a gap where they resume more than half of the
// way from the last one before the pause to the newest frame that waited for them; otherwise they
// merely came late.
void FrameCull::tellPause(const Pause &pause, double t) {
  char cause[128];
  if (t - pause.lastGyroscope > 0.5 * (pause.newestFrame - pause.lastGyroscope)) {
    std::snprintf(cause, sizeof cause,
                  ": a gap in the IMU samples, which came again from %.3f s", t);
  } else {
    std::snprintf(cause, sizeof cause, "%s",
                  ": the IMU samples reach the engine late, as the next came without a gap in "
                  "their times");
  }
  logPause(pause, "waited", cause, "came", "");
}

void FrameCull::logPause(const Pause &pause, const char *wait, const char *cause,
                         const char *come, const char *advice) {
  util::logWarn(
      "%zu frames (from %.3f s) %s for IMU samples of their time, as many as "
      "sampleSyncFrameBufferSize (%u), and no gyroscope sample came with the last "
      "%zu frames (the newest at %.3f s)%s. Dropped %zu of them, and every second frame until "
      "they %s%s",
      pause.waiting, pause.oldestFrame, wait, parameters.sampleSyncFrameBufferSize,
      pause.framesSinceGyroscope, pause.lastGyroscope, cause, pause.dropped, come, advice);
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
