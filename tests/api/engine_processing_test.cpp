#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/engine_fixtures.hpp"
#include "api/internal/output.hpp"
#include "api/internal/pose_history.hpp"
#include "api/internal/shared_pose_list.hpp"
#include "api/output_production.hpp"
#include "odometry/backend/backend_output.hpp"
#include "odometry/backend/odometry_driver.hpp"
#include "support/thread_names.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/frames/image_pretracked.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace {

using namespace enginetest;
using quilvane::ColorFormat;
using ::testing::HasSubstr;
using testsupport::threadsNamed;

const char kWorkerName[] = "vioProcQueue";

std::unique_ptr<quilvane::Vio> buildEngine(const std::string &yaml) {
  return buildStereoRigEngine(yaml);
}

TEST(EngineProcessing, WithoutAWorkerOutputsArriveInsideAddGyro) {
  auto vio = buildEngine(outputEveryFrameYaml(false, 0));
  EXPECT_EQ(threadsNamed(kWorkerName), 0);
  std::atomic<bool> insideAddGyro{false};
  int outputs = 0, outsideAddGyro = 0, onOtherThreads = 0;
  const std::thread::id caller = std::this_thread::get_id();
  vio->setOutputCallback([&](std::shared_ptr<const quilvane::VioOutput>) {
    ++outputs;
    if (!insideAddGyro) ++outsideAddGyro;
    if (std::this_thread::get_id() != caller) ++onOtherThreads;
  });
  const std::vector<quilvane::MonocularFeature> features = gridFeatures(100);
  for (int i = 0; i < 100; ++i) {
    const double t = i / IMU_RATE;
    if (i % 10 == 0) vio->addFrameMonoFeatures(t, WIDTH, HEIGHT, features.data(), 100, 0);
    vio->addAcc(t, {0, 0, 9.81});
    insideAddGyro = true;
    vio->addGyro(t, {0, 0, 0});
    insideAddGyro = false;
  }
  EXPECT_GT(outputs, 3);
  EXPECT_EQ(outsideAddGyro, 0);
  EXPECT_EQ(onOtherThreads, 0);
}

// A job takes at most two samples that give no output while at most one frame waits: frames that
// come late behind the IMU samples of their time (here 0.2 s, more than sampleSyncLag samples)
// give their outputs over the following addGyro calls, the same number of calls after each. When
// frames queue up behind a backlog (after a pause of the frames), a job works it off at once.
TEST(EngineProcessing, AJobTakesTwoSamplesWithoutOutputUnlessFramesQueueUp) {
  auto vio = buildEngine(outputEveryFrameYaml(false, 0));
  std::vector<double> delays;  // from each output's time to the IMU sample it came with
  double lastImuTime = 0.0;
  vio->setOutputCallback([&](std::shared_ptr<const quilvane::VioOutput> output) {
    delays.push_back(lastImuTime - output->pose.time);
  });
  const std::vector<quilvane::MonocularFeature> features = gridFeatures(100);
  const int latency = 40;    // IMU samples, 0.2 s
  const int frameStep = 10;  // IMU samples between frames
  const auto paused = [](int frame) { return frame >= 20 && frame < 30; };
  for (int i = 0; i < 600; ++i) {
    const int late = i - latency;
    if (late >= 0 && late % frameStep == 0 && !paused(late / frameStep)) {
      vio->addFrameMonoFeatures(late / IMU_RATE, WIDTH, HEIGHT, features.data(), 100, 0);
    }
    lastImuTime = i / IMU_RATE;
    vio->addAcc(lastImuTime, {0, 0, 9.81});
    vio->addGyro(lastImuTime, {0, 0, 0});
  }
  ASSERT_EQ(delays.size(), 46u) << "every frame but those of the last sampleSyncLag samples";
  // The first frame starts the session on its own sample. Then each frame waits while two samples
  // a call work off the frame interval before it: four calls.
  EXPECT_NEAR(delays[0], 0.2, 1e-9);
  for (std::size_t k = 1; k < 20; ++k) EXPECT_NEAR(delays[k], 0.22, 1e-9) << k;
  // After the pause the first frame waits for the next one, whose coming lets the job work the
  // pause off; the one after it works off one frame interval, and then they are steady again.
  EXPECT_NEAR(delays[20], 0.25, 1e-9);
  EXPECT_LE(delays[21], 0.225 + 1e-9);
  for (std::size_t k = 22; k < delays.size(); ++k) EXPECT_NEAR(delays[k], 0.22, 1e-9) << k;
}

// IMU samples that are not finite are dropped, with one warning per kind of sample; the filter
// starts from the first finite reading.
TEST(EngineProcessing, NonFiniteImuSamplesAreDroppedWithOneWarning) {
  auto vio = buildEngine(outputEveryFrameYaml(false));
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    vio->addAcc(0.0, {nan, 0.0, 9.81});
    vio->addGyro(nan, {0.0, 0.0, 0.0});
    vio->addGyro(0.0, {0.0, std::numeric_limits<double>::infinity(), 0.0});
  }
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(occurrences(warnings, "\n"), 2) << warnings;
  EXPECT_EQ(occurrences(warnings, "dropping accelerometer samples"), 1) << warnings;
  EXPECT_EQ(occurrences(warnings, "dropping gyroscope samples"), 1) << warnings;
  feedFeatureFrames(*vio, 0.3);
  ASSERT_GT(outputs.count(), 0u);
  // Gravity along z keeps the rig level.
  EXPECT_NEAR(std::abs(outputs.all().back()->pose.orientation.w), 1.0, 1e-3);
}

// The odometry of an engine without the engine: fed pre-tracked frames and IMU samples directly,
// stepped until nothing is left, its outputs kept.
class BareDriver {
 public:
  explicit BareDriver(const Parameters &parameters)
      : driver(odometry::createOdometryDriver(parameters)),
        images(tracker::createPretrackedImageFactory(parameters)),
        camera(tracker::buildCamera(parameters.calibration.cameras.at(0).intrinsics,
                                    parameters.tracker, WIDTH, HEIGHT)) {}

  void addFrame(double t, const std::vector<quilvane::MonocularFeature> &features) {
    std::vector<tracker::Feature> tracked;
    for (const quilvane::MonocularFeature &f : features) {
      tracker::Feature feature;
      feature.id = f.id;
      feature.status = tracker::Feature::Status::NEW;
      feature.pixel = {f.x, f.y};
      tracked.push_back(feature);
    }
    std::unique_ptr<tracker::TrackerImage> image = images->create(WIDTH, HEIGHT, tracked, camera);
    std::unique_ptr<views::FrameVisualizationData> noRecord;
    driver->addFrame(t, 0, image, noRecord);
  }
  void addImu(double t, const Eigen::Vector3d &acceleration, const Eigen::Vector3d &rotation) {
    driver->addAcc(t, acceleration);
    driver->addGyro(t, rotation);
    using Step = odometry::OdometryDriver::StepResult;
    for (Step step; (step = driver->processNextSample()) != Step::NOTHING_TO_PROCESS;) {
      if (step == Step::OUTPUT_READY) outputs.push_back(driver->getOutput());
    }
  }

  std::vector<odometry::BackendOutput> outputs;

 private:
  std::unique_ptr<odometry::OdometryDriver> driver;
  std::unique_ptr<tracker::PretrackedImageFactory> images;
  std::shared_ptr<const tracker::Camera> camera;
};

std::vector<double> poseAndVelocity(const quilvane::Pose &pose,
                                    const quilvane::Vector3d &velocity) {
  const quilvane::Vector3d &p = pose.position;
  const quilvane::Quaternion &q = pose.orientation;
  return {pose.time, p.x, p.y, p.z, q.x, q.y, q.z, q.w, velocity.x, velocity.y, velocity.z};
}

// The checks of the IMU units only warn, once, naming the likely mistake: samples in milliseconds
// or in degrees per second reach the odometry as given, and the engine's outputs equal, bit for
// bit, those of its odometry fed the same inputs directly. A gyroscope in degrees per second
// shows in a fast turn, or at rest, where the back end's samples tell that the rig is still.
TEST(EngineProcessing, ImuUnitWarningsLeaveTheSamplesAsGiven) {
  const double degrees = 180.0 / M_PI;
  const struct {
    const char *mistake;
    double secondsToTimeUnit, radiansToRateUnit;
    Eigen::Vector3d rotation;  // rad/s
    const char *warning;
  } cases[] = {
      {"milliseconds", 1000.0, 1.0, {0.0, 0.0, 0.7},
       "Quilvane WARN: accelerometer samples typically 5 s apart (the median of their first 15 "
       "intervals), longer than any IMU's sample interval (0.1 s): are the IMU times in "
       "seconds?\n"},
      {"degrees per second", 1.0, degrees, {0.0, 0.0, 0.7},
       "Quilvane WARN: gyroscope readings above 35 rad/s, the 2000 degrees per second full scale "
       "of common IMUs, 10 in a row (the last of 40.11 rad/s): are the readings in degrees per "
       "second? The engine takes rad/s\n"},
      // The bias of a consumer IMU.
      {"degrees per second at rest", 1.0, degrees, {0.005, -0.008, 0.003},
       "Quilvane WARN: gyroscope readings of 0.541 rad/s across gravity while the accelerometer "
       "shows the rig at rest (their median over a quarter second), more than a gyroscope's bias "
       "(0.5 rad/s): are the readings in degrees per second? The engine takes rad/s\n"},
  };
  const std::vector<quilvane::MonocularFeature> features = gridFeatures(100);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mistake);
    auto vio = buildEngine(outputEveryFrameYaml(false));
    OutputCollector outputs;
    vio->setOutputCallback(outputs.callback());
    BareDriver bare(engineOf(*vio).getParameters());
    // A rig that turns over still features, its accelerometer still but for a little noise.
    const Eigen::Vector3d rotation = c.rotation * c.radiansToRateUnit;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 200; ++i) {
      const double t = i / IMU_RATE * c.secondsToTimeUnit;
      if (i % 10 == 0) {
        vio->addFrameMonoFeatures(t, WIDTH, HEIGHT, features.data(), features.size(), 0);
        bare.addFrame(t, features);
      }
      const Eigen::Vector3d acceleration =
          Eigen::Vector3d(0.0, 0.0, 9.81) + Eigen::Vector3d::Constant(i % 2 ? 0.01 : -0.01);
      vio->addAcc(t, {acceleration.x(), acceleration.y(), acceleration.z()});
      vio->addGyro(t, {rotation.x(), rotation.y(), rotation.z()});
      bare.addImu(t, acceleration, rotation);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);

    const auto given = outputs.all();
    ASSERT_GE(given.size(), 10u);
    ASSERT_GE(bare.outputs.size(), given.size());
    const api::OutputPoseConverter toOutputPose(
        engineOf(*vio).getParameters().calibration.imuToOutput);
    for (std::size_t i = 0; i < given.size(); ++i) {
      const odometry::BackendOutput &record = bare.outputs[i];
      const Eigen::Vector3d velocity = record.velocity();
      EXPECT_EQ(static_cast<int>(given[i]->status), record.status) << "output " << i;
      EXPECT_EQ(poseAndVelocity(given[i]->pose, given[i]->velocity),
                poseAndVelocity(toOutputPose(record.position(), record.orientation(), record.time),
                                {velocity.x(), velocity.y(), velocity.z()}))
          << "output " << i;
    }
  }
}

TEST(EngineProcessing, HostDrivenStepsWithoutAWorker) {
  auto vio = buildEngine(outputEveryFrameYaml(false, 0));
  api::InternalAPI &engine = engineOf(*vio);
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  EXPECT_TRUE(engine.runProcessingStep()) << "nothing to process still counts as a step";

  const std::vector<quilvane::MonocularFeature> features = gridFeatures(100);
  for (int i = 0; i < 100; ++i) {
    const double t = i / IMU_RATE;
    if (i % 10 == 0) vio->addFrameMonoFeatures(t, WIDTH, HEIGHT, features.data(), 100, 0);
    vio->addAcc(t, {0, 0, 9.81});
    engine.addGyroInternal(t, {0, 0, 0}, false);
  }
  EXPECT_EQ(outputs.count(), 0u);
  for (int step = 0; step < 200; ++step) EXPECT_TRUE(engine.runProcessingStep());
  EXPECT_GT(outputs.count(), 3u);

  auto withWorker = buildEngine(outputEveryFrameYaml(false, 2));
  EXPECT_THROW(engineOf(*withWorker).runProcessingStep(), std::logic_error);
}

class EngineParameterText : public ::testing::TestWithParam<unsigned> {};

TEST_P(EngineParameterText, AppliedBetweenStepsAndErrorsReachTheCaller) {
  auto vio = buildEngine(outputEveryFrameYaml(false, GetParam()));
  api::InternalAPIImplementation &engine = engineOf(*vio);
  feedFeatureFrames(*vio, 0.2);

  engine.setParameterString("maxTracks 50; outputJsonExtras true");
  EXPECT_EQ(engine.getParameters().tracker.maxTracks, 50);
  EXPECT_TRUE(engine.getParameters().odometry.outputJsonExtras);

  try {
    engine.setParameterString("maxTracks 70;noSuchKey 1");
    FAIL() << "no error";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "unused key(s): noSuchKey");
  }
  EXPECT_THROW(engine.setParameterString("maxTracks"), std::runtime_error);
  EXPECT_THROW(engine.setParameterString("maxTracks many"), std::invalid_argument);
  // A refused text changes nothing, also not its valid part.
  EXPECT_EQ(engine.getParameters().tracker.maxTracks, 50);

  // The engine keeps working.
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  feedFeatureFrames(*vio, 0.5);
  engine.setParameterString("");
  EXPECT_GT(outputs.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(QueueSizes, EngineParameterText, ::testing::Values(0u, 2u));

// Changed settings pass the checks of engine building, and those of the frame sizes already
// given; a refused change leaves every setting as it was, also its valid part.
TEST(EngineProcessing, SetParameterStringChecksLikeBuild) {
  auto vio = buildEngine(outputEveryFrameYaml(true));
  api::InternalAPIImplementation &engine = engineOf(*vio);
  const std::vector<std::uint8_t> frame = texturedFrame(1);
  vio->addFrameStereoData(0, WIDTH, HEIGHT, frame.data(), frame.data(), ColorFormat::GRAY, 0);
  const struct {
    const char *text;
    const char *named;
  } refused[] = {
      {"maxTracks 300;focalLengthY -0", "focalLengthY"},
      {"maxTracks 300;visualUpdateForEveryNFrame 0", "visualUpdateForEveryNFrame"},
      {"maxTracks 300;hybridMapSize 100000", "hybridMapSize"},
      {"maxTracks 300;gfttBlockSize 0", "gfttBlockSize"},
      // The frames given are 320x240.
      {"maxTracks 300;subPixWindowSize 200", "subPixWindowSize"},
      // The cameras, trackers and frames are made for stereo pairs, the filter for its trail.
      {"maxTracks 300;useStereo false", "useStereo"},
      {"maxTracks 300;cameraTrailLength 60", "cameraTrailLength"},
      {"maxTracks 300;cameraTrailHanoiLength 2", "cameraTrailHanoiLength"},
  };
  for (const auto &c : refused) {
    try {
      engine.setParameterString(c.text);
      ADD_FAILURE() << c.text << " accepted";
    } catch (const std::invalid_argument &e) {
      EXPECT_THAT(e.what(), HasSubstr(c.named)) << c.text;
    }
    EXPECT_EQ(engine.getParameters().tracker.maxTracks, 200) << c.text;
  }
  engine.setParameterString("maxTracks 300;subPixWindowSize 50");
  EXPECT_EQ(engine.getParameters().tracker.maxTracks, 300);
}

TEST(EngineProcessing, HostMayHoldMoreOutputsThanThePool) {
  auto vio = buildEngine(outputEveryFrameYaml(false, 0));
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  testing::internal::CaptureStderr();
  feedFeatureFrames(*vio, 6.0);
  const std::string warnings = testing::internal::GetCapturedStderr();
  const std::vector<std::shared_ptr<const quilvane::VioOutput>> all = outputs.all();
  ASSERT_GT(all.size(), 110u);
  for (std::size_t i = 1; i < all.size(); ++i) {
    ASSERT_NE(all[i], all[i - 1]);
    ASSERT_GT(all[i]->pose.time, all[i - 1]->pose.time);
  }
  const std::string warning =
      "Quilvane WARN: the 100 pooled outputs are all held: the host keeps them; further ones are "
      "made unpooled\n";
  EXPECT_THAT(warnings, HasSubstr(warning));
  EXPECT_EQ(occurrences(warnings, warning), 1);
}

TEST(EngineProcessing, OutputJsonKeysWithAndWithoutExtras) {
  for (const bool withExtras : {false, true}) {
    auto vio =
        buildEngine(outputEveryFrameYaml(false) + (withExtras ? "outputJsonExtras: true\n" : ""));
    OutputCollector outputs;
    vio->setOutputCallback(outputs.callback());
    feedFeatureFrames(*vio, 0.5);
    ASSERT_GT(outputs.count(), 0u);
    const std::shared_ptr<const quilvane::VioOutput> output = outputs.all().back();
    const std::string text = output->asJson();
    const nlohmann::json json = nlohmann::json::parse(text);
    std::vector<std::string> keys;
    for (const auto &member : json.items()) keys.push_back(member.key());
    const std::vector<std::string> plain = {"orientation", "position", "status", "time",
                                            "velocity"};
    const std::vector<std::string> extras = {"biasCovarianceDiagonal",
                                             "biasMean",
                                             "focalLength",
                                             "orientation",
                                             "poseTrail",
                                             "position",
                                             "positionCovariance",
                                             "stationary",
                                             "stationaryImu",
                                             "stationaryVisual",
                                             "status",
                                             "time",
                                             "travelledDistance",
                                             "travelledDistanceXY",
                                             "velocity",
                                             "velocityCovariance"};
    EXPECT_EQ(keys, withExtras ? extras : plain);
    EXPECT_EQ(json["status"], "INIT");
    EXPECT_EQ(json["time"].get<double>(), output->pose.time);
    // Keys in ascending order, compact.
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_EQ(text.rfind("{\"", 0), 0u);
  }
}

TEST(EngineProcessing, TriggerTagReachesAnOutput) {
  auto vio = buildEngine(outputEveryFrameYaml(false));
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  const std::vector<quilvane::MonocularFeature> features = gridFeatures(100);
  feedStill(*vio, 1.0, [&](double t, int frame) {
    vio->addFrameMonoFeatures(t, WIDTH, HEIGHT, features.data(), features.size(), 0);
    if (frame == 10) vio->addTrigger(t + 0.01, 7);
  });
  int tagged = 0;
  for (const auto &output : outputs.all()) {
    if (output->tag != 7) continue;
    ++tagged;
    EXPECT_NEAR(output->pose.time, 0.51, 1e-9);
  }
  EXPECT_EQ(tagged, 1);
}

bool samePose(const quilvane::Pose &a, const quilvane::Pose &b) {
  return a.time == b.time && a.position.x == b.position.x && a.position.y == b.position.y &&
         a.position.z == b.position.z;
}

// Whether `carried` holds the last poses of `poses`.
bool endsWith(const std::vector<quilvane::Pose> &poses, const api::SharedPoseList &carried) {
  return carried.size() <= poses.size() &&
         std::equal(carried.begin(), carried.end(), poses.end() - std::ptrdiff_t(carried.size()),
                    samePose);
}

// The histories by value: times and positions.
std::map<api::PoseHistory, std::vector<double>> valuesOf(const api::PoseHistories &histories) {
  std::map<api::PoseHistory, std::vector<double>> values;
  for (const auto &entry : histories) {
    for (const quilvane::Pose &pose : entry.second) {
      values[entry.first].insert(values[entry.first].end(),
                                 {pose.time, pose.position.x, pose.position.y, pose.position.z});
    }
  }
  return values;
}

// Every output, trigger outputs included, carries the histories as they stood when it was made:
// its own trajectory is the newest of the poses before the session and of the outputs so far,
// within the views' bound, and the external one all poses given so far. An output held while
// later ones append to the histories, cut them at the bound and move them to larger storage
// keeps what it had.
TEST(EngineProcessing, OutputsCarryTheHistoriesAsTheyStood) {
  auto vio = buildEngine(outputEveryFrameYaml(false));
  api::InternalAPI &engine = engineOf(*vio);
  // 100 outputs short of the bound of 7500.
  std::vector<quilvane::Pose> ours = trajectoryBeforeTheSession(7400);
  engine.setPoseHistory(api::PoseHistory::OUR, ours);
  std::vector<quilvane::Pose> external;
  struct Held {
    std::shared_ptr<const quilvane::VioOutput> output;
    std::map<api::PoseHistory, std::vector<double>> histories;
  };
  std::vector<Held> held;
  int triggerOutputs = 0;
  vio->setOutputCallback([&](std::shared_ptr<const quilvane::VioOutput> shared) {
    const auto &output = dynamic_cast<const api::InternalAPI::Output &>(*shared);
    ours.push_back(output.pose);
    if (output.tag != 0) ++triggerOutputs;
    const api::SharedPoseList &carried = output.poseHistories.at(api::PoseHistory::OUR);
    ASSERT_LE(carried.size(), 7500u);
    ASSERT_GE(carried.size(), std::min<std::size_t>(ours.size(), 7300));
    EXPECT_TRUE(endsWith(ours, carried));
    const api::SharedPoseList &externalCarried =
        output.poseHistories.at(api::PoseHistory::EXTERNAL);
    EXPECT_EQ(externalCarried.size(), external.size());
    EXPECT_TRUE(endsWith(external, externalCarried));
    if (held.size() < 60 && ours.size() % 10 == 0) {
      held.push_back({shared, valuesOf(output.poseHistories)});
    }
  });
  // Triggers between a frame's time and the sample before it are answered at the frame's time,
  // with a warning.
  testing::internal::CaptureStderr();
  feedFeatureFramesWithTriggers(*vio, 1.0, 500.0, [&](double t) {
    external.push_back({t, {0.0, t, 1.0}, {0.0, 0.0, 0.0, 1.0}});
    engine.addExternalPose(external.back());
  });
  testing::internal::GetCapturedStderr();

  EXPECT_GT(triggerOutputs, 400);
  ASSERT_GT(ours.size(), 7800u) << "the bound was crossed";
  EXPECT_GT(held.size(), 40u);
  for (const Held &h : held) {
    const auto &output = dynamic_cast<const api::InternalAPI::Output &>(*h.output);
    EXPECT_EQ(valuesOf(output.poseHistories), h.histories) << output.pose.time;
  }
}

// Outputs never go back in time: a trigger older than the last output is answered at that
// output's time, with its tag, and one warning.
TEST(EngineProcessing, ATriggerOlderThanTheLastOutputIsAnsweredAtItsTime) {
  auto vio = buildEngine(outputEveryFrameYaml(false));
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  feedFeatureFrames(*vio, 0.5);
  ASSERT_GT(outputs.count(), 0u);
  const double last = outputs.all().back()->pose.time;
  testing::internal::CaptureStderr();
  vio->addTrigger(last - 0.2, 7);
  // Every processing job serves a due trigger, also without a new frame.
  addStillImu(*vio, 0.5);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("older than the last output"));
  const auto all = outputs.all();
  int tagged = 0;
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_GE(all[i]->pose.time, all[i - 1]->pose.time);
    if (all[i]->tag != 7) continue;
    ++tagged;
    EXPECT_EQ(all[i]->pose.time, all[i - 1]->pose.time);
    EXPECT_GE(all[i]->pose.time, last);
  }
  EXPECT_EQ(tagged, 1);
}

TEST(EngineProcessing, EmptyCallbackDropsOutputs) {
  auto vio = buildEngine(outputEveryFrameYaml(false));
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  feedFeatureFrames(*vio, 0.3);
  const std::size_t before = outputs.count();
  EXPECT_GT(before, 0u);
  vio->setOutputCallback(nullptr);
  feedFeatureFrames(*vio, 0.3);
  EXPECT_EQ(outputs.count(), before);
}

TEST(EngineTeardown, InputsAfterDestroyOpenGlWarnAndDoNothing) {
  auto vio = buildEngine(outputEveryFrameYaml(false, 0) + "useGnss: true\n");
  api::InternalAPI &engine = engineOf(*vio);
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  feedFeatureFrames(*vio, 0.3);
  engine.destroyOpenGl();
  engine.destroyOpenGl();
  const std::size_t before = outputs.count();

  testing::internal::CaptureStderr();
  const std::vector<std::uint8_t> frame = texturedFrame(1);
  vio->addFrameMonoData(1.0, WIDTH, HEIGHT, frame.data(), quilvane::ColorFormat::GRAY, 0);
  vio->addFrameMonoData(1.1, WIDTH, HEIGHT, frame.data(), quilvane::ColorFormat::GRAY, 0);
  vio->addFrameStereoData(1.2, WIDTH, HEIGHT, frame.data(), frame.data(),
                          quilvane::ColorFormat::GRAY, 0);
  addStillImu(*vio, 1.0);
  addStillImu(*vio, 1.1);
  vio->addTrigger(1.0, 3);
  vio->addGnss(1.0, {60.0, 24.0, 10.0}, {{{4, 0, 0}, {0, 4, 0}, {0, 0, 9}}});
  engine.lockBiases();
  engine.processQueuedWork();
  engine.setParameterString("maxTracks 20");
  EXPECT_FALSE(engine.runProcessingStep());
  const std::string warnings = testing::internal::GetCapturedStderr();

  EXPECT_EQ(outputs.count(), before);
  const std::string mono = "Quilvane WARN: ignoring frame after visual destroy\n";
  EXPECT_EQ(occurrences(warnings, mono), 2) << "one warning per frame";
  EXPECT_EQ(occurrences(warnings, "input after GL cleanup"), 1) << "IMU warns once";
  EXPECT_THAT(warnings, HasSubstr("Quilvane WARN: ignoring stereo frame after visual destroy\n"));
  EXPECT_THAT(warnings, HasSubstr("lockBiases ignored"));
  // The GNSS history still takes fixes: it does not need the odometry.
  EXPECT_EQ(engine.getPoseHistory(static_cast<int>(api::PoseHistory::GPS)).size(), 1u);
}

TEST(EngineTeardown, RecordingOnlyWithoutAFolderDropsEverything) {
  auto vio = quilvane::Vio::builder()
                 .setCalibrationJSON(stereoCalibration())
                 .setRecordingOnly(true)
                 .build();
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  testing::internal::CaptureStderr();
  feedFeatureFrames(*vio, 0.5);
  const std::vector<std::uint8_t> frame = texturedFrame(4);
  vio->addFrameStereoData(0.6, WIDTH, HEIGHT, frame.data(), frame.data(),
                          quilvane::ColorFormat::RGBA, 0);
  vio->addTrigger(0.6, 1);
  engineOf(*vio).lockBiases();
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(outputs.count(), 0u);
  EXPECT_EQ(warnings, "Quilvane WARN: lockBiases ignored: the engine has no odometry\n");
}

}  // namespace
