// Recordings of engines whose processing runs on the worker thread.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/engine_fixtures.hpp"
#include "api/recording_lines.hpp"
#include "support/temporary_folder.hpp"

namespace {

using namespace enginetest;
using ::testing::HasSubstr;
using testsupport::TemporaryFolder;

std::unique_ptr<quilvane::Vio> recordingEngine(const std::string &folder, const std::string &yaml) {
  return buildStereoRigEngine(yaml, folder);
}

// IMU from one thread, frames from another, the processing on the worker: when the engine is
// gone, every input and every output is in the file.
TEST(EngineRecording, EveryLineOfASessionIsPresentAfterTheEngineIsDestroyed) {
  TemporaryFolder folder;
  const int imuSamples = 600, frames = 60;
  std::size_t outputs = 0;
  {
    auto vio = recordingEngine(folder.path, outputEveryFrameYaml(false, 4));
    OutputCollector collector;
    vio->setOutputCallback(collector.callback());
    const std::vector<quilvane::MonocularFeature> features = gridFeatures(100);
    std::vector<double> imuTimes, frameTimes;
    for (int i = 0; i < imuSamples; ++i) imuTimes.push_back(i / IMU_RATE);
    for (int j = 0; j < frames; ++j) frameTimes.push_back(j / FRAME_RATE);
    feedFromTwoThreads(
        imuTimes, frameTimes, [&](int i) { addStillImu(*vio, imuTimes[i]); },
        [&](int j) {
          vio->addFrameMonoFeatures(frameTimes[j], WIDTH, HEIGHT, features.data(), features.size(),
                                    0);
        });
    vio->addTrigger(1.0, 5);
    vio.reset();
    outputs = collector.count();
  }
  EXPECT_GT(outputs, 20u);
  const std::map<std::string, int> kinds = kindsOf(recordedLines(folder.path));
  EXPECT_EQ(kinds.at("accelerometer"), imuSamples);
  EXPECT_EQ(kinds.at("gyroscope"), imuSamples);
  EXPECT_EQ(kinds.at("frames"), frames);
  EXPECT_EQ(kinds.at("output"), static_cast<int>(outputs));
  EXPECT_EQ(kinds.at("trigger"), 1);
  EXPECT_EQ(kinds.count("raw"), 0u);
}

class EngineRecordingThrowingCallback : public ::testing::TestWithParam<unsigned> {};

// A callback that throws loses neither the output's line nor the outputs after it: the engine
// makes as many outputs as with a callback that keeps them, and records every one.
TEST_P(EngineRecordingThrowingCallback, EveryOutputIsRecordedAndProcessingGoesOn) {
  const std::string yaml = outputEveryFrameYaml(false, GetParam());
  std::size_t kept = 0;
  {
    auto vio = buildStereoRigEngine(yaml);
    OutputCollector collector;
    vio->setOutputCallback(collector.callback());
    feedFeatureFrames(*vio, 0.5);
    vio.reset();
    kept = collector.count();
  }
  TemporaryFolder folder;
  int calls = 0;
  testing::internal::CaptureStderr();
  {
    auto vio = recordingEngine(folder.path, yaml);
    vio->setOutputCallback([&calls](std::shared_ptr<const quilvane::VioOutput>) {
      ++calls;
      throw std::runtime_error("the host's failure");
    });
    feedFeatureFrames(*vio, 0.5);
  }
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_GT(kept, 5u);
  EXPECT_EQ(static_cast<std::size_t>(calls), kept);
  const std::map<std::string, int> kinds = kindsOf(recordedLines(folder.path));
  EXPECT_EQ(kinds.count("output") ? kinds.at("output") : 0, calls);
  EXPECT_EQ(occurrences(warnings, "the output callback threw"), 1) << warnings;
  EXPECT_THAT(warnings, HasSubstr("the host's failure"));
}

INSTANTIATE_TEST_SUITE_P(QueueSizes, EngineRecordingThrowingCallback, ::testing::Values(0u, 3u));

// A callback that calls back into the engine is refused with an error instead of hanging on
// the processing that runs it; the refusal reaches the host as the callback's failure.
TEST(EngineRecording, CallsBackIntoTheEngineFromTheCallbackAreRefused) {
  TemporaryFolder folder;
  auto vio = recordingEngine(folder.path, outputEveryFrameYaml(false, 2));
  api::InternalAPIImplementation &engine = engineOf(*vio);
  std::vector<std::string> refusals;
  vio->setOutputCallback([&](std::shared_ptr<const quilvane::VioOutput>) {
    if (!refusals.empty()) return;
    refusals = refusalsOf({
        [&] { engine.lockBiases(); },
        [&] { engine.setParameterString("maxTracks 100"); },
        [&] {
          vio->addGyro(9.0, {0, 0, 0});
        },
        [&] { vio->setOutputCallback(nullptr); },
        [&] { engine.getPoseHistory(0); },
        [&] { engine.destroyOpenGl(); },
    });
  });
  testing::internal::CaptureStderr();
  feedFeatureFrames(*vio, 0.3);
  vio.reset();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(refusals.size(), 6u);
  for (const std::string &refusal : refusals) {
    EXPECT_THAT(refusal, HasSubstr("called from the output callback"));
  }
}

}  // namespace
