/*
 * Checks simulated inertial readings by using them as a navigation system would, and by their
 * statistics. A small Runge-Kutta integrator starts from the trajectory's true state, follows
 * noiseless readings and must arrive at the true state some seconds later. The other tests compare
 * a simulator with a second one that differs in noise, bias, scale or seed, sample by sample at
 * the same times. The readings come 200 to the second, which fixes the sample counts and indices
 * expected here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

#include <Eigen/Geometry>

#include "tools/simulation/imu.hpp"
#include "tools/simulation/trajectory.hpp"

namespace {

using simulation::ImuSample;
using simulation::ImuSettings;
using simulation::ImuSimulator;
using simulation::Trajectory;
using simulation::TrajectorySettings;
using simulation::TrajectoryState;

// Position, velocity and IMU-to-world rotation, integrated from IMU readings.
struct Navigation {
  Eigen::Vector3d position, velocity;
  Eigen::Quaterniond imuToWorld;
};

// The time derivative of Navigation, member for member, so that advance can add a multiple of it
// to a state.
struct NavigationRate {
  Eigen::Vector3d velocity, acceleration;
  Eigen::Quaterniond rotationRate;  // not a rotation: dq/dt
};

// The accelerometer reads specific force, so gravity is subtracted after turning the reading into
// the world frame: level and at rest it reads (0, 0, 9.81), which gives zero acceleration. The
// quaternion's rate is half its product with the angular velocity, which stands on the right
// because it is measured in the IMU's frame.
NavigationRate rateOf(const Navigation &state, const ImuSample &sample, double gravity) {
  NavigationRate rate;
  rate.velocity = state.velocity;
  rate.acceleration = state.imuToWorld * sample.accelerometer - Eigen::Vector3d(0, 0, gravity);
  // Eigen's constructor takes the real part first, here 0, although coeffs() stores it last.
  const Eigen::Quaterniond omega(0, sample.gyroscope.x(), sample.gyroscope.y(),
                                 sample.gyroscope.z());
  rate.rotationRate.coeffs() = 0.5 * (state.imuToWorld * omega).coeffs();
  return rate;
}

// Adds the quaternion's rate as four plain numbers, which leaves its length slightly off one;
// integrate restores it after each full step.
Navigation advance(const Navigation &state, const NavigationRate &rate, double dt) {
  Navigation next;
  next.position = state.position + dt * rate.velocity;
  next.velocity = state.velocity + dt * rate.acceleration;
  next.imuToWorld.coeffs() = state.imuToWorld.coeffs() + dt * rate.rotationRate.coeffs();
  return next;
}

// Classic fourth-order Runge-Kutta over the samples, two samples per step: the middle sample
// gives the readings at the half step.
Navigation integrate(const std::vector<ImuSample> &samples, const TrajectoryState &start,
                     double gravity) {
  Navigation state{start.position, start.velocity, Eigen::Quaterniond(start.imuToWorld)};
  // Each step uses samples i, i + 1 and i + 2, and the last one starts the next step. The count
  // must be odd for the whole span to be covered: 601 samples make 300 steps.
  for (size_t i = 0; i + 2 < samples.size(); i += 2) {
    const double h = samples[i + 2].time - samples[i].time;
    const NavigationRate k1 = rateOf(state, samples[i], gravity);
    const NavigationRate k2 = rateOf(advance(state, k1, h / 2), samples[i + 1], gravity);
    const NavigationRate k3 = rateOf(advance(state, k2, h / 2), samples[i + 1], gravity);
    const NavigationRate k4 = rateOf(advance(state, k3, h), samples[i + 2], gravity);
    // The weights 1, 2, 2, 1 add up to 6, which the step h / 6 below divides out: a constant rate
    // r moves the state by h r.
    NavigationRate sum;
    sum.velocity = k1.velocity + 2 * k2.velocity + 2 * k3.velocity + k4.velocity;
    sum.acceleration = k1.acceleration + 2 * k2.acceleration + 2 * k3.acceleration + k4.acceleration;
    sum.rotationRate.coeffs() = k1.rotationRate.coeffs() + 2 * k2.rotationRate.coeffs() +
                                2 * k3.rotationRate.coeffs() + k4.rotationRate.coeffs();
    state = advance(state, sum, h / 6);
    // Without this the quaternion's length would drift from step to step and no longer describe a
    // pure rotation.
    state.imuToWorld.normalize();
  }
  return state;
}

// Exact readings integrate back to the trajectory: from rest through the ramp, and at full
// speed; with a gravity other than the default too.
TEST(SimulationImuTest, ExactSamplesIntegrateBackToTheTrajectory) {
  TrajectorySettings path;
  // Keeps the rig still for half a second, so that the first case covers rest and start within its
  // 3 s.
  path.stationaryDuration = 0.5;
  const Trajectory trajectory(path);
  struct Case {
    double begin, end, gravity;
  };
  for (const Case &c : {Case{0.0, 3.0, 9.81}, Case{10.0, 13.0, 9.81}, Case{20.0, 23.0, 9.8}}) {
    SCOPED_TRACE(c.begin);
    ImuSettings settings;
    // The integrator must be given the same gravity as the simulator: 9.81 against 9.8 would alone
    // shift the height by 0.5 * 0.01 * 3^2 = 0.045 m.
    settings.gravity = c.gravity;
    const ImuSimulator imu(trajectory, settings);
    const std::vector<ImuSample> samples = imu.samples(c.begin, c.end);
    // 3 s at 200 samples per second, with both ends included.
    ASSERT_EQ(samples.size(), 601u);
    const Navigation result = integrate(samples, trajectory.state(c.begin), c.gravity);
    const TrajectoryState truth = trajectory.state(c.end);
    // RK4 with 10 ms steps leaves errors near 1e-10 over the 3 s.
    EXPECT_LT((result.position - truth.position).norm(), 1e-8);
    EXPECT_LT((result.velocity - truth.velocity).norm(), 1e-8);
    // The product is the identity when both rotations agree; its angle is the attitude error in
    // radians.
    EXPECT_LT(Eigen::AngleAxisd(result.imuToWorld.toRotationMatrix() * truth.imuToWorld.transpose())
                  .angle(),
              1e-9);
  }
}

// Noise has the set deviation and no mean, biases are constant offsets; noise is independent
// between axes and sensors.
TEST(SimulationImuTest, NoiseAndBiasesHaveTheSetStatistics) {
  const Trajectory trajectory;
  const ImuSimulator exact(trajectory);
  ImuSettings settings = ImuSettings::consumerGrade(7);
  const ImuSimulator noisy(trajectory, settings);
  const std::vector<ImuSample> truth = exact.samples(0.0, 50.0);
  const std::vector<ImuSample> measured = noisy.samples(0.0, 50.0);
  ASSERT_EQ(truth.size(), measured.size());
  const double n = static_cast<double>(truth.size());
  Eigen::Matrix<double, 6, 1> sum = Eigen::Matrix<double, 6, 1>::Zero();
  // Sums of the products of all pairs of the six error components, gyroscope first, then
  // accelerometer: the diagonal gives the deviations, the rest the correlations.
  Eigen::Matrix<double, 6, 6> products = Eigen::Matrix<double, 6, 6>::Zero();
  for (size_t i = 0; i < truth.size(); ++i) {
    Eigen::Matrix<double, 6, 1> error;
    // With the exact reading and the set bias taken away, only the noise is left.
    error << measured[i].gyroscope - truth[i].gyroscope - settings.gyroscopeBias,
        measured[i].accelerometer - truth[i].accelerometer - settings.accelerometerBias;
    sum += error;
    products += error * error.transpose();
  }
  Eigen::Matrix<double, 6, 1> deviation;
  deviation << Eigen::Vector3d::Constant(settings.gyroscopeNoise),
      Eigen::Vector3d::Constant(settings.accelerometerNoise);
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    // Five standard errors of the mean. With n = 10001 that is about a twentieth of the noise
    // deviation.
    EXPECT_LT(std::abs(sum(k) / n), 5 * deviation(k) / std::sqrt(n));
    EXPECT_NEAR(std::sqrt(products(k, k) / n), deviation(k), 0.03 * deviation(k));
    // The matrix is symmetric, so the pairs below the diagonal suffice. Independent noise leaves
    // correlations of about 1 / sqrt(n) = 0.01.
    for (int j = 0; j < k; ++j) {
      EXPECT_LT(std::abs(products(k, j)) / std::sqrt(products(k, k) * products(j, j)), 0.03);
    }
  }
}

// A scale error multiplies the exact specific force on each axis, before the bias is added; the
// gyroscope does not see it.
TEST(SimulationImuTest, AccelerometerScaleMultipliesTheSpecificForce) {
  TrajectorySettings path;
  path.stationaryDuration = 0.5;
  const Trajectory trajectory(path);
  ImuSettings settings;
  // Scale and bias are both set because their order shows only then: an exact 9.81 on z becomes
  // 9.81 * 1.02 + 0.05 = 10.0562, while adding the bias first would give 10.0572.
  settings.accelerometerScale = Eigen::Vector3d(1.01, 0.98, 1.02);
  settings.accelerometerBias = Eigen::Vector3d(0.1, -0.2, 0.05);
  const std::vector<ImuSample> exact = ImuSimulator(trajectory).samples(0.0, 3.0);
  const std::vector<ImuSample> scaled = ImuSimulator(trajectory, settings).samples(0.0, 3.0);
  ASSERT_EQ(exact.size(), scaled.size());
  for (size_t k = 0; k < exact.size(); ++k) {
    const Eigen::Vector3d expected =
        settings.accelerometerScale.cwiseProduct(exact[k].accelerometer) +
        settings.accelerometerBias;
    EXPECT_LT((scaled[k].accelerometer - expected).norm(), 1e-12) << exact[k].time;
    EXPECT_EQ(scaled[k].gyroscope, exact[k].gyroscope) << exact[k].time;
  }
}

// The noise of a sample must depend on the seed and its index alone: one simulator produces a run,
// another is asked for the same samples singly without having produced the earlier ones, and both
// must agree exactly.
TEST(SimulationImuTest, SeedReproducesTheSamplesInAnyOrder) {
  const Trajectory trajectory;
  const ImuSimulator first(trajectory, ImuSettings::consumerGrade(3));
  const ImuSimulator again(trajectory, ImuSettings::consumerGrade(3));
  const ImuSimulator other(trajectory, ImuSettings::consumerGrade(4));
  const std::vector<ImuSample> run = first.samples(1.0, 2.0);
  ASSERT_EQ(run.size(), 201u);
  EXPECT_EQ(run.front().time, 1.0);
  EXPECT_EQ(run.back().time, 2.0);
  for (size_t k = 0; k < run.size(); ++k) {
    // Index 0 is time zero, so the run from 1.0 s begins at index 200.
    const long index = 200 + static_cast<long>(k);
    const ImuSample single = again.sample(index);
    EXPECT_EQ(single.time, run[k].time);
    EXPECT_EQ(single.gyroscope, run[k].gyroscope);
    EXPECT_EQ(single.accelerometer, run[k].accelerometer);
    EXPECT_NE(other.sample(index).gyroscope, run[k].gyroscope);
  }
}

TEST(SimulationImuTest, RejectsInvalidSettings) {
  // Each entry spoils one field. The NAN cases matter because NAN compares false with everything,
  // so a plain test for a negative value would let it through.
  const std::vector<std::function<void(ImuSettings &)>> faults = {
      [](ImuSettings &s) { s.rate = 0; },
      [](ImuSettings &s) { s.gravity = -9.81; },
      [](ImuSettings &s) { s.gyroscopeNoise = -1e-3; },
      [](ImuSettings &s) { s.accelerometerNoise = NAN; },
      [](ImuSettings &s) { s.gyroscopeBias.x() = INFINITY; },
      [](ImuSettings &s) { s.accelerometerBias.z() = NAN; },
      [](ImuSettings &s) { s.accelerometerScale.y() = 0.0; },
      [](ImuSettings &s) { s.accelerometerScale.x() = -1.0; },
      [](ImuSettings &s) { s.accelerometerScale.z() = INFINITY; },
  };
  const Trajectory trajectory;
  for (const auto &fault : faults) {
    // Fresh settings each time, so that only the one fault can cause the exception.
    ImuSettings settings;
    fault(settings);
    EXPECT_THROW(ImuSimulator(trajectory, settings), std::invalid_argument);
  }
  // An interval that ends before it begins is no error but gives no samples.
  EXPECT_TRUE(ImuSimulator(trajectory).samples(2.0, 1.0).empty());
}

}  // namespace
