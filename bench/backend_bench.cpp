// The whole odometry per frame on the synthetic walk (a figure of eight at walking pace, 200
// tracks, consumer-grade IMU at 200 Hz, frames at 30 Hz, 640x400 cameras), driven as the engine
// drives it: mono pre-tracked features, stereo pre-tracked features with a depth image, and
// stereo images through the real tracker. Each runs on OpenCV's one thread
// (cv::setNumThreads(1)) and on its default threads; pin the program to one core (taskset -c 0)
// for the figures of one core. The synthetic world's own work (features, rendering) is not
// timed; making the tracker images is, as part of tracking.
//
// Arguments: input (0 mono features, 1 stereo features, 2 stereo images), one thread (1) or
// default threads (0), seconds of the walk (60 by default; shorter runs for a quick look).
//
// Counters, milliseconds per frame unless named otherwise:
//   total            everything the engine's processing does per frame
//   tracking         tracker images and the trackers
//   visual_update    the visual update, of which:
//     triangulation, jacobian, kalman   track triangulation, visual-update Jacobians, and the
//                                       outlier tests and Kalman updates
//   rest             prediction, pseudo-updates, trail bookkeeping, outputs, synchronisation
//   filter_side      total - tracking: everything but image tracking
//   features         pre-tracked features given per frame (feature inputs only)
//   rms_percent, final_percent   position error after aligning position and yaw, RMS and at the
//                                end, in percent of the distance travelled
//   yaw_deg          heading error at the end, degrees
#include <chrono>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>

#include "odometry/backend/scenario_run.hpp"
#include "util/timer.hpp"

namespace {

using backendtest::ScenarioRun;
using backendtest::SimInput;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void runWalk(benchmark::State &state) {
  const SimInput input = SimInput(state.range(0));
  const bool oneThread = state.range(1) == 1;
  const double seconds = double(state.range(2));
  static const int defaultThreads = cv::getNumThreads();
  cv::setNumThreads(oneThread ? 1 : defaultThreads);

  simulation::ScenarioSettings settings;
  settings.duration = seconds;
  settings.imu = simulation::ImuSettings::consumerGrade(1);
  settings.rig.cameraCount = backendtest::isStereo(input) ? 2 : 1;

  double total = 0.0, imageMilliseconds = 0.0;
  double tracking = 0.0, visualUpdate = 0.0, triangulation = 0.0, jacobian = 0.0, kalman = 0.0;
  int frames = 0;
  double features = 0.0;
  backendtest::Accuracy accuracy;
  for (auto _ : state) {
    state.PauseTiming();
    ScenarioRun run(settings, input);
    util::globalTimers = std::make_unique<util::TimerRegistry>();
    state.ResumeTiming();
    total = imageMilliseconds = features = 0.0;
    for (const simulation::ScenarioEvent &event : run.scenario.events()) {
      if (event.kind == simulation::ScenarioEvent::Kind::FRAME) {
        state.PauseTiming();
        const ScenarioRun::FrameInput pixels = run.frameInput(event.index);
        features += double(pixels.features.size());
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        run.addFrame(pixels);
        imageMilliseconds += millisecondsSince(start);
        continue;
      }
      const Clock::time_point start = Clock::now();
      run.addImu(event.index);
      run.step();
      total += millisecondsSince(start);
    }
    total += imageMilliseconds;
    frames = run.scenario.frameCount();
    util::TimerRegistry &timers = *util::globalTimers;
    tracking = imageMilliseconds + timers.totalMilliseconds("tracking");
    visualUpdate = timers.totalMilliseconds("trackerVisualUpdate");
    triangulation = timers.totalMilliseconds("triangulation");
    jacobian = timers.totalMilliseconds("visualJacobian");
    kalman = timers.totalMilliseconds("kalmanUpdate");
    state.PauseTiming();
    accuracy = run.accuracy();
    util::globalTimers.reset();
    state.ResumeTiming();
  }
  cv::setNumThreads(defaultThreads);

  const auto perFrame = [&](double milliseconds) { return milliseconds / frames; };
  state.counters["total"] = perFrame(total);
  state.counters["tracking"] = perFrame(tracking);
  state.counters["visual_update"] = perFrame(visualUpdate);
  state.counters["triangulation"] = perFrame(triangulation);
  state.counters["jacobian"] = perFrame(jacobian);
  state.counters["kalman"] = perFrame(kalman);
  state.counters["rest"] = perFrame(total - tracking - visualUpdate);
  state.counters["filter_side"] = perFrame(total - tracking);
  if (features > 0.0) state.counters["features"] = features / frames;
  state.counters["rms_percent"] = accuracy.rmsPercent();
  state.counters["final_percent"] = accuracy.finalPercent();
  state.counters["yaw_deg"] = accuracy.finalYaw;
}

void walkArguments(benchmark::internal::Benchmark *benchmark) {
  benchmark->ArgNames({"input", "one_thread", "seconds"});
  for (const int input : {0, 1, 2}) {
    for (const int oneThread : {1, 0}) benchmark->Args({input, oneThread, 60});
  }
}

BENCHMARK(runWalk)->Apply(walkArguments)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
