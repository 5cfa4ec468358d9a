// The synthetic walk given with the frames of camera 0 and camera 1 swapped, as a host that mixes
// up its cameras gives it: the engine never leaves INIT, and says why.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "api/engine_fixtures.hpp"
#include "quilvane/vio.hpp"
#include "tools/simulation/rig_calibration.hpp"
#include "tools/simulation/scenario.hpp"

namespace {

const char *const SWAPPED = "camera 0 and camera 1 frames look swapped";
const char *const STILL_INIT = "Quilvane WARN: still INIT 10.0 s after the first frame";
const char *const STATISTICS = "Quilvane visual-update outcomes of ";

int occurrences(const std::string &text, const std::string &part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The warnings that each stretch of the walk brings, up to the time of data given.
struct Stretch {
  double until;
  std::string warnings;
};

// With the settings of a host that tries to get out of INIT (restarts) and asks for the
// visual-update statistics: the cameras' warning within 5 s of data, the diagnosis at the frame
// 10 s after the first, each once, and the statistics once, when the engine goes.
TEST(EngineSwappedFrames, SaysTheFramesLookSwappedAndWhyTheEngineStaysInInit) {
  // 10 frames a second keep it short; the last frame is 10.2 s after the first.
  simulation::ScenarioSettings settings = enginetest::walk(2, 320, 200, 10.2);
  settings.frameRate = 10.0;
  const simulation::Scenario scenario(settings);
  std::unique_ptr<quilvane::Vio> vio =
      quilvane::Vio::builder()
          .setCalibrationJSON(simulation::calibrationJson(scenario.rig()))
          .setConfigurationYAML(
              "outputBeforeInit: true\nresetUntilInitSucceeds: true\n"
              "printVisualUpdateStats: true\n")
          .build();
  enginetest::OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());

  Stretch stretches[] = {{5.0, ""}, {9.9, ""}, {10.5, ""}};
  const std::vector<simulation::ImuSample> samples = scenario.imuSamples();
  const std::vector<simulation::ScenarioEvent> events = scenario.events();
  size_t next = 0;
  for (Stretch &stretch : stretches) {
    testing::internal::CaptureStderr();
    for (; next < events.size(); ++next) {
      const simulation::ScenarioEvent &event = events[next];
      if (event.time > stretch.until) break;
      if (event.kind == simulation::ScenarioEvent::Kind::FRAME) {
        const cv::Mat left = scenario.render(event.index, 0);
        const cv::Mat right = scenario.render(event.index, 1);
        vio->addFrameStereoData(event.time, left.cols, left.rows, right.data, left.data,
                                quilvane::ColorFormat::GRAY, 0);
        continue;
      }
      const simulation::ImuSample &sample = samples.at(event.index);
      vio->addAcc(sample.time,
                  {sample.accelerometer.x(), sample.accelerometer.y(), sample.accelerometer.z()});
      vio->addGyro(sample.time, {sample.gyroscope.x(), sample.gyroscope.y(), sample.gyroscope.z()});
    }
    stretch.warnings = testing::internal::GetCapturedStderr();
  }
  testing::internal::CaptureStderr();
  vio.reset();
  const std::string atTheEnd = testing::internal::GetCapturedStderr();

  EXPECT_EQ(occurrences(stretches[0].warnings, SWAPPED), 1) << stretches[0].warnings;
  EXPECT_EQ(occurrences(stretches[0].warnings, STILL_INIT), 0) << stretches[0].warnings;
  EXPECT_EQ(stretches[1].warnings, "");
  // Every frame lost all its stereo matches, almost all of them to the epipolar check, as matches
  // that fit the pair given the other way round; no track ever reached a visual update.
  const std::string &diagnosis = stretches[2].warnings;
  EXPECT_EQ(occurrences(diagnosis, STILL_INIT), 1) << diagnosis;
  EXPECT_NE(diagnosis.find("frames without tracks: 101 of 101"), std::string::npos) << diagnosis;
  EXPECT_NE(diagnosis.find("visual-update tracks: 0 (none)"), std::string::npos) << diagnosis;
  EXPECT_NE(diagnosis.find("start: the IMU showed the rig at rest"), std::string::npos)
      << diagnosis;
  EXPECT_EQ(occurrences(diagnosis, SWAPPED) + occurrences(diagnosis, STATISTICS), 0) << diagnosis;
  EXPECT_EQ(occurrences(atTheEnd, STATISTICS), 1) << atTheEnd;
  EXPECT_NE(atTheEnd.find("visual-update outcomes of 0 tracks:"), std::string::npos) << atTheEnd;

  ASSERT_FALSE(outputs.all().empty());
  for (const auto &output : outputs.all()) {
    EXPECT_EQ(output->status, quilvane::TrackingStatus::INIT) << output->pose.time;
  }
}

}  // namespace
