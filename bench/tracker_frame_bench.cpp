// The tracker's whole frame (tracker image creation and processFrame) on a synthetic textured
// sequence of 100 frames, mono and stereo, at 640x400 and 1280x720: the baseline of the
// engine's frame budget.
//
// Counters: ms_per_frame (wall time), opencv_share (share of the process's CPU time whose
// call stack is inside an OpenCV library or its TBB thread pool, sampled with a profiling
// timer over the timed frames).
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <signal.h>
#include <sys/time.h>

#include <benchmark/benchmark.h>

#include "commandline/parameters.hpp"
#include "image-arrays/cpu/image.hpp"
#include "image-arrays/cpu/operations.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "image-arrays/queue.hpp"
#include "tools/simulation/ellipsoid_room.hpp"
#include "tools/simulation/renderer.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/frames/image_plain.hpp"
#include "tracker/tracker.hpp"

namespace {

constexpr int FRAMES = 100;
constexpr double BASELINE = 0.1;

// Samples call stacks on SIGPROF and counts those that pass through OpenCV's code.
class OpenCvSampler {
 public:
  OpenCvSampler() {
    dl_iterate_phdr(collectRanges, nullptr);
    void *warmUp[4];
    backtrace(warmUp, 4);  // loads the unwinder outside the signal handler
    struct sigaction action = {};
    action.sa_handler = onSample;
    action.sa_flags = SA_RESTART;
    sigaction(SIGPROF, &action, nullptr);
  }
  void reset() {
    total = 0;
    inOpenCv = 0;
  }
  void start() { setTimer(1000); }  // one sample per millisecond of CPU time
  // Share of the samples since reset() that were inside OpenCV.
  double stop() {
    setTimer(0);
    return total ? double(inOpenCv) / total : 0.0;
  }

 private:
  struct Range {
    std::uintptr_t begin, end;
  };
  static constexpr int MAX_RANGES = 64;
  static inline Range ranges[MAX_RANGES];
  static inline int rangeCount = 0;
  static inline std::atomic<long> total{0}, inOpenCv{0};

  static int collectRanges(dl_phdr_info *info, size_t, void *) {
    // OpenCV runs its parallel loops on a TBB thread pool, which counts as OpenCV's time.
    const char *name = info->dlpi_name;
    if (!name || !(std::strstr(name, "libopencv") || std::strstr(name, "libtbb"))) return 0;
    for (int i = 0; i < info->dlpi_phnum && rangeCount < MAX_RANGES; ++i) {
      const ElfW(Phdr) &header = info->dlpi_phdr[i];
      if (header.p_type != PT_LOAD || !(header.p_flags & PF_X)) continue;
      const std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
      ranges[rangeCount++] = {begin, begin + header.p_memsz};
    }
    return 0;
  }
  static void onSample(int) {
    void *stack[64];
    const int depth = backtrace(stack, 64);
    total++;
    for (int i = 0; i < depth; ++i) {
      const auto address = reinterpret_cast<std::uintptr_t>(stack[i]);
      for (int r = 0; r < rangeCount; ++r) {
        if (address >= ranges[r].begin && address < ranges[r].end) {
          inOpenCv++;
          return;
        }
      }
    }
  }
  static void setTimer(long microseconds) {
    itimerval timer = {};
    timer.it_interval.tv_usec = microseconds;
    timer.it_value.tv_usec = microseconds;
    setitimer(ITIMER_PROF, &timer, nullptr);
  }
};

struct Sequence {
  tracker::CameraIntrinsics intrinsics;
  std::vector<cv::Mat> first, second;
};

// Rendered once per size and kind, outside the timed loop.
const Sequence &sequence(int width, int height, bool stereo) {
  static std::map<std::tuple<int, int, bool>, Sequence> cache;
  auto found = cache.find({width, height, stereo});
  if (found != cache.end()) return found->second;
  Sequence &made = cache[{width, height, stereo}];
  made.intrinsics = simulation::centredPinholeIntrinsics(width, height);
  const simulation::World room = simulation::ellipsoidRoom();
  const simulation::Renderer renderer(
      tracker::buildPinholeCamera(made.intrinsics, width, height));
  for (int frame = 0; frame < FRAMES; ++frame) {
    const simulation::CameraPose pose = simulation::ellipsoidRoomCameraPose(frame);
    made.first.push_back(renderer.render(room, pose));
    if (stereo) made.second.push_back(renderer.render(room, pose.shiftedAlongX(BASELINE)));
  }
  return made;
}

void trackSequence(benchmark::State &state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  const bool stereo = state.range(2) != 0;
  const Sequence &frames = sequence(width, height, stereo);

  Parameters parameters;
  const tracker::CameraIntrinsics &intrinsics = frames.intrinsics;
  std::shared_ptr<const tracker::Camera> camera =
      tracker::buildPinholeCamera(intrinsics, width, height);
  CameraCalibration firstCalibration, secondCalibration;
  firstCalibration.imuToCamera = Eigen::Matrix4d::Identity();
  firstCalibration.intrinsics = intrinsics;
  secondCalibration = firstCalibration;
  secondCalibration.imuToCamera(0, 3) = -BASELINE;
  parameters.calibration.cameras = {firstCalibration, secondCalibration};

  auto queue = accelerated::Processor::createQueue();
  auto hostImages = accelerated::cpu::Image::createFactory();
  auto operations = accelerated::cpu::operations::createFactory(*queue);
  tracker::FlowPredictor predictor;
  static OpenCvSampler sampler;
  sampler.reset();

  double share = 0.0;
  double frameSeconds = 0.0;
  size_t features = 0;
  for (auto _ : state) {
    // A fresh tracker and image factory per pass: every pass tracks the same 100 frames.
    state.PauseTiming();
    auto imageFactory = tracker::createImageFactory(*queue, *hostImages, *operations, parameters);
    int counter = 0;
    auto tracker = tracker::Tracker::create(parameters, counter);
    tracker::TrackerOutput output;
    sampler.start();
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    for (int frame = 0; frame < FRAMES; ++frame) {
      tracker::TrackerInput input;
      input.time = frame / 30.0;
      input.predictor = &predictor;
      auto firstFrame = accelerated::opencv::ref(frames.first[frame], true);
      if (stereo) {
        auto secondFrame = accelerated::opencv::ref(frames.second[frame], true);
        auto images = imageFactory->createStereo(*firstFrame, *secondFrame, camera, camera);
        input.image = std::move(images.first);
        input.secondImage = std::move(images.second);
      } else {
        input.image = imageFactory->create(*firstFrame, camera, 0);
      }
      tracker->processFrame(input, output);
      features += output.features.size();
    }
    frameSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.PauseTiming();
    share = sampler.stop();
    // Images must go before their factory.
    tracker.reset();
    state.ResumeTiming();
  }
  const double frameCount = double(state.iterations()) * FRAMES;
  state.counters["ms_per_frame"] = 1000.0 * frameSeconds / frameCount;
  state.counters["opencv_share"] = share;
  state.counters["features_per_frame"] = features / frameCount;
}

BENCHMARK(trackSequence)
    ->ArgNames({"width", "height", "stereo"})
    ->Args({640, 400, 0})
    ->Args({640, 400, 1})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
