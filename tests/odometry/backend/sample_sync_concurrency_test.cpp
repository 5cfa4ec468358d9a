#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <set>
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
constexpr int BLOCK = 8;
constexpr unsigned LAG = 15;
// How far in input time any thread may run ahead of the slowest one (the consumer included). Long
// enough for the consumer to reach the next frame, short enough that a GNSS fix always arrives
// before the released steps have passed its 0.1 s window.
constexpr double LEAD_SECONDS = 0.1;

double gyroTime(int i) {
  return i / IMU_RATE;
}
double accTime(int i) {
  return (i + 0.5) / IMU_RATE;
}
// Never midway between two gyroscope samples.
double frameTime(int k) {
  return 0.0101 + k / 30.0;
}
double triggerTime(int k) {
  return 0.05 + k / 10.0;
}
double fixTime(int k) {
  return 0.0013 + k / 5.0;
}

struct Released {
  std::vector<std::unique_ptr<SyncedSample>> samples;
  std::vector<odometry::TriggerSample> triggers;
};

// Four producers (gyroscope, accelerometer, stereo frames, triggers with GNSS fixes) push at once
// while this thread consumes as the driver does: one step, then the due trigger. The inertial
// streams come in shuffled blocks of BLOCK samples: out of order by less than the lag, which is
// what the synchroniser promises to sort.
Released runFourProducers(odometry::SampleSync &sync) {
  // Nothing is released past the last frame, so inputs after it are not held back.
  const auto due = [](double t) { return std::min(t, frameTime(FRAMES - 1)); };
  const auto inertial = [&](double (*time)(int), unsigned seed, std::function<void(double)> push) {
    return [=](testsupport::Pacer &pacer, int participant) {
      std::mt19937 rng(seed);
      for (int start = 0; start < IMU_SAMPLES; start += BLOCK) {
        std::vector<int> block;
        for (int i = start; i < std::min(IMU_SAMPLES, start + BLOCK); ++i) block.push_back(i);
        std::shuffle(block.begin(), block.end(), rng);
        for (int i : block) {
          pacer.advance(participant, due(time(start)), due(time(i)));
          push(time(i));
        }
      }
    };
  };
  testsupport::PacedProducers producers(
      {
          inertial(gyroTime, 1,
                   [&](double t) { sync.addLeader(t, Eigen::Vector3d(t, -t, 2 * t)); }),
          inertial(accTime, 2,
                   [&](double t) { sync.addFollower(t, Eigen::Vector3d(3 * t, t, -t)); }),
          [&](testsupport::Pacer &pacer, int participant) {
            for (int k = 0; k < FRAMES; ++k) {
              pacer.advance(participant, due(frameTime(k)), due(frameTime(k)));
              auto input = testsupport::FrameInput::stereo();
              input.visualization = std::make_unique<views::FrameVisualizationData>();
              input.offerTo(sync, frameTime(k), k);
            }
          },
          [&](testsupport::Pacer &pacer, int participant) {
            for (int k = 0; k < TRIGGERS; ++k) {
              const bool withFix = k % 2 == 0;
              const double next =
                  withFix ? std::min(triggerTime(k), fixTime(k / 2)) : triggerTime(k);
              pacer.advance(participant, due(next), due(next));
              if (withFix) {
                const double t = fixTime(k / 2);
                sync.addGnss(t, Eigen::Vector3d(t, 0, 0), Eigen::Matrix3d::Identity());
              }
              sync.addTrigger(triggerTime(k), k);
            }
          },
      },
      LEAD_SECONDS);

  Released released;
  // A step sees whatever was queued before it took the lock.
  producers.run([&](double &reached) {
    auto sample = std::make_unique<SyncedSample>();
    if (!sync.next(*sample)) return false;
    odometry::TriggerSample trigger;
    if (sync.popTrigger(sample->t, trigger)) released.triggers.push_back(trigger);
    reached = sample->t;
    released.samples.push_back(std::move(sample));
    return true;
  });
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

  // Gyroscope: every sample from the one at or before the first frame (where the session starts)
  // up to the one that carries the last frame, once each, in order, with its own reading.
  const double step = 1.0 / IMU_RATE;
  const int first = static_cast<int>(frameTime(0) * IMU_RATE);
  for (size_t i = 0; i < samples.size(); ++i) {
    const SyncedSample &s = *samples[i];
    ASSERT_EQ(s.t, gyroTime(first + static_cast<int>(i))) << "step " << i;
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

  // GNSS fixes: each once, in order, on a sample in the 0.1 s after it.
  int nextFix = 0;
  for (const auto &s : samples) {
    if (!s->gnss) continue;
    EXPECT_EQ(s->gnss->t, fixTime(nextFix));
    EXPECT_EQ(s->gnss->position.x(), s->gnss->t);
    EXPECT_LE(s->gnss->t, s->t);
    EXPECT_LE(s->t, s->gnss->t + 0.1) << "fix " << nextFix;
    ++nextFix;
  }
  EXPECT_EQ(nextFix, FIXES);
}

}  // namespace
