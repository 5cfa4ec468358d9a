// Corner detection and optical flow of the tracker against the bare OpenCV calls they wrap, on
// the same frames. Each iteration times both paths; the counters give the library's time, the
// OpenCV time and their ratio (the library's overhead).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "commandline/parameters.hpp"
#include "image-arrays/cpu/image.hpp"
#include "image-arrays/cpu/operations.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "image-arrays/queue.hpp"
#include "tests/tracker/tracker_test_support.hpp"
#include "tracker/features/feature_detector.hpp"
#include "tracker/types/image.hpp"
#include "tracker/features/image_pyramid.hpp"
#include "tracker/features/optical_flow.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Both times are sums in seconds over the whole run. kAvgIterations divides by the iteration
// count, so 0.5 s over 100 iterations shows as 5 ms. The ratio needs no such division, because
// both sums cover the same iterations.
void report(benchmark::State &state, double library, double openCv) {
  const auto perIteration = benchmark::Counter::kAvgIterations;
  state.counters["library_ms"] = benchmark::Counter(1e3 * library, perIteration);
  state.counters["opencv_ms"] = benchmark::Counter(1e3 * openCv, perIteration);
  state.counters["ratio"] = library / openCv;
}

// Default detector with the tracker's usual spacing, against cv::cornerMinEigenVal.
void detection(benchmark::State &state) {
  const int width = int(state.range(0));
  const int height = int(state.range(1));
  TrackerParameters parameters;
  testsupport::HostContext host;
  auto detector = tracker::FeatureDetector::create(
      width, height, *host.processor, *host.imageFactory, *host.operationsFactory, parameters);
  const cv::Mat frame = testsupport::texturedImage(width, height, 1);
  testsupport::FakeTrackerImage image(frame);
  const std::vector<cv::Point2f> existing;
  // A fifteenth or so of the shorter side, rounded to whole pixels by adding 0.5 before the cast:
  // 720 gives 48.02 and so 48, 400 gives 26.68 and so 27.
  const int minDistance = int(std::min(width, height) * 0.0667 + 0.5);
  std::vector<cv::Point2f> out;
  cv::Mat response;
  double library = 0, openCv = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    detector->detect(image, out, existing, minDistance);
    const auto t1 = Clock::now();
    // OpenCV computes just the map of corner responses here, while detect() also fills a list of
    // corners, so the ratio includes the cost of choosing them.
    cv::cornerMinEigenVal(frame, response, parameters.gfttBlockSize, 3);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(response.data);
    library += seconds(t0, t1);
    openCv += seconds(t1, t2);
    // The reported time is the library's part alone; it takes effect through UseManualTime() in
    // the registration below. The OpenCV part shows up in the counters only.
    state.SetIterationTime(seconds(t0, t1));
  }
  report(state, library, openCv);
}

// Pyramids of two frames and flow of 200 points between them, against the same OpenCV calls.
void flow(benchmark::State &state) {
  const int width = int(state.range(0));
  const int height = int(state.range(1));
  TrackerParameters parameters;
  testsupport::HostContext host;
  auto builder = tracker::PyramidBuilder::create(width, height, *host.imageFactory,
                                                 *host.operationsFactory, parameters);
  auto opticalFlow = tracker::OpticalFlow::create(*host.processor, *host.imageFactory,
                                                  *host.operationsFactory, parameters);
  const cv::Mat first = testsupport::texturedImage(width, height, 2);
  cv::Mat second;
  // Without WARP_INVERSE_MAP the matrix maps first to second, so the content moves by (2.3, -1.4)
  // pixels: what is at (100, 100) in first is at (102.3, 98.6) in second. The fractions make the
  // flow resolve subpixel motion.
  cv::warpAffine(first, second, cv::Matx23d(1, 0, 2.3, 0, 1, -1.4), first.size());
  std::shared_ptr<accelerated::Image> firstImage = accelerated::opencv::ref(first, true);
  std::shared_ptr<accelerated::Image> secondImage = accelerated::opencv::ref(second, true);

  std::vector<cv::Point2f> from;
  cv::RNG rng(3);
  // The 40 pixel margin keeps the points and their shifted positions inside the frame: at 640 by
  // 400, x lies in 40 to 600 and y in 40 to 360. The fixed seed gives both paths and every run the
  // same points.
  for (int i = 0; i < 200; ++i)
    from.emplace_back(rng.uniform(40.f, width - 40.f), rng.uniform(40.f, height - 40.f));
  std::vector<cv::Point2f> to, cvTo;
  std::vector<tracker::Feature::Status> status;
  std::vector<cv::Mat> cvFirst, cvSecond;
  std::vector<uchar> found;
  std::vector<float> errors;
  const cv::Size window(parameters.pyrLKWindowSize, parameters.pyrLKWindowSize);
  // The search at a pyramid level ends at whichever comes first, the iteration limit or a step
  // below epsilon.
  const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS,
                                  parameters.pyrLKMaxIter, parameters.pyrLKEpsilon);
  double library = 0, openCv = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      // Both pyramids are rebuilt in each iteration, as on the OpenCV side. The inner scope ends
      // before t1 is taken, so letting go of them counts as library time.
      auto previous = builder->build(firstImage);
      auto current = builder->build(secondImage);
      opticalFlow->compute(*previous, *current, from, to, status, false, -1);
    }
    const auto t1 = Clock::now();
    // The derivatives are computed while the pyramid is built (the first true), so
    // calcOpticalFlowPyrLK below finds them ready. cvFirst and cvSecond live outside the loop,
    // which lets later iterations reuse their buffers.
    cv::buildOpticalFlowPyramid(first, cvFirst, window, parameters.pyrLKMaxLevel, true,
                                cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, true);
    cv::buildOpticalFlowPyramid(second, cvSecond, window, parameters.pyrLKMaxLevel, true,
                                cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, true);
    // Flags of 0 mean no initial guess: the search starts from the positions in from.
    cv::calcOpticalFlowPyrLK(cvFirst, cvSecond, from, cvTo, found, errors, window,
                             parameters.pyrLKMaxLevel, criteria, 0,
                             parameters.pyrLKMinEigThreshold);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(to.data());
    benchmark::DoNotOptimize(cvTo.data());
    library += seconds(t0, t1);
    openCv += seconds(t1, t2);
    state.SetIterationTime(seconds(t0, t1));
  }
  report(state, library, openCv);
}

// The two arguments are width and height, read as range(0) and range(1).
BENCHMARK(detection)
    ->Args({1280, 720})
    ->Args({640, 400})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(flow)
    ->Args({1280, 720})
    ->Args({640, 400})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
