/*
 * Drives the engine's inputs with made-up frames, IMU samples and position fixes, and checks what
 * is taken, what is refused with which message, and what a refusal leaves behind. Many tests
 * follow one path: buildEngine makes an engine from YAML and calibration JSON, a collector becomes
 * its output callback, feedStill supplies the IMU of a resting rig and calls back for frames, and
 * the collected outputs are examined. The callback is set before feeding, or the first outputs
 * would be missed. Several refusal tests go on with the same engine, because the next good input
 * shows whether the refused one changed its frame size, frame kind or GNSS origin.
 */
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/engine_fixtures.hpp"
#include "api/internal/output.hpp"

namespace {

using namespace enginetest;
using quilvane::ColorFormat;
using ::testing::HasSubstr;

// The two-camera default serves mono configurations too, since camera 1 is then not checked at
// build. What the builder throws passes through to the caller, which the test of missing focal
// lengths relies on.
std::unique_ptr<quilvane::Vio> buildEngine(const std::string &yaml,
                                           const std::string &calibration = stereoCalibration()) {
  return quilvane::Vio::builder()
      .setCalibrationJSON(calibration)
      .setConfigurationYAML(yaml)
      .build();
}

// Outputs made from a frame, which carry the frame camera's focal length.
int frameOutputs(OutputCollector &outputs) {
  // Tells frame outputs by the exact value 250, which a float holds without rounding. The count
  // therefore works for rigs whose frame camera has that focal length; with another one it would
  // be 0. The cast to a reference throws std::bad_cast on an output of another type instead of
  // skipping it.
  int count = 0;
  for (const auto &output : outputs.all()) {
    const auto &internal = dynamic_cast<const api::InternalAPI::Output &>(*output);
    if (internal.focalLength == 250.0f) ++count;
  }
  return count;
}

// Half a second of still IMU with one input of a kind per frame; the number of frame outputs.
int frameOutputsOf(const std::string &yaml,
                   const std::function<void(quilvane::Vio &, double, int)> &addFrame,
                   const std::string &calibration = stereoCalibration()) {
  // A fresh engine per call, because an engine stays with the kind and size of its first accepted
  // frame. A caller's addFrame that throws ends the feeding and fails the test.
  auto vio = buildEngine(yaml, calibration);
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  feedStill(*vio, 0.5, [&](double t, int frame) { addFrame(*vio, t, frame); });
  return frameOutputs(outputs);
}

// A three-camera rig: the stereo pair and a third camera looking the other way.
std::string threeCameraCalibration() {
  // The last "]}" of the text closes the camera array; earlier ones may close a camera whose
  // matrix ends in "]]}", like the one inserted here. The new text starts with a comma and goes in
  // before that bracket, which makes it the array's third element, camera 2.
  std::string calibration = stereoCalibration();
  const std::size_t end = calibration.rfind("]}");
  // The matrix is a half turn about the y axis: z changes sign, so the camera looks backwards, and
  // x changes sign with it, which keeps the determinant at (-1)(1)(-1) = 1, a rotation and not a
  // mirror image.
  calibration.insert(end, R"(,
    {"model": "pinhole", "focalLengthX": 250, "focalLengthY": 250,
     "principalPointX": 160, "principalPointY": 120, "distortionCoefficients": [0, 0, 0],
     "imuToCamera": [[-1, 0, 0, 0], [0, 1, 0, 0], [0, 0, -1, 0], [0, 0, 0, 1]]})");
  return calibration;
}

// A frame of one constant depth, about 2 m at the scales used below. GRAY16 takes two bytes a
// pixel; any other format is filled as one byte a pixel.
std::vector<std::uint8_t> depthFrame(ColorFormat format) {
  const std::size_t bytes = format == ColorFormat::GRAY16 ? 2 : 1;
  std::vector<std::uint8_t> depth(static_cast<std::size_t>(WIDTH) * HEIGHT * bytes);
  for (std::size_t i = 0; i < depth.size(); i += bytes) {
    depth[i] = 200;  // 2 m at a scale of 0.01 for one byte; little-endian low byte for two
    // The high byte makes the value 7 * 256 + 200 = 1992, which is 1.992 m at a scale of 0.001.
    // The loop steps by two here and the size is even, so i + 1 stays inside the buffer.
    if (bytes == 2) depth[i + 1] = 7;
  }
  return depth;
}

// A host that runs the image work as soon as it is queued, from the queued-work callback, on the
// thread of the frame input that queued it: the odometry sees the same frames.
TEST(EngineInputs, QueuedWorkCallbackMayRunTheWorkAtOnce) {
  // One complete run on its own engine, returning its outputs. The two runs differ in pumpAtOnce
  // alone, so a difference between their outputs comes from when the queued work is done.
  const auto run = [](bool pumpAtOnce, int &notified) {
    auto vio = buildEngine(outputEveryFrameYaml(false));
    api::InternalAPI &engine = engineOf(*vio);
    if (pumpAtOnce) {
      // Set before the first frame, so that the work of the first one is pumped as well. The
      // callback enters the engine again from inside addFrameMonoData: a lock held across the
      // callback and taken again by processQueuedWork would hang this test.
      engine.queuedWorkCallback = [&engine, &notified] {
        ++notified;
        engine.processQueuedWork();
      };
    }
    const auto video = vio->createVisualization("VIDEO");
    OutputCollector outputs;
    vio->setOutputCallback(outputs.callback());
    feedStill(*vio, 0.3, [&](double t, int frame) {
      // The pixels depend on the frame number alone, which gives both runs the same image
      // sequence; without that their outputs could not be compared exactly.
      const std::vector<std::uint8_t> pixels = texturedFrame(1, 0.5 * frame);
      vio->addFrameMonoData(t, WIDTH, HEIGHT, pixels.data(), ColorFormat::GRAY, 0);
    });
    return outputs.all();
  };
  int notified = 0;
  const auto queued = run(false, notified);
  const auto pumped = run(true, notified);
  // Without a notification the second run would be a copy of the first, and the comparison below
  // would show nothing.
  EXPECT_GT(notified, 0);
  // Both sizes are asserted before the loop, which indexes the two lists together.
  ASSERT_GT(queued.size(), 3u);
  ASSERT_EQ(pumped.size(), queued.size());
  for (std::size_t i = 0; i < queued.size(); ++i) {
    // Compared for equality, not closeness: pumping at once must not change the odometry's
    // arithmetic at all.
    EXPECT_EQ(pumped[i]->pose.position.x, queued[i]->pose.position.x);
    EXPECT_EQ(pumped[i]->pose.position.z, queued[i]->pose.position.z);
  }
}

// Each input call, alone on its own engine, must lead to outputs made from its frames. The buffers
// are shared by the runs and do not change from frame to frame, as suits a rig at rest.
TEST(EngineInputs, EveryFrameKindReachesTheOdometry) {
  const std::vector<std::uint8_t> gray = texturedFrame(1), rgb = texturedFrame(3),
                                  rgba = texturedFrame(4);
  const std::vector<quilvane::MonocularFeature> features = gridFeatures(100);
  const std::vector<std::uint8_t> depth16 = depthFrame(ColorFormat::GRAY16),
                                  depth8 = depthFrame(ColorFormat::GRAY);
  const std::string mono = outputEveryFrameYaml(false), stereo = outputEveryFrameYaml(true);
  // 10 frames in half a second; the first ones go into the filter's start.
  const int expected = 7;

  // At least 7 of the 10 frames must give an output, which leaves room for 3 that go into the
  // start. The bound is a minimum, so a filter that starts sooner still passes.
  EXPECT_GE(frameOutputsOf(mono,
                           [&](quilvane::Vio &vio, double t, int) {
                             vio.addFrameMonoData(t, WIDTH, HEIGHT, gray.data(), ColorFormat::GRAY,
                                                  0);
                           }),
            expected);
  EXPECT_GE(frameOutputsOf(mono,
                           [&](quilvane::Vio &vio, double t, int) {
                             vio.addFrameMonoData(t, WIDTH, HEIGHT, rgb.data(), ColorFormat::RGB,
                                                  0);
                           }),
            expected);
  EXPECT_GE(frameOutputsOf(mono,
                           [&](quilvane::Vio &vio, double t, int) {
                             // The intrinsics are those of the calibration: focal length 250 and
                             // the centre of a 320x240 frame. What happens with others is the
                             // subject of TheCameraKeepsTheIntrinsicsOfTheSettings.
                             engineOf(vio).addFrameMonoDataWithIntrinsics(
                                 t, {250, 250, 160, 120}, WIDTH, HEIGHT, rgba.data(),
                                 ColorFormat::RGBA, 0);
                           }),
            expected);
  EXPECT_GE(frameOutputsOf(stereo,
                           [&](quilvane::Vio &vio, double t, int) {
                             // The pair is given tag -1, which the single-image calls refuse with
                             // an exception.
                             vio.addFrameStereoData(t, WIDTH, HEIGHT, rgba.data(), rgba.data(),
                                                    ColorFormat::RGBA, -1);
                           }),
            expected);
  EXPECT_GE(frameOutputsOf(mono,
                           [&](quilvane::Vio &vio, double t, int) {
                             vio.addFrameMonoFeatures(t, WIDTH, HEIGHT, features.data(),
                                                      features.size(), 0);
                           }),
            expected);
  // Frames with depth are taken with and without useStereo, so both configurations are run, and
  // the YAML text in the failure message tells which one failed.
  for (const std::string &yaml : {mono, stereo}) {
    EXPECT_GE(frameOutputsOf(yaml,
                             [&](quilvane::Vio &vio, double t, int) {
                               // Depth of 1992 at a scale of 0.001 is 1.992 m; the call with
                               // one-byte depth below reaches 200 * 0.01 = 2 m. The scale has to
                               // go with the depth format, or the same buffers would mean quite
                               // different distances.
                               vio.addFrameMonoFeaturesDepth(t, WIDTH, HEIGHT, features.data(),
                                                             features.size(), depth16.data(), 0.001,
                                                             ColorFormat::GRAY16, 0);
                             }),
              expected)
        << yaml;
    EXPECT_GE(frameOutputsOf(yaml,
                             [&](quilvane::Vio &vio, double t, int) {
                               vio.addFrameRgbd(t, WIDTH, HEIGHT, rgb.data(), depth8.data(),
                                                ColorFormat::RGB, ColorFormat::GRAY, 0.01, 0);
                             }),
              expected)
        << yaml;
  }
  // The group names camera 2, which the default calibration does not have, hence the three-camera
  // one.
  EXPECT_GE(frameOutputsOf(
                stereo,
                [&](quilvane::Vio &vio, double t, int) {
                  // Images and camera indices are matched by position, so both arrays need as many
                  // entries as the count given, 3. The same image serves for the three cameras.
                  const std::uint8_t *pixels[] = {gray.data(), gray.data(), gray.data()};
                  const int cameras[] = {0, 1, 2};
                  engineOf(vio).addFrameGroupData(t, WIDTH, HEIGHT, pixels, cameras, 3,
                                                  ColorFormat::GRAY, 0);
                },
                threeCameraCalibration()),
            expected);
}

// What a frame input refuses, before it reads a pixel or records anything: the buffers here
// hold a single byte, so a read would be caught by the address sanitizer.
TEST(EngineInputs, RefusedFramesThrowBeforeReadingPixels) {
  // Three cameras, so that indices 0 to 2 exist and index 5 below does not. One engine takes all
  // the refused calls in turn.
  auto vio = buildEngine(outputEveryFrameYaml(true), threeCameraCalibration());
  api::InternalAPI &engine = engineOf(*vio);
  const std::uint8_t byte[1] = {0};
  const std::vector<quilvane::MonocularFeature> features = gridFeatures(10);
  // Gives the text of what a call throws, or an empty string if it throws nothing. The expected
  // texts are not empty, so an accepted call fails its check. The exception's type is lost here;
  // where it matters, EXPECT_THROW is used instead.
  const auto message = [](const std::function<void()> &call) -> std::string {
    try {
      call();
    } catch (const std::exception &e) {
      return e.what();
    }
    return "";
  };
  // The format given, by name where it has one, and those taken.
  const struct {
    ColorFormat format;
    // The expected text for the format: name and number where it has a name, the bare number for
    // the values 4 and 9, which are cast from integers.
    const char *name;
  } formats[] = {{ColorFormat::NONE, "NONE (0)"},
                 {ColorFormat::GRAY16, "GRAY16 (5)"},
                 {static_cast<ColorFormat>(4), "4"},
                 {static_cast<ColorFormat>(9), "9"}};
  for (const auto &f : formats) {
    const std::string refusal = std::string("Unsupported ColorFormat ") + f.name +
                                " for a camera frame: give GRAY, RGB or RGBA";
    EXPECT_EQ(message([&] { vio->addFrameMonoData(0, WIDTH, HEIGHT, byte, f.format, 0); }),
              refusal);
    EXPECT_EQ(message([&] { vio->addFrameStereoData(0, WIDTH, HEIGHT, byte, byte, f.format, 0); }),
              refusal);
    // The colour format is the bad one here and the depth format is good, so the refusal must be
    // the one for camera frames and not the one for depth.
    EXPECT_EQ(message([&] {
                vio->addFrameRgbd(0, WIDTH, HEIGHT, byte, byte, f.format, ColorFormat::GRAY, 1, 0);
              }),
              refusal);
  }
  // Depth refusals tell the format by its number alone: RGB is 2 here, and RGBA is 3 below. RGB
  // would be a good format for a camera frame, so the two lists of formats are kept apart.
  EXPECT_EQ(message([&] {
              vio->addFrameMonoFeaturesDepth(0, WIDTH, HEIGHT, features.data(), features.size(),
                                             byte, 1.0, ColorFormat::RGB, 0);
            }),
            "Unsupported depth format 2");
  EXPECT_EQ(message([&] {
              vio->addFrameRgbd(0, WIDTH, HEIGHT, byte, byte, ColorFormat::GRAY, ColorFormat::RGBA,
                                1, 0);
            }),
            "Unsupported depth format 3");
  // Everything but the depth pointer is acceptable, which leaves the null pointer as the reason
  // for the refusal.
  EXPECT_THAT(message([&] {
                vio->addFrameRgbd(0, WIDTH, HEIGHT, byte, nullptr, ColorFormat::GRAY,
                                  ColorFormat::GRAY, 1, 0);
              }),
              HasSubstr("depth image without pixel data"));
  // A negative tag, from every frame call that refuses one (stereo pairs and frame groups take
  // any tag: EveryFrameKindReachesTheOdometry gives pairs tag -1).
  const struct {
    // The name goes into the failure message, since the same check runs for each call in the
    // table.
    const char *call;
    std::function<void(int tag)> add;
  } frameCalls[] = {
      {"addFrameMonoData",
       [&](int tag) { vio->addFrameMonoData(0, WIDTH, HEIGHT, byte, ColorFormat::GRAY, tag); }},
      {"addFrameMonoFeatures",
       [&](int tag) {
         vio->addFrameMonoFeatures(0, WIDTH, HEIGHT, features.data(), features.size(), tag);
       }},
      {"addFrameMonoFeaturesDepth",
       [&](int tag) {
         vio->addFrameMonoFeaturesDepth(0, WIDTH, HEIGHT, features.data(), features.size(), byte,
                                        1.0, ColorFormat::GRAY, tag);
       }},
      {"addFrameRgbd",
       [&](int tag) {
         vio->addFrameRgbd(0, WIDTH, HEIGHT, byte, byte, ColorFormat::GRAY, ColorFormat::GRAY, 1,
                           tag);
       }},
  };
  for (const auto &c : frameCalls) {
    // Two values, because the text repeats the tag it was given: a fixed "-1" in the message would
    // pass the first and fail the second.
    for (const int tag : {-1, -5}) {
      EXPECT_EQ(message([&] { c.add(tag); }),
                "frame tags must not be negative, got " + std::to_string(tag))
          << c.call;
    }
  }
  // A width of 0 with a good height: one empty side is enough for the refusal.
  EXPECT_THAT(message([&] { vio->addFrameMonoData(0, 0, HEIGHT, byte, ColorFormat::GRAY, 0); }),
              HasSubstr("has no pixels"));

  const std::uint8_t *pixels[] = {byte, byte, byte};
  // The same arrays serve several calls through the count: inOrder with 1 is too short, with 2 a
  // proper pair, and with 3 it reaches the camera 5 that the rig lacks. In swapped all three
  // cameras exist and just the order of the first two is wrong.
  const int inOrder[] = {0, 1, 5}, swapped[] = {1, 0, 2};
  EXPECT_THAT(message([&] {
                engine.addFrameGroupData(0, WIDTH, HEIGHT, pixels, inOrder, 1, ColorFormat::GRAY,
                                         0);
              }),
              HasSubstr("at least two images, got 1"));
  EXPECT_THAT(message([&] {
                engine.addFrameGroupData(0, WIDTH, HEIGHT, pixels, swapped, 3, ColorFormat::GRAY,
                                         0);
              }),
              HasSubstr("starts with cameras 0 and 1"));
  // Cameras 0 and 1 come first and the count is enough, so the call gets past the two checks above
  // and fails on looking up camera 5. The type is checked here, std::out_of_range.
  EXPECT_THROW(engine.addFrameGroupData(0, WIDTH, HEIGHT, pixels, inOrder, 3, ColorFormat::GRAY, 0),
               std::out_of_range);
  const int handles[] = {1, 2};
  // Two handles satisfy the check of the count, so the refusal of handles itself is what answers.
  EXPECT_EQ(message([&] {
              engine.addFrameGroupUnsupported(0, WIDTH, HEIGHT, handles, inOrder, 2,
                                              ColorFormat::RGBA, 0);
            }),
            "Unsupported ColorFormat!");
  // Frames of image handles, whatever the arguments.
  const quilvane::FrameIntrinsics intrinsics{250, 250, 160, 120};
  // Both formats are good for frames of pixels; here they are refused all the same, because the
  // images come as handles.
  for (const ColorFormat format : {ColorFormat::GRAY, ColorFormat::RGBA}) {
    EXPECT_EQ(message([&] { engine.addUnsupportedFrameA(0, WIDTH, HEIGHT, 1, format, 0); }),
              "Unsupported ColorFormat!");
    EXPECT_EQ(message([&] { engine.addUnsupportedFrameB(0, WIDTH, HEIGHT, 1, 2, format, 0); }),
              "Unsupported ColorFormat!");
    EXPECT_EQ(
        message([&] { engine.addUnsupportedFrameC(0, intrinsics, WIDTH, HEIGHT, 1, format, 0); }),
        "Unsupported ColorFormat!");
  }
  // A negative time and width, no format and a negative tag still get the same text, so the
  // refusal comes before any check of the arguments.
  EXPECT_EQ(message([&] { engine.addUnsupportedFrameA(-1, -5, 0, 0, ColorFormat::NONE, -2); }),
            "Unsupported ColorFormat!");
  // The group call differs from the three above: it checks the number of images first, so a count
  // of 0 gets the message about the count and not the one about the format.
  EXPECT_THAT(message([&] {
                engine.addFrameGroupUnsupported(0, WIDTH, HEIGHT, handles, inOrder, 0,
                                                ColorFormat::RGBA, 0);
              }),
              HasSubstr("at least two images"));
}

// Two ways to a fixed size, told apart by their messages: the calibration states it, or the first
// accepted frame sets it.
TEST(EngineInputs, FrameOfAnotherSizeIsRefused) {
  auto vio = buildEngine(outputEveryFrameYaml(false));
  const std::vector<std::uint8_t> frame = texturedFrame(1);
  vio->addFrameMonoData(0, WIDTH, HEIGHT, frame.data(), ColorFormat::GRAY, 0);
  try {
    // The smaller frame is read from the full-size buffer, which is longer than 160x120 needs, so
    // the size given is the only thing wrong with the call. FAIL leaves the test at once if no
    // exception comes, and an exception of another type is not caught and fails it too.
    vio->addFrameMonoData(0.05, WIDTH / 2, HEIGHT / 2, frame.data(), ColorFormat::GRAY, 0);
    FAIL() << "no error";
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(),
                 "frame of 160x120 for camera 0, whose calibration is for 320x240 frames");
  }
  // Without a size in the calibration the first frame fixes it.
  auto uncalibrated = buildEngine(
      outputEveryFrameYaml(false),
      R"({"cameras": [{"model": "pinhole", "focalLengthX": 250, "focalLengthY": 250}]})");
  // This frame must be accepted, since it makes 320x240 the camera's size; the next one is then
  // refused against the frames and not against the calibration.
  uncalibrated->addFrameMonoData(0, WIDTH, HEIGHT, frame.data(), ColorFormat::GRAY, 0);
  try {
    uncalibrated->addFrameMonoData(0.05, WIDTH / 2, HEIGHT / 2, frame.data(), ColorFormat::GRAY, 0);
    FAIL() << "no error";
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "frame of 160x120 for camera 0, whose frames are 320x240");
  }
}

// A camera without a focal length cannot make frames: engine building refuses it, naming the
// camera and the key, unless the configuration gives one. Camera 1, which building checks only
// with useStereo (a rig without it takes mono frames), refuses its frames instead; the refused
// pair fixes nothing, so a first frame of another size is then taken.
TEST(EngineInputs, FramesWithoutAnyFocalLengthAreRefused) {
  const std::string calibration =
      R"({"cameras": [{"model": "pinhole", "imuToCamera": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]}]})";
  // The building itself must throw, before any frame is given: without useStereo camera 0 is still
  // needed and has no focal length from either source.
  try {
    buildEngine(outputEveryFrameYaml(false), calibration);
    FAIL() << "built";
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(),
                 "camera 0 focalLengthX is missing: neither the calibration nor the configuration "
                 "gives it");
  }
  // The added line gives camera 0 its focal length, so the same calibration now builds. The
  // calibration lists one camera, which leaves camera 1 without a value of its own.
  auto vio = buildEngine(outputEveryFrameYaml(false) + "focalLength: 300\n", calibration);
  const std::vector<std::uint8_t> frame = texturedFrame(1);
  try {
    vio->addFrameStereoData(0, WIDTH, HEIGHT, frame.data(), frame.data(), ColorFormat::GRAY, 0);
    FAIL() << "accepted";
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(),
                 "camera 1 focalLengthX is missing: neither the calibration nor the configuration "
                 "gives it, and without useStereo camera 1 does not take camera 0's");
  }
  // Half the size of the refused pair. Had that pair fixed 320x240 for camera 0, this frame would
  // throw.
  vio->addFrameMonoData(0, WIDTH / 2, HEIGHT / 2, frame.data(), ColorFormat::GRAY, 0);
  // The 160x120 frame was really taken: it fixed the size, so a 320x240 frame is now the one
  // refused.
  EXPECT_THROW(vio->addFrameMonoData(0.05, WIDTH, HEIGHT, frame.data(), ColorFormat::GRAY, 0),
               std::invalid_argument);
}

// A refused stereo pair fixes no frame size: camera 0's calibration states none, camera 1's
// does, and a pair of another size, which camera 1 refuses, leaves camera 0 free for the first
// pair taken.
TEST(EngineInputs, ARefusedPairFixesNoSize) {
  // The first camera has no imageWidth and imageHeight, the second has 320 and 240. A check that
  // fixes sizes camera by camera would have set camera 0's before it came to camera 1's refusal.
  const std::string calibration = R"({"cameras": [
    {"model": "pinhole", "focalLengthX": 250, "focalLengthY": 250, "imuToCamera": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]},
    {"model": "pinhole", "focalLengthX": 250, "focalLengthY": 250, "imageWidth": 320, "imageHeight": 240, "imuToCamera": [[1, 0, 0, -0.1], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]}]})";
  auto vio = buildEngine(outputEveryFrameYaml(true), calibration);
  const std::vector<std::uint8_t> frame = texturedFrame(1);
  try {
    vio->addFrameStereoData(0, WIDTH / 2, HEIGHT / 2, frame.data(), frame.data(),
                            ColorFormat::GRAY, 0);
    FAIL() << "accepted";
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "frame of 160x120 for camera 1, whose calibration is for 320x240 frames");
  }
  // Throws if camera 0 kept 160x120 from the refused pair. The time 0 is used again, so the
  // refused pair must not count as a frame already received either.
  EXPECT_NO_THROW(
      vio->addFrameStereoData(0, WIDTH, HEIGHT, frame.data(), frame.data(), ColorFormat::GRAY, 0));
}

// The odometry's camera has the intrinsics of the settings, whatever a frame comes with: without
// a principal point in the calibration the camera's is the image centre.
TEST(EngineInputs, TheCameraKeepsTheIntrinsicsOfTheSettings) {
  // Neither a principal point nor an image size is given, so the centre has to come from the size
  // of the frames.
  const std::string calibration =
      R"({"cameras": [{"model": "pinhole", "focalLengthX": 250, "focalLengthY": 250, "imuToCamera": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]}]})";
  auto vio = buildEngine(outputEveryFrameYaml(false), calibration);
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  const std::vector<std::uint8_t> frame = texturedFrame(1);
  feedStill(*vio, 0.2, [&](double t, int) {
    // Each of the four values differs from what the camera should report (250, 250, 160, 120), so
    // any one of them taken over from the frame shows in the checks below.
    engineOf(*vio).addFrameMonoDataWithIntrinsics(t, {400, 410, 100, 50}, WIDTH, HEIGHT,
                                                  frame.data(), ColorFormat::GRAY, 0);
  });
  // Asserted, because back() on an empty list is undefined.
  ASSERT_GT(outputs.count(), 0u);
  const std::shared_ptr<const quilvane::Camera> camera =
      outputs.all().back()->getCameraPose(0).camera;
  ASSERT_NE(camera, nullptr);
  const quilvane::Matrix3d intrinsic = camera->getIntrinsicMatrix();
  // Indexed by row, then column: the focal lengths lie on the diagonal and the principal point in
  // the third column. The centre of a 320x240 frame is (160, 120).
  EXPECT_EQ(intrinsic[0][0], 250.0);
  EXPECT_EQ(intrinsic[1][1], 250.0);
  EXPECT_EQ(intrinsic[0][2], WIDTH / 2.0);
  EXPECT_EQ(intrinsic[1][2], HEIGHT / 2.0);
}

// A first frame too small for the detection is refused and does not fix the camera's size.
TEST(EngineInputs, AFirstFrameTooSmallForTheDetectionDoesNotFixTheSize) {
  OutputCollector outputs;
  // The calibration states no size. With one, the tiny frame could be refused for its size alone,
  // and the test would not reach the limit of the detection.
  auto vio = buildEngine(
      outputEveryFrameYaml(false),
      R"({"cameras": [{"model": "pinhole", "focalLengthX": 250, "focalLengthY": 250}]})");
  vio->setOutputCallback(outputs.callback());
  // One pixel short of the 25 that a subPixWindowSize of 10 needs on both sides.
  const std::vector<std::uint8_t> tiny = texturedFrame(1, 0, 24, 24);
  try {
    vio->addFrameMonoData(0, 24, 24, tiny.data(), ColorFormat::GRAY, 0);
    FAIL() << "accepted";
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(),
                 "frame of 24x24 is too small for subPixWindowSize 10: both sides need 25 "
                 "pixels or more");
  }
  const std::vector<std::uint8_t> frame = texturedFrame(1);
  // Would throw on its first frame if 24x24 had become the camera's size, and the exception would
  // end the test.
  feedStill(*vio, 0.3, [&](double t, int) {
    vio->addFrameMonoData(t, WIDTH, HEIGHT, frame.data(), ColorFormat::GRAY, 0);
  });
  EXPECT_GT(outputs.count(), 0u);
}

// The odometry tracks one kind of frame: after the first accepted frame, frames of another kind
// are refused, and the engine goes on with its own kind. Without useStereo the first image of a
// stereo pair is tracked alone, so mono frames and pairs of pixels mix.
TEST(EngineInputs, FramesOfAnotherKindThanTheFirstAreRefused) {
  const std::vector<std::uint8_t> grey = texturedFrame(1);
  const std::vector<std::uint8_t> rgb = texturedFrame(3);
  // 2000 at a scale of 0.001 is 2 m in each pixel. The values are stored as 16-bit integers and
  // passed as bytes, in the byte order of the machine.
  const std::vector<std::uint16_t> depth(WIDTH * HEIGHT, 2000);
  const auto *depthBytes = reinterpret_cast<const std::uint8_t *>(depth.data());
  const std::vector<quilvane::MonocularFeature> features = gridFeatures(100);
  // The order of the table matters: entries 0 and 1 are mono frames and stereo pairs, 2 and 3
  // features without and with depth, 4 colour with depth. The test of sameKind below pairs
  // neighbours by dividing their index by two, so a new kind may not be put in between.
  const std::function<void(quilvane::Vio &, double)> kinds[] = {
      [&](quilvane::Vio &vio, double t) {
        vio.addFrameMonoData(t, WIDTH, HEIGHT, grey.data(), ColorFormat::GRAY, 0);
      },
      [&](quilvane::Vio &vio, double t) {
        vio.addFrameStereoData(t, WIDTH, HEIGHT, grey.data(), grey.data(), ColorFormat::GRAY, 0);
      },
      [&](quilvane::Vio &vio, double t) {
        vio.addFrameMonoFeatures(t, WIDTH, HEIGHT, features.data(), features.size(), 0);
      },
      [&](quilvane::Vio &vio, double t) {
        vio.addFrameMonoFeaturesDepth(t, WIDTH, HEIGHT, features.data(), features.size(),
                                      depthBytes, 0.001, ColorFormat::GRAY16, 0);
      },
      [&](quilvane::Vio &vio, double t) {
        vio.addFrameRgbd(t, WIDTH, HEIGHT, rgb.data(), depthBytes, ColorFormat::RGB,
                         ColorFormat::GRAY16, 0.001, 0);
      },
  };
  const int count = sizeof(kinds) / sizeof(kinds[0]);
  for (bool useStereo : {true, false}) {
    // A new engine for each first kind and each setting, as the first accepted frame settles the
    // kind for good.
    for (int first = 0; first < count; ++first) {
      auto vio = buildEngine(outputEveryFrameYaml(useStereo));
      OutputCollector outputs;
      vio->setOutputCallback(outputs.callback());
      feedStill(*vio, 0.3, [&](double t, int i) {
        kinds[first](*vio, t);
        // By the third frame the engine has accepted its own kind twice before and once just now.
        // The others are then tried in between, and the remaining frames of the first kind must
        // still go through without an exception.
        if (i != 2) return;
        for (int other = 0; other < count; ++other) {
          // Without useStereo, mono frames and pairs of pixels, and features with or without
          // depth, are one kind each.
          const bool sameKind =
              other == first || (!useStereo && other / 2 == first / 2 && other < 4 && first < 4);
          // For example, without useStereo and with first = 0, kind 1 is skipped since 1 / 2 == 0
          // / 2, while kinds 2, 3 and 4 must throw. With useStereo just the kind itself is
          // skipped.
          if (sameKind) continue;
          // A little later than the frame just accepted, so that the time is not a reason for the
          // refusal.
          EXPECT_THROW(kinds[other](*vio, t + 0.01), std::invalid_argument)
              << "useStereo " << useStereo << ", kind " << other << " after kind " << first;
        }
      });
      EXPECT_GT(outputs.count(), 0u) << "useStereo " << useStereo << ", kind " << first;
    }
  }
}

// The second camera that depth makes has no images of its own: independent stereo flow cannot
// track it, neither when set at build nor when set later.
TEST(EngineInputs, IndependentStereoFlowNeedsStereoPairsOfPixels) {
  const std::vector<std::uint16_t> depth(WIDTH * HEIGHT, 2000);
  const auto *depthBytes = reinterpret_cast<const std::uint8_t *>(depth.data());
  const std::vector<quilvane::MonocularFeature> features = gridFeatures(100);
  // Building succeeds, as the engine cannot know yet which frames will come; the conflict shows at
  // the first frame with depth.
  auto independent =
      buildEngine(outputEveryFrameYaml(true) + "independentStereoOpticalFlow: true\n");
  EXPECT_THROW(
      independent->addFrameMonoFeaturesDepth(0, WIDTH, HEIGHT, features.data(), features.size(),
                                             depthBytes, 0.001, ColorFormat::GRAY16, 0),
      std::invalid_argument);
  const std::vector<std::uint8_t> frame = texturedFrame(1);
  // A pair of pixels is what this setting needs. It is taken after the refusal, so the refused
  // depth frame did not settle the engine's kind.
  independent->addFrameStereoData(0, WIDTH, HEIGHT, frame.data(), frame.data(), ColorFormat::GRAY,
                                  0);

  // The other order: frames with depth are already in use when the setting is asked for, so now
  // the setting is refused and not the frame.
  auto withDepth = buildEngine(outputEveryFrameYaml(true));
  withDepth->addFrameMonoFeaturesDepth(0, WIDTH, HEIGHT, features.data(), features.size(),
                                       depthBytes, 0.001, ColorFormat::GRAY16, 0);
  EXPECT_THROW(engineOf(*withDepth).setParameterString("independentStereoOpticalFlow true"),
               std::invalid_argument);
  // The refused setting must not be stored either: a value left at true would contradict the
  // frames the engine is tracking.
  EXPECT_FALSE(engineOf(*withDepth).getParameters().tracker.independentStereoOpticalFlow);
}

TEST(EngineInputs, FeaturesBeyondMaxTracksAreCutWithOneWarningPerFrame) {
  // 250 features against a limit of 200 leave 50 too many in each frame.
  auto vio = buildEngine(outputEveryFrameYaml(false) + "maxTracks: 200\n");
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  const std::vector<quilvane::MonocularFeature> features = gridFeatures(250);
  // Capturing starts before the feeding, since the warning is written while frames are taken.
  // GetCapturedStderr both returns the text and ends the capture.
  testing::internal::CaptureStderr();
  feedStill(*vio, 0.2, [&](double t, int) {
    vio->addFrameMonoFeatures(t, WIDTH, HEIGHT, features.data(), features.size(), 0);
  });
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_THAT(warnings, HasSubstr("Quilvane WARN: nFeatures (250) > maxTracks\n"));
  // Cutting the surplus must not cost the frame: the features that are left still give outputs.
  EXPECT_GT(frameOutputs(outputs), 0);
}

// Another tracker may report positions far outside the frame; a track that leaves for one frame
// has a pixel path beyond any int, which once overflowed its track score (found by fuzzing).
TEST(EngineInputs, FeaturesFarOutsideTheFrameKeepTheOutputsFinite) {
  auto vio = buildEngine(outputEveryFrameYaml(false));
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  // One second, long enough for the stray feature to leave and come back several times.
  feedStill(*vio, 1.0, [&](double t, int frame) {
    // Few features, so that the outlier rejection keeps the stray one.
    std::vector<quilvane::MonocularFeature> features = gridFeatures(5);
    // A slow drift of 0.2 pixels a frame gives the tracks some motion although the IMU rests.
    for (quilvane::MonocularFeature &feature : features) feature.x += 0.2f * frame;
    // Frames 2, 6, 10 and so on throw the first feature far out, and the frame after brings it
    // back, so its track holds both a huge step out and one back. The value is finite as a float,
    // but its square, about 2.9e50, is not, and it is far beyond the range of an int.
    if (frame % 4 == 2) features[0].y = -1.7e25f;
    vio->addFrameMonoFeatures(t, WIDTH, HEIGHT, features.data(), features.size(), 0);
  });
  ASSERT_GT(frameOutputs(outputs), 0);
  // Outputs from before the first stray position are checked too. A NaN or an infinity in the
  // filter's state would spread to the poses, where isfinite finds it.
  for (const auto &output : outputs.all()) {
    const quilvane::Pose &pose = output->pose;
    EXPECT_TRUE(std::isfinite(pose.position.x) && std::isfinite(pose.position.y) &&
                std::isfinite(pose.position.z) && std::isfinite(pose.orientation.w));
  }
}

// The first gyroscope sample is NaN, so the filter has no clock yet when the frame riding on it
// comes; that once stopped the process (found by fuzzing). The frame is dropped instead.
TEST(EngineInputs, AFrameBeforeTheFirstUsableImuSampleIsDropped) {
  auto vio = buildEngine(outputEveryFrameYaml(false));
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  const std::vector<quilvane::MonocularFeature> features = gridFeatures(20);
  // Given before the IMU samples of the same time, so the frame is waiting when the NaN sample
  // arrives. The accelerometer sample is good; just the gyroscope's is unusable.
  vio->addFrameMonoFeatures(0.01, WIDTH, HEIGHT, features.data(), features.size(), 0);
  vio->addAcc(0.01, {0.0, 0.0, 9.81});
  vio->addGyro(0.01, {std::nan(""), 0.0, 0.0});
  // Good samples follow from one IMU period later, with a frame at each tenth: 10 frames in 100
  // samples. Each frame is again given before the sample of its time.
  for (int i = 1; i <= 100; ++i) {
    const double t = 0.01 + i / IMU_RATE;
    if (i % 10 == 0) {
      vio->addFrameMonoFeatures(t, WIDTH, HEIGHT, features.data(), features.size(), 0);
    }
    addStillImu(*vio, t);
  }
  // The dropped frame must not block the engine: with usable samples the later frames give
  // outputs.
  EXPECT_GT(frameOutputs(outputs), 0);
}

TEST(EngineInputs, GnssFixesGoToTheGpsHistory) {
  auto vio = buildEngine(outputEveryFrameYaml(false));
  api::InternalAPI &engine = engineOf(*vio);
  const int gps = static_cast<int>(api::PoseHistory::GPS);
  // The first fix becomes the origin of the local frame, so its position comes out as exactly 0,
  // its altitude of 10 m included. The covariance is in squared metres: 4 and 9 stand for
  // deviations of 2 m and 3 m.
  vio->addGnss(1.0, {60.0, 24.0, 10.0}, {{{4, 0, 0}, {0, 4, 0}, {0, 0, 9}}});
  std::vector<quilvane::Pose> history = engine.getPoseHistory(gps);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].time, 1.0);
  EXPECT_EQ(history[0].position.x, 0.0);
  EXPECT_EQ(history[0].position.z, 0.0);
  // A fix tells nothing of the orientation: w is 0, where an identity rotation would have 1.
  EXPECT_EQ(history[0].orientation.w, 0.0);

  engine.addGnssJson(
      R"({"time": 2.0, "gps": {"latitude": 60.001, "longitude": 24.0, "altitude": 12.0, "accuracy": 2.0}})");
  // This line has no time. It is passed over without an exception and adds nothing, which is why
  // the history below has 2 entries and not 3.
  engine.addGnssJson(
      R"({"gps": {"latitude": 61.0, "longitude": 24.0, "altitude": 0.0, "accuracy": 1}})");
  history = engine.getPoseHistory(gps);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].time, 2.0);
  // 0.001 degrees north of the origin, at about 111.13 km per degree of latitude, is 111.13 m
  // along y. The altitude is relative too: 12 - 10 = 2 m.
  EXPECT_NEAR(history[1].position.y, 111.13295277777778, 1e-6);
  EXPECT_NEAR(history[1].position.z, 2.0, 1e-12);

  // Text that is not complete JSON, and a position without longitude and altitude, do throw,
  // unlike the line without a time. Neither may add an entry before it throws, which the size at
  // the end checks.
  EXPECT_THROW(engine.addGnssJson("{\"time\": "), std::invalid_argument);
  EXPECT_THROW(engine.addGnssJson(R"({"time": 3, "gps": {"latitude": 60}})"),
               std::invalid_argument);
  EXPECT_EQ(engine.getPoseHistory(gps).size(), 2u);
}

TEST(EngineInputs, PoseHistories) {
  auto vio = buildEngine(outputEveryFrameYaml(false));
  api::InternalAPI &engine = engineOf(*vio);
  const auto historyOf = [&](api::PoseHistory kind) {
    return engine.getPoseHistory(static_cast<int>(kind));
  };
  // Asking for a history that was never set gives an empty list, not an exception.
  EXPECT_TRUE(historyOf(api::PoseHistory::GROUND_TRUTH).empty());

  quilvane::Pose pose;
  pose.time = 4.0;
  pose.position = {1, 2, 3};
  engine.setPoseHistory(api::PoseHistory::GROUND_TRUTH, {pose});
  EXPECT_EQ(historyOf(api::PoseHistory::GROUND_TRUTH)[0].position.y, 2.0);
  // Poses from this source are turned to other axes on the way in: (x, y, z) becomes (x, -z, y),
  // so (1, 2, 3) is stored as (1, -3, 2). GROUND_TRUTH above keeps y = 2 as given.
  engine.setPoseHistory(api::PoseHistory::EXTERNAL_CAMERA_A, {pose});
  const quilvane::Vector3d converted = historyOf(api::PoseHistory::EXTERNAL_CAMERA_A)[0].position;
  EXPECT_EQ(converted.x, 1.0);
  EXPECT_EQ(converted.y, -3.0);
  EXPECT_EQ(converted.z, 2.0);

  engine.addExternalPose(pose);
  // The single-pose call for camera B turns the axes in the same way, so y is -3 again;
  // addExternalPose goes to a history of its own.
  engine.addExternalCameraPoseB(pose);
  EXPECT_EQ(historyOf(api::PoseHistory::EXTERNAL).size(), 1u);
  EXPECT_EQ(historyOf(api::PoseHistory::EXTERNAL_CAMERA_B)[0].position.y, -3.0);

  const api::GnssHistoryEntry fix{{60.0, 24.0, 0.0}, 1.0, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}};
  engine.setGnssHistory(api::PoseHistory::EXTERNAL, {fix});
  // Still one entry, so the list given is not appended to the pose added above.
  EXPECT_EQ(historyOf(api::PoseHistory::EXTERNAL).size(), 1u);
  // Two equal fixes both stay, as entries are not merged. Setting an empty list afterwards clears
  // the history.
  engine.setGnssHistory(api::PoseHistory::RTK_GPS, {fix, fix});
  EXPECT_EQ(historyOf(api::PoseHistory::RTK_GPS).size(), 2u);
  engine.setGnssHistory(api::PoseHistory::RTK_GPS, {});
  EXPECT_TRUE(historyOf(api::PoseHistory::RTK_GPS).empty());

  // A fix with no place, or at no time, has nothing to show.
  api::GnssHistoryEntry offTheGlobe = fix, timeless = fix;
  // Latitudes end at 90 degrees, so 95 names no place on the globe.
  offTheGlobe.coordinates.latitude = 95.0;
  timeless.time = std::numeric_limits<double>::quiet_NaN();
  // Captured to keep the test's output free of whatever is logged here; the text is not checked.
  testing::internal::CaptureStderr();
  // The good fix stands between the two bad ones: passing over the first must not stop the list,
  // and the last must not undo what was kept. The time 1.0 below tells that the right one stayed.
  engine.setGnssHistory(api::PoseHistory::RTK_GPS, {offTheGlobe, fix, timeless});
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(historyOf(api::PoseHistory::RTK_GPS).size(), 1u);
  EXPECT_EQ(historyOf(api::PoseHistory::RTK_GPS)[0].time, 1.0);
}

// The first GNSS fix taken becomes the origin of the local frame that all later fusion uses. A
// history entry at no time and calls refused from the output callback do not set it: the next
// good fix becomes the origin.
TEST(EngineInputs, RefusedGnssInputsLeaveTheOriginUnset) {
  const quilvane::Matrix3d covariance = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  // One degree away from the later good fix in both latitude and longitude. Had it become the
  // origin, that fix would come out more than 100 km from zero, so the zeros checked at the end
  // rule it out.
  const api::GnssHistoryEntry elsewhere{{61.0, 25.0, 0.0}, 1.0, covariance};
  const std::string elsewhereLine =
      R"({"time": 1.0, "gps": {"latitude": 61.0, "longitude": 25.0, "altitude": 0.0, "accuracy": 1.0}})";
  const struct {
    const char *name;
    // Does the refused input on the engine it is given, with its own checks that the input had no
    // effect or was refused.
    std::function<void(quilvane::Vio &, api::InternalAPI &)> refusedInput;
  } cases[] = {
      {"a history entry at no time",
       [&](quilvane::Vio &, api::InternalAPI &engine) {
         api::GnssHistoryEntry timeless = elsewhere;
         timeless.time = std::numeric_limits<double>::quiet_NaN();
         // A different history from the one read at the end: an entry that is passed over must not
         // set the origin by way of any history.
         engine.setGnssHistory(api::PoseHistory::RTK_GPS, {timeless});
         EXPECT_TRUE(engine.getPoseHistory(static_cast<int>(api::PoseHistory::RTK_GPS)).empty());
       }},
      {"GNSS inputs from the output callback",
       [&](quilvane::Vio &vio, api::InternalAPI &engine) {
         std::vector<std::string> refusals;
         vio.setOutputCallback([&](std::shared_ptr<const quilvane::VioOutput>) {
           // The calls are tried at the first output and not again, once their refusals are
           // stored.
           if (!refusals.empty()) return;
           refusals = refusalsOf({
               [&] { engine.setGnssHistory(api::PoseHistory::GPS, {elsewhere}); },
               [&] { vio.addGnss(1.0, elsewhere.coordinates, covariance); },
               [&] { engine.addGnssJson(elsewhereLine); },
           });
         });
         feedFeatureFrames(vio, 0.1);
         // The callback refers to the local refusals, so it is removed before they go out of
         // scope.
         vio.setOutputCallback(nullptr);
         // Also fails when no output came at all and the calls were never tried. An ASSERT in a
         // lambda leaves just the lambda; the steps after refusedInput still run.
         ASSERT_EQ(refusals.size(), 3u);
         for (const std::string &refusal : refusals) {
           EXPECT_THAT(refusal, HasSubstr("called from the output callback"));
         }
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine for each case, because an origin once set would hide what the next case does.
    auto vio = buildEngine(outputEveryFrameYaml(false));
    api::InternalAPI &engine = engineOf(*vio);
    c.refusedInput(*vio, engine);
    vio->addGnss(2.0, {60.0, 24.0, 10.0}, covariance);
    const std::vector<quilvane::Pose> history =
        engine.getPoseHistory(static_cast<int>(api::PoseHistory::GPS));
    // A single entry shows that none of the refused fixes reached this history, and its zero
    // position shows that the good fix itself became the origin.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].position.x, 0.0);
    EXPECT_EQ(history[0].position.y, 0.0);
    EXPECT_EQ(history[0].position.z, 0.0);
  }
}

TEST(EngineInputs, OutputsCarryTheOurHistoryAndCameras) {
  auto vio = buildEngine(outputEveryFrameYaml(true));
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  const std::vector<std::uint8_t> frame = texturedFrame(1);
  feedStill(*vio, 0.5, [&](double t, int) {
    vio->addFrameStereoData(t, WIDTH, HEIGHT, frame.data(), frame.data(), ColorFormat::GRAY, 0);
  });
  ASSERT_GT(outputs.count(), 2u);
  // Refers to an output that the collector holds, so the collector has to outlive it.
  const auto &last = dynamic_cast<const api::InternalAPI::Output &>(*outputs.all().back());
  // The history that comes with an output holds one pose for each output so far and ends with the
  // output's own, so at the last one its size equals the number of outputs.
  EXPECT_EQ(last.poseHistories.at(api::PoseHistory::OUR).size(), outputs.count());
  EXPECT_EQ(last.poseHistories.at(api::PoseHistory::OUR).back().time, last.pose.time);
  // Camera 1 sits 10 cm from the IMU.
  const quilvane::CameraPose second = last.getCameraPose(1);
  // A distance stays the same however the rig is turned, so the check needs no knowledge of the
  // estimated orientation. The narrow tolerance fits an offset taken from the calibration, not an
  // estimated one.
  const double dx = second.pose.position.x - last.pose.position.x,
               dy = second.pose.position.y - last.pose.position.y,
               dz = second.pose.position.z - last.pose.position.z;
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 0.1, 1e-9);
  ASSERT_NE(second.camera, nullptr);
  EXPECT_EQ(second.camera->getIntrinsicMatrix()[0][0], 250.0);
  // The rig has cameras 0 and 1, so 2 is the first index beyond it.
  EXPECT_THROW(last.getCameraPose(2), std::out_of_range);
}

// Calibrated for frames twice as large and scaled to the frames: both cameras report the scaled
// intrinsics, also camera 1 of pairs tracked without useStereo.
TEST(EngineInputs, ScaledCalibrationScalesBothCamerasWithOrWithoutStereo) {
  const std::string calibration = R"({"cameras": [
    {"model": "pinhole", "focalLengthX": 500, "focalLengthY": 500, "principalPointX": 320,
     "principalPointY": 240, "imageWidth": 640, "imageHeight": 480,
     "imuToCamera": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]},
    {"model": "pinhole", "focalLengthX": 500, "focalLengthY": 500, "principalPointX": 320,
     "principalPointY": 240, "imageWidth": 640, "imageHeight": 480,
     "imuToCamera": [[1, 0, 0, -0.1], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]}]})";
  const std::vector<std::uint8_t> frame = texturedFrame(1);
  for (const bool useStereo : {true, false}) {
    SCOPED_TRACE(useStereo ? "useStereo" : "without useStereo");
    // Built directly, since buildEngine passes the calibration on unscaled.
    auto vio = quilvane::Vio::builder()
                   .setCalibrationJSONScaled(calibration, WIDTH, HEIGHT)
                   .setConfigurationYAML(outputEveryFrameYaml(useStereo))
                   .build();
    OutputCollector outputs;
    vio->setOutputCallback(outputs.callback());
    feedStill(*vio, 0.2, [&](double t, int) {
      // Pairs are given in both configurations; without useStereo the first image is tracked
      // alone, yet camera 1 must still report a model.
      vio->addFrameStereoData(t, WIDTH, HEIGHT, frame.data(), frame.data(), ColorFormat::GRAY, 0);
    });
    ASSERT_GT(outputs.count(), 0u);
    for (int camera : {0, 1}) {
      const std::shared_ptr<const quilvane::Camera> model =
          outputs.all().back()->getCameraPose(camera).camera;
      ASSERT_NE(model, nullptr) << camera;
      const quilvane::Matrix3d intrinsic = model->getIntrinsicMatrix();
      // The scale is 320 / 640 = 0.5, so 500 becomes 250, and the principal point (320, 240)
      // becomes (160, 120). Halving is exact in binary, so equality can be asked for.
      EXPECT_EQ(intrinsic[0][0], 250.0) << camera;
      EXPECT_EQ(intrinsic[1][1], 250.0) << camera;
      EXPECT_EQ(intrinsic[0][2], 160.0) << camera;
      EXPECT_EQ(intrinsic[1][2], 120.0) << camera;
    }
  }
}

}  // namespace
