/*
 * Checks how gyroscope, accelerometer, frame, GNSS and trigger inputs, queued separately, are
 * joined into one stream of samples timed by the gyroscope. A test queues inputs through the
 * fixture's helpers, then takes samples singly with step(), which gives null while something is
 * still awaited, or in bulk with drain(). The synchroniser shares `parameters` with the test, so a
 * setting changed between two steps holds from the next one. Refusals and long waits are told on
 * stderr, so a capture has to begin before the calls that cause them.
 */
#include "odometry/backend/sample_sync.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"
#include "odometry/backend/sample_sync_fixture.hpp"

namespace {

using testsupport::FrameInput;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

using SampleSyncTest = testsupport::SampleSyncFixture;

// The lag counts the sample about to leave: with 15 queued one goes out, and the 14 that remain
// are again too few.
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

// Two conditions hold back a step: fewer than two accelerometer samples, or a newest one older
// than the gyroscope sample due. At 0.9 the first is met but not the second; at 1.0 an equal time
// is enough.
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
  // The samples run from 0.00 to 0.99. The frame at 0.0 lets only the first of them out, so 99
  // stay queued for the drain further down.
  for (int i = 0; i < 100; ++i) imu(0.01 * i);
  ASSERT_EQ(drainFrameTags(), std::vector<int>{1}) << "the first frame starts the session";
  EXPECT_EQ(step(), nullptr) << "no frame queued";
  frame(1.5, 7);
  EXPECT_EQ(step(), nullptr) << "the gyroscope has not reached the frame";
  imu(1.5);
  imu(1.51);
  const auto samples = drain();
  // The 99 samples left from 0.01 to 0.99, and the one at 1.5. The sample at 1.51 stays behind, as
  // no frame is queued for it.
  ASSERT_EQ(samples.size(), 100u) << "up to the sample that carries the frame";
  ASSERT_NE(samples.back()->frame, nullptr);
  EXPECT_EQ(samples.back()->t, 1.5);
  EXPECT_EQ(step(), nullptr) << "no frame left";

  // Releases the sample at 1.51, which was held back only for want of a frame.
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
  // 2.5 dt lies half an interval from both sample 2 and sample 3, so 3 carries the frame; 7.5 dt
  // goes to 8 in the same way.
  const Case cases[] = {
      {2 * dt, 2}, {2.4 * dt, 2}, {2.5 * dt, 3}, {2.6 * dt, 3}, {7 * dt + 0.5 * dt, 8}};
  for (const Case &c : cases) {
    // The times of each case restart at 0, so each needs a synchroniser that has seen nothing of
    // the case before.
    SetUp();
    parameters.odometry.visualUpdateEnabled = true;
    frame(c.frameTime, 1);
    for (int i = 0; i < 12; ++i) imu(i * dt);
    std::vector<double> carriers;
    for (const auto &sample : drain()) {
      if (sample->frame) carriers.push_back(sample->t);
    }
    // Comparing whole lists also catches a frame that rides on two samples or on none.
    EXPECT_EQ(carriers, std::vector<double>{c.carrier * dt}) << c.frameTime;
  }
}

TEST_F(SampleSyncTest, FrameBehindTheGyroscopeRidesOnTheNextStep) {
  for (int i = 0; i < 10; ++i) imu(0.1 * i);
  ASSERT_NE(step(), nullptr);
  ASSERT_NE(step(), nullptr);  // t = 0.1
  // Older than the sample at 0.1 that has already left. Such a frame is not dropped: it goes with
  // the next sample, at 0.2, though that is not the nearest to it.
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
  // Plain pointers taken before the offer, which empties `input`; they allow checking later that
  // the same objects came out, not copies.
  const tracker::TrackerImage *first = input.first.get();
  const tracker::TrackerImage *second = input.second.get();
  const views::FrameVisualizationData *visualization = input.visualization.get();

  frame(0.2, 1);
  // With the shift of 0.01 s the frame's time becomes 0.51 - 0.01 = 0.50, which falls on a
  // gyroscope sample.
  input.offerTo(*sync, 0.51, 2);
  EXPECT_EQ(input.first, nullptr);
  EXPECT_EQ(input.second, nullptr);
  EXPECT_TRUE(input.further.empty());
  EXPECT_EQ(input.visualization, nullptr);

  // Shares ownership of the frame, as the drained samples are gone after the loop; it also keeps
  // `visualization` valid below.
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
  // Compares pointers, so the visualization must share the frame's two images; the null entry put
  // in beforehand would make the lists differ.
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
  // The repeat is detected before anything is moved out of the caller's pointers.
  EXPECT_NE(repeated.first, nullptr);
  EXPECT_NE(repeated.second, nullptr);
  EXPECT_NE(repeated.visualization, nullptr);

  // Only the time of the frame offered just before counts as a repeat, so 1.5 in between lets 1.0
  // in again.
  frame(1.5, 3);
  frame(1.0, 4);  // the same time again after another one is a new frame
  std::vector<int> tags = drainFrameTags();
  std::sort(tags.begin(), tags.end());  // equal times leave in no defined order
  EXPECT_EQ(tags, (std::vector<int>{1, 3, 4}));
}

// The estimated shift holds for every frame still queued when it changes, wherever the frame
// was offered: so a frame's sample does not depend on how far the processing had come when the
// frame arrived (on another thread, a timing that differs from run to run).
TEST_F(SampleSyncTest, TimeShiftAppliesToFramesNotYetReleased) {
  parameters.odometry.imuToCameraShiftSeconds = 0.01;
  frame(0.50, 1);
  frame(1.00, 2);
  // Adds to the configured shift instead of replacing it: frame 1 moves to 0.50 - 0.01 - 0.02 =
  // 0.47. Frame 2, at 0.97, lies beyond the last IMU sample at 0.79 and waits.
  sync->setTimeShift(0.02);
  for (int i = 0; i < 80; ++i) imu(0.01 * i);
  std::vector<double> times;
  // Appends to `times`, so the indices run on over both calls.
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

  // Replaces the 0.02 set before, while the configured 0.01 stays: frame 2 moves to 1.00 - 0.01 -
  // 0.04 = 0.95.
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
  // NaN compares false with every number while the infinities order as usual, so a check by
  // comparison may catch one and miss another.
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
    // The second accelerometer sample, without which the step would wait.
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
    // Even an infinite time yields no trigger, so the refused one was not queued.
    EXPECT_FALSE(sync->popTrigger(INF, trigger));
    parameters.odometry.visualUpdateEnabled = false;
  }
}

TEST_F(SampleSyncTest, RefusesAFrameWhoseCorrectedTimeIsNotFinite) {
  // Both numbers are finite, but subtracting this shift from the largest double overflows to
  // infinity. The time as received passes, and only the corrected one is refused.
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
  // One sample more than the bound of 500, as exactly 500 would not be told.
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
  // Warnings fall at 501, 1002 and 2004 queued samples; the next would need 4008, beyond the 2100
  // given.
  for (int i = 0; i < 2100; ++i) gyroAndStep(i);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: 501 gyroscope samples (from 0.000 s)" + waiting +
                "Quilvane WARN: 1002 gyroscope samples (from 0.000 s)" + waiting +
                "Quilvane WARN: 2004 gyroscope samples (from 0.000 s)" + waiting);
  acc(0);
  // Two accelerometer samples, the later one past the last gyroscope time of 2099, free the whole
  // queue.
  acc(2100);
  EXPECT_EQ(drain().size(), 2100u);
  testing::internal::CaptureStderr();
  // Starts beyond the accelerometer's 2100 so that the samples wait again. The warning at 501
  // shows that the drained queue reset the threshold, which otherwise would stand at 4008.
  for (int i = 0; i < 501; ++i) gyroAndStep(3000 + i);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: 501 gyroscope samples (from 3000.000 s)" + waiting);
}

}  // namespace
