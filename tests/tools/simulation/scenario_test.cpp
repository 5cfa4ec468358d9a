/*
 * Checks that a scenario joins trajectory, IMU, world, rig and features into one repeatable
 * sequence. A short two-camera scenario is first walked event by event, against the scenario's own
 * clocks and ground truth. Scenarios built separately from equal settings are then compared bit
 * for bit in samples, features and rendered images, with a reseeded one as the contrast. The last
 * test puts one fault at a time into the settings and expects construction itself to fail.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "tools/simulation/scenario.hpp"

namespace {

using simulation::Scenario;
using simulation::ScenarioEvent;
using simulation::ScenarioSettings;

// Two seconds keep rendering and event lists small, yet cover both rest, up to 0.5 s, and motion
// after it. The event counts expected below follow from this duration.
ScenarioSettings shortStereo() {
  ScenarioSettings settings;
  settings.duration = 2.0;
  settings.rig.cameraCount = 2;
  settings.imu = simulation::ImuSettings::consumerGrade(5);
  settings.trajectory.stationaryDuration = 0.5;
  return settings;
}

// IMU samples and frames interleave in time order on their own clocks, an IMU sample before a
// frame of the same time; the frames' times and the ground truth agree with the parts.
TEST(SimulationScenarioTest, EventsInterleaveInTimeOrder) {
  const Scenario scenario(shortStereo());
  const std::vector<ScenarioEvent> events = scenario.events();
  // Both streams include their two end points: 2 s at 200 samples per second gives 400 intervals
  // and 401 samples, and at 30 frames per second 60 intervals and 61 frames.
  ASSERT_EQ(events.size(), 401u + 61u);
  EXPECT_EQ(scenario.frameCount(), 61);
  EXPECT_EQ(scenario.imuSamples().size(), 401u);
  int samples = 0, frames = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const ScenarioEvent &event = events[i];
    if (i > 0) {
      EXPECT_GE(event.time, events[i - 1].time);
      // Of two events at one time the later in the list must be the frame, so a consumer already
      // holds the IMU sample of that instant. Nominally, sample 20 and frame 3 meet at 0.1 s.
      if (event.time == events[i - 1].time) {
        EXPECT_EQ(event.kind, ScenarioEvent::Kind::FRAME);
      }
    }
    if (event.kind == ScenarioEvent::Kind::IMU) {
      // Counting each kind separately requires its indices to run 0, 1, 2 and so on, without gaps
      // or repeats.
      EXPECT_EQ(event.index, samples++);
      EXPECT_EQ(event.time, scenario.imu().sample(event.index).time);
    } else {
      EXPECT_EQ(event.index, frames++);
      EXPECT_EQ(event.time, scenario.frameTime(event.index));
    }
  }
  EXPECT_EQ(events.front().kind, ScenarioEvent::Kind::IMU);
  EXPECT_EQ(events.back().time, 2.0);
  const simulation::TrajectoryState truth = scenario.groundTruth(1.0);
  // Frame 30 at 30 frames per second falls at 1.0 s, the time of the ground truth above.
  EXPECT_EQ(scenario.cameraPose(30, 1).position,
            scenario.rig().cameraPose(1, truth).position);
}

// The same settings give the same samples, features and images; another seed other noise.
TEST(SimulationScenarioTest, SettingsReproduceTheSequence) {
  const ScenarioSettings settings = shortStereo();
  const Scenario first(settings), second(settings);
  ScenarioSettings reseeded = settings;
  // Only the two noise seeds change, so differences from the first scenario come from noise and
  // not from another path or room.
  reseeded.imu.seed = 6;
  reseeded.features.seed = 2;
  const Scenario other(reseeded);

  const std::vector<simulation::ImuSample> a = first.imuSamples(), b = second.imuSamples(),
                                           c = other.imuSamples();
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].gyroscope, b[i].gyroscope);
    EXPECT_EQ(a[i].accelerometer, b[i].accelerometer);
    EXPECT_NE(a[i].accelerometer, c[i].accelerometer);
  }
  // Frame 0 falls in the stationary start, and frame 45, at 1.5 s, in the motion.
  for (const int frame : {0, 45}) {
    for (int camera = 0; camera < 2; ++camera) {
      const auto features = first.features(frame, camera);
      const auto again = second.features(frame, camera);
      const auto reseededFeatures = other.features(frame, camera);
      ASSERT_EQ(features.size(), again.size());
      // The call to front() below is undefined on an empty vector, and the loop over no features
      // would pass without checking anything.
      ASSERT_FALSE(features.empty());
      for (size_t i = 0; i < features.size(); ++i) {
        EXPECT_EQ(features[i].id, again[i].id);
        EXPECT_EQ(features[i].pixel, again[i].pixel);
      }
      EXPECT_NE(features.front().pixel, reseededFeatures.front().pixel);
      // Each render gets its own depth image; with a shared one the comparison could end up
      // setting a buffer against itself.
      cv::Mat depth, depthAgain, depthOnOneThread;
      const cv::Mat image = first.render(frame, camera, &depth);
      // NORM_INF is the largest absolute difference of any element, so zero leaves no room for
      // even one deviating pixel.
      EXPECT_EQ(cv::norm(image, second.render(frame, camera, &depthAgain), cv::NORM_INF), 0.0);
      EXPECT_EQ(cv::norm(depth, depthAgain, cv::NORM_INF), 0.0);
      // OpenCV's thread count is global to the process, so it is saved here and put back right
      // after the render. The image must not depend on how the work is split between threads.
      const int threads = cv::getNumThreads();
      cv::setNumThreads(1);
      const cv::Mat onOneThread = first.render(frame, camera, &depthOnOneThread);
      cv::setNumThreads(threads);
      EXPECT_EQ(cv::norm(image, onOneThread, cv::NORM_INF), 0.0);
      EXPECT_EQ(cv::norm(depth, depthOnOneThread, cv::NORM_INF), 0.0);
    }
  }
}

TEST(SimulationScenarioTest, RejectsInvalidSettings) {
  // The faults reach into the scenario's own fields and into those of its parts, so the
  // constructor has to let a part's error through instead of leaving it to the first use.
  const std::vector<std::function<void(ScenarioSettings &)>> faults = {
      [](ScenarioSettings &s) { s.duration = -1; },
      [](ScenarioSettings &s) { s.frameRate = 0; },
      [](ScenarioSettings &s) { s.trajectory.speed = -1; },
      [](ScenarioSettings &s) { s.imu.rate = -200; },
      [](ScenarioSettings &s) { s.world.roomSize.z() = 0; },
      [](ScenarioSettings &s) { s.world.landmarkCount = -5; },
      [](ScenarioSettings &s) { s.rig.cameraCount = 3; },
      [](ScenarioSettings &s) { s.features.pixelNoise = NAN; },
  };
  for (const auto &fault : faults) {
    // Fresh settings for each fault keep the faults from adding up and hiding one that is
    // accepted.
    ScenarioSettings settings;
    settings.world.metresPerTexel = 0.2;  // cheap worlds for the settings that pass
    fault(settings);
    EXPECT_THROW(Scenario{settings}, std::invalid_argument);
  }
}

}  // namespace
