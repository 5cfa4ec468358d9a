// Per-frame undistortion of a 640x480 frame whose camera stays the same: the library's remap
// against OpenCV building its maps and remapping, and against OpenCV's remap alone with maps
// built once. OpenCV spreads its work over threads; pin the program to one core (taskset -c 0)
// to compare the work itself.
#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "commandline/parameters.hpp"
#include "image-arrays/cpu/image.hpp"
#include "image-arrays/cpu/operations.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/camera/undistortion.hpp"

namespace {

// Both sides of the comparison use this frame size. The centre in FRAME_MATRIX is given in pixels
// of a 640x480 frame, so a new size needs a new matrix too, while targetMatrix derives its centre
// from these constants.
constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
// Row by row: focal lengths 450 and 452 on the diagonal, principal point (321.5, 238.25) in the
// last column. frameCamera reads the same entries, so the library and OpenCV undistort the same
// lens.
const cv::Matx33d FRAME_MATRIX(450, 0, 321.5, 0, 452, 238.25, 0, 0, 1);
// Radial terms only. In OpenCV's model a point at normalised radius 0.5 is scaled by 1 - 0.28 *
// 0.25 + 0.09 * 0.0625 - 0.01 * 0.015625 = 0.9355, which moves it about 14.5 px towards the centre
// at focal length 450.
const double K1 = -0.28, K2 = 0.09, K3 = -0.01;

// Fills one 8-bit channel with noise from 0 to 255, as the upper bound of randu is exclusive.
// Calls draw on from OpenCV's default generator, so the benchmarks share the frame's size and type
// but not its pixel values.
cv::Mat frame() {
  cv::Mat image(HEIGHT, WIDTH, CV_8UC1);
  cv::randu(image, 0, 256);
  return image;
}

// Matx indices are (row, column), so (0, 2) and (1, 2) pick the principal point. The coefficients
// go in as three radial terms without the two tangential zeros that OpenCV's vector needs between
// K2 and K3.
std::shared_ptr<const tracker::Camera> frameCamera() {
  tracker::CameraIntrinsics intrinsics;
  intrinsics.focalLengthX = FRAME_MATRIX(0, 0);
  intrinsics.focalLengthY = FRAME_MATRIX(1, 1);
  intrinsics.principalPointX = FRAME_MATRIX(0, 2);
  intrinsics.principalPointY = FRAME_MATRIX(1, 2);
  intrinsics.distortionCoefficients = {K1, K2, K3};
  return tracker::buildPinholeCamera(intrinsics, WIDTH, HEIGHT);
}

// The undistorted view has one focal length for both axes, 451, the mean of 450 and 452, and its
// principal point at (320, 240). The library benchmark passes the same focal length as 451.0f;
// change both together or the two sides produce different views.
cv::Matx33d targetMatrix() {
  return cv::Matx33d(451, 0, WIDTH * 0.5, 0, 451, HEIGHT * 0.5, 0, 0, 1);
}

// Whatever is built ahead of the loop stays out of the measured time. The processor and the
// factories are declared before the operation made from them, so they are destroyed after it.
void BM_LibraryUndistortion(benchmark::State &state) {
  TrackerParameters parameters;
  parameters.useRectification = true;
  auto processor = accelerated::Processor::createInstant();
  auto imageFactory = accelerated::cpu::Image::createFactory();
  auto operationsFactory = accelerated::cpu::operations::createFactory(*processor);
  auto operation = tracker::createRectifyingUndistortion(WIDTH, HEIGHT, *imageFactory,
                                                         *operationsFactory, parameters, 451.0f);
  const cv::Mat pixels = frame();
  auto input = accelerated::opencv::ref(pixels, true);
  const auto camera = frameCamera();
  // Each pass hands over the same camera object and the same input. The result is local to the
  // loop body, so releasing it counts towards the time as well.
  for (auto _ : state) {
    auto result = operation->apply(*input, camera);
    // Makes the compiler treat the result as used, so that it can't drop the work that produced
    // it.
    benchmark::DoNotOptimize(result.image.get());
  }
}
BENCHMARK(BM_LibraryUndistortion)->Unit(benchmark::kMillisecond);

// The maps and the output live outside the loop. OpenCV reallocates a matrix only when its size or
// type changes, so after the first pass the time is computation rather than allocation.
void BM_OpenCvMapsAndRemap(benchmark::State &state) {
  const cv::Mat pixels = frame();
  // OpenCV orders the coefficients k1, k2, p1, p2, k3: the zeros are the tangential terms, and K3
  // has to come fifth.
  const cv::Mat distortion = (cv::Mat_<double>(1, 5) << K1, K2, 0, 0, K3);
  cv::Mat mapX, mapY, output;
  for (auto _ : state) {
    // For each output pixel the maps hold the source position to read, x and y in separate float
    // images. The identity means no rectifying rotation. Output pixel (320, 240) lies on the
    // target's axis, so its entries are the source principal point, 321.5 and 238.25.
    cv::initUndistortRectifyMap(FRAME_MATRIX, distortion, cv::Matx33d::eye(), targetMatrix(),
                                pixels.size(), CV_32FC1, mapX, mapY);
    // Blends the four source pixels around each map position; positions outside the frame give
    // black. Output pixel (0, 0) reads from about (56.3, 38.5), well inside the source, because
    // the lens pulls points inwards.
    cv::remap(pixels, output, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    benchmark::DoNotOptimize(output.data);
  }
}
BENCHMARK(BM_OpenCvMapsAndRemap)->Unit(benchmark::kMillisecond);

// The maps are built once before the timed loop, with the same arguments as in
// BM_OpenCvMapsAndRemap. The difference between the two times is therefore roughly the cost of
// building maps, as long as both calls stay alike.
void BM_OpenCvRemapOnly(benchmark::State &state) {
  const cv::Mat pixels = frame();
  const cv::Mat distortion = (cv::Mat_<double>(1, 5) << K1, K2, 0, 0, K3);
  cv::Mat mapX, mapY, output;
  cv::initUndistortRectifyMap(FRAME_MATRIX, distortion, cv::Matx33d::eye(), targetMatrix(),
                              pixels.size(), CV_32FC1, mapX, mapY);
  for (auto _ : state) {
    cv::remap(pixels, output, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    benchmark::DoNotOptimize(output.data);
  }
}
// The unit affects only how the time is reported, not how long or how often the loop runs.
BENCHMARK(BM_OpenCvRemapOnly)->Unit(benchmark::kMillisecond);

}  // namespace
