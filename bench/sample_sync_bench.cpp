// The synchroniser under a live rig: four producer threads (gyroscope and accelerometer at
// 400 Hz, stereo frames at 30 Hz, GNSS fixes and triggers at 10 Hz) push as fast as they can while
// one consumer drains it the way the driver does (a step, then the due trigger). No thread runs
// more than 0.1 s of input time ahead of the slowest one, the consumer included, as with sensors
// that deliver in real time.
//
// Counters: samples_per_second (released steps per wall-clock second), next_p50_us and
// next_p99_us (the consumer's wall time per released step: the call of next that returned it,
// lock waits included).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/bench_statistics.hpp"
#include "commandline/parameters.hpp"
#include "odometry/backend/sample_sync.hpp"
#include "odometry/backend/sync_test_support.hpp"

namespace {

using benchstatistics::percentile;

constexpr double IMU_RATE = 400.0;
constexpr double FRAME_RATE = 30.0;
constexpr double GNSS_RATE = 10.0;
constexpr double SESSION_SECONDS = 20.0;
constexpr double LEAD_SECONDS = 0.1;

using Clock = std::chrono::steady_clock;

struct Session {
  std::size_t released = 0;
  std::vector<double> stepMicroseconds;
};

Session runSession() {
  Parameters parameters;
  const auto sync = odometry::createSampleSync(parameters);
  const int imuSamples = static_cast<int>(SESSION_SECONDS * IMU_RATE);
  const int frames = static_cast<int>(SESSION_SECONDS * FRAME_RATE) - 1;
  const int fixes = static_cast<int>(SESSION_SECONDS * GNSS_RATE);
  const double lastFrame = 0.001 + (frames - 1) / FRAME_RATE;

  // Nothing is released past the last frame, so inputs after it are not held back.
  const auto advance = [lastFrame](testsupport::Pacer &pacer, int participant, double t) {
    const double due = std::min(t, lastFrame);
    pacer.advance(participant, due, due);
  };
  testsupport::PacedProducers producers(
      {
          [&](testsupport::Pacer &pacer, int participant) {
            for (int i = 0; i < imuSamples; ++i) {
              const double t = i / IMU_RATE;
              advance(pacer, participant, t);
              sync->addLeader(t, Eigen::Vector3d(0.01, -0.02, 0.03));
            }
          },
          [&](testsupport::Pacer &pacer, int participant) {
            for (int i = 0; i < imuSamples; ++i) {
              const double t = (i + 0.5) / IMU_RATE;
              advance(pacer, participant, t);
              sync->addFollower(t, Eigen::Vector3d(0.1, 0.2, 9.8));
            }
          },
          [&](testsupport::Pacer &pacer, int participant) {
            for (int k = 0; k < frames; ++k) {
              const double t = 0.001 + k / FRAME_RATE;
              advance(pacer, participant, t);
              auto input = testsupport::FrameInput::stereo();
              input.offerTo(*sync, t, k);
            }
          },
          [&](testsupport::Pacer &pacer, int participant) {
            for (int k = 0; k < fixes; ++k) {
              const double t = 0.002 + k / GNSS_RATE;
              advance(pacer, participant, t);
              sync->addGnss(t, Eigen::Vector3d(k, 0, 0), Eigen::Matrix3d::Identity());
              sync->addTrigger(t, k);
            }
          },
      },
      LEAD_SECONDS);

  Session session;
  session.stepMicroseconds.reserve(imuSamples);
  producers.run([&](double &reached) {
    odometry::SyncedSample sample;
    const auto begin = Clock::now();
    if (!sync->next(sample)) return false;
    const auto end = Clock::now();
    session.stepMicroseconds.push_back(
        std::chrono::duration<double, std::micro>(end - begin).count());
    odometry::TriggerSample trigger;
    sync->popTrigger(sample.t, trigger);
    reached = sample.t;
    ++session.released;
    return true;
  });
  return session;
}

void BM_SampleSyncFourProducers(benchmark::State &state) {
  std::vector<double> stepMicroseconds;
  std::size_t released = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto begin = Clock::now();
    Session session = runSession();
    seconds += std::chrono::duration<double>(Clock::now() - begin).count();
    released += session.released;
    stepMicroseconds.insert(stepMicroseconds.end(), session.stepMicroseconds.begin(),
                            session.stepMicroseconds.end());
  }
  state.counters["samples_per_second"] = static_cast<double>(released) / seconds;
  state.counters["next_p50_us"] = percentile(stepMicroseconds, 0.5);
  state.counters["next_p99_us"] = percentile(stepMicroseconds, 0.99);
}
BENCHMARK(BM_SampleSyncFourProducers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
