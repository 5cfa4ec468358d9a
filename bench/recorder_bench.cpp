// A recorded stereo session in real time: 640x400 RGBA stereo frames at 30 fps (the colour copies
// the engine records) with gyroscope and accelerometer samples at 200 Hz, for 60 s of session
// time. The encoding runs in the `ffmpeg` processes; what the odometry pays is the time the
// recorder's operations take on the caller's thread.
//
// Counters: frame_ms_mean, frame_ms_median, frame_ms_p99, frame_ms_max (addFrameStereo on the
// caller's thread), imu_us_mean (one addGyro or addAcc), close_ms (destroying the recorder: the
// last lines and the encoders finishing their files), frames_given, frames_written_0 and
// frames_written_1 (read back from the videos; equal to frames_given when no frame was lost).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "recorder/recorder.hpp"
#include <Eigen/Geometry>

#include "tools/simulation/ellipsoid_room.hpp"
#include "tools/simulation/renderer.hpp"
#include "tracker/camera/camera.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WIDTH = 640, HEIGHT = 400;
constexpr double FPS = 30.0;
constexpr int IMU_PER_FRAME = 200 / 30 + 1;
constexpr int DISTINCT_FRAMES = 60;  // rendered once, then replayed in a loop
constexpr int RGBA = 3;

struct StereoFrame {
  cv::Mat first, second;
};

// A slow sideways walk through the textured room, rendered for both cameras.
std::vector<StereoFrame> renderFrames() {
  const simulation::World room = simulation::ellipsoidRoom();
  const simulation::Renderer renderer(tracker::buildPinholeCamera(
      simulation::centredPinholeIntrinsics(WIDTH, HEIGHT), WIDTH, HEIGHT));
  std::vector<StereoFrame> frames(DISTINCT_FRAMES);
  for (int i = 0; i < DISTINCT_FRAMES; ++i) {
    simulation::CameraPose pose;
    pose.position = Eigen::Vector3d(0.01 * i, 0.002 * i, 0.0);
    pose.cameraToWorld = Eigen::AngleAxisd(0.003 * i, Eigen::Vector3d::UnitY()).toRotationMatrix();
    cv::cvtColor(renderer.render(room, pose), frames[i].first, cv::COLOR_GRAY2RGBA);
    cv::cvtColor(renderer.render(room, pose.shiftedAlongX(0.08)), frames[i].second,
                 cv::COLOR_GRAY2RGBA);
  }
  return frames;
}

int framesIn(const std::string &path) {
  cv::VideoCapture capture(path);
  return capture.isOpened() ? int(capture.get(cv::CAP_PROP_FRAME_COUNT)) : 0;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

void BM_RecordStereoSession(benchmark::State &state) {
  const int frameCount = int(state.range(0) * FPS);
  const std::vector<StereoFrame> frames = renderFrames();
  char name[] = "/tmp/quilvane-recorder-bench-XXXXXX";
  const std::string folder = mkdtemp(name);
  const quilvane::FrameIntrinsics intrinsics{512, 512, 319.5, 199.5};

  std::vector<double> frameMs, imuUs;
  double closeMs = 0.0;
  for (auto _ : state) {
    auto recorder = recorder::Recorder::build(folder);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < frameCount; ++i) {
      const double t = i / FPS;
      // Paced as a camera delivers frames, so that the encoders see the real rate.
      std::this_thread::sleep_until(
          start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t)));
      for (int k = 0; k < IMU_PER_FRAME; ++k) {
        const double imuTime = t + k / (IMU_PER_FRAME * FPS);
        const Clock::time_point before = Clock::now();
        recorder->addGyro({0.01, -0.02, 0.03}, imuTime);
        recorder->addAcc({0.1, 9.8, -0.2}, imuTime);
        imuUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count() /
                        2.0);
      }
      const StereoFrame &frame = frames[i % DISTINCT_FRAMES];
      const Clock::time_point before = Clock::now();
      recorder->addFrameStereo(WIDTH, HEIGHT, frame.first.data, frame.second.data, &intrinsics,
                               &intrinsics, RGBA, t, FPS);
      frameMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    }
    const Clock::time_point closing = Clock::now();
    recorder.reset();
    closeMs = std::chrono::duration<double, std::milli>(Clock::now() - closing).count();
  }

  state.counters["frame_ms_mean"] =
      std::accumulate(frameMs.begin(), frameMs.end(), 0.0) / double(frameMs.size());
  state.counters["frame_ms_median"] = percentile(frameMs, 0.5);
  state.counters["frame_ms_p99"] = percentile(frameMs, 0.99);
  state.counters["frame_ms_max"] = *std::max_element(frameMs.begin(), frameMs.end());
  state.counters["imu_us_mean"] =
      std::accumulate(imuUs.begin(), imuUs.end(), 0.0) / double(imuUs.size());
  state.counters["close_ms"] = closeMs;
  state.counters["frames_given"] = frameCount;
  state.counters["frames_written_0"] = framesIn(folder + "/data.mp4");
  state.counters["frames_written_1"] = framesIn(folder + "/data2.mp4");
  std::filesystem::remove_all(folder);
}

// Argument: seconds of session time.
BENCHMARK(BM_RecordStereoSession)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
