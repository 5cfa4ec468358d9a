#ifndef QUILVANE_TOOLS_SIMULATION_IMU_HPP
#define QUILVANE_TOOLS_SIMULATION_IMU_HPP

#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "tools/simulation/trajectory.hpp"

namespace simulation {

// One gyroscope and accelerometer reading, both in the IMU frame.
struct ImuSample {
  double time = 0.0;
  Eigen::Vector3d gyroscope = Eigen::Vector3d::Zero();      // rad/s
  Eigen::Vector3d accelerometer = Eigen::Vector3d::Zero();  // specific force, m/s^2
};

// The readings are exact, the accelerometer's scaled on each axis, plus a constant bias and white
// noise given as the standard deviation of one sample (a noise density times the square root of
// the rate). The noise of a sample depends only on the seed and the sample's index.
struct ImuSettings {
  double rate = 200.0;  // Hz
  double gravity = 9.81;
  double gyroscopeNoise = 0.0;      // rad/s
  double accelerometerNoise = 0.0;  // m/s^2
  Eigen::Vector3d gyroscopeBias = Eigen::Vector3d::Zero();
  Eigen::Vector3d accelerometerBias = Eigen::Vector3d::Zero();
  // Multiplies the specific force on each axis: 1.01 reads 1 % too much, as a consumer
  // accelerometer may.
  Eigen::Vector3d accelerometerScale = Eigen::Vector3d::Ones();
  std::uint64_t seed = 1;

  // Noise and biases of a consumer-grade MEMS IMU (about 0.01 deg/s/sqrt(Hz) and
  // 150 ug/sqrt(Hz)), with the given seed.
  static ImuSettings consumerGrade(std::uint64_t seed = 1);
};

class ImuSimulator {
 public:
  // Throws std::invalid_argument naming the setting when the rate, the gravity or an
  // accelerometer scale is not positive, or a noise level or bias is negative or not finite.
  ImuSimulator(const Trajectory &trajectory, const ImuSettings &settings = ImuSettings());

  // The sample with the given index, at index / rate.
  ImuSample sample(long index) const;
  // Every sample from time `begin` to time `end`, both included.
  std::vector<ImuSample> samples(double begin, double end) const;

  const ImuSettings &settings() const { return config; }

 private:
  Trajectory trajectory;
  ImuSettings config;
};

}  // namespace simulation

#endif
