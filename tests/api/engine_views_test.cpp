/*
 * Runs engines on frames of a rig at rest and checks the pictures that their views make. A test
 * builds an engine from YAML, usually collects its outputs through a callback, and feeds it camera
 * pictures, bitmaps or ready-made features. The public output is then cast to its internal type to
 * reach the picture and feature pixels it carries. Order matters: a view has to be created before
 * the frames whose outputs are to carry pictures, and the trajectory switches work only once the
 * renderer exists.
 */
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "api/engine_fixtures.hpp"
#include "api/internal/output.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "quilvane/bitmap.hpp"
#include "quilvane/visualization.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace {

using namespace enginetest;
using quilvane::ColorFormat;

std::unique_ptr<quilvane::Vio> buildEngine(const std::string &yaml) {
  return quilvane::Vio::builder()
      .setCalibrationJSON(stereoCalibration())
      .setConfigurationYAML(yaml)
      .build();
}

// The cast to a reference throws std::bad_cast for an output of another type, so a wrong type
// fails the test instead of passing as null. The result refers into the output and is valid only
// as long as that lives.
const api::InternalAPI::Output &internalOf(const quilvane::VioOutput &output) {
  return dynamic_cast<const api::InternalAPI::Output &>(output);
}

// The same engine is fed twice, before and after the view is created, so that only the view can
// account for the picture in the later outputs.
TEST(EngineViews, VideoVisualisationMakesTheFramesCarryTheirPictures) {
  auto vio = buildEngine(outputEveryFrameYaml(true, 2));
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  const std::vector<std::uint8_t> frame = texturedFrame(1);
  // Both cameras get the same pixels. The time is a parameter so that the second feed can shift
  // it.
  const auto addStereo = [&](double t, int) {
    vio->addFrameStereoData(t, WIDTH, HEIGHT, frame.data(), frame.data(), ColorFormat::GRAY, 0);
  };
  feedStill(*vio, 0.2, addStereo);
  outputs.waitFor(1);
  EXPECT_EQ(internalOf(*outputs.all().back()).frameVisualizationData, nullptr);

  const std::shared_ptr<quilvane::Visualization> video = vio->createVisualization("VIDEO");
  // Counted before the second feed, so that the outputs already collected, which carry no picture,
  // cannot satisfy the wait for three more.
  const std::size_t before = outputs.count();
  // The shift by 0.2, the length of the first feed, makes the frame times carry on from there: a
  // frame at 0.1 is given as 0.3.
  feedStill(*vio, 0.4, [&](double t, int index) { addStereo(t + 0.2, index); });
  outputs.waitFor(before + 3);
  // Holding the output keeps it alive while the record below refers into it.
  const std::shared_ptr<const quilvane::VioOutput> latest = outputs.all().back();
  const auto &record = internalOf(*latest).frameVisualizationData;
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->image, nullptr);
  EXPECT_FALSE(record->featurePixels.empty());

  video->update(latest);
  const std::unique_ptr<quilvane::Bitmap> bitmap = video->createDefaultBitmap();
  video->visualize(*bitmap);
  // countNonZero takes a single channel only, so reshape(1) lays the colour channels side by side
  // first.
  EXPECT_GT(cv::countNonZero(bitmap->asOpenCV().reshape(1)), 0);
}

TEST(EngineViews, PoseAndCovariancePictures) {
  auto vio = buildEngine(outputEveryFrameYaml(false, 2));
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  const std::vector<quilvane::MonocularFeature> features = gridFeatures(100);
  feedStill(*vio, 0.5, [&](double t, int) {
    vio->addFrameMonoFeatures(t, WIDTH, HEIGHT, features.data(), features.size(), 0);
  });
  outputs.waitFor(3);

  const auto pose = vio->createVisualization("POSE");
  pose->update(outputs.all().back());
  const auto map = quilvane::Bitmap::create(200, 150, ColorFormat::RGBA);
  // Nothing is expected of the pixels: this step passes if drawing does not throw.
  pose->visualize(*map);

  cv::Mat correlation, magnitudes;
  engineOf(*vio).visualizeKfCorrelation(correlation);
  engineOf(*vio).visualizeCovarianceMagnitudes(magnitudes);
  EXPECT_EQ(correlation.type(), CV_32FC1);
  EXPECT_GE(correlation.cols, 470);
  EXPECT_EQ(magnitudes.size(), correlation.size());
  const auto kf = vio->createVisualization("KF_CORRELATION");
  const auto gray = quilvane::Bitmap::create(100, 100, ColorFormat::GRAY);
  kf->visualize(*gray);
}

// Names are matched by case: "VIDEO" is accepted elsewhere, "video" is not.
TEST(EngineViews, UnknownNamesAreRefused) {
  auto vio = buildEngine(outputEveryFrameYaml(false));
  EXPECT_THROW(vio->createVisualization("video"), std::invalid_argument);
  EXPECT_THROW(vio->createVisualization("AR"), std::invalid_argument);
}

// With rectification the odometry sees the rectified image, and so does the frame view: here the
// calibrated principal point lies 10 pixels left of and 6 below the centre, where the rectified
// camera has it, so the rectified picture is the input moved by (10, -6).
TEST(EngineViews, RectifiedFramesAreShownAsTheOdometrySeesThem) {
  // With equal focal lengths, no distortion and an identity rotation, rectifying only moves the
  // picture. The centre of 320 x 240 is (160, 120), which gives the shift 160 - 150 = 10 and 120 -
  // 126 = -6.
  const std::string calibration = R"({"cameras": [
    {"model": "pinhole", "focalLengthX": 250, "focalLengthY": 250, "principalPointX": 150,
     "principalPointY": 126, "distortionCoefficients": [0, 0, 0], "imageWidth": 320,
     "imageHeight": 240,
     "imuToCamera": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]}]})";
  for (const bool rectified : {false, true}) {
    SCOPED_TRACE(rectified ? "rectified" : "as given");
    auto vio = quilvane::Vio::builder()
                   .setCalibrationJSON(calibration)
                   .setConfigurationYAML(outputEveryFrameYaml(false) + "useRectification: " +
                                         (rectified ? "true" : "false") + "\n")
                   .build();
    OutputCollector outputs;
    vio->setOutputCallback(outputs.callback());
    const auto video = vio->createVisualization("VIDEO");
    const std::vector<std::uint8_t> frame = texturedFrame(1);
    feedStill(*vio, 0.2, [&](double t, int) {
      vio->addFrameMonoData(t, WIDTH, HEIGHT, frame.data(), ColorFormat::GRAY, 0);
    });
    // Stops here when no output came, since back() of an empty list is undefined.
    ASSERT_GT(outputs.count(), 0u);
    const auto &record = internalOf(*outputs.all().back()).frameVisualizationData;
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->image, nullptr);
    const cv::Mat shown = accelerated::opencv::ref(*record->image);
    ASSERT_EQ(shown.size(), cv::Size(WIDTH, HEIGHT));
    // Wraps the input without copying it. cv::Mat wants a non-const pointer, but the pixels are
    // only read.
    const cv::Mat input(HEIGHT, WIDTH, CV_8UC1, const_cast<std::uint8_t *>(frame.data()));
    const int dx = rectified ? 10 : 0, dy = rectified ? -6 : 0;
    int largestDifference = 0;
    // The border of 20 keeps the shifted reads inside the input: y goes up to 219 and reads row
    // 225, x starts at 20 and reads column 10.
    for (int y = 20; y < HEIGHT - 20; ++y) {
      for (int x = 20; x < WIDTH - 20; ++x) {
        // Looks back along the shift: shown pixel (160, 120) is compared with input pixel (150,
        // 126). The input is gray, so one colour channel is enough.
        const int difference = std::abs(int(shown.at<cv::Vec4b>(y, x)[0]) -
                                        int(input.at<std::uint8_t>(y - dy, x - dx)));
        largestDifference = std::max(largestDifference, difference);
      }
    }
    EXPECT_LE(largestDifference, 1);
  }
}

// The renderer takes the size of the first frame it shows, or 320 x 200 when the host asked for
// it first; a feature frame without depth is shown on a black picture of that size.
TEST(EngineViews, RendererIsMadeForTheFirstFrameOrAtTheRequestedSize) {
  const std::vector<quilvane::MonocularFeature> features = gridFeatures(100);
  for (const bool requestedFirst : {false, true}) {
    auto vio = buildEngine(outputEveryFrameYaml(false));
    OutputCollector outputs;
    vio->setOutputCallback(outputs.callback());
    // Called for its effect alone, and before any frame, as the first frame shown would otherwise
    // set the size.
    if (requestedFirst) engineOf(*vio).getViewRenderer();
    const auto video = vio->createVisualization("VIDEO");
    feedStill(*vio, 0.2, [&](double t, int) {
      vio->addFrameMonoFeatures(t, WIDTH, HEIGHT, features.data(), features.size(), 0);
    });
    ASSERT_GT(outputs.count(), 0u);
    const auto &record = internalOf(*outputs.all().back()).frameVisualizationData;
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->image, nullptr);
    EXPECT_EQ(record->image->width, requestedFirst ? 320 : WIDTH);
    // The frames are 320 wide as well, so it is the height, 200 against 240, that tells the two
    // cases apart.
    EXPECT_EQ(record->image->height, requestedFirst ? 200 : HEIGHT);
    EXPECT_EQ(record->featurePixels.size(), features.size());
  }
}

// Before the renderer exists even the queries throw. Afterwards a trajectory starts enabled, and
// has no data as nothing was fed.
TEST(EngineViews, TrajectorySwitchesNeedTheRenderer) {
  auto vio = buildEngine(outputEveryFrameYaml(false));
  api::InternalAPI &engine = engineOf(*vio);
  EXPECT_THROW(engine.setTrajectoryEnabled(api::PoseHistory::GPS, false), std::logic_error);
  EXPECT_THROW(engine.isTrajectoryEnabled(api::PoseHistory::GPS), std::logic_error);
  EXPECT_THROW(engine.trajectoryHasData(api::PoseHistory::GPS), std::logic_error);
  engine.getViewRenderer();
  EXPECT_TRUE(engine.isTrajectoryEnabled(api::PoseHistory::GPS));
  engine.setTrajectoryEnabled(api::PoseHistory::GPS, false);
  EXPECT_FALSE(engine.isTrajectoryEnabled(api::PoseHistory::GPS));
  EXPECT_FALSE(engine.trajectoryHasData(api::PoseHistory::GPS));
}

TEST(EngineViews, BitmapFrames) {
  auto vio = buildEngine(outputEveryFrameYaml(true));
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  std::vector<std::uint8_t> pixels = texturedFrame(3);
  const auto left =
      quilvane::Bitmap::createReference(WIDTH, HEIGHT, ColorFormat::RGB, pixels.data());
  feedStill(*vio, 0.3, [&](double t, int) { vio->addFrameStereo(t, *left, *left, 0); });
  EXPECT_GT(outputs.count(), 0u);

  const auto gray = quilvane::Bitmap::create(WIDTH, HEIGHT, ColorFormat::GRAY);
  // Each of the two differs from the left bitmap in one respect, gray in format and small in
  // width, so each refusal has a single cause.
  const auto small = quilvane::Bitmap::create(WIDTH / 2, HEIGHT, ColorFormat::RGB);
  EXPECT_THROW(vio->addFrameStereo(1.0, *left, *gray, 0), std::invalid_argument);
  EXPECT_THROW(vio->addFrameStereo(1.0, *left, *small, 0), std::invalid_argument);

  auto mono = buildEngine(outputEveryFrameYaml(false));
  OutputCollector monoOutputs;
  mono->setOutputCallback(monoOutputs.callback());
  feedStill(*mono, 0.3, [&](double t, int) { mono->addFrameMono(t, *gray, 0); });
  EXPECT_GT(monoOutputs.count(), 0u);
}

TEST(EngineViews, TeardownWithTheViewsOn) {
  auto vio = buildEngine(outputEveryFrameYaml(false));
  const auto video = vio->createVisualization("VIDEO");
  const std::vector<std::uint8_t> frame = texturedFrame(1);
  feedStill(*vio, 0.2, [&](double t, int) {
    vio->addFrameMonoData(t, WIDTH, HEIGHT, frame.data(), ColorFormat::GRAY, 0);
  });
  engineOf(*vio).destroyOpenGl();
  // Capturing starts after the teardown, so the exact comparison covers just what the late frame
  // prints: it is dropped with one warning, not an exception.
  testing::internal::CaptureStderr();
  vio->addFrameMonoData(1.0, WIDTH, HEIGHT, frame.data(), ColorFormat::GRAY, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: ignoring frame after visual destroy\n");
}

}  // namespace
