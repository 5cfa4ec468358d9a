/*
 * Builds the parts of a synthetic sequence from one settings record and answers queries by frame
 * number. A frame number becomes a time, the trajectory gives the IMU state at that time, and the
 * rig turns the state into a camera pose, which both feature observation and rendering use.
 */
#include "tools/simulation/scenario.hpp"

#include <cmath>

#include "tools/simulation/settings_check.hpp"

namespace simulation {
namespace {

// Runs while the first member is initialised, so bad timing settings throw before the world is
// built.
const ScenarioSettings &validated(const ScenarioSettings &settings) {
  requireNonNegative("scenario duration", settings.duration);
  requirePositive("scenario frameRate", settings.frameRate);
  return settings;
}

// Number of ticks of a clock at `rate` from 0 to `duration`, both included.
int tickCount(double duration, double rate) {
  // The small term rescues products that round just below a whole number: 0.29 s at 100 Hz gives
  // 28.999999999999996, which must count as 29 steps, hence 30 ticks.
  return static_cast<int>(std::floor(duration * rate + 1e-9)) + 1;
}

}  // namespace

// Members are initialised in declaration order, which puts the path before the IMU simulator and
// the scene before the observer that take them.
Scenario::Scenario(const ScenarioSettings &settings)
    : config(validated(settings)),
      path(settings.trajectory),
      imuSimulator(path, settings.imu),
      scene(World::boxRoom(settings.world)),
      cameras(settings.rig),
      observer(scene, settings.features) {
  for (int camera = 0; camera < cameras.cameraCount(); ++camera) {
    renderers.emplace_back(cameras.camera(camera));
  }
}

std::vector<ImuSample> Scenario::imuSamples() const {
  return imuSimulator.samples(0.0, config.duration);
}

int Scenario::frameCount() const {
  return tickCount(config.duration, config.frameRate);
}

double Scenario::frameTime(int frame) const {
  return frame / config.frameRate;
}

CameraPose Scenario::cameraPose(int frame, int camera) const {
  return cameras.cameraPose(camera, path.state(frameTime(frame)));
}

std::vector<Observation> Scenario::features(int frame, int camera) const {
  return observer.observe(*cameras.camera(camera), cameraPose(frame, camera), frame, camera);
}

cv::Mat Scenario::render(int frame, int camera, cv::Mat *depth) const {
  return renderers.at(camera).render(scene, cameraPose(frame, camera), depth);
}

std::vector<ScenarioEvent> Scenario::events() const {
  const int samples = tickCount(config.duration, imuSimulator.settings().rate);
  const int frames = frameCount();
  std::vector<ScenarioEvent> events;
  events.reserve(static_cast<size_t>(samples + frames));
  int sample = 0, frame = 0;
  while (sample < samples || frame < frames) {
    const double sampleTime = sample < samples ? sample / imuSimulator.settings().rate : INFINITY;
    const double frameTime = frame < frames ? this->frameTime(frame) : INFINITY;
    // A finished stream has time infinity, so the other one drains. At 100 Hz and 30 Hz, frame 1
    // (0.0333 s) falls between samples 3 and 4.
    if (sampleTime <= frameTime) {
      events.push_back({ScenarioEvent::Kind::IMU, sample++, sampleTime});
    } else {
      events.push_back({ScenarioEvent::Kind::FRAME, frame++, frameTime});
    }
  }
  return events;
}

}  // namespace simulation
