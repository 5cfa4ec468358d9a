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
#include "util/statistics.hpp"

namespace odometry {
namespace {

constexpr double DEGREE = M_PI / 180.0;
// The turns a frame needs to be compared. The pose fit of stereo tracks is accurate to a few
// hundredths of a degree, so once the gyroscope's bias is known a tenth of a degree tells the
// axes apart; before, the bias adds its share: then two degrees. The rotation-only fit takes the
// camera's translation for turning too (up to a degree per frame at walking pace, all of its turn
// for a camera that orbits a near target), but where it disagrees the tracks are asked whether
// the gyroscope's turn with a translation explains them: then a degree.
constexpr double SMALL_TURN = 0.1 * DEGREE;
constexpr double LARGE_TURN = 2.0 * DEGREE;
constexpr double TESTED_TURN = 1.0 * DEGREE;
// A camera turn the fits tell from their noise, so that the ratio of the angles means something.
constexpr double SEEN_TURN = 0.05 * DEGREE;
// Turns agree when they differ by less than this share of the gyroscope's, plus the fits' noise.
// The mistakes looked for are far outside: axes a right angle apart differ by 1.4 times the
// angle, angles 57 times apart by 56 times.
constexpr double AGREEING_SHARE = 0.5;
constexpr double FIT_NOISE = 0.03 * DEGREE;
// The bias of a poor gyroscope, which may be in a turn before the bias is known.
constexpr double POOR_BIAS = 3.0 * DEGREE;  // per second
// How far the camera clock's offset that the turns showed may be off.
constexpr double CLOCK_TIMING = 0.005;  // s
// A cause names itself only where it leaves at most this share of the calibration's misfit: a
// cause's turn that fits with a translation, of the tracks' misfit with the gyroscope's turn;
// the rotation of other IMU axes, of the turns' misfit through imuToCamera, whether at the
// offset of the camera's clock or at any other.
constexpr double CLEARLY_BETTER = 0.5;
// Most of the turning frames of this long must disagree, and there must be enough of them.
constexpr double WINDOW_SECONDS = 3.0;
constexpr std::size_t MIN_TURNING_FRAMES = 10;
constexpr double DISAGREEING_SHARE = 0.75;
// Readings in degrees per second give angles this many times too large.
constexpr double DEGREES_PER_RADIAN = 180.0 / M_PI;
// A gyroscope's angles at least this many times the camera's are those of readings in degrees per
// second; an inverse or other axes keep their size. Halfway between the two on a log scale.
const double DEGREES_RATIO = std::sqrt(DEGREES_PER_RADIAN);

const char *const INVERSE = "is imuToCamera the IMU-to-camera transform, not camera-to-IMU?";
const char *const IN_DEGREES = "are the gyroscope readings in degrees per second?";
const char *const OTHER_AXES = "are the IMU axes those of the calibration?";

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

bool RotationConsistency::wantsTracks(int cameraIndex) const {
  if (parameters.tracker.useStereo && cameraIndex == 0) return false;
  const auto record = cameras.find(cameraIndex);
  return record == cameras.end() || !record->second.warning.written();
}

void RotationConsistency::addCamera(int cameraIndex, double frameTime,
                                    const tracker::TrackerOutput &output) {
  const bool rotationFitted = output.rotation.inliers >= MIN_FIT_INLIERS;
  const bool poseFitted = output.poseRotation.inliers >= MIN_FIT_INLIERS;
  if ((!rotationFitted && !poseFitted) || !(output.dt > 0.0)) return;
  const auto record = cameras.find(cameraIndex);
  if (record != cameras.end() && record->second.warning.written()) return;
  held.push_back({cameraIndex,
                  frameTime - output.dt,
                  frameTime,
                  cameraTurn(output.rotation.previousToCurrent),
                  cameraTurn(output.poseRotation.previousToCurrent),
                  rotationFitted,
                  poseFitted,
                  {}});
  if (!wantsTracks(cameraIndex)) return;
  if (!spareTracks.empty()) {
    held.back().tracks.swap(spareTracks.back());
    spareTracks.pop_back();
  }
  held.back().tracks.assign(output.rotationInliers.begin(), output.rotationInliers.end());
}

void RotationConsistency::update(const GyroscopeTurn &gyroscope, double clockOffset) {
  constexpr double LARGEST_OFFSET = ClockOffsetEstimator::LARGEST_OFFSET;
  while (!held.empty() && gyroscope.covers(held.front().to + LARGEST_OFFSET)) {
    const HeldFrame &frame = held.front();
    if (gyroscope.spans(frame.from - LARGEST_OFFSET, frame.to + LARGEST_OFFSET)) {
      compare(frame, gyroscope, clockOffset);
    }
    if (frame.tracks.capacity() > 0) spareTracks.push_back(std::move(held.front().tracks));
    held.pop_front();
  }
}

void RotationConsistency::compare(const HeldFrame &frame, const GyroscopeTurn &gyroscope,
                                  double clockOffset) {
  CameraRecord &record = cameras[frame.cameraIndex];
  if (record.warning.written()) return;
  const Eigen::Matrix3d imuToCamera =
      parameters.calibration.cameras.at(frame.cameraIndex).imuToCamera.topLeftCorner<3, 3>();
  const Eigen::Vector3d imuTurn = gyroscope.turn(frame.from - clockOffset, frame.to - clockOffset);
  const Eigen::Vector3d gyroscopeTurn = imuToCamera * imuTurn;
  const bool accurate = frame.poseFitted && gyroscope.biasKnown();
  const double neededTurn = accurate ? SMALL_TURN : frame.poseFitted ? LARGE_TURN : TESTED_TURN;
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
  gyroscope.shiftedTurns(frame.from, frame.to, -ClockOffsetEstimator::LARGEST_OFFSET,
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
  // A cause is named where its turn fits, and clearly better than the gyroscope's: a turn much
  // smaller than the true one fits too where a translation can mimic the difference.
  const auto namesCause = [&](const TurnWithTranslation::Fit &cause) {
    return cause.explains && cause.misfit < CLEARLY_BETTER * gyroscopeFit.misfit;
  };
  return {false, namesCause(fit(imuToCamera.transpose(), 1.0)),
          namesCause(fit(imuToCamera, 1.0 / DEGREES_PER_RADIAN))};
}

void RotationConsistency::judge(int cameraIndex, double time, CameraRecord &record) {
  std::deque<TurningFrame> &frames = record.frames;
  while (frames.front().t < time - WINDOW_SECONDS) frames.pop_front();
  const double count = double(frames.size());
  if (frames.size() < MIN_TURNING_FRAMES) return;
  std::size_t disagreeing = 0;
  for (const TurningFrame &frame : frames) disagreeing += !frame.agrees;
  if (double(disagreeing) < DISAGREEING_SHARE * count) return;
  const char *cause = causeOf(frames);
  if (!cause) return;

  std::vector<double> axisAngles;
  axisAngles.reserve(frames.size());
  for (const TurningFrame &frame : frames) {
    axisAngles.push_back(axisAngleBetween(frame.cameraTurn, frame.gyroscopeTurn));
  }
  record.warning.warn(
      "camera %d turns otherwise than the gyroscope says through its imuToCamera, in %zu of %zu "
      "turning frames over %g s: rotation axes %.0f degrees apart (median), gyroscope angles "
      "%.3g times the camera's: %s",
      cameraIndex, disagreeing, frames.size(), WINDOW_SECONDS,
      util::medianInPlace(axisAngles.data(), axisAngles.data() + axisAngles.size()) / DEGREE,
      angleRatio(frames), cause);
  frames.clear();
}

const char *RotationConsistency::causeOf(const std::deque<TurningFrame> &frames) {
  std::size_t agreeingInverted = 0, agreeingInDegrees = 0;
  for (const TurningFrame &frame : frames) {
    agreeingInverted += frame.agreesInverted;
    agreeingInDegrees += frame.agreesInDegrees;
  }
  const double needed = DISAGREEING_SHARE * double(frames.size());
  const bool largerByDegrees = angleRatio(frames) >= DEGREES_RATIO;
  if (double(agreeingInDegrees) >= needed && largerByDegrees) return IN_DEGREES;
  if (largerByDegrees) return nullptr;
  if (double(agreeingInverted) >= needed) return INVERSE;

  // Misfits summed over the frames, as the fits' noise in single frames of small turns averages
  // out. The rotation that best maps the gyroscope's turns onto the camera's, in least squares.
  Eigen::Matrix3d products = Eigen::Matrix3d::Zero();
  for (const TurningFrame &frame : frames) {
    products += frame.cameraTurn * frame.gyroscopeTurn.transpose();
  }
  const Eigen::Matrix3d rotation = util::nearestRotation(products);
  double rotationMisfit = 0.0, calibrationMisfit = 0.0;
  ClockMisfits clockMisfits;
  clockMisfits.fill(0.0);
  for (const TurningFrame &frame : frames) {
    rotationMisfit += (frame.cameraTurn - rotation * frame.gyroscopeTurn).norm();
    calibrationMisfit += (frame.cameraTurn - frame.gyroscopeTurn).norm();
    for (std::size_t k = 0; k < clockMisfits.size(); ++k) clockMisfits[k] += frame.clockMisfits[k];
  }
  const double clockMisfit =
      std::min(calibrationMisfit, *std::min_element(clockMisfits.begin(), clockMisfits.end()));
  if (rotationMisfit > CLEARLY_BETTER * calibrationMisfit) return nullptr;
  // A mistake is named at the camera clock's offset the turns have shown, and not before: a
  // rotation that fits far better at another offset is one seen at the wrong offset.
  if (fitBetterAtAnotherOffset(frames)) return nullptr;
  // A camera clock's offset may act on the turns as a fixed rotation does; misfits within the
  // fits' noise are as good as none.
  const double noise = FIT_NOISE * double(frames.size());
  if (rotationMisfit + noise > CLEARLY_BETTER * (clockMisfit + noise)) return nullptr;
  return OTHER_AXES;
}

bool RotationConsistency::fitBetterAtAnotherOffset(const std::deque<TurningFrame> &frames) {
  // In squares, the misfit of the best rotation or reflection R between turns c and g is
  // sum |c|^2 + sum |g|^2 - 2 (sum of the singular values of sum c g^T).
  constexpr int OFFSET_COUNT = ClockOffsetEstimator::OFFSET_COUNT;
  double cameraSquares = 0.0, judgedSquares = 0.0;
  Eigen::Matrix3d judgedProducts = Eigen::Matrix3d::Zero();
  std::array<double, OFFSET_COUNT> shiftedSquares;
  std::array<Eigen::Matrix3d, OFFSET_COUNT> shiftedProducts;
  shiftedSquares.fill(0.0);
  shiftedProducts.fill(Eigen::Matrix3d::Zero());
  for (const TurningFrame &frame : frames) {
    const Eigen::Vector3d &c = frame.cameraTurn;
    cameraSquares += c.squaredNorm();
    judgedSquares += frame.imuTurn.squaredNorm();
    judgedProducts += c * frame.imuTurn.transpose();
    for (int k = 0; k < OFFSET_COUNT; ++k) {
      const Eigen::Vector3d g = frame.shiftedImuTurns[k].cast<double>();
      shiftedSquares[k] += g.squaredNorm();
      shiftedProducts[k] += c * g.transpose();
    }
  }
  const auto rotationMisfit = [&](double gyroscopeSquares, const Eigen::Matrix3d &products) {
    return cameraSquares + gyroscopeSquares - 2.0 * util::nuclearNorm(products);
  };
  double best = rotationMisfit(judgedSquares, judgedProducts);
  for (int k = 0; k < OFFSET_COUNT; ++k) {
    best = std::min(best, rotationMisfit(shiftedSquares[k], shiftedProducts[k]));
  }
  const double noise = double(frames.size()) * FIT_NOISE * FIT_NOISE;
  return best + noise <
         CLEARLY_BETTER * CLEARLY_BETTER * (rotationMisfit(judgedSquares, judgedProducts) + noise);
}

double RotationConsistency::angleRatio(const std::deque<TurningFrame> &frames) {
  // The larger turns, which the fits tell best, weigh most in the ratio of the sums.
  double cameraAngles = 0.0, gyroscopeAngles = 0.0;
  for (const TurningFrame &frame : frames) {
    cameraAngles += frame.cameraTurn.norm();
    gyroscopeAngles += frame.gyroscopeTurn.norm();
  }
  return gyroscopeAngles / cameraAngles;
}

}  // namespace odometry
