#include "odometry/backend/diagnostics/clock_offset_check.hpp"

#include <cmath>

#include "odometry/backend/diagnostics/camera_turn.hpp"
#include "tracker/tracker.hpp"

namespace odometry {
namespace {

// Estimates this close show the same offset; an offset this close to the placed one is it.
constexpr double AGREEMENT = 0.005;  // s
// The estimate moves little from frame to frame: it is judged this often.
constexpr double JUDGING_INTERVAL = 0.1;  // s

// As printed to the millisecond, without a sign on zero.
double milliseconds(double seconds) {
  return std::round(seconds * 1000.0) / 1000.0 + 0.0;
}

}  // namespace

ClockOffsetCheck::ClockOffsetCheck(double configuredShift) : configuredShift(configuredShift) {}

void ClockOffsetCheck::addFrame(double frameTime, double shift,
                                const tracker::TrackerOutput &output) {
  filterShift = shift;
  if (!(output.dt > 0.0)) return;
  // Frame times as imuToCameraShiftSeconds alone places them, so that the filter's estimate may
  // move while the turns are summed.
  const double to = frameTime + shift;
  const double from = to - output.dt;
  if (output.poseRotation.inliers >= MIN_FIT_INLIERS) {
    estimator.addFrame(from, to, cameraTurn(output.poseRotation.previousToCurrent), true);
  } else if (output.rotation.inliers >= MIN_FIT_INLIERS) {
    estimator.addFrame(from, to, cameraTurn(output.rotation.previousToCurrent), false);
  }
}

void ClockOffsetCheck::update(const GyroscopeTurn &gyroscope) {
  if (!estimator.update(gyroscope)) return;
  const double time = estimator.takenUntil();
  if (time < judgedAt + JUDGING_INTERVAL) return;
  judgedAt = time;
  judge(time, estimator.estimate(filterShift));
}

void ClockOffsetCheck::judge(double time, const ClockOffsetEstimator::Estimate &estimate) {
  const double beyond = estimate.offset - filterShift;
  const bool shows = estimate.resolved && estimate.uncertainty <= RESOLUTION &&
                     (std::abs(beyond) <= AGREEMENT || estimate.misfitRatio >= MISFIT_RATIO);
  if (!shows) {
    showing = false;
    return;
  }
  // The estimates are of the offset from imuToCameraShiftSeconds alone, which the filter's
  // estimate does not move.
  if (!showing || std::abs(estimate.offset - shown) > AGREEMENT) {
    showing = true;
    shown = estimate.offset;
    shownSince = time;
    return;
  }
  if (time - shownSince < SHOWN_SECONDS) return;
  judged = std::abs(beyond) <= AGREEMENT ? 0.0 : beyond;
  if (std::abs(beyond) <= LARGEST_HELD_OFFSET) return;
  const double offset = milliseconds(configuredShift + estimate.offset);
  if (std::abs(estimate.offset) <= AGREEMENT) {
    // The setting is right: the filter's estimate strayed from it.
    warning.warn(
        "frame times are %.3f s off the IMU's clock (camera time minus IMU time, where the "
        "camera's turns match the gyroscope's), as imuToCameraShiftSeconds (%g s) gives them, but "
        "the filter's estimate moves them by %.3f s: set estimateImuCameraTimeShift to "
        "false, or noiseInitialSFT smaller",
        offset, configuredShift, milliseconds(filterShift));
    return;
  }
  warning.warn(
      "frame times are %.3f s off the IMU's clock (camera time minus IMU time, where the camera's "
      "turns match the gyroscope's), of which imuToCameraShiftSeconds (%g s) and the filter's "
      "estimate (%.3f s) take up %.3f s: set imuToCameraShiftSeconds to %.3f",
      offset, configuredShift, milliseconds(filterShift),
      milliseconds(configuredShift + filterShift), offset);
}

}  // namespace odometry
