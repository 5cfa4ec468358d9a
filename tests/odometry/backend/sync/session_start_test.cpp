#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "odometry/backend/sample_sync_fixture.hpp"

namespace {

// The start decides what the synchroniser releases first: seen through its steps.
using SessionStartSyncTest = testsupport::SampleSyncFixture;

// Which stream starts the session: the IMU gives its samples every dt from `imuFrom` dt to 80 dt,
// the camera its frames every 2 dt from `framesFrom` dt. The earlier stream's lead is dropped: the
// IMU samples before the first frame but the one at or before it, which goes first (they ride on
// the first step); the frames more than one IMU interval before the IMU's first sample. A lead of
// half a second or more is told.
TEST_F(SessionStartSyncTest, TheLaterStreamStartsTheSession) {
  const double dt = 1.0 / 64;
  struct Case {
    const char *name;
    double imuFrom, framesFrom;      // in dt
    std::size_t lead;                // IMU samples that ride on the first step
    double firstSample, firstFrame;  // in dt
    const char *warning;
  };
  const Case cases[] = {
      {"together", 0, 0, 0, 0, 0, ""},
      {"IMU 0.47 s first", 0, 30, 30, 30, 30, ""},
      {"IMU 0.53 s first", 0, 34, 34, 34, 34,
       "Quilvane WARN: dropped 34 IMU samples of the 0.53 s before the first frame (0.531 s): "
       "the odometry starts with the later of the two streams; nothing to do where the IMU "
       "starts before the camera\n"},
      {"IMU first, a frame between two samples", 0, 30.5, 30, 30, 30.5, ""},
      {"frames 0.47 s first", 30, 0, 0, 30, 30, ""},
      {"frames 0.53 s first", 34, 0, 0, 34, 34,
       "Quilvane WARN: dropped 17 frames of the 0.53 s before the first IMU sample (0.531 s): a "
       "frame older than the IMU cannot be placed, and the odometry starts with the later of the "
       "two streams; nothing to do where the camera starts before the IMU\n"},
      // A frame within one IMU interval before the IMU's first sample rides on that sample, as it
      // would between two samples; one further before cannot be placed.
      {"a frame 0.4 dt before the IMU", 30, 29.6, 0, 30, 29.6, ""},
      {"a frame 0.99 dt before the IMU", 30, 29.01, 0, 30, 29.01, ""},
      {"a frame 1.01 dt before the IMU", 30, 28.99, 0, 30, 30.99, ""},
      {"frames 3.5 and 1.5 dt before the IMU", 30, 26.5, 0, 30, 30.5, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    parameters.odometry.visualUpdateEnabled = true;
    parameters.odometry.sampleSyncLag = 15;
    // Room for every frame of a case: none is culled before the start.
    parameters.odometry.sampleSyncFrameBufferSize = 64;
    int tag = 0;
    for (double i = c.framesFrom; i < 80; i += 2) frame(i * dt, tag++);
    for (int i = static_cast<int>(std::ceil(c.imuFrom)); i < 80; ++i) imu(i * dt);
    testing::internal::CaptureStderr();
    auto samples = drain();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples[0]->lead.size(), c.lead);
    EXPECT_EQ(samples[0]->t, c.firstSample * dt) << "where the filter starts";
    const auto withFrame = std::find_if(samples.begin(), samples.end(),
                                        [](const auto &sample) { return sample->frame != nullptr; });
    ASSERT_NE(withFrame, samples.end());
    EXPECT_EQ((*withFrame)->frame->t, c.firstFrame * dt);
  }
}

// A session starts with the later of the two streams. The IMU samples before the first frame are
// dropped but the one at or before it, where the filter starts; the frame rides on its nearest
// sample as always. The accelerometer sample and the GNSS fix of the first step are those of its
// time; fixes whose window closed before it go with the dropped samples. One warning tells it.
TEST_F(SessionStartSyncTest, ImuSamplesBeforeTheFirstFrameAreDroppedButTheOneAtOrBeforeIt) {
  parameters.odometry.visualUpdateEnabled = true;
  parameters.odometry.sampleSyncLag = 15;
  const double dt = 1.0 / 64;
  gnss(0.5);
  gnss(1.0);
  gnss(1.5);  // its window reaches the first step, 100 dt = 1.5625 s
  for (int i = 0; i < 100; ++i) imu(i * dt);
  EXPECT_EQ(step(), nullptr) << "no frame";
  frame(100.75 * dt, 7);
  for (int i = 100; i < 120; ++i) imu(i * dt);
  testing::internal::CaptureStderr();
  const auto samples = drain();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: dropped 100 IMU samples and 2 GNSS fixes of the 1.57 s before the "
            "first frame (1.574 s): the odometry starts with the later of the two streams; "
            "nothing to do where the IMU starts before the camera\n");
  ASSERT_EQ(samples.size(), 2u) << "then no frame waits";
  // The first step carries the dropped samples, each with its accelerometer sample.
  ASSERT_EQ(samples[0]->lead.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    const odometry::ImuReading &reading = samples[0]->lead[i];
    EXPECT_EQ(reading.t, i * dt);
    EXPECT_EQ(reading.gyro, Eigen::Vector3d(i * dt, 1, 2));
    EXPECT_EQ(reading.acc, Eigen::Vector3d(3, i * dt, 4));
  }
  EXPECT_TRUE(samples[1]->lead.empty());
  EXPECT_EQ(samples[0]->t, 100 * dt);
  EXPECT_EQ(samples[0]->accTime, 100 * dt);
  EXPECT_EQ(samples[0]->frame, nullptr);
  ASSERT_NE(samples[0]->gnss, nullptr);
  EXPECT_EQ(samples[0]->gnss->t, 1.5);
  EXPECT_EQ(samples[1]->t, 101 * dt);
  ASSERT_NE(samples[1]->frame, nullptr);
  EXPECT_EQ(samples[1]->frame->tag, 7);
}

// Frames older than the first IMU sample cannot be placed: they are dropped with one warning,
// also those that a full queue let go before the IMU came, and none is culled. The frame at the
// first sample's time, offered before that sample, stays.
TEST_F(SessionStartSyncTest, FramesBeforeTheFirstImuSampleAreDroppedWithoutCulling) {
  parameters.odometry.visualUpdateEnabled = true;
  parameters.odometry.sampleSyncLag = 15;
  parameters.odometry.sampleSyncFrameBufferSize = 10;
  const double dt = 1.0 / 64;
  testing::internal::CaptureStderr();
  // Frames every 4 dt from 0 s, the IMU from 96 dt = 1.5 s: each frame before the sample of its
  // time.
  for (int k = 0; k < 24; ++k) frame(4 * k * dt, k);
  for (int i = 96; i < 130; ++i) {
    if (i % 4 == 0) frame(i * dt, i / 4);
    imu(i * dt);
  }
  const std::vector<int> tags = drainFrameTags();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: dropped 24 frames of the 1.50 s before the first IMU sample (1.500 s): "
            "a frame older than the IMU cannot be placed, and the odometry starts with the later "
            "of the two streams; nothing to do where the camera starts before the IMU\n");
  EXPECT_EQ(tags, (std::vector<int>{24, 25, 26, 27, 28})) << "up to the lag";
}

// Streams that start less than half a second apart are how rigs commonly start: what goes is
// dropped the same way, without a word.
TEST_F(SessionStartSyncTest, AShortLeadOfEitherStreamIsDroppedSilently) {
  parameters.odometry.visualUpdateEnabled = true;
  parameters.odometry.sampleSyncLag = 15;
  const double dt = 1.0 / 64;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 28; ++i) imu(i * dt);  // 0.44 s before the first frame
  for (int i = 28; i < 60; ++i) {
    if (i % 4 == 0) frame(i * dt, i / 4);
    imu(i * dt);
  }
  std::vector<int> tags = drainFrameTags();
  EXPECT_EQ(tags.front(), 7);

  sync = odometry::createSampleSync(parameters);
  for (int k = 0; k < 7; ++k) frame(4 * k * dt, k);  // 0.44 s before the first IMU sample
  for (int i = 30; i < 60; ++i) {
    if (i % 4 == 0) frame(i * dt, i / 4);
    imu(i * dt);
  }
  tags = drainFrameTags();
  EXPECT_EQ(tags.front(), 8);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Before the first frame the IMU samples of the last 10 s wait for it (at least 2 sampleSyncLag +
// 500 of them); older ones go, so that an IMU without frames takes bounded memory. A frame older
// than every sample held came too late to be placed: it is dropped, and its latency told.
TEST_F(SessionStartSyncTest, ImuSamplesWaitForTheFirstFrameWithinABound) {
  parameters.odometry.visualUpdateEnabled = true;
  parameters.odometry.sampleSyncLag = 0;
  const double dt = 1.0 / 128;
  for (int i = 0; i < 10000; ++i) imu(i * dt);  // to 78.117 s
  testing::internal::CaptureStderr();
  EXPECT_EQ(step(), nullptr) << "no frame";
  frame(68.0, 1);  // the 1281 samples held start at 8719 dt = 68.117 s
  EXPECT_EQ(step(), nullptr) << "it cannot be placed";
  frame(77.0, 2);
  const auto samples = drain();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: a frame came 10.12 s after the IMU samples of its time, near or "
            "beyond the 10 s that IMU samples wait for frames: later frames cannot be placed "
            "(before the session starts they are dropped). Give each frame sooner after its IMU "
            "samples, or the IMU samples no further ahead of the frames\n"
            "Quilvane WARN: dropped 8719 IMU samples of the 68.00 s before the first frame "
            "(68.000 s): the odometry starts with the later of the two streams; nothing to do "
            "where the IMU starts before the camera\n")
      << "the camera started at 68 s";
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0]->t, 77.0);
  ASSERT_NE(samples[0]->frame, nullptr);
  EXPECT_EQ(samples[0]->frame->tag, 2);
  EXPECT_EQ(samples[0]->lead.size(), 9856u - 8719u) << "the samples held";
}

}  // namespace
