#include "odometry/backend/diagnostics/rotation_consistency.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <Eigen/Geometry>

#include "commandline/parameters.hpp"
#include "tracker/tracker.hpp"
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
// axes apart. The rotation-only fit takes the camera's translation for turning too (up to a
// degree per frame at walking pace), and an unknown bias adds its share: then two degrees.
constexpr double SMALL_TURN = 0.1 * DEGREE;
constexpr double LARGE_TURN = 2.0 * DEGREE;
// A camera turn the fits tell from their noise, so that the ratio of the angles means something.
constexpr double SEEN_TURN = 0.05 * DEGREE;
// Turns agree when they differ by less than this share of the gyroscope's, plus the fits' noise.
// The mistakes looked for are far outside: axes a right angle apart differ by 1.4 times the
// angle, angles 57 times apart by 56 times.
constexpr double AGREEING_SHARE = 0.5;
constexpr double FIT_NOISE = 0.03 * DEGREE;
// Most of the turning frames of this long must disagree, and there must be enough of them.
constexpr double WINDOW_SECONDS = 3.0;
constexpr std::size_t MIN_TURNING_FRAMES = 10;
constexpr double DISAGREEING_SHARE = 0.75;
// Readings in degrees per second give angles this many times too large.
constexpr double DEGREES_PER_RADIAN = 180.0 / M_PI;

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
  if (gyroscopeTurn.norm() < (accurate ? SMALL_TURN : LARGE_TURN)) return;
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
  record.frames.push_back(
      {frameTime, agrees(gyroscopeTurn), agrees(imuToCamera.transpose() * imuTurn),
       agrees(gyroscopeTurn / DEGREES_PER_RADIAN), axisAngleBetween(turn, gyroscopeTurn),
       turn.norm(), gyroscopeTurn.norm()});
  judge(cameraIndex, record);
}

void RotationConsistency::judge(int cameraIndex, CameraRecord &record) {
  std::deque<TurningFrame> &frames = record.frames;
  while (frames.front().t < frameTime - WINDOW_SECONDS) frames.pop_front();
  const double count = double(frames.size());
  if (frames.size() < MIN_TURNING_FRAMES) return;
  std::size_t disagreeing = 0, agreeingInverted = 0, agreeingInDegrees = 0;
  for (const TurningFrame &frame : frames) {
    disagreeing += !frame.agrees;
    agreeingInverted += frame.agreesInverted;
    agreeingInDegrees += frame.agreesInDegrees;
  }
  if (double(disagreeing) < DISAGREEING_SHARE * count) return;

  std::vector<double> axisAngles;
  axisAngles.reserve(frames.size());
  // The larger turns, which the fits tell best, weigh most in the ratio of the sums.
  double cameraAngles = 0.0, gyroscopeAngles = 0.0;
  for (const TurningFrame &frame : frames) {
    axisAngles.push_back(frame.axisAngle);
    cameraAngles += frame.cameraAngle;
    gyroscopeAngles += frame.gyroscopeAngle;
  }

  const char *cause = "are the IMU axes those of the calibration?";
  if (double(agreeingInDegrees) >= DISAGREEING_SHARE * count) {
    cause = "are the gyroscope readings in degrees per second?";
  } else if (double(agreeingInverted) >= DISAGREEING_SHARE * count) {
    cause = "is imuToCamera the IMU-to-camera transform, not camera-to-IMU?";
  }
  record.warning.warn(
      "camera %d turns otherwise than the gyroscope says through its imuToCamera, in %zu of %zu "
      "turning frames over %g s: rotation axes %.0f degrees apart (median), gyroscope angles "
      "%.3g times the camera's: %s",
      cameraIndex, disagreeing, frames.size(), WINDOW_SECONDS,
      util::medianInPlace(axisAngles.data(), axisAngles.data() + axisAngles.size()) / DEGREE,
      gyroscopeAngles / cameraAngles, cause);
  frames.clear();
}

}  // namespace odometry
