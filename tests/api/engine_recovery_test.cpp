// One bad input, then the good stream of the synthetic walk: the engine refuses the bad input
// at the door and then tracks exactly as a session that never saw it.
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "api/engine.hpp"
#include "api/engine_fixtures.hpp"
#include "quilvane/vio.hpp"
#include "support/sanitizer.hpp"
#include "tools/simulation/rig_calibration.hpp"
#include "tools/simulation/scenario.hpp"

namespace {

using enginetest::OutputCollector;
using quilvane::ColorFormat;

// Long enough for the odometry to track through the walk's first steps.
const double SECONDS = testsupport::simulatedSeconds(2.0, 1.2);
constexpr double TOLERANCE_METERS = 1e-3;

// The walk with its frames rendered once for all sessions.
class Walk {
 public:
  Walk() : scenario(enginetest::walk(2, 320, 200, SECONDS)) {
    for (int i = 0; i < scenario.frameCount(); ++i) {
      left.push_back(scenario.render(i, 0));
      right.push_back(scenario.render(i, 1));
    }
    samples = scenario.imuSamples();
  }

  static const Walk &get() {
    static const Walk walk;
    return walk;
  }

  simulation::Scenario scenario;
  std::vector<cv::Mat> left, right;
  std::vector<simulation::ImuSample> samples;
};

enum class FirstAccelerometer { GOOD, MISSING, NOT_FINITE };

struct Session {
  // The calibration JSON of the walk's rig, or that without the frame size.
  bool calibrationStatesSize = true;
  // Given before the good stream, or right after its frame `badInputAfterFrame`; it must be
  // refused.
  std::function<void(quilvane::Vio &)> badInput;
  int badInputAfterFrame = -1;
  // The first accelerometer reading of the stream as it is, left out, or replaced by one that
  // is not finite.
  FirstAccelerometer firstAccelerometer = FirstAccelerometer::GOOD;
};

std::string calibrationOf(const Walk &walk, bool statesSize) {
  nlohmann::json calibration =
      nlohmann::json::parse(simulation::calibrationJson(walk.scenario.rig()));
  if (!statesSize) {
    for (nlohmann::json &camera : calibration["cameras"]) {
      camera.erase("imageWidth");
      camera.erase("imageHeight");
    }
  }
  return calibration.dump();
}

using Outputs = std::vector<std::shared_ptr<const quilvane::VioOutput>>;

Outputs run(const Session &session) {
  const Walk &walk = Walk::get();
  std::unique_ptr<quilvane::Vio> vio =
      quilvane::Vio::builder()
          .setCalibrationJSON(calibrationOf(walk, session.calibrationStatesSize))
          .setConfigurationYAML("processingQueueSize: 0\n")
          .build();
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  if (session.badInput && session.badInputAfterFrame < 0) session.badInput(*vio);
  bool firstAccelerometer = true;
  for (const simulation::ScenarioEvent &event : walk.scenario.events()) {
    if (event.kind == simulation::ScenarioEvent::Kind::FRAME) {
      const cv::Mat &l = walk.left[event.index], &r = walk.right[event.index];
      vio->addFrameStereoData(event.time, l.cols, l.rows, l.data, r.data, ColorFormat::GRAY, 0);
      if (session.badInput && event.index == session.badInputAfterFrame) session.badInput(*vio);
      continue;
    }
    const simulation::ImuSample &sample = walk.samples[event.index];
    quilvane::Vector3d acc{sample.accelerometer.x(), sample.accelerometer.y(),
                           sample.accelerometer.z()};
    if (firstAccelerometer && session.firstAccelerometer == FirstAccelerometer::NOT_FINITE) {
      acc.x = std::numeric_limits<double>::quiet_NaN();
    }
    if (!firstAccelerometer || session.firstAccelerometer != FirstAccelerometer::MISSING) {
      vio->addAcc(sample.time, acc);
    }
    firstAccelerometer = false;
    vio->addGyro(sample.time, {sample.gyroscope.x(), sample.gyroscope.y(), sample.gyroscope.z()});
  }
  return outputs.all();
}

// The session without the bad input: the same calibration, and the same good inputs. Made once
// for all tests that need it.
const Outputs &clean(const Session &session) {
  static std::map<std::pair<bool, bool>, Outputs> made;
  const bool withoutFirstAccelerometer =
      session.firstAccelerometer == FirstAccelerometer::NOT_FINITE;
  Outputs &outputs = made[{session.calibrationStatesSize, withoutFirstAccelerometer}];
  if (outputs.empty()) {
    Session reference;
    reference.calibrationStatesSize = session.calibrationStatesSize;
    if (withoutFirstAccelerometer) reference.firstAccelerometer = FirstAccelerometer::MISSING;
    outputs = run(reference);
  }
  return outputs;
}

void expectSameTrack(const Session &session, const char *name) {
  testing::internal::CaptureStderr();
  const auto outputs = run(session);
  testing::internal::GetCapturedStderr();
  const Outputs &reference = clean(session);
  ASSERT_EQ(outputs.size(), reference.size()) << name;
  int tracking = 0;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const quilvane::VioOutput &a = *outputs[i], &b = *reference[i];
    ASSERT_EQ(a.pose.time, b.pose.time) << name;
    EXPECT_EQ(a.status, b.status) << name << " at " << a.pose.time;
    const double dx = a.pose.position.x - b.pose.position.x;
    const double dy = a.pose.position.y - b.pose.position.y;
    const double dz = a.pose.position.z - b.pose.position.z;
    EXPECT_LT(std::sqrt(dx * dx + dy * dy + dz * dz), TOLERANCE_METERS)
        << name << " at " << a.pose.time;
    if (a.status == quilvane::TrackingStatus::TRACKING) ++tracking;
  }
  EXPECT_GT(tracking, 5) << name << ": the walk is not tracked, so it shows nothing";
}

template <class Call>
void expectRefused(Call call) {
  EXPECT_THROW(call(), std::invalid_argument);
}

TEST(EngineRecovery, ANonFiniteFirstAccelerometerReadingIsDropped) {
  expectSameTrack({true, nullptr, -1, FirstAccelerometer::NOT_FINITE},
                  "non-finite first accelerometer reading");
}

TEST(EngineRecovery, AFirstFrameOfTheWrongSizeIsRefused) {
  expectSameTrack({true,
                   [](quilvane::Vio &vio) {
                     const Walk &walk = Walk::get();
                     const cv::Mat &l = walk.left[0];
                     // Half the calibrated size, at the time of the first good frame.
                     expectRefused([&] {
                       vio.addFrameStereoData(walk.scenario.frameTime(0), l.cols / 2, l.rows / 2,
                                              l.data, l.data, ColorFormat::GRAY, 0);
                     });
                   },
                   -1},
                  "first frame of the wrong size");
}

TEST(EngineRecovery, AFrameTooSmallForTheSubPixelWindowIsRefused) {
  expectSameTrack({false,
                   [](quilvane::Vio &vio) {
                     // Sides of 2 * subPixWindowSize + 4 pixels: one too few.
                     const std::vector<std::uint8_t> tiny(24 * 24, 128);
                     expectRefused([&] {
                       vio.addFrameStereoData(Walk::get().scenario.frameTime(0), 24, 24,
                                              tiny.data(), tiny.data(), ColorFormat::GRAY, 0);
                     });
                   },
                   -1},
                  "frame too small for the sub-pixel window");
}

// The first stereo pair makes the engine a stereo one.
TEST(EngineRecovery, AMonoFrameForAStereoEngineIsRefused) {
  expectSameTrack({true,
                   [](quilvane::Vio &vio) {
                     const Walk &walk = Walk::get();
                     const cv::Mat &l = walk.left[1];
                     expectRefused([&] {
                       vio.addFrameMonoData(walk.scenario.frameTime(1), l.cols, l.rows, l.data,
                                            ColorFormat::GRAY, 0);
                     });
                   },
                   0},
                  "mono frame for a stereo engine");
}

TEST(EngineRecovery, ARefusedParameterChangeChangesNothing) {
  expectSameTrack({true,
                   [](quilvane::Vio &vio) {
                     auto &engine = dynamic_cast<api::InternalAPIImplementation &>(vio);
                     const double focalLengthY = engine.getParameters().tracker.focalLengthY;
                     expectRefused([&] { engine.setParameterString("focalLengthY -0"); });
                     EXPECT_EQ(engine.getParameters().tracker.focalLengthY, focalLengthY);
                   },
                   -1},
                  "refused parameter change");
}

}  // namespace
