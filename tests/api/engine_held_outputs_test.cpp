// A host may keep every output it is given. With the VIDEO view on, each output's frame record
// keeps the frame's picture (a colour copy, or a stereo or depth composite) and its tracker
// images, and with them pooled grey or undistorted images, pyramids, disparities, depth copies
// and point clouds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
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

// Enough frames for a hundred held outputs and the frames the engine holds itself.
constexpr double SECONDS = 5.6;
constexpr std::size_t MIN_OUTPUTS = 105;
constexpr double STEREO_SHIFT = 4.0;
// Frames of half the calibrated size.
constexpr int FRAME_WIDTH = WIDTH / 2;
constexpr int FRAME_HEIGHT = HEIGHT / 2;

// A texture that sways by half a pixel per frame, back and forth; its frames are made once.
class SwayingTexture {
 public:
  SwayingTexture(int channels, double offset) {
    for (int phase = 0; phase < PHASES; ++phase) {
      frames.push_back(texturedFrame(channels, offset + 0.5 * phase, FRAME_WIDTH, FRAME_HEIGHT));
    }
  }
  const std::uint8_t *frame(int index) const {
    const int step = index % (2 * PHASES - 2);
    return frames[step < PHASES ? step : 2 * PHASES - 2 - step].data();
  }

 private:
  static constexpr int PHASES = 10;
  std::vector<std::vector<std::uint8_t>> frames;
};

using AddFrame = std::function<void(quilvane::Vio &, double, int)>;

// The pools of one kind of item that the held outputs fill, as their warning names the items.
struct FilledPools {
  const char *items;
  int pools;
};

struct HeldOutputsCase {
  const char *name;
  std::string yaml;
  AddFrame addFrame;
  std::vector<FilledPools> filled;
};

void PrintTo(const HeldOutputsCase &c, std::ostream *out) {
  *out << c.name;
}

// A digest of a picture's bytes: equal pictures, byte for byte, have equal digests, and a
// picture that differs anywhere all but surely does not.
std::string digestOf(const cv::Mat &picture) {
  std::size_t hash = 0;
  const std::size_t rowBytes = picture.cols * picture.elemSize();
  for (int row = 0; row < picture.rows; ++row) {
    hash = hash * 31 +
           std::hash<std::string_view>()(std::string_view(picture.ptr<char>(row), rowBytes));
  }
  char text[64];
  std::snprintf(text, sizeof(text), "%dx%dx%d %016zx", picture.cols, picture.rows,
                picture.channels(), hash);
  return text;
}

// Everything an output tells, exactly: its JSON (with the extras), its point cloud and the
// picture of its frame record (the colour copy, or the composite, the frame view draws on).
std::string valuesOf(const quilvane::VioOutput &output) {
  std::string values = output.asJson();
  char point[160];
  for (const quilvane::VioOutput::PointCloudPoint &p : output.pointCloud) {
    std::snprintf(point, sizeof(point), "\n%d %a %a %a %d", p.id, p.position.x, p.position.y,
                  p.position.z, p.status);
    values += point;
  }
  const auto &record =
      dynamic_cast<const api::InternalAPI::Output &>(output).frameVisualizationData;
  values += "\npicture ";
  values += record && record->image ? digestOf(accelerated::opencv::ref(*record->image)) : "none";
  return values;
}

struct EngineRun {
  // The values of each output when it arrived.
  std::vector<std::string> outputs;
  // The VIDEO view of each output when it arrived.
  std::vector<std::string> views;
  std::string warnings;
};

// The case's frames with the VIDEO view on, each output held until the end or let go at once.
// A held output keeps the values it arrived with.
EngineRun run(const HeldOutputsCase &c, bool holdOutputs) {
  auto vio = quilvane::Vio::builder()
                 .setCalibrationJSONScaled(stereoCalibration(), FRAME_WIDTH, FRAME_HEIGHT)
                 .setConfigurationYAML(c.yaml)
                 .build();
  const auto video = vio->createVisualization("VIDEO");
  std::unique_ptr<quilvane::Bitmap> view;
  std::vector<std::shared_ptr<const quilvane::VioOutput>> held;
  EngineRun result;
  vio->setOutputCallback([&](std::shared_ptr<const quilvane::VioOutput> output) {
    if (holdOutputs) held.push_back(output);
    result.outputs.push_back(valuesOf(*output));
    // Drawn as a host would, into a bitmap of the frames' shape (known from the first frame on).
    video->update(output);
    if (!view) view = video->createDefaultBitmap();
    video->visualize(*view);
    result.views.push_back(digestOf(view->asOpenCV()));
  });
  testing::internal::CaptureStderr();
  feedStill(*vio, SECONDS, [&](double t, int frame) { c.addFrame(*vio, t, frame); });
  result.warnings = testing::internal::GetCapturedStderr();
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(valuesOf(*held[i]), result.outputs[i]) << "output " << i;
  }
  return result;
}

std::vector<HeldOutputsCase> heldOutputsCases() {
  // A short trail and few tracks keep each frame cheap; the pools fill all the same.
  const std::string common = "outputJsonExtras: true\ncameraTrailLength: 6\nmaxTracks: 40\n";
  const std::string mono = outputEveryFrameYaml(false) + common;
  const std::string stereo = outputEveryFrameYaml(true) + common;
  const std::string denseDepth = "computeDenseStereoDepth: true\ncomputeStereoPointCloud: true\n";
  const auto left = std::make_shared<const SwayingTexture>(1, 0.0);
  const AddFrame monoPixels = [left](quilvane::Vio &vio, double t, int frame) {
    vio.addFrameMonoData(t, FRAME_WIDTH, FRAME_HEIGHT, left->frame(frame), ColorFormat::GRAY, 0);
  };
  const auto right = std::make_shared<const SwayingTexture>(1, STEREO_SHIFT);
  const AddFrame stereoPixels = [left, right](quilvane::Vio &vio, double t, int frame) {
    vio.addFrameStereoData(t, FRAME_WIDTH, FRAME_HEIGHT, left->frame(frame), right->frame(frame),
                           ColorFormat::GRAY, 0);
  };
  // 2 m everywhere.
  const auto depth =
      std::make_shared<const std::vector<std::uint16_t>>(FRAME_WIDTH * FRAME_HEIGHT, 2000);
  const auto *depthBytes = reinterpret_cast<const std::uint8_t *>(depth->data());
  const auto colour = std::make_shared<const SwayingTexture>(3, 0.0);
  const AddFrame colourAndDepth = [colour, depth, depthBytes](quilvane::Vio &vio, double t,
                                                              int frame) {
    vio.addFrameRgbd(t, FRAME_WIDTH, FRAME_HEIGHT, colour->frame(frame), depthBytes,
                     ColorFormat::RGB, ColorFormat::GRAY16, 0.001, 0);
  };
  const std::vector<quilvane::MonocularFeature> features = gridFeatures(48, 8);
  const AddFrame featuresAndDepth = [depth, depthBytes, features](quilvane::Vio &vio, double t,
                                                                  int) {
    vio.addFrameMonoFeaturesDepth(t, FRAME_WIDTH, FRAME_HEIGHT, features.data(), features.size(),
                                  depthBytes, 0.001, ColorFormat::GRAY16, 0);
  };
  // A frame of one camera is shown on its colour copy; a stereo pair, or depth beside a black
  // second camera, on a composite debug picture (the pair's colour copies are let go at once).
  return {
      {"MonoPixels",
       mono,
       monoPixels,
       {{"grey frame images", 1}, {"image pyramids", 1}, {"colour copies of frames", 1}}},
      {"RectifiedStereoPixelsWithDenseDepth",
       stereo + denseDepth + "useRectification: true\n",
       stereoPixels,
       {{"undistorted images of one camera", 2},
        {"image pyramids", 1},
        {"disparity images", 1},
        {"stereo point clouds", 1},
        {"debug pictures", 1}}},
      {"ColourAndDepth",
       stereo + denseDepth,
       colourAndDepth,
       {{"grey frame images", 1},
        {"image pyramids", 1},
        {"depth image copies", 1},
        {"stereo point clouds", 1},
        {"colour copies of frames", 1}}},
      {"FeaturesAndDepth",
       stereo + denseDepth,
       featuresAndDepth,
       {{"depth image copies", 1}, {"stereo point clouds", 1}, {"debug pictures", 1}}},
  };
}

class EngineHeldOutputs : public testing::TestWithParam<HeldOutputsCase> {};

// Each pool whose items the held outputs keep warns once (per camera for the undistortion,
// which has a pool per camera) and makes further items outside the pool; the outputs, their
// pictures and their VIDEO views are those of a host that lets go of each at once.
TEST_P(EngineHeldOutputs, HeldFrameRecordsNeverStopTheEngine) {
  const EngineRun held = run(GetParam(), true);
  const EngineRun released = run(GetParam(), false);
  ASSERT_GT(held.outputs.size(), MIN_OUTPUTS);
  ASSERT_EQ(held.outputs.size(), released.outputs.size());
  for (std::size_t i = 0; i < held.outputs.size(); ++i) {
    ASSERT_EQ(held.outputs[i], released.outputs[i]) << "output " << i;
    ASSERT_EQ(held.views[i], released.views[i]) << "the VIDEO view of output " << i;
  }
  const std::string unpooled = "; further ones are made unpooled\n";
  const auto fullPool = [&unpooled](const std::string &items, const std::string &heldBy) {
    return "Quilvane WARN: the 100 pooled " + items + " are all held: " + heldBy + unpooled;
  };
  int pools = 0;
  for (const FilledPools &filled : GetParam().filled) {
    const std::string warning =
        fullPool(filled.items, "held outputs keep their frame records while a VIDEO view is on");
    EXPECT_EQ(occurrences(held.warnings, warning), filled.pools) << held.warnings;
    pools += filled.pools;
  }
  // The outputs themselves, held by the host.
  EXPECT_EQ(occurrences(held.warnings, fullPool("outputs", "the host keeps them")), 1)
      << held.warnings;
  // No other pool was filled, and none without held outputs.
  EXPECT_EQ(occurrences(held.warnings, unpooled), pools + 1) << held.warnings;
  EXPECT_EQ(occurrences(released.warnings, unpooled), 0) << released.warnings;
}

INSTANTIATE_TEST_SUITE_P(FrameKinds, EngineHeldOutputs, testing::ValuesIn(heldOutputsCases()),
                         [](const testing::TestParamInfo<HeldOutputsCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
