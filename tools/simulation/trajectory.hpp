#ifndef QUILVANE_TOOLS_SIMULATION_TRAJECTORY_HPP
#define QUILVANE_TOOLS_SIMULATION_TRAJECTORY_HPP

#include <Eigen/Core>

namespace simulation {

// Conventions of the synthetic world, those of the filter: world frame z up, gravity (0, 0, -g).
// The IMU frame is x forward, y left, z up. Quaternions are (w, x, y, z), Hamilton convention.

// A figure of eight in the horizontal plane with height, heading and head-turn changes, driven
// by one phase angle: x = a sin(phase), y = (b / 2) sin(2 phase). The rig rests for
// `stationaryDuration` seconds, then speeds up smoothly over `rampDuration` seconds to a phase
// rate that gives the mean speed `speed`; speed 0 gives a rig that never moves.
struct TrajectorySettings {
  double speed = 1.2;                   // mean speed along the path, m/s
  double stationaryDuration = 0.0;      // s
  double rampDuration = 2.0;            // s
  double halfLength = 4.0;              // a: the path spans x in [-a, a], m
  double width = 2.5;                   // b: the path spans y in [-b/2, b/2], m
  double height = 1.5;                  // mean height of the IMU, m
  double heightAmplitude = 0.25;        // m
  double headTurnAmplitude = 0.2;       // yaw swing about the direction of travel, rad
  double pitchAmplitude = 0.06;         // rad
  double rollAmplitude = 0.05;          // rad
  // Multiplies the attitude (heading included) and its rates: 4 turns the rig four times as
  // fast along the same path.
  double rotationScale = 1.0;

  // Walking pace (the defaults) and a slow walk.
  static TrajectorySettings walking();
  static TrajectorySettings slow();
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
  // Time for one loop of the figure of eight at full speed; infinite at speed 0.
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
