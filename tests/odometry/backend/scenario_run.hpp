#ifndef QUILVANE_TESTS_ODOMETRY_BACKEND_SCENARIO_RUN_HPP
#define QUILVANE_TESTS_ODOMETRY_BACKEND_SCENARIO_RUN_HPP

#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "commandline/parameters.hpp"
#include "image-arrays/cpu/image.hpp"
#include "image-arrays/cpu/operations.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "image-arrays/queue.hpp"
#include "odometry/backend/backend_output.hpp"
#include "odometry/backend/odometry_driver.hpp"
#include "quilvane/types.hpp"
#include "tools/simulation/alignment.hpp"
#include "tools/simulation/rig_calibration.hpp"
#include "tools/simulation/scenario.hpp"
#include "tracker/frames/image_plain.hpp"
#include "tracker/frames/image_pretracked.hpp"
#include "tracker/types/image.hpp"
#include "views/records/frame_visualization_data.hpp"

// The odometry driven end to end through a scenario of the synthetic world, as the engine
// drives it: inputs in time order (or from the caller's threads), the driver stepped after every
// gyroscope sample, and every reported output kept as a pose. Shared by the end-to-end tests and
// the back end's benchmark.
namespace backendtest {

// How the frames reach the odometry.
enum class SimInput {
  MONO_FEATURES,    // pre-tracked features of camera 0
  STEREO_FEATURES,  // pre-tracked features of camera 0 with a depth image (virtual second camera)
  STEREO_IMAGES,    // rendered grey images of both cameras, through the real tracker
  MONO_IMAGES,      // rendered grey images of camera 0, through the real tracker
};

inline bool isStereo(SimInput input) {
  return input == SimInput::STEREO_FEATURES || input == SimInput::STEREO_IMAGES;
}

struct ReportedPose {
  double time = 0.0;
  int status = 0;
  int tag = 0;
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
  Eigen::Vector4d orientation = Eigen::Vector4d::Zero();
  Eigen::Vector3d velocity = Eigen::Vector3d::Zero();
};

// A hand-held rig that turns fast about a target 0.7 m away, at rest for half a second first: its
// consumer-grade IMU, its scene and its features drawn from `seed`.
inline simulation::ScenarioSettings fastHandHeldOrbit(double seconds, int cameras, int seed) {
  simulation::ScenarioSettings settings;
  settings.duration = seconds;
  settings.rig.cameraCount = cameras;
  settings.trajectory = simulation::TrajectorySettings::handHeldOrbit();
  settings.trajectory.rotationScale = 2.5;
  settings.trajectory.orbitRadius = 0.7;
  settings.trajectory.stationaryDuration = 0.5;
  settings.imu = simulation::ImuSettings::consumerGrade(seed);
  settings.world.seed = seed;
  settings.features.seed = seed;
  return settings;
}

// A walk at 1.3 m/s seen at 10 fps, 250 features a frame with 1 px noise, by a camera with radial
// distortion (PINHOLE) or a fisheye, and a 400 Hz IMU whose noise densities are those of a common
// datasheet: 2e-3 m/s^2/sqrt(Hz) and 1.6968e-4 rad/s/sqrt(Hz).
inline simulation::ScenarioSettings datasheetWalk(double seconds, int cameras,
                                                  tracker::CameraModel model) {
  simulation::ScenarioSettings settings;
  settings.duration = seconds;
  settings.frameRate = 10.0;
  settings.trajectory.speed = 1.3;
  settings.imu = simulation::ImuSettings::consumerGrade(1);
  settings.imu.rate = 400.0;
  settings.imu.accelerometerNoise = 2e-3 * std::sqrt(settings.imu.rate);
  settings.imu.gyroscopeNoise = 1.6968e-4 * std::sqrt(settings.imu.rate);
  settings.rig.cameraCount = cameras;
  settings.rig.model = model;
  if (model == tracker::CameraModel::PINHOLE) settings.rig.distortionCoefficients = {-0.28, 0.07};
  settings.features.pixelNoise = 1.0;
  settings.features.maxFeatures = 250;
  return settings;
}

// The settings of that rig taken from the datasheet as they stand: each noise of one sample is
// the density times the square root of the rate, not divided by noiseScale; the feature noise is
// 1 px and the bias walks do not revert. Every noise is 13 to 30 times the default.
inline void datasheetSettings(Parameters &parameters) {
  parameters.tracker.maxTracks = 250;
  parameters.tracker.targetFps = 10.0;
  OdometryParameters &o = parameters.odometry;
  o.gravity = 9.81;
  o.visualR = 1.0;
  o.noiseProcessAcc = 0.04;
  o.noiseProcessGyro = 0.0033936;
  o.noiseProcessBAA = 0.003;
  o.noiseProcessBGA = 1.9393e-05;
  o.noiseProcessBAARev = 0.0;
  o.noiseProcessBGARev = 0.0;
}

// The same rig shaken faster still (turns 6.5 times the orbit's) about a target 0.5 m away,
// resting for its first 2 s: its tracks are few and short.
inline simulation::ScenarioSettings shakenHandHeld(double seconds, int cameras, int seed) {
  simulation::ScenarioSettings settings = fastHandHeldOrbit(seconds, cameras, seed);
  settings.trajectory.rotationScale = 6.5;
  settings.trajectory.orbitRadius = 0.5;
  settings.trajectory.stationaryDuration = 2.0;
  return settings;
}

// Position error of the tracking outputs after aligning position and yaw to the truth, and the
// heading error left at the end.
struct Accuracy {
  int tracked = 0;        // outputs counted
  double distance = 0.0;  // travelled by the rig over the tracked outputs, m
  double rms = 0.0;       // m
  double final = 0.0;     // m
  double finalYaw = 0.0;  // heading error of the last output, degrees
  double rmsPercent() const { return distance > 0.0 ? 100.0 * rms / distance : 0.0; }
  double finalPercent() const { return distance > 0.0 ? 100.0 * final / distance : 0.0; }
};

class ScenarioRun {
 public:
  static constexpr double DEPTH_SCALE = 0.001;  // depth images in millimetres

  // The scenario's rig becomes the calibration; `change` adjusts the settings before the driver
  // is made.
  ScenarioRun(const simulation::ScenarioSettings &settings, SimInput input,
              const std::function<void(Parameters &)> &change = {})
      : scenario(settings), input(input) {
    simulation::applyCalibration(scenario.rig(), parameters);
    parameters.tracker.useStereo = isStereo(input);
    parameters.odometry.gravity = settings.imu.gravity;
    parameters.finalizeCameraParameters();
    if (change) change(parameters);
    driver = odometry::createOdometryDriver(parameters);
  }

  // The driver holds images, which must go before the factories that made them.
  ~ScenarioRun() { driver.reset(); }

  // Every input in time order, the driver stepped after each gyroscope sample.
  void runInOrder() {
    runInOrder([this](int frame) { return frameInput(frame); });
  }
  // The same with the frames that `frameOf` gives for a frame number (a scene of one's own).
  template <typename FrameOf>
  void runInOrder(const FrameOf &frameOf) {
    runInOrder(frameOf, [](const simulation::ScenarioEvent &) { return true; });
  }
  // The same with only the inputs that `given` lets through (a stream that pauses).
  template <typename FrameOf, typename Given>
  void runInOrder(const FrameOf &frameOf, const Given &given) {
    for (const simulation::ScenarioEvent &event : scenario.events()) {
      if (!given(event)) continue;
      if (event.kind == simulation::ScenarioEvent::Kind::FRAME) {
        addFrame(frameOf(event.index));
      } else {
        addImu(event.index);
        step();
      }
    }
  }

  void addImu(long index) {
    const simulation::ImuSample sample = scenario.imu().sample(index);
    driver->addAcc(sample.time, imuAxes * sample.accelerometer);
    driver->addGyro(sample.time, gyroscopeScale * (imuAxes * sample.gyroscope));
  }

  // What the synthetic world gives for one frame: features or pixels. Any thread.
  struct FrameInput {
    int frame = 0;
    std::vector<tracker::Feature> features;
    cv::Mat first, second, depth;
  };
  FrameInput frameInput(int frame) const { return frameInputOf(scenario, frame); }
  // The same of another scene on the scenario's rig and trajectory (one with a subject that
  // moves, simulation::CrossingBoardScene), which gives features(frame, camera) and
  // render(frame, camera, depth).
  template <typename Scene>
  FrameInput frameInputOf(Scene &scene, int frame) const {
    FrameInput pixels;
    pixels.frame = frame;
    switch (input) {
      case SimInput::MONO_FEATURES:
        pixels.features = simulation::toTrackerFeatures(scene.features(frame, 0));
        break;
      case SimInput::STEREO_FEATURES:
        pixels.features = simulation::toTrackerFeatures(scene.features(frame, 0));
        scene.render(frame, 0, &pixels.depth);
        pixels.depth.convertTo(pixels.depth, CV_16U, 1.0 / DEPTH_SCALE);
        break;
      case SimInput::STEREO_IMAGES:
        pixels.second = scene.render(frame, 1);
        pixels.first = scene.render(frame, 0);
        break;
      case SimInput::MONO_IMAGES:
        pixels.first = scene.render(frame, 0);
        break;
    }
    return pixels;
  }

  // Makes the frame's tracker images and gives them to the driver, as the engine does; one
  // thread at a time.
  void addFrame(const FrameInput &pixels) {
    std::pair<std::unique_ptr<tracker::TrackerImage>, std::unique_ptr<tracker::TrackerImage>>
        images = makeImages(pixels);
    std::vector<std::unique_ptr<tracker::TrackerImage>> further;
    std::unique_ptr<views::FrameVisualizationData> visualization;
    driver->addFrames(scenario.frameTime(pixels.frame) + cameraClockOffset, pixels.frame,
                      images.first, images.second, further, visualization);
  }
  void addFrame(int frame) { addFrame(frameInput(frame)); }

  // Steps until nothing is left to process; returns whether any sample was processed.
  bool step() {
    bool processed = false;
    while (stepOnce()) processed = true;
    return processed;
  }

  // Processes at most one sample; returns whether it did.
  bool stepOnce() {
    using Step = odometry::OdometryDriver::StepResult;
    const Step result = driver->processNextSample();
    if (result == Step::OUTPUT_READY) keep(driver->getOutput());
    return result != Step::NOTHING_TO_PROCESS;
  }

  // Of the TRACKING outputs, or with `everyOutput` of all outputs.
  Accuracy accuracy(bool everyOutput = false) const {
    simulation::Positions estimated, truth;
    const ReportedPose *last = nullptr;
    for (const ReportedPose &pose : poses) {
      const bool tracking = pose.status == static_cast<int>(quilvane::TrackingStatus::TRACKING);
      if (!tracking && !everyOutput) continue;
      estimated.push_back(pose.position);
      truth.push_back(scenario.groundTruth(pose.time).position);
      last = &pose;
    }
    Accuracy accuracy;
    accuracy.tracked = static_cast<int>(estimated.size());
    if (estimated.empty()) return accuracy;
    const simulation::PositionErrors errors =
        simulation::positionErrorsAfterAlignment(estimated, truth);
    accuracy.distance = simulation::distanceTravelled(truth);
    accuracy.rms = errors.rms;
    accuracy.final = errors.final;
    accuracy.finalYaw = std::abs(errors.alignment.headingError(
                            last->orientation, scenario.groundTruth(last->time).orientation())) *
                        180.0 / M_PI;
    return accuracy;
  }

  const simulation::Scenario scenario;
  const SimInput input;
  Parameters parameters;
  // An IMU that reports in other axes than the calibration's, or its gyroscope in another unit:
  // each reading is multiplied by these.
  Eigen::Matrix3d imuAxes = Eigen::Matrix3d::Identity();
  double gyroscopeScale = 1.0;
  // Seconds the camera's clock runs ahead of the IMU's: added to every frame time.
  double cameraClockOffset = 0.0;
  std::unique_ptr<odometry::OdometryDriver> driver;
  std::vector<ReportedPose> poses;

 private:
  void keep(const odometry::BackendOutput &output) {
    poses.push_back({output.time, output.status, output.tag, output.position(),
                     output.orientation(), output.velocity()});
  }

  std::pair<std::unique_ptr<tracker::TrackerImage>, std::unique_ptr<tracker::TrackerImage>>
  makeImages(const FrameInput &pixels) {
    const auto &rig = scenario.rig();
    std::pair<std::unique_ptr<tracker::TrackerImage>, std::unique_ptr<tracker::TrackerImage>>
        images;
    if (input == SimInput::MONO_FEATURES || input == SimInput::STEREO_FEATURES) {
      if (!featureFrames) featureFrames = tracker::createPretrackedImageFactory(parameters);
      if (input == SimInput::MONO_FEATURES) {
        images.first =
            featureFrames->create(rig.width(), rig.height(), pixels.features, rig.camera(0));
      } else {
        auto depthImage = accelerated::opencv::ref(pixels.depth);
        images = featureFrames->createStereo(rig.width(), rig.height(), pixels.features,
                                             rig.camera(0), DEPTH_SCALE, depthImage.get());
      }
      return images;
    }
    if (!imageFrames) {
      imageFrames = tracker::createImageFactory(*queue, *hostImages, *operations, parameters);
    }
    auto firstImage = accelerated::opencv::ref(pixels.first, true);
    if (input == SimInput::MONO_IMAGES) {
      images.first = imageFrames->create(*firstImage, rig.camera(0), 0);
    } else {
      auto secondImage = accelerated::opencv::ref(pixels.second, true);
      images = imageFrames->createStereo(*firstImage, *secondImage, rig.camera(0), rig.camera(1));
    }
    return images;
  }

  std::unique_ptr<accelerated::Queue> queue = accelerated::Processor::createQueue();
  std::unique_ptr<accelerated::Image::Factory> hostImages =
      accelerated::cpu::Image::createFactory();
  std::unique_ptr<accelerated::cpu::operations::Factory> operations =
      accelerated::cpu::operations::createFactory(*queue);
  std::unique_ptr<tracker::PretrackedImageFactory> featureFrames;
  std::unique_ptr<tracker::TrackerImageFactory> imageFrames;
};

}  // namespace backendtest

#endif
