#ifndef QUILVANE_TOOLS_SIMULATION_SCENARIO_HPP
#define QUILVANE_TOOLS_SIMULATION_SCENARIO_HPP

#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "tools/simulation/features.hpp"
#include "tools/simulation/imu.hpp"
#include "tools/simulation/renderer.hpp"
#include "tools/simulation/rig.hpp"
#include "tools/simulation/trajectory.hpp"
#include "tools/simulation/world.hpp"

namespace simulation {

struct ScenarioSettings {
  double duration = 60.0;   // s; samples and frames from time 0 to this time, both included
  double frameRate = 30.0;  // Hz
  TrajectorySettings trajectory;
  ImuSettings imu;
  WorldSettings world;
  RigSettings rig;
  FeatureSettings features;
};

// One input of the sequence: IMU sample or frame number `index`.
struct ScenarioEvent {
  enum class Kind { IMU, FRAME };
  Kind kind = Kind::IMU;
  int index = 0;
  double time = 0.0;
};

// A whole synthetic sequence: a rig moving through a world, with its IMU samples, per-frame
// pre-tracked features and rendered images, and the ground truth. Everything is computed on
// demand and reproducible from the settings' seeds; the scene and the pixel rays are made once,
// at construction (tens of milliseconds). Const operations may be called from several threads.
class Scenario {
 public:
  // Throws std::invalid_argument naming the setting for invalid settings.
  explicit Scenario(const ScenarioSettings &settings = ScenarioSettings());
  Scenario(const Scenario &) = delete;
  Scenario &operator=(const Scenario &) = delete;

  const ScenarioSettings &settings() const { return config; }
  const Trajectory &trajectory() const { return path; }
  const World &world() const { return scene; }
  const Rig &rig() const { return cameras; }
  const ImuSimulator &imu() const { return imuSimulator; }

  TrajectoryState groundTruth(double time) const { return path.state(time); }
  std::vector<ImuSample> imuSamples() const;

  int frameCount() const;
  double frameTime(int frame) const;
  CameraPose cameraPose(int frame, int camera) const;
  // Pre-tracked features of one camera in one frame.
  std::vector<Observation> features(int frame, int camera) const;
  // The grey image of one camera in one frame; with `depth`, also its depth image.
  cv::Mat render(int frame, int camera, cv::Mat *depth = nullptr) const;

  // Every IMU sample and frame in time order (an IMU sample before a frame of the same time).
  std::vector<ScenarioEvent> events() const;

 private:
  ScenarioSettings config;
  Trajectory path;
  ImuSimulator imuSimulator;
  World scene;
  Rig cameras;
  FeatureObserver observer;
  std::vector<Renderer> renderers;
};

}  // namespace simulation

#endif
