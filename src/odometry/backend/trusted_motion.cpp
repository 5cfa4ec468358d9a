#include "odometry/backend/trusted_motion.hpp"

#include <cmath>

#include <Eigen/Cholesky>

#include "commandline/parameters.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/state_layout.hpp"
#include "util/constant_tables.hpp"

namespace odometry {
namespace {

constexpr int CORE = state::CORE_SIZE;

// The held state needs no trail beyond the one pose a filter keeps.
std::unique_ptr<Parameters> withShortestTrail(const Parameters &parameters) {
  auto copy = std::make_unique<Parameters>(parameters);
  copy->odometry.cameraTrailLength = 1;
  return copy;
}

}  // namespace

TrustedMotion::TrustedMotion(const Parameters &parameters)
    : filterParameters(withShortestTrail(parameters)), state(EKF::build(*filterParameters)) {}

TrustedMotion::~TrustedMotion() = default;

void TrustedMotion::trust(const EKF &filter, double t, double sceneDepth) {
  EKF::Vector20d x;
  EKF::Matrix20d P;
  filter.getCoreStateAndCovariance(x, P);
  Eigen::VectorXd fullState = state->getState();
  fullState.head<CORE>() = x;
  // The trail pose is not used: it keeps its place without ties to the core.
  const int dimension = state->getStateDimension();
  Eigen::MatrixXd covariance = Eigen::MatrixXd::Identity(dimension, dimension);
  covariance.topLeftCorner<CORE, CORE>() = P;
  state->setState(fullState);
  state->setCovariance(covariance);
  state->setTime(t);
  held = true;
  seedOffered = false;
  if (sceneDepth > 0.0 && std::isfinite(sceneDepth)) heldSceneDepth = sceneDepth;
}

void TrustedMotion::predict(const Eigen::Vector3d &angularVelocity,
                            const Eigen::Vector3d &acceleration, double t) {
  if (!held) return;
  double last = t;
  state->getTime(last);
  state->predict(angularVelocity, acceleration, t);
  state->normalizeQuaternions(true);
  // Across a gap of the samples the filter's model holds one reading for the whole step: the
  // rig's accelerations in between are unknown, by up to those of a walk's steps.
  const double step = t - last;
  if (step > LONGEST_STEP_SECONDS) {
    Eigen::MatrixXd covariance = state->getCovariance();
    // The filter keeps its covariance in units of noiseScale.
    const double unknown =
        UNKNOWN_ACCELERATION * step * std::abs(filterParameters->odometry.noiseScale);
    covariance.block<3, 3>(state::VELOCITY, state::VELOCITY).diagonal().array() +=
        unknown * unknown;
    state->setCovariance(covariance);
  }
}

bool TrustedMotion::disagreesWith(const EKF &filter, double limit) const {
  if (!held) return false;
  const Eigen::Matrix3d heldCovariance =
      state->getCovariance().block<3, 3>(state::VELOCITY, state::VELOCITY);
  if (!(heldCovariance.trace() <= limit * limit)) return false;
  const Eigen::Vector3d difference = filter.getVelocity() - state->getVelocity();
  const Eigen::Matrix3d covariance =
      heldCovariance + filter.getCovariance().block<3, 3>(state::VELOCITY, state::VELOCITY);
  const double distance = difference.dot(covariance.ldlt().solve(difference));
  // A distance that is not a number (a broken filter) is no evidence either way.
  return distance > util::chiSquare95(3);
}

bool TrustedMotion::seed(EKF &filter) {
  if (!seedOffered) return false;
  seedOffered = false;
  EKF::Vector20d x;
  EKF::Matrix20d P;
  filter.getCoreStateAndCovariance(x, P);
  // Where the rig went since is known only as well as the IMU alone tells it; the position stays
  // the filter's, untied to the rest.
  constexpr int REST = CORE - state::VELOCITY;
  x.tail<REST>() = state->getState().segment<REST>(state::VELOCITY);
  P.bottomRightCorner<REST, REST>() =
      state->getCovariance().block<REST, REST>(state::VELOCITY, state::VELOCITY);
  P.topRightCorner<state::VELOCITY, REST>().setZero();
  P.bottomLeftCorner<REST, state::VELOCITY>().setZero();
  filter.setCoreStateAndCovariance(x, P);
  return true;
}

bool TrustedMotion::sceneDepthDiffers(double sceneDepth) const {
  if (!(heldSceneDepth > 0.0) || sceneDepth <= 0.0) return false;
  // Written so that a distance that is not a number differs.
  return !(sceneDepth >= heldSceneDepth / SCENE_DEPTH_RATIO &&
           sceneDepth <= heldSceneDepth * SCENE_DEPTH_RATIO);
}

}  // namespace odometry
