#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/engine_fixtures.hpp"
#include "api/engine_parameters.hpp"
#include "support/temporary_folder.hpp"

namespace {

using namespace enginetest;
using ::testing::HasSubstr;
using testsupport::TemporaryFolder;

const api::InternalAPI::DebugParameters &parametersOf(quilvane::Vio &vio) {
  return engineOf(vio).getParameters();
}

// The message of what `build` throws, or "" when it throws nothing.
template <class Exception>
std::string errorOf(quilvane::Vio::Builder builder) {
  try {
    builder.build();
  } catch (const Exception &e) {
    return e.what();
  }
  return "";
}

// Runs the test body in a working directory of its own, where "../data/cmd.json" can be
// written, and returns to the previous one afterwards.
class CommandLineSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = std::filesystem::current_path();
    std::filesystem::create_directories(root / "work");
    std::filesystem::create_directories(root / "data");
    std::filesystem::current_path(root / "work");
  }
  void TearDown() override { std::filesystem::current_path(previous); }
  void write(const std::string &text) { std::ofstream(root / "data/cmd.json") << text; }

  TemporaryFolder root;
  std::filesystem::path previous;
};

TEST(EngineBuilding, CalibrationAloneGivesDefaultsPlusCalibration) {
  auto vio = quilvane::Vio::builder().setCalibrationJSON(stereoCalibration()).build();
  const api::InternalAPI::DebugParameters &p = parametersOf(*vio);
  const Parameters defaults;
  EXPECT_EQ(p.tracker.focalLengthX, 250.0);
  EXPECT_EQ(p.tracker.secondPrincipalPointY, 120.0);
  EXPECT_EQ(p.tracker.maxTracks, defaults.tracker.maxTracks);
  EXPECT_EQ(p.odometry.processingQueueSize, defaults.odometry.processingQueueSize);
  EXPECT_EQ(p.imageScale, 1.0);
  EXPECT_FALSE(p.recordingOnly);
  EXPECT_TRUE(p.recordInputs);
  EXPECT_EQ(p.drawMode, 4);
}

TEST(EngineBuilding, CopiesOfABuilderShareTheirSettings) {
  quilvane::Vio::Builder builder = quilvane::Vio::builder();
  quilvane::Vio::Builder copy = builder;
  copy.setCalibrationJSON(stereoCalibration()).setConfigurationYAML("maxTracks: 123\n");
  const auto vio = builder.build();
  EXPECT_EQ(parametersOf(*vio).tracker.maxTracks, 123);
}

TEST(EngineBuilding, BuildingTwiceGivesIndependentEngines) {
  quilvane::Vio::Builder builder = quilvane::Vio::builder()
                                       .setCalibrationJSON(stereoCalibration())
                                       .setConfigurationYAML(outputEveryFrameYaml(false));
  const auto first = builder.build();
  const auto second = builder.build();
  ASSERT_NE(first.get(), second.get());
  EXPECT_NE(&parametersOf(*first), &parametersOf(*second));

  OutputCollector firstOutputs, secondOutputs;
  first->setOutputCallback(firstOutputs.callback());
  second->setOutputCallback(secondOutputs.callback());
  const std::vector<std::uint8_t> frame = texturedFrame(1);
  feedStill(*first, 0.5, [&](double t, int) {
    first->addFrameMonoData(t, WIDTH, HEIGHT, frame.data(), quilvane::ColorFormat::GRAY, 0);
  });
  EXPECT_GT(firstOutputs.count(), 0u);
  EXPECT_EQ(secondOutputs.count(), 0u);
}

TEST(EngineBuilding, AutoScalingDividesByTheLastCameraThatStatesAWidth) {
  // Camera 0 states 640, camera 1 states 1280: 640 / 1280.
  std::string calibration = stereoCalibration(1280);
  calibration.replace(calibration.find("1280"), 4, "640");
  api::EngineSources sources;
  sources.calibrationJson = calibration;
  sources.scaledWidth = 640;
  EXPECT_EQ(api::settleEngineParameters(sources).imageScale, 0.5);

  auto vio = quilvane::Vio::builder().setCalibrationJSONScaled(calibration, 640, 480).build();
  const api::InternalAPI::DebugParameters &p = parametersOf(*vio);
  EXPECT_EQ(p.imageScale, 0.5);
  EXPECT_EQ(p.tracker.focalLengthX, 125.0);
  EXPECT_EQ(p.tracker.secondPrincipalPointX, 80.0);
  // Settings that no source gave stay unset.
  EXPECT_EQ(p.tracker.focalLength, -1.0);
}

TEST(EngineBuilding, ScaledWidthZeroIsPlainCalibration) {
  auto vio = quilvane::Vio::builder().setCalibrationJSONScaled(stereoCalibration(), 0, 0).build();
  EXPECT_EQ(parametersOf(*vio).imageScale, 1.0);
  EXPECT_EQ(parametersOf(*vio).tracker.focalLengthX, 250.0);
}

TEST(EngineBuilding, ConfigurationOverridesCalibrationAndMaxTrackLengthFollowsTheTrail) {
  auto vio =
      quilvane::Vio::builder()
          .setCalibrationJSON(stereoCalibration())
          .setConfigurationYAML("focalLengthX: 300\nmaxTrackLength: 5\ncameraTrailLength: 12\n")
          .build();
  EXPECT_EQ(parametersOf(*vio).tracker.focalLengthX, 300.0);
  EXPECT_EQ(parametersOf(*vio).tracker.maxTrackLength, 13);
}

TEST(EngineBuilding, ConfigurationJsonTakesTexts) {
  auto vio = quilvane::Vio::builder()
                 .setCalibrationJSON(stereoCalibration())
                 .setConfigurationJSON(R"({"maxTracks": "150", "useStereo": "false"})")
                 .build();
  EXPECT_EQ(parametersOf(*vio).tracker.maxTracks, 150);
  EXPECT_FALSE(parametersOf(*vio).tracker.useStereo);

  const quilvane::Vio::Builder numbers = quilvane::Vio::builder()
                                             .setCalibrationJSON(stereoCalibration())
                                             .setConfigurationJSON(R"({"maxTracks": 150})");
  EXPECT_THAT(errorOf<std::runtime_error>(numbers), HasSubstr("maxTracks"));
}

TEST(EngineBuilding, BadCallerInputThrowsThePartsMessages) {
  const auto builder = [] {
    return quilvane::Vio::builder().setCalibrationJSON(stereoCalibration());
  };
  EXPECT_EQ(errorOf<std::invalid_argument>(quilvane::Vio::builder()), "no calibration JSON data");
  EXPECT_EQ(errorOf<std::runtime_error>(
                builder().setConfigurationYAML("maxTracks: 3\nfooBar: 1\ninputPath: x\n")),
            "unused key(s): fooBar inputPath");
  // The YAML is applied first: its errors come before the conflict.
  EXPECT_EQ(errorOf<std::runtime_error>(
                builder().setConfigurationYAML("fooBar: 1\n").setConfigurationJSON("{}")),
            "unused key(s): fooBar");
  EXPECT_EQ(errorOf<std::invalid_argument>(
                builder().setConfigurationYAML("maxTracks: 3\n").setConfigurationJSON("{}")),
            "must have either calibration YAML or JSON");
  EXPECT_THAT(
      errorOf<std::invalid_argument>(builder().setConfigurationJSON(R"({"maxTracks": "many"})")),
      HasSubstr("maxTracks"));
  EXPECT_EQ(errorOf<std::invalid_argument>(builder().setConfigurationYAML("maxTracks: many\n")),
            "invalid integer value for maxTracks: many");
  EXPECT_THAT(errorOf<std::runtime_error>(builder().setConfigurationJSON("{\"maxTracks\": ")),
              HasSubstr("Malformed configuration JSON"));
  EXPECT_EQ(
      errorOf<std::runtime_error>(quilvane::Vio::builder().setCalibrationJSON("{\"cameras\"")),
      "Malformed calibration JSON");
  EXPECT_THAT(errorOf<std::invalid_argument>(quilvane::Vio::builder().setCalibrationJSON(
                  R"({"cameras": [{"model": "pinhole", "focalLengthX": "wide"}]})")),
              HasSubstr("focalLengthX"));
  const std::string noWidths = R"({"cameras": [{"model": "pinhole", "focalLengthX": 250}]})";
  EXPECT_EQ(errorOf<std::invalid_argument>(
                quilvane::Vio::builder().setCalibrationJSONScaled(noWidths, 640, 480)),
            "auto-scaling requires image dimensions to be specified in the calibration JSON");
}

TEST(EngineBuilding, MovedFromBuilderIsRefused) {
  quilvane::Vio::Builder builder = quilvane::Vio::builder();
  quilvane::Vio::Builder taken = std::move(builder);
  EXPECT_THROW(builder.setRecordingOnly(true), std::logic_error);
  EXPECT_THROW(builder.build(), std::logic_error);
}

TEST_F(CommandLineSettingsFile, OnlyCommandLineKeysAndTheyChangeNothing) {
  write(R"({"inputPath": "somewhere", "displayVideo": "true"})");
  auto vio = quilvane::Vio::builder().setCalibrationJSON(stereoCalibration()).build();
  EXPECT_EQ(parametersOf(*vio).tracker.maxTracks, Parameters().tracker.maxTracks);
}

TEST_F(CommandLineSettingsFile, AlgorithmKeyIsUnused) {
  write(R"({"maxTracks": "10"})");
  EXPECT_EQ(
      errorOf<std::runtime_error>(quilvane::Vio::builder().setCalibrationJSON(stereoCalibration())),
      "unused key(s): maxTracks");
}

TEST_F(CommandLineSettingsFile, MalformedFileNamesItself) {
  write(R"({"inputPath": )");
  EXPECT_THAT(
      errorOf<std::runtime_error>(quilvane::Vio::builder().setCalibrationJSON(stereoCalibration())),
      HasSubstr("../data/cmd.json"));
}

TEST(EngineRecordingFolder, CopiesOfTheTextsGivenAndOneVersionLine) {
  TemporaryFolder folder;
  const std::string recording = folder / "a/b";
  const std::string yaml = "maxTracks: 150";
  {
    auto vio = quilvane::Vio::builder()
                   .setCalibrationJSON(stereoCalibration())
                   .setConfigurationYAML(yaml)
                   .setRecordingFolder(recording)
                   .build();
  }
  EXPECT_EQ(testsupport::readFile(recording + "/calibration.json"), stereoCalibration() + "\n");
  EXPECT_EQ(testsupport::readFile(recording + "/vio_config.yaml"), yaml + "\n");
  EXPECT_FALSE(std::filesystem::exists(recording + "/configuration.json"));
  EXPECT_EQ(testsupport::readLines(recording + "/data.jsonl"),
            std::vector<std::string>{R"({"version":"1.0.0"})"});
}

TEST(EngineRecordingFolder, NothingIsWrittenWhenBuildingFails) {
  TemporaryFolder folder;
  const std::string recording = folder / "session";
  const auto builder = quilvane::Vio::builder()
                           .setCalibrationJSON(stereoCalibration())
                           .setConfigurationJSON(R"({"noSuchKey": "1"})")
                           .setRecordingFolder(recording);
  EXPECT_EQ(errorOf<std::runtime_error>(builder), "unused key(s): noSuchKey");
  EXPECT_FALSE(std::filesystem::exists(recording));
}

TEST(EngineRecordingFolder, FolderThatCannotBeMadeIsAnError) {
  TemporaryFolder folder;
  std::ofstream(folder / "file") << "in the way";
  EXPECT_THAT(errorOf<std::runtime_error>(quilvane::Vio::builder()
                                              .setCalibrationJSON(stereoCalibration())
                                              .setRecordingFolder(folder / "file/session")),
              HasSubstr("file/session"));
}

}  // namespace
