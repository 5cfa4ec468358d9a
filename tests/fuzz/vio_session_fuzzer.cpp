// One session as hosts mix its inputs: mono and stereo pixel frames (of the calibrated size, of
// other sizes, too small ones, over a region of a larger image), externally tracked features
// with and without depth, IMU samples (sometimes not finite), GNSS fixes, triggers (also older
// than the last output) and parameter changes at run time, with times mostly in order.
//
// The first bytes choose the engine: a stereo rig of 64x48 cameras whose calibration states the
// frame size or not, used as a stereo pair or as one camera; processing on the calling thread.
//
// Oracle: an input the engine cannot use is refused with std::invalid_argument or
// std::out_of_range (a parameter text also with std::runtime_error); IMU samples are never
// refused by an exception; every output is finite and none is earlier than the one before it.
// A crash, a sanitizer report or a time-out is a finding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "api/engine.hpp"
#include "fuzz_input.hpp"
#include "quilvane/bitmap.hpp"
#include "quilvane/vio.hpp"
#include "setting_input.hpp"
#include "vio_session.hpp"

namespace {

using fuzzinput::addGnss;
using fuzzinput::consumeDouble;
using fuzzinput::sampleTime;

constexpr int WIDTH = 64;
constexpr int HEIGHT = 48;
constexpr int MAX_INPUTS = 96;

std::string calibration(bool statesSize) {
  const std::string size = statesSize ? R"("imageWidth": 64, "imageHeight": 48, )" : "";
  return R"({"cameras": [
    {"model": "pinhole", "focalLengthX": 50, "focalLengthY": 50, "principalPointX": 32,
     "principalPointY": 24, )" +
         size + R"("imuToCamera": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]},
    {"model": "pinhole", "focalLengthX": 50, "focalLengthY": 50, "principalPointX": 32,
     "principalPointY": 24, )" +
         size + R"("imuToCamera": [[1, 0, 0, -0.1], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]}],
  "imuToGnss": [0.1, 0, 0]})";
}

struct Size {
  int width;
  int height;
};

Size frameSize(FuzzedDataProvider &data) {
  switch (data.ConsumeIntegralInRange<int>(0, 15)) {
    case 0:
      return {data.ConsumeIntegralInRange<int>(-1, 30), data.ConsumeIntegralInRange<int>(-1, 30)};
    case 1:
      return {data.ConsumeIntegralInRange<int>(1, 96), data.ConsumeIntegralInRange<int>(1, 72)};
    default:
      return {WIDTH, HEIGHT};
  }
}

void addPixelFrame(quilvane::Vio &vio, FuzzedDataProvider &data, double t, int frame, bool stereo) {
  const Size size = frameSize(data);
  const std::vector<std::uint8_t> pixels =
      fuzzinput::texture(std::max(size.width, 1), std::max(size.height, 1), 0.3 * frame);
  if (stereo) {
    vio.addFrameStereoData(t, size.width, size.height, pixels.data(), pixels.data(),
                           quilvane::ColorFormat::GRAY, data.ConsumeIntegralInRange<int>(-1, 3));
  } else {
    vio.addFrameMonoData(t, size.width, size.height, pixels.data(), quilvane::ColorFormat::GRAY,
                         data.ConsumeIntegralInRange<int>(-1, 3));
  }
}

// A frame given as a bitmap over a region of a larger image, rows with a stride.
void addRegionFrame(quilvane::Vio &vio, double t, int frame) {
  cv::Mat larger(HEIGHT + 8, WIDTH + 16, CV_8UC1, cv::Scalar(0));
  const std::vector<std::uint8_t> pixels = fuzzinput::texture(WIDTH, HEIGHT, 0.3 * frame);
  cv::Mat region = larger(cv::Rect(8, 4, WIDTH, HEIGHT));
  cv::Mat(HEIGHT, WIDTH, CV_8UC1, const_cast<std::uint8_t *>(pixels.data())).copyTo(region);
  const std::unique_ptr<quilvane::Bitmap> bitmap = quilvane::Bitmap::createReference(region);
  vio.addFrameMono(t, *bitmap, 0);
}

void addFeatureFrame(quilvane::Vio &vio, FuzzedDataProvider &data, double t, int frame,
                     bool depth) {
  const Size size = frameSize(data);
  const std::vector<quilvane::MonocularFeature> features =
      fuzzinput::featureGrid(WIDTH, HEIGHT, frame);
  if (depth) {
    const std::vector<std::uint16_t> values(
        static_cast<std::size_t>(std::max(size.width, 1)) * std::max(size.height, 1), 2000);
    vio.addFrameMonoFeaturesDepth(t, size.width, size.height, features.data(), features.size(),
                                  reinterpret_cast<const std::uint8_t *>(values.data()), 0.001,
                                  quilvane::ColorFormat::GRAY16, 0);
  } else {
    vio.addFrameMonoFeatures(t, size.width, size.height, features.data(), features.size(), 0);
  }
}

// One setting of the field list with a fuzzed value, as parameter text.
void changeSetting(quilvane::Vio &vio, FuzzedDataProvider &data) {
  const fuzzinput::Key &key = fuzzinput::pickKey(data);
  // A value of parameter text has no blank and no group separator.
  std::string text;
  for (char c : fuzzinput::settingValue(data, key.kind, false)) {
    if (c != ' ' && c != ';') text += c;
  }
  if (text.empty()) text = "0";
  dynamic_cast<api::InternalAPIImplementation &>(vio).setParameterString(std::string(key.name) +
                                                                         " " + text);
}

// The parser's refusals of parameter text, the one input refused so.
bool parameterTextRefused(const std::runtime_error &error) {
  const std::string text = error.what();
  return text.rfind("unused key(s):", 0) == 0 || text.rfind("Could not parse group:", 0) == 0;
}

void step(quilvane::Vio &vio, FuzzedDataProvider &data, double &clock, int &frame) {
  switch (data.ConsumeIntegralInRange<int>(0, 15)) {
    case 0:
    case 1:
      addPixelFrame(vio, data, clock, frame++, false);
      break;
    case 2:
    case 3:
      addPixelFrame(vio, data, clock, frame++, true);
      break;
    case 4:
      addRegionFrame(vio, clock, frame++);
      break;
    case 5:
      addFeatureFrame(vio, data, clock, frame++, data.ConsumeBool());
      break;
    case 6:
      addGnss(vio, data, clock);
      break;
    case 7:
      vio.addTrigger(data.ConsumeBool() ? clock - data.ConsumeFloatingPointInRange<double>(0, 1)
                                        : sampleTime(data, clock),
                     data.ConsumeIntegralInRange<int>(-1, 3));
      break;
    case 8:
      if (data.ConsumeIntegralInRange<int>(0, 3) == 0) changeSetting(vio, data);
      break;
    default: {
      const int samples = data.ConsumeIntegralInRange<int>(1, 8);
      // IMU samples are never refused by throwing.
      try {
        for (int k = 0; k < samples; ++k) fuzzinput::addImu(vio, data, clock);
      } catch (const std::exception &error) {
        std::fprintf(stderr, "IMU sample refused: %s\n", error.what());
        fuzzinput::finding("an IMU sample raised an exception");
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const bool statesSize = data.ConsumeBool();
  const bool stereo = data.ConsumeBool();
  fuzzinput::OutputOracle oracle;
  const std::unique_ptr<quilvane::Vio> vio =
      quilvane::Vio::builder()
          .setCalibrationJSON(calibration(statesSize))
          .setConfigurationYAML(std::string(fuzzinput::SMALL_ENGINE) +
                                "useStereo: " + (stereo ? "true" : "false") + "\n")
          .build();
  vio->setOutputCallback(
      [&oracle](std::shared_ptr<const quilvane::VioOutput> output) { oracle.check(*output); });
  double clock = 0.0;
  int frame = 0;
  fuzzinput::runSteps(
      data, MAX_INPUTS, [&] { step(*vio, data, clock, frame); }, parameterTextRefused);
  return 0;
}
