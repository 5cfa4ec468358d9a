// The synthetic world fed through the public API as a new user would: the calibration JSON of
// the rig, IMU samples from one thread, frames from another, outputs in the callback.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "api/engine_fixtures.hpp"
#include "quilvane/vio.hpp"
#include "tools/simulation/alignment.hpp"
#include "tools/simulation/rig_calibration.hpp"
#include "tools/simulation/scenario.hpp"

namespace {

using enginetest::OutputCollector;
using enginetest::walk;

using Outputs = std::vector<std::shared_ptr<const quilvane::VioOutput>>;

// Feeds the whole scenario; addFrame gives frame i through the public API.
Outputs feed(const simulation::Scenario &scenario, const std::string &configurationYaml,
             const std::function<void(quilvane::Vio &, int)> &addFrame) {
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

}  // namespace
