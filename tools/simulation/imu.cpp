/*
 * Produces gyroscope and accelerometer readings from a trajectory. Each sample is computed from
 * its index alone, both the motion state and the noise, so samples can be taken in any order and
 * overlapping time ranges agree where they meet. samples only turns a time range into indices and
 * leaves the readings to sample.
 */
#include "tools/simulation/imu.hpp"

#include <algorithm>
#include <cmath>

#include "tools/simulation/noise.hpp"
#include "tools/simulation/settings_check.hpp"

namespace simulation {
namespace {

// The three axes are components 0 to 2 under one key, and the stream keeps gyroscope and
// accelerometer noise apart at the same index.
Eigen::Vector3d noiseVector(const NoiseSource &noise, std::uint64_t stream, long index,
                            double deviation) {
  if (deviation == 0) return Eigen::Vector3d::Zero();
  const auto key = static_cast<std::uint64_t>(index);
  return deviation * Eigen::Vector3d(noise.gaussian(stream, key, 0), noise.gaussian(stream, key, 1),
                                     noise.gaussian(stream, key, 2));
}

}  // namespace

ImuSettings ImuSettings::consumerGrade(std::uint64_t seed) {
  ImuSettings settings;
  // Uses the default rate of 200 Hz, which gives about 0.0025 rad/s and 0.021 m/s^2 per sample.
  // Changing the rate afterwards does not rescale these, so the noise levels must then be set
  // anew.
  const double rootRate = std::sqrt(settings.rate);
  settings.gyroscopeNoise = 0.01 * M_PI / 180 * rootRate;
  settings.accelerometerNoise = 150e-6 * 9.81 * rootRate;
  settings.gyroscopeBias = Eigen::Vector3d(0.004, -0.003, 0.002);
  settings.accelerometerBias = Eigen::Vector3d(0.05, -0.04, 0.03);
  settings.seed = seed;
  return settings;
}

ImuSimulator::ImuSimulator(const Trajectory &trajectory, const ImuSettings &settings)
    : trajectory(trajectory), config(settings) {
  requirePositive("IMU rate", settings.rate);
  requirePositive("IMU gravity", settings.gravity);
  requireNonNegative("IMU gyroscopeNoise", settings.gyroscopeNoise);
  requireNonNegative("IMU accelerometerNoise", settings.accelerometerNoise);
  for (int axis = 0; axis < 3; ++axis) {
    requireFinite("IMU gyroscopeBias", settings.gyroscopeBias(axis));
    requireFinite("IMU accelerometerBias", settings.accelerometerBias(axis));
    requirePositive("IMU accelerometerScale", settings.accelerometerScale(axis));
  }
}

ImuSample ImuSimulator::sample(long index) const {
  // The rate is a double, so this is no integer division: index 1 at 200 Hz is 0.005 s.
  const TrajectoryState state = trajectory.state(index / config.rate);
  const NoiseSource noise(config.seed);
  ImuSample sample;
  sample.time = state.time;
  sample.gyroscope = state.angularVelocity + config.gyroscopeBias +
                     noiseVector(noise, GYROSCOPE_NOISE, index, config.gyroscopeNoise);
  // An accelerometer at rest reads the upward reaction to gravity, so gravity is added along the
  // world's z before the turn into the IMU frame.
  const Eigen::Vector3d specificForce =
      state.acceleration + Eigen::Vector3d(0, 0, config.gravity);
  // The scale acts on the true force only, not on bias or noise: at rest and level, a z scale of
  // 1.01 reads 9.9081 before these are added.
  sample.accelerometer =
      config.accelerometerScale.cwiseProduct(state.imuToWorld.transpose() * specificForce) +
      config.accelerometerBias +
      noiseVector(noise, ACCELEROMETER_NOISE, index, config.accelerometerNoise);
  return sample;
}

std::vector<ImuSample> ImuSimulator::samples(double begin, double end) const {
  std::vector<ImuSample> result;
  // Written as a negation so that a NaN bound also gives an empty list.
  if (!(end >= begin)) return result;
  // Indices whose time index / rate lies in [begin, end], tolerant of rounding at the ends.
  long first = static_cast<long>(std::ceil(begin * config.rate - 1e-9));
  const long last = static_cast<long>(std::floor(end * config.rate + 1e-9));
  // A range between two samples, such as 0.001 to 0.004 s at 200 Hz, gives first 1 and last 0, so
  // nothing is reserved and the loop does not run.
  result.reserve(static_cast<size_t>(std::max(0L, last - first + 1)));
  for (long index = first; index <= last; ++index) result.push_back(sample(index));
  return result;
}

}  // namespace simulation
