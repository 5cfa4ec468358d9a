// What a host builds an engine from, the calibration JSON and the configuration YAML, then a
// short session of plausible inputs: the engine must refuse what it cannot run with at build(),
// never later.
//
// Input: the calibration text, a line "---8<---" and the configuration YAML (the form of the
// findings in the corpus); without that line the whole text is the calibration. After a zero
// byte come the session's choices. An input whose first byte is 0x01 is read instead as
// choices: a calibration of one or two cameras with fuzzed numbers and a few settings drawn from
// the field list with fuzzed values, so that every key is tried.
//
// The session: half a second still at 200 Hz IMU, frames at 20 Hz of the size the calibration
// states (64x48 where it states none), stereo pairs when the engine is stereo, else mono, as
// pixels or as externally tracked features.
//
// Oracle: build() refuses only with std::invalid_argument or std::runtime_error (the YAML
// library's errors among them). A built engine takes every input of the session: no input
// throws, except that frames of a size the calibration does not state may be refused with
// std::invalid_argument. Every output is finite and none is earlier than the one before. A crash, a
// sanitizer report, an allocation beyond the fuzzer's limit or a time-out is a finding.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/engine.hpp"
#include "fuzz_input.hpp"
#include "quilvane/vio.hpp"
#include "setting_input.hpp"
#include "vio_session.hpp"

namespace {

using fuzzinput::consumeDouble;

const char *const SEPARATOR = "---8<---";
constexpr int DEFAULT_WIDTH = 64;
constexpr int DEFAULT_HEIGHT = 48;
// Frames larger than this are not made: a session must stay fast.
constexpr int MAX_FRAME_PIXELS = 320 * 240;
constexpr double IMU_RATE = 200.0;
constexpr int IMU_PER_FRAME = 10;
constexpr int SESSION_SAMPLES = 100;

struct Sources {
  std::string calibration;
  std::string configuration;
};

// ---- Structured inputs: calibrations and settings made from choices ----

std::string matrixRows(FuzzedDataProvider &data, double baseline) {
  // Mostly a rigid transform, sometimes any numbers.
  if (data.ConsumeIntegralInRange<int>(0, 7) > 0) {
    return "[[1, 0, 0, " + std::to_string(baseline) +
           "], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]";
  }
  std::string rows = "[";
  for (int r = 0; r < 4; ++r) {
    rows += r ? ", [" : "[";
    for (int c = 0; c < 4; ++c) rows += (c ? ", " : "") + fuzzinput::number(data, -2, 2, true);
    rows += "]";
  }
  return rows + "]";
}

std::string cameraJson(FuzzedDataProvider &data, double baseline) {
  std::string camera =
      std::string("{\"model\": \"") + (data.ConsumeBool() ? "pinhole" : "kannala-brandt4") + "\"";
  const char *numbers[] = {"focalLengthX", "focalLengthY", "principalPointX", "principalPointY"};
  const double plausible[] = {50, 50, 32, 24};
  for (int i = 0; i < 4; ++i) {
    if (data.ConsumeIntegralInRange<int>(0, 15) == 0) continue;
    camera += std::string(", \"") + numbers[i] +
              "\": " + fuzzinput::number(data, plausible[i] * 0.5, plausible[i] * 1.5, true);
  }
  if (data.ConsumeBool()) {
    const int count = data.ConsumeIntegralInRange<int>(0, 16);
    camera += ", \"distortionCoefficients\": [";
    for (int i = 0; i < count; ++i)
      camera += (i ? ", " : "") + fuzzinput::number(data, -0.1, 0.1, true);
    camera += "]";
  }
  if (data.ConsumeBool()) {
    camera += ", \"imageWidth\": " + fuzzinput::integer(data) +
              ", \"imageHeight\": " + fuzzinput::integer(data);
  }
  return camera + ", \"imuToCamera\": " + matrixRows(data, baseline) + "}";
}

Sources structuredSources(FuzzedDataProvider &data) {
  Sources sources;
  const int cameras = data.ConsumeIntegralInRange<int>(0, 2);
  sources.calibration = "{\"cameras\": [";
  for (int i = 0; i < cameras; ++i) {
    sources.calibration += (i ? ", " : "") + cameraJson(data, i == 0 ? 0.0 : -0.1);
  }
  sources.calibration += "]}";
  const int settings = data.ConsumeIntegralInRange<int>(0, 4);
  for (int i = 0; i < settings; ++i) {
    const fuzzinput::Key &key = fuzzinput::pickKey(data);
    sources.configuration +=
        std::string(key.name) + ": " + fuzzinput::settingValue(data, key.kind, true) + "\n";
  }
  return sources;
}

// ---- Text inputs ----

Sources textSources(const std::string &text) {
  Sources sources;
  const std::size_t cut = text.find(SEPARATOR);
  if (cut == std::string::npos) {
    sources.calibration = text;
  } else {
    sources.calibration = text.substr(0, cut);
    sources.configuration = text.substr(cut + std::string(SEPARATOR).size());
  }
  return sources;
}

// ---- The session ----

struct FrameSize {
  int width = DEFAULT_WIDTH;
  int height = DEFAULT_HEIGHT;
  bool calibrated = false;
};

// The size camera 0 is calibrated for, where the calibration states it and (for stereo pairs)
// camera 1 states no other: then its frames must be taken.
FrameSize sessionFrameSize(const api::InternalAPI::DebugParameters &parameters) {
  FrameSize size;
  const auto &cameras = parameters.calibration.cameras;
  const double scale = parameters.imageScale;
  if (cameras[0].imageWidth > 0 && cameras[0].imageHeight > 0) {
    size.width = static_cast<int>(std::lround(cameras[0].imageWidth * scale));
    size.height = static_cast<int>(std::lround(cameras[0].imageHeight * scale));
    const auto agrees = [](int stated, int other) { return other <= 0 || other == stated; };
    size.calibrated =
        !parameters.tracker.useStereo || (agrees(cameras[0].imageWidth, cameras[1].imageWidth) &&
                                          agrees(cameras[0].imageHeight, cameras[1].imageHeight));
  }
  return size;
}

void addFrame(quilvane::Vio &vio, bool stereo, bool features, const FrameSize &size, double t,
              int frame) {
  if (features) {
    const std::vector<quilvane::MonocularFeature> list =
        fuzzinput::featureGrid(size.width, size.height, frame);
    if (stereo) {
      const std::vector<std::uint16_t> depth(static_cast<std::size_t>(size.width) * size.height,
                                             2000);
      vio.addFrameMonoFeaturesDepth(t, size.width, size.height, list.data(), list.size(),
                                    reinterpret_cast<const std::uint8_t *>(depth.data()), 0.001,
                                    quilvane::ColorFormat::GRAY16, 0);
    } else {
      vio.addFrameMonoFeatures(t, size.width, size.height, list.data(), list.size(), 0);
    }
    return;
  }
  const std::vector<std::uint8_t> pixels = fuzzinput::texture(size.width, size.height, 0.3 * frame);
  if (stereo) {
    vio.addFrameStereoData(t, size.width, size.height, pixels.data(), pixels.data(),
                           quilvane::ColorFormat::GRAY, 0);
  } else {
    vio.addFrameMonoData(t, size.width, size.height, pixels.data(), quilvane::ColorFormat::GRAY, 0);
  }
}

void runSession(quilvane::Vio &vio, FuzzedDataProvider &data) {
  const auto &parameters = dynamic_cast<api::InternalAPIImplementation &>(vio).getParameters();
  const FrameSize size = sessionFrameSize(parameters);
  if (size.width <= 0 || size.height <= 0 ||
      static_cast<long long>(size.width) * size.height > MAX_FRAME_PIXELS) {
    return;
  }
  const bool stereo = parameters.tracker.useStereo;
  const bool features = data.ConsumeBool();
  for (int i = 0; i < SESSION_SAMPLES; ++i) {
    const double t = i / IMU_RATE;
    if (i % IMU_PER_FRAME == 0) {
      try {
        addFrame(vio, stereo, features, size, t, i / IMU_PER_FRAME);
      } catch (const std::invalid_argument &error) {
        if (size.calibrated) {
          std::fprintf(stderr, "refused: %s\n", error.what());
          fuzzinput::finding("a frame of the calibrated size was refused");
        }
      }
    }
    const double noise = 0.01 * std::sin(7.0 * t);
    vio.addAcc(t, {noise, -noise, 9.81});
    vio.addGyro(t, {noise, 0.0, -noise});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
  const bool structured = size > 0 && bytes[0] == 0x01;
  std::size_t textSize = 0;
  while (!structured && textSize < size && bytes[textSize] != 0) ++textSize;
  // Structured inputs make their sources and then their session from the same choices.
  const std::size_t rest = structured ? 1 : textSize < size ? textSize + 1 : size;
  FuzzedDataProvider data(bytes + rest, size - rest);
  const Sources sources =
      structured ? structuredSources(data)
                 : textSources(std::string(reinterpret_cast<const char *>(bytes), textSize));

  // Before the engine: a worker thread may deliver outputs until the engine is gone.
  fuzzinput::OutputOracle oracle;
  std::unique_ptr<quilvane::Vio> vio;
  try {
    vio = quilvane::Vio::builder()
              .setCalibrationJSON(sources.calibration)
              .setConfigurationYAML(sources.configuration)
              .build();
  } catch (const std::invalid_argument &) {
    return 0;
  } catch (const std::runtime_error &) {
    return 0;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "undocumented exception: %s\n", error.what());
    fuzzinput::finding("build() raised an undocumented exception");
  }
  vio->setOutputCallback(
      [&oracle](std::shared_ptr<const quilvane::VioOutput> output) { oracle.check(*output); });
  try {
    runSession(*vio, data);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "session input refused: %s\n", error.what());
    fuzzinput::finding("a built engine refused a plausible input");
  }
  return 0;
}
