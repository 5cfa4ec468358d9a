// Pixel-to-ray and ray-to-pixel mappings of both camera models on 100,000 points, each timed
// next to OpenCV's general-purpose routine on the same points. The counter "opencvOverOurs" is
// OpenCV's time divided by ours: above 1 means the camera model is faster.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <opencv2/calib3d.hpp>
#include <random>
#include <vector>

#include "tracker/camera/camera.hpp"

namespace {

// Points per pass: the size of every input array, and the factor that turns iterations into items
// processed.
constexpr int kPointCount = 100000;
constexpr int kWidth = 1280;
constexpr int kHeight = 800;

// The coefficients are taken by value and moved into the result, so a caller that needs them
// afterwards, as fisheye() does, passes a copy.
tracker::CameraIntrinsics intrinsicsOf(tracker::CameraModel model,
                                       std::vector<double> coefficients) {
  tracker::CameraIntrinsics intrinsics;
  intrinsics.focalLengthX = 640;
  intrinsics.focalLengthY = 641;
  intrinsics.principalPointX = 642.5;
  intrinsics.principalPointY = 398.5;
  intrinsics.model = model;
  intrinsics.distortionCoefficients = std::move(coefficients);
  return intrinsics;
}

cv::Mat cameraMatrixOf(const tracker::CameraIntrinsics &intrinsics) {
  // Filled row by row: fx, 0, cx, then 0, fy, cy, then 0, 0, 1, the layout OpenCV expects.
  return (cv::Mat_<double>(3, 3) << intrinsics.focalLengthX, 0, intrinsics.principalPointX, 0,
          intrinsics.focalLengthY, intrinsics.principalPointY, 0, 0, 1);
}

// One camera in two forms, ours and OpenCV's, which must describe the same lens for the timings to
// compare. The builders fill it by position, so the order of the fields matters.
struct Model {
  std::unique_ptr<tracker::Camera> camera;
  cv::Mat cameraMatrix;
  cv::Mat distortion;
  // Selects the cv::fisheye routines, which read the distortion coefficients by a different
  // formula from the plain cv ones.
  bool fisheye;
};

Model pinhole() {
  const auto intrinsics = intrinsicsOf(tracker::CameraModel::PINHOLE, {-0.28, 0.07, 0.0005});
  // OpenCV orders these coefficients k1, k2, p1, p2, k3, so our third radial value, 0.0005, goes
  // in fifth place and the two tangential ones are zero.
  return {tracker::buildPinholeCamera(intrinsics, kWidth, kHeight), cameraMatrixOf(intrinsics),
          (cv::Mat_<double>(1, 5) << -0.28, 0.07, 0, 0, 0.0005), false};
}

Model fisheye() {
  const std::vector<double> coefficients = {-0.0051, 0.0399, -0.0377, 0.0068};
  const auto intrinsics = intrinsicsOf(tracker::CameraModel::KANNALA_BRANDT4, coefficients);
  // The flag true copies the values, as the matrix outlives the local vector; reshape turns the
  // 4x1 column into a 1x4 row.
  return {tracker::buildFisheyeCamera(intrinsics, kWidth, kHeight, 140), cameraMatrixOf(intrinsics),
          cv::Mat(coefficients, true).reshape(1, 1), true};
}

// Pixels spread over the image, all inside the valid field of view.
std::vector<cv::Point2d> pixels(const tracker::Camera &camera) {
  // The fixed seed gives a camera the same points on every call, so runs stay comparable.
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> x(0, kWidth - 1), y(0, kHeight - 1);
  std::vector<cv::Point2d> result;
  // Draws until enough pixels are accepted, so the loop ends only for a camera that maps some of
  // the image to rays.
  while (int(result.size()) < kPointCount) {
    const Eigen::Vector2d pixel(x(rng), y(rng));
    Eigen::Vector3d ray;
    if (camera.pixelToRay(pixel, ray)) result.emplace_back(pixel.x(), pixel.y());
  }
  return result;
}

std::vector<cv::Point3d> rays(const tracker::Camera &camera) {
  std::vector<cv::Point3d> result;
  for (const cv::Point2d &pixel : pixels(camera)) {
    Eigen::Vector3d ray;
    // The result needs no check: pixels() kept only those for which this same call succeeded.
    camera.pixelToRay(Eigen::Vector2d(pixel.x, pixel.y), ray);
    result.emplace_back(ray.x(), ray.y(), ray.z());
  }
  return result;
}

double secondsOf(const std::function<void()> &work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times ours as the benchmark's own time and OpenCV alongside, interleaved so that both see the
// same machine state.
void runComparison(benchmark::State &state, const std::function<void()> &ours,
                   const std::function<void()> &openCv) {
  double oursTotal = 0, openCvTotal = 0;
  for (auto _ : state) {
    const double oursSeconds = secondsOf(ours);
    // OpenCV's time goes into the total alone and is never reported as iteration time.
    openCvTotal += secondsOf(openCv);
    oursTotal += oursSeconds;
    state.SetIterationTime(oursSeconds);
  }
  // A ratio of sums over all iterations: 6 ms for OpenCV against 2 ms for ours gives 3.
  state.counters["opencvOverOurs"] = openCvTotal / oursTotal;
  state.SetItemsProcessed(state.iterations() * kPointCount);
}

void pixelToRay(benchmark::State &state, const Model &model) {
  const std::vector<cv::Point2d> input = pixels(*model.camera);
  // Sized before timing, so our loop only writes into existing elements.
  std::vector<Eigen::Vector3d> output(input.size());
  std::vector<cv::Point2d> openCvOutput;
  runComparison(
      state,
      [&] {
        for (size_t i = 0; i < input.size(); ++i) {
          // One call per point, whereas OpenCV gets the whole array in a single call.
          model.camera->pixelToRay(Eigen::Vector2d(input[i].x, input[i].y), output[i]);
        }
        benchmark::DoNotOptimize(output.data());
      },
      [&] {
        if (model.fisheye) {
          // Without a new camera matrix, both OpenCV routines return normalised image coordinates
          // rather than 3D rays, so the outputs differ in form.
          cv::fisheye::undistortPoints(input, openCvOutput, model.cameraMatrix, model.distortion);
        } else {
          cv::undistortPoints(input, openCvOutput, model.cameraMatrix, model.distortion);
        }
        // Marks the results as used, so that the compiler cannot discard the work being timed.
        benchmark::DoNotOptimize(openCvOutput.data());
      });
}

void rayToPixel(benchmark::State &state, const Model &model) {
  const std::vector<cv::Point3d> input = rays(*model.camera);
  std::vector<Eigen::Vector2d> output(input.size());
  std::vector<cv::Point2d> openCvOutput;
  // Zero rotation and translation: the rays are already in the camera's frame, so OpenCV only has
  // to project them.
  const cv::Vec3d zero(0, 0, 0);
  runComparison(
      state,
      [&] {
        for (size_t i = 0; i < input.size(); ++i) {
          model.camera->rayToPixel(Eigen::Vector3d(input[i].x, input[i].y, input[i].z), output[i]);
        }
        benchmark::DoNotOptimize(output.data());
      },
      [&] {
        if (model.fisheye) {
          cv::fisheye::projectPoints(input, openCvOutput, zero, zero, model.cameraMatrix,
                                     model.distortion);
        } else {
          // Here the output comes last, while the fisheye variant takes it second.
          cv::projectPoints(input, zero, zero, model.cameraMatrix, model.distortion, openCvOutput);
        }
        benchmark::DoNotOptimize(openCvOutput.data());
      });
}

void BM_PinholePixelToRay(benchmark::State &state) {
  // The model and its points are built before the timing loop, so their cost stays out of the
  // figures.
  pixelToRay(state, pinhole());
}
void BM_PinholeRayToPixel(benchmark::State &state) {
  rayToPixel(state, pinhole());
}
void BM_FisheyePixelToRay(benchmark::State &state) {
  pixelToRay(state, fisheye());
}
void BM_FisheyeRayToPixel(benchmark::State &state) {
  rayToPixel(state, fisheye());
}

// Manual time makes the library use the value from SetIterationTime; otherwise OpenCV's share
// would count as ours.
BENCHMARK(BM_PinholePixelToRay)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PinholeRayToPixel)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FisheyePixelToRay)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FisheyeRayToPixel)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
