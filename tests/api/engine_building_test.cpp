/*
 * Exercises the public builder from end to end: calibration and configuration texts go in, and the
 * tests look at the settled parameters, the type and text of the exception, or the files left in a
 * recording folder. Most cases pass through three helpers, one that assembles a builder, one that
 * turns a refused build into its message, and one that reads the parameters of the engine behind a
 * built object. Building also looks at "../data/cmd.json" relative to the working directory, so
 * the tests that write that file first move the whole process into a temporary folder and move it
 * back afterwards. Expected messages are mostly compared in full, so rewording an error means
 * changing it here too.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/engine_fixtures.hpp"
#include "api/engine_parameters.hpp"
#include "support/temporary_folder.hpp"

namespace {

using namespace enginetest;
using ::testing::HasSubstr;
using testsupport::TemporaryFolder;

// Hands on the engine's own reference rather than a copy, so the `vio` passed in must outlive
// every use of the result. BuildingTwiceGivesIndependentEngines relies on this when it compares
// the addresses from two engines.
const api::InternalAPI::DebugParameters &parametersOf(quilvane::Vio &vio) {
  return engineOf(vio).getParameters();
}

// The message of what `build` throws, or "" when it throws nothing.
template <class Exception>
std::string errorOf(quilvane::Vio::Builder builder) {
  // Only `Exception` and types derived from it are caught; anything else leaves the helper and
  // fails the test. The template argument is thus part of the expectation: std::invalid_argument
  // is a logic_error, so asking for std::runtime_error does not accept it.
  try {
    builder.build();
  } catch (const Exception &e) {
    return e.what();
  }
  // A build that unexpectedly succeeds ends here, and the empty text then differs from the message
  // the caller expects, so the comparison fails.
  return "";
}

// One camera of 64x48 frames.
const char *const SMALL_CAMERA =
    R"({"cameras": [{"model": "pinhole", "focalLengthX": 51.2, "focalLengthY": 51.2, )"
    R"("principalPointX": 32, "principalPointY": 24}]})";

quilvane::Vio::Builder builderOf(const std::string &calibration, const std::string &yaml) {
  return quilvane::Vio::builder().setCalibrationJSON(calibration).setConfigurationYAML(yaml);
}

// Runs the test body in a working directory of its own, where "../data/cmd.json" can be
// written, and returns to the previous one afterwards.
class CommandLineSettingsFile : public ::testing::Test {
 protected:
  // The old directory is saved before anything changes, and both folders must exist before the
  // switch. "work" and "data" are siblings, so from inside "work" the path "../data/cmd.json"
  // leads to the file that write() creates.
  void SetUp() override {
    previous = std::filesystem::current_path();
    std::filesystem::create_directories(root / "work");
    std::filesystem::create_directories(root / "data");
    std::filesystem::current_path(root / "work");
  }
  // Runs before the members are destroyed, so the process has left the temporary folder by the
  // time `root` goes away.
  void TearDown() override { std::filesystem::current_path(previous); }
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before the next build reads it. Opening it also truncates, so a second call replaces the
  // earlier text.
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
  // Settings the calibration does not mention are compared with a default-constructed Parameters
  // instead of literals, so changing a default does not break this test.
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
  // Everything is set through the copy, the calibration included. If copies had separate settings,
  // building the original would fail for lack of a calibration.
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
  // An assertion that ends the test, because the checks below make no sense if both pointers name
  // one engine.
  ASSERT_NE(first.get(), second.get());
  EXPECT_NE(&parametersOf(*first), &parametersOf(*second));

  OutputCollector firstOutputs, secondOutputs;
  first->setOutputCallback(firstOutputs.callback());
  second->setOutputCallback(secondOutputs.callback());
  const std::vector<std::uint8_t> frame = texturedFrame(1);
  // Only the first engine is fed, with the same picture at every time step. Both have callbacks
  // installed, so any output counted for the second would have leaked from the first.
  feedStill(*first, 0.5, [&](double t, int) {
    first->addFrameMonoData(t, WIDTH, HEIGHT, frame.data(), quilvane::ColorFormat::GRAY, 0);
  });
  EXPECT_GT(firstOutputs.count(), 0u);
  EXPECT_EQ(secondOutputs.count(), 0u);
}

TEST(EngineBuilding, AutoScalingDividesByTheLastCameraThatStatesAWidth) {
  // Camera 0 states 640, camera 1 states 1280: 640 / 1280.
  std::string calibration = stereoCalibration(1280);
  // find() returns the first "1280", so only camera 0 is changed, and camera 1 keeps its width.
  // The two cameras must differ here to show which one the scale is taken from.
  calibration.replace(calibration.find("1280"), 4, "640");
  api::EngineSources sources;
  sources.calibrationJson = calibration;
  sources.scaledWidth = 640;
  // Dividing by camera 0's width would give 640 / 640 = 1.0 instead, so 0.5 singles out camera 1.
  EXPECT_EQ(api::settleEngineParameters(sources).imageScale, 0.5);

  auto vio = quilvane::Vio::builder().setCalibrationJSONScaled(calibration, 640, 480).build();
  const api::InternalAPI::DebugParameters &p = parametersOf(*vio);
  EXPECT_EQ(p.imageScale, 0.5);
  // The scale is applied to the calibrated values as well: a focal length of 250 times 0.5 gives
  // 125.
  EXPECT_EQ(p.tracker.focalLengthX, 125.0);
  EXPECT_EQ(p.tracker.secondPrincipalPointX, 80.0);
  // Settings that no source gave stay unset.
  EXPECT_EQ(p.tracker.focalLength, -1.0);
}

TEST(EngineBuilding, ScaledWidthZeroIsPlainCalibration) {
  // A width of 0 asks for no scaling, so the scale stays 1 and the focal length keeps its
  // calibrated 250.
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
  // The calibration gives 250 for the same key, so 300 shows that the configuration is applied
  // over it.
  EXPECT_EQ(parametersOf(*vio).tracker.focalLengthX, 300.0);
  // The track length is derived as the trail length plus one, 12 + 1 = 13, and the 5 stated in the
  // configuration is overridden.
  EXPECT_EQ(parametersOf(*vio).tracker.maxTrackLength, 13);
}

TEST(EngineBuilding, ConfigurationJsonTakesTexts) {
  auto vio = quilvane::Vio::builder()
                 .setCalibrationJSON(stereoCalibration())
                 .setConfigurationJSON(R"({"maxTracks": "150", "useStereo": "false"})")
                 .build();
  EXPECT_EQ(parametersOf(*vio).tracker.maxTracks, 150);
  EXPECT_FALSE(parametersOf(*vio).tracker.useStereo);

  // The same setting as a bare JSON number is refused, since values in the configuration JSON have
  // to be strings. The error is a runtime_error, whereas a string that does not parse as an
  // integer gives std::invalid_argument.
  const quilvane::Vio::Builder numbers = quilvane::Vio::builder()
                                             .setCalibrationJSON(stereoCalibration())
                                             .setConfigurationJSON(R"({"maxTracks": 150})");
  EXPECT_THAT(errorOf<std::runtime_error>(numbers), HasSubstr("maxTracks"));
}

TEST(EngineBuilding, BadCallerInputThrowsThePartsMessages) {
  // Makes a fresh builder for each case. Copies of a builder share their settings, so one reused
  // builder would carry the YAML of an earlier case into the next.
  const auto builder = [] {
    return quilvane::Vio::builder().setCalibrationJSON(stereoCalibration());
  };
  EXPECT_EQ(errorOf<std::invalid_argument>(quilvane::Vio::builder()), "no calibration JSON data");
  // All unknown keys are gathered into one message in the order given, while the valid maxTracks
  // is left out. inputPath is accepted in the command-line settings file but counts as unknown
  // here.
  EXPECT_EQ(errorOf<std::runtime_error>(
                builder().setConfigurationYAML("maxTracks: 3\nfooBar: 1\ninputPath: x\n")),
            "unused key(s): fooBar inputPath");
  // The YAML is applied first: its errors come before the conflict.
  EXPECT_EQ(errorOf<std::runtime_error>(
                builder().setConfigurationYAML("fooBar: 1\n").setConfigurationJSON("{}")),
            "unused key(s): fooBar");
  // With YAML that applies without error the conflict itself is reported, even though the JSON
  // object holds no settings.
  EXPECT_EQ(errorOf<std::invalid_argument>(
                builder().setConfigurationYAML("maxTracks: 3\n").setConfigurationJSON("{}")),
            "must have either calibration YAML or JSON");
  EXPECT_THAT(
      errorOf<std::invalid_argument>(builder().setConfigurationJSON(R"({"maxTracks": "many"})")),
      HasSubstr("maxTracks"));
  EXPECT_EQ(errorOf<std::invalid_argument>(builder().setConfigurationYAML("maxTracks: many\n")),
            "invalid integer value for maxTracks: many");
  // Text that is not valid JSON gives a runtime_error, unlike a well-formed text with a bad value,
  // which gives std::invalid_argument.
  EXPECT_THAT(errorOf<std::runtime_error>(builder().setConfigurationJSON("{\"maxTracks\": ")),
              HasSubstr("Malformed configuration JSON"));
  // Whichever value was meant, the other would be lost without a word.
  EXPECT_EQ(errorOf<std::invalid_argument>(
                builder().setConfigurationYAML("maxTracks: 100\nuseStereo: false\nmaxTracks: 3\n")),
            "key maxTracks is given more than once");
  EXPECT_EQ(errorOf<std::invalid_argument>(builder().setConfigurationJSON(
                R"({"maxTracks": "100", "useStereo": "false", "maxTracks": "3"})")),
            "key maxTracks is given more than once");
  EXPECT_EQ(
      errorOf<std::runtime_error>(quilvane::Vio::builder().setCalibrationJSON("{\"cameras\"")),
      "Malformed calibration JSON");
  EXPECT_THAT(errorOf<std::invalid_argument>(quilvane::Vio::builder().setCalibrationJSON(
                  R"({"cameras": [{"model": "pinhole", "focalLengthX": "wide"}]})")),
              HasSubstr("focalLengthX"));
  // The camera states no imageWidth, so there is nothing to divide the requested 640 by, and the
  // build fails instead of falling back to a scale of 1.
  const std::string noWidths = R"({"cameras": [{"model": "pinhole", "focalLengthX": 250}]})";
  EXPECT_EQ(errorOf<std::invalid_argument>(
                quilvane::Vio::builder().setCalibrationJSONScaled(noWidths, 640, 480)),
            "auto-scaling requires image dimensions to be specified in the calibration JSON");
}

// Calibrations and settings that an engine would fail with, or that would ask for gigabytes,
// only at the first frame or sample: build() refuses each with std::invalid_argument naming the
// camera, the key and the value.
TEST(EngineBuilding, RefusesCalibrationsAndSettingsAnEngineCannotRunWith) {
  // Each row pairs a calibration and a YAML text with the fragments its error must contain. The
  // fragments are written the way the message prints a number, not the way the input spells it:
  // 1e160 comes back as 1e+160, and -0.0 as -0. That last row also shows that a focal length of
  // zero is refused along with negative ones.
  const struct {
    const char *name;
    std::string calibration;
    std::string yaml;
    // Every fragment has to occur in the message, in any order.
    std::vector<std::string> named;
  } cases[] = {
      {"15 distortion coefficients for the pinhole model",
       R"({"cameras": [{"model": "pinhole", "focalLengthX": 51.2, "focalLengthY": 51.2, )"
       R"("principalPointX": 32, "principalPointY": 24, )"
       R"("distortionCoefficients": [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}]})",
       "useStereo: false\n",
       {"camera 0", "distortionCoefficients", "15"}},
      {"calibration without cameras", "{}", "", {"camera 0", "focalLengthX", "missing"}},
      {"camera without focal length",
       R"({"cameras": [{"model": "pinhole", "focalLengthY": 51.2, "principalPointX": 32, )"
       R"("principalPointY": 24}]})",
       "",
       {"camera 0", "focalLengthX", "missing"}},
      {"negative focal length",
       R"({"cameras": [{"model": "pinhole", "focalLengthX": -51.2, "focalLengthY": 51.2}]})",
       "useStereo: false\n",
       {"camera 0", "focalLengthX", "-51.2"}},
      {"negative focal length from the configuration",
       SMALL_CAMERA,
       "useStereo: false\nfocalLengthY: -0.0\n",
       {"camera 0", "focalLengthY", "-0"}},
      {"fisheye stereo pair with a principal point of 1e154",
       R"({"cameras":[{"focalLengthX":28.8,"focalLengthY":28.8,"model":"kannala-brandt4",)"
       R"("principalPointX":32.0,"principalPointY":1e+154},{"focalLengthX":28.8,)"
       R"("focalLengthY":28.8,"model":"kannala-brandt4","principalPointX":32.0,)"
       R"("principalPointY":24}]})",
       "outputBeforeInit: true\n",
       {"camera 0", "principalPointY", "1e+154"}},
      {"gfttBlockSize 0",
       SMALL_CAMERA,
       "gfttBlockSize: 0\nuseStereo: false\n",
       {"gfttBlockSize", "0"}},
      {"imuToCameraMatrix of three values",
       SMALL_CAMERA,
       "useStereo: false\noutputBeforeInit: true\nimuToCameraMatrix: [0.1, 0, 0]\n",
       {"camera 0", "imuToCameraMatrix", "rigid", "0.1"}},
      {"stereo pair without a baseline",
       R"({"cameras": [{"model": "pinhole", "focalLengthX": 51.2, "focalLengthY": 51.2, )"
       R"("principalPointX": 32, "principalPointY": 24, "imuToCamera": [[1,0,0,0],[0,1,0,0],)"
       R"([0,0,1,0],[0,0,0,1]]}, {"model": "pinhole", "focalLengthX": 51.2, )"
       R"("focalLengthY": 51.2, "principalPointX": 32, "principalPointY": 24, )"
       R"("imuToCamera": [[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]]}]})",
       "",
       {"cameras 0 and 1", "baseline", "useStereo"}},
      {"targetFps 1e160", SMALL_CAMERA, "targetFps: 1e160\n", {"targetFps", "1e+160"}},
      // Every visual update would convert the batch size to an integer, used or not.
      {"batchVisualUpdateMaxSizeMultiplier -inf without batches",
       SMALL_CAMERA,
       "useStereo: false\nbatchVisualUpdateMaxSizeMultiplier: -.inf\n",
       {"batchVisualUpdateMaxSizeMultiplier", "-inf"}},
      {"trackingStatusFailWindowSeconds 1e8",
       SMALL_CAMERA,
       "trackingStatusFailWindowSeconds: 1e8\n",
       {"trackingStatusFailWindowSeconds", "1e+08"}},
      {"trackingStatusRecoverWindowSeconds 3e9",
       SMALL_CAMERA,
       "trackingStatusRecoverWindowSeconds: 3e9\n",
       {"trackingStatusRecoverWindowSeconds", "3e+09"}},
      {"hybridMapSize 100000",
       SMALL_CAMERA,
       "hybridMapSize: 100000\n",
       {"hybridMapSize", "100000"}},
      {"cameraTrailLength 20000",
       SMALL_CAMERA,
       "cameraTrailLength: 20000\n",
       {"cameraTrailLength", "20000"}},
      {"a side camera the calibration does not have",
       SMALL_CAMERA,
       "sideCameras: [0, 5]\n",
       {"sideCameras", "5"}},
      {"calibrated frames smaller than the sub-pixel window",
       R"({"cameras": [{"model": "pinhole", "focalLengthX": 10, "focalLengthY": 10, )"
       R"("imageWidth": 20, "imageHeight": 20}]})",
       "useStereo: false\n",
       {"camera 0", "20x20", "subPixWindowSize", "10"}},
  };
  for (const auto &c : cases) {
    // Built once per row. If the build succeeds the error is empty and each fragment fails, with
    // the row's name in the output; the remaining rows still run.
    const std::string error = errorOf<std::invalid_argument>(builderOf(c.calibration, c.yaml));
    for (const std::string &part : c.named) {
      EXPECT_THAT(error, HasSubstr(part)) << c.name;
    }
  }
}

// Both ways a setting arrives share one check: build() and setParameterString refuse the same
// values with the same message, and a refused text changes nothing. The largest int as the
// trail length is refused before the track length (one more) is computed from it.
TEST(EngineBuilding, BuildAndParameterTextsRefuseSettingsAlike) {
  // The key and value are kept apart because the two routes join them differently: "key: value"
  // for the YAML and "key value" for setParameterString. The expected error is the same full text
  // for both.
  const struct {
    const char *key;
    const char *value;
    const char *error;
  } cases[] = {
      {"cameraTrailLength", "2147483647",
       "parameter cameraTrailLength must be within [0, 200], got 2147483647"},
      {"processingQueueSize", "2147483647",
       "parameter processingQueueSize must be within [0, 10000], got 2147483647"},
      {"scoreVisualUpdateTracks", "stats",
       "scoreVisualUpdateTracks STATS is not supported: use NONE or LENGTH"},
  };
  const std::string yaml = "useStereo: false\n";
  // One engine serves all rows, so a change that slipped through in any of them is still visible
  // in the checks after the loop.
  auto running = builderOf(SMALL_CAMERA, yaml).build();
  for (const auto &c : cases) {
    const std::string key = c.key, value = c.value;
    EXPECT_EQ(errorOf<std::invalid_argument>(builderOf(SMALL_CAMERA, yaml + key + ": " + value)),
              c.error);
    try {
      // A valid setting comes first, separated by a semicolon, and the refused one second. This
      // shows that the text is taken as a whole or not at all: maxTracks must not become 300 when
      // the second part fails.
      engineOf(*running).setParameterString("maxTracks 300;" + key + " " + value);
      // Reached only when nothing was thrown. Without it an accepted value would pass unnoticed,
      // since the comparison sits in the catch block.
      ADD_FAILURE() << key << " " << value << " accepted";
    } catch (const std::invalid_argument &e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // Read after all the refusals, and compared with the defaults because the engine was built with
  // only useStereo set.
  const api::InternalAPI::DebugParameters &p = parametersOf(*running);
  const Parameters defaults;
  EXPECT_EQ(p.tracker.maxTracks, defaults.tracker.maxTracks);
  EXPECT_EQ(p.odometry.cameraTrailLength, defaults.odometry.cameraTrailLength);
  // The track length follows the trail length, so it must still be the default trail plus one.
  // Applied to 2147483647 that addition would overflow an int, which is why the range is checked
  // first.
  EXPECT_EQ(p.tracker.maxTrackLength, defaults.odometry.cameraTrailLength + 1);
  EXPECT_EQ(p.odometry.processingQueueSize, defaults.odometry.processingQueueSize);
  EXPECT_EQ(p.odometry.scoreVisualUpdateTracks, defaults.odometry.scoreVisualUpdateTracks);
}

// The counterpart of the refusal table: the same small camera builds once the offending setting is
// gone, so those errors come from the setting and not from the calibration.
TEST(EngineBuilding, TheSameCamerasWithSaneSettingsBuild) {
  EXPECT_NO_THROW(builderOf(SMALL_CAMERA, "useStereo: false\n").build());
  // The default stereo baseline separates the cameras of a one-camera calibration.
  EXPECT_NO_THROW(builderOf(SMALL_CAMERA, "").build());
  // Without a principal point the image centre serves.
  EXPECT_NO_THROW(
      builderOf(R"({"cameras": [{"model": "pinhole", "focalLengthX": 50, "focalLengthY": 50}]})",
                "useStereo: false\n")
          .build());
  // A missing focal length may come from the configuration.
  EXPECT_NO_THROW(
      builderOf(R"({"cameras": [{"model": "pinhole"}]})", "useStereo: false\nfocalLength: 50\n")
          .build());
}

// A configuration value of the wrong type names its key and the type it needs; an unknown key
// suggests the known one it is nearest to.
TEST(EngineBuilding, ConfigurationErrorsNameTheKey) {
  // The value is quoted in the message as the YAML wrote it, brackets included.
  EXPECT_EQ(errorOf<std::invalid_argument>(builderOf(stereoCalibration(), "gfttBlockSize: [3]\n")),
            "invalid integer value for gfttBlockSize: [3]");
  // gfttBlokSize is one letter short of a known key and gets a suggestion; noSuchKey is close to
  // none and is listed bare.
  EXPECT_EQ(errorOf<std::runtime_error>(
                builderOf(stereoCalibration(), "gfttBlokSize: 3\nnoSuchKey: 1\n")),
            "unused key(s): gfttBlokSize (did you mean gfttBlockSize?) noSuchKey");
}

TEST(EngineBuilding, MovedFromBuilderIsRefused) {
  quilvane::Vio::Builder builder = quilvane::Vio::builder();
  // The settings now belong to `taken`. The source is left without any, and both a setter and
  // build() must answer with an exception.
  quilvane::Vio::Builder taken = std::move(builder);
  EXPECT_THROW(builder.setRecordingOnly(true), std::logic_error);
  EXPECT_THROW(builder.build(), std::logic_error);
}

TEST_F(CommandLineSettingsFile, OnlyCommandLineKeysAndTheyChangeNothing) {
  // The builder below never mentions this file; building finds it through the working directory.
  // Both keys are known there, so the build succeeds and the parameters stay at their defaults.
  write(R"({"inputPath": "somewhere", "displayVideo": "true"})");
  auto vio = quilvane::Vio::builder().setCalibrationJSON(stereoCalibration()).build();
  EXPECT_EQ(parametersOf(*vio).tracker.maxTracks, Parameters().tracker.maxTracks);
}

// The refusal names the file: a stray one breaks builds that never mention it.
TEST_F(CommandLineSettingsFile, AlgorithmKeyIsUnusedThere) {
  const std::string inFile =
      " in ../data/cmd.json (relative to the working directory), which may hold only the "
      "developer tools' command-line settings";
  // maxTracks is a valid configuration key, yet in this file it counts as unused and gets no
  // suggestion. The misspelt displayVido is matched against the keys this file may hold.
  const struct {
    const char *json;
    std::string message;
  } cases[] = {
      {R"({"maxTracks": "10"})", "unused key(s): maxTracks" + inFile},
      {R"({"displayVido": "true", "maxTracks": "10"})",
       "unused key(s): displayVido (did you mean displayVideo?) maxTracks" + inFile},
  };
  for (const auto &c : cases) {
    // Replaces the file of the previous row, so each build sees only its own text.
    write(c.json);
    EXPECT_EQ(errorOf<std::runtime_error>(
                  quilvane::Vio::builder().setCalibrationJSON(stereoCalibration())),
              c.message);
  }
}

TEST_F(CommandLineSettingsFile, MalformedFileNamesItself) {
  // The text breaks off after the colon, so parsing fails before any key is looked at. The message
  // has to name the path, because the caller passed no such file.
  write(R"({"inputPath": )");
  EXPECT_THAT(
      errorOf<std::runtime_error>(quilvane::Vio::builder().setCalibrationJSON(stereoCalibration())),
      HasSubstr("../data/cmd.json"));
}

TEST(EngineRecordingFolder, CopiesOfTheTextsGivenAndOneVersionLine) {
  TemporaryFolder folder;
  // Neither "a" nor "b" exists yet, so building has to create the parent folders too.
  const std::string recording = folder / "a/b";
  const std::string yaml = "maxTracks: 150";
  {
    // The inner scope destroys the engine before the files are read, so the checks see what is on
    // disk once recording has ended.
    auto vio = quilvane::Vio::builder()
                   .setCalibrationJSON(stereoCalibration())
                   .setConfigurationYAML(yaml)
                   .setRecordingFolder(recording)
                   .build();
  }
  // The texts are stored as given with a line break added. The YAML above has none of its own, so
  // the one in the file comes from the recorder.
  EXPECT_EQ(testsupport::readFile(recording + "/calibration.json"), stereoCalibration() + "\n");
  EXPECT_EQ(testsupport::readFile(recording + "/vio_config.yaml"), yaml + "\n");
  // Only texts that were actually given produce a file; no configuration JSON was set here.
  EXPECT_FALSE(std::filesystem::exists(recording + "/configuration.json"));
  // No frames or samples were fed, so the version line is the whole recording.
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
  // The bad key is reported before the folder is touched, so a failed build leaves no empty
  // recording behind.
  EXPECT_FALSE(std::filesystem::exists(recording));
}

TEST(EngineRecordingFolder, FolderThatCannotBeMadeIsAnError) {
  TemporaryFolder folder;
  // A regular file stands where a parent folder would be needed, so creating "file/session" fails
  // whatever permissions the test runs with. The temporary stream has closed, and the file exists,
  // before the build starts.
  std::ofstream(folder / "file") << "in the way";
  EXPECT_THAT(errorOf<std::runtime_error>(quilvane::Vio::builder()
                                              .setCalibrationJSON(stereoCalibration())
                                              .setRecordingFolder(folder / "file/session")),
              HasSubstr("file/session"));
}

}  // namespace
