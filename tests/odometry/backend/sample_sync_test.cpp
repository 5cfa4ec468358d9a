#include "odometry/backend/sample_sync.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"
#include "odometry/backend/sample_sync_fixture.hpp"

namespace {

using odometry::SyncedSample;
using testsupport::FrameInput;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

using SampleSyncTest = testsupport::SampleSyncFixture;

TEST_F(SampleSyncTest, WaitsForTheLagOfGyroscopeSamples) {
  parameters.odometry.sampleSyncLag = 15;
  acc(0.0);
  acc(1.0);
  for (int i = 0; i < 14; ++i) gyro(0.01 * i);
  EXPECT_EQ(step(), nullptr);
  gyro(0.14);
  auto sample = step();
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->t, 0.0);
  EXPECT_EQ(sample->gyro, Eigen::Vector3d(0.0, 1, 2));
  EXPECT_EQ(step(), nullptr) << "fourteen left";
}

TEST_F(SampleSyncTest, WaitsForTwoAccelerometerSamplesReachingTheGyroscope) {
  gyro(1.0);
  gyro(1.1);
  acc(0.5);
  EXPECT_EQ(step(), nullptr) << "one accelerometer sample";
  acc(0.9);
  EXPECT_EQ(step(), nullptr) << "the accelerometer has not reached 1.0";
  acc(1.0);
  EXPECT_NE(step(), nullptr);
}

TEST_F(SampleSyncTest, VisualUpdatesWaitForAFrameThatTheGyroscopeHasReached) {
  parameters.odometry.visualUpdateEnabled = true;
  frame(0.0, 1);
  for (int i = 0; i < 100; ++i) imu(0.01 * i);
  ASSERT_EQ(drainFrameTags(), std::vector<int>{1}) << "the first frame starts the session";
  EXPECT_EQ(step(), nullptr) << "no frame queued";
  frame(1.5, 7);
  EXPECT_EQ(step(), nullptr) << "the gyroscope has not reached the frame";
  imu(1.5);
  imu(1.51);
  const auto samples = drain();
  ASSERT_EQ(samples.size(), 100u) << "up to the sample that carries the frame";
  ASSERT_NE(samples.back()->frame, nullptr);
  EXPECT_EQ(samples.back()->t, 1.5);
  EXPECT_EQ(step(), nullptr) << "no frame left";

  parameters.odometry.visualUpdateEnabled = false;
  EXPECT_NE(step(), nullptr) << "inertial samples flow without frames";
}

TEST_F(SampleSyncTest, FrameRidesOnTheNearestGyroscopeSampleAndTheLaterOneOnATie) {
  parameters.odometry.visualUpdateEnabled = true;
  // Gyroscope samples every 1/64 s; binary fractions make the midpoint exact.
  const double dt = 1.0 / 64;
  struct Case {
    double frameTime;
    int carrier;  // index of the gyroscope sample that carries it
  };
  const Case cases[] = {
      {2 * dt, 2}, {2.4 * dt, 2}, {2.5 * dt, 3}, {2.6 * dt, 3}, {7 * dt + 0.5 * dt, 8}};
  for (const Case &c : cases) {
    SetUp();
    parameters.odometry.visualUpdateEnabled = true;
    frame(c.frameTime, 1);
    for (int i = 0; i < 12; ++i) imu(i * dt);
    std::vector<double> carriers;
    for (const auto &sample : drain()) {
      if (sample->frame) carriers.push_back(sample->t);
    }
    EXPECT_EQ(carriers, std::vector<double>{c.carrier * dt}) << c.frameTime;
  }
}

TEST_F(SampleSyncTest, FrameBehindTheGyroscopeRidesOnTheNextStep) {
  for (int i = 0; i < 10; ++i) imu(0.1 * i);
  ASSERT_NE(step(), nullptr);
  ASSERT_NE(step(), nullptr);  // t = 0.1
  frame(0.02, 5);
  const auto sample = step();
  ASSERT_NE(sample, nullptr);
  EXPECT_DOUBLE_EQ(sample->t, 0.2);
  ASSERT_NE(sample->frame, nullptr);
  EXPECT_EQ(sample->frame->tag, 5);
}

TEST_F(SampleSyncTest, KeepsTheFramesTimeTagImagesAndNumber) {
  parameters.odometry.imuToCameraShiftSeconds = 0.01;
  for (int i = 0; i < 30; ++i) imu(0.05 * i);
  FrameInput input = FrameInput::stereo();
  input.further.push_back(testsupport::blankImage(2));
  input.further.push_back(testsupport::blankImage(3));
  input.visualization = std::make_unique<views::FrameVisualizationData>();
  // A stale list of further images is replaced, not extended.
  input.visualization->furtherImages.push_back(std::shared_ptr<tracker::TrackerImage>());
  const tracker::TrackerImage *first = input.first.get();
  const tracker::TrackerImage *second = input.second.get();
  const views::FrameVisualizationData *visualization = input.visualization.get();

  frame(0.2, 1);
  input.offerTo(*sync, 0.51, 2);
  EXPECT_EQ(input.first, nullptr);
  EXPECT_EQ(input.second, nullptr);
  EXPECT_TRUE(input.further.empty());
  EXPECT_EQ(input.visualization, nullptr);

  std::shared_ptr<odometry::SyncedFrame> released;
  for (const auto &sample : drain()) {
    if (sample->frame && sample->frame->tag == 2) released = sample->frame;
  }
  ASSERT_NE(released, nullptr);
  EXPECT_DOUBLE_EQ(released->t, 0.5);
  EXPECT_EQ(released->number, 2u);
  EXPECT_EQ(released->firstImage.get(), first);
  EXPECT_EQ(released->secondImage.get(), second);
  ASSERT_EQ(released->furtherImages.size(), 2u);
  EXPECT_EQ(released->furtherImages[0]->cameraIndex, 2);
  EXPECT_EQ(released->furtherImages[1]->cameraIndex, 3);
  ASSERT_EQ(released->visualization.get(), visualization);
  EXPECT_EQ(visualization->trackerImage, released->firstImage);
  EXPECT_EQ(visualization->secondTrackerImage, released->secondImage);
  EXPECT_EQ(visualization->furtherImages, released->furtherImages);
}

TEST_F(SampleSyncTest, DiscardsARepeatedFrameTimeAndLeavesItsImagesWithTheCaller) {
  for (int i = 0; i < 40; ++i) imu(0.05 * i);
  frame(1.0, 1);
  FrameInput repeated = FrameInput::stereo();
  repeated.visualization = std::make_unique<views::FrameVisualizationData>();
  testing::internal::CaptureStderr();
  repeated.offerTo(*sync, 1.0, 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: Received frame with duplicate timestamp (1.000000 s), discarding it\n");
  EXPECT_NE(repeated.first, nullptr);
  EXPECT_NE(repeated.second, nullptr);
  EXPECT_NE(repeated.visualization, nullptr);

  frame(1.5, 3);
  frame(1.0, 4);  // the same time again after another one is a new frame
  std::vector<int> tags = drainFrameTags();
  std::sort(tags.begin(), tags.end());  // equal times leave in no defined order
  EXPECT_EQ(tags, (std::vector<int>{1, 3, 4}));
}

// The warning tells whether the IMU has not reached the frames or the processing lags behind.
TEST_F(SampleSyncTest, CullsEverySecondQueuedFrameWhenTheBufferIsFull) {
  parameters.odometry.sampleSyncFrameBufferSize = 10;
  // Offered out of order: culling follows time order, not arrival order.
  const int order[] = {2, 1, 4, 3, 6, 5, 8, 7, 10, 9};
  for (int tag : order) frame(tag, tag);
  testing::internal::CaptureStderr();
  frame(11, 11);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: 10 frames (from 1.000 s) wait for IMU samples of their time (no "
            "gyroscope sample yet), as many as sampleSyncFrameBufferSize (10): dropped 5 of them. "
            "The IMU samples reach the engine that much after the frames of their time, or the "
            "frame times run ahead of the IMU's clock: give each IMU sample as soon as it comes, "
            "or let as many frames wait (sampleSyncFrameBufferSize, at most 30); where the frame "
            "times are on another clock, set imuToCameraShiftSeconds\n");
  for (int i = 0; i < 240; ++i) imu(0.05 * i);
  EXPECT_EQ(drainFrameTags(), (std::vector<int>{1, 3, 5, 7, 9, 11}));

  // The IMU samples of their time have come, but no step was taken.
  for (int i = 240; i < 260; ++i) imu(0.05 * i);
  for (int tag = 20; tag < 30; ++tag) frame(12.0 + 0.05 * (tag - 20), tag);
  testing::internal::CaptureStderr();
  frame(12.5, 30);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: 10 frames (from 12.000 s) wait for the processing (it is at 11.950 s), "
            "as many as sampleSyncFrameBufferSize (10): dropped 5 of them. Where the processing "
            "falls behind the frames, give fewer frames or set sampleSyncSmartFrameRateLimiter: "
            "true\n");
}

// In a gap of the IMU samples the frames that wait for them are culled as in any wait, but the
// line names the gap (no gyroscope sample came while they did), once for each gap: a 60 s gap at
// 30 Hz culls a thousand frames with one line, and the next gap has its own.
TEST_F(SampleSyncTest, EachGapOfTheImuIsNamedOnce) {
  parameters.odometry.visualUpdateEnabled = true;
  parameters.odometry.sampleSyncLag = 15;
  const double dt = 0.005, frameInterval = 1.0 / 30;
  int tag = 0;
  const auto giveBoth = [&](double from, double to) {
    for (int i = int(std::lround(from / dt)); i < int(std::lround(to / dt)); ++i) {
      if (i % 6 == 0) frame(i * dt, tag++);
      imu(i * dt);
      drain();
    }
  };
  const auto gapLine = [](const char *oldest, const char *framesSinceImu, const char *newestImu) {
    return std::string("Quilvane WARN: 10 frames (from ") + oldest +
           " s) wait for IMU samples of their time, as many as sampleSyncFrameBufferSize (10), "
           "and no gyroscope sample came with the last " +
           framesSinceImu + " frames (the newest at " + newestImu +
           " s): a gap in the IMU samples. Dropped 5 of them, and every second frame while the "
           "gap lasts\n";
  };
  giveBoth(0.0, 1.0);
  testing::internal::CaptureStderr();
  for (int k = 0; k < 1800; ++k) frame(1.0 + k * frameInterval, tag++);  // 60 s
  EXPECT_EQ(testing::internal::GetCapturedStderr(), gapLine("0.930", "7", "0.995"));

  giveBoth(61.0, 62.0);
  testing::internal::CaptureStderr();
  for (int k = 0; k < 30; ++k) frame(62.0 + k * frameInterval, tag++);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), gapLine("61.950", "8", "61.995"));
}

// The estimated shift holds for every frame still queued when it changes, wherever the frame
// was offered: so a frame's sample does not depend on how far the processing had come when the
// frame arrived (on another thread, a timing that differs from run to run).
TEST_F(SampleSyncTest, TimeShiftAppliesToFramesNotYetReleased) {
  parameters.odometry.imuToCameraShiftSeconds = 0.01;
  frame(0.50, 1);
  frame(1.00, 2);
  sync->setTimeShift(0.02);
  for (int i = 0; i < 80; ++i) imu(0.01 * i);
  std::vector<double> times;
  const auto drainFrameTimes = [&] {
    for (const auto &sample : drain()) {
      if (!sample->frame) continue;
      EXPECT_DOUBLE_EQ(sample->frame->t, sample->t);
      times.push_back(sample->frame->t);
    }
  };
  drainFrameTimes();
  ASSERT_EQ(times.size(), 1u);
  EXPECT_DOUBLE_EQ(times[0], 0.47);

  sync->setTimeShift(0.04);  // frame 2 still waits
  testing::internal::CaptureStderr();
  sync->setTimeShift(NaN);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("non-finite"), std::string::npos);
  frame(1.50, 3);  // the last finite shift still holds
  for (int i = 80; i < 200; ++i) imu(0.01 * i);
  drainFrameTimes();
  ASSERT_EQ(times.size(), 3u);
  EXPECT_DOUBLE_EQ(times[1], 0.95);
  EXPECT_DOUBLE_EQ(times[2], 1.45);
}

TEST_F(SampleSyncTest, RefusesInputsWithANonFiniteTime) {
  for (double bad : {NaN, INF, -INF}) {
    SetUp();
    testing::internal::CaptureStderr();
    gyro(bad);
    acc(bad);
    gnss(bad);
    sync->addTrigger(bad, 1);
    FrameInput input = FrameInput::mono();
    input.offerTo(*sync, bad, 1);
    const std::string warnings = testing::internal::GetCapturedStderr();
    for (const char *what :
         {"gyroscope sample", "accelerometer sample", "GNSS sample", "trigger", "frame"}) {
      EXPECT_NE(warnings.find(std::string("Received ") + what + " with non-finite timestamp"),
                std::string::npos)
          << what << " at " << bad;
    }
    EXPECT_NE(input.first, nullptr) << "a refused frame stays with the caller";

    // Nothing entered a queue: one real sample of each kind is all there is.
    parameters.odometry.visualUpdateEnabled = true;
    frame(1.0, 2);
    imu(1.0);
    acc(2.0);
    gnss(0.95);
    const auto sample = step();
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->t, 1.0);
    EXPECT_EQ(sample->accTime, 1.0);
    ASSERT_NE(sample->gnss, nullptr);
    EXPECT_EQ(sample->gnss->t, 0.95);
    EXPECT_EQ(step(), nullptr);
    odometry::TriggerSample trigger;
    EXPECT_FALSE(sync->popTrigger(INF, trigger));
    parameters.odometry.visualUpdateEnabled = false;
  }
}

TEST_F(SampleSyncTest, RefusesAFrameWhoseCorrectedTimeIsNotFinite) {
  parameters.odometry.imuToCameraShiftSeconds = -std::numeric_limits<double>::max();
  FrameInput input = FrameInput::mono();
  testing::internal::CaptureStderr();
  input.offerTo(*sync, std::numeric_limits<double>::max(), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("not finite"), std::string::npos);
  EXPECT_NE(input.first, nullptr);
}

// Gyroscope samples that pile up beyond 2 sampleSyncLag + 500 are told with what they wait for;
// they are kept.
TEST_F(SampleSyncTest, GyroscopeSamplesThatWaitForAccelerometerSamplesAreTold) {
  parameters.odometry.sampleSyncLag = 0;  // bound 2 * 0 + 500
  testing::internal::CaptureStderr();
  for (int i = 0; i <= 500; ++i) gyro(i);
  step();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: 501 gyroscope samples (from 0.000 s) wait for accelerometer samples of "
            "their time: give the accelerometer samples (addAcc) with them, on the same clock\n");
}

// A consumer that has fallen behind is reported when a queue passes the bound and again each
// time it doubles, not at every sample; a queue that drained is reported afresh. The samples are
// kept.
TEST_F(SampleSyncTest, LongQueueWarningsComeAtEachDoubling) {
  parameters.odometry.sampleSyncLag = 0;  // bound 500
  const auto gyroAndStep = [&](double t) {
    gyro(t);
    EXPECT_EQ(step(), nullptr);
  };
  const std::string waiting =
      " wait for accelerometer samples of their time: give the accelerometer samples (addAcc) "
      "with them, on the same clock\n";
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2100; ++i) gyroAndStep(i);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: 501 gyroscope samples (from 0.000 s)" + waiting +
                "Quilvane WARN: 1002 gyroscope samples (from 0.000 s)" + waiting +
                "Quilvane WARN: 2004 gyroscope samples (from 0.000 s)" + waiting);
  acc(0);
  acc(2100);
  EXPECT_EQ(drain().size(), 2100u);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 501; ++i) gyroAndStep(3000 + i);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: 501 gyroscope samples (from 3000.000 s)" + waiting);
}

// While frames leave more slowly than they arrive, the limiter drops some of the queued ones;
// while they leave as fast, it drops none.
TEST_F(SampleSyncTest, SmartFrameRateLimiterDropsFramesOnlyWhileTheQueueLags) {
  parameters.odometry.sampleSyncSmartFrameRateLimiter = true;
  parameters.odometry.sampleSyncFrameBufferSize = 1000;
  int tag = 0;
  // 20 Hz, each frame released before the next arrives.
  size_t released = 0;
  for (int i = 0; i < 20; ++i) {
    const double t = 0.05 * i;
    frame(t, ++tag);
    imu(t);
    imu(t + 0.01);
    released += drainFrameTags().size();
  }
  EXPECT_EQ(released, 20u);

  // Then 80 Hz with nothing released in between.
  const int offered = 40;
  for (int i = 0; i < offered; ++i) frame(1.0 + 0.0125 * i, ++tag);
  for (int i = 0; i < 100; ++i) imu(1.0 + 0.01 * i);
  const std::vector<int> tags = drainFrameTags();
  EXPECT_LT(tags.size(), static_cast<size_t>(offered));
  EXPECT_GT(tags.size(), 3u);
  EXPECT_EQ(tags.back(), tag) << "the newest frame is never the one dropped";
  for (size_t i = 1; i < tags.size(); ++i) EXPECT_LT(tags[i - 1], tags[i]);
}

}  // namespace

// Frames that wait for IMU samples which reach the engine late in bursts (a host whose IMU thread
// is held up) are told so, with advice for that; a steady IMU that lags the frames (late, or on
// another clock) gets the line of both causes. The bursts show only once the gyroscope has shown
// its rate and its bursts: the first culls of the session cannot tell them, and a long pause
// between the first bursts looks like a gap.
TEST_F(SampleSyncTest, FramesThatWaitForGyroscopeSamplesGivenLateInBurstsAreToldSo) {
  parameters.odometry.visualUpdateEnabled = true;
  parameters.odometry.sampleSyncLag = 15;
  const char *const bursts = "The gyroscope samples reach the engine late, in bursts: ";
  const char *const steady = "The IMU samples reach the engine that much after the frames";
  // Before the bursts show, a long pause between them looks like a gap.
  const char *const gap = "): a gap in the IMU samples. ";
  struct Host {
    const char *name;
    double imuRate;     // Hz
    double lag;         // s the gyroscope samples come after their time, at least
    double burstEvery;  // s between the gyroscope thread's turns; 0: each sample when due
    bool toldBursts;
  };
  const Host hosts[] = {
      {"held up: 0.5 s late, every 0.25 s", 200.0, 0.5, 0.25, true},
      {"held up: 0.5 s late, every 0.1 s", 200.0, 0.5, 0.1, true},
      {"held up: 0.5 s late, every 0.3 s", 200.0, 0.5, 0.3, true},
      {"steady, 0.7 s late", 200.0, 0.7, 0.0, false},
      {"steady, 0.7 s late, an IMU slower than the frames", 15.0, 0.7, 0.0, false},
  };
  for (const Host &host : hosts) {
    sync = odometry::createSampleSync(parameters);
    int tag = 0, imuGiven = 0, gyroscopeGiven = 0;
    testing::internal::CaptureStderr();
    for (int k = 0; k < 4000; ++k) {
      const double now = 0.001 * k;
      if (k % 50 == 0) frame(now, tag++);
      for (; imuGiven / host.imuRate <= now; ++imuGiven) acc(imuGiven / host.imuRate);
      const int turn = host.burstEvery > 0.0 ? int(std::lround(host.burstEvery * 1000)) : 1;
      for (; k % turn == 0 && gyroscopeGiven / host.imuRate <= now - host.lag; ++gyroscopeGiven) {
        gyro(gyroscopeGiven / host.imuRate);
      }
      drain();
    }
    std::istringstream written(testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    for (std::string line; std::getline(written, line);) lines.push_back(line);
    const auto told = [&](const std::string &line) {
      return line.find(bursts) != std::string::npos;
    };
    const auto firstBursts = std::find_if(lines.begin(), lines.end(), told);
    EXPECT_EQ(firstBursts != lines.end(), host.toldBursts) << host.name;
    ASSERT_FALSE(lines.empty()) << host.name;
    if (host.toldBursts) {
      EXPECT_LE(firstBursts - lines.begin(), 2) << host.name;
    }
    for (auto line = lines.begin(); line != lines.end(); ++line) {
      const bool toldSo = line < firstBursts ? line->find(steady) != std::string::npos ||
                                                   line->find(gap) != std::string::npos
                                             : line->find(bursts) != std::string::npos;
      EXPECT_TRUE(toldSo) << host.name << ": " << *line;
    }
    // Told again only as the frames dropped double.
    EXPECT_LE(lines.size(), 5u) << host.name;
  }
}
