// Host image loops of the library next to OpenCV on a 1280x720 RGBA frame: the grey
// conversion (pixelwise affine) and a same-type copy. Prints library / OpenCV time ratios.
#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image-arrays/cpu/image.hpp"
#include "image-arrays/cpu/operations.hpp"
#include "image-arrays/opencv_adapter.hpp"

namespace {

namespace ops = accelerated::operations;
using DataType = accelerated::ImageTypeSpec::DataType;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Both destinations are allocated here at their final size and type, so `cvtColor` and `copyTo`
// reuse the buffers and no allocation falls inside a timed loop.
struct Frames {
  Frames() : rgba(kHeight, kWidth, CV_8UC4), grey(kHeight, kWidth, CV_8UC1) {
    // The upper bound is exclusive: channel values run from 0 to 255.
    cv::randu(rgba, 0, 256);
    rgbaCopy.create(kHeight, kWidth, CV_8UC4);
  }
  cv::Mat rgba, grey, rgbaCopy;
};

// OpenCV runs single-threaded with argument 1 (the library's loops run on one thread),
// with its default thread count otherwise.
void setOpenCvThreads(const benchmark::State &state) {
  // A negative count makes OpenCV go back to its default number of threads.
  cv::setNumThreads(state.range(0) == 1 ? 1 : -1);
}

void BM_GreyLibrary(benchmark::State &state) {
  Frames frames;
  auto processor = accelerated::Processor::createInstant();
  auto factory = accelerated::cpu::operations::createFactory(*processor);
  // `frames` is declared before the references and so outlives them.
  auto in = accelerated::opencv::ref(frames.rgba, false);
  auto out = accelerated::opencv::ref(frames.grey, false);
  // One row of weights for R, G, B and A. Alpha counts for nothing and the others sum to 1, so the
  // result stays within 0 to 255: (100, 200, 50, 255) gives 29.9 + 117.4 + 5.7 = 153.
  ops::pixelwiseAffine::Spec spec{factory.get(), {{0.299, 0.587, 0.114, 0.0}}, {}};
  // Built once ahead of the loop, which leaves only the calls in the measured time.
  const ops::Function grey = spec.build(*in, *out);
  for (auto _ : state) {
    // Without the wait, an iteration could end before its work is done.
    ops::callUnary(grey, *in, *out).wait();
    benchmark::ClobberMemory();
  }
}

void BM_GreyOpenCv(benchmark::State &state) {
  Frames frames;
  setOpenCvThreads(state);
  for (auto _ : state) {
    cv::cvtColor(frames.rgba, frames.grey, cv::COLOR_RGBA2GRAY);
    benchmark::ClobberMemory();
  }
  // The thread count is global to the process, so it is put back for the benchmarks that follow.
  cv::setNumThreads(-1);
}

void BM_CopyLibrary(benchmark::State &state) {
  Frames frames;
  auto processor = accelerated::Processor::createInstant();
  auto factory = accelerated::cpu::operations::createFactory(*processor);
  auto in = accelerated::opencv::ref(frames.rgba, false);
  auto out = accelerated::opencv::ref(frames.rgbaCopy, false);
  ops::copy::Spec spec{factory.get()};
  const ops::Function copy = spec.build(*in, *out);
  for (auto _ : state) {
    ops::callUnary(copy, *in, *out).wait();
    benchmark::ClobberMemory();
  }
}

void BM_CopyOpenCv(benchmark::State &state) {
  Frames frames;
  for (auto _ : state) {
    frames.rgba.copyTo(frames.rgbaCopy);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_GreyLibrary)->Unit(benchmark::kMicrosecond);
// The arguments become part of the names, "BM_GreyOpenCv/1" and "BM_GreyOpenCv/0", which
// `Finalize` looks up.
BENCHMARK(BM_GreyOpenCv)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyLibrary)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyOpenCv)->Unit(benchmark::kMicrosecond);

// Console output plus the ratios of library to OpenCV time at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      // Single runs, or the mean when repetitions are asked for.
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
      // `benchmark_name()` would append "_mean" here; `run_name` keeps the key the same as for a
      // single run.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean")
        seconds[run.run_name.str()] = run.GetAdjustedRealTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    printRatio("grey conversion vs cvtColor, 1 OpenCV thread", "BM_GreyLibrary", "BM_GreyOpenCv/1");
    printRatio("grey conversion vs cvtColor, default OpenCV threads", "BM_GreyLibrary",
               "BM_GreyOpenCv/0");
    printRatio("same-type copy vs Mat::copyTo", "BM_CopyLibrary", "BM_CopyOpenCv");
  }

 private:
  void printRatio(const char *label, const std::string &library, const std::string &reference) {
    // A benchmark left out by a filter has no entry. Checking first also keeps `operator[]` from
    // inserting a zero divisor.
    if (!seconds.count(library) || !seconds.count(reference)) return;
    std::printf("ratio library / OpenCV, %s: %.2f\n", label, seconds[library] / seconds[reference]);
  }

  // Real time per iteration by benchmark name, in the unit each was registered with. All use
  // microseconds, so the unit cancels: 300 against 200 prints 1.50, and below 1 the library is
  // faster.
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
