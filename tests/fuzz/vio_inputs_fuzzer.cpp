// The public Vio inputs from the caller's side: a small engine (processing on the calling thread,
// few tracks, a short trail, a short synchroniser lag, GNSS fusion on) fed a fuzzed sequence of
// gyroscope and accelerometer samples, frames of externally tracked features (with or without a
// depth image, of the right or a wrong size), GNSS fixes and triggers, with fuzzed times (out of
// order, repeated, NaN, huge) and values (NaN, infinities, huge). Most samples are plausible, so
// that the odometry initialises and tracks before the odd ones come.
//
// The first byte chooses a mono engine or one that pairs the features with a depth image (the
// virtual second camera); the engine is built afresh for every input, so that a finding replays
// from its input alone.
//
// Oracle: an input the engine cannot use is refused only with std::invalid_argument or
// std::out_of_range; nothing stops the process; every output the callback gets has a finite pose,
// velocity, position covariance, pose trail, camera pose and camera matrices (and a finite global
// pose when it has one), and none is earlier than the one before it. A crash or a sanitizer report
// is a finding.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "quilvane/vio.hpp"
#include "vio_session.hpp"

namespace {

using fuzzinput::addGnss;
using fuzzinput::addImu;
using fuzzinput::consumeDouble;
using fuzzinput::sampleTime;
using fuzzinput::vector3;

constexpr int WIDTH = 64;
constexpr int HEIGHT = 48;
// Each IMU sample steps the filter, by far the dearest part; about a hundred samples and a dozen
// frames per input keep the harness at a useful pace.
constexpr int MAX_INPUTS = 96;

const char *const CALIBRATION = R"({"cameras": [{"model": "pinhole",
  "focalLengthX": 50, "focalLengthY": 50, "principalPointX": 32, "principalPointY": 24,
  "imuToCamera": [[1, 0, 0, 0], [0, -1, 0, 0], [0, 0, -1, 0], [0, 0, 0, 1]]}],
  "imuToGnss": [0.1, 0, 0]})";

// Features on a grid that drifts slowly, so that tracks form; a few fuzzed ones among them.
std::vector<quilvane::MonocularFeature> features(FuzzedDataProvider &data, int frame) {
  std::vector<quilvane::MonocularFeature> list(data.ConsumeIntegralInRange<std::size_t>(0, 24));
  const float drift = 0.2f * float(frame);
  for (std::size_t i = 0; i < list.size(); ++i) {
    quilvane::MonocularFeature &feature = list[i];
    if (data.ConsumeIntegralInRange<int>(0, 7) > 0) {
      feature.id = int(i) + 1;
      feature.x = 4.f + 7.f * float(i % 8) + drift;
      feature.y = 4.f + 10.f * float(i / 8);
    } else {
      feature.id = data.ConsumeBool() ? data.ConsumeIntegralInRange<int>(-2, 40)
                                      : data.ConsumeIntegral<int>();
      feature.x = float(consumeDouble(data, -5, WIDTH + 5));
      feature.y = float(consumeDouble(data, -5, HEIGHT + 5));
    }
  }
  return list;
}

void addFeatureFrame(quilvane::Vio &vio, FuzzedDataProvider &data, double &clock, int frame) {
  const double t = data.ConsumeBool() ? clock : sampleTime(data, clock);
  const bool usualSize = data.ConsumeIntegralInRange<int>(0, 15) > 0;
  const int width = usualSize ? WIDTH : data.ConsumeIntegralInRange<int>(-1, 80);
  const int height = usualSize ? HEIGHT : data.ConsumeIntegralInRange<int>(-1, 60);
  const int tag = data.ConsumeIntegralInRange<int>(-1, 3);
  const std::vector<quilvane::MonocularFeature> list = features(data, frame);
  switch (data.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
    case 1:
      vio.addFrameMonoFeatures(t, width, height, list.data(), list.size(), tag);
      break;
    default: {
      // Depth of the usual size (the size of the frame is checked against the camera's first).
      const auto format = data.ConsumeBool() ? quilvane::ColorFormat::GRAY16
                                             : quilvane::ColorFormat(data.ConsumeIntegralInRange<int>(0, 5));
      std::vector<std::uint16_t> depth(std::size_t(WIDTH) * HEIGHT,
                                       data.ConsumeIntegral<std::uint16_t>());
      if (usualSize) {
        vio.addFrameMonoFeaturesDepth(t, width, height, list.data(), list.size(),
                                      reinterpret_cast<const std::uint8_t *>(depth.data()),
                                      consumeDouble(data, 0, 0.01), format, tag);
      }
      break;
    }
  }
}

void step(quilvane::Vio &vio, FuzzedDataProvider &data, double &clock, int &frame) {
  switch (data.ConsumeIntegralInRange<int>(0, 11)) {
    case 0:
      vio.addGyro(sampleTime(data, clock), vector3(data, -5, 5));
      break;
    case 1:
      vio.addAcc(sampleTime(data, clock), vector3(data, -30, 30));
      break;
    case 2:
    case 3:
      addFeatureFrame(vio, data, clock, frame++);
      break;
    case 4:
      addGnss(vio, data, clock);
      break;
    case 5:
      vio.addTrigger(sampleTime(data, clock), data.ConsumeIntegralInRange<int>(-1, 3));
      break;
    default: {
      // A burst of IMU samples, as between two frames.
      const int samples = data.ConsumeIntegralInRange<int>(1, 4);
      for (int k = 0; k < samples; ++k) addImu(vio, data, clock);
      break;
    }
  }
}

std::unique_ptr<quilvane::Vio> buildEngine(bool depth, fuzzinput::OutputOracle &oracle) {
  const std::string configuration =
      std::string(fuzzinput::SMALL_ENGINE) + "useStereo: " + (depth ? "true" : "false") + "\n";
  std::unique_ptr<quilvane::Vio> vio = quilvane::Vio::builder()
                                           .setCalibrationJSON(CALIBRATION)
                                           .setConfigurationYAML(configuration)
                                           .build();
  vio->setOutputCallback(
      [&oracle](std::shared_ptr<const quilvane::VioOutput> output) { oracle.check(*output); });
  return vio;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  fuzzinput::OutputOracle oracle;
  const std::unique_ptr<quilvane::Vio> vio = buildEngine(data.ConsumeBool(), oracle);
  double clock = 0.0;
  int frame = 0;
  fuzzinput::runSteps(data, MAX_INPUTS, [&] { step(*vio, data, clock, frame); });
  return 0;
}
