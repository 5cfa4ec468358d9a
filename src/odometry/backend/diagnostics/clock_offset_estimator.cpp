#include "odometry/backend/diagnostics/clock_offset_estimator.hpp"

#include <algorithm>
#include <cmath>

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
// Tracks count from this many intervals on: the motion of one or two says little of the offset.
// And only where the gyroscope's turns through imuToCamera, at
// the offset that fits best, leave at most this many times the misfit of the rotations fitted
// to them: a mistaken imuToCamera or gyroscope unit fits at no offset, and the turns tell the
// offset then.
constexpr double MIN_TRACK_INTERVALS = 3.0;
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

}  // namespace

// The least sum of the squared angles of current rays x2 from their epipolar planes, of the
// plane of the translation t and the turned previous ray R x1, over the directions t. The sum
// of (x2 . (t x R x1))^2 is least where t is the eigenvector of the least eigenvalue of the
// scatter of the normals, which is that sum. A second fit weighs each track by one over its
// squared distance from the epipole so found, which turns the sum into one of the angles
// themselves, in which the tracking noise is alike for every track.
double ClockOffsetEstimator::epipolarMisfit(const PendingTracks &tracks,
                                            const Eigen::Matrix3d &previousToCurrent) {
  views.setTracks(previousToCurrent, tracks.previous, tracks.current);
  TwoViewsWithKnownTurn::FitOptions weighed;
  weighed.epipole = views.fitTranslation().direction;
  return views.fitTranslation(weighed).leastScatter();
}

ClockOffsetEstimator::Evidence::Evidence() {
  whole.gyroscope.fill(Eigen::Vector3d::Zero());
  whole.gyroscopeSquares.fill(0.0);
  whole.products.fill(Eigen::Matrix3d::Zero());
  rolls.gyroscope.fill(Eigen::Vector3d::Zero());
  rolls.gyroscopeProducts.fill(Eigen::Matrix3d::Zero());
  rolls.products.fill(Eigen::Vector3d::Zero());
  tracks.misfit.fill(0.0);
}

ClockOffsetEstimator::Evidence &ClockOffsetEstimator::Evidence::operator+=(const Evidence &later) {
  whole.count += later.whole.count;
  whole.camera += later.whole.camera;
  whole.cameraSquares += later.whole.cameraSquares;
  rolls.count += later.rolls.count;
  rolls.camera += later.rolls.camera;
  rolls.cameraSquares += later.rolls.cameraSquares;
  for (int k = 0; k < OFFSET_COUNT; ++k) {
    whole.gyroscope[k] += later.whole.gyroscope[k];
    whole.gyroscopeSquares[k] += later.whole.gyroscopeSquares[k];
    whole.products[k] += later.whole.products[k];
    rolls.gyroscope[k] += later.rolls.gyroscope[k];
    rolls.gyroscopeProducts[k] += later.rolls.gyroscopeProducts[k];
    rolls.products[k] += later.rolls.products[k];
    tracks.misfit[k] += later.tracks.misfit[k];
  }
  tracks.degreesOfFreedom += later.tracks.degreesOfFreedom;
  tracks.intervals += later.tracks.intervals;
  tracks.fittedMisfit += later.tracks.fittedMisfit;
  return *this;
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
  taken = Evidence();
}

void ClockOffsetEstimator::take(const PendingFrame &frame, const GyroscopeTurn &gyroscope) {
  Evidence::WholeTurns &whole = taken.whole;
  Evidence::Rolls &rolls = taken.rolls;
  const Eigen::Vector3d &c = frame.cameraTurn;
  if (frame.whole) {
    whole.count += 1.0;
    whole.camera += c;
    whole.cameraSquares += c.squaredNorm();
  } else {
    rolls.count += 1.0;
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
  Evidence::Misfits &sums = taken.tracks;
  std::array<Eigen::Matrix3d, OFFSET_COUNT> rotations;
  gyroscope.shiftedRotations(tracks.from, tracks.to, offsetAt(0), OFFSET_STEP, OFFSET_COUNT,
                             rotations.data());
  for (int k = 0; k < OFFSET_COUNT; ++k) {
    // The rays of static points turn against the camera, whose rotation from the end of the
    // interval to its start is imuToCamera R imuToCamera^T.
    const Eigen::Matrix3d previousToCurrent =
        tracks.imuToCamera * rotations[k].transpose() * tracks.imuToCamera.transpose();
    sums.misfit[k] += epipolarMisfit(tracks, previousToCurrent);
  }
  sums.fittedMisfit += epipolarMisfit(tracks, tracks.fitted);
  sums.degreesOfFreedom += double(tracks.previous.size()) - TRANSLATION_PARAMETERS;
  sums.intervals += 1.0;
}

ClockOffsetEstimator::Evidence::Misfits ClockOffsetEstimator::Evidence::turnMisfits() const {
  Misfits sums;
  sums.misfit.fill(0.0);
  std::array<double, OFFSET_COUNT> &misfit = sums.misfit;
  double &degreesOfFreedom = sums.degreesOfFreedom;
  if (whole.count > 1.0) {
    const Eigen::Vector3d cameraMean = whole.camera / whole.count;
    const double cameraSpread = whole.cameraSquares - whole.count * cameraMean.squaredNorm();
    for (int k = 0; k < OFFSET_COUNT; ++k) {
      const Eigen::Vector3d gyroscopeMean = whole.gyroscope[k] / whole.count;
      const double gyroscopeSpread =
          whole.gyroscopeSquares[k] - whole.count * gyroscopeMean.squaredNorm();
      const Eigen::Matrix3d products =
          whole.products[k] - whole.count * cameraMean * gyroscopeMean.transpose();
      // The best scale s and rotation R leave |c|^2 - (sum of singular values)^2 / |g|^2.
      const double fitted = util::nuclearNorm(products);
      const double explained = gyroscopeSpread > 0.0 ? fitted * fitted / gyroscopeSpread : 0.0;
      misfit[k] += cameraSpread - std::clamp(explained, 0.0, cameraSpread);
    }
    degreesOfFreedom += 3.0 * whole.count - WHOLE_TURN_PARAMETERS;
  }
  if (rolls.count > 1.0) {
    const double cameraMean = rolls.camera / rolls.count;
    const double cameraSpread = rolls.cameraSquares - rolls.count * cameraMean * cameraMean;
    for (int k = 0; k < OFFSET_COUNT; ++k) {
      const Eigen::Vector3d gyroscopeMean = rolls.gyroscope[k] / rolls.count;
      const Eigen::Matrix3d spread =
          rolls.gyroscopeProducts[k] - rolls.count * gyroscopeMean * gyroscopeMean.transpose();
      const Eigen::Vector3d products = rolls.products[k] - rolls.count * cameraMean * gyroscopeMean;
      // m^T S^-1 m through the adjugate of S; a spread without three directions fits none.
      const Eigen::Matrix3d adjugate = adjugateOf(spread);
      const double determinant = spread.row(0).dot(adjugate.col(0));
      const double fitted =
          determinant > 0.0 ? products.dot(adjugate * products) / determinant : 0.0;
      misfit[k] += cameraSpread - std::clamp(fitted, 0.0, cameraSpread);
    }
    degreesOfFreedom += rolls.count - ROLL_PARAMETERS;
  }
  return sums;
}

ClockOffsetEstimator::Estimate ClockOffsetEstimator::Evidence::estimate(double asked) const {
  return estimateFrom(turnMisfits(), asked);
}

ClockOffsetEstimator::Estimate ClockOffsetEstimator::Evidence::trackEstimate(double asked) const {
  if (tracks.intervals < MIN_TRACK_INTERVALS) return {};
  const double least = *std::min_element(tracks.misfit.begin(), tracks.misfit.end());
  if (!(least <= EXPLAINED_MISFIT_RATIO * tracks.fittedMisfit)) return {};
  return estimateFrom(tracks, asked);
}

ClockOffsetEstimator::Estimate ClockOffsetEstimator::Evidence::estimateFrom(const Misfits &misfits,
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
