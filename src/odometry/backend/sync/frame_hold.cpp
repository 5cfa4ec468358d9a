#include "odometry/backend/sync/frame_hold.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "commandline/parameters.hpp"
#include "odometry/backend/sync/imu_sample_order.hpp"
#include "odometry/backend/sync/long_queue_warning.hpp"
#include "odometry/backend/sync/processing_point.hpp"

namespace odometry {
namespace {

// While no queued frame is reached, the gyroscope samples wait at least this long for a frame
// that may still come. A slow IMU waits longer, as the long-queue bound counts samples.
constexpr double HELD_SECONDS = 1.0;
// Before the first frame the IMU samples of this long wait for it, so that frames that reach the
// engine late (behind a decoder, or from a pipeline on another thread) still start a session;
// after the start, the hold for frames that come late reaches at most this. With the count below
// it bounds the memory whatever the caller does: the count holds this long at IMU rates up to
// 10 kHz, and only a faster IMU (or a clock that does not advance) holds less.
constexpr double LONGEST_HOLD_SECONDS = 10.0;
constexpr std::size_t LARGEST_HOLD = 100000;
// Frames that come later than this after the IMU samples of their time make the samples wait
// HELD_SECONDS longer than that latency. Hosts that give frames within tens of milliseconds keep
// the hold as it is.
constexpr double ADAPTED_LATENCY_SECONDS = 0.5;

// IMU times in another unit than seconds make every frame look far late: the lines then point to
// the line that told the unit instead of giving their own advice.
const char *adviceText(FrameHold::LatenessAdvice advice, const char *own) {
  return advice == FrameHold::LatenessAdvice::ImuTimesInSeconds
             ? "The IMU times are in another unit than seconds, as told above: give them in "
               "seconds"
             : own;
}

}  // namespace

FrameHold::FrameHold(const OdometryParameters &parameters, const ImuSampleOrder &imu,
                     const ProcessingPoint &processing)
    : parameters(parameters), imu(imu), processing(processing), heldSeconds(HELD_SECONDS) {}

FrameHold::Lateness FrameHold::frameCame(double frameTime) {
  Lateness lateness;
  if (parameters.visualUpdateEnabled && frameTime < processing.time()) {
    lateness.afterItsSamples = true;
    lateness.frameTime = frameTime;
    lateness.processedUpTo = processing.time();
    lateness.heldSeconds = heldSeconds;
  }
  followLatency(frameTime, lateness);
  return lateness;
}

void FrameHold::tell(const Lateness &lateness, LatenessAdvice advice) const {
  if (lateness.afterItsSamples) warnOfLateFrame(lateness, advice);
  if (lateness.beyondTheHold) warnOfFramesTooLate(lateness, advice);
}

bool FrameHold::fullBeforeTheStart() const {
  return isFull(LONGEST_HOLD_SECONDS);
}

// The samples held exceed the long-queue bound and span more than `seconds`, or exceed the
// largest hold.
bool FrameHold::isFull(double seconds) const {
  const std::size_t held = imu.size();
  if (held <= longQueueBound(parameters)) return false;
  return imu.latestGyroscopeTime() - imu.oldest().t > seconds || held > LARGEST_HOLD;
}

// The hold follows the largest latency of the frames of the last seconds of IMU time:
// HELD_SECONDS longer than it where it exceeds ADAPTED_LATENCY_SECONDS, up to the longest hold. A
// frame from before the IMU's first sample tells no latency.
void FrameHold::followLatency(double frameTime, Lateness &lateness) {
  if (std::isnan(imu.firstGyroscopeTime()) || frameTime < imu.firstGyroscopeTime()) return;
  const double latency = imu.latestGyroscopeTime() - frameTime;
  recentLatency.add(imu.latestGyroscopeTime(), latency);
  const double largest = recentLatency.largest();
  const double longest = longestHoldSeconds();
  heldSeconds =
      std::min(largest > ADAPTED_LATENCY_SECONDS ? largest + HELD_SECONDS : HELD_SECONDS, longest);
  if (latency > ADAPTED_LATENCY_SECONDS && latency + HELD_SECONDS > longest) {
    lateness.beyondTheHold = true;
    lateness.latency = latency;
    lateness.longestHoldSeconds = longest;
  }
}

void FrameHold::warnOfLateFrame(const Lateness &lateness, LatenessAdvice advice) const {
  if (lateFrame.written()) return;
  char wait[160];
  std::snprintf(wait, sizeof wait,
                "IMU samples wait for frames up to %zu samples and at least %.1f s: give each "
                "frame within that of them",
                longQueueBound(parameters), lateness.heldSeconds);
  lateFrame.warn(
      "a frame at %.3f s came after the IMU samples of its time had been processed (up to "
      "%.3f s): it rides on the next one. %s",
      lateness.frameTime, lateness.processedUpTo, adviceText(advice, wait));
}

void FrameHold::warnOfFramesTooLate(const Lateness &lateness, LatenessAdvice advice) const {
  framesTooLate.warn(
      "a frame came %.2f s after the IMU samples of its time, near or beyond the %.3g s that "
      "IMU samples wait for frames: later frames cannot be placed (before the session "
      "starts they are dropped). %s",
      lateness.latency, lateness.longestHoldSeconds,
      adviceText(advice,
                 "Give each frame sooner after its IMU samples, or the IMU samples no further "
                 "ahead of the frames"));
}

// LONGEST_HOLD_SECONDS, or the shorter time that LARGEST_HOLD samples span at the rate of the
// gyroscope samples held.
double FrameHold::longestHoldSeconds() const {
  const std::size_t held = imu.size();
  if (held < 2) return LONGEST_HOLD_SECONDS;
  const double interval =
      (imu.latestGyroscopeTime() - imu.oldest().t) / static_cast<double>(held - 1);
  return std::min(LONGEST_HOLD_SECONDS, static_cast<double>(LARGEST_HOLD - 1) * interval);
}

}  // namespace odometry
