/*
 * Feeds a Vio engine IMU samples, frames, GNSS fixes, triggers and poses, then compares what
 * landed in its recording folder with what went in and came out. Where a recording is made, the
 * folder is declared outside an inner block that owns the engine; leaving the block destroys the
 * engine, and only then are data.jsonl and the videos looked at. Calls outside the public
 * interface go through the internal API that engineOf returns for the same engine. Refused inputs
 * are checked twice: by the error or warning they raise, and by the absence of their line. The
 * last test sets no folder and looks for stray files in a temporary working folder instead.
 */
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/engine_fixtures.hpp"
#include "image-arrays/cpu/image.hpp"
#include "api/recording_lines.hpp"
#include "support/temporary_folder.hpp"

namespace {

using namespace enginetest;
using nlohmann::json;
using quilvane::ColorFormat;
using ::testing::HasSubstr;
using testsupport::TemporaryFolder;

// The caller owns the engine and must let it go before reading the folder, since the lines are
// complete once it is destroyed. An empty yaml is accepted, with or without recordingOnly.
std::unique_ptr<quilvane::Vio> recordingEngine(const std::string &folder, const std::string &yaml,
                                               bool recordingOnly = false) {
  return quilvane::Vio::builder()
      .setCalibrationJSON(stereoCalibration())
      .setConfigurationYAML(yaml)
      .setRecordingFolder(folder)
      .setRecordingOnly(recordingOnly)
      .build();
}

// Compares whole strings and not parsed JSON, so key order and number formatting in the file must
// match asJson() exactly, as must the order of the outputs.
TEST(EngineRecording, OutputLinesAreTheOutputsJson) {
  TemporaryFolder folder;
  std::vector<std::string> texts;
  {
    // The yaml helper's text must end with a line break for the extra key appended here to start a
    // line of its own.
    auto vio =
        recordingEngine(folder.path, outputEveryFrameYaml(false) + "outputJsonExtras: true\n");
    OutputCollector collector;
    vio->setOutputCallback(collector.callback());
    const std::vector<quilvane::MonocularFeature> features = gridFeatures(100);
    feedStill(*vio, 0.3, [&](double t, int) {
      vio->addFrameMonoFeatures(t, WIDTH, HEIGHT, features.data(), features.size(), 0);
    });
    // The texts are taken while the engine still lives, so this relies on every output having
    // arrived when feeding returns; one that came later would be in the file but not here.
    for (const auto &output : collector.all()) texts.push_back(output->asJson());
  }
  std::vector<std::string> recorded;
  for (const std::string &line : testsupport::readLines(folder / "data.jsonl")) {
    // Output lines are told from IMU and frame lines by the quoted key "status", searched for in
    // the raw text so that the line stays unparsed for the comparison.
    if (line.find("\"status\"") != std::string::npos) recorded.push_back(line);
  }
  // Without this, an engine that made no output would pass, as two empty lists are equal.
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(recorded, texts);
}

// Three pairs give exactly three lines, so a pair is one record with an entry per camera in
// "frames", and each camera gets its own video file.
TEST(EngineRecording, StereoFramesAreRecordedAsRgbaVideosWithTheirIntrinsics) {
  TemporaryFolder folder;
  {
    auto vio = recordingEngine(folder.path, outputEveryFrameYaml(true));
    const std::vector<std::uint8_t> gray = texturedFrame(1);
    for (int i = 0; i < 3; ++i) {
      // Both cameras get the same grey buffer; its content does not matter here, just that
      // one-channel input is recorded as "rgba".
      vio->addFrameStereoData(i / FRAME_RATE, WIDTH, HEIGHT, gray.data(), gray.data(),
                              ColorFormat::GRAY, 0);
    }
  }
  const std::vector<json> records = recordedLines(folder.path);
  ASSERT_EQ(records.size(), 3u);
  // Second pair, second camera: the entry whose index is 1 in both lists, so a mix-up with the
  // first camera shows in "cameraInd".
  const json &frame = records[1]["frames"][1];
  EXPECT_EQ(frame["cameraInd"], 1);
  EXPECT_EQ(frame["colorFormat"], "rgba");
  EXPECT_EQ(frame["width"], WIDTH);
  // The frame call carries no focal length, and the record marks the missing value with -1.0
  // instead of leaving the key out.
  EXPECT_EQ(frame["cameraParameters"]["focalLengthX"], -1.0);
  EXPECT_TRUE(std::filesystem::exists(folder / "data.mp4"));
  EXPECT_TRUE(std::filesystem::exists(folder / "data2.mp4"));
}

// The same kind of input that makes outputs elsewhere is fed here, so the zero count comes from
// recordingOnly and not from a lack of data.
TEST(EngineRecording, RecordingOnlyRecordsWithoutProcessing) {
  TemporaryFolder folder;
  {
    auto vio = recordingEngine(folder.path, "", true);
    OutputCollector collector;
    vio->setOutputCallback(collector.callback());
    const std::vector<quilvane::MonocularFeature> features = gridFeatures(100);
    feedStill(*vio, 0.2, [&](double t, int) {
      vio->addFrameMonoFeatures(t, WIDTH, HEIGHT, features.data(), features.size(), 0);
    });
    vio->addTrigger(0.1, 2);
    // Checked before the block ends, while the engine lives; the count of "output" lines below
    // covers the time up to its destruction.
    EXPECT_EQ(collector.count(), 0u);
  }
  const std::map<std::string, int> kinds = kindsOf(recordedLines(folder.path));
  // 0.2 s of feeding gives 40 gyroscope samples and 4 frames, that is 200 and 20 a second; a
  // change of the fixture's rates changes these numbers. at() throws for a kind that is absent,
  // which fails the test too.
  EXPECT_EQ(kinds.at("gyroscope"), 40);
  EXPECT_EQ(kinds.at("frames"), 4);
  EXPECT_EQ(kinds.at("trigger"), 1);
  EXPECT_EQ(kinds.count("output"), 0u);
}

TEST(EngineRecording, GnssTriggerPoseAndRawLines) {
  TemporaryFolder folder;
  const std::string fix =
      R"({"latitude": 60.0, "longitude": 24.0, "altitude": 10.0, "accuracy": 2.0})";
  const std::string onlyGps = "{\"time\": 5.0, \"gps\": " + fix + "}";
  const std::string neither = R"({"time": 6.0, "wifi": {"rssi": -40}})";
  {
    auto vio = recordingEngine(folder.path, "");
    api::InternalAPI &engine = engineOf(*vio);
    // The variances differ by axis, 4 and 4 across and 9 upward, so that the checks can tell which
    // of them reach the accuracy and which the covariance.
    vio->addGnss(4.0, {60.0, 24.0, 10.0}, {{{4, 0, 0}, {0, 4, 0}, {0, 0, 9}}});
    engine.addGnssJson(onlyGps);
    engine.addGnssJson(neither);
    // With both fixes on the line nothing is missing, so it gives two "gps" records and no copy of
    // the line as it came.
    engine.addGnssJson("{\"time\": 7.0, \"rtkgps\": " + fix + ", \"gps\": " + fix + "}");
    vio->addTrigger(12.5, 7);
    quilvane::Pose pose;
    pose.time = 3.0;
    pose.position = {1, 2, 3};
    engine.addExternalPose(pose);
    engine.recordJsonString(R"({"note":"hello"})");
    // The keys are given as b, a on purpose: nlohmann's json keeps object keys sorted, so the
    // recorded line has a first. The string passed to recordJsonString is written as it stands.
    engine.recordJson(json{{"b", 1}, {"a", 2}});
  }
  const std::vector<std::string> lines = testsupport::readLines(folder / "data.jsonl");
  ASSERT_EQ(lines.size(), 11u);
  const json first = json::parse(lines[1]);
  // The accuracy comes from the two horizontal variances, sqrt(4 + 4) = sqrt(8), about 2.83; the
  // upward 9 stays out of it and is found in the covariance.
  EXPECT_NEAR(first["gps"]["accuracy"].get<double>(), std::sqrt(8.0), 1e-15);
  EXPECT_EQ(first["gps"]["enuPositionCovariance"][2][2], 9.0);
  // A JSON fix has an accuracy but no covariance, so the variance is derived: accuracy 2.0 gives
  // 2.0 * 2.0 = 4.0 on the upward axis.
  EXPECT_EQ(json::parse(lines[2])["gps"]["enuPositionCovariance"][2][2], 4.0);
  // A line with only "gps": its fix, and the line as it came for the missing "rtkgps".
  EXPECT_EQ(json::parse(lines[3]), json::parse(onlyGps));
  // A line without a fix: once.
  EXPECT_EQ(json::parse(lines[4]), json::parse(neither));
  // The "rtkgps" fix is recorded under the key "gps" as well, which is why both lines are checked
  // for the same key.
  EXPECT_TRUE(json::parse(lines[5]).contains("gps"));
  EXPECT_TRUE(json::parse(lines[6]).contains("gps"));
  EXPECT_EQ(lines[7], R"({"time":12.5,"trigger":{"tag":7}})");
  // The external pose is stored under "ARKit"; y is 2.0 from the position {1, 2, 3}.
  EXPECT_EQ(json::parse(lines[8])["ARKit"]["position"]["y"], 2.0);
  EXPECT_EQ(lines[9], R"({"note":"hello"})");
  EXPECT_EQ(lines[10], R"({"a":2,"b":1})");
}

// Inputs refused or dropped leave no line: pose and GNSS inputs from the output callback, a GNSS
// fix off the globe, whichever call brought it, and a trigger at no time. A GNSS line is kept as
// it came only when every fix on it was taken.
TEST(EngineRecording, RefusedAndDroppedInputsAreNotRecorded) {
  TemporaryFolder folder;
  std::vector<std::string> refusals;
  std::string warnings;
  {
    auto vio = recordingEngine(folder.path, outputEveryFrameYaml(false));
    api::InternalAPI &engine = engineOf(*vio);
    quilvane::Pose pose;
    pose.time = 0.1;
    vio->setOutputCallback([&](std::shared_ptr<const quilvane::VioOutput>) {
      // The calls are tried on the first output alone; later outputs find the list filled and
      // return, which keeps the expected count at two.
      if (!refusals.empty()) return;
      refusals = refusalsOf({
          [&] { engine.addExternalPose(pose); },
          // Lacking "gps", the line would be kept as it came before its fix is taken.
          [&] {
            engine.addGnssJson(
                R"({"time": 0.1, "rtkgps": {"latitude": 60, "longitude": 24, "altitude": 0, "accuracy": 1}})");
          },
      });
    });
    // Capturing starts before the first input and must be ended by GetCapturedStderr, which also
    // returns the text; the dropped trigger has to come in between.
    testing::internal::CaptureStderr();
    feedFeatureFrames(*vio, 0.2);
    // Latitude 95 lies beyond the pole at 90, so this fix is dropped without an exception reaching
    // the test.
    vio->addGnss(1.0, {95.0, 24.0, 0.0}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
    const std::string offTheGlobe =
        R"({"latitude": 95, "longitude": 24, "altitude": 0, "accuracy": 1})";
    const std::string onTheGlobe =
        R"({"latitude": 60, "longitude": 24, "altitude": 0, "accuracy": 1})";
    // Only one kind of fix is on this line and the next, which would normally add the line as it
    // came; since the fix is not taken, neither record may appear.
    engine.addGnssJson(R"({"time": 1.1, "gps": )" + offTheGlobe + "}");
    engine.addGnssJson(R"({"time": 1.2, "rtkgps": )" + offTheGlobe + "}");
    // The two mixed lines swap which key holds the good fix, so a bad fix in either place must not
    // take the good one down with it, nor cause a "raw" line.
    engine.addGnssJson(R"({"time": 1.3, "gps": )" + onTheGlobe + R"(, "rtkgps": )" +
                       offTheGlobe + "}");
    engine.addGnssJson(R"({"time": 1.4, "gps": )" + offTheGlobe + R"(, "rtkgps": )" +
                       onTheGlobe + "}");
    // NaN stands for a trigger at no time; the engine warns and goes on, and the warning is
    // checked below.
    vio->addTrigger(std::nan(""), 3);
    warnings = testing::internal::GetCapturedStderr();
  }
  ASSERT_EQ(refusals.size(), 2u);
  for (const std::string &refusal : refusals) {
    EXPECT_THAT(refusal, HasSubstr("called from the output callback"));
  }
  EXPECT_THAT(warnings, HasSubstr("Quilvane WARN: dropping triggers with a non-finite time"));
  const std::vector<json> lines = recordedLines(folder.path);
  const std::map<std::string, int> kinds = kindsOf(lines);
  // Shows that outputs did arrive, so the callback ran and the refusals were really met.
  EXPECT_GT(kinds.at("output"), 0);
  for (const char *kind : {"trigger", "raw"}) EXPECT_EQ(kinds.count(kind), 0u) << kind;
  // The fixes on the globe, each on a line with one off it.
  std::vector<double> fixTimes;
  for (const json &line : lines) {
    if (!line.contains("gps")) continue;
    fixTimes.push_back(line["time"].get<double>());
    EXPECT_EQ(line["gps"]["latitude"], 60.0);
  }
  // The times are compared exactly, and their order shows the fixes were recorded as they came.
  // Those at 1.0, 1.1 and 1.2 must be missing.
  EXPECT_EQ(fixTimes, std::vector<double>({1.3, 1.4}));
}

// A pair's depth is read with its scale: a scale the odometry cannot use is refused before the
// frame reaches the recording.
TEST(EngineRecording, DepthFramesWithAnUnusableScaleAreNotRecorded) {
  TemporaryFolder folder;
  {
    auto vio = recordingEngine(folder.path, outputEveryFrameYaml(true));
    const std::vector<std::uint8_t> color = texturedFrame(3);
    const std::vector<std::uint8_t> depth(static_cast<std::size_t>(WIDTH) * HEIGHT, 20);
    const quilvane::MonocularFeature feature{1, 10.0f, 10.0f};
    // Zero, a negative and NaN are three separate traps: NaN, for one, compares false with
    // everything, so a plain "scale <= 0" test would let it through.
    for (const double scale : {0.0, -0.01, std::nan("")}) {
      try {
        vio->addFrameMonoFeaturesDepth(0.1, WIDTH, HEIGHT, &feature, 1, depth.data(), scale,
                                       ColorFormat::GRAY, 0);
        // Reached only when the call returned normally; without it a scale that was accepted would
        // pass unnoticed.
        ADD_FAILURE() << scale;
      } catch (const std::invalid_argument &e) {
        EXPECT_THAT(e.what(), HasSubstr("depth scale must be finite and positive")) << scale;
      }
      // The same scale must be refused on the colour plus depth path too, which takes its depth
      // through a different call.
      EXPECT_THROW(vio->addFrameRgbd(0.1, WIDTH, HEIGHT, color.data(), depth.data(),
                                     ColorFormat::RGB, ColorFormat::GRAY, scale, 0),
                   std::invalid_argument)
          << scale;
    }
  }
  EXPECT_EQ(kindsOf(recordedLines(folder.path)).count("frames"), 0u);
}

// Small frames for tests that start many video encoders.
constexpr int SMALL_WIDTH = 64;
constexpr int SMALL_HEIGHT = 48;

// The stereo rig without its frame size: the first frame taken fixes it.
std::string calibrationWithoutFrameSize() {
  // Erasing shortens the text and the search starts again from the front until no match is left,
  // so every camera loses its size. The match is literal: if the fixture's spacing or numbers
  // change, nothing is erased and the 320x240 size stays in force.
  std::string calibration = stereoCalibration();
  const std::string size = "\"imageWidth\": 320, \"imageHeight\": 240, ";
  for (std::size_t at = calibration.find(size); at != std::string::npos;
       at = calibration.find(size)) {
    calibration.erase(at, size.size());
  }
  return calibration;
}

// Frames the odometry's images cannot take (a feature position that is not finite, also beyond
// maxTracks or when frames are only recorded; a colour or depth format other than the first
// frame's) are refused before they are recorded or fix anything: the recording holds the frames
// taken, and the frames after a refused one are taken as if it had not come.
TEST(EngineRecording, FramesTheOdometryCannotTakeAreNeitherRecordedNorKept) {
  using Frame = std::function<void(quilvane::Vio &, double)>;
  const std::vector<std::uint8_t> gray = texturedFrame(1, 0, SMALL_WIDTH, SMALL_HEIGHT),
                                  rgb = texturedFrame(3, 0, SMALL_WIDTH, SMALL_HEIGHT),
                                  rgba = texturedFrame(4, 0, SMALL_WIDTH, SMALL_HEIGHT);
  // Two bytes a pixel, 64 * 48 * 2 = 6144, to suit GRAY16; as GRAY the same buffer is more than
  // long enough, so one buffer serves both depth formats.
  const std::vector<std::uint8_t> depth(static_cast<std::size_t>(SMALL_WIDTH) * SMALL_HEIGHT * 2, 20);
  const std::vector<quilvane::MonocularFeature> good = gridFeatures(10, 4);
  std::vector<quilvane::MonocularFeature> beyondMaxTracks = good, infinite = good;
  // Index 8 is the ninth feature, past the five that "maxTracks: 5" lets through, so the check has
  // to cover the whole input and not just the tracks kept.
  beyondMaxTracks[8].x = std::nanf("");
  infinite[2].y = -INFINITY;
  // The makers below return a Frame that is called later with an engine and a time. It holds
  // references to the vectors, not copies, so pass vectors that live as long as the test, never
  // temporaries.
  const auto featureFrame = [](const std::vector<quilvane::MonocularFeature> &features,
                               int frameWidth = SMALL_WIDTH, int frameHeight = SMALL_HEIGHT) -> Frame {
    return [&features, frameWidth, frameHeight](quilvane::Vio &vio, double t) {
      vio.addFrameMonoFeatures(t, frameWidth, frameHeight, features.data(), features.size(), 0);
    };
  };
  const auto mono = [](const std::vector<std::uint8_t> &pixels, ColorFormat format) -> Frame {
    return [&pixels, format](quilvane::Vio &vio, double t) {
      vio.addFrameMonoData(t, SMALL_WIDTH, SMALL_HEIGHT, pixels.data(), format, 0);
    };
  };
  const auto pair = [](const std::vector<std::uint8_t> &pixels, ColorFormat format) -> Frame {
    return [&pixels, format](quilvane::Vio &vio, double t) {
      vio.addFrameStereoData(t, SMALL_WIDTH, SMALL_HEIGHT, pixels.data(), pixels.data(), format, 0);
    };
  };
  const auto rgbd = [&depth](const std::vector<std::uint8_t> &pixels, ColorFormat format,
                             ColorFormat depthFormat) -> Frame {
    return [&pixels, &depth, format, depthFormat](quilvane::Vio &vio, double t) {
      vio.addFrameRgbd(t, SMALL_WIDTH, SMALL_HEIGHT, pixels.data(), depth.data(), format, depthFormat, 0.001,
                       0);
    };
  };
  const auto featuresWithDepth = [&depth, &good](ColorFormat depthFormat) -> Frame {
    return [&depth, &good, depthFormat](quilvane::Vio &vio, double t) {
      vio.addFrameMonoFeaturesDepth(t, SMALL_WIDTH, SMALL_HEIGHT, good.data(), good.size(), depth.data(),
                                    0.001, depthFormat, 0);
    };
  };
  const std::string nonFinite = "has a non-finite position";
  // The refusals name the formats as the frame calls do.
  const std::string size = ", " + std::to_string(SMALL_WIDTH) + "x" + std::to_string(SMALL_HEIGHT);
  // otherFormat("RGB", "GRAY") gives "frame in RGB, 64x48 differs from the first frame (GRAY,
  // 64x48): ..." with the refused format first and the fixed one in brackets.
  const auto otherFormat = [&size](const char *given, const char *first) {
    return std::string("frame in ") + given + size + " differs from the first frame (" + first +
           size + "): give every frame the first frame's colour format and size";
  };
  const auto otherDepth = [&size](const char *given, const char *first) {
    return std::string("depth image in ") + given + size + " differs from the first depth image (" +
           first + size + "): give every depth image the first one's format and size";
  };
  // Each case is a sequence for one fresh engine, and the order matters: the first frame taken
  // fixes the size and formats that later ones are held to. In the first case the refused 64x48
  // frame must leave the size open, so 40x30 is taken and 64x48 is then the wrong one. Most cases
  // end with a good frame to show that a refusal left nothing behind.
  const struct {
    const char *name;
    std::string yaml;
    bool recordingOnly;
    // Each frame with the refusal it meets, or "" when it is taken.
    std::vector<std::pair<Frame, std::string>> frames;
  } cases[] = {
      {"a first frame with a non-finite position fixes no size",
       "useStereo: false\n",
       false,
       {{featureFrame(infinite), nonFinite},
        {featureFrame(good, 40, 30), ""},
        {featureFrame(good), "whose frames are 40x30"}}},
      {"a non-finite position beyond maxTracks",
       "useStereo: false\nmaxTracks: 5\n",
       false,
       {{featureFrame(good), ""}, {featureFrame(beyondMaxTracks), nonFinite},
        {featureFrame(good), ""}}},
      {"a non-finite position in frames only recorded",
       "",
       true,
       {{featureFrame(good), ""}, {featureFrame(infinite), nonFinite}, {featureFrame(good), ""}}},
      // Without useStereo mono frames and pairs are one kind.
      {"colour frames and pairs after a grey frame",
       "useStereo: false\n",
       false,
       {{mono(gray, ColorFormat::GRAY), ""},
        {mono(rgb, ColorFormat::RGB), otherFormat("RGB", "GRAY")},
        {pair(rgba, ColorFormat::RGBA), otherFormat("RGBA", "GRAY")},
        {mono(gray, ColorFormat::GRAY), ""}}},
      {"colour plus depth of another colour format",
       "useStereo: false\n",
       false,
       {{rgbd(rgb, ColorFormat::RGB, ColorFormat::GRAY16), ""},
        {rgbd(gray, ColorFormat::GRAY, ColorFormat::GRAY16), otherFormat("GRAY", "RGB")},
        {rgbd(rgb, ColorFormat::RGB, ColorFormat::GRAY16), ""}}},
      {"colour plus depth of another colour or depth format, as pairs",
       "useStereo: true\n",
       false,
       {{rgbd(rgb, ColorFormat::RGB, ColorFormat::GRAY16), ""},
        {rgbd(gray, ColorFormat::GRAY, ColorFormat::GRAY16), otherFormat("GRAY", "RGB")},
        {rgbd(rgb, ColorFormat::RGB, ColorFormat::GRAY), otherDepth("GRAY", "GRAY16")},
        {rgbd(rgb, ColorFormat::RGB, ColorFormat::GRAY16), ""}}},
      {"features with depth of another depth format, as pairs",
       "useStereo: true\n",
       false,
       {{featuresWithDepth(ColorFormat::GRAY16), ""},
        {featuresWithDepth(ColorFormat::GRAY), otherDepth("GRAY", "GRAY16")},
        {featuresWithDepth(ColorFormat::GRAY16), ""}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    std::vector<double> taken;
    {
      // Built here and not with recordingEngine, because that helper uses the calibration with its
      // frame size, which would leave nothing for the first frame to fix.
      auto vio = quilvane::Vio::builder()
                     .setCalibrationJSON(calibrationWithoutFrameSize())
                     .setConfigurationYAML(c.yaml)
                     .setRecordingFolder(folder.path)
                     .setRecordingOnly(c.recordingOnly)
                     .build();
      for (std::size_t i = 0; i < c.frames.size(); ++i) {
        // A refused frame uses up its time as well, so the times recorded tell which frames were
        // taken: with the second of three refused, about 0.1 and 0.3 remain.
        const double t = 0.1 * (i + 1);
        const std::string &refusal = c.frames[i].second;
        try {
          c.frames[i].first(*vio, t);
          EXPECT_EQ(refusal, "") << "frame " << i << " taken";
          taken.push_back(t);
        } catch (const std::invalid_argument &e) {
          // Needed beside the next check: every message contains the empty string, so HasSubstr
          // alone would pass for a frame that should have been taken.
          EXPECT_NE(refusal, "") << "frame " << i << ": " << e.what();
          EXPECT_THAT(e.what(), HasSubstr(refusal)) << "frame " << i;
        }
      }
    }
    std::vector<double> recorded;
    for (const json &line : recordedLines(folder.path)) {
      if (line.contains("frames")) recorded.push_back(line["time"].get<double>());
    }
    // Exact equality of doubles: the expected times come from the same t that was passed in, so
    // the file must give each one back unchanged.
    EXPECT_EQ(recorded, taken);
  }
}

TEST(EngineRecording, RecordOnlyFrameImages) {
  TemporaryFolder folder;
  {
    auto vio = recordingEngine(folder.path, "");
    api::InternalAPI &engine = engineOf(*vio);
    // Both images may be null: the frame line is still written, with size 0x0 and the focal
    // lengths given.
    engine.recordFrameImagesWithFocalLength(nullptr, nullptr, 1.0, 0.0, 400.0, 410.0);
    std::vector<std::uint8_t> pixels(4 * 3, 9);
    // 2x2 pixels of 3 channels take the 12 bytes of pixels, which is declared first and so
    // outlives the image that refers to it.
    const auto image = accelerated::cpu::Image::createReference(
        2, 2, 3, accelerated::ImageTypeSpec::DataType::UINT8, pixels.data());
    // A second image without a first is refused, and the single record expected below shows that
    // the refused call wrote no line.
    EXPECT_THROW(engine.recordFrameImagesWithFocalLength(nullptr, image.get(), 2.0, 0.0, 1, 1),
                 std::invalid_argument);
  }
  const std::vector<json> records = recordedLines(folder.path);
  ASSERT_EQ(records.size(), 1u);
  const json &frame = records[0]["frames"][0];
  EXPECT_EQ(frame["width"], 0);
  EXPECT_EQ(frame["height"], 0);
  EXPECT_EQ(frame["cameraParameters"]["focalLengthX"], 400.0);
  // No principal point is passed, so it is recorded as -1.0, the same mark as for a missing focal
  // length.
  EXPECT_EQ(frame["cameraParameters"]["principalPointY"], -1.0);
}

// Without a recording folder the raw lines go nowhere: nothing is written (here into the working
// folder, where a recorder without a folder would write), a GNSS-like line is not taken as a
// fix, and the engine goes on as before.
TEST(EngineRecording, RawJsonWithoutARecorderIsDropped) {
  TemporaryFolder folder;
  struct WorkingFolder {
    // The old path is saved in the initialiser, before the body changes the working folder, which
    // belongs to the whole process. Declared after folder, the guard is destroyed before it, so
    // the old path is back by the time the temporary folder goes, even if the test is left early.
    explicit WorkingFolder(const std::string &path) : previous(std::filesystem::current_path()) {
      std::filesystem::current_path(path);
    }
    ~WorkingFolder() { std::filesystem::current_path(previous); }
    const std::filesystem::path previous;
  } inFolder(folder.path);

  const std::string gnssLine =
      R"({"time": 0.1, "gps": {"latitude": 60.0, "longitude": 24.0, "altitude": 10.0,)"
      R"( "accuracy": 2.0}})";
  auto vio = quilvane::Vio::builder()
                 .setCalibrationJSON(stereoCalibration())
                 .setConfigurationYAML(outputEveryFrameYaml(false))
                 .build();
  api::InternalAPI &engine = engineOf(*vio);
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  // A complete, valid fix, so only the way it came in keeps it from being used; the text and the
  // parsed form are separate entry points and both are tried.
  EXPECT_NO_THROW(engine.recordJsonString(gnssLine));
  EXPECT_NO_THROW(engine.recordJson(json::parse(gnssLine)));
  const std::vector<quilvane::MonocularFeature> features = gridFeatures(50);
  feedStill(*vio, 0.3, [&](double t, int) {
    vio->addFrameMonoFeatures(t, WIDTH, HEIGHT, features.data(), features.size(), 0);
  });
  EXPECT_GT(outputs.count(), 3u);
  // Had either raw line been taken as a fix, this history would hold an entry.
  EXPECT_TRUE(engine.getPoseHistory(static_cast<int>(api::PoseHistory::GPS)).empty());
  // The engine goes first, so that anything written while it shuts down is in the folder when it
  // is checked.
  vio.reset();
  EXPECT_TRUE(std::filesystem::is_empty(folder.path));
}

}  // namespace
