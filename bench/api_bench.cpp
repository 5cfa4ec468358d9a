// The engine through the public API on 60 s of the synthetic walk (20 Hz frames, 200 Hz IMU),
// in two input kinds: pre-tracked mono features and stereo images of 640x400.
//
// engineOverDriver: the engine with processingQueueSize 0 (all work on the caller's thread)
// beside the odometry driver alone, fed the same inputs in the same order with the same
// parameters; the inputs of each second are made before either is timed, and the two take
// turns going first. Run it pinned to one core (taskset -c 0) for steady figures.
//   frames_per_second         frames through the engine per second of its time
//   driver_frames_per_second  the same for the driver alone (tracker images made by the
//                             factories the engine uses, driver stepped as the engine does)
//   overhead_percent          engine time over driver time, minus 100 (target: under 5)
//   outputs, position_gap_m   the engine's outputs, and how far its last position lies from
//                             the driver's (0 when both did the same work)
//
// callerTimeWithWorker: stereo images with a worker thread (processingQueueSize 8 and 32), fed in
// real time (60 s) from two threads as a live rig does; the time each call takes on the caller's
// thread, in microseconds (target: microseconds, not the frame's processing time). addGyro
// waits while the worker is a whole queue of jobs behind (a frame that takes longer to process
// than the queue's samples last: 8 samples are 40 ms of IMU data).
//   frame_us_median, frame_us_p99, frame_us_max   addFrameStereoData
//   gyro_us_median, gyro_us_p99, gyro_us_max      addGyro (enqueues the processing job)
//   acc_us_median, acc_us_p99                     addAcc (no job: a slow p99 here, too, is the
//                                                 caller's thread waiting for a core)
//   late_frames                                   frames rendered after their time
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "api/engine.hpp"
#include "bench/bench_statistics.hpp"
#include "commandline/parameters.hpp"
#include "image-arrays/cpu/image.hpp"
#include "image-arrays/cpu/operations.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "image-arrays/queue.hpp"
#include "odometry/backend/odometry_driver.hpp"
#include "quilvane/vio.hpp"
#include "tools/simulation/rig_calibration.hpp"
#include "tools/simulation/scenario.hpp"
#include "tracker/frames/image_plain.hpp"
#include "tracker/frames/image_pretracked.hpp"
#include "tracker/types/image.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace {

using benchstatistics::percentile;
using Clock = std::chrono::steady_clock;

constexpr double DURATION = 60.0;  // s of data
constexpr int WIDTH = 640, HEIGHT = 400;

enum Input { PRETRACKED_MONO = 0, STEREO_IMAGES = 1 };

const simulation::Scenario &walk(Input input) {
  static std::map<Input, std::unique_ptr<simulation::Scenario>> made;
  std::unique_ptr<simulation::Scenario> &slot = made[input];
  if (!slot) {
    simulation::ScenarioSettings settings;
    settings.duration = DURATION;
    settings.frameRate = 20.0;
    settings.trajectory = simulation::TrajectorySettings::walking();
    settings.trajectory.stationaryDuration = 0.5;
    settings.imu = simulation::ImuSettings::consumerGrade();
    settings.rig.cameraCount = input == STEREO_IMAGES ? 2 : 1;
    settings.rig.width = WIDTH;
    settings.rig.height = HEIGHT;
    slot = std::make_unique<simulation::Scenario>(settings);
  }
  return *slot;
}

std::unique_ptr<quilvane::Vio> buildEngine(const simulation::Scenario &scenario, Input input,
                                           int processingQueueSize) {
  const std::string configuration =
      "processingQueueSize: " + std::to_string(processingQueueSize) + "\n" +
      (input == PRETRACKED_MONO ? "useStereo: false\n" : "");
  return quilvane::Vio::builder()
      .setCalibrationJSON(simulation::calibrationJson(scenario.rig()))
      .setConfigurationYAML(configuration)
      .build();
}

// One frame in the forms the two paths take: the engine's public inputs and the driver's
// tracker features (the conversion between them is the engine's work).
struct FrameInputs {
  double time = 0.0;
  std::vector<quilvane::MonocularFeature> features;
  std::vector<tracker::Feature> trackerFeatures;
  cv::Mat left, right;
};

// Every input of one span of data, in the order both paths get it (an IMU sample before a
// frame of the same time).
struct InputSpan {
  std::vector<simulation::ScenarioEvent> events;
  std::vector<simulation::ImuSample> samples;  // by event
  std::vector<FrameInputs> frames;             // by event
};

InputSpan makeSpan(const simulation::Scenario &scenario, Input input,
                   const std::vector<simulation::ScenarioEvent> &events, std::size_t begin,
                   std::size_t end) {
  InputSpan span;
  for (std::size_t e = begin; e < end; ++e) {
    const simulation::ScenarioEvent &event = events[e];
    span.events.push_back(event);
    if (event.kind == simulation::ScenarioEvent::Kind::IMU) {
      span.samples.push_back(scenario.imu().sample(event.index));
      span.frames.emplace_back();
      continue;
    }
    span.samples.emplace_back();
    FrameInputs &frame = span.frames.emplace_back();
    frame.time = event.time;
    if (input == PRETRACKED_MONO) {
      const std::vector<simulation::Observation> observations = scenario.features(event.index, 0);
      frame.features = simulation::toMonocularFeatures(observations);
      frame.trackerFeatures = simulation::toTrackerFeatures(observations);
    } else {
      frame.left = scenario.render(event.index, 0);
      frame.right = scenario.render(event.index, 1);
    }
  }
  return span;
}

// What both paths are asked to do, one input at a time.
class OdometryPath {
 public:
  virtual ~OdometryPath() = default;
  virtual void imu(const simulation::ImuSample &sample) = 0;
  virtual void frame(const FrameInputs &frame) = 0;
  virtual int outputs() const = 0;
  virtual Eigen::Vector3d lastPosition() const = 0;

  // Feeds the span and returns the seconds it took.
  double feed(const InputSpan &span) {
    const Clock::time_point started = Clock::now();
    for (std::size_t i = 0; i < span.events.size(); ++i) {
      if (span.events[i].kind == simulation::ScenarioEvent::Kind::IMU) {
        imu(span.samples[i]);
      } else {
        frame(span.frames[i]);
      }
    }
    return std::chrono::duration<double>(Clock::now() - started).count();
  }
};

class EnginePath final : public OdometryPath {
 public:
  EnginePath(const simulation::Scenario &scenario, Input input)
      : input(input), vio(buildEngine(scenario, input, 0)) {
    vio->setOutputCallback([this](std::shared_ptr<const quilvane::VioOutput> output) {
      ++count;
      position = {output->pose.position.x, output->pose.position.y, output->pose.position.z};
    });
  }

  void imu(const simulation::ImuSample &sample) override {
    const Eigen::Vector3d &a = sample.accelerometer, &g = sample.gyroscope;
    vio->addAcc(sample.time, {a.x(), a.y(), a.z()});
    vio->addGyro(sample.time, {g.x(), g.y(), g.z()});
  }
  void frame(const FrameInputs &frame) override {
    if (input == PRETRACKED_MONO) {
      vio->addFrameMonoFeatures(frame.time, WIDTH, HEIGHT, frame.features.data(),
                                frame.features.size(), 0);
    } else {
      vio->addFrameStereoData(frame.time, WIDTH, HEIGHT, frame.left.data, frame.right.data,
                              quilvane::ColorFormat::GRAY, 0);
    }
  }
  int outputs() const override { return count; }
  Eigen::Vector3d lastPosition() const override { return position; }

  // The engine's own settled and finalised parameters, for the driver to run with.
  const Parameters &parameters() const {
    return dynamic_cast<const api::InternalAPIImplementation &>(*vio).getParameters();
  }

 private:
  const Input input;
  std::unique_ptr<quilvane::Vio> vio;
  int count = 0;
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
};

// The driver fed as the engine feeds it: tracker images from the engine's factories, one
// processing job (the engine's stepping rule) after each gyroscope sample, each output copied.
class DriverPath final : public OdometryPath {
 public:
  DriverPath(const simulation::Scenario &scenario, Input input, const Parameters &settled)
      : input(input),
        parameters(settled),
        first(scenario.rig().camera(0)),
        second(input == STEREO_IMAGES ? scenario.rig().camera(1) : nullptr),
        driver(odometry::createOdometryDriver(parameters)),
        pretracked(tracker::createPretrackedImageFactory(parameters)),
        images(tracker::createImageFactory(*queue, *hostImages, *operations, parameters)) {}

  ~DriverPath() override {
    // The driver holds tracker images, which must go before the factories that made them.
    driver.reset();
  }

  void imu(const simulation::ImuSample &sample) override {
    driver->addAcc(sample.time, sample.accelerometer);
    driver->addGyro(sample.time, sample.gyroscope);
    using Step = odometry::OdometryDriver::StepResult;
    for (int step = 1;; ++step) {
      const Step result = driver->processNextSample();
      if (result == Step::OUTPUT_READY) {
        const odometry::BackendOutput output = driver->getOutput();
        ++count;
        position = output.position();
      } else if (result == Step::NOTHING_TO_PROCESS || step > 1) {
        return;
      }
    }
  }
  void frame(const FrameInputs &frame) override {
    std::unique_ptr<views::FrameVisualizationData> noRecord;
    if (input == PRETRACKED_MONO) {
      std::unique_ptr<tracker::TrackerImage> image =
          pretracked->create(WIDTH, HEIGHT, frame.trackerFeatures, first);
      driver->addFrame(frame.time, 0, image, noRecord);
      return;
    }
    const std::unique_ptr<accelerated::cpu::Image> left = accelerated::opencv::ref(frame.left, true);
    const std::unique_ptr<accelerated::cpu::Image> right =
        accelerated::opencv::ref(frame.right, true);
    auto pair = images->createStereo(*left, *right, first, second);
    queue->processAll();
    std::vector<std::unique_ptr<tracker::TrackerImage>> further;
    driver->addFrames(frame.time, 0, pair.first, pair.second, further, noRecord);
  }
  int outputs() const override { return count; }
  Eigen::Vector3d lastPosition() const override { return position; }

 private:
  const Input input;
  const Parameters parameters;  // the driver keeps its address
  std::shared_ptr<const tracker::Camera> first, second;
  std::unique_ptr<accelerated::Queue> queue = accelerated::Processor::createQueue();
  std::unique_ptr<accelerated::Image::Factory> hostImages =
      accelerated::cpu::Image::createFactory();
  std::unique_ptr<accelerated::cpu::operations::Factory> operations =
      accelerated::cpu::operations::createFactory(*queue);
  std::unique_ptr<odometry::OdometryDriver> driver;
  std::unique_ptr<tracker::PretrackedImageFactory> pretracked;
  std::unique_ptr<tracker::TrackerImageFactory> images;
  int count = 0;
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
};

void engineOverDriver(benchmark::State &state) {
  const Input input = Input(state.range(0));
  const simulation::Scenario &scenario = walk(input);
  const std::vector<simulation::ScenarioEvent> events = scenario.events();
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);  // both paths on the one thread they are given
  state.SetLabel(input == PRETRACKED_MONO ? "pre-tracked mono features" : "stereo images 640x400");
  for (auto _ : state) {
    EnginePath engine(scenario, input);
    DriverPath driver(scenario, input, engine.parameters());
    OdometryPath *const paths[2] = {&engine, &driver};
    double seconds[2] = {0.0, 0.0};
    // One second of data at a time: inputs made untimed, then each path in turn.
    const std::size_t perSpan = events.size() / static_cast<std::size_t>(DURATION);
    for (std::size_t begin = 0, turn = 0; begin < events.size(); begin += perSpan, ++turn) {
      const InputSpan span =
          makeSpan(scenario, input, events, begin, std::min(events.size(), begin + perSpan));
      for (const std::size_t which : {turn % 2, 1 - turn % 2}) {
        seconds[which] += paths[which]->feed(span);
      }
    }
    state.SetIterationTime(seconds[0]);
    const double frames = scenario.frameCount();
    state.counters["frames_per_second"] = frames / seconds[0];
    state.counters["driver_frames_per_second"] = frames / seconds[1];
    state.counters["overhead_percent"] = 100.0 * (seconds[0] / seconds[1] - 1.0);
    state.counters["outputs"] = engine.outputs();
    state.counters["driver_outputs"] = driver.outputs();
    state.counters["position_gap_m"] = (engine.lastPosition() - driver.lastPosition()).norm();
  }
  cv::setNumThreads(threads);
}

BENCHMARK(engineOverDriver)
    ->ArgName("input")
    ->Arg(PRETRACKED_MONO)
    ->Arg(STEREO_IMAGES)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

double microsecondsSince(Clock::time_point started) {
  return std::chrono::duration<double, std::micro>(Clock::now() - started).count();
}

void callerTimeWithWorker(benchmark::State &state) {
  const simulation::Scenario &scenario = walk(STEREO_IMAGES);
  const std::vector<simulation::ImuSample> samples = scenario.imuSamples();
  state.SetLabel("stereo images 640x400, real time");
  for (auto _ : state) {
    std::unique_ptr<quilvane::Vio> vio =
        buildEngine(scenario, STEREO_IMAGES, static_cast<int>(state.range(0)));
    vio->setOutputCallback([](std::shared_ptr<const quilvane::VioOutput>) {});
    std::vector<double> frameCalls, gyroCalls, accCalls;
    int lateFrames = 0;
    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(200);
    const auto at = [&](double t) {
      return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t));
    };
    std::thread frames([&] {
      for (int j = 0; j < scenario.frameCount(); ++j) {
        const cv::Mat left = scenario.render(j, 0), right = scenario.render(j, 1);
        const double t = scenario.frameTime(j);
        if (Clock::now() > at(t)) ++lateFrames;
        std::this_thread::sleep_until(at(t));
        const Clock::time_point called = Clock::now();
        vio->addFrameStereoData(t, WIDTH, HEIGHT, left.data, right.data,
                                quilvane::ColorFormat::GRAY, 0);
        frameCalls.push_back(microsecondsSince(called));
      }
    });
    for (const simulation::ImuSample &sample : samples) {
      std::this_thread::sleep_until(at(sample.time));
      const Eigen::Vector3d &a = sample.accelerometer, &g = sample.gyroscope;
      Clock::time_point called = Clock::now();
      vio->addAcc(sample.time, {a.x(), a.y(), a.z()});
      accCalls.push_back(microsecondsSince(called));
      called = Clock::now();
      vio->addGyro(sample.time, {g.x(), g.y(), g.z()});
      gyroCalls.push_back(microsecondsSince(called));
    }
    frames.join();
    vio.reset();
    state.counters["frame_us_median"] = percentile(frameCalls, 0.5);
    state.counters["frame_us_p99"] = percentile(frameCalls, 0.99);
    state.counters["frame_us_max"] = percentile(frameCalls, 1.0);
    state.counters["gyro_us_median"] = percentile(gyroCalls, 0.5);
    state.counters["gyro_us_p99"] = percentile(gyroCalls, 0.99);
    state.counters["gyro_us_max"] = percentile(gyroCalls, 1.0);
    state.counters["acc_us_median"] = percentile(accCalls, 0.5);
    state.counters["acc_us_p99"] = percentile(accCalls, 0.99);
    state.counters["late_frames"] = lateFrames;
  }
}

// The processing queue size: how many jobs the worker may fall behind before addGyro waits.
BENCHMARK(callerTimeWithWorker)
    ->ArgName("queue")
    ->Arg(8)
    ->Arg(32)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
