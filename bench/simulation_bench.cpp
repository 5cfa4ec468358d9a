// The synthetic world's per-frame costs: rendering one 640x400 grey image of the box room
// (pinhole and Kannala-Brandt; on one thread and on OpenCV's default threads) and generating one
// frame of pre-tracked features (the default 200, and every visible landmark), along the
// default 60 s walk.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include <opencv2/core/utility.hpp>

#include "tools/simulation/scenario.hpp"

namespace {

const simulation::Scenario &scenario(tracker::CameraModel model, int maxFeatures) {
  static std::map<std::pair<int, int>, std::unique_ptr<simulation::Scenario>> made;
  auto &slot = made[{static_cast<int>(model), maxFeatures}];
  if (!slot) {
    simulation::ScenarioSettings settings;
    settings.rig.model = model;
    settings.features.maxFeatures = maxFeatures;
    slot = std::make_unique<simulation::Scenario>(settings);
  }
  return *slot;
}

// Frames spread over the whole walk, so that near and far views both count.
int frameOf(int64_t iteration, const simulation::Scenario &scenario) {
  return static_cast<int>((iteration * 37) % scenario.frameCount());
}

void renderFrame(benchmark::State &state) {
  const auto model = static_cast<tracker::CameraModel>(state.range(0));
  const simulation::Scenario &world = scenario(model, 200);
  const int threads = cv::getNumThreads();
  if (state.range(1) == 1) cv::setNumThreads(1);
  int64_t iteration = 0;
  for (auto _ : state) {
    cv::Mat image = world.render(frameOf(iteration++, world), 0);
    benchmark::DoNotOptimize(image.data);
  }
  cv::setNumThreads(threads);
}

void featureFrame(benchmark::State &state) {
  const simulation::Scenario &world = scenario(tracker::CameraModel::PINHOLE, int(state.range(0)));
  int64_t iteration = 0;
  size_t observations = 0;
  for (auto _ : state) {
    const std::vector<simulation::Observation> features =
        world.features(frameOf(iteration++, world), 0);
    observations += features.size();
    benchmark::DoNotOptimize(features.data());
  }
  state.counters["features_per_frame"] = double(observations) / double(state.iterations());
}

// Threads 1: one thread; 0: OpenCV's default.
BENCHMARK(renderFrame)
    ->ArgNames({"kannalaBrandt", "threads"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(featureFrame)->ArgName("maxFeatures")->Arg(200)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
