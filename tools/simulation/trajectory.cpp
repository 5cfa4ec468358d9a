#include "tools/simulation/trajectory.hpp"

#include <cmath>

#include <Eigen/Geometry>

#include "tools/simulation/settings_check.hpp"
#include "util/geometry.hpp"

namespace simulation {
namespace {

// A function of the phase with its first two derivatives.
struct Curve {
  Eigen::Vector3d value, first, second;
};

using Path = TrajectorySettings::Path;

// The orbit's angle about its target from the x axis, with its first two derivatives.
struct Sweep {
  double angle, rate, acceleration;
};

Sweep sweepAt(const TrajectorySettings &s, double phase) {
  const double a = s.orbitSweep;
  return {a * std::sin(phase), a * std::cos(phase), -a * std::sin(phase)};
}

// The target ahead at the horizontal distance r: p = target - r (cos angle, sin angle).
Curve orbitAt(const TrajectorySettings &s, double phase) {
  const Sweep sweep = sweepAt(s, phase);
  const double r = s.orbitRadius, h = s.heightAmplitude;
  const double c = std::cos(sweep.angle), sn = std::sin(sweep.angle);
  const double s3 = std::sin(3 * phase), c3 = std::cos(3 * phase);
  const double rate2 = sweep.rate * sweep.rate;
  return {{s.orbitTarget.x() - r * c, s.orbitTarget.y() - r * sn, s.height + h * s3},
          {r * sn * sweep.rate, -r * c * sweep.rate, 3 * h * c3},
          {r * (c * rate2 + sn * sweep.acceleration), r * (sn * rate2 - c * sweep.acceleration),
           -9 * h * s3}};
}

Curve pathAt(const TrajectorySettings &s, double phase) {
  if (s.path == Path::ORBIT) return orbitAt(s, phase);
  const double a = s.halfLength, b = s.width, h = s.heightAmplitude;
  const double s1 = std::sin(phase), c1 = std::cos(phase);
  const double s2 = std::sin(2 * phase), c2 = std::cos(2 * phase);
  const double s3 = std::sin(3 * phase), c3 = std::cos(3 * phase);
  return {{a * s1, 0.5 * b * s2, s.height + h * s3},
          {a * c1, b * c2, 3 * h * c3},
          {-a * s1, -2 * b * s2, -9 * h * s3}};
}

// Where the rig faces before the head turn and the wobble: heading and pitch with their
// derivatives by the phase.
struct Facing {
  double heading, headingRate, pitch, pitchRate;
};

// Along the figure of eight the direction of travel (defined also at rest, from the path's
// tangent), level; on the orbit the target.
Facing facingAt(const TrajectorySettings &s, double phase, const Curve &path) {
  if (s.path == Path::ORBIT) {
    const Sweep sweep = sweepAt(s, phase);
    // Pitched down by atan(rise) towards a target below.
    const double rise = (path.value.z() - s.orbitTarget.z()) / s.orbitRadius;
    const double riseRate = path.first.z() / s.orbitRadius;
    return {sweep.angle, sweep.rate, std::atan(rise), riseRate / (1 + rise * rise)};
  }
  const Eigen::Vector3d &d1 = path.first, &d2 = path.second;
  // d/dphase of atan2(y', x'); the tangent never vanishes (x' = y' = 0 has no solution).
  return {std::atan2(d1.y(), d1.x()),
          (d1.x() * d2.y() - d1.y() * d2.x()) / d1.head<2>().squaredNorm(), 0.0, 0.0};
}

// Yaw, pitch and roll with their derivatives by the phase: the facing plus a head turn and a
// wobble.
struct Attitude {
  Eigen::Vector3d angles, rates;  // yaw, pitch, roll
};

Attitude attitudeAt(const TrajectorySettings &s, double phase, const Curve &path) {
  const Facing facing = facingAt(s, phase, path);
  Attitude attitude;
  attitude.angles << facing.heading + s.headTurnAmplitude * std::sin(2 * phase + 0.7),
      facing.pitch + s.pitchAmplitude * std::sin(4 * phase + 1.0),
      s.rollAmplitude * std::sin(5 * phase + 2.0);
  attitude.rates << facing.headingRate + 2 * s.headTurnAmplitude * std::cos(2 * phase + 0.7),
      facing.pitchRate + 4 * s.pitchAmplitude * std::cos(4 * phase + 1.0),
      5 * s.rollAmplitude * std::cos(5 * phase + 2.0);
  attitude.angles *= s.rotationScale;
  attitude.rates *= s.rotationScale;
  return attitude;
}

// Length of one loop of the path; the trapezoidal rule converges exponentially for a smooth
// periodic integrand.
double loopLength(const TrajectorySettings &s) {
  constexpr int STEPS = 1024;
  double sum = 0;
  for (int i = 0; i < STEPS; ++i) sum += pathAt(s, 2 * M_PI * i / STEPS).first.norm();
  return sum * 2 * M_PI / STEPS;
}

}  // namespace

TrajectorySettings TrajectorySettings::walking() {
  return TrajectorySettings();
}

TrajectorySettings TrajectorySettings::slow() {
  TrajectorySettings settings;
  settings.speed = 0.4;
  return settings;
}

TrajectorySettings TrajectorySettings::handHeldOrbit() {
  TrajectorySettings settings;
  settings.path = Path::ORBIT;
  settings.speed = 0.7;
  settings.heightAmplitude = 0.08;
  settings.headTurnAmplitude = 0.05;
  settings.pitchAmplitude = 0.05;
  settings.rollAmplitude = 0.05;
  return settings;
}

Eigen::Vector4d TrajectoryState::orientation() const {
  Eigen::Vector4d q = util::rotationMatrixToQuaternion(imuToWorld.transpose()).normalized();
  return q(0) < 0 ? Eigen::Vector4d(-q) : q;
}

Trajectory::Trajectory(const TrajectorySettings &settings) : config(settings) {
  requireNonNegative("trajectory speed", settings.speed);
  requireNonNegative("trajectory stationaryDuration", settings.stationaryDuration);
  requireNonNegative("trajectory rampDuration", settings.rampDuration);
  requirePositive("trajectory halfLength", settings.halfLength);
  requirePositive("trajectory width", settings.width);
  requireFinite("trajectory height", settings.height);
  requireNonNegative("trajectory heightAmplitude", settings.heightAmplitude);
  requireFinite("trajectory headTurnAmplitude", settings.headTurnAmplitude);
  requireFinite("trajectory pitchAmplitude", settings.pitchAmplitude);
  requireFinite("trajectory rollAmplitude", settings.rollAmplitude);
  requireFinite("trajectory rotationScale", settings.rotationScale);
  requireFinite("trajectory orbitTarget.x", settings.orbitTarget.x());
  requireFinite("trajectory orbitTarget.y", settings.orbitTarget.y());
  requireFinite("trajectory orbitTarget.z", settings.orbitTarget.z());
  requirePositive("trajectory orbitRadius", settings.orbitRadius);
  requirePositive("trajectory orbitSweep", settings.orbitSweep);
  // The mean speed over a loop is the phase rate times the loop length over 2 pi.
  fullPhaseRate = settings.speed * 2 * M_PI / loopLength(settings);
}

double Trajectory::loopDuration() const {
  return fullPhaseRate > 0 ? 2 * M_PI / fullPhaseRate : INFINITY;
}

Trajectory::Phase Trajectory::phaseAt(double time) const {
  const double moving = time - config.stationaryDuration;
  if (!(moving > 0)) return {0, 0, 0};
  const double ramp = config.rampDuration;
  if (moving >= ramp) return {fullPhaseRate * (moving - 0.5 * ramp), fullPhaseRate, 0};
  // Quintic smooth step of the phase rate: the acceleration starts and ends at zero, so the
  // accelerometer signal stays continuous.
  const double u = moving / ramp, u2 = u * u;
  const double rampedAngle = u2 * u2 * (2.5 - 3 * u + u2);
  const double rampedRate = u2 * u * (10 - 15 * u + 6 * u2);
  const double rampedAcceleration = 30 * u2 * (1 - u) * (1 - u);
  return {fullPhaseRate * ramp * rampedAngle, fullPhaseRate * rampedRate,
          fullPhaseRate * rampedAcceleration / ramp};
}

TrajectoryState Trajectory::state(double time) const {
  const Phase phase = phaseAt(time);
  const Curve path = pathAt(config, phase.angle);
  const Attitude attitude = attitudeAt(config, phase.angle, path);

  TrajectoryState state;
  state.time = time;
  state.position = path.value;
  state.velocity = path.first * phase.rate;
  state.acceleration = path.second * (phase.rate * phase.rate) + path.first * phase.acceleration;

  const double yaw = attitude.angles(0), pitch = attitude.angles(1), roll = attitude.angles(2);
  const Eigen::Vector3d rates = attitude.rates * phase.rate;
  const Eigen::Matrix3d rz = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  const Eigen::Matrix3d ry = Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()).toRotationMatrix();
  const Eigen::Matrix3d rx = Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()).toRotationMatrix();
  state.imuToWorld = rz * ry * rx;
  // From d/dt (Rz Ry Rx) = (Rz Ry Rx) [w]x with w in the IMU frame.
  state.angularVelocity = rx.transpose() * ry.transpose() * Eigen::Vector3d(0, 0, rates(0)) +
                          rx.transpose() * Eigen::Vector3d(0, rates(1), 0) +
                          Eigen::Vector3d(rates(2), 0, 0);
  return state;
}

}  // namespace simulation
