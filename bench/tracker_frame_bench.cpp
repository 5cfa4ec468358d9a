// The tracker's whole frame (tracker image creation and processFrame) on rendered sequences of
// a textured room, mono and stereo: the baseline of the engine's frame budget. Two scenes: a
// pan of 100 frames at 640x400 and 1280x720, and a rig hovering for 200 frames at 640x400, on
// which tracks live long. Each runs with OpenCV on one thread (cv::setNumThreads(1)) and on its
// default threads; pin the program to one core for the figures of a small computer.
//
// Every pass starts a fresh tracker, but one untimed pass comes first: the first frames of a
// process touch the memory of the tracker's pools for the first time, a page fault per page
// (tens of milliseconds per frame on a virtual machine), which a running host pays once and
// the allocator then recycles. Left in, those few frames would be the 95th percentile.
//
// Counters:
//   ms_median, ms_p95     median and 95th percentile of the milliseconds per frame
//   ms_warm_up_max        the slowest frame of the untimed first pass
//   ms_per_frame          mean milliseconds per frame
//   detect_share          share of frames that start new tracks (frames that ran a detection)
//   features_per_frame    features reported per frame
//   track_length_median   median number of frames in which a track was reported
//   opencv_share          share of the process's CPU time whose call stack is inside an OpenCV
//                         library or its thread pool, sampled with a profiling timer
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <signal.h>
#include <sys/time.h>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>

#include "bench/bench_statistics.hpp"
#include "tracker/scene_run.hpp"

namespace {

using benchstatistics::percentile;

using testsupport::Input;
using testsupport::SceneFrame;
using testsupport::SceneRun;

enum Scene { PAN = 0, HOVERING = 1 };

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

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

int frameCount(Scene scene) { return scene == HOVERING ? 200 : 100; }

simulation::CameraPose scenePose(Scene scene, int frame) {
  return scene == HOVERING ? simulation::ellipsoidRoomHoveringPose(frame)
                           : simulation::ellipsoidRoomCameraPose(frame);
}

// Rendered once per scene, size and kind, outside the timed loop.
const std::vector<SceneFrame> &sequence(Scene scene, int width, int height, bool stereo) {
  static std::map<std::tuple<int, int, int, bool>, std::vector<SceneFrame>> cache;
  std::vector<SceneFrame> &frames = cache[{int(scene), width, height, stereo}];
  if (frames.empty()) {
    const SceneRun renderer(stereo ? Input::STEREO : Input::MONO, width, height);
    for (int frame = 0; frame < frameCount(scene); ++frame) {
      frames.push_back(renderer.render(scenePose(scene, frame)));
    }
  }
  return frames;
}

void trackSequence(benchmark::State &state) {
  const Scene scene = Scene(state.range(0));
  const int width = int(state.range(1)), height = int(state.range(2));
  const bool stereo = state.range(3) != 0;
  const bool oneThread = state.range(4) == 1;
  const std::vector<SceneFrame> &frames = sequence(scene, width, height, stereo);

  static const int defaultThreads = cv::getNumThreads();
  cv::setNumThreads(oneThread ? 1 : defaultThreads);

  SceneRun run(stereo ? Input::STEREO : Input::MONO, width, height);
  // Default settings: no flow visualisation.
  run.parameters.tracker.saveOpticalFlow = odometry::OpticalFlowVisualization::NONE;
  const int maxTracks = run.parameters.tracker.maxTracks;
  static OpenCvSampler sampler;
  sampler.reset();

  double share = 0.0;
  std::vector<double> frameMilliseconds;
  size_t features = 0, detectingFrames = 0;
  std::unordered_map<int, int> trackLengths;  // of the first pass
  bool firstPass = true;
  double warmUpMax = 0.0;
  run.restart();
  for (int frame = 0; frame < int(frames.size()); ++frame) {
    const auto started = std::chrono::steady_clock::now();
    run.track(frames[size_t(frame)], frame / 20.0);
    warmUpMax = std::max(warmUpMax, millisecondsSince(started));
  }
  for (auto _ : state) {
    // A fresh tracker and image factory per pass: every pass tracks the same frames.
    state.PauseTiming();
    run.restart();
    sampler.start();
    state.ResumeTiming();
    for (int frame = 0; frame < int(frames.size()); ++frame) {
      const auto started = std::chrono::steady_clock::now();
      run.track(frames[size_t(frame)], frame / 20.0);
      frameMilliseconds.push_back(millisecondsSince(started));
      // The counter starts each frame at maxTracks times the frames before it, plus one, and
      // counts the tracks the frame starts.
      if (run.counter != maxTracks * frame + 1) detectingFrames++;
      features += run.output.features.size();
      if (!firstPass) continue;
      for (const tracker::Feature &feature : run.output.features) trackLengths[feature.id]++;
    }
    firstPass = false;
    state.PauseTiming();
    share = sampler.stop();
    state.ResumeTiming();
  }
  run.restart();
  cv::setNumThreads(defaultThreads);

  std::vector<double> lengths;
  for (const auto &track : trackLengths) lengths.push_back(track.second);
  const double frameTotal = double(frameMilliseconds.size());
  double sum = 0.0;
  for (double ms : frameMilliseconds) sum += ms;
  state.counters["ms_median"] = percentile(frameMilliseconds, 0.5);
  state.counters["ms_p95"] = percentile(frameMilliseconds, 0.95);
  state.counters["ms_per_frame"] = sum / frameTotal;
  state.counters["ms_warm_up_max"] = warmUpMax;
  state.counters["detect_share"] = detectingFrames / frameTotal;
  state.counters["features_per_frame"] = features / frameTotal;
  state.counters["track_length_median"] = percentile(lengths, 0.5);
  state.counters["opencv_share"] = share;
}

void sceneArguments(benchmark::internal::Benchmark *benchmark) {
  for (const int threads : {1, 0}) {
    for (const auto &size : {std::make_pair(640, 400), std::make_pair(1280, 720)}) {
      for (const int stereo : {0, 1}) {
        benchmark->Args({PAN, size.first, size.second, stereo, threads});
      }
    }
    for (const int stereo : {0, 1}) benchmark->Args({HOVERING, 640, 400, stereo, threads});
  }
}

// threads 1: cv::setNumThreads(1); threads 0: OpenCV's default.
BENCHMARK(trackSequence)
    ->ArgNames({"scene", "width", "height", "stereo", "threads"})
    ->Apply(sceneArguments)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
