#include "odometry/backend/diagnostics/clock_offset_estimator.hpp"

#include <algorithm>
#include <cmath>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include "odometry/backend/diagnostics/gyroscope_turn.hpp"
#include "util/geometry.hpp"

namespace odometry {
namespace {

// The numbers fitted besides the offset: for whole turns a rotation, a scale and the two means;
// for rolls a linear map of the gyroscope's turn and the two means.
constexpr double WHOLE_TURN_PARAMETERS = 3 + 1 + 3 + 3;
constexpr double ROLL_PARAMETERS = 3 + 1 + 3;
// The translation of a camera's tracks has a direction: two numbers fitted per interval.
constexpr double TRANSLATION_PARAMETERS = 2.0;
// A track this near the direction of the translation (the epipole) has hardly an epipolar plane:
// its angle from it is weighed as if it were this far away (the sine of the angle between them).
constexpr double NEAR_EPIPOLE = 0.05;
// Tracks count from this many intervals on (weighted as the turns are): the motion of one or
// two says little of the offset. And only where the gyroscope's turns through imuToCamera, at
// the offset that fits best, leave at most this many times the misfit of the rotations fitted
// to them: a mistaken imuToCamera or gyroscope unit fits at no offset, and the turns tell the
// offset then.
constexpr double MIN_TRACK_INTERVALS = 6.0;
constexpr double EXPLAINED_MISFIT_RATIO = 10.0;
// A misfit whose curvature over a step of the grid is below this share of it is flat.
constexpr double FLAT = 1e-9;
// Fewer compared numbers than this (after the parameters) resolve nothing.
constexpr double MIN_DEGREES_OF_FREEDOM = 30.0;

double offsetAt(int k) {
  return (k - (ClockOffsetEstimator::OFFSET_COUNT - 1) / 2) * ClockOffsetEstimator::OFFSET_STEP;
}

// The adjugate of a symmetric 3 x 3 matrix: its inverse times its determinant.
Eigen::Matrix3d adjugateOf(const Eigen::Matrix3d &m) {
  Eigen::Matrix3d adjugate;
  adjugate(0, 0) = m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
  adjugate(0, 1) = m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2);
  adjugate(0, 2) = m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1);
  adjugate(1, 1) = m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0);
  adjugate(1, 2) = m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2);
  adjugate(2, 2) = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
  adjugate(1, 0) = adjugate(0, 1);
  adjugate(2, 0) = adjugate(0, 2);
  adjugate(2, 1) = adjugate(1, 2);
  return adjugate;
}

// The scatter of the normals R x1 x x2 of the tracks, each weighed by its distance from the
// epipole of `epipole` (a zero one weighs them alike): its least eigenvalue, and in
// `translation` the direction of it.
double leastScatter(const std::vector<Eigen::Vector3d> &previous,
                    const std::vector<Eigen::Vector3d> &current,
                    const Eigen::Matrix3d &previousToCurrent, const Eigen::Vector3d &epipole,
                    Eigen::Vector3d &translation) {
  const bool weighed = epipole.squaredNorm() > 0.0;
  // The upper triangle: xx, xy, xz, yy, yz, zz.
  double sums[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < previous.size(); ++i) {
    const Eigen::Vector3d turned = previousToCurrent * previous[i];
    const Eigen::Vector3d n = turned.cross(current[i]);
    const double weight =
        weighed ? 1.0 / std::max(epipole.cross(turned).squaredNorm(), NEAR_EPIPOLE * NEAR_EPIPOLE)
                : 1.0;
    sums[0] += weight * n.x() * n.x();
    sums[1] += weight * n.x() * n.y();
    sums[2] += weight * n.x() * n.z();
    sums[3] += weight * n.y() * n.y();
    sums[4] += weight * n.y() * n.z();
    sums[5] += weight * n.z() * n.z();
  }
  Eigen::Matrix3d scatter;
  scatter << sums[0], sums[1], sums[2], sums[1], sums[3], sums[4], sums[2], sums[4], sums[5];
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
  solver.computeDirect(scatter);
  translation = solver.eigenvectors().col(0);
  return std::max(solver.eigenvalues()(0), 0.0);
}

// The least sum of the squared angles of current rays x2 from their epipolar planes, of the
// plane of the translation t and the turned previous ray R x1, over the directions t. The sum
// of (x2 . (t x R x1))^2 is least where t is the eigenvector of the least eigenvalue of the
// scatter of the normals, which is that sum; weighed once more by the tracks' distances from the
// epipole so found, it is of their angles, in which the tracking noise is alike.
double epipolarMisfit(const std::vector<Eigen::Vector3d> &previous,
                      const std::vector<Eigen::Vector3d> &current,
                      const Eigen::Matrix3d &previousToCurrent) {
  Eigen::Vector3d translation;
  leastScatter(previous, current, previousToCurrent, Eigen::Vector3d::Zero(), translation);
  return leastScatter(previous, current, previousToCurrent, Eigen::Vector3d(translation),
                      translation);
}

}  // namespace

ClockOffsetEstimator::WholeTurns ClockOffsetEstimator::zeroWholeTurns() {
  WholeTurns sums;
  sums.gyroscope.fill(Eigen::Vector3d::Zero());
  sums.gyroscopeSquares.fill(0.0);
  sums.products.fill(Eigen::Matrix3d::Zero());
  return sums;
}

ClockOffsetEstimator::Misfits ClockOffsetEstimator::zeroMisfits() {
  Misfits sums;
  sums.misfit.fill(0.0);
  return sums;
}

ClockOffsetEstimator::Rolls ClockOffsetEstimator::zeroRolls() {
  Rolls sums;
  sums.gyroscope.fill(Eigen::Vector3d::Zero());
  sums.gyroscopeProducts.fill(Eigen::Matrix3d::Zero());
  sums.products.fill(Eigen::Vector3d::Zero());
  return sums;
}

void ClockOffsetEstimator::addFrame(double from, double to, const Eigen::Vector3d &cameraTurn,
                                    bool wholeTurn) {
  if (!(to > from) || !cameraTurn.allFinite()) return;
  pending.push_back({from, to, cameraTurn, wholeTurn});
}

void ClockOffsetEstimator::addTracks(double from, double to,
                                     const std::vector<tracker::TrackRays> &tracks,
                                     const Eigen::Matrix3d &imuToCamera,
                                     const Eigen::Matrix3d &fitted) {
  if (!(to > from)) return;
  PendingTracks pendingInterval{from, to, imuToCamera, fitted, {}, {}};
  for (const tracker::TrackRays &track : tracks) {
    const Eigen::Vector3d previous(track.previous[0], track.previous[1], track.previous[2]);
    const Eigen::Vector3d current(track.current[0], track.current[1], track.current[2]);
    if (!previous.allFinite() || !current.allFinite()) continue;
    pendingInterval.previous.push_back(previous.normalized());
    pendingInterval.current.push_back(current.normalized());
  }
  pendingTracks.push_back(std::move(pendingInterval));
}

bool ClockOffsetEstimator::update(const GyroscopeTurn &gyroscope) {
  bool taken = false;
  while (!pendingTracks.empty() && gyroscope.covers(pendingTracks.front().to + GRID_REACH)) {
    const PendingTracks &tracks = pendingTracks.front();
    if (gyroscope.spans(tracks.from - GRID_REACH, tracks.to + GRID_REACH)) take(tracks, gyroscope);
    newestTaken = std::max(newestTaken, tracks.to);
    pendingTracks.pop_front();
    taken = true;
  }
  while (!pending.empty() && gyroscope.covers(pending.front().to + GRID_REACH)) {
    const PendingFrame &frame = pending.front();
    if (gyroscope.spans(frame.from - GRID_REACH, frame.to + GRID_REACH)) {
      take(frame, gyroscope);
    }
    newestTaken = std::max(newestTaken, frame.to);
    pending.pop_front();
    taken = true;
  }
  return taken;
}

void ClockOffsetEstimator::forget() {
  whole = zeroWholeTurns();
  rolls = zeroRolls();
  trackMisfits = zeroMisfits();
}

void ClockOffsetEstimator::take(const PendingFrame &frame, const GyroscopeTurn &gyroscope) {
  const double decay = std::exp(-(frame.to - frame.from) / MEMORY_SECONDS);
  whole.weight *= decay;
  whole.camera *= decay;
  whole.cameraSquares *= decay;
  rolls.weight *= decay;
  rolls.camera *= decay;
  rolls.cameraSquares *= decay;
  for (int k = 0; k < OFFSET_COUNT; ++k) {
    whole.gyroscope[k] *= decay;
    whole.gyroscopeSquares[k] *= decay;
    whole.products[k] *= decay;
    rolls.gyroscope[k] *= decay;
    rolls.gyroscopeProducts[k] *= decay;
    rolls.products[k] *= decay;
  }
  const Eigen::Vector3d &c = frame.cameraTurn;
  if (frame.whole) {
    whole.weight += 1.0;
    whole.camera += c;
    whole.cameraSquares += c.squaredNorm();
  } else {
    rolls.weight += 1.0;
    rolls.camera += c.z();
    rolls.cameraSquares += c.z() * c.z();
  }
  std::array<Eigen::Vector3d, OFFSET_COUNT> turns;
  gyroscope.shiftedTurns(frame.from, frame.to, offsetAt(0), OFFSET_STEP, OFFSET_COUNT,
                         turns.data());
  for (int k = 0; k < OFFSET_COUNT; ++k) {
    const Eigen::Vector3d &g = turns[k];
    if (frame.whole) {
      whole.gyroscope[k] += g;
      whole.gyroscopeSquares[k] += g.squaredNorm();
      whole.products[k] += c * g.transpose();
    } else {
      rolls.gyroscope[k] += g;
      rolls.gyroscopeProducts[k] += g * g.transpose();
      rolls.products[k] += c.z() * g;
    }
  }
}

void ClockOffsetEstimator::take(const PendingTracks &tracks, const GyroscopeTurn &gyroscope) {
  const double decay = std::exp(-(tracks.to - tracks.from) / MEMORY_SECONDS);
  std::array<Eigen::Matrix3d, OFFSET_COUNT> rotations;
  gyroscope.shiftedRotations(tracks.from, tracks.to, offsetAt(0), OFFSET_STEP, OFFSET_COUNT,
                             rotations.data());
  for (int k = 0; k < OFFSET_COUNT; ++k) {
    // The rays of static points turn against the camera, whose rotation from the end of the
    // interval to its start is imuToCamera R imuToCamera^T.
    const Eigen::Matrix3d previousToCurrent =
        tracks.imuToCamera * rotations[k].transpose() * tracks.imuToCamera.transpose();
    trackMisfits.misfit[k] = decay * trackMisfits.misfit[k] +
                             epipolarMisfit(tracks.previous, tracks.current, previousToCurrent);
  }
  trackMisfits.fittedMisfit = decay * trackMisfits.fittedMisfit +
                              epipolarMisfit(tracks.previous, tracks.current, tracks.fitted);
  trackMisfits.degreesOfFreedom = decay * trackMisfits.degreesOfFreedom +
                                  double(tracks.previous.size()) - TRANSLATION_PARAMETERS;
  trackMisfits.intervals = decay * trackMisfits.intervals + 1.0;
}

ClockOffsetEstimator::Misfits ClockOffsetEstimator::turnMisfits() const {
  Misfits sums = zeroMisfits();
  std::array<double, OFFSET_COUNT> &misfit = sums.misfit;
  double &degreesOfFreedom = sums.degreesOfFreedom;
  if (whole.weight > 1.0) {
    const Eigen::Vector3d cameraMean = whole.camera / whole.weight;
    const double cameraSpread = whole.cameraSquares - whole.weight * cameraMean.squaredNorm();
    for (int k = 0; k < OFFSET_COUNT; ++k) {
      const Eigen::Vector3d gyroscopeMean = whole.gyroscope[k] / whole.weight;
      const double gyroscopeSpread =
          whole.gyroscopeSquares[k] - whole.weight * gyroscopeMean.squaredNorm();
      const Eigen::Matrix3d products =
          whole.products[k] - whole.weight * cameraMean * gyroscopeMean.transpose();
      // The best scale s and rotation R leave |c|^2 - (sum of singular values)^2 / |g|^2.
      const double fitted = util::nuclearNorm(products);
      const double explained = gyroscopeSpread > 0.0 ? fitted * fitted / gyroscopeSpread : 0.0;
      misfit[k] += cameraSpread - std::clamp(explained, 0.0, cameraSpread);
    }
    degreesOfFreedom += 3.0 * whole.weight - WHOLE_TURN_PARAMETERS;
  }
  if (rolls.weight > 1.0) {
    const double cameraMean = rolls.camera / rolls.weight;
    const double cameraSpread = rolls.cameraSquares - rolls.weight * cameraMean * cameraMean;
    for (int k = 0; k < OFFSET_COUNT; ++k) {
      const Eigen::Vector3d gyroscopeMean = rolls.gyroscope[k] / rolls.weight;
      const Eigen::Matrix3d spread =
          rolls.gyroscopeProducts[k] - rolls.weight * gyroscopeMean * gyroscopeMean.transpose();
      const Eigen::Vector3d products =
          rolls.products[k] - rolls.weight * cameraMean * gyroscopeMean;
      // m^T S^-1 m through the adjugate of S; a spread without three directions fits none.
      const Eigen::Matrix3d adjugate = adjugateOf(spread);
      const double determinant = spread.row(0).dot(adjugate.col(0));
      const double fitted =
          determinant > 0.0 ? products.dot(adjugate * products) / determinant : 0.0;
      misfit[k] += cameraSpread - std::clamp(fitted, 0.0, cameraSpread);
    }
    degreesOfFreedom += rolls.weight - ROLL_PARAMETERS;
  }
  return sums;
}

ClockOffsetEstimator::Estimate ClockOffsetEstimator::estimate(double asked) const {
  return estimateFrom(turnMisfits(), asked);
}

ClockOffsetEstimator::Estimate ClockOffsetEstimator::trackEstimate(double asked) const {
  if (trackMisfits.intervals < MIN_TRACK_INTERVALS) return {};
  const double least = *std::min_element(trackMisfits.misfit.begin(), trackMisfits.misfit.end());
  if (!(least <= EXPLAINED_MISFIT_RATIO * trackMisfits.fittedMisfit)) return {};
  return estimateFrom(trackMisfits, asked);
}

ClockOffsetEstimator::Estimate ClockOffsetEstimator::estimateFrom(const Misfits &misfits,
                                                                  double asked) {
  const std::array<double, OFFSET_COUNT> &misfit = misfits.misfit;
  const double degreesOfFreedom = misfits.degreesOfFreedom;
  Estimate estimate;
  if (degreesOfFreedom < MIN_DEGREES_OF_FREEDOM) return estimate;
  const int k = int(std::min_element(misfit.begin(), misfit.end()) - misfit.begin());
  if (k == 0 || k == OFFSET_COUNT - 1) return estimate;
  // The parabola through the least misfit and its neighbours: m(u) = m0 + b u + d u^2 / 2, u in
  // grid steps.
  const double before = misfit[k - 1], least = misfit[k], after = misfit[k + 1];
  // A misfit that hardly changes with the offset (a rig at rest) is rounding, not a minimum.
  const double curvature = before - 2.0 * least + after;
  if (!(curvature > FLAT * least)) return estimate;
  const double step = -0.5 * (after - before) / curvature;
  const double leastMisfit = std::max(least - 0.5 * curvature * step * step, 0.0);
  estimate.resolved = true;
  estimate.offset = offsetAt(k) + step * OFFSET_STEP;
  // An offset off by e seconds adds (curvature / 2) (e / OFFSET_STEP)^2 to the misfit, which is
  // the variance of one compared number times a chi-square of one degree of freedom.
  const double variance = leastMisfit / degreesOfFreedom;
  estimate.uncertainty = OFFSET_STEP * std::sqrt(2.0 * variance / curvature);
  const double at = std::clamp((asked + GRID_REACH) / OFFSET_STEP, 0.0, OFFSET_COUNT - 1.0);
  const int below = std::min(int(at), OFFSET_COUNT - 2);
  const double askedMisfit = misfit[below] + (at - below) * (misfit[below + 1] - misfit[below]);
  estimate.misfitRatio =
      leastMisfit > 0.0 ? askedMisfit / leastMisfit : std::numeric_limits<double>::infinity();
  return estimate;
}

}  // namespace odometry
