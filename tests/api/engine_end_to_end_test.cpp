// The synthetic world fed through the public API as a new user would: the calibration JSON of
// the rig, IMU samples from one thread, frames from another, outputs in the callback.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "api/engine_fixtures.hpp"
#include "api/internal/output.hpp"
#include "api/internal/shared_pose_list.hpp"
#include "odometry/backend/gnss_local_frame.hpp"
#include "quilvane/vio.hpp"
#include "support/sanitizer.hpp"
#include "support/temporary_folder.hpp"
#include "tools/simulation/alignment.hpp"
#include "tools/simulation/rig_calibration.hpp"
#include "tools/simulation/scenario.hpp"

namespace {

using enginetest::OutputCollector;
using enginetest::walk;

using Outputs = std::vector<std::shared_ptr<const quilvane::VioOutput>>;

// The warnings of a unit mistake, a reading beyond any IMU's range or a gap at the IMU inputs,
// which a good run never gives.
const char *const IMU_INPUT_WARNINGS[] = {"are the IMU times in seconds?", "are the readings in g?",
                                          "are the readings in degrees per second?",
                                          "beyond any IMU's range",
                                          "the filter predicted across the gap"};
// Nor the warnings of a rig set up wrongly: a stereo pair given the wrong way round, a camera
// that turns otherwise than the gyroscope, a moving rig held still from the IMU alone, an engine
// stuck in INIT, or an estimate that ran away.
const char *const SETUP_WARNINGS[] = {"frames look swapped", "turns otherwise than the gyroscope",
                                      "held the rig still", "still INIT", "the estimate ran away"};

void expectNoImuInputWarning(const std::string &warnings) {
  for (const char *warning : IMU_INPUT_WARNINGS) {
    EXPECT_EQ(warnings.find(warning), std::string::npos) << warnings;
  }
}

// Feeds the whole scenario; addFrame gives frame i through the public API.
Outputs feed(const simulation::Scenario &scenario, const std::string &configurationYaml,
             const std::function<void(quilvane::Vio &, int)> &addFrame) {
  testing::internal::CaptureStderr();
  std::unique_ptr<quilvane::Vio> vio =
      quilvane::Vio::builder()
          .setCalibrationJSON(simulation::calibrationJson(scenario.rig()))
          .setConfigurationYAML(configurationYaml)
          .build();
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());

  const std::vector<simulation::ImuSample> samples = scenario.imuSamples();
  std::vector<double> imuTimes, frameTimes;
  for (const simulation::ImuSample &sample : samples) imuTimes.push_back(sample.time);
  for (int i = 0; i < scenario.frameCount(); ++i) frameTimes.push_back(scenario.frameTime(i));
  enginetest::feedFromTwoThreads(
      imuTimes, frameTimes,
      [&](int i) {
        const simulation::ImuSample &sample = samples[i];
        vio->addAcc(sample.time,
                    {sample.accelerometer.x(), sample.accelerometer.y(), sample.accelerometer.z()});
        vio->addGyro(sample.time,
                     {sample.gyroscope.x(), sample.gyroscope.y(), sample.gyroscope.z()});
      },
      [&](int i) { addFrame(*vio, i); });
  vio.reset();
  const std::string warnings = testing::internal::GetCapturedStderr();
  std::fputs(warnings.c_str(), stderr);
  expectNoImuInputWarning(warnings);
  for (const char *warning : SETUP_WARNINGS) {
    EXPECT_EQ(warnings.find(warning), std::string::npos) << warnings;
  }
  return outputs.all();
}

// Outputs in time order, tracking by the end, with trails and JSON, close to the truth.
void expectGoodTrajectory(const simulation::Scenario &scenario, const Outputs &outputs,
                          double minTravelled, double maxRmsError) {
  ASSERT_GT(outputs.size(), 20u);
  simulation::Positions estimated, truth;
  int tracking = 0;
  double firstTracking = 0.0;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const quilvane::VioOutput &output = *outputs[i];
    if (i > 0) {
      ASSERT_GT(output.pose.time, outputs[i - 1]->pose.time);
    }
    const nlohmann::json json = nlohmann::json::parse(output.asJson());
    ASSERT_EQ(json["time"].get<double>(), output.pose.time);
    if (output.status != quilvane::TrackingStatus::TRACKING) continue;
    if (tracking++ == 0) firstTracking = output.pose.time;
    EXPECT_FALSE(output.poseTrail.empty());
    estimated.emplace_back(output.pose.position.x, output.pose.position.y, output.pose.position.z);
    truth.push_back(scenario.groundTruth(output.pose.time).position);
  }
  EXPECT_EQ(outputs.back()->status, quilvane::TrackingStatus::TRACKING);
  ASSERT_GT(tracking, 20);
  const simulation::PositionErrors errors =
      simulation::positionErrorsAfterAlignment(estimated, truth);
  const double travelled = simulation::distanceTravelled(truth);
  std::printf(
      "%d tracking outputs from %.2f s, %.1f m travelled, aligned error rms %.3f m, "
      "max %.3f m\n",
      tracking, firstTracking, travelled, errors.rms, errors.max);
  EXPECT_GT(travelled, minTravelled);
  EXPECT_LT(errors.rms, maxRmsError);
}

TEST(EngineEndToEnd, StereoImagesOfTheSyntheticWorld) {
  const simulation::Scenario scenario(walk(2, 320, 200, 5.0));
  const Outputs result = feed(scenario, "processingQueueSize: 4\n", [&](quilvane::Vio &vio, int i) {
    const cv::Mat left = scenario.render(i, 0), right = scenario.render(i, 1);
    vio.addFrameStereoData(scenario.frameTime(i), left.cols, left.rows, left.data, right.data,
                           quilvane::ColorFormat::GRAY, 0);
  });
  expectGoodTrajectory(scenario, result, 3.0, 0.25);
}

TEST(EngineEndToEnd, PreTrackedMonoFeaturesOfTheSyntheticWorld) {
  const simulation::Scenario scenario(walk(1, 640, 400, 5.0));
  const Outputs result =
      feed(scenario, "processingQueueSize: 4\nuseStereo: false\n", [&](quilvane::Vio &vio, int i) {
        const std::vector<quilvane::MonocularFeature> features =
            simulation::toMonocularFeatures(scenario.features(i, 0));
        vio.addFrameMonoFeatures(scenario.frameTime(i), 640, 400, features.data(), features.size(),
                                 0);
      });
  expectGoodTrajectory(scenario, result, 3.0, 0.25);
}

struct InOrderRun {
  Outputs outputs;
  std::string warnings;
};

// Every input of the scenario in time order on this thread, as a host replaying a recording gives
// them; addFrame gives frame i through the public API.
InOrderRun feedInOrder(const simulation::Scenario &scenario, const std::string &calibrationJson,
                       const std::string &configurationYaml,
                       const std::function<void(quilvane::Vio &, int)> &addFrame) {
  testing::internal::CaptureStderr();
  std::unique_ptr<quilvane::Vio> vio = quilvane::Vio::builder()
                                           .setCalibrationJSON(calibrationJson)
                                           .setConfigurationYAML(configurationYaml)
                                           .build();
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  for (const simulation::ScenarioEvent &event : scenario.events()) {
    if (event.kind == simulation::ScenarioEvent::Kind::FRAME) {
      addFrame(*vio, event.index);
      continue;
    }
    const simulation::ImuSample sample = scenario.imu().sample(event.index);
    vio->addAcc(sample.time,
                {sample.accelerometer.x(), sample.accelerometer.y(), sample.accelerometer.z()});
    vio->addGyro(sample.time, {sample.gyroscope.x(), sample.gyroscope.y(), sample.gyroscope.z()});
  }
  vio.reset();
  return {outputs.all(), testing::internal::GetCapturedStderr()};
}

std::vector<double> poseOf(const quilvane::VioOutput &output) {
  const quilvane::Pose &pose = output.pose;
  return {pose.time,          pose.position.x,    pose.position.y,
          pose.position.z,    pose.orientation.x, pose.orientation.y,
          pose.orientation.z, pose.orientation.w, double(output.status)};
}

// A calibration of one camera under the default useStereo makes camera 1 up from the default
// stereoCameraTranslation, and the build says so. Mono frames never use that camera: they give
// the outputs of useStereo: false, bit for bit. Stereo pairs of the rig (10 cm apart) meet the
// made-up baseline and never reach TRACKING.
TEST(EngineEndToEnd, OneCameraUnderTheDefaultUseStereoFailsOnlyWithStereoFrames) {
  // The mono odometry of these small frames first tracks at 2.15 s: every build runs 4 s.
  const simulation::Scenario scenario(walk(2, 320, 200, 4.0));
  nlohmann::json calibration = nlohmann::json::parse(simulation::calibrationJson(scenario.rig()));
  calibration["cameras"].erase(1);
  const std::string cameraZeroOnly = calibration.dump();
  const std::string madeUpCameraOne = "the calibration has no camera 1 but useStereo is on";

  const auto monoFeatures = [&](quilvane::Vio &vio, int i) {
    const std::vector<quilvane::MonocularFeature> features =
        simulation::toMonocularFeatures(scenario.features(i, 0));
    vio.addFrameMonoFeatures(scenario.frameTime(i), 320, 200, features.data(), features.size(), 0);
  };
  const InOrderRun underStereo = feedInOrder(scenario, cameraZeroOnly, "", monoFeatures);
  const InOrderRun mono = feedInOrder(scenario, cameraZeroOnly, "useStereo: false\n", monoFeatures);
  EXPECT_NE(underStereo.warnings.find(madeUpCameraOne), std::string::npos) << underStereo.warnings;
  EXPECT_EQ(mono.warnings, "");
  ASSERT_GT(mono.outputs.size(), 20u);
  EXPECT_EQ(mono.outputs.back()->status, quilvane::TrackingStatus::TRACKING);
  ASSERT_EQ(underStereo.outputs.size(), mono.outputs.size());
  for (std::size_t i = 0; i < mono.outputs.size(); ++i) {
    EXPECT_EQ(poseOf(*underStereo.outputs[i]), poseOf(*mono.outputs[i])) << "output " << i;
  }

  const InOrderRun pairs =
      feedInOrder(scenario, cameraZeroOnly, "", [&](quilvane::Vio &vio, int i) {
        const cv::Mat left = scenario.render(i, 0), right = scenario.render(i, 1);
        vio.addFrameStereoData(scenario.frameTime(i), left.cols, left.rows, left.data, right.data,
                               quilvane::ColorFormat::GRAY, 0);
      });
  EXPECT_NE(pairs.warnings.find(madeUpCameraOne), std::string::npos) << pairs.warnings;
  EXPECT_EQ(pairs.outputs.size(), 0u) << "an output means the made-up pair reached TRACKING";
}

// GNSS fixes of the rig's true position, in an east-north-up frame turned by 0.7 rad against the
// odometry's world, given through the public API with the IMU and the frames. Once the rig has
// travelled gnssFusionInitDistanceMeters, the outputs carry their global pose, close to the truth,
// and the OUR_ENU history of each ends with that pose, as OUR ends with its pose. Each output's
// travelled distance is the engine's total before that output, its JSON's the total after it.
// The callback gets each output before the recorder does: a line the callback records comes
// before the output's own line. One fix with a larger uncertainty than maxGnssUncertainty, given
// between two others, is skipped with a warning.
TEST(EngineEndToEnd, GnssFixesGiveGlobalPosesThroughTheWholeEngine) {
  const simulation::Scenario scenario(walk(1, 640, 400, testsupport::simulatedSeconds(6.0, 4.0)));
  const Eigen::Matrix3d worldToEnu =
      Eigen::AngleAxisd(0.7, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  const Eigen::Vector3d start = scenario.groundTruth(0.0).position;
  const auto enuAt = [&](double t) -> Eigen::Vector3d {
    return worldToEnu * (scenario.groundTruth(t).position - start);
  };
  // The first fix, at the start, is the origin of the engine's local frame and of this one.
  const std::unique_ptr<odometry::GnssLocalFrame> local = odometry::createGnssLocalFrame();
  local->toLocal({60.17, 24.94, 12.0}, 1.0, -1.0);
  const quilvane::Matrix3d fixCovariance = {{{1e-4, 0, 0}, {0, 1e-4, 0}, {0, 0, 4e-4}}};

  testsupport::TemporaryFolder folder;
  std::unique_ptr<quilvane::Vio> vio =
      quilvane::Vio::builder()
          .setCalibrationJSON(simulation::calibrationJson(scenario.rig()))
          .setConfigurationYAML(
              "useStereo: false\nuseGnss: true\n"
              "gnssFusionInitDistanceMeters: 1.0\noutputJsonExtras: true\n")
          .setRecordingFolder(folder.path)
          .build();
  auto &engine = dynamic_cast<api::InternalAPI &>(*vio);
  std::vector<double> outputTimes;
  int globalPoses = 0;
  double totalAfterPrevious = 0.0, largestGlobalError = 0.0;
  vio->setOutputCallback([&](std::shared_ptr<const quilvane::VioOutput> shared) {
    const auto &output = dynamic_cast<const api::InternalAPI::Output &>(*shared);
    engine.recordJsonString("{\"marker\":" + std::to_string(outputTimes.size()) + "}");
    outputTimes.push_back(output.pose.time);
    const api::SharedPoseList &ours = output.poseHistories.at(api::PoseHistory::OUR);
    EXPECT_EQ(ours.back().time, output.pose.time);
    EXPECT_EQ(ours.back().position.x, output.pose.position.x);

    const nlohmann::json json = nlohmann::json::parse(output.asJson());
    EXPECT_EQ(output.travelledDistance, totalAfterPrevious);
    totalAfterPrevious = json["travelledDistance"].get<double>();
    EXPECT_GE(totalAfterPrevious, output.travelledDistance);

    const auto enuHistory = output.poseHistories.find(api::PoseHistory::OUR_ENU);
    if (!output.globalPose) {
      EXPECT_EQ(globalPoses, 0) << "the alignment is never undone";
      EXPECT_TRUE(enuHistory == output.poseHistories.end() || enuHistory->second.empty());
      EXPECT_FALSE(json.contains("globalPose"));
      return;
    }
    ++globalPoses;
    EXPECT_TRUE(json.contains("globalPose"));
    ASSERT_TRUE(enuHistory != output.poseHistories.end()) << "no OUR_ENU history";
    ASSERT_EQ(enuHistory->second.size(), static_cast<std::size_t>(globalPoses));
    const quilvane::Pose &enuPose = enuHistory->second.back();
    EXPECT_EQ(enuPose.time, output.pose.time);
    const Eigen::Vector3d global = local->toLocal(output.globalPose->coordinates, 1.0, -1.0);
    EXPECT_LT((global - Eigen::Vector3d(enuPose.position.x, enuPose.position.y, enuPose.position.z))
                  .norm(),
              1e-6);
    largestGlobalError = std::max(largestGlobalError, (global - enuAt(output.pose.time)).norm());
  });

  // Every input in time order on this thread, fixes at 5 Hz.
  double nextFix = 0.0;
  bool uncertainFixGiven = false;
  testing::internal::CaptureStderr();
  for (const simulation::ScenarioEvent &event : scenario.events()) {
    if (event.kind == simulation::ScenarioEvent::Kind::FRAME) {
      const std::vector<quilvane::MonocularFeature> features =
          simulation::toMonocularFeatures(scenario.features(event.index, 0));
      vio->addFrameMonoFeatures(event.time, 640, 400, features.data(), features.size(), 0);
      continue;
    }
    if (event.time >= nextFix) {
      vio->addGnss(event.time, local->toGlobal(enuAt(event.time)), fixCovariance);
      nextFix += 0.2;
    } else if (event.time >= nextFix - 0.1 && event.time > 2.0 && !uncertainFixGiven) {
      // u = 10 m, beyond the default maxGnssUncertainty of 6 m.
      vio->addGnss(event.time, local->toGlobal(enuAt(event.time)),
                   {{{50.0, 0, 0}, {0, 50.0, 0}, {0, 0, 50.0}}});
      uncertainFixGiven = true;
    }
    const simulation::ImuSample sample = scenario.imu().sample(event.index);
    vio->addAcc(sample.time,
                {sample.accelerometer.x(), sample.accelerometer.y(), sample.accelerometer.z()});
    vio->addGyro(sample.time, {sample.gyroscope.x(), sample.gyroscope.y(), sample.gyroscope.z()});
  }
  vio.reset();
  const std::string warnings = testing::internal::GetCapturedStderr();
  expectNoImuInputWarning(warnings);
  EXPECT_EQ(warnings,
            "Quilvane WARN: GNSS fix with a horizontal uncertainty of 10 m, above "
            "maxGnssUncertainty (6 m), not used (such fixes are skipped without further "
            "warnings)\n");

  ASSERT_GT(outputTimes.size(), 40u);
  EXPECT_GT(globalPoses, 20);
  EXPECT_LT(static_cast<std::size_t>(globalPoses), outputTimes.size());
  EXPECT_LT(largestGlobalError, 0.15);
  EXPECT_GT(totalAfterPrevious, 1.0);

  // Marker k, then output k, for every output.
  std::size_t markers = 0;
  int expectedOutput = -1;
  for (const std::string &line : testsupport::readLines(folder / "data.jsonl")) {
    const nlohmann::json record = nlohmann::json::parse(line);
    if (record.contains("marker")) {
      EXPECT_EQ(expectedOutput, -1) << line;
      expectedOutput = record["marker"].get<int>();
      EXPECT_EQ(expectedOutput, static_cast<int>(markers));
      ++markers;
    } else if (record.contains("status")) {
      ASSERT_GE(expectedOutput, 0) << "an output line before its marker";
      EXPECT_EQ(record["time"].get<double>(), outputTimes.at(expectedOutput));
      expectedOutput = -1;
    }
  }
  EXPECT_EQ(markers, outputTimes.size());
}

}  // namespace
