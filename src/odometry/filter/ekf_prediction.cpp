#include <array>
#include <cmath>
#include <stdexcept>

#include "commandline/parameters.hpp"
#include "odometry/filter/ekf_implementation.hpp"
#include "odometry/filter/state_layout.hpp"
#include "util/geometry.hpp"
#include "util/logging.hpp"
#include "util/timer.hpp"

namespace odometry {
namespace {

constexpr int CORE = state::CORE_SIZE;
constexpr int POS = state::POSITION;
constexpr int VEL = state::VELOCITY;
constexpr int ORI = state::ORIENTATION;
constexpr int BGA = state::GYRO_BIAS;
constexpr int BAA = state::ACC_BIAS;
constexpr int BAT = state::ACC_TRANSFORM;

// Omega(w) q is the Hamilton product (0, w) (x) q.
Eigen::Matrix4d omegaMatrix(const Eigen::Vector3d &w) {
  Eigen::Matrix4d omega;
  omega << 0, -w.x(), -w.y(), -w.z(),  //
      w.x(), 0, -w.z(), w.y(),         //
      w.y(), w.z(), 0, -w.x(),         //
      w.z(), -w.y(), w.x(), 0;
  return omega;
}

// exp(-dt/2 Omega(w)) in closed form: Omega(w)^2 = -|w|^2 I, so with
// theta = dt |w| / 2 the exponential is cos(theta) I - dt/2 sinc(theta) Omega(w).
// Exact and orthogonal, cheaper than a Pade approximation.
Eigen::Matrix4d quaternionPropagator(const Eigen::Vector3d &w, double dt) {
  const double theta = 0.5 * dt * w.norm();
  // Below 1e-4 the next term of the series, theta^4 / 120, is under double precision.
  const double sinc = theta < 1e-4 ? 1.0 - theta * theta / 6.0 : std::sin(theta) / theta;
  return std::cos(theta) * Eigen::Matrix4d::Identity() - 0.5 * dt * sinc * omegaMatrix(w);
}

// The bias random walk over dt for a process reverting to zero at rate theta; its
// theta -> 0 limit (a plain random walk) is variance * dt.
double biasWalkVariance(double sigma, double theta, double dt, double noiseScaleSquared) {
  const double variance = sigma * sigma * noiseScaleSquared;
  if (theta > 0.0) return variance * -std::expm1(-2.0 * theta * dt) / (2.0 * theta);
  return variance * dt;
}

}  // namespace

void EKFImplementation::predict(const Eigen::Vector3d &gyro, const Eigen::Vector3d &acc, double t) {
  predictUncertain(gyro, acc, t, 0.0, 0.0);
}

void EKFImplementation::predictUncertain(const Eigen::Vector3d &gyro, const Eigen::Vector3d &acc,
                                         double t, double gyroVariance, double accVariance) {
  if (!(gyroVariance >= 0.0 && accVariance >= 0.0) || !std::isfinite(gyroVariance) ||
      !std::isfinite(accVariance)) {
    throw std::invalid_argument("EKF: the variances of uncertain IMU readings must be finite and "
                                "not negative");
  }
  if (!std::isfinite(t) || !gyro.allFinite() || !acc.allFinite()) {
    util::logWarn("EKF: non-finite IMU sample ignored");
    return;
  }
  if (noTime) {
    noTime = false;
    relativeTime = 0.0;
    previousSampleTime = t;
    timeOrigin = t;
    return;
  }
  // The clock never moves backwards, so no span is integrated twice.
  if (t < previousSampleTime) return;
  const double dt = t - previousSampleTime;
  if (dt <= 0.0) {
    previousSampleTime = t;
    relativeTime = t - timeOrigin;
    return;
  }

  handleStationarity(gyro, acc, dt);
  wasStationary = stationary;

  const auto timer = util::startTimer(util::globalTimers, "KF predict");
  if (!propagate(gyro, acc, dt, gyroVariance, accVariance)) {
    // Finite but absurd samples (a step of ages, a reading near the float limit) would leave
    // an estimate no later sample can repair; the clock stays too, so the next sample counts.
    refusedPredictionWarning.warn(
        "EKF: prediction refused, it would make the state or covariance non-finite");
    return;
  }
  previousSampleTime = t;
  relativeTime = t - timeOrigin;
}

bool EKFImplementation::propagate(const Eigen::Vector3d &gyro, const Eigen::Vector3d &acc,
                                  double dt, double gyroVariance, double accVariance) {
  // The few entries a prediction writes outside the covariance, kept for a refusal.
  const Vector20d previousCore = state.head<CORE>();
  const Matrix20d previousTransition = transition;
  const Matrix20x12d previousNoiseJacobian = noiseJacobian;
  const Matrix12d previousProcessNoise = processNoise;

  const OdometryParameters &o = parameters.odometry;
  transition.setIdentity();
  noiseJacobian.setZero();
  setBiasWalkNoise(dt);
  // Variances of readings, as the readings' own noise is once scaled (noiseProcessAcc and
  // noiseProcessGyro times noiseScale).
  processNoise.block<3, 3>(0, 0).diagonal().array() += accVariance;
  processNoise.block<3, 3>(3, 3).diagonal().array() += gyroVariance;
  const bool biasOnly = stationary && o.imuStationaryBiasOnlyPropagation;
  if (!biasOnly) propagateState(gyro, acc, dt);
  // The bias walks of the noise vector (entries 6-8 and 9-11) drive the biases directly.
  noiseJacobian.block<3, 3>(BGA, 6).setIdentity();
  noiseJacobian.block<3, 3>(BAA, 9).setIdentity();
  if (state.head<CORE>().allFinite() && propagateCovariance()) {
    // The readings' own noise is that of every step; the bias walks keep this step's.
    processNoise.topLeftCorner<6, 6>() = previousProcessNoise.topLeftCorner<6, 6>();
    return true;
  }

  state.head<CORE>() = previousCore;
  transition = previousTransition;
  noiseJacobian = previousNoiseJacobian;
  processNoise = previousProcessNoise;
  return false;
}

void EKFImplementation::handleStationarity(const Eigen::Vector3d &gyro, const Eigen::Vector3d &acc,
                                           double dt) {
  const OdometryParameters &o = parameters.odometry;
  if (stationary) {
    if (!wasStationary) {
      updateZupt(o.imuStationaryZuptR);
      if (o.imuStationaryRotationZuptR > 0.0)
        updateRotationZupt(gyro, o.imuStationaryRotationZuptR);
      normalizeQuaternions(false);
    }
    if (o.imuStationaryReleaseUpdate) {
      QUILVANE_CHECK(o.imuStationaryBiasOnlyPropagation, "src/odometry/ekf:355");
      if (!wasStationary) {
        stationaryAccSum.setZero();
        stationaryGyroSum.setZero();
        stationaryWeight = 0.0;
      }
      stationaryWeight += dt;
      stationaryGyroSum += dt * gyro;
      stationaryAccSum += dt * acc;
      // Older readings weigh less in the averages that the release update uses.
      const double decay = std::exp(-dt * o.noiseProcessBGARev);
      stationaryWeight *= decay;
      stationaryGyroSum *= decay;
      stationaryAccSum *= decay;
    }
  } else if (wasStationary && stationaryWeight > 0.0 && o.imuStationaryReleaseUpdate) {
    updateStationaryRelease(stationaryAccSum / stationaryWeight, o.imuStationaryZuptR);
    if (o.imuStationaryRotationZuptR > 0.0) {
      updateRotationZupt(stationaryGyroSum / stationaryWeight, o.imuStationaryRotationZuptR);
    }
    updateZupt(o.imuStationaryZuptR);
    normalizeQuaternions(false);
  }
}

void EKFImplementation::setBiasWalkNoise(double dt) {
  const OdometryParameters &o = parameters.odometry;
  if (o.noiseProcessBAA > 0.0) {
    processNoise.block<3, 3>(9, 9) =
        biasWalkVariance(o.noiseProcessBAA, o.noiseProcessBAARev, dt, noiseScaleSquared) *
        Eigen::Matrix3d::Identity();
  }
  if (o.noiseProcessBGA > 0.0) {
    processNoise.block<3, 3>(6, 6) =
        biasWalkVariance(o.noiseProcessBGA, o.noiseProcessBGARev, dt, noiseScaleSquared) *
        Eigen::Matrix3d::Identity();
  }
}

void EKFImplementation::propagateState(const Eigen::Vector3d &gyro, const Eigen::Vector3d &acc,
                                       double dt) {
  const OdometryParameters &o = parameters.odometry;
  const Eigen::Vector3d omega = gyro - state.segment<3>(BGA);
  const Eigen::Matrix4d A = quaternionPropagator(omega, dt);
  const Eigen::Vector4d q = state.segment<4>(ORI);
  const Eigen::Vector4d qNext = A * q;
  std::array<Eigen::Matrix3d, 4> dR;
  const Eigen::Matrix3d R = util::rotationMatrixWithDerivative(qNext, dR);
  const Eigen::Matrix3d imuToWorld = R.transpose();

  state.segment<3>(POS) += dt * state.segment<3>(VEL);
  const Eigen::Vector3d a = state.segment<3>(BAT).cwiseProduct(acc) - state.segment<3>(BAA);
  state.segment<3>(VEL) += dt * (imuToWorld * a + gravityVector);
  state.segment<4>(ORI) = qNext;
  if (o.noiseProcessBAA > 0.0) state.segment<3>(BAA) *= std::exp(-dt * o.noiseProcessBAARev);
  if (o.noiseProcessBGA > 0.0) state.segment<3>(BGA) *= std::exp(-dt * o.noiseProcessBGARev);

  Matrix20d &F = transition;
  Matrix20x12d &G = noiseJacobian;
  // Columns of G: accelerometer noise 0-2, gyroscope noise 3-5.
  F.block<3, 3>(POS, VEL) = dt * Eigen::Matrix3d::Identity();
  Eigen::Matrix<double, 3, 4> velocityByQuaternion;
  for (int k = 0; k < 4; ++k) velocityByQuaternion.col(k) = dt * dR[k].transpose() * a;
  F.block<3, 4>(VEL, ORI) = velocityByQuaternion * A;
  F.block<4, 4>(ORI, ORI) = A;
  G.block<3, 3>(VEL, 0) = dt * imuToWorld;
  for (int k = 0; k < 3; ++k) {
    const Eigen::Vector3d unit = Eigen::Vector3d::Unit(k);
    G.block<4, 1>(ORI, 3 + k) = A * (-0.5 * dt * omegaMatrix(unit)) * q;
  }
  // Built from F after its multiplication by A, as the filter has always done.
  G.block<3, 3>(VEL, 3) = F.block<3, 4>(VEL, ORI) * G.block<4, 3>(ORI, 3);
  F.block<3, 3>(VEL, BGA) = -G.block<3, 3>(VEL, 3);
  F.block<4, 3>(ORI, BGA) = -G.block<4, 3>(ORI, 3);
  F.block<3, 3>(VEL, BAA) = -dt * imuToWorld;
  F.block<3, 3>(VEL, BAT) = dt * imuToWorld * acc.asDiagonal();
}

bool EKFImplementation::propagateCovariance() {
  const Matrix20d &F = transition;
  const Matrix20x12d &G = noiseJacobian;
  const Matrix20d previous = covariance.topLeftCorner<CORE, CORE>();
  const Matrix20d core = F * previous * F.transpose() + G * processNoise * G.transpose();
  if (!core.allFinite()) return false;
  const int rest = stateDimension - CORE;
  if (rest > 0) {
    // The trail and landmark block is static: only the cross blocks change, and of those
    // only the position, velocity and orientation lines, since the rows of F from the
    // gyroscope bias on are always rows of the identity.
    constexpr int MOVING = BGA;
    scratch.resize(rest, MOVING);
    scratch.noalias() = covariance.bottomLeftCorner(rest, CORE) * F.topRows<MOVING>().transpose();
    crossScratch.resize(MOVING, rest);
    crossScratch.noalias() = F.topRows<MOVING>() * covariance.topRightCorner(CORE, rest);
    if (!scratch.allFinite() || !crossScratch.allFinite()) return false;
    covariance.bottomLeftCorner(rest, MOVING) = scratch;
    covariance.block(0, CORE, MOVING, rest) = crossScratch;
  }
  covariance.topLeftCorner<CORE, CORE>() = core;
  return true;
}

}  // namespace odometry
