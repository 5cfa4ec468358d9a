#include "odometry/backend/sync/frame_cull.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "odometry/backend/sample_sync_fixture.hpp"
#include "odometry/backend/sync/gyroscope_between_frames.hpp"

namespace {

// Which frames came without a gyroscope sample that was due: the gyroscope gives a sample every
// 5 ms, the frames come every 50 ms; `pattern` has one letter per input, g for a gyroscope sample
// and f for a frame.
TEST(GyroscopeBetweenFramesTest, FramesWithoutADueSampleAreCounted) {
  struct Case {
    const char *pattern;
    std::size_t among;
    std::size_t framesSinceLastSample;
    int withoutADueSample;
  };
  const Case cases[] = {
      {"", 64, 0, 0},      {"gfgfgf", 64, 1, 0},
      {"gff", 64, 2, 1},  // the second frame came without the samples due between the two
      {"gfff", 64, 3, 2},  {"gfffgf", 64, 1, 2},
      {"gfffgf", 1, 1, 0},                   // the newest only
      {"gfffgf", 2, 1, 1}, {"f", 64, 1, 0},  // no sample yet
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.pattern << " among " << c.among);
    odometry::GyroscopeBetweenFrames record;
    for (const char *input = c.pattern; *input; ++input) {
      if (*input == 'g') record.gyroscopeCame();
      if (*input == 'f') record.frameCame(0.05, 0.005);
    }
    EXPECT_EQ(record.framesSinceLastSample(), c.framesSinceLastSample);
    EXPECT_EQ(record.withoutADueSampleAmong(c.among), c.withoutADueSample);
  }
}

// Only the last 64 frames are kept, and a gyroscope slower than the frames has no sample due
// between two of them.
TEST(GyroscopeBetweenFramesTest, KeepsTheLast64FramesAndCountsOnlyDueSamples) {
  odometry::GyroscopeBetweenFrames record;
  record.gyroscopeCame();
  for (int i = 0; i < 100; ++i) record.frameCame(0.05, 0.005);
  EXPECT_EQ(record.withoutADueSampleAmong(63), 63);
  EXPECT_EQ(record.withoutADueSampleAmong(64), 64);
  EXPECT_EQ(record.withoutADueSampleAmong(1000), 64);

  odometry::GyroscopeBetweenFrames slowGyroscope;
  slowGyroscope.gyroscopeCame();
  for (int i = 0; i < 10; ++i) slowGyroscope.frameCame(0.05, 0.1);
  EXPECT_EQ(slowGyroscope.framesSinceLastSample(), 10u);
  EXPECT_EQ(slowGyroscope.withoutADueSampleAmong(64), 0);
}

// The culls, seen through the synchroniser that calls for them.
using FrameCullSyncTest = testsupport::SampleSyncFixture;

// The warning tells whether the IMU has not reached the frames or the processing lags behind.
TEST_F(FrameCullSyncTest, CullsEverySecondQueuedFrameWhenTheBufferIsFull) {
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
// line says that no gyroscope sample came while they did, once for each pause: a 60 s gap at
// 30 Hz culls a thousand frames with one line, and the next pause has its own. Until the samples
// come again, a gap cannot be told from samples held up on their way, as both streams stopped:
// the line comes with the next sample, whose time tells which it was.
TEST_F(FrameCullSyncTest, EachPauseOfTheImuIsNamedOnceItsSamplesComeAgain) {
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
  const auto pauseLine = [](const char *oldest, const char *framesSinceImu,
                            const char *newestImu, const std::string &cause) {
    return std::string("Quilvane WARN: 10 frames (from ") + oldest +
           " s) waited for IMU samples of their time, as many as sampleSyncFrameBufferSize "
           "(10), and no gyroscope sample came with the last " +
           framesSinceImu + " frames (the newest at " + newestImu + " s): " + cause +
           ". Dropped 5 of them, and every second frame until they came\n";
  };
  giveBoth(0.0, 1.0);
  testing::internal::CaptureStderr();
  for (int k = 0; k < 120; ++k) frame(1.0 + k * frameInterval, tag++);  // 4 s
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  giveBoth(5.0, 6.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            pauseLine("0.930", "7", "0.995",
                      "a gap in the IMU samples, which came again from 5.000 s"));

  // An IMU that stops is told as the pause lasts, once; the samples that come again add nothing.
  testing::internal::CaptureStderr();
  for (int k = 0; k < 1800; ++k) frame(6.0 + k * frameInterval, tag++);  // 60 s
  const std::string stopped = testing::internal::GetCapturedStderr();
  EXPECT_NE(stopped.find("(the newest at 5.995 s): none has come for 5."), std::string::npos)
      << stopped;
  EXPECT_NE(stopped.find(" s since, a gap in the IMU samples or an IMU that stopped. Dropped 5 "
                         "of them, and every second frame until they come\n"),
            std::string::npos)
      << stopped;
  EXPECT_EQ(std::count(stopped.begin(), stopped.end(), '\n'), 1) << stopped;
  testing::internal::CaptureStderr();
  giveBoth(66.0, 67.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // Held up, not a gap: the samples of the pause come after it, none missing.
  for (int k = 0; k < 30; ++k) frame(67.0 + k * frameInterval, tag++);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 200; ++i) imu(67.0 + i * dt);
  drain();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            pauseLine("66.930", "12", "66.995",
                      "the IMU samples reach the engine late, as the next came without a gap in "
                      "their times"));
}

// Frames that wait for IMU samples which reach the engine late in bursts (a host whose IMU thread
// is held up) are told so, with advice for that; so are gyroscope samples behind the
// accelerometer's, which share their clock. Only an IMU that lags the frames steadily as a whole
// (late, or on another clock) gets the line of both causes, with the clock's setting. The bursts
// show only once the gyroscope has shown its rate and its bursts: before, the first culls tell
// the gyroscope behind the accelerometer, or, held up with it, IMU samples that come late and
// unsteadily, or a pause after which the samples came late.
TEST_F(FrameCullSyncTest, FramesThatWaitForGyroscopeSamplesGivenLateAreToldWhy) {
  parameters.odometry.visualUpdateEnabled = true;
  parameters.odometry.sampleSyncLag = 15;
  const char *const bursts = "The gyroscope samples reach the engine late, in bursts: ";
  const char *const gyroscopeBehind = ", while the accelerometer's came up to ";
  const char *const unsteady = "that much after the frames of their time, and unsteadily: ";
  const char *const pausedLate =
      ": the IMU samples reach the engine late, as the next came without a gap in their times";
  const char *const steady =
      "The IMU samples reach the engine that much after the frames of their time, or the frame "
      "times run ahead of the IMU's clock";
  enum class Told { BURSTS, GYROSCOPE_BEHIND, STEADY };
  struct Host {
    const char *name;
    double imuRate;             // Hz
    double lag;                 // s the gyroscope samples come after their time, at least
    bool withTheAccelerometer;  // the accelerometer's come with them; otherwise each when due
    double burstEvery;          // s between the gyroscope thread's turns; 0: each sample when due
    Told told;                  // from the second line on at most
  };
  const Host hosts[] = {
      {"held up: 0.5 s late, every 0.25 s", 200.0, 0.5, false, 0.25, Told::BURSTS},
      {"held up: 0.5 s late, every 0.1 s", 200.0, 0.5, false, 0.1, Told::BURSTS},
      {"held up: 0.5 s late, every 0.3 s", 200.0, 0.5, false, 0.3, Told::BURSTS},
      {"held up with the accelerometer: 0.5 s late, every 0.25 s", 200.0, 0.5, true, 0.25,
       Told::BURSTS},
      {"the gyroscope steady, 0.7 s late", 200.0, 0.7, false, 0.0, Told::GYROSCOPE_BEHIND},
      {"the IMU steady, 0.7 s late", 200.0, 0.7, true, 0.0, Told::STEADY},
      {"the IMU steady, 0.7 s late, slower than the frames", 15.0, 0.7, true, 0.0, Told::STEADY},
  };
  for (const Host &host : hosts) {
    sync = odometry::createSampleSync(parameters);
    int tag = 0, accelerometerGiven = 0, gyroscopeGiven = 0;
    testing::internal::CaptureStderr();
    for (int k = 0; k < 4000; ++k) {
      const double now = 0.001 * k;
      if (k % 50 == 0) frame(now, tag++);
      const int turn = host.burstEvery > 0.0 ? int(std::lround(host.burstEvery * 1000)) : 1;
      const bool gyroscopeTurn = k % turn == 0;
      const double accelerometerDue = host.withTheAccelerometer ? now - host.lag : now;
      for (; (gyroscopeTurn || !host.withTheAccelerometer) &&
             accelerometerGiven / host.imuRate <= accelerometerDue;
           ++accelerometerGiven) {
        acc(accelerometerGiven / host.imuRate);
      }
      for (; gyroscopeTurn && gyroscopeGiven / host.imuRate <= now - host.lag; ++gyroscopeGiven) {
        gyro(gyroscopeGiven / host.imuRate);
      }
      drain();
    }
    std::istringstream written(testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    for (std::string line; std::getline(written, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty()) << host.name;
    const auto tells = [](const std::string &line, const char *text) {
      return line.find(text) != std::string::npos;
    };
    const auto firstBursts = std::find_if(
        lines.begin(), lines.end(), [&](const std::string &line) { return tells(line, bursts); });
    EXPECT_EQ(firstBursts != lines.end(), host.told == Told::BURSTS) << host.name;
    if (host.told == Told::BURSTS) {
      EXPECT_LE(firstBursts - lines.begin(), 2) << host.name;
    }
    for (auto line = lines.begin(); line != lines.end(); ++line) {
      // The first cull of an IMU held up as a whole comes after its first sample, before any
      // pattern shows: it is told once the next sample shows the frames that came between.
      const bool eitherCause = host.told == Told::STEADY;
      const bool toldSo = line >= firstBursts ? tells(*line, bursts)
                          : eitherCause       ? tells(*line, steady)
                          : host.withTheAccelerometer
                              ? tells(*line, unsteady) || tells(*line, pausedLate)
                              : tells(*line, gyroscopeBehind);
      EXPECT_TRUE(toldSo) << host.name << ": " << *line;
      EXPECT_EQ(tells(*line, "imuToCameraShiftSeconds"), eitherCause && line < firstBursts)
          << host.name << ": " << *line;
      // No host has a gap in its samples.
      EXPECT_FALSE(tells(*line, "a gap in the IMU samples")) << host.name << ": " << *line;
    }
    // Told again only as the frames dropped double.
    EXPECT_LE(lines.size(), 5u) << host.name;
  }
}

}  // namespace
