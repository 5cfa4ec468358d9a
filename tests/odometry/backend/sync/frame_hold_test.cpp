#include "odometry/backend/sync/frame_hold.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"
#include "odometry/backend/sample_sync_fixture.hpp"
#include "odometry/backend/sync/imu_sample_order.hpp"
#include "odometry/backend/sync/processing_point.hpp"

namespace {

// How long the samples wait after the start: the gyroscope samples of `span` seconds at `rate`
// wait, and then a frame comes `latency` late (the newest sample `latency` after its time).
// Beyond 500 of them (sampleSyncLag 0), the samples wait 1 s, or 1 s more than a latency above
// half a second, up to the longest hold: 10 s, or what 100000 samples span.
TEST(FrameHoldTest, TheSamplesWaitLongerForLateFrames) {
  struct Case {
    double rate;
    double latency;
    double span;
    bool full;     // the oldest goes without a frame
    bool tooLate;  // the frame is told as too late for any hold
  };
  const Case cases[] = {
      {1000.0, 0.3, 0.9, false, false}, {1000.0, 0.3, 1.1, true, false},
      {1000.0, 2.0, 2.9, false, false}, {1000.0, 2.0, 3.1, true, false},
      {200.0, 0.0, 2.0, false, false},   // 401 samples: within the count
      {1000.0, 9.5, 10.2, true, true},   // 10 s at most
      {20000.0, 4.5, 4.9, false, true},  // 100000 samples span 5 s
      {20000.0, 4.5, 5.1, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.rate << " Hz, " << c.span << " s held, a frame " << c.latency << " s late");
    Parameters parameters;
    parameters.odometry.sampleSyncLag = 0;
    odometry::ImuSampleOrder imu;
    odometry::ProcessingPoint processing;
    odometry::FrameHold hold(parameters.odometry, imu, processing);
    const int samples = static_cast<int>(std::lround(c.span * c.rate)) + 1;
    for (int i = 0; i < samples; ++i) imu.addGyroscope(i / c.rate, Eigen::Vector3d::Zero());
    testing::internal::CaptureStderr();
    hold.tell(hold.frameCame(imu.latestGyroscopeTime() - c.latency),
              odometry::FrameHold::LatenessAdvice::Own);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(hold.fullAfterTheStart(), c.full);
    EXPECT_EQ(told.find("near or beyond the") != std::string::npos, c.tooLate) << told;
  }
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

using FrameHoldSyncTest = testsupport::SampleSyncFixture;

// Frames that reach the synchroniser seconds after the IMU samples of their time (the IMU given
// that far ahead) start the session with the first frame, and each rides on its own nearest
// sample: before the start the samples of 10 s wait, after it those of 1 s more than the
// latency, also at 4 kHz, where 20000 samples once held 5 s. Nothing is told.
TEST_F(FrameHoldSyncTest, FramesSecondsLateStartTheSessionAndRideOnTheirOwnSamples) {
  struct Case {
    double rate;
    std::vector<double> latencies;
  };
  const Case cases[] = {
      {200.0, {0.5, 1.2, 3.0, 5.0}},
      {1000.0, {0.5, 1.2, 3.0, 5.0}},
      {4000.0, {4.9, 5.2, 6.0, 9.0}},
  };
  for (const Case &c : cases) {
    for (const double latency : c.latencies) {
      SCOPED_TRACE(testing::Message() << c.rate << " Hz, frames " << latency << " s late");
      SetUp();
      parameters.odometry.visualUpdateEnabled = true;
      parameters.odometry.sampleSyncLag = 15;
      const double dt = 1.0 / c.rate, frameInterval = 1.0 / 30;
      testing::internal::CaptureStderr();
      int given = 0, released = 0;
      for (int i = 0; i * dt < std::max(8.0, latency + 3.0); ++i) {
        while (given * frameInterval + latency <= i * dt) {
          frame(given * frameInterval, given);
          ++given;
        }
        imu(i * dt);
        for (const auto &sample : drain()) {
          if (!sample->frame) continue;
          EXPECT_EQ(sample->frame->tag, released);
          EXPECT_LE(std::abs(sample->t - sample->frame->t), 0.5 * dt + 1e-12);
          ++released;
        }
      }
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_GE(released, given - 1) << "all but the one within the lag";
    }
  }
}

// The line of frames too late for the hold, with the latency it saw and the hold it meant.
std::string framesTooLateLine(const std::string &latency, const std::string &hold) {
  return "Quilvane WARN: a frame came " + latency +
         " s after the IMU samples of its time, near or beyond the " + hold +
         " s that IMU samples wait for frames: later frames cannot be placed (before the session "
         "starts they are dropped). Give each frame sooner after its IMU samples, or the IMU "
         "samples no further ahead of the frames\n";
}

// The IMU samples wait 10 s for frames at any rate up to 10 kHz, and above it as long as the
// 100000 samples that bound the memory span (5 s at 20 kHz). The line comes for a frame within a
// second of that hold or beyond it, with the hold in force; frames beyond it cannot be placed and
// start no session.
TEST_F(FrameHoldSyncTest, TheLongestHoldAndItsLineAgreeAtAnyImuRate) {
  struct Case {
    double rate;
    double latency;    // of every frame
    const char *line;  // the latency the line gives, "" where it stays silent
    const char *hold;  // and the hold
    bool starts;
  };
  const Case cases[] = {
      {4000.0, 8.9, "", "", true},          {4000.0, 9.5, "9.50", "10", true},
      {4000.0, 10.5, "10.50", "10", false}, {20000.0, 3.9, "", "", true},
      {20000.0, 4.5, "4.50", "5", true},    {20000.0, 5.2, "5.20", "5", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, frames " << c.latency << " s late");
    SetUp();
    parameters.odometry.visualUpdateEnabled = true;
    parameters.odometry.sampleSyncLag = 15;
    const double dt = 1.0 / c.rate, frameInterval = 1.0 / 30;
    testing::internal::CaptureStderr();
    int given = 0;
    bool started = false;
    for (int i = 0; i * dt < c.latency + 1.0; ++i) {
      for (; given * frameInterval + c.latency <= i * dt; ++given) {
        frame(given * frameInterval, given);
      }
      imu(i * dt);
      started = !drain().empty() || started;
    }
    const std::string line = *c.line ? framesTooLateLine(c.line, c.hold) : "";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_EQ(started, c.starts);
  }
}

// The probe of a latency that ends: the IMU at 1 kHz, frames at 30 Hz with a pause, the first
// `lateFrames` of them (all where 0) `latency` late, the later ones as soon as their time has
// come, after them. Once the frames have come on time for 5 s, the samples wait for a frame in the
// pause as long as with frames always on time (1 s); while the latency lasts, a pause keeps the
// hold, however long, so that the frames after it still find their samples. Each rides on its own
// sample.
TEST_F(FrameHoldSyncTest, TheHoldFollowsTheLatencyOfTheRecentFrames) {
  struct Case {
    double latency;
    int lateFrames;
    double pauseFrom;
    double pauseSeconds;
    double lag;  // the largest from the pause on: how far the released steps trail the IMU
    const char *line;
  };
  const Case cases[] = {
      {0.0, 0, 8.0, 4.0, 1.0, ""},
      {0.6, 30, 8.0, 4.0, 1.0, ""},
      {2.0, 30, 8.0, 4.0, 1.0, ""},
      {9.5, 30, 18.0, 4.0, 1.0, "9.50"},
      // The latency lasts, over a pause longer than the 5 s the hold remembers.
      {2.0, 0, 8.0, 7.0, 3.0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "the first " << c.lateFrames << " frames " << c.latency
                 << " s late, a pause of " << c.pauseSeconds << " s from " << c.pauseFrom << " s");
    SetUp();
    parameters.odometry.visualUpdateEnabled = true;
    parameters.odometry.sampleSyncLag = 15;
    const double dt = 0.001, frameInterval = 1.0 / 30, pauseTo = c.pauseFrom + c.pauseSeconds;
    std::vector<double> frameTimes;
    for (int k = 0; k * frameInterval < pauseTo + 2.0; ++k) {
      const double t = k * frameInterval;
      if (t < c.pauseFrom || t >= pauseTo) frameTimes.push_back(t);
    }
    const auto due = [&](int k) {
      const bool late = c.lateFrames == 0 || k < c.lateFrames;
      return frameTimes[k] + (late ? c.latency : 0.0);
    };
    testing::internal::CaptureStderr();
    int given = 0, released = 0;
    double latestStep = NaN, lag = 0.0;
    const auto releaseSteps = [&] {
      for (const auto &sample : drain()) {
        latestStep = sample->t;
        if (!sample->frame) continue;
        EXPECT_EQ(sample->frame->tag, released);
        EXPECT_LE(std::abs(sample->t - sample->frame->t), 0.5 * dt + 1e-12);
        ++released;
      }
    };
    for (int i = 0; i * dt < pauseTo + 2.0; ++i) {
      const double t = i * dt;
      for (; given < static_cast<int>(frameTimes.size()) && due(given) <= t; ++given) {
        frame(frameTimes[given], given);
        releaseSteps();
      }
      imu(t);
      releaseSteps();
      if (t >= c.pauseFrom) lag = std::max(lag, t - latestStep);
    }
    std::printf("the first %d frames %.1f s late, a pause of %.0f s from %.0f s: lag %.3f s\n",
                c.lateFrames, c.latency, c.pauseSeconds, c.pauseFrom, lag);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              *c.line ? framesTooLateLine(c.line, "10") : "");
    EXPECT_NEAR(lag, c.lag, 1.5 * dt) << "within a sample";
    EXPECT_GE(released, given - 1) << "all but the one within the lag";
  }
}

// A latency is remembered for 5 s of the IMU's clock from when its frame came, whatever the frame
// times: a frame stamped in the future holds none. The IMU at 1 kHz, frames at 30 Hz given as
// their time comes (one at 2 s stamped `future` s later), and a pause of the frames from 15 s to
// 19 s. Stamped 3 s ahead and given in order, the frame keeps the next ones back until its stamp
// (latencies of up to 3 s); stamped 100 s ahead, it is given at once, and the frames from 6 s to
// 7 s come 2 s late. Once the frames have come on time for 5 s, the pause holds the samples 1 s,
// as with frames always on time.
TEST_F(FrameHoldSyncTest, AFrameStampedInTheFutureHoldsNoLatency) {
  struct Case {
    double future;
    bool keepsLaterFramesBack;
    double lateFrom, lateTo, latency;
  };
  const Case cases[] = {{3.0, true, 0.0, 0.0, 0.0}, {100.0, false, 6.0, 7.0, 2.0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "a frame stamped " << c.future << " s in the future");
    SetUp();
    parameters.odometry.visualUpdateEnabled = true;
    parameters.odometry.sampleSyncLag = 15;
    const double dt = 0.001, frameInterval = 1.0 / 30;
    // Given in order, each once it has come.
    std::vector<double> stamps, due;
    for (int k = 0; k * frameInterval < 22.0; ++k) {
      const double t = k * frameInterval;
      if (t >= 15.0 && t < 19.0) continue;
      stamps.push_back(k == 60 ? t + c.future : t);
      const double late = t >= c.lateFrom && t < c.lateTo ? c.latency : 0.0;
      const double comes = c.keepsLaterFramesBack ? stamps.back() : t + late;
      due.push_back(due.empty() ? comes : std::max(comes, due.back()));
    }
    testing::internal::CaptureStderr();
    int given = 0;
    double latestStep = NaN, lag = 0.0;
    for (int i = 0; i * dt < 22.0; ++i) {
      const double t = i * dt;
      for (; given < static_cast<int>(stamps.size()) && due[given] <= t; ++given) {
        frame(stamps[given], given);
      }
      imu(t);
      for (const auto &sample : drain()) latestStep = sample->t;
      if (t >= 15.0) lag = std::max(lag, t - latestStep);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_NEAR(lag, 1.0, 1.5 * dt);
  }
}

// While no frame comes, the gyroscope samples wait for one up to the same bound; beyond it the
// oldest goes without a frame as inputs come, so that a pause of the frames leaves no backlog
// beyond the bound. A frame that comes late within the bound still rides on its own sample.
TEST_F(FrameHoldSyncTest, APauseOfTheFramesHoldsTheImuWithinABound) {
  struct Case {
    double rate;
    int held;
  };
  // 500 samples (3.9 s), or those of 1 s (both ends included).
  const Case cases[] = {{128.0, 500}, {2048.0, 2049}};
  for (const Case &c : cases) {
    SetUp();
    parameters.odometry.visualUpdateEnabled = true;
    parameters.odometry.sampleSyncLag = 0;  // bound 2 * 0 + 500
    const double dt = 1.0 / c.rate;
    frame(0.0, 1);
    imu(0.0);
    imu(dt);
    ASSERT_EQ(drainFrameTags(), std::vector<int>{1});
    const int pause = static_cast<int>(5 * c.rate);  // 5 s without frames
    int released = 0;
    for (int i = 2; i < pause; ++i) {
      imu(i * dt);
      while (const auto sample = step()) {
        EXPECT_EQ(sample->frame, nullptr);
        ++released;
      }
    }
    EXPECT_EQ(released, pause - 1 - c.held) << c.rate;

    const int late = pause - c.held / 2;
    frame(late * dt, 2);
    const auto samples = drain();
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.front()->t, (pause - c.held) * dt) << c.rate;
    ASSERT_NE(samples.back()->frame, nullptr) << c.rate;
    EXPECT_EQ(samples.back()->t, late * dt) << c.rate;
  }
}

// A frame that comes after the samples of its time went without it rides on the next one, with
// one warning. While more than one frame waits, the frames are queued up behind a backlog.
TEST_F(FrameHoldSyncTest, AFrameLaterThanTheHoldRidesOnTheNextSample) {
  parameters.odometry.visualUpdateEnabled = true;
  parameters.odometry.sampleSyncLag = 0;
  const double dt = 1.0 / 128;
  frame(0.0, 1);
  for (int i = 0; i < 1000; ++i) {
    imu(i * dt);
    drain();
  }
  // Samples up to 499 went without frames; 500 to 999 wait.
  testing::internal::CaptureStderr();
  frame(300 * dt, 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: a frame at 2.344 s came after the IMU samples of its time had been "
            "processed (up to 3.898 s): it rides on the next one. IMU samples wait for frames up "
            "to 500 samples and at least 1.0 s: give each frame within that of them\n");
  const auto late = step();
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->t, 500 * dt);
  ASSERT_NE(late->frame, nullptr);
  EXPECT_EQ(late->frame->tag, 2);

  EXPECT_FALSE(sync->framesQueuedUp());
  frame(900 * dt, 3);
  EXPECT_FALSE(sync->framesQueuedUp());
  frame(904 * dt, 4);
  EXPECT_TRUE(sync->framesQueuedUp());
  EXPECT_EQ(drainFrameTags(), (std::vector<int>{3, 4}));
  EXPECT_FALSE(sync->framesQueuedUp());
}

}  // namespace
