#ifndef QUILVANE_TOOLS_SIMULATION_TRAJECTORY_HPP
#define QUILVANE_TOOLS_SIMULATION_TRAJECTORY_HPP

#include <Eigen/Core>

namespace simulation {

// Conventions of the synthetic world, those of the filter: world frame z up, gravity (0, 0, -g).
// The IMU frame is x forward, y left, z up. Quaternions are (w, x, y, z), Hamilton convention.

// A path with height changes and a hand's wobble of heading, pitch and roll, driven by one phase
// angle. The figure of eight lies in the horizontal plane, x = a sin(phase),
// y = (b / 2) sin(2 phase), the rig facing its direction of travel. The orbit is a hand-held
// camera kept on a near target: the rig sweeps to and fro along an arc about `orbitTarget`, at
// the angle orbitSweep sin(phase) from the x axis, and faces the target, turned and pitched
// towards it. The rig rests for `stationaryDuration` seconds, then speeds up smoothly over
// `rampDuration` seconds to a phase rate that gives the mean speed `speed`; speed 0 gives a rig
// that never moves.
struct TrajectorySettings {
  enum class Path { FIGURE_OF_EIGHT, ORBIT };
  Path path = Path::FIGURE_OF_EIGHT;
  double speed = 1.2;                   // mean speed along the path, m/s
  double stationaryDuration = 0.0;      // s
  double rampDuration = 2.0;            // s
  double halfLength = 4.0;              // a: the figure of eight spans x in [-a, a], m
  double width = 2.5;                   // b: it spans y in [-b/2, b/2], m
  double height = 1.5;                  // mean height of the IMU, m
  double heightAmplitude = 0.25;        // m
  double headTurnAmplitude = 0.2;       // yaw swing about the direction of travel, rad
  double pitchAmplitude = 0.06;         // rad
  double rollAmplitude = 0.05;          // rad
  // Multiplies the attitude (heading included) and its rates: 4 turns the rig four times as
  // fast along the same path.
  double rotationScale = 1.0;
  // The orbit's target (by default on the front wall of the default box room), its horizontal
  // distance from the rig, and the largest angle of the arc either side of the x axis.
  Eigen::Vector3d orbitTarget = Eigen::Vector3d(7.0, 0.0, 1.5);
  double orbitRadius = 1.3;  // m
  double orbitSweep = 0.45;  // rad

  // Walking pace (the defaults), a slow walk, and a hand-held camera orbiting a target 1.3 m
  // away at 0.5 to 0.8 m/s most of the time, turning mostly at 25 to 60 degrees per second.
  static TrajectorySettings walking();
  static TrajectorySettings slow();
  static TrajectorySettings handHeldOrbit();
};

// The exact state of the rig at one time.
struct TrajectoryState {
  double time = 0.0;
  Eigen::Vector3d position = Eigen::Vector3d::Zero();      // of the IMU, world frame
  Eigen::Vector3d velocity = Eigen::Vector3d::Zero();      // world frame
  Eigen::Vector3d acceleration = Eigen::Vector3d::Zero();  // world frame, without gravity
  Eigen::Matrix3d imuToWorld = Eigen::Matrix3d::Identity();
  Eigen::Vector3d angularVelocity = Eigen::Vector3d::Zero();  // IMU frame, rad/s

  // Rotates world vectors into the IMU frame (the filter's orientation), w >= 0.
  Eigen::Vector4d orientation() const;
};

// A smooth rig trajectory with analytic derivatives, defined for every time (before 0 the rig
// rests where it starts).
class Trajectory {
 public:
  // Throws std::invalid_argument naming the setting when a value is negative or not finite
  // (the rotation amplitudes may be negative) or the path size is not positive.
  explicit Trajectory(const TrajectorySettings &settings = TrajectorySettings());

  TrajectoryState state(double time) const;
  const TrajectorySettings &settings() const { return config; }
  // Time for one loop of the path at full speed; infinite at speed 0.
  double loopDuration() const;

 private:
  struct Phase {
    double angle, rate, acceleration;
  };
  Phase phaseAt(double time) const;

  TrajectorySettings config;
  double fullPhaseRate;  // rad/s once the ramp is over
};

}  // namespace simulation

#endif
