// Streams that start apart, frames that pause, and streams that reach the engine late, through the
// public API: the synthetic walk's pre-tracked features (mono, or with their depths under
// useStereo), given on one thread as minimal_host gives its files, each frame before the first
// IMU sample at or after its time (or, for a late stream, after its delivery time).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "api/engine_fixtures.hpp"
#include "quilvane/vio.hpp"
#include "tools/simulation/alignment.hpp"
#include "tools/simulation/features.hpp"
#include "tools/simulation/rig_calibration.hpp"
#include "tools/simulation/scenario.hpp"
#include "tools/simulation/world.hpp"

namespace {

constexpr int VIEW_WIDTH = 640;
constexpr int VIEW_HEIGHT = 400;
constexpr double WALK_SECONDS = 4.5;
// The rig rests until then, so that a session that starts later starts at rest.
constexpr double WALK_REST_SECONDS = 1.5;
constexpr double LATER_START = 1.0;
constexpr double NO_TIME = std::numeric_limits<double>::infinity();
// Depth images give metres in millimetres.
constexpr double MILLIMETRES = 0.001;

const char *const IMU_DROPPED =
    "Quilvane WARN: dropped 200 IMU samples of the 1.00 s before the first frame (1.000 s): the "
    "odometry starts with the later of the two streams; nothing to do where the IMU starts "
    "before the camera\n";
const char *const FRAMES_DROPPED =
    "Quilvane WARN: dropped 20 frames of the 1.00 s before the first IMU sample (1.000 s): a "
    "frame older than the IMU cannot be placed, and the odometry starts with the later of the "
    "two streams; nothing to do where the camera starts before the IMU\n";

constexpr double IMU_RATE = 200.0;
// Trigger times lie between the walk's frames (20 Hz) and between IMU samples.
constexpr double TRIGGER_OFFSET = 0.0123;

// Made once for each number of cameras, IMU rate and length.
const simulation::Scenario &restingWalk(int cameras, double imuRate = IMU_RATE,
                                        double seconds = WALK_SECONDS) {
  static std::map<std::tuple<int, double, double>, std::unique_ptr<simulation::Scenario>> walks;
  std::unique_ptr<simulation::Scenario> &walk = walks[{cameras, imuRate, seconds}];
  if (!walk) {
    simulation::ScenarioSettings settings =
        enginetest::walk(cameras, VIEW_WIDTH, VIEW_HEIGHT, seconds);
    settings.trajectory.stationaryDuration = WALK_REST_SECONDS;
    // An IMU with which the mono rig starts well from rest at 1 s.
    settings.imu = simulation::ImuSettings::consumerGrade(1);
    settings.imu.rate = imuRate;
    walk = std::make_unique<simulation::Scenario>(settings);
  }
  return *walk;
}

// Which parts of the walk's streams the host gives, and when.
struct Streams {
  double imuFrom = 0.0;
  double framesFrom = 0.0;
  double pauseFrom = NO_TIME;  // no frames from this time
  double pauseTo = NO_TIME;    // until this one
  // Each input is given once the other stream has come this far past its time.
  double frameLatency = 0.0;
  double imuLatency = 0.0;
  // Where above 0, the IMU samples come only at multiples of this time (as a host's IMU thread that
  // is held up gives them), each at the first after it is due.
  double imuBurstEvery = 0.0;
  // Only the first this many frames come frameLatency late (all where 0); the later ones come on
  // time, after them: at most one with each IMU sample while they catch up.
  int lateFrames = 0;
  double imuRate = IMU_RATE;
  double walkSeconds = WALK_SECONDS;
  // IMU samples past the walk's end.
  double imuAfterTheWalk = 0.0;
  // Triggers this far apart (none where 0), each given with the IMU sample of its time.
  double triggerInterval = 0.0;
};

struct TimedOutput {
  double time;
  quilvane::TrackingStatus status;
  double x, y, z;
  // The time of the last IMU sample given when the output arrived.
  double deliveredAt;
};

struct StreamSession {
  std::vector<TimedOutput> outputs;
  std::vector<double> frameTimes;  // of the frames given
  std::string warnings;
};

// Depths of the features at their pixels, 0 elsewhere.
std::vector<std::uint16_t> featureDepthImage(const simulation::Scenario &scenario, int frame,
                                             const std::vector<simulation::Observation> &features) {
  std::vector<std::uint16_t> depths(static_cast<std::size_t>(VIEW_WIDTH) * VIEW_HEIGHT, 0);
  const simulation::CameraPose pose = scenario.cameraPose(frame, 0);
  for (const simulation::Observation &feature : features) {
    const Eigen::Vector3d point =
        pose.worldToCamera(scenario.world().landmarks().at(feature.id - 1).position);
    const int x = static_cast<int>(feature.pixel.x()), y = static_cast<int>(feature.pixel.y());
    if (x < 0 || y < 0 || x >= VIEW_WIDTH || y >= VIEW_HEIGHT) continue;
    depths[static_cast<std::size_t>(y) * VIEW_WIDTH + x] =
        static_cast<std::uint16_t>(std::lround(point.z() / MILLIMETRES));
  }
  return depths;
}

StreamSession runStreams(int cameras, const Streams &streams) {
  const simulation::Scenario &scenario = restingWalk(cameras, streams.imuRate, streams.walkSeconds);
  testing::internal::CaptureStderr();
  std::unique_ptr<quilvane::Vio> vio =
      quilvane::Vio::builder()
          .setCalibrationJSON(simulation::calibrationJson(scenario.rig()))
          .setConfigurationYAML(enginetest::outputEveryFrameYaml(cameras == 2))
          .build();
  StreamSession session;
  double lastImuTime = -NO_TIME;
  vio->setOutputCallback([&](std::shared_ptr<const quilvane::VioOutput> output) {
    const quilvane::Vector3d &p = output->pose.position;
    session.outputs.push_back({output->pose.time, output->status, p.x, p.y, p.z, lastImuTime});
  });
  const auto addFrame = [&](int i) {
    const double t = scenario.frameTime(i);
    if (t < streams.framesFrom || (t >= streams.pauseFrom && t < streams.pauseTo)) return;
    session.frameTimes.push_back(t);
    const std::vector<simulation::Observation> observations = scenario.features(i, 0);
    const std::vector<quilvane::MonocularFeature> features =
        simulation::toMonocularFeatures(observations);
    if (cameras == 1) {
      vio->addFrameMonoFeatures(t, VIEW_WIDTH, VIEW_HEIGHT, features.data(), features.size(), 0);
      return;
    }
    const std::vector<std::uint16_t> depths = featureDepthImage(scenario, i, observations);
    vio->addFrameMonoFeaturesDepth(t, VIEW_WIDTH, VIEW_HEIGHT, features.data(), features.size(),
                                   reinterpret_cast<const std::uint8_t *>(depths.data()),
                                   MILLIMETRES, quilvane::ColorFormat::GRAY16, 0);
  };
  const auto frameDue = [&](int i, double imuTime) {
    const bool late = streams.lateFrames == 0 || i < streams.lateFrames;
    double imuDelivery = imuTime + streams.imuLatency;
    if (streams.imuBurstEvery > 0.0) {
      imuDelivery = std::ceil(imuDelivery / streams.imuBurstEvery) * streams.imuBurstEvery;
    }
    return scenario.frameTime(i) + (late ? streams.frameLatency : 0.0) <= imuDelivery;
  };
  int frame = 0, trigger = 0;
  for (const simulation::ImuSample &sample :
       scenario.imu().samples(0.0, streams.walkSeconds + streams.imuAfterTheWalk)) {
    bool caughtUpOne = false;
    while (frame < scenario.frameCount() && frameDue(frame, sample.time)) {
      if (streams.lateFrames > 0 && frame >= streams.lateFrames) {
        if (caughtUpOne) break;
        caughtUpOne = true;
      }
      addFrame(frame++);
    }
    while (streams.triggerInterval > 0 &&
           TRIGGER_OFFSET + trigger * streams.triggerInterval <= sample.time) {
      vio->addTrigger(TRIGGER_OFFSET + trigger++ * streams.triggerInterval, 0);
    }
    if (sample.time < streams.imuFrom) continue;
    lastImuTime = sample.time;
    vio->addAcc(sample.time,
                {sample.accelerometer.x(), sample.accelerometer.y(), sample.accelerometer.z()});
    vio->addGyro(sample.time, {sample.gyroscope.x(), sample.gyroscope.y(), sample.gyroscope.z()});
  }
  vio.reset();
  session.warnings = testing::internal::GetCapturedStderr();
  return session;
}

// Position error after aligning the TRACKING outputs with the truth, and the first of them.
struct StreamAccuracy {
  double rms = NO_TIME;
  double firstTracking = NO_TIME;
};

StreamAccuracy accuracyAlongTheWalk(int cameras, const StreamSession &session) {
  simulation::Positions estimated, truth;
  StreamAccuracy accuracy;
  for (const TimedOutput &output : session.outputs) {
    if (output.status != quilvane::TrackingStatus::TRACKING) continue;
    if (estimated.empty()) accuracy.firstTracking = output.time;
    estimated.emplace_back(output.x, output.y, output.z);
    truth.push_back(restingWalk(cameras).groundTruth(output.time).position);
  }
  if (estimated.size() < 20) return accuracy;
  accuracy.rms = simulation::positionErrorsAfterAlignment(estimated, truth).rms;
  return accuracy;
}

void expectTheSameOutputs(const StreamSession &session, const StreamSession &reference) {
  ASSERT_EQ(session.outputs.size(), reference.outputs.size());
  for (std::size_t i = 0; i < session.outputs.size(); ++i) {
    const TimedOutput &a = session.outputs[i], &b = reference.outputs[i];
    EXPECT_EQ(a.time, b.time) << i;
    EXPECT_EQ(a.status, b.status) << i;
    EXPECT_EQ(a.x, b.x) << i;
    EXPECT_EQ(a.y, b.y) << i;
    EXPECT_EQ(a.z, b.z) << i;
  }
}

class StreamStart : public testing::TestWithParam<int> {};

// A session whose streams start apart is the session of the same data from the later start on:
// the same outputs, delivered as early, and one warning for what the earlier stream gave before.
TEST_P(StreamStart, IsTheSessionOfBothStreamsFromTheLaterStart) {
  const int cameras = GetParam();
  const StreamSession reference = runStreams(cameras, {LATER_START, LATER_START});
  EXPECT_EQ(reference.warnings, "");
  const StreamAccuracy accuracy = accuracyAlongTheWalk(cameras, reference);
  std::printf("%d camera(s), both streams from %.1f s: rms %.3f m, first TRACKING at %.2f s\n",
              cameras, LATER_START, accuracy.rms, accuracy.firstTracking);
  EXPECT_LT(accuracy.rms, cameras == 1 ? 0.05 : 0.02);
  // A mono rig tracks only once it moves, from WALK_REST_SECONDS on; a stereo rig as early as
  // from the walk's start (0.7 s: once its velocity was known over the short window).
  EXPECT_LT(accuracy.firstTracking, cameras == 1 ? WALK_REST_SECONDS + 1.0 : LATER_START + 0.75);

  struct Case {
    const char *what;
    Streams streams;
    const char *warning;
  };
  const Case cases[] = {
      {"IMU first", {0.0, LATER_START}, IMU_DROPPED},
      {"frames first", {LATER_START, 0.0}, FRAMES_DROPPED},
  };
  for (const Case &c : cases) {
    const StreamSession session = runStreams(cameras, c.streams);
    EXPECT_EQ(session.warnings, c.warning) << c.what;
    expectTheSameOutputs(session, reference);
    for (std::size_t i = 0; i < session.outputs.size() && i < reference.outputs.size(); ++i) {
      EXPECT_EQ(session.outputs[i].deliveredAt, reference.outputs[i].deliveredAt) << c.what;
    }
  }
}

// The IMU samples of a pause of the frames are used as they come, with no backlog behind which
// the next frames would wait and be culled: every frame after it gives its output at its own
// time, as soon as after any other frame. Tracking goes on as well as through a short pause.
TEST_P(StreamStart, APauseOfTheFramesLeavesNoBacklog) {
  const int cameras = GetParam();
  const StreamSession shortPause = runStreams(cameras, {0.0, 0.0, 2.5, 2.6});
  const StreamSession session = runStreams(cameras, {0.0, 0.0, 2.5, 3.5});
  EXPECT_EQ(session.warnings, "");

  // The frames of the last sampleSyncLag (15) IMU samples give none.
  std::vector<double> expected;
  for (double t : session.frameTimes) {
    if (t <= WALK_SECONDS - 0.075) expected.push_back(t);
  }
  std::vector<double> times;
  double latestDelivery = 0.0;
  for (const TimedOutput &output : session.outputs) {
    times.push_back(output.time);
    latestDelivery = std::max(latestDelivery, output.deliveredAt - output.time);
  }
  EXPECT_EQ(times, expected);
  // sampleSyncLag samples (0.075 s), and after a pause one frame interval (0.05 s) more.
  EXPECT_LE(latestDelivery, 0.125 + 1e-9);

  const StreamAccuracy paused = accuracyAlongTheWalk(cameras, session),
                       reference = accuracyAlongTheWalk(cameras, shortPause);
  std::printf("%d camera(s): rms %.3f m after a pause of 1 s, %.3f m after one of 0.1 s\n", cameras,
              paused.rms, reference.rms);
  EXPECT_LT(paused.rms, 1.5 * reference.rms);
}

// Frames that reach the engine seconds after the IMU samples of their time, as from a decoder or
// a frame pipeline on another thread, start the session of the same data given in time order,
// silently: the IMU samples wait for them longer than the usual hold. At each latency the same
// session as in time order; one test per IMU rate, so that none nears the timeout under the
// sanitizers.
void expectLateFramesStartTheSameSession(int cameras, double imuRate,
                                         const std::vector<double> &latencies) {
  Streams inOrder;
  inOrder.imuRate = imuRate;
  // Past the lag, so that the last frames are processed.
  inOrder.imuAfterTheWalk = 0.1;
  const StreamSession reference = runStreams(cameras, inOrder);
  ASSERT_EQ(reference.warnings, "");
  for (const double latency : latencies) {
    SCOPED_TRACE(testing::Message() << imuRate << " Hz, frames " << latency << " s late");
    Streams late = inOrder;
    late.frameLatency = latency;
    late.imuAfterTheWalk += latency;
    const StreamSession session = runStreams(cameras, late);
    EXPECT_EQ(session.warnings, "");
    expectTheSameOutputs(session, reference);
  }
}

// Within the usual hold, from where it once never started, and the largest.
TEST_P(StreamStart, FramesSecondsLateStartTheSameSessionAt200Hz) {
  expectLateFramesStartTheSameSession(GetParam(), 200.0, {0.5, 3.0, 5.0});
}

TEST_P(StreamStart, FramesSecondsLateStartTheSameSessionAt1kHz) {
  expectLateFramesStartTheSameSession(GetParam(), 1000.0, {0.5, 1.2, 5.0});
}

// 20000 samples once held only 5 s.
TEST_P(StreamStart, FramesSecondsLateStartTheSameSessionAt4kHz) {
  expectLateFramesStartTheSameSession(GetParam(), 4000.0, {9.0});
}

// Frames that come late only for a while (the first second's, as from a pipeline that starts
// slowly and then catches up) hold the IMU samples no longer than the latency lasts: once the
// frames have come on time for 5 s, a pause of the frames holds the processing, and with it the
// trigger outputs, as long as with frames always on time, not 1 s more than the latency. The
// session is that of the same data in time order.
TEST_P(StreamStart, ALatencyThatEndsHoldsTheImuNoLonger) {
  const int cameras = GetParam();
  Streams onTime;
  // Where the hold is 1 s, not the 530 samples that take longer at 200 Hz.
  onTime.imuRate = 1000.0;
  onTime.walkSeconds = 10.5;
  onTime.pauseFrom = 8.0;
  onTime.pauseTo = 10.0;
  onTime.triggerInterval = 0.1;
  const StreamSession reference = runStreams(cameras, onTime);
  ASSERT_EQ(reference.warnings, "");
  // How far the outputs from the pause on trail the IMU samples given.
  const auto lagFromThePause = [&](const StreamSession &session) {
    double lag = 0.0;
    for (const TimedOutput &output : session.outputs) {
      if (output.time >= onTime.pauseFrom) lag = std::max(lag, output.deliveredAt - output.time);
    }
    return lag;
  };
  for (const double latency : {0.6, 2.0}) {
    SCOPED_TRACE(testing::Message() << "the first second's frames " << latency << " s late");
    Streams late = onTime;
    late.frameLatency = latency;
    late.lateFrames = 20;
    const StreamSession session = runStreams(cameras, late);
    std::printf("%d camera(s), the first second's frames %.1f s late: outputs from the pause on "
                "%.3f s behind the IMU (%.3f s with frames on time)\n",
                cameras, latency, lagFromThePause(session), lagFromThePause(reference));
    EXPECT_EQ(session.warnings, "");
    expectTheSameOutputs(session, reference);
    EXPECT_EQ(lagFromThePause(session), lagFromThePause(reference));
  }
}

// IMU samples that reach the engine later than the frames can wait (10 frames, 0.5 s): the session
// starts all the same, with the frames thinned out, and the lines tell the latency seen. Where
// they come in bursts, as from a host whose IMU thread is held up, the lines say so once the
// bursts show, and none of them advises a camera clock.
TEST_P(StreamStart, AnImuLaterThanTheFramesCanWaitIsTold) {
  const int cameras = GetParam();
  Streams late;
  late.imuLatency = 2.0;
  const StreamSession session = runStreams(cameras, late);
  EXPECT_EQ(session.warnings.rfind("Quilvane WARN: 10 frames (from 1.550 s) wait for IMU samples "
                                   "of their time (the newest gyroscope sample at 0.045 s, 1.96 s "
                                   "before the newest frame)",
                                   0),
            0u)
      << session.warnings;
  EXPECT_EQ(session.warnings.find("before the first frame"), std::string::npos)
      << "the IMU did not start first";
  EXPECT_FALSE(session.outputs.empty());

  Streams bursts;
  bursts.imuLatency = 0.5;
  bursts.imuBurstEvery = 0.25;
  const StreamSession held = runStreams(cameras, bursts);
  std::istringstream lines(held.warnings);
  int toldBursts = 0;
  for (std::string line; std::getline(lines, line);) {
    toldBursts += line.find("The gyroscope samples reach the engine late, in bursts: ") !=
                  std::string::npos;
    EXPECT_NE(line.find("dropped 5 of them. The "), std::string::npos) << line;
  }
  EXPECT_GT(toldBursts, 0) << held.warnings;
  EXPECT_FALSE(held.outputs.empty());
}

INSTANTIATE_TEST_SUITE_P(MonoAndStereo, StreamStart, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int> &info) {
                           return info.param == 1 ? "Mono" : "Stereo";
                         });

}  // namespace
