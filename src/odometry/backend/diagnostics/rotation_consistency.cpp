#include "odometry/backend/diagnostics/rotation_consistency.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <Eigen/Geometry>

#include "commandline/parameters.hpp"
#include "tracker/tracker.hpp"
#include "util/geometry.hpp"
#include "util/statistics.hpp"

namespace odometry {
namespace {

constexpr double DEGREE = M_PI / 180.0;
// A fit of fewer tracks may be of something else than the scene.
constexpr std::size_t MIN_INLIERS = 20;
// A camera turn below this between two frames is the rig at rest, as far as the bias goes.
constexpr double REST_TURN = 0.025 * DEGREE;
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
// A frame rides on the gyroscope sample nearest to its time, corrected by an estimated time
// shift: its interval may be a few milliseconds off the frame's.
constexpr double FRAME_TIMING = 0.005;  // s
// A camera clock off the IMU's shifts every frame's interval by the same time, which changes a
// turn by the offset times the change of the angular velocity over the interval. Offsets up to
// this are looked for, in steps of twice FRAME_TIMING (beyond it the odometry itself suffers more
// than this check: imuToCameraShiftSeconds is for that); the median of the last few that
// explained frames is where frames are judged. A clock offset is one for all frames: the turns of
// a mistaken rig fit, if ever, each at an offset of its own, which the median does not follow.
constexpr double LARGEST_CLOCK_OFFSET = 0.04;  // s
constexpr std::size_t CLOCK_OFFSET_VOTES = 15;
// A cause names itself only where it leaves at most this share of the calibration's misfit: a
// cause's turn that fits with a translation, of the tracks' misfit with the gyroscope's turn;
// the rotation of other IMU axes, of the turns' misfit through imuToCamera.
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

}  // namespace

Eigen::Vector3d cameraTurn(const cv::Matx33f &previousToCurrent) {
  Eigen::Matrix3d currentToPrevious;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) currentToPrevious(c, r) = previousToCurrent(r, c);
  }
  const Eigen::AngleAxisd turn(currentToPrevious);
  return turn.angle() * turn.axis();
}

double axisAngleBetween(const Eigen::Vector3d &a, const Eigen::Vector3d &b) {
  return std::atan2(a.cross(b).norm(), a.dot(b));
}

RotationConsistency::RotationConsistency(const Parameters &parameters) : parameters(parameters) {}

void RotationConsistency::addGyroscope(double t, const Eigen::Vector3d &angularVelocity) {
  gyroscope.addSample(t, angularVelocity);
}

void RotationConsistency::startFrame(double t) {
  gyroscope.closeInterval();
  frameTime = t;
}

void RotationConsistency::compareCamera(int cameraIndex, const tracker::TrackerOutput &output) {
  const bool rotationFitted = output.rotation.inliers >= MIN_INLIERS;
  const bool poseFitted = output.poseRotation.inliers >= MIN_INLIERS;
  if (!rotationFitted && !poseFitted) return;
  const Eigen::Vector3d rotationTurn = cameraTurn(output.rotation.previousToCurrent);
  const Eigen::Vector3d poseTurn = cameraTurn(output.poseRotation.previousToCurrent);
  if (rotationFitted && rotationTurn.norm() < REST_TURN) gyroscope.takeAsRest();

  CameraRecord &record = cameras[cameraIndex];
  if (record.warning.written()) return;
  const Eigen::Matrix3d imuToCamera =
      parameters.calibration.cameras.at(cameraIndex).imuToCamera.topLeftCorner<3, 3>();
  const Eigen::Vector3d imuTurn = gyroscope.turn();
  const Eigen::Vector3d gyroscopeTurn = imuToCamera * imuTurn;
  const bool accurate = poseFitted && gyroscope.biasKnown();
  const double neededTurn = accurate ? SMALL_TURN : poseFitted ? LARGE_TURN : TESTED_TURN;
  if (gyroscopeTurn.norm() < neededTurn) return;
  // The pose fit is the more accurate where there is one.
  const Eigen::Vector3d &turn = poseFitted ? poseTurn : rotationTurn;
  if (turn.norm() < SEEN_TURN) return;

  // Either fit may agree: the rotation-only fit holds where a wrong stereo calibration spoils the
  // pose fit.
  const auto agrees = [&](const Eigen::Vector3d &expected) {
    const double tolerance = AGREEING_SHARE * expected.norm() + FIT_NOISE;
    return (rotationFitted && (rotationTurn - expected).norm() <= tolerance) ||
           (poseFitted && (poseTurn - expected).norm() <= tolerance);
  };
  const Eigen::Vector3d invertedTurn = imuToCamera.transpose() * imuTurn;
  const Eigen::Vector3d turnInDegrees = gyroscopeTurn / DEGREES_PER_RADIAN;
  TurningFrame frame{frameTime, agrees(gyroscopeTurn), agrees(invertedTurn), agrees(turnInDegrees),
                     turn,      gyroscopeTurn};
  if (!frame.agrees && !poseFitted &&
      !disagreesWithTranslation(output.rotationInliers, imuToCamera, imuTurn, record, frame)) {
    return;
  }
  record.frames.push_back(frame);
  judge(cameraIndex, record);
}

bool RotationConsistency::disagreesWithTranslation(const std::vector<tracker::TrackRays> &tracks,
                                                   const Eigen::Matrix3d &imuToCamera,
                                                   const Eigen::Vector3d &imuTurn,
                                                   CameraRecord &record, TurningFrame &frame) {
  withTranslation.startFrame(tracks);
  const double bias = gyroscope.biasKnown() ? 0.0 : POOR_BIAS * gyroscope.duration();
  const Eigen::Vector3d &rateChange = gyroscope.rateChange();
  const Eigen::Vector3d shift = FRAME_TIMING * rateChange;
  // The turn over the interval of a camera clock `offset` seconds ahead of the gyroscope's.
  const auto fitAt = [&](double offset, const Eigen::Matrix3d &toCamera, double scale) {
    return withTranslation.fit(scale * toCamera * (imuTurn + offset * rateChange),
                               scale * toCamera * shift, FIT_NOISE + scale * bias);
  };
  const double clockOffset = medianClockOffset(record);
  const auto fit = [&](const Eigen::Matrix3d &toCamera, double scale) {
    return fitAt(clockOffset, toCamera, scale);
  };
  const TurnWithTranslation::Fit gyroscopeFit = fit(imuToCamera, 1.0);
  if (gyroscopeFit.explains) return false;
  // The nearest other offset that explains the frame is its vote; the frame itself disagrees.
  const int steps = int(std::lround(LARGEST_CLOCK_OFFSET / (2.0 * FRAME_TIMING)));
  for (int k = 1; k <= 2 * steps; ++k) {
    const double offset = (k % 2 == 1 ? 1.0 : -1.0) * double((k + 1) / 2) * 2.0 * FRAME_TIMING;
    if (!fitAt(offset, imuToCamera, 1.0).explains) continue;
    record.clockOffsets.push_back(offset);
    if (record.clockOffsets.size() > CLOCK_OFFSET_VOTES) record.clockOffsets.pop_front();
    break;
  }
  // A cause is named where its turn fits, and clearly better than the gyroscope's: a turn much
  // smaller than the true one fits too where a translation can mimic the difference.
  const auto namesCause = [&](const TurnWithTranslation::Fit &cause) {
    return cause.explains && cause.misfit < CLEARLY_BETTER * gyroscopeFit.misfit;
  };
  frame.agreesInverted = frame.agreesInverted || namesCause(fit(imuToCamera.transpose(), 1.0));
  frame.agreesInDegrees =
      frame.agreesInDegrees || namesCause(fit(imuToCamera, 1.0 / DEGREES_PER_RADIAN));
  return true;
}

double RotationConsistency::medianClockOffset(const CameraRecord &record) {
  if (record.clockOffsets.empty()) return 0.0;
  std::array<double, CLOCK_OFFSET_VOTES> offsets;
  std::copy(record.clockOffsets.begin(), record.clockOffsets.end(), offsets.begin());
  return util::medianInPlace(offsets.data(), offsets.data() + record.clockOffsets.size());
}

void RotationConsistency::judge(int cameraIndex, CameraRecord &record) {
  std::deque<TurningFrame> &frames = record.frames;
  while (frames.front().t < frameTime - WINDOW_SECONDS) frames.pop_front();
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
  if (double(agreeingInDegrees) >= needed && largerByDegrees) {
    return "are the gyroscope readings in degrees per second?";
  }
  if (largerByDegrees) return nullptr;
  if (double(agreeingInverted) >= needed) {
    return "is imuToCamera the IMU-to-camera transform, not camera-to-IMU?";
  }
  if (oneRotationExplains(frames)) return "are the IMU axes those of the calibration?";
  return nullptr;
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

bool RotationConsistency::oneRotationExplains(const std::deque<TurningFrame> &frames) {
  // The rotation that best maps the gyroscope's turns onto the camera's, in least squares.
  Eigen::Matrix3d products = Eigen::Matrix3d::Zero();
  for (const TurningFrame &frame : frames) {
    products += frame.cameraTurn * frame.gyroscopeTurn.transpose();
  }
  const Eigen::Matrix3d rotation = util::nearestRotation(products);
  // Summed, as the fits' noise in single frames of small turns averages out.
  double misfit = 0.0, calibrationMisfit = 0.0;
  for (const TurningFrame &frame : frames) {
    misfit += (frame.cameraTurn - rotation * frame.gyroscopeTurn).norm();
    calibrationMisfit += (frame.cameraTurn - frame.gyroscopeTurn).norm();
  }
  return misfit <= CLEARLY_BETTER * calibrationMisfit;
}

}  // namespace odometry
