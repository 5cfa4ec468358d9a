// What an output costs the engine as its pose histories grow: 20 s of the synthetic walk
// (pre-tracked mono features at 20 Hz, IMU at 200 Hz) with triggers at 100 Hz or 1 kHz, given
// on the IMU's clock as their time comes, all on the caller's thread (processingQueueSize 0).
// Every trigger is answered by an output of its own, and every output adds its pose to the
// engine's own trajectory.
//
// history "short": the histories start empty (the trajectory reaches 2000 poses at 100 Hz,
// 7500 at 1 kHz); "long": before the session the engine's own trajectory holds the 7500 poses
// the views keep at most (75 s before the walk) and the ground truth holds the walk at 100 Hz,
// as in a session that has run for a while with a reference. Each iteration runs the session
// twice, without and with the triggers; the inputs are made before the clock starts, and the
// clock is the feeding thread's CPU time, which other work on the machine stretches less than
// the wall clock. Three repetitions; the median is the figure.
//   outputs_per_second      outputs delivered per second of the engine's time, frames'
//                           processing included
//   us_per_trigger_output   what the triggers added to the engine's time, per trigger output
//   outputs, trigger_outputs, our_history   what the session with triggers gave, and the length
//                                           of the engine's own trajectory at its end
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <benchmark/benchmark.h>

#include "api/internal/internal_api.hpp"
#include "api/internal/pose_history.hpp"
#include "quilvane/vio.hpp"
#include "tools/simulation/features.hpp"
#include "tools/simulation/rig_calibration.hpp"
#include "tools/simulation/scenario.hpp"

namespace {

constexpr double DURATION = 20.0;  // s of data
constexpr int WIDTH = 640, HEIGHT = 400;
constexpr std::size_t LONGEST_OUR_HISTORY = 7500;
constexpr double HISTORY_RATE = 100.0;  // Hz of the histories given before the session

enum History { SHORT = 0, LONG = 1 };

const simulation::Scenario &walk() {
  static const simulation::Scenario scenario([] {
    simulation::ScenarioSettings settings;
    settings.duration = DURATION;
    settings.frameRate = 20.0;
    settings.trajectory = simulation::TrajectorySettings::walking();
    settings.trajectory.stationaryDuration = 0.5;
    settings.imu = simulation::ImuSettings::consumerGrade();
    settings.rig.cameraCount = 1;
    settings.rig.width = WIDTH;
    settings.rig.height = HEIGHT;
    return settings;
  }());
  return scenario;
}

// One input of the session, made before the clock starts.
struct Input {
  simulation::ScenarioEvent event;
  simulation::ImuSample sample;
  std::vector<quilvane::MonocularFeature> features;
};

std::vector<Input> makeInputs(const simulation::Scenario &scenario) {
  std::vector<Input> inputs;
  for (const simulation::ScenarioEvent &event : scenario.events()) {
    Input &input = inputs.emplace_back();
    input.event = event;
    if (event.kind == simulation::ScenarioEvent::Kind::IMU) {
      input.sample = scenario.imu().sample(event.index);
    } else {
      input.features = simulation::toMonocularFeatures(scenario.features(event.index, 0));
    }
  }
  return inputs;
}

quilvane::Pose poseAt(double t, const Eigen::Vector3d &position) {
  quilvane::Pose pose;
  pose.time = t;
  pose.position = {position.x(), position.y(), position.z()};
  pose.orientation = {0.0, 0.0, 0.0, 1.0};
  return pose;
}

// The engine's own trajectory at its longest, before the walk, and the walk's ground truth.
void giveLongHistories(api::InternalAPI &engine, const simulation::Scenario &scenario) {
  std::vector<quilvane::Pose> ours, truth;
  for (std::size_t i = LONGEST_OUR_HISTORY; i > 0; --i) {
    const double t = -double(i) / HISTORY_RATE;
    ours.push_back(poseAt(t, Eigen::Vector3d(t, 0.0, 0.0)));
  }
  for (int i = 0; i <= int(DURATION * HISTORY_RATE); ++i) {
    const double t = i / HISTORY_RATE;
    truth.push_back(poseAt(t, scenario.groundTruth(t).position));
  }
  engine.setPoseHistory(api::PoseHistory::OUR, ours);
  engine.setPoseHistory(api::PoseHistory::GROUND_TRUTH, truth);
}

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

struct SessionRun {
  double seconds = 0.0;
  int outputs = 0;
  int triggerOutputs = 0;
  std::size_t ourHistory = 0;
};

// The session with triggers at `triggerRate` (none at 0).
SessionRun runSession(const simulation::Scenario &scenario, const std::vector<Input> &inputs,
                      History history, double triggerRate) {
  std::unique_ptr<quilvane::Vio> vio =
      quilvane::Vio::builder()
          .setCalibrationJSON(simulation::calibrationJson(scenario.rig()))
          .setConfigurationYAML("processingQueueSize: 0\nuseStereo: false\n")
          .build();
  api::InternalAPI &engine = dynamic_cast<api::InternalAPI &>(*vio);
  if (history == LONG) giveLongHistories(engine, scenario);
  SessionRun run;
  vio->setOutputCallback([&](std::shared_ptr<const quilvane::VioOutput> output) {
    ++run.outputs;
    if (output->tag != 0) ++run.triggerOutputs;
  });
  int triggers = 0;
  const double started = threadSeconds();
  for (const Input &input : inputs) {
    if (input.event.kind == simulation::ScenarioEvent::Kind::FRAME) {
      vio->addFrameMonoFeatures(input.event.time, WIDTH, HEIGHT, input.features.data(),
                                input.features.size(), 0);
      continue;
    }
    const simulation::ImuSample &sample = input.sample;
    while (triggerRate > 0.0 && (triggers + 1) / triggerRate <= sample.time) {
      ++triggers;
      vio->addTrigger(triggers / triggerRate, triggers);
    }
    const Eigen::Vector3d &a = sample.accelerometer, &g = sample.gyroscope;
    vio->addAcc(sample.time, {a.x(), a.y(), a.z()});
    vio->addGyro(sample.time, {g.x(), g.y(), g.z()});
  }
  run.seconds = threadSeconds() - started;
  run.ourHistory = engine.getPoseHistory(int(api::PoseHistory::OUR)).size();
  return run;
}

void outputsWithTriggers(benchmark::State &state) {
  const double triggerRate = double(state.range(0));
  const History history = History(state.range(1));
  const simulation::Scenario &scenario = walk();
  const std::vector<Input> inputs = makeInputs(scenario);
  state.SetLabel(history == LONG ? "long history" : "short history");
  for (auto _ : state) {
    const SessionRun withoutTriggers = runSession(scenario, inputs, history, 0.0);
    const SessionRun run = runSession(scenario, inputs, history, triggerRate);
    state.SetIterationTime(run.seconds);
    state.counters["outputs_per_second"] = run.outputs / run.seconds;
    state.counters["us_per_trigger_output"] =
        1e6 * (run.seconds - withoutTriggers.seconds) / run.triggerOutputs;
    state.counters["outputs"] = run.outputs;
    state.counters["trigger_outputs"] = run.triggerOutputs;
    state.counters["our_history"] = double(run.ourHistory);
  }
}

BENCHMARK(outputsWithTriggers)
    ->ArgNames({"trigger_hz", "history"})
    ->Args({100, SHORT})
    ->Args({100, LONG})
    ->Args({1000, SHORT})
    ->Args({1000, LONG})
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
