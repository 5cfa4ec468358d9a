#ifndef QUILVANE_TESTS_API_ENGINE_FIXTURES_HPP
#define QUILVANE_TESTS_API_ENGINE_FIXTURES_HPP

// Helpers of the engine tests: a small calibrated stereo rig, textured frames, a still IMU, and a
// callback that keeps every output.
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/engine.hpp"
#include "quilvane/vio.hpp"
#include "tools/simulation/scenario.hpp"
#include "tools/simulation/sensor_streams.hpp"

namespace enginetest {

constexpr int WIDTH = 320;
constexpr int HEIGHT = 240;
constexpr double IMU_RATE = 200.0;
constexpr double FRAME_RATE = 20.0;

// Two pinhole cameras 10 cm apart, looking along the IMU's z axis.
inline std::string stereoCalibration(int imageWidth = WIDTH) {
  const std::string size =
      "\"imageWidth\": " + std::to_string(imageWidth) + ", \"imageHeight\": 240, ";
  return R"({"cameras": [
    {"model": "pinhole", "focalLengthX": 250, "focalLengthY": 250,
     "principalPointX": 160, "principalPointY": 120, "distortionCoefficients": [0, 0, 0], )" +
         size + R"("imuToCamera": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]},
    {"model": "pinhole", "focalLengthX": 250, "focalLengthY": 250,
     "principalPointX": 160, "principalPointY": 120, "distortionCoefficients": [0, 0, 0], )" +
         size + R"("imuToCamera": [[1, 0, 0, -0.1], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]}
  ]})";
}

// Outputs for every frame from the first one on, so that short sequences yield outputs.
inline std::string outputEveryFrameYaml(bool useStereo, unsigned processingQueueSize = 0) {
  return "outputBeforeInit: true\nuseStereo: " + std::string(useStereo ? "true" : "false") +
         "\nprocessingQueueSize: " + std::to_string(processingQueueSize) + "\n";
}

// A smooth pattern with many corners, shifted by `offset` pixels, in `channels` 8-bit channels.
inline std::vector<std::uint8_t> texturedFrame(int channels, double offset = 0.0, int width = WIDTH,
                                               int height = HEIGHT) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = x + offset;
      const double v =
          128 + 60 * std::sin(u / 7.0) * std::cos(y / 5.0) + 40 * std::sin((u + 2.0 * y) / 11.0);
      for (int c = 0; c < channels; ++c) {
        pixels[(static_cast<std::size_t>(y) * width + x) * channels + c] =
            static_cast<std::uint8_t>(c == 3 ? 255 : v);
      }
    }
  }
  return pixels;
}

// Still features on a grid, as another tracker would report them for a rig at rest.
inline std::vector<quilvane::MonocularFeature> gridFeatures(int count, int columns = 16) {
  std::vector<quilvane::MonocularFeature> features;
  for (int i = 0; i < count; ++i) {
    features.push_back({i + 1, 10.0f + 18.0f * static_cast<float>(i % columns),
                        10.0f + 18.0f * static_cast<float>(i / columns)});
  }
  return features;
}

// Keeps every output the engine delivers; threads may wait for a count.
class OutputCollector {
 public:
  std::function<void(std::shared_ptr<const quilvane::VioOutput>)> callback() {
    return [this](std::shared_ptr<const quilvane::VioOutput> output) {
      std::lock_guard<std::mutex> lock(mutex);
      outputs.push_back(std::move(output));
      changed.notify_all();
    };
  }
  std::vector<std::shared_ptr<const quilvane::VioOutput>> all() {
    std::lock_guard<std::mutex> lock(mutex);
    return outputs;
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return outputs.size();
  }
  void waitFor(std::size_t target) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return outputs.size() >= target; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<const quilvane::VioOutput>> outputs;
};

// A rig at rest, z up: gravity on the accelerometer, no rotation.
inline void addStillImu(quilvane::Vio &vio, double t) {
  vio.addAcc(t, {0.0, 0.0, 9.81});
  vio.addGyro(t, {0.0, 0.0, 0.0});
}

// Feeds `seconds` of still IMU at IMU_RATE and calls addFrame(t, index) at FRAME_RATE, frames
// first at equal times.
template <class AddFrame>
void feedStill(quilvane::Vio &vio, double seconds, AddFrame addFrame) {
  const int imuSamples = static_cast<int>(seconds * IMU_RATE);
  const int imuPerFrame = static_cast<int>(IMU_RATE / FRAME_RATE);
  for (int i = 0; i < imuSamples; ++i) {
    const double t = i / IMU_RATE;
    if (i % imuPerFrame == 0) addFrame(t, i / imuPerFrame);
    addStillImu(vio, t);
  }
}

// Still pre-tracked frames: cheap frames that the odometry turns into outputs.
inline void feedFeatureFrames(quilvane::Vio &vio, double seconds) {
  const std::vector<quilvane::MonocularFeature> features = gridFeatures(100);
  feedStill(vio, seconds, [&](double t, int) {
    vio.addFrameMonoFeatures(t, WIDTH, HEIGHT, features.data(), features.size(), 0);
  });
}

// Still pre-tracked frames with triggers at `triggerRate` (tags from 1): at each frame, the
// triggers up to its time. `atFrame(t)` runs before the frame is given.
template <class AtFrame>
void feedFeatureFramesWithTriggers(quilvane::Vio &vio, double seconds, double triggerRate,
                                   AtFrame atFrame) {
  const std::vector<quilvane::MonocularFeature> features = gridFeatures(100);
  int triggers = 0;
  feedStill(vio, seconds, [&](double t, int) {
    atFrame(t);
    for (; (triggers + 1) / triggerRate <= t; ++triggers) {
      vio.addTrigger((triggers + 1) / triggerRate, triggers + 1);
    }
    vio.addFrameMonoFeatures(t, WIDTH, HEIGHT, features.data(), features.size(), 0);
  });
}

// `count` poses of a trajectory before the session, 10 ms apart, the last at -0.01 s.
inline std::vector<quilvane::Pose> trajectoryBeforeTheSession(std::size_t count) {
  std::vector<quilvane::Pose> poses(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = -0.01 * static_cast<double>(count - i);
    poses[i] = {t, {t, 0.0, 0.0}, {0.0, 0.0, 0.0, 1.0}};
  }
  return poses;
}

inline std::unique_ptr<quilvane::Vio> buildStereoRigEngine(const std::string &yaml,
                                                           const std::string &folder = "") {
  return quilvane::Vio::builder()
      .setCalibrationJSON(stereoCalibration())
      .setConfigurationYAML(yaml)
      .setRecordingFolder(folder)
      .build();
}

// What each call did: "accepted", or the text of the std::logic_error it threw (as a call into
// the engine from the output callback does).
inline std::vector<std::string> refusalsOf(const std::vector<std::function<void()>> &calls) {
  std::vector<std::string> refusals;
  for (const auto &call : calls) {
    try {
      call();
      refusals.push_back("accepted");
    } catch (const std::logic_error &e) {
      refusals.push_back(e.what());
    }
  }
  return refusals;
}

inline int occurrences(const std::string &text, const std::string &part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The synthetic walk, still for its first half second, at 20 frames per second, with a
// consumer-grade IMU and enough landmarks for the features a frame takes.
inline simulation::ScenarioSettings walk(int cameraCount, int width, int height, double duration) {
  simulation::ScenarioSettings settings;
  settings.duration = duration;
  settings.frameRate = 20.0;
  settings.trajectory = simulation::TrajectorySettings::walking();
  settings.trajectory.stationaryDuration = 0.5;
  settings.imu = simulation::ImuSettings::consumerGrade(3);
  settings.rig.cameraCount = cameraCount;
  settings.rig.width = width;
  settings.rig.height = height;
  settings.world.landmarkCount = 1500;
  return settings;
}

// IMU from this thread, frames from another, kept in step as a live rig gives them.
using simulation::feedFromTwoThreads;

inline api::InternalAPIImplementation &engineOf(quilvane::Vio &vio) {
  return dynamic_cast<api::InternalAPIImplementation &>(vio);
}

}  // namespace enginetest

#endif
