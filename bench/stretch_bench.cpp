// The last second's velocity in closed form, as a mono filter in INIT asks for it at every frame:
// a second of 32 Hz frames with the 50 tracks the record keeps, and 256 Hz IMU readings, on a
// walk's sway past points 2 to 6 m away; with the fits of the frames shifted off the IMU's clock
// that judge the second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "odometry/backend/stretch_record.hpp"

namespace {

constexpr int IMU_RATE = 256;
constexpr int SAMPLES_PER_FRAME = 8;
constexpr int POINTS = 50;
const Eigen::Vector3d GRAVITY(0.0, 0.0, -9.81);
const Eigen::Vector3d START_VELOCITY(1.0, 0.0, 0.2);
const Eigen::Vector3d SWAY(0.03, 0.02, 0.04);
const Eigen::Vector3d TURN_RATE(0.1, -0.3, 0.2);
constexpr double SWAY_RATE = 2.0 * 2.0 * M_PI;

odometry::StretchRecord walkedSecond() {
  odometry::StretchRecord record(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(),
                                 GRAVITY.norm());
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> across(-3.0, 3.0), distance(2.0, 6.0);
  std::normal_distribution<double> noise(0.0, 1e-3);
  std::vector<Eigen::Vector3d> points;
  for (int i = 0; i < POINTS; ++i) {
    points.emplace_back(across(rng), across(rng), distance(rng));
  }
  for (int i = 0; i <= IMU_RATE + 4 * SAMPLES_PER_FRAME; ++i) {
    const double t = static_cast<double>(i) / IMU_RATE;
    const Eigen::Matrix3d rotation =
        Eigen::AngleAxisd(TURN_RATE.norm() * t, TURN_RATE.normalized()).toRotationMatrix();
    const Eigen::Vector3d acceleration = -SWAY * SWAY_RATE * SWAY_RATE * std::sin(SWAY_RATE * t);
    record.addImuSample(t, TURN_RATE, rotation.transpose() * (acceleration - GRAVITY));
    if (i % SAMPLES_PER_FRAME != 0) continue;
    const Eigen::Vector3d centre = START_VELOCITY * t + SWAY * std::sin(SWAY_RATE * t);
    std::vector<std::pair<int, Eigen::Vector3d>> rays;
    for (int p = 0; p < POINTS; ++p) {
      const Eigen::Vector3d ray = (rotation.transpose() * (points[p] - centre)).normalized();
      rays.emplace_back(p,
                        (ray + Eigen::Vector3d(noise(rng), noise(rng), noise(rng))).normalized());
    }
    record.addFrame(t, std::move(rays));
  }
  return record;
}

void BM_StretchSolve(benchmark::State &state) {
  const odometry::StretchRecord record = walkedSecond();
  for (auto _ : state) {
    const odometry::VisualInertialStretch::Solution solution = record.solve();
    if (!solution.found) state.SkipWithError("the second fixed nothing");
    benchmark::DoNotOptimize(solution.velocity);
  }
}
BENCHMARK(BM_StretchSolve)->Unit(benchmark::kMillisecond);

}  // namespace
