// Knocks on a walking rig and touches of a resting one, through the engine: a reading far off, a
// short burst, a touch at the start or a bump as the odometry restarts gets its warning at most,
// and tracking goes on as without it.
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "api/engine_fixtures.hpp"
#include "quilvane/vio.hpp"
#include "support/sanitizer.hpp"
#include "tools/simulation/features.hpp"
#include "tools/simulation/rig_calibration.hpp"
#include "tools/simulation/scenario.hpp"

namespace {

using quilvane::TrackingStatus;

// From a second after the first TRACKING output, which comes at 0.6 s with stereo images and at
// 1.75 s with mono features, the walk goes on for WALK_AFTER_KNOCK.
double knockTime(bool stereo) {
  return stereo ? 1.5 : 2.5;
}
constexpr double WALK_AFTER_KNOCK = 2.0;  // s
// The filter predicts across a gap this long, and is lost at the first frame after it.
constexpr double GAP = 5.0;  // s
// A mono filter started again in motion after the gap waits for a second of tracks and IMU
// readings to judge its speed, and starts again from them where they refute it: it tracks again
// within this time.
constexpr double WALK_AFTER_GAP = 4.0;  // s
// How far a knock may move the outputs: the filter takes the readings before the knocked ones in
// their place, uncertain by what a reading could differ from them unnoticed, and goes on as
// without the knock; a mono filter's scale moves by up to 0.09 m over the next 2 s.
constexpr double CLOSE = 0.12;  // m
// A bump at a restart is the reading the new filter takes its tilt from (up to 0.17 m after 2 s).
constexpr double CLOSE_AFTER_A_BUMP = 0.25;  // m
// A mono filter's scale, as it starts to track, moves with any change of the readings of its
// first second, even one reading of a touch (up to 0.22 m on the walk's first 2 s).
constexpr double CLOSE_AT_A_MONO_START = 0.3;  // m

// The samples of a knock, as many as `samples`, each the other way round from the one before
// unless `oneWay`: the gyroscope reads `rate` about its x axis (rad/s), or the walk where 0; the
// accelerometer reads `acceleration` (m/s^2) along the walk's reading the first time and as far
// below the walk's the next, or the walk where 0. An even count either way leaves the rig as it
// was, as a knock does. A touch adds `rate` to the walk's reading, and `acceleration` along it.
struct Knock {
  std::string name;
  int samples;
  double rate;
  double acceleration;
  bool oneWay = false;
  bool touch = false;
};

// Readings of knocks and glitches, far beyond the walk's.
const struct {
  const char *name;
  double rate, acceleration;
} KNOCKED_READINGS[] = {
    {"a gyroscope sample at 36 rad/s", 36.0, 0.0},
    {"a gyroscope sample at 50 rad/s", 50.0, 0.0},
    {"a gyroscope sample at 100 rad/s", 100.0, 0.0},
    {"an accelerometer sample at 60 m/s^2", 0.0, 60.0},
    {"an accelerometer sample at 150 m/s^2", 0.0, 150.0},
};

struct KnockedOutput {
  double t;
  TrackingStatus status;
  Eigen::Vector3d position;
};

struct KnockedRun {
  std::vector<KnockedOutput> outputs;
  std::string warnings;
};

// The walk of the engine tests, its inputs in time order from one thread, its frames rendered
// once for all runs.
class KnockedWalk {
 public:
  explicit KnockedWalk(bool stereo)
      : stereo(stereo),
        scenario(enginetest::walk(stereo ? 2 : 1, stereo ? 320 : 640, stereo ? 200 : 400,
                                  knockTime(stereo) + GAP + WALK_AFTER_GAP)) {}

  static KnockedWalk &of(bool stereo) {
    static std::map<bool, std::unique_ptr<KnockedWalk>> walks;
    std::unique_ptr<KnockedWalk> &walk = walks[stereo];
    if (!walk) walk = std::make_unique<KnockedWalk>(stereo);
    return *walk;
  }

  // The walk up to `end`, knocked at `from`; without the IMU samples and frames of a gap from
  // `gapFrom` on, where given: the rig's host paused. With the gyroscope's readings times
  // `gyroscopeScale`, from `begin` on (a later begin leaves out the starting rest).
  KnockedRun run(const Knock &knock, double from, double end, double gapFrom = -1.0,
                 double gyroscopeScale = 1.0, double begin = 0.0) {
    enginetest::OutputCollector outputs;
    testing::internal::CaptureStderr();
    {
      std::unique_ptr<quilvane::Vio> vio =
          quilvane::Vio::builder()
              .setCalibrationJSON(simulation::calibrationJson(scenario.rig()))
              .setConfigurationYAML(enginetest::outputEveryFrameYaml(stereo))
              .build();
      vio->setOutputCallback(outputs.callback());
      for (const simulation::ScenarioEvent &event : scenario.events()) {
        if (event.time > end) break;
        if (event.time < begin) continue;
        if (gapFrom >= 0.0 && event.time >= gapFrom && event.time < gapFrom + GAP) continue;
        if (event.kind == simulation::ScenarioEvent::Kind::FRAME) {
          addFrame(*vio, event.index);
        } else {
          addImu(*vio, event.index, knock, from, gyroscopeScale);
        }
      }
    }
    KnockedRun run;
    run.warnings = testing::internal::GetCapturedStderr();
    for (const auto &output : outputs.all()) {
      const quilvane::Vector3d &p = output->pose.position;
      run.outputs.push_back({output->pose.time, output->status, Eigen::Vector3d(p.x, p.y, p.z)});
    }
    return run;
  }

  KnockedRun clean(double end, double gapFrom = -1.0) { return run({}, 0.0, end, gapFrom); }

  const bool stereo;
  const simulation::Scenario scenario;

 private:
  void addImu(quilvane::Vio &vio, long index, const Knock &knock, double from,
              double gyroscopeScale) const {
    const simulation::ImuSample sample = scenario.imu().sample(index);
    Eigen::Vector3d rate = sample.gyroscope * gyroscopeScale, acceleration = sample.accelerometer;
    const long knocked = std::lround((sample.time - from) * enginetest::IMU_RATE);
    if (knocked >= 0 && knocked < knock.samples) {
      const double sign = knocked % 2 == 0 || knock.oneWay ? 1.0 : -1.0;
      if (knock.touch) {
        rate.x() += sign * knock.rate;
        acceleration += sign * knock.acceleration * acceleration.normalized();
      } else {
        if (knock.rate != 0.0) rate = Eigen::Vector3d(sign * knock.rate, 0.0, 0.0);
        if (knock.acceleration != 0.0) {
          acceleration +=
              sign * (knock.acceleration - acceleration.norm()) * acceleration.normalized();
        }
      }
    }
    vio.addAcc(sample.time, {acceleration.x(), acceleration.y(), acceleration.z()});
    vio.addGyro(sample.time, {rate.x(), rate.y(), rate.z()});
  }

  void addFrame(quilvane::Vio &vio, int frame) {
    const double t = scenario.frameTime(frame);
    if (!stereo) {
      const std::vector<quilvane::MonocularFeature> features =
          simulation::toMonocularFeatures(scenario.features(frame, 0));
      vio.addFrameMonoFeatures(t, 640, 400, features.data(), features.size(), 0);
      return;
    }
    std::vector<cv::Mat> &pair = renderedFrames[frame];
    if (pair.empty()) pair = {scenario.render(frame, 0), scenario.render(frame, 1)};
    vio.addFrameStereoData(t, pair[0].cols, pair[0].rows, pair[0].data, pair[1].data,
                           quilvane::ColorFormat::GRAY, 0);
  }

  std::map<int, std::vector<cv::Mat>> renderedFrames;
};

// The outputs from `from` on.
std::vector<KnockedOutput> outputsFrom(const KnockedRun &run, double from) {
  std::vector<KnockedOutput> later;
  for (const KnockedOutput &output : run.outputs) {
    if (output.t >= from) later.push_back(output);
  }
  return later;
}

// The knocked run reports every output from the knock on as the clean one, with its status and
// a position close to it.
void expectAsClean(const KnockedRun &knocked, const KnockedRun &clean, double from,
                   const std::string &name, double close = CLOSE) {
  const std::vector<KnockedOutput> outputs = outputsFrom(knocked, from);
  const std::vector<KnockedOutput> reference = outputsFrom(clean, from);
  ASSERT_EQ(outputs.size(), reference.size()) << name;
  ASSERT_FALSE(outputs.empty()) << name;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    EXPECT_EQ(outputs[i].t, reference[i].t) << name;
    EXPECT_EQ(outputs[i].status, reference[i].status) << name << " at " << outputs[i].t;
    EXPECT_LT((outputs[i].position - reference[i].position).norm(), close)
        << name << " at " << outputs[i].t;
  }
  EXPECT_EQ(outputs.back().status, TrackingStatus::TRACKING) << name;
}

void expectNoVerdictOfTheSetup(const KnockedRun &run, const std::string &name) {
  EXPECT_EQ(run.warnings.find("the rig's setup is wrong"), std::string::npos)
      << name << ": " << run.warnings;
  EXPECT_EQ(run.warnings.find("degrees per second"), std::string::npos)
      << name << ": " << run.warnings;
}

// The line that tells the readings set aside, once per engine.
void expectReadingsSetAsideTold(const KnockedRun &run, const std::string &name) {
  EXPECT_EQ(enginetest::occurrences(run.warnings, "Quilvane WARN: "), 1)
      << name << ": " << run.warnings;
  EXPECT_EQ(enginetest::occurrences(run.warnings, "the filter takes the reading before it in its "
                                                  "place"),
            1)
      << name << ": " << run.warnings;
}

int trackingOutputs(const KnockedRun &run) {
  int tracking = 0;
  for (const KnockedOutput &output : run.outputs) {
    tracking += output.status == TrackingStatus::TRACKING;
  }
  return tracking;
}

class EngineImuKnocks : public testing::TestWithParam<bool> {
 protected:
  // The mono features take the same paths; the stereo images add the tracker's work.
  void SetUp() override {
    if (testsupport::SANITIZED_BUILD && GetParam()) GTEST_SKIP() << testsupport::LONG_SCENARIO;
  }

  KnockedWalk &walk() { return KnockedWalk::of(GetParam()); }
  double knockAt() { return knockTime(GetParam()); }
  double end() { return knockAt() + WALK_AFTER_KNOCK; }
};

// A knock shakes the rig and leaves it as it was: the readings above the full scale of common IMUs
// or far off the ones before them are set aside, with one line, and nothing else changes.
TEST_P(EngineImuKnocks, AKnockThatLeavesTheRigAsItWasLeavesTheOutputsAsTheyWere) {
  std::vector<Knock> knocks;
  for (const auto &reading : KNOCKED_READINGS) {
    knocks.push_back({std::string(reading.name) + ", the next the other way", 2, reading.rate,
                      reading.acceleration});
  }
  knocks.push_back({"a burst of 20 ms, 36 rad/s and 60 m/s^2 either way by turns", 4, 36.0, 60.0});
  const KnockedRun clean = walk().clean(end());
  for (const Knock &knock : knocks) {
    const KnockedRun knocked = walk().run(knock, knockAt(), end());
    expectAsClean(knocked, clean, knockAt(), knock.name);
    expectNoVerdictOfTheSetup(knocked, knock.name);
    expectReadingsSetAsideTold(knocked, knock.name);
  }
}

// A reading that nothing undoes (a glitch, or a sensor at its full scale) would turn or push the
// filter as the rig did not: 100 rad/s over 5 ms turn it by 29 degrees, 150 m/s^2 push it to
// 0.7 m/s. Set aside, it leaves every output, its status and its position, as without it.
TEST_P(EngineImuKnocks, AGlitchLeavesTheOutputsAsTheyWere) {
  std::vector<Knock> glitches;
  for (const auto &reading : KNOCKED_READINGS) {
    glitches.push_back({reading.name, 1, reading.rate, reading.acceleration});
  }
  glitches.push_back({"four gyroscope samples at 40 rad/s the same way", 4, 40.0, 0.0, true});
  const KnockedRun clean = walk().clean(end());
  for (const Knock &glitch : glitches) {
    const KnockedRun knocked = walk().run(glitch, knockAt(), end());
    expectAsClean(knocked, clean, knockAt(), glitch.name);
    expectNoVerdictOfTheSetup(knocked, glitch.name);
    expectReadingsSetAsideTold(knocked, glitch.name);
  }
}

// A touch of the rig as it rests at the start, 0.2 s in: a few readings of the gyroscope across
// gravity, each the other way round from the one before, with or without a jolt of the
// accelerometer. Its unit is judged over the whole rest, which the touch leaves as it was: the
// walk tracks as without it, and nothing is told.
TEST_P(EngineImuKnocks, ATouchAtTheStartingRestTracksAsTheCleanRun) {
  constexpr double TOUCH = 0.2, WALK = 2.0;  // s
  const KnockedRun clean = walk().clean(WALK);
  ASSERT_GT(trackingOutputs(clean), 0);
  for (int readings : {1, 2, 10}) {
    for (double rate : {0.5, 3.0}) {
      for (double jolt : {0.0, 0.5}) {
        const Knock touch{std::to_string(readings) + " readings of " + std::to_string(rate) +
                              " rad/s, jolt " + std::to_string(jolt) + " m/s^2",
                          readings, rate, jolt, false, true};
        const KnockedRun touched = walk().run(touch, TOUCH, WALK);
        EXPECT_EQ(touched.warnings, "") << touch.name;
        ASSERT_EQ(touched.outputs.size(), clean.outputs.size()) << touch.name;
        // The touch turns the filter a little at rest, which may move a mono filter's entry
        // either way; it tracks from the clean run's entry on at the latest.
        for (std::size_t i = 0; i < touched.outputs.size(); ++i) {
          if (clean.outputs[i].status != TrackingStatus::TRACKING) continue;
          EXPECT_EQ(touched.outputs[i].status, TrackingStatus::TRACKING)
              << touch.name << " at " << touched.outputs[i].t;
          EXPECT_LT((touched.outputs[i].position - clean.outputs[i].position).norm(),
                    GetParam() ? CLOSE : CLOSE_AT_A_MONO_START)
              << touch.name << " at " << touched.outputs[i].t;
        }
      }
    }
  }
}

// A gyroscope in degrees per second is no touch: the rest the walk starts with shows it, and no
// output is TRACKING, at rest or as the rig walks on. A rig that moves from its first sample shows
// no rest: the turns of its frames name the mistake, and no output is TRACKING before or after.
TEST_P(EngineImuKnocks, AGyroscopeInDegreesPerSecondNeverTracks) {
  constexpr double DEGREES_PER_RADIAN = 180.0 / M_PI;
  const struct {
    const char *name;
    double begin, end;
    const char *told;
  } STARTS[] = {
      {"at rest", 0.0, 3.0, "while the accelerometer shows the rig at rest"},
      {"in motion", 1.0, 6.0, "are the gyroscope readings in degrees per second?"},
  };
  for (const auto &start : STARTS) {
    const KnockedRun run = walk().run({}, 0.0, start.end, -1.0, DEGREES_PER_RADIAN, start.begin);
    ASSERT_FALSE(run.outputs.empty()) << start.name;
    EXPECT_EQ(trackingOutputs(run), 0) << start.name << ": " << run.warnings;
    EXPECT_NE(run.warnings.find(start.told), std::string::npos) << start.name << ": "
                                                                << run.warnings;
  }
}

// After a gap the odometry restarts at the first frame, and the new filter takes its tilt from
// the next reading: a bump there warns of readings in g, and the restart goes on as without it.
TEST_P(EngineImuKnocks, ABumpAtARestartEndsNoTracking) {
  const double gapEnd = knockAt() + GAP;
  const double end = gapEnd + WALK_AFTER_GAP;
  const KnockedRun clean = walk().clean(end, knockAt());
  const std::vector<KnockedOutput> afterGap = outputsFrom(clean, gapEnd);
  ASSERT_FALSE(afterGap.empty());
  ASSERT_EQ(afterGap.front().status, TrackingStatus::LOST_TRACKING) << afterGap.front().t;
  const double restart = gapEnd + 1.0 / enginetest::IMU_RATE;
  const KnockedRun knocked = walk().run({"", 1, 0.0, 60.0}, restart, end, knockAt());
  EXPECT_NE(knocked.warnings.find("at the start of the odometry, far from the gravity setting"),
            std::string::npos)
      << knocked.warnings;
  expectAsClean(knocked, clean, gapEnd, "a bump at the restart", CLOSE_AFTER_A_BUMP);
  expectNoVerdictOfTheSetup(knocked, "a bump at the restart");
}

INSTANTIATE_TEST_SUITE_P(Rigs, EngineImuKnocks, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                           return info.param ? "StereoImages" : "MonoFeatures";
                         });

}  // namespace
