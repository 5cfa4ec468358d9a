// The session's diagnostics per frame, as the back end feeds them on a turning rig: a camera at
// 30 Hz with the rotation fits of 150 tracks of fixed points (mono, whose tracks the rotation
// check follows over frames) or with pose fits too (stereo), and a gyroscope at 200 Hz or 1 kHz
// whose samples between two frames are part of the frame's cost. The turns agree with the
// gyroscope's, as on a right rig, so that the checks keep comparing. Compare with the odometry's
// milliseconds per frame (backend_bench).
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

cv::Vec3f ray(const Eigen::Vector3d &direction) {
  const Eigen::Vector3f unit = direction.normalized().cast<float>();
  return cv::Vec3f(unit.x(), unit.y(), unit.z());
}

// A camera (its axes those of the IMU) that turns among fixed points 2 to 6 m away.
class TurningCamera {
 public:
  TurningCamera() {
    for (int i = 0; i < TRACKS; ++i) {
      points.emplace_back(std::sin(1.3 * i), std::cos(0.7 * i), 2.0 + (i % 5));
    }
  }

  // The next frame's rotation fit and its tracks, the camera having turned by `turn`.
  void turn(const Eigen::Vector3d &turn, tracker::TrackerOutput &output) {
    const Eigen::Matrix3d previousToWorld = toWorld;
    toWorld = toWorld * Eigen::AngleAxisd(turn.norm(), turn.normalized()).toRotationMatrix();
    const Eigen::Matrix3d previousToCurrent = toWorld.transpose() * previousToWorld;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c)
        output.rotation.previousToCurrent(r, c) = float(previousToCurrent(r, c));
    }
    output.rotation.inliers = TRACKS;
    output.rotationInliers.clear();
    for (int i = 0; i < TRACKS; ++i) {
      output.rotationInliers.push_back(
          {ray(previousToWorld.transpose() * points[i]), ray(toWorld.transpose() * points[i]), i});
    }
  }

 private:
  std::vector<Eigen::Vector3d> points;
  Eigen::Matrix3d toWorld = Eigen::Matrix3d::Identity();
};

// The inputs of 20 s, made before they are timed; a run longer than that goes through them again
// later on.
struct Session {
  struct Frame {
    std::vector<Eigen::Vector3d> readings;
    tracker::TrackerOutput output;
  };
  std::vector<Frame> frames;
  double imuRate;
  static constexpr int FRAMES = 600;

  Session(bool stereo, double imuRate) : imuRate(imuRate) {
    TurningCamera camera;
    double t = 0.0;
    for (int k = 1; k <= FRAMES; ++k) {
      Frame frame;
      Eigen::Vector3d imuTurn = Eigen::Vector3d::Zero();
      for (; t < k / FRAME_RATE; t += 1.0 / imuRate) {
        frame.readings.push_back(angularVelocity(t));
        imuTurn += frame.readings.back() / imuRate;
      }
      frame.output.dt = 1.0 / FRAME_RATE;
      camera.turn(imuTurn, frame.output);
      if (stereo) frame.output.poseRotation = frame.output.rotation;
      frames.push_back(std::move(frame));
    }
  }
};

void runFrames(benchmark::State &state) {
  const bool stereo = state.range(0) != 0;
  const Session session(stereo, double(state.range(1)));
  Parameters parameters;
  parameters.calibration.cameras.resize(2);
  parameters.tracker.useStereo = stereo;
  odometry::SessionDiagnostics diagnostics(parameters);
  const Eigen::Vector3d acceleration(0.0, 0.0, 9.81);
  long frames = 0;
  double t = 0.0;
  for (auto _ : state) {
    const Session::Frame &frame = session.frames[std::size_t(frames % Session::FRAMES)];
    for (const Eigen::Vector3d &reading : frame.readings) {
      diagnostics.addImuSample(t, reading, acceleration, false);
      t += 1.0 / session.imuRate;
    }
    const double frameTime = double(frames + 1) / FRAME_RATE;
    diagnostics.startFrame(t, frameTime, 0.0);
    diagnostics.addTrackerOutput(0, frame.output);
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
