#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "commandline/parameters.hpp"
#include "odometry/backend/backend_output.hpp"
#include "odometry/backend/backend_test_rig.hpp"
#include "odometry/backend/gnss_aligned_pose.hpp"
#include "odometry/backend/odometry_backend.hpp"
#include "odometry/backend/sample_sync.hpp"

namespace {

constexpr double IMU_RATE = 50.0;
constexpr int GNSS_EVERY = 5;  // samples: 10 Hz
constexpr double DURATION = 300.0;
constexpr double GNSS_SIGMA = 1.0;  // metres, per axis

// A car on a hill-side circle, in east-north-up metres, starting at rest: the speed ramps up to
// SPEED as (1 - exp(-t / RAMP))^2, so that acceleration is zero at the start too and the filter
// can take its tilt from the first accelerometer sample. The IMU looks along the direction of
// travel (heading psi from east) and stays level.
class CircleDrive {
 public:
  static constexpr double SPEED = 10.0;
  static constexpr double RAMP = 5.0;
  // The speed swings between SPEED and SPEED + 2 SURGE: without that, a heading error of the
  // filter would look like an accelerometer bias on a circle.
  static constexpr double SURGE = 2.5;
  static constexpr double SURGE_PERIOD = 40.0;
  static constexpr double RADIUS = 150.0;
  static constexpr double START_HEADING = 2.2;
  static constexpr double HILL_HEIGHT = 3.0;
  static constexpr double HILL_LENGTH = 100.0;

  struct State {
    Eigen::Vector3d position, velocity, acceleration;
    double heading, headingRate;
  };

  State at(double t) const {
    // Distance along the path and its first two derivatives.
    const double e = std::exp(-t / RAMP);
    const double w = 2 * M_PI / SURGE_PERIOD;
    const double s = SPEED * (t + 2 * RAMP * (e - 1) - 0.5 * RAMP * (e * e - 1)) +
                     SURGE / w * (w * t - std::sin(w * t));
    const double ds = SPEED * (1 - e) * (1 - e) + SURGE * (1 - std::cos(w * t));
    const double dds = SPEED * 2 * (1 - e) * e / RAMP + SURGE * w * std::sin(w * t);

    State state;
    state.heading = START_HEADING + s / RADIUS;
    state.headingRate = ds / RADIUS;
    const Eigen::Vector3d tangent(std::cos(state.heading), std::sin(state.heading),
                                  HILL_HEIGHT / HILL_LENGTH * std::sin(s / HILL_LENGTH));
    const Eigen::Vector3d curvature(
        -std::sin(state.heading) / RADIUS, std::cos(state.heading) / RADIUS,
        HILL_HEIGHT / (HILL_LENGTH * HILL_LENGTH) * std::cos(s / HILL_LENGTH));
    state.position = Eigen::Vector3d(RADIUS * (std::sin(state.heading) - std::sin(START_HEADING)),
                                     RADIUS * (std::cos(START_HEADING) - std::cos(state.heading)),
                                     HILL_HEIGHT * (1 - std::cos(s / HILL_LENGTH)));
    state.velocity = tangent * ds;
    state.acceleration = curvature * ds * ds + tangent * dds;
    return state;
  }

  // IMU-to-ENU rotation.
  static Eigen::Matrix3d attitude(const State &state) {
    return Eigen::AngleAxisd(state.heading, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  }
};

struct Errors {
  double rms = 0.0;
  double max = 0.0;
  double last = 0.0;
  void add(double error) {
    sum += error * error;
    ++count;
    rms = std::sqrt(sum / count);
    max = std::max(max, error);
    last = error;
  }
  double sum = 0.0;
  int count = 0;
};

// Settings of a back end fed by the IMU and (with `gnss`) GNSS alone: no visual updates, so the
// synchroniser releases samples without frames, and the shortest pose trail the trail scheme
// allows, which frames would fill.
Parameters driveParameters(bool gnss) {
  Parameters parameters = backendtest::rigParameters();
  parameters.odometry.cameraTrailLength = 4;
  parameters.odometry.visualUpdateEnabled = false;
  parameters.odometry.useGnss = gnss;
  parameters.calibration.imuToGnss = Eigen::Vector3d(0.5, 0.2, 1.2);
  return parameters;
}

// Five minutes of driving with a slightly biased, noisy IMU and 10 Hz GNSS fixes of 1 m noise,
// through the synchroniser into two back ends: one fusing the fixes, one on the IMU alone. The
// fused pose is the GNSS-aligned pose of the back end's outputs; the IMU-only output position is
// mapped into east-north-up with the true starting pose, the best it could get. Figures with
// seed 7, once per second from the alignment on: fused position error 0.26 m RMS, 0.73 m at
// worst; attitude error 0.02 degrees and velocity error 0.04 m/s at the end. The IMU alone is
// 1.3 km off RMS and 2.9 km at the end (gyroscope bias: tilt and heading drift). Over seeds 1 to
// 12 the fused figures stay below 0.36 m RMS, 2.4 m at worst (just after the alignment),
// 0.3 degrees and 0.06 m/s; the bounds below leave room for other random-number libraries.
TEST(GnssFusionDrive, StaysCloserToTheTruthThanTheImuAlone) {
  const Parameters fusedParameters = driveParameters(true);
  const Parameters imuOnlyParameters = driveParameters(false);
  const Parameters &parameters = fusedParameters;
  const double gravity = parameters.odometry.gravity;

  const auto sync = odometry::createSampleSync(parameters);
  const auto fused = odometry::createOdometryBackend(fusedParameters);
  const auto imuOnly = odometry::createOdometryBackend(imuOnlyParameters);

  std::mt19937 rng(7);
  std::normal_distribution<double> normal;
  const auto noise = [&](double sigma) {
    return Eigen::Vector3d(sigma * normal(rng), sigma * normal(rng), sigma * normal(rng));
  };
  // Within the filter's prior (noiseInitialBGA 0.001 rad/s) and its process noise settings.
  const Eigen::Vector3d gyroBias(4e-4, -3e-4, 5e-4);
  const double gyroSigma = parameters.odometry.noiseProcessGyro;
  const double accSigma = parameters.odometry.noiseProcessAcc;

  const CircleDrive drive;
  const CircleDrive::State start = drive.at(0.0);
  const Eigen::Matrix3d startAttitude = CircleDrive::attitude(start);
  Errors fusedErrors, imuOnlyErrors;
  double attitudeErrorDegrees = 0.0, speedError = 0.0;

  const auto process = [&](const odometry::SyncedSample &sample) {
    odometry::BackendOutput unused;
    ASSERT_EQ(fused->processSample(sample, unused), 0);
    ASSERT_EQ(imuOnly->processSample(sample, unused), 0);

    const double t = sample.t;
    if (std::fmod(t + 1e-9, 1.0) > 1e-6) return;
    odometry::BackendOutput fusedOutput, imuOnlyOutput;
    fused->buildOutput(t, fusedOutput, false);
    imuOnly->buildOutput(t, imuOnlyOutput, false);
    ASSERT_FALSE(imuOnlyOutput.gnssPose);
    const std::shared_ptr<const odometry::GnssAlignedPose> pose = fusedOutput.gnssPose;
    if (!pose) return;
    const CircleDrive::State truth = drive.at(t);
    fusedErrors.add((pose->position - truth.position).norm());
    imuOnlyErrors.add(
        (startAttitude * imuOnlyOutput.position() + start.position - truth.position).norm());
    const Eigen::Quaterniond enuToImu(pose->orientation(0), pose->orientation(1),
                                      pose->orientation(2), pose->orientation(3));
    const Eigen::Matrix3d imuToEnu = enuToImu.toRotationMatrix().transpose();
    attitudeErrorDegrees =
        std::abs(Eigen::AngleAxisd(imuToEnu.transpose() * CircleDrive::attitude(truth)).angle()) *
        180.0 / M_PI;
    speedError = (pose->velocity - truth.velocity).norm();
  };

  const int samples = static_cast<int>(DURATION * IMU_RATE);
  for (int k = 0; k <= samples + static_cast<int>(parameters.odometry.sampleSyncLag); ++k) {
    const double t = k / IMU_RATE;
    const CircleDrive::State truth = drive.at(t);
    const Eigen::Matrix3d imuToEnu = CircleDrive::attitude(truth);
    sync->addLeader(t, Eigen::Vector3d(0, 0, truth.headingRate) + gyroBias + noise(gyroSigma));
    sync->addFollower(t,
                      imuToEnu.transpose() * (truth.acceleration + Eigen::Vector3d(0, 0, gravity)) +
                          noise(accSigma));
    if (k % GNSS_EVERY == 0) {
      const Eigen::Vector3d antenna = truth.position + imuToEnu * parameters.calibration.imuToGnss;
      sync->addGnss(t, antenna + noise(GNSS_SIGMA),
                    GNSS_SIGMA * GNSS_SIGMA * Eigen::Matrix3d::Identity());
    }
    odometry::SyncedSample sample;
    while (sync->next(sample)) {
      process(sample);
      sample = odometry::SyncedSample();
    }
  }

  // Aligned after about 30 m of travel, some 8 s into the drive; compared once per second.
  EXPECT_GE(fusedErrors.count, 285);
  EXPECT_LT(fusedErrors.rms, 0.6);
  EXPECT_LT(fusedErrors.max, 3.0);
  EXPECT_LT(attitudeErrorDegrees, 0.6);
  EXPECT_LT(speedError, 0.2);
  EXPECT_GT(imuOnlyErrors.last, 1000.0);
  EXPECT_GT(imuOnlyErrors.rms, 100 * fusedErrors.rms);
  std::printf("fused: %d comparisons, position RMS %.3f m, worst %.3f m, attitude %.3f deg, "
              "velocity %.3f m/s; IMU alone RMS %.0f m, last %.0f m\n",
              fusedErrors.count, fusedErrors.rms, fusedErrors.max, attitudeErrorDegrees,
              speedError, imuOnlyErrors.rms, imuOnlyErrors.last);
}

}  // namespace
