// The outlier-rejection cascade on one frame of 200 tracks with 20 % outliers (mono and stereo),
// next to OpenCV's essential-matrix RANSAC on the same mono tracks. Times are per frame.
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>

#include "tests/tracker/ransac_scene.hpp"
#include "tracker/ransac/hybrid_ransac.hpp"

namespace {

constexpr int TRACKS = 200;
constexpr double OUTLIER_SHARE = 0.2;

enum class Input { MONO, MONO_ROTATION_ONLY, STEREO, STEREO_UPRIGHT };

void runCascade(benchmark::State &state, const ransacscene::Motion &motion, Input input,
                bool ownFivePoint) {
  const ransacscene::Scene scene = ransacscene::makeScene(motion, TRACKS, OUTLIER_SHARE);
  Parameters parameters;
  scene.calibrate(parameters);
  parameters.tracker.useTheiaRansac5 = ownFivePoint;
  parameters.tracker.useRansac3 = input == Input::STEREO;
  parameters.tracker.useStereoUpright2p = input == Input::STEREO_UPRIGHT;
  parameters.tracker.useHybridRansac = input != Input::MONO_ROTATION_ONLY;
  double prior[32] = {};
  Eigen::Map<Eigen::Matrix4d>(prior).setIdentity();
  Eigen::Map<Eigen::Matrix4d> current(prior + 16);
  current.setIdentity();
  current.topLeftCorner<3, 3>() = motion.rotation.transpose();

  const auto ransac =
      tracker::HybridRansac::create(ransacscene::WIDTH, ransacscene::HEIGHT, parameters);
  const bool mono = input == Input::MONO || input == Input::MONO_ROTATION_ONLY;
  const auto cameras = mono ? scene.monoCameras() : scene.stereoCameras();
  const auto points = mono ? scene.monoPoints() : scene.stereoPoints();
  std::vector<tracker::Feature::Status> statuses;
  std::size_t kept = 0;
  for (auto _ : state) {
    statuses = scene.statuses;
    benchmark::DoNotOptimize(ransac->rejectOutliers(cameras, points, prior, statuses));
    kept = std::count(statuses.begin(), statuses.end(), tracker::Feature::Status::OK);
  }
  state.counters["kept"] = double(kept);
}

void BM_CascadeMonoGeneralMotion(benchmark::State &state) {
  runCascade(state, ransacscene::generalMotion(), Input::MONO, false);
}
void BM_CascadeMonoGeneralMotionOwnFivePoint(benchmark::State &state) {
  runCascade(state, ransacscene::generalMotion(), Input::MONO, true);
}
// The two-point rotation stage alone (hybrid selection off), which every frame runs.
void BM_RotationStageOnly(benchmark::State &state) {
  runCascade(state, ransacscene::generalMotion(), Input::MONO_ROTATION_ONLY, false);
}
void BM_CascadeMonoPureRotation(benchmark::State &state) {
  runCascade(state, ransacscene::pureRotation(), Input::MONO, false);
}
void BM_CascadeStereoThreePoint(benchmark::State &state) {
  runCascade(state, ransacscene::generalMotion(), Input::STEREO, false);
}
void BM_CascadeStereoUpright(benchmark::State &state) {
  runCascade(state, ransacscene::generalMotion(), Input::STEREO_UPRIGHT, false);
}

// OpenCV's five-point RANSAC with the cascade's settings (2 px, confidence 0.999, at most 75
// iterations) on the pixels of the mono general-motion frame.
void BM_OpenCvFindEssentialMat(benchmark::State &state) {
  const ransacscene::Scene scene =
      ransacscene::makeScene(ransacscene::generalMotion(), TRACKS, OUTLIER_SHARE);
  const cv::Matx33d K(ransacscene::FOCAL, 0, 320, 0, ransacscene::FOCAL, 240, 0, 0, 1);
  std::vector<std::uint8_t> mask;
  for (auto _ : state) {
    const cv::Mat E =
        cv::findEssentialMat(scene.previous, scene.current, K, cv::RANSAC, 0.999, 2.0, 75, mask);
    benchmark::DoNotOptimize(E.data);
  }
  state.counters["kept"] = double(cv::countNonZero(mask));
}

BENCHMARK(BM_CascadeMonoGeneralMotion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CascadeMonoGeneralMotionOwnFivePoint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RotationStageOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CascadeMonoPureRotation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CascadeStereoThreePoint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CascadeStereoUpright)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCvFindEssentialMat)->Unit(benchmark::kMicrosecond);

}  // namespace
