#include "odometry/backend/diagnostics/turn_mismatch_cause.hpp"

#include <algorithm>

#include "odometry/backend/diagnostics/turn_with_translation.hpp"
#include "util/geometry.hpp"

namespace odometry {
namespace {

// The inverse of imuToCamera is one rotation too, and a rotation fitted to the turns fits their
// noise besides: the inverse is named rather than other IMU axes where it leaves at most this
// many times the fitted rotation's misfit.
constexpr double AS_GOOD = 1.25;
// A gyroscope's angles at least this many times the camera's are those of readings in degrees per
// second; an inverse or other axes keep their size. Halfway between the two on a log scale.
const double DEGREES_RATIO = std::sqrt(TurnMismatchCause::DEGREES_PER_RADIAN);

const char *const INVERSE = "is imuToCamera the IMU-to-camera transform, not camera-to-IMU?";
const char *const IN_DEGREES = "are the gyroscope readings in degrees per second?";
const char *const OTHER_AXES = "are the IMU axes those of the calibration?";

}  // namespace

// A cause names itself only where it leaves at most CLEARLY_BETTER_SHARE of the calibration's
// misfit: the rotation of other IMU axes, of the turns' misfit through imuToCamera, whether at the
// offset of the camera's clock or at any other.
const char *TurnMismatchCause::of(const std::deque<TurningFrame> &frames,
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
  TurningFrame::ClockMisfits clockMisfits;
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

bool TurnMismatchCause::fitBetterAtAnotherOffset(const std::deque<TurningFrame> &frames) {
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

double TurnMismatchCause::angleRatio(const std::deque<TurningFrame> &frames) {
  // The larger turns, which the fits tell best, weigh most in the ratio of the sums.
  double cameraAngles = 0.0, gyroscopeAngles = 0.0;
  for (const TurningFrame &frame : frames) {
    cameraAngles += frame.cameraTurn.norm();
    gyroscopeAngles += frame.gyroscopeTurn.norm();
  }
  return gyroscopeAngles / cameraAngles;
}

}  // namespace odometry
