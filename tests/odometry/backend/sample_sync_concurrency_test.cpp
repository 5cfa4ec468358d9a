#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"
#include "odometry/backend/sample_sync.hpp"
#include "odometry/backend/sync_test_support.hpp"

namespace {

using odometry::SyncedSample;

constexpr double IMU_RATE = 400.0;
constexpr int IMU_SAMPLES = 2100;  // 5.25 s, past the last frame by more than the lag
constexpr int FRAMES = 150;        // 30 Hz, 5 s
constexpr int TRIGGERS = 50;       // 10 Hz
constexpr int FIXES = 25;          // 5 Hz
// Inertial samples are pushed in shuffled blocks of this many: out of order by less than the
// synchroniser's lag, which is what it promises to sort.
constexpr int BLOCK = 8;
constexpr unsigned LAG = 15;
// Producers stay within this many seconds of input time ahead of the consumer, as sensors that
// deliver in real time do; the queues then stay far below their warning lengths.
constexpr double LEAD_SECONDS = 0.25;

double gyroTime(int i) { return i / IMU_RATE; }
double accTime(int i) { return (i + 0.5) / IMU_RATE; }
// Never midway between two gyroscope samples.
double frameTime(int k) { return 0.0101 + k / 30.0; }
double triggerTime(int k) { return 0.05 + k / 10.0; }
double fixTime(int k) { return 0.0013 + k / 5.0; }

// 0, 1, ..., n - 1 in blocks of BLOCK, each block shuffled.
std::vector<int> blockShuffled(int n, unsigned seed) {
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  std::mt19937 rng(seed);
  for (int start = 0; start < n; start += BLOCK) {
    std::shuffle(order.begin() + start, order.begin() + std::min(n, start + BLOCK), rng);
  }
  return order;
}

struct Released {
  std::vector<std::unique_ptr<SyncedSample>> samples;
  std::vector<odometry::TriggerSample> triggers;
};

// Four producers (gyroscope, accelerometer, stereo frames, triggers with GNSS fixes) push at
// once while this thread consumes as the driver does: one step, then the due trigger.
Released runFourProducers(odometry::SampleSync &sync) {
  std::promise<void> start;
  const std::shared_future<void> started = start.get_future().share();
  std::atomic<int> finished{0};
  // Time of the last released step.
  std::atomic<double> consumed{0.0};
  // Nothing is released past the last frame, so inputs after it are not held back.
  const auto waitForConsumer = [&consumed](double t) {
    const double due = std::min(t, frameTime(FRAMES - 1));
    while (due > consumed.load() + LEAD_SECONDS) std::this_thread::yield();
  };
  std::vector<std::thread> producers;
  const auto produce = [&](std::function<void()> body) {
    producers.emplace_back([&finished, started, body] {
      started.wait();
      body();
      ++finished;
    });
  };
  produce([&] {
    for (int i : blockShuffled(IMU_SAMPLES, 1)) {
      const double t = gyroTime(i);
      waitForConsumer(t);
      sync.addLeader(t, Eigen::Vector3d(t, -t, 2 * t));
    }
  });
  produce([&] {
    for (int i : blockShuffled(IMU_SAMPLES, 2)) {
      const double t = accTime(i);
      waitForConsumer(t);
      sync.addFollower(t, Eigen::Vector3d(3 * t, t, -t));
    }
  });
  produce([&] {
    for (int k = 0; k < FRAMES; ++k) {
      waitForConsumer(frameTime(k));
      auto input = testsupport::FrameInput::stereo();
      input.visualization = std::make_unique<views::FrameVisualizationData>();
      input.offerTo(sync, frameTime(k), k);
    }
  });
  produce([&] {
    for (int k = 0; k < TRIGGERS; ++k) {
      waitForConsumer(triggerTime(k));
      sync.addTrigger(triggerTime(k), k);
      if (k % 2 == 0) {
        const double t = fixTime(k / 2);
        sync.addGnss(t, Eigen::Vector3d(t, 0, 0), Eigen::Matrix3d::Identity());
      }
    }
  });

  Released released;
  const auto consume = [&] {
    auto sample = std::make_unique<SyncedSample>();
    if (!sync.next(*sample)) return false;
    odometry::TriggerSample trigger;
    if (sync.popTrigger(sample->t, trigger)) released.triggers.push_back(trigger);
    consumed.store(sample->t);
    released.samples.push_back(std::move(sample));
    return true;
  };
  start.set_value();
  // A step sees whatever was queued before it took the lock.
  while (finished.load() < static_cast<int>(producers.size())) {
    if (!consume()) std::this_thread::yield();
  }
  for (auto &producer : producers) producer.join();
  while (consume()) {
  }
  odometry::TriggerSample trigger;
  while (sync.popTrigger(std::numeric_limits<double>::infinity(), trigger)) {
    released.triggers.push_back(trigger);
  }
  return released;
}

TEST(SampleSyncConcurrency, FourThreadsOutOfOrderReleaseEverySampleOnceInTimeOrder) {
  Parameters parameters;
  parameters.odometry.sampleSyncLag = LAG;
  // So that no frame is culled however far the frame thread runs ahead.
  parameters.odometry.sampleSyncFrameBufferSize = FRAMES + 1;
  auto sync = odometry::createSampleSync(parameters);
  const Released released = runFourProducers(*sync);
  const auto &samples = released.samples;
  ASSERT_FALSE(samples.empty());

  // Gyroscope: every sample up to the one that carries the last frame, once each, in order, with
  // its own reading.
  const double step = 1.0 / IMU_RATE;
  for (size_t i = 0; i < samples.size(); ++i) {
    const SyncedSample &s = *samples[i];
    ASSERT_EQ(s.t, gyroTime(static_cast<int>(i))) << "step " << i;
    ASSERT_EQ(s.gyro, Eigen::Vector3d(s.t, -s.t, 2 * s.t)) << "step " << i;
    // Accelerometer: a sample near the step, with its own reading.
    ASSERT_LE(std::abs(s.accTime - s.t), (BLOCK + 1) * step) << "step " << i;
    ASSERT_EQ(s.acc, Eigen::Vector3d(3 * s.accTime, s.accTime, -s.accTime)) << "step " << i;
  }
  ASSERT_NE(samples.back()->frame, nullptr);
  EXPECT_EQ(samples.back()->frame->tag, FRAMES - 1);

  // Frames: each once, in order, on the nearest gyroscope sample, with its images intact.
  int nextTag = 0;
  std::set<std::uint64_t> numbers;
  for (const auto &s : samples) {
    if (!s->frame) continue;
    const odometry::SyncedFrame &frame = *s->frame;
    EXPECT_EQ(frame.tag, nextTag);
    EXPECT_EQ(frame.t, frameTime(frame.tag));
    EXPECT_LE(std::abs(frame.t - s->t), 0.5 * step) << "frame " << frame.tag;
    numbers.insert(frame.number);
    ASSERT_NE(frame.firstImage, nullptr);
    ASSERT_NE(frame.secondImage, nullptr);
    EXPECT_EQ(frame.firstImage->cameraIndex, 0);
    EXPECT_EQ(frame.secondImage->cameraIndex, 1);
    ASSERT_NE(frame.visualization, nullptr);
    EXPECT_EQ(frame.visualization->trackerImage, frame.firstImage);
    EXPECT_EQ(frame.visualization->secondTrackerImage, frame.secondImage);
    ++nextTag;
  }
  EXPECT_EQ(nextTag, FRAMES);
  EXPECT_EQ(numbers.size(), static_cast<size_t>(FRAMES));

  // Triggers are never dropped: each once, in order, none before its time.
  ASSERT_EQ(released.triggers.size(), static_cast<size_t>(TRIGGERS));
  for (int k = 0; k < TRIGGERS; ++k) {
    EXPECT_EQ(released.triggers[k].tag, k);
    EXPECT_EQ(released.triggers[k].t, triggerTime(k));
  }

  // GNSS fixes that arrive late may miss their window; those released ride once, in order, on a
  // sample within the 0.1 s after them.
  double previousFix = -1.0;
  for (const auto &s : samples) {
    if (!s->gnss) continue;
    EXPECT_GT(s->gnss->t, previousFix);
    EXPECT_LE(s->gnss->t, s->t);
    EXPECT_LE(s->t, s->gnss->t + 0.1);
    EXPECT_EQ(s->gnss->position.x(), s->gnss->t);
    previousFix = s->gnss->t;
  }
}

}  // namespace
