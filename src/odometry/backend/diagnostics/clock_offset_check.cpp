#include "odometry/backend/diagnostics/clock_offset_check.hpp"

#include <algorithm>
#include <cmath>

#include "odometry/backend/diagnostics/camera_turn.hpp"
#include "tracker/tracker.hpp"

namespace odometry {
namespace {

// An offset this close to the placed one is it.
constexpr double AT_PLACED = 0.005;  // s
// The tracks of a mono camera are followed over frames until the rig has moved for this long
// or turned this far: the longer, the more an offset changes the gyroscope's turn over them,
// but the fewer tracks last. (The gyroscope's samples are kept for 1 s, which must hold the
// interval shifted either way.)
constexpr double LONGEST_CHAIN = 0.5;                       // s
constexpr double LARGEST_CHAIN_TURN = 10.0 * M_PI / 180.0;  // rad
// Tracks over which the rig turned less tell nothing of the offset, only the gyroscope's noise.
constexpr double SMALLEST_CHAIN_TURN = 1.0 * M_PI / 180.0;  // rad

// As printed to the millisecond, without a sign on zero.
double milliseconds(double seconds) {
  return std::round(seconds * 1000.0) / 1000.0 + 0.0;
}

}  // namespace

ClockOffsetCheck::ClockOffsetCheck(double configuredShift, const Eigen::Matrix3d &imuToCamera)
    : configuredShift(configuredShift), imuToCamera(imuToCamera) {}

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
    if (output.rotationInliers.size() >= MIN_FIT_INLIERS) chainTracks(frameTime, shift, output);
  }
}

void ClockOffsetCheck::chainTracks(double frameTime, double shift,
                                   const tracker::TrackerOutput &output) {
  chain.add(frameTime - output.dt, frameTime, output.rotationInliers,
            output.rotation.previousToCurrent);
  chainTurn = chain.frames() == 1 ? 0.0 : chainTurn;
  chainTurn += cameraTurn(output.rotation.previousToCurrent).norm();
  if (chain.tracks().size() < MIN_FIT_INLIERS) {
    chain.restart();
  } else if (chain.to() - chain.from() >= LONGEST_CHAIN || chainTurn >= LARGEST_CHAIN_TURN) {
    if (chainTurn >= SMALLEST_CHAIN_TURN) {
      const cv::Matx33f rotationOnly = chain.fittedRotation();
      Eigen::Matrix3d start;
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) start(r, c) = rotationOnly(r, c);
      }
      estimator.addTracks(chain.from() + shift, chain.to() + shift, chain.tracks(), imuToCamera,
                          turnFit.fit(chain.tracks(), start));
    }
    chain.restart();
  }
}

void ClockOffsetCheck::update(const GyroscopeTurn &gyroscope) {
  if (!estimator.update(gyroscope)) return;
  const double time = estimator.takenUntil();
  if (stretchStart == -std::numeric_limits<double>::infinity()) stretchStart = time;
  if (time >= stretchStart + STRETCH_SECONDS) closeStretch(time);
}

bool ClockOffsetCheck::shows(const ClockOffsetEstimator::Estimate &estimate) const {
  const double beyond = estimate.offset - filterShift;
  return estimate.resolved && estimate.uncertainty <= RESOLUTION &&
         (std::abs(beyond) <= AT_PLACED || estimate.misfitRatio >= MISFIT_RATIO);
}

bool ClockOffsetCheck::showsOffset() const {
  return warning.written() ||
         (!stretches.empty() && stretches.back().resolved &&
          std::abs(stretches.back().offset - filterShift) > LARGEST_HELD_OFFSET);
}

void ClockOffsetCheck::closeStretch(double time) {
  const ClockOffsetEstimator::Estimate turns = estimator.estimate(filterShift);
  const ClockOffsetEstimator::Estimate tracks = estimator.trackEstimate(filterShift);
  const bool turnsShow = shows(turns), tracksShow = shows(tracks);
  // A mono camera's rolls and tracks that show offsets apart show none: its rotation-only fits
  // may take the parallax of a translation for rolling (an orbit, a walk) as its tracks do not.
  if (turnsShow && tracksShow && std::abs(turns.offset - tracks.offset) > AGREEMENT) {
    stretches.emplace_back();
  } else {
    stretches.push_back(turnsShow ? turns : tracksShow ? tracks : ClockOffsetEstimator::Estimate());
  }
  if (stretches.size() > std::size_t(JUDGED_STRETCHES)) stretches.pop_front();
  estimator.forget();
  stretchStart = time;
  judge();
}

void ClockOffsetCheck::judge() {
  int showing = 0;
  double least = std::numeric_limits<double>::infinity(), most = -least, sum = 0.0;
  for (const ClockOffsetEstimator::Estimate &stretch : stretches) {
    if (!stretch.resolved) continue;
    ++showing;
    least = std::min(least, stretch.offset);
    most = std::max(most, stretch.offset);
    sum += stretch.offset;
  }
  if (showing < AGREEING_STRETCHES || most - least > AGREEMENT) return;
  // The estimates are of the offset from imuToCameraShiftSeconds alone, which the filter's
  // estimate does not move.
  const double shown = sum / showing;
  const double beyond = shown - filterShift;
  judged = std::abs(beyond) <= AT_PLACED ? 0.0 : beyond;
  if (std::abs(beyond) <= LARGEST_HELD_OFFSET) return;
  const double offset = milliseconds(configuredShift + shown);
  if (std::abs(shown) <= LARGEST_HELD_OFFSET) {
    // The setting alone places the frames within the held offset: the filter's estimate strayed
    // from it.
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
