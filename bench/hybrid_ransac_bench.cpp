// The outlier-rejection cascade on one frame of 200 tracks with 20 % outliers (mono and stereo),
// next to OpenCV's essential-matrix RANSAC on the same mono tracks. Times are per frame. Also the
// three-point pose solver alone next to OpenCV's, per sample.
#include <benchmark/benchmark.h>

#include <array>
#include <opencv2/calib3d.hpp>
#include <random>

#include "tests/tracker/ransac_scene.hpp"
#include "tracker/ransac/absolute_pose.hpp"
#include "tracker/ransac/hybrid_ransac.hpp"

namespace {

constexpr int TRACKS = 200;
constexpr double OUTLIER_SHARE = 0.2;

// Selects the tracks and the cascade's switches in runCascade: the two MONO values share the
// monocular tracks and differ in useHybridRansac, the two STEREO values share the stereo tracks
// and differ in the pose stage enabled.
enum class Input { MONO, MONO_ROTATION_ONLY, STEREO, STEREO_UPRIGHT };

// Builds the scene, the settings and the prior once, outside the timed loop, then rejects outliers
// from the same tracks in every iteration. The "kept" counter is the number of tracks still OK
// after the last iteration, a check that the variants being timed do comparable work: with 200
// tracks and a 0.2 outlier share, about 160 are good.
void runCascade(benchmark::State &state, const ransacscene::Motion &motion, Input input,
                bool ownFivePoint) {
  const ransacscene::Scene scene = ransacscene::makeScene(motion, TRACKS, OUTLIER_SHARE);
  Parameters parameters;
  scene.calibrate(parameters);
  parameters.tracker.useTheiaRansac5 = ownFivePoint;
  // At most one of the two stereo switches is on; for both mono inputs they are off.
  parameters.tracker.useRansac3 = input == Input::STEREO;
  parameters.tracker.useStereoUpright2p = input == Input::STEREO_UPRIGHT;
  parameters.tracker.useHybridRansac = input != Input::MONO_ROTATION_ONLY;
  // Two 4 by 4 matrices in Eigen's column-major order, 16 doubles each: the first pose is the
  // identity, the second starts at prior + 16.
  double prior[32] = {};
  Eigen::Map<Eigen::Matrix4d>(prior).setIdentity();
  Eigen::Map<Eigen::Matrix4d> current(prior + 16);
  current.setIdentity();
  // The transpose of a rotation is its inverse. The translation stays zero, so the prior carries
  // the motion's rotation but none of its displacement.
  current.topLeftCorner<3, 3>() = motion.rotation.transpose();

  const auto ransac =
      tracker::HybridRansac::create(ransacscene::WIDTH, ransacscene::HEIGHT, parameters);
  const bool mono = input == Input::MONO || input == Input::MONO_ROTATION_ONLY;
  const auto cameras = mono ? scene.monoCameras() : scene.stereoCameras();
  const auto points = mono ? scene.monoPoints() : scene.stereoPoints();
  std::vector<tracker::Feature::Status> statuses;
  std::size_t kept = 0;
  for (auto _ : state) {
    // rejectOutliers changes the statuses in place, so they are restored first; otherwise later
    // iterations would start with the outliers already marked. This copy and the count below are
    // inside the timed loop.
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
  // Differs from the benchmark above in useTheiaRansac5 alone, so the two times compare the
  // five-point solvers.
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
  // Made with the same arguments as the scene in runCascade for general motion.
  const ransacscene::Scene scene =
      ransacscene::makeScene(ransacscene::generalMotion(), TRACKS, OUTLIER_SHARE);
  const cv::Matx33d K(ransacscene::FOCAL, 0, 320, 0, ransacscene::FOCAL, 240, 0, 0, 1);
  std::vector<std::uint8_t> mask;
  for (auto _ : state) {
    const cv::Mat E =
        cv::findEssentialMat(scene.previous, scene.current, K, cv::RANSAC, 0.999, 2.0, 75, mask);
    benchmark::DoNotOptimize(E.data);
  }
  // The mask has one entry per track, nonzero for an inlier, and is rewritten by each call; this
  // counts the last one, to set beside the cascade's "kept".
  state.counters["kept"] = double(cv::countNonZero(mask));
}

// Three-point samples of points 2 to 20 units in front of a camera with a 90 degree field of
// view, as the stereo stage draws them.
constexpr int THREE_POINT_SAMPLES = 64;
using ThreePointSample = std::array<tracker::FeatureCorrespondence2D3D, 3>;

// Draws each point in the camera's frame and moves it to the world, so every sample has an exact
// pose that solves it. The fixed seed gives all three solver benchmarks the same samples.
std::vector<ThreePointSample> threePointSamples() {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> lateral(-1.0, 1.0), depth(2.0, 20.0);
  const Eigen::Matrix3d worldToCamera =
      Eigen::AngleAxisd(0.7, Eigen::Vector3d(1.0, 2.0, 3.0).normalized()).toRotationMatrix();
  const Eigen::Vector3d position(1.0, -2.0, 0.5);
  std::vector<ThreePointSample> samples(THREE_POINT_SAMPLES);
  for (ThreePointSample &sample : samples) {
    for (tracker::FeatureCorrespondence2D3D &c : sample) {
      const double z = depth(random);
      // Scaling the lateral draw by depth keeps x/z and y/z within -1 to 1, 45 degrees to either
      // side. With z = 10 and a draw of 0.5, x is 5 and the feature's x is 0.5.
      const Eigen::Vector3d inCamera(z * lateral(random), z * lateral(random), z);
      c.feature = inCamera.head<2>() / z;
      // The inverse of inCamera = worldToCamera * (worldPoint - position).
      c.worldPoint = worldToCamera.transpose() * inCamera + position;
    }
  }
  return samples;
}

void BM_ThreePointPoses(benchmark::State &state) {
  const std::vector<ThreePointSample> samples = threePointSamples();
  tracker::ThreePointPoses poses;
  std::size_t next = 0;
  for (auto _ : state) {
    // Cycles through the 64 samples, the 65th iteration taking the first again, so the time
    // averages over different geometries instead of one.
    const ThreePointSample &s = samples[next++ % samples.size()];
    benchmark::DoNotOptimize(tracker::absolutePosesFromThreePoints(s[0], s[1], s[2], &poses));
    // The poses are written through a pointer; this makes the compiler treat those writes as
    // observed and keep them.
    benchmark::ClobberMemory();
  }
}

// The vector-returning form, which allocates once per call.
void BM_ThreePointPosesAsVector(benchmark::State &state) {
  const std::vector<ThreePointSample> samples = threePointSamples();
  std::size_t next = 0;
  for (auto _ : state) {
    const ThreePointSample &s = samples[next++ % samples.size()];
    benchmark::DoNotOptimize(tracker::absolutePosesFromThreePoints(s[0], s[1], s[2]));
  }
}

// OpenCV's solver with the conversions the pose needs: rotation vectors to matrices.
void BM_OpenCvSolveP3P(benchmark::State &state) {
  const std::vector<ThreePointSample> samples = threePointSamples();
  std::vector<std::vector<cv::Point3d>> worldPoints;
  std::vector<std::vector<cv::Point2d>> features;
  // The conversion to OpenCV's point types is done before the loop and is not timed.
  for (const ThreePointSample &sample : samples) {
    worldPoints.emplace_back();
    features.emplace_back();
    for (const tracker::FeatureCorrespondence2D3D &c : sample) {
      worldPoints.back().emplace_back(c.worldPoint.x(), c.worldPoint.y(), c.worldPoint.z());
      features.back().emplace_back(c.feature.x(), c.feature.y());
    }
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const std::size_t i = next++ % samples.size();
    // Fresh vectors in each iteration, so the allocation of the results is part of the time.
    std::vector<cv::Mat> rotationVectors, translations;
    // The features are already normalised image coordinates, hence the identity camera matrix and
    // no distortion. The return value is the number of solutions, possibly zero, and bounds the
    // loop below.
    const int count = cv::solveP3P(worldPoints[i], features[i], cv::Matx33d::eye(), cv::noArray(),
                                   rotationVectors, translations, cv::SOLVEPNP_P3P);
    for (int k = 0; k < count; ++k) {
      cv::Matx33d rotation;
      cv::Rodrigues(rotationVectors[k], rotation);
      benchmark::DoNotOptimize(rotation);
    }
  }
}

// The refinement of the stereo stage's pose on the inliers of a frame (160 of 200 tracks), from
// a pose a little off, as a three-point sample leaves it.
void BM_PoseRefinementOnAFramesInliers(benchmark::State &state) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> lateral(-1.0, 1.0), depth(2.0, 10.0);
  std::normal_distribution<double> noise(0.0, 1e-3);
  tracker::CalibratedAbsolutePose truth;
  truth.rotation =
      Eigen::AngleAxisd(0.03, Eigen::Vector3d(0.2, 1.0, -0.1).normalized()).toRotationMatrix();
  truth.position = Eigen::Vector3d(0.1, 0.0, 0.05);
  std::vector<tracker::FeatureCorrespondence2D3D> correspondences(160);
  std::vector<std::size_t> inliers;
  for (tracker::FeatureCorrespondence2D3D &c : correspondences) {
    const double z = depth(random);
    const Eigen::Vector3d inCamera(z * lateral(random), z * lateral(random), z);
    // Noise of 1e-3 in normalised coordinates is half a pixel at a focal length of 500 pixels. It
    // leaves residuals that no pose removes entirely.
    c.feature = inCamera.head<2>() / z + Eigen::Vector2d(noise(random), noise(random));
    c.worldPoint = truth.rotation.transpose() * inCamera + truth.position;
    // The size is read before the push, so the indices run from 0 to 159 and every correspondence
    // is an inlier.
    inliers.push_back(inliers.size());
  }
  tracker::CalibratedAbsolutePose start = truth;
  // Multiplied on the left, the 0.002 rad (about 0.11 degrees) turn is about the camera's y axis,
  // since rotation takes world to camera. The position is then moved by 0.01 along the world's x
  // axis.
  start.rotation = Eigen::AngleAxisd(0.002, Eigen::Vector3d::UnitY()) * start.rotation;
  start.position += Eigen::Vector3d(0.01, 0.0, 0.0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tracker::refinePose(correspondences, inliers, start));
  }
}

BENCHMARK(BM_CascadeMonoGeneralMotion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CascadeMonoGeneralMotionOwnFivePoint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RotationStageOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CascadeMonoPureRotation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CascadeStereoThreePoint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CascadeStereoUpright)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PoseRefinementOnAFramesInliers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCvFindEssentialMat)->Unit(benchmark::kMicrosecond);
// The three solver benchmarks set no unit and so report in nanoseconds, the library's default, as
// they time a single sample and not a frame.
BENCHMARK(BM_ThreePointPoses);
BENCHMARK(BM_ThreePointPosesAsVector);
BENCHMARK(BM_OpenCvSolveP3P);

}  // namespace
