// The whole odometry per frame on the synthetic walk (a figure of eight at walking pace, 200
// tracks, consumer-grade IMU at 200 Hz, frames at 30 Hz, 640x400 cameras), driven as the engine
// drives it: mono pre-tracked features, stereo pre-tracked features with a depth image, and
// stereo images through the real tracker. Each runs on OpenCV's one thread
// (cv::setNumThreads(1)) and on its default threads; pin the program to one core (taskset -c 0)
// for the figures of one core. The synthetic world's own work (features, rendering) is not
// timed; making the tracker images is, as part of tracking.
//
// Arguments: input (0 mono features, 1 stereo features, 2 stereo images), one thread (1) or
// default threads (0), seconds of the walk (60 by default; shorter runs for a quick look),
// image width (640 with height 400, or 752 with height 480, the size of common stereo
// modules), the filter's products in their AVX2+FMA form (1; skipped without it) or their
// portable one (0).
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
//   interval_median, interval_p95   the engine's milliseconds per frame interval (a frame and
//                                   the IMU samples up to the next one), median and 95th
//                                   percentile: the tail that a caller waits for
//
// The accuracy counters are the same in every round of one build, and move with anything that
// changes what the filter is given, down to the time a frame is placed at. Here a frame is
// queued at its time and released 15 gyroscope samples later, after the visual updates of the
// two frames before it have moved the estimated camera-IMU time shift. Since that shift is
// applied when a frame is released rather than when it is queued (which makes threaded runs
// repeat), a frame takes the newer estimate: the stereo-images walk (one thread, 640 wide) went
// from rms_percent 0.1482 to 0.1541 with that change alone.
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>

#include "bench/bench_statistics.hpp"
#include "odometry/backend/scenario_run.hpp"
#include "odometry/filter/wide_products.hpp"
#include "util/timer.hpp"

namespace {

using backendtest::ScenarioRun;
using backendtest::SimInput;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void runWalk(benchmark::State &state) {
  const bool wide = state.range(4) != 0;
  if (odometry::wide_products::use(wide) != wide) {
    state.SkipWithError("no AVX2+FMA here");
    return;
  }

  const SimInput input = SimInput(state.range(0));
  const bool oneThread = state.range(1) == 1;
  const double seconds = double(state.range(2));
  static const int defaultThreads = cv::getNumThreads();
  cv::setNumThreads(oneThread ? 1 : defaultThreads);

  simulation::ScenarioSettings settings;
  settings.duration = seconds;
  settings.imu = simulation::ImuSettings::consumerGrade(1);
  settings.rig.cameraCount = backendtest::isStereo(input) ? 2 : 1;
  settings.rig.width = int(state.range(3));
  settings.rig.height = settings.rig.width == 752 ? 480 : 400;
  double total = 0.0, imageMilliseconds = 0.0;
  double tracking = 0.0, visualUpdate = 0.0, triangulation = 0.0, jacobian = 0.0, kalman = 0.0;
  int frames = 0;
  double features = 0.0;
  backendtest::Accuracy accuracy;
  std::vector<double> intervals;
  for (auto _ : state) {
    state.PauseTiming();
    ScenarioRun run(settings, input);
    util::globalTimers = std::make_unique<util::TimerRegistry>();
    state.ResumeTiming();
    total = imageMilliseconds = features = 0.0;
    intervals.clear();
    double interval = -1.0;  // none before the first frame
    for (const simulation::ScenarioEvent &event : run.scenario.events()) {
      if (event.kind == simulation::ScenarioEvent::Kind::FRAME) {
        if (interval >= 0.0) intervals.push_back(interval);
        state.PauseTiming();
        const ScenarioRun::FrameInput pixels = run.frameInput(event.index);
        features += double(pixels.features.size());
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        run.addFrame(pixels);
        interval = millisecondsSince(start);
        imageMilliseconds += interval;
        continue;
      }
      const Clock::time_point start = Clock::now();
      run.addImu(event.index);
      run.step();
      const double elapsed = millisecondsSince(start);
      total += elapsed;
      if (interval >= 0.0) interval += elapsed;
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
  odometry::wide_products::use(true);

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
  state.counters["interval_median"] = benchstatistics::percentile(intervals, 0.5);
  state.counters["interval_p95"] = benchstatistics::percentile(intervals, 0.95);
}

void walkArguments(benchmark::internal::Benchmark *benchmark) {
  benchmark->ArgNames({"input", "one_thread", "seconds", "width", "wide"});
  for (const int input : {0, 1, 2}) {
    for (const int oneThread : {1, 0}) benchmark->Args({input, oneThread, 60, 640, 1});
  }
  // Stereo images at the size of common stereo modules.
  benchmark->Args({2, 1, 60, 752, 1});
  // The portable products, for the difference the wide ones make.
  for (const int input : {1, 2}) benchmark->Args({input, 1, 60, 640, 0});
}

BENCHMARK(runWalk)->Apply(walkArguments)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
