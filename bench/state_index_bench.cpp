// The filter's state index at the size of a running engine: the default trail of 20 poses
// (21 records) and 200 tracks, of which a few end and are replaced on every frame, so that
// tracks have runs of every length. No record holds a stereo point, as with the default
// settings, so a point search walks the whole run of a track. With cold 1 the caches are
// flushed before each pass, as the image work between two visual updates does in the engine.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "commandline/parameters.hpp"
#include "odometry/filter/ekf_state_index.hpp"

namespace {

using odometry::EkfStateIndex;

constexpr int TRACKS = 200;
constexpr int GAP = static_cast<int>(TrackSampling::GAP);

// Reads a buffer larger than the last-level cache, outside the timed part.
void flushCaches(benchmark::State &state) {
  static std::vector<char> buffer(64 << 20, 1);
  state.PauseTiming();
  long sum = 0;
  for (size_t i = 0; i < buffer.size(); i += 64) sum += buffer[i];
  benchmark::DoNotOptimize(sum);
  state.ResumeTiming();
}

// A fixed count of passes keeps the flushes from taking minutes.
void warmAndCold(benchmark::internal::Benchmark *benchmark) {
  benchmark->ArgName("cold")->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMicrosecond);
}

class RunningIndex {
 public:
  RunningIndex() : index(parameters) {
    std::vector<int> frameList;
    for (int id = 0; id < TRACKS; ++id) tracks.push_back(nextId++);
    for (int number = 1; number <= 100; ++number) advance(number, frameList);
  }

  // One frame of the engine: a new record 0 with every live track, the pruning of the ended
  // ones and every track marked used in the update.
  void advance(int number, std::vector<int> &frameList) {
    index.pushFrame(number, 0.05 * number);
    std::uniform_real_distribution<double> pixel(0.0, 640.0);
    for (int id : tracks) {
      EkfStateIndex::TrackObservation observation;
      observation.pixel0 = Eigen::Vector2d(pixel(rng), pixel(rng));
      index.frames[0].observations[id] = observation;
    }
    index.pruneTracks();
    for (int id : tracks) index.markTrackUsed(id, frameList, GAP);
    for (int &id : tracks) {
      if (rng() % 20 == 0) id = nextId++;
    }
  }

  Parameters parameters;
  EkfStateIndex index;
  std::vector<int> tracks;
  std::mt19937 rng{7};
  int nextId = 0;
};

void BM_StateIndexPruneTracks(benchmark::State &state) {
  RunningIndex running;
  for (auto _ : state) {
    if (state.range(0)) flushCaches(state);
    running.index.pruneTracks();
  }
}
BENCHMARK(BM_StateIndexPruneTracks)->Apply(warmAndCold);

void BM_StateIndexTrackLength(benchmark::State &state) {
  RunningIndex running;
  for (auto _ : state) {
    if (state.range(0)) flushCaches(state);
    float sum = 0.0f;
    for (int id : running.tracks) sum += running.index.getTrackLength(id, GAP);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_StateIndexTrackLength)->Apply(warmAndCold);

void BM_StateIndexFindTrackPoint(benchmark::State &state) {
  RunningIndex running;
  for (auto _ : state) {
    if (state.range(0)) flushCaches(state);
    for (int id : running.tracks) {
      size_t frameIndex = 0;
      Eigen::Vector3d point;
      benchmark::DoNotOptimize(running.index.findTrackPoint(id, frameIndex, point));
    }
  }
}
BENCHMARK(BM_StateIndexFindTrackPoint)->Apply(warmAndCold);

}  // namespace
