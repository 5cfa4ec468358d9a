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
constexpr double FIT_NOISE = 0.03 * DEGREE;
// The bias of a poor gyroscope, which may be in a turn before the bias is known.
constexpr double POOR_BIAS = 3.0 * DEGREE;  // per second
// How far the camera clock's offset that the turns showed may be off.
constexpr double CLOCK_TIMING = 0.005;  // s
// A cause names itself only where it leaves at most CLEARLY_BETTER_SHARE of the calibration's
// misfit: the rotation of other IMU axes, of the turns' misfit through imuToCamera, whether at the
// offset of the camera's clock or at any other (a cause's turn that fits the tracks with a
// translation, of the gyroscope's turn's misfit: TurnWithTranslation).
// The inverse of imuToCamera is one rotation too, and a rotation fitted to the turns fits their
// noise besides: the inverse is named rather than other IMU axes where it leaves at most this
// many times the fitted rotation's misfit.
constexpr double AS_GOOD = 1.25;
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
  record.mistake = causeOf(frames, imuToCamera);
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
      angleRatio(frames), record.mistake);
  frames.clear();
}

const char *RotationConsistency::causeOf(const std::deque<TurningFrame> &frames,
                                         const Eigen::Matrix3d &imuToCamera) {
  std::size_t agreeingInverted = 0, agreeingInDegrees = 0, posed = 0;
  for (const TurningFrame &frame : frames) {
    agreeingInverted += frame.agreesInverted;
    agreeingInDegrees += frame.agreesInDegrees;
    posed += frame.posed;
  }
  const double needed = DISAGREEING_SHARE * double(frames.size());
  if (double(agreeingInDegrees) >= needed && angleRatio(frames) >= DEGREES_RATIO) {
    return IN_DEGREES;
  }
  // A mistake is named at the camera clock's offset the turns have shown, and not before: a
  // rotation that fits far better at another offset is one seen at the wrong offset.
  if (fitBetterAtAnotherOffset(frames)) return nullptr;

  // Misfits summed over the frames, as the fits' noise in single frames of small turns averages
  // out. The rotation that best maps the gyroscope's turns onto the camera's, in least squares.
  Eigen::Matrix3d products = Eigen::Matrix3d::Zero();
  for (const TurningFrame &frame : frames) {
    products += frame.cameraTurn * frame.gyroscopeTurn.transpose();
  }
  const Eigen::Matrix3d rotation = util::nearestRotation(products);
  double rotationMisfit = 0.0, calibrationMisfit = 0.0, inverseMisfit = 0.0;
  ClockMisfits clockMisfits;
  clockMisfits.fill(0.0);
  for (const TurningFrame &frame : frames) {
    rotationMisfit += (frame.cameraTurn - rotation * frame.gyroscopeTurn).norm();
    calibrationMisfit += (frame.cameraTurn - frame.gyroscopeTurn).norm();
    inverseMisfit += (frame.cameraTurn - imuToCamera.transpose() * frame.imuTurn).norm();
    for (std::size_t k = 0; k < clockMisfits.size(); ++k) clockMisfits[k] += frame.clockMisfits[k];
  }
  // A camera clock's offset may act on the turns as a fixed rotation does (the inverse is one
  // too): the best of imuToCamera's misfits at any offset.
  const double clockMisfit =
      std::min(calibrationMisfit, *std::min_element(clockMisfits.begin(), clockMisfits.end()));
  // Frames that agree with the inverse name it unless a clock offset fits the turns as well.
  if (double(agreeingInverted) >= needed) return inverseMisfit < clockMisfit ? INVERSE : nullptr;
  // Other axes leave less than half that misfit, with the fits' noise added to both: misfits
  // within the noise are as good as none, so the turns must disagree well beyond it.
  const double noise = FIT_NOISE * double(frames.size());
  if (rotationMisfit + noise > CLEARLY_BETTER_SHARE * (clockMisfit + noise)) return nullptr;
  // The pose fits of small turns, near their noise, agree with the inverse in fewer frames than
  // are needed, but their summed misfits tell it. The rotation-only fits of mono frames mix in
  // the parallax of the translation, and their frames tell the inverse by their tracks (above).
  if (double(posed) >= needed && inverseMisfit <= AS_GOOD * rotationMisfit) return INVERSE;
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
  const double judged = rotationMisfit(judgedSquares, judgedProducts) + noise;
  return best + noise < CLEARLY_BETTER_SHARE * CLEARLY_BETTER_SHARE * judged;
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
