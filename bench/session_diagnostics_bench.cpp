// The session's diagnostics per frame, as the back end feeds them on a turning rig: a camera at
// 30 Hz with the rotation fits of 150 tracks (mono, whose tracks the rotation check keeps) or with
// pose fits too (stereo), and a gyroscope at 200 Hz or 1 kHz whose samples between two frames are
// part of the frame's cost. The turns agree with the gyroscope's, as on a right rig, so that the
// checks keep comparing. Compare with the odometry's milliseconds per frame (backend_bench).
//
// Arguments: stereo (0 or 1), IMU rate in Hz.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <Eigen/Geometry>

#include "commandline/parameters.hpp"
#include "odometry/backend/diagnostics/session_diagnostics.hpp"
#include "tracker/tracker.hpp"

namespace {

constexpr double FRAME_RATE = 30.0;
constexpr int TRACKS = 150;

Eigen::Vector3d angularVelocity(double t) {
  return Eigen::Vector3d(0.8 * std::sin(2.1 * t), 0.6 * std::sin(3.7 * t + 0.5),
                         0.5 * std::sin(1.3 * t + 2.0));
}

cv::Matx33f previousToCurrent(const Eigen::Vector3d &cameraTurn) {
  const Eigen::Matrix3d rotation =
      Eigen::AngleAxisd(-cameraTurn.norm(), cameraTurn.normalized()).toRotationMatrix();
  cv::Matx33f matrix;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) matrix(r, c) = float(rotation(r, c));
  }
  return matrix;
}

void runFrames(benchmark::State &state) {
  const bool stereo = state.range(0) != 0;
  const double imuRate = double(state.range(1));
  Parameters parameters;
  parameters.calibration.cameras.resize(2);
  parameters.tracker.useStereo = stereo;
  odometry::SessionDiagnostics diagnostics(parameters);
  const Eigen::Vector3d acceleration(0.0, 0.0, 9.81);
  tracker::TrackerOutput output;
  output.rotationInliers.resize(TRACKS, {cv::Vec3f(0.1f, 0.2f, 1.0f), cv::Vec3f(0.1f, 0.2f, 1.0f)});
  double t = 0.0;
  long frames = 0;
  for (auto _ : state) {
    const double frameTime = double(frames + 1) / FRAME_RATE;
    Eigen::Vector3d imuTurn = Eigen::Vector3d::Zero();
    for (; t < frameTime; t += 1.0 / imuRate) {
      const Eigen::Vector3d reading = angularVelocity(t);
      diagnostics.addImuSample(t, reading, acceleration);
      imuTurn += reading / imuRate;
    }
    diagnostics.startFrame(t, frameTime, 0.0, false);
    output.dt = 1.0 / FRAME_RATE;
    output.rotation.previousToCurrent = previousToCurrent(imuTurn);
    output.rotation.inliers = TRACKS;
    if (stereo) output.poseRotation = output.rotation;
    diagnostics.addTrackerOutput(0, output);
    ++frames;
  }
  state.counters["us_per_frame"] =
      benchmark::Counter(double(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(runFrames)
    ->ArgNames({"stereo", "imu_rate"})
    ->Args({0, 200})
    ->Args({1, 200})
    ->Args({0, 1000})
    ->Args({1, 1000})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
