#include "odometry/backend/diagnostics/rotation_consistency.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <Eigen/Geometry>

#include "commandline/parameters.hpp"
#include "odometry/backend/diagnostics/camera_turn.hpp"
#include "odometry/backend/diagnostics/gyroscope_turn.hpp"
#include "tracker/tracker.hpp"
#include "util/geometry.hpp"
#include "util/logging.hpp"
#include "util/statistics.hpp"

namespace odometry {
namespace {

constexpr double DEGREE = M_PI / 180.0;
// The turns a frame needs to be compared. The pose fit of stereo tracks is accurate to a few
// hundredths of a degree, so once the gyroscope's bias is known a tenth of a degree tells the
// axes apart; before, the bias adds its share, up to POOR_BIAS: then a turn at least 13 times as
// fast, whatever the frame rate. The rotation-only fit takes the camera's translation for turning
// too (up to a degree per frame at walking pace, all of its turn for a camera that orbits a near
// target), but where it disagrees the tracks are asked whether the gyroscope's turn with a
// translation explains them: then a degree, over as many frames as the rig takes to turn so far.
constexpr double SMALL_TURN = 0.1 * DEGREE;
constexpr double LARGE_RATE = 40.0 * DEGREE;  // per second
constexpr double TESTED_TURN = 1.0 * DEGREE;
// The tracks of a mono camera are followed over frames until the rig turns so far (above), at
// most this long: a slower turn does not tell its mimics apart.
constexpr double LONGEST_CHAIN = 0.5;  // s
// A camera turn the fits tell from their noise, so that the ratio of the angles means something.
constexpr double SEEN_TURN = 0.05 * DEGREE;
// Turns agree when they differ by less than this share of the gyroscope's, plus the fits' noise.
// The mistakes looked for are far outside: axes a right angle apart differ by 1.4 times the
// angle, angles 57 times apart by 56 times.
constexpr double AGREEING_SHARE = 0.5;
constexpr double FIT_NOISE = TurnMismatchCause::FIT_NOISE;
constexpr double DEGREES_PER_RADIAN = TurnMismatchCause::DEGREES_PER_RADIAN;
// The bias of a poor gyroscope, which may be in a turn before the bias is known.
constexpr double POOR_BIAS = 3.0 * DEGREE;  // per second
// How far the camera clock's offset that the turns showed may be off.
constexpr double CLOCK_TIMING = 0.005;  // s
// Most of the turning frames of this long must disagree, and there must be enough of them.
constexpr double WINDOW_SECONDS = 3.0;
constexpr std::size_t MIN_TURNING_FRAMES = 10;
constexpr double DISAGREEING_SHARE = TurnMismatchCause::DISAGREEING_SHARE;

// The distance of p from the segment from a to b.
double distanceToSegment(const Eigen::Vector3d &p, const Eigen::Vector3d &a,
                         const Eigen::Vector3d &b) {
  const Eigen::Vector3d along = b - a;
  const double length = along.squaredNorm();
  const double share = length > 0.0 ? std::clamp((p - a).dot(along) / length, 0.0, 1.0) : 0.0;
  return (p - a - share * along).norm();
}

}  // namespace

RotationConsistency::RotationConsistency(const Parameters &parameters) : parameters(parameters) {}

bool RotationConsistency::mistakeNamed() const {
  for (const auto &entry : cameras) {
    if (entry.second.mistake) return true;
  }
  return false;
}

bool RotationConsistency::wantsTracks(int cameraIndex) const {
  if (parameters.tracker.useStereo && cameraIndex == 0) return false;
  const auto record = cameras.find(cameraIndex);
  return record == cameras.end() || !record->second.mistake;
}

void RotationConsistency::addCamera(int cameraIndex, double frameTime,
                                    const tracker::TrackerOutput &output,
                                    const GyroscopeTurn &gyroscope) {
  const bool rotationFitted = output.rotation.inliers >= MIN_FIT_INLIERS;
  const bool poseFitted = output.poseRotation.inliers >= MIN_FIT_INLIERS;
  if ((!rotationFitted && !poseFitted) || !(output.dt > 0.0)) return;
  CameraRecord &record = cameras[cameraIndex];
  if (record.mistake) return;
  if (wantsTracks(cameraIndex) && output.rotationInliers.size() >= MIN_FIT_INLIERS) {
    record.chain.add(frameTime - output.dt, frameTime, output.rotationInliers,
                     output.rotation.previousToCurrent);
    holdChained(cameraIndex, record.chain, gyroscope);
    return;
  }
  held.push_back({cameraIndex,
                  frameTime - output.dt,
                  frameTime,
                  cameraTurn(output.rotation.previousToCurrent),
                  cameraTurn(output.poseRotation.previousToCurrent),
                  rotationFitted,
                  poseFitted,
                  {}});
}

void RotationConsistency::holdChained(int cameraIndex, TrackChain &chain,
                                      const GyroscopeTurn &gyroscope) {
  const std::vector<tracker::TrackRays> &tracks = chain.tracks();
  if (tracks.size() < MIN_FIT_INLIERS) {
    chain.restart();
    return;
  }
  // Where the camera's clock is found off the IMU's, the comparison takes the turn it shows.
  const double turned = gyroscope.turn(chain.from(), chain.to()).norm();
  if (turned < TESTED_TURN) {
    if (chain.to() - chain.from() >= LONGEST_CHAIN) chain.restart();
    return;
  }
  held.push_back({cameraIndex,
                  chain.from(),
                  chain.to(),
                  cameraTurn(chain.fittedRotation()),
                  Eigen::Vector3d::Zero(),
                  true,
                  false,
                  {}});
  if (!spareTracks.empty()) {
    held.back().tracks.swap(spareTracks.back());
    spareTracks.pop_back();
  }
  held.back().tracks.assign(tracks.begin(), tracks.end());
  chain.restart();
}

void RotationConsistency::update(const GyroscopeTurn &gyroscope, double clockOffset) {
  constexpr double GRID_REACH = ClockOffsetEstimator::GRID_REACH;
  while (!held.empty() && gyroscope.covers(held.front().to + GRID_REACH)) {
    const HeldFrame &frame = held.front();
    if (gyroscope.spans(frame.from - GRID_REACH, frame.to + GRID_REACH)) {
      compare(frame, gyroscope, clockOffset);
    }
    if (frame.tracks.capacity() > 0) spareTracks.push_back(std::move(held.front().tracks));
    held.pop_front();
  }
}

void RotationConsistency::compare(const HeldFrame &frame, const GyroscopeTurn &gyroscope,
                                  double clockOffset) {
  CameraRecord &record = cameras[frame.cameraIndex];
  if (record.mistake) return;
  const Eigen::Matrix3d imuToCamera =
      parameters.calibration.cameras.at(frame.cameraIndex).imuToCamera.topLeftCorner<3, 3>();
  const Eigen::Vector3d imuTurn = gyroscope.turn(frame.from - clockOffset, frame.to - clockOffset);
  const Eigen::Vector3d gyroscopeTurn = imuToCamera * imuTurn;
  const bool accurate = frame.poseFitted && gyroscope.biasKnown();
  const double neededTurn = accurate           ? SMALL_TURN
                            : frame.poseFitted ? LARGE_RATE * (frame.to - frame.from)
                                               : TESTED_TURN;
  if (gyroscopeTurn.norm() < neededTurn) return;
  // The pose fit is the more accurate where there is one.
  const Eigen::Vector3d &turn = frame.poseFitted ? frame.poseTurn : frame.rotationTurn;
  if (turn.norm() < SEEN_TURN) return;

  // Either fit may agree: the rotation-only fit holds where a wrong stereo calibration spoils the
  // pose fit.
  const auto agrees = [&](const Eigen::Vector3d &expected) {
    const double tolerance = AGREEING_SHARE * expected.norm() + FIT_NOISE;
    return (frame.rotationFitted && (frame.rotationTurn - expected).norm() <= tolerance) ||
           (frame.poseFitted && (frame.poseTurn - expected).norm() <= tolerance);
  };
  TurningFrame turning{frame.to,
                       agrees(gyroscopeTurn),
                       agrees(imuToCamera.transpose() * imuTurn),
                       agrees(gyroscopeTurn / DEGREES_PER_RADIAN),
                       frame.poseFitted,
                       turn,
                       gyroscopeTurn,
                       imuTurn,
                       {},
                       {}};
  if (!turning.agrees && !frame.poseFitted) {
    // Without the tracks the disagreement may be the parallax of a translation.
    if (frame.tracks.empty()) return;
    const TranslationVerdict verdict = askTracks(frame, gyroscope, imuToCamera, clockOffset);
    if (verdict.explained) return;
    turning.agreesInverted = turning.agreesInverted || verdict.inverseExplains;
    turning.agreesInDegrees = turning.agreesInDegrees || verdict.degreesExplain;
  }
  // Within a step the turn moves nearly along the line between the turns at its ends.
  constexpr int OFFSET_COUNT = ClockOffsetEstimator::OFFSET_COUNT;
  std::array<Eigen::Vector3d, OFFSET_COUNT> shiftedTurns;
  gyroscope.shiftedTurns(frame.from, frame.to, -ClockOffsetEstimator::GRID_REACH,
                         ClockOffsetEstimator::OFFSET_STEP, OFFSET_COUNT, shiftedTurns.data());
  for (int k = 0; k < OFFSET_COUNT; ++k) turning.shiftedImuTurns[k] = shiftedTurns[k].cast<float>();
  for (int k = 0; k + 1 < OFFSET_COUNT; ++k) {
    turning.clockMisfits[k] =
        distanceToSegment(turn, imuToCamera * shiftedTurns[k], imuToCamera * shiftedTurns[k + 1]);
  }
  record.frames.push_back(turning);
  judge(frame.cameraIndex, frame.to, record);
}

RotationConsistency::TranslationVerdict RotationConsistency::askTracks(
    const HeldFrame &frame, const GyroscopeTurn &gyroscope, const Eigen::Matrix3d &imuToCamera,
    double clockOffset) {
  withTranslation.startFrame(frame.tracks);
  const double from = frame.from - clockOffset, to = frame.to - clockOffset;
  const Eigen::Vector3d imuTurn = gyroscope.turn(from, to);
  const double bias = gyroscope.biasKnown() ? 0.0 : POOR_BIAS * (to - from);
  // The turn of an interval shifted by as much as the clock offset may be off.
  const Eigen::Vector3d shift = CLOCK_TIMING * (gyroscope.rate(to) - gyroscope.rate(from));
  const auto fit = [&](const Eigen::Matrix3d &toCamera, double scale) {
    return withTranslation.fit(scale * toCamera * imuTurn, scale * toCamera * shift,
                               FIT_NOISE + scale * bias);
  };
  const TurnWithTranslation::Fit gyroscopeFit = fit(imuToCamera, 1.0);
  if (gyroscopeFit.explains) return {true, false, false};
  // A cause is named where its turn fits, and clearly better than the gyroscope's.
  return {false, fit(imuToCamera.transpose(), 1.0).clearlyBetterThan(gyroscopeFit),
          fit(imuToCamera, 1.0 / DEGREES_PER_RADIAN).clearlyBetterThan(gyroscopeFit)};
}

void RotationConsistency::judge(int cameraIndex, double time, CameraRecord &record) {
  std::deque<TurningFrame> &frames = record.frames;
  while (frames.front().t < time - WINDOW_SECONDS) frames.pop_front();
  const double count = double(frames.size());
  if (frames.size() < MIN_TURNING_FRAMES) return;
  std::size_t disagreeing = 0;
  for (const TurningFrame &frame : frames) disagreeing += !frame.agrees;
  if (double(disagreeing) < DISAGREEING_SHARE * count) return;
  const Eigen::Matrix3d imuToCamera =
      parameters.calibration.cameras.at(cameraIndex).imuToCamera.topLeftCorner<3, 3>();
  record.mistake = TurnMismatchCause::of(frames, imuToCamera);
  if (!record.mistake) return;

  std::vector<double> axisAngles;
  axisAngles.reserve(frames.size());
  for (const TurningFrame &frame : frames) {
    axisAngles.push_back(axisAngleBetween(frame.cameraTurn, frame.gyroscopeTurn));
  }
  util::logWarn(
      "camera %d turns otherwise than the gyroscope says through its imuToCamera, in %zu of %zu "
      "turning frames over %g s: rotation axes %.0f degrees apart (median), gyroscope angles "
      "%.3g times the camera's: %s",
      cameraIndex, disagreeing, frames.size(), WINDOW_SECONDS,
      util::medianInPlace(axisAngles.data(), axisAngles.data() + axisAngles.size()) / DEGREE,
      TurnMismatchCause::angleRatio(frames), record.mistake);
  frames.clear();
}

}  // namespace odometry
