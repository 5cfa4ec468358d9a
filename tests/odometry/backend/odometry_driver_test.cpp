#include "odometry/backend/odometry_driver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "odometry/backend/backend_test_rig.hpp"
#include "odometry/backend/diagnostics/imu_unit_checks.hpp"
#include "odometry/backend/odometry_backend.hpp"
#include "odometry/filter/debug_api.hpp"
#include "odometry/filter/ekf.hpp"
#include "quilvane/types.hpp"
#include "util/geometry.hpp"

namespace {

using backendtest::TestRig;
using odometry::BackendOutput;
using Step = odometry::OdometryDriver::StepResult;

constexpr int INIT = static_cast<int>(quilvane::TrackingStatus::INIT);
constexpr int TRACKING = static_cast<int>(quilvane::TrackingStatus::TRACKING);
constexpr int LOST_TRACKING = static_cast<int>(quilvane::TrackingStatus::LOST_TRACKING);

int countOccurrences(const std::string &text, const std::string &part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// What a test keeps of an output (records share pooled parts, which must not pile up).
struct Reported {
  double time;
  int status;
  int tag;
  Eigen::Vector3d position;
};

// Settings for the policy cases: short status windows keep the runs short.
Parameters policyParameters() {
  Parameters parameters = backendtest::rigParameters();
  parameters.odometry.trackingStatusFailWindowSeconds = 0.5f;
  parameters.odometry.resetAfterTrackingFailsToInitialize = 1.0;
  return parameters;
}

// Runs the rig with every feature hidden during [darkFrom, darkUntil) and counts the back ends
// the driver made along the way.
struct PolicyRun {
  PolicyRun(const Parameters &parameters, double darkFrom, double darkUntil, double until)
      : rig(parameters) {
    rig.hideFeature = [=](double t, int) { return t >= darkFrom && t < darkUntil; };
    auto driver = odometry::createOdometryDriver(parameters);
    const odometry::OdometryBackend *backend = driver->getBackend();
    // Stepped 0.1 s at a time to watch for re-created back ends.
    for (double t = 0.0; t < until - 1e-9; t += 0.1) {
      rig.run(*driver, t, t + 0.1, [&](const BackendOutput &output) {
        reported.push_back({output.time, output.status, output.tag, output.position()});
      });
      if (driver->getBackend() != backend) {
        backend = driver->getBackend();
        recreations.push_back(t + 0.1);
      }
    }
  }

  int count(int status) const {
    int n = 0;
    for (const Reported &r : reported) n += r.status == status ? 1 : 0;
    return n;
  }

  TestRig rig;
  std::vector<Reported> reported;
  std::vector<double> recreations;
};

// ---------------------------------------------------------------------------------------------
// Status and reset policy

TEST(OdometryDriverPolicy, FirstLostFrameIsReportedAndTheBackEndRecreated) {
  Parameters parameters = policyParameters();
  parameters.odometry.resetAfterTrackingFailsToInitialize = 2.0;
  // The light comes back as the rig turns round: a new back end starts at rest.
  const PolicyRun run(parameters, 2.0, 3.0, 6.0);
  ASSERT_GT(run.count(TRACKING), 0);
  EXPECT_EQ(run.count(INIT), 0) << "INIT frames are not reported without outputBeforeInit";
  EXPECT_EQ(run.count(LOST_TRACKING), 1) << "only the first lost frame after tracking";
  // Re-created at once when lost, and then not again: the new back end starts in time.
  ASSERT_EQ(run.recreations.size(), 1u);
  EXPECT_GT(run.recreations[0], 2.3);
  EXPECT_LT(run.recreations[0], 2.9);

  // Tracking resumes after the dark, continuing from the last tracked position: the new back
  // end starts from the velocity and tilt of the last second of tracks and IMU readings before
  // the dark and moves with the rig from there, so it keeps the way the rig went between the
  // last tracked frame and the new start as a constant offset (0.54 m here, about 0.4 s at
  // 1.3 m/s); started at rest instead, it drifted 0.04 to 0.11 m while the rig travelled 0.39 m.
  EXPECT_EQ(run.reported.back().status, TRACKING);
  EXPECT_GT(run.reported.back().time, 5.5);
  std::vector<Eigen::Vector3d> offsets;
  for (const Reported &r : run.reported) {
    if (r.time > 4.9) offsets.push_back(r.position - run.rig.position(r.time));
  }
  ASSERT_GT(offsets.size(), 20u);
  EXPECT_LT(offsets.front().norm(), 0.7);
  EXPECT_LT((offsets.back() - offsets.front()).norm(), 0.05);
}

// Heading of an output's orientation (world to IMU), about the vertical.
double headingOf(const Eigen::Vector4d &worldToImu) {
  const Eigen::Matrix3d imuToWorld = util::quaternionToRotationMatrix(worldToImu).transpose();
  return std::atan2(imuToWorld(1, 0), imuToWorld(0, 0));
}

// A back end re-created keeping the pose starts at the last tracked position with the heading
// of the moment: a rig that has turned by about a radian goes on with that heading. A new back
// end without the pose knows no heading and starts at zero, which no later frame can mend.
TEST(OdometryDriverPolicy, RecreationKeepsThePositionAndHeading) {
  for (const bool keepPose : {true, false}) {
    SCOPED_TRACE(keepPose ? "keeping the pose" : "without the pose");
    const Parameters parameters = backendtest::rigParameters();
    TestRig rig(parameters);
    rig.yawRate = 0.4;
    auto driver = odometry::createOdometryDriver(parameters);
    double headingError = 0.0, positionError = 0.0;
    const auto watch = [&](const BackendOutput &output) {
      const double error = headingOf(output.orientation()) - rig.yawRate * output.time;
      headingError = std::abs(std::remainder(error, 2.0 * M_PI));
      positionError = (output.position() - rig.position(output.time)).norm();
    };
    rig.run(*driver, 0.0, 2.5, watch);
    EXPECT_LT(headingError, 0.02);
    EXPECT_LT(positionError, 0.03);
    const odometry::OdometryBackend *before = driver->getBackend();
    driver->reset(keepPose);
    EXPECT_NE(driver->getBackend(), before);
    // The new back end starts at rest, so its position soon departs from the moving rig's; its
    // first output shows where it started. Checked until before it could track again (and
    // impose the position once more).
    int outputs = 0;
    double largestHeadingError = 0.0, firstPositionError = 0.0;
    rig.run(*driver, 2.5, 3.0, [&](const BackendOutput &output) {
      watch(output);
      largestHeadingError = std::max(largestHeadingError, headingError);
      if (outputs++ == 0) firstPositionError = positionError;
    });
    ASSERT_GT(outputs, 10);
    if (keepPose) {
      EXPECT_LT(largestHeadingError, 0.05);
      EXPECT_LT(firstPositionError, 0.05);
    } else {
      EXPECT_GT(headingError, 0.8);
      EXPECT_GT(firstPositionError, 0.3);
    }
  }
}

TEST(OdometryDriverPolicy, LostFramesAreReportedOnlyWhenAsked) {
  struct Case {
    bool resetOnFailedTracking, outputAfterLost, outputBeforeInit;
    int minimumLost, maximumLost;
    bool initReported;
  };
  for (const Case &c :
       {Case{false, false, false, 1, 1, false}, Case{false, true, false, 10, 200, false},
        Case{true, true, false, 1, 1, false}, Case{true, false, true, 10, 200, true}}) {
    Parameters parameters = policyParameters();
    parameters.odometry.resetOnFailedTracking = c.resetOnFailedTracking;
    parameters.odometry.outputAfterLost = c.outputAfterLost;
    parameters.odometry.outputBeforeInit = c.outputBeforeInit;
    const PolicyRun run(parameters, 2.0, 3.5, 4.0);
    const std::string name = std::string("reset ") + (c.resetOnFailedTracking ? "on" : "off") +
                             ", after lost " + (c.outputAfterLost ? "on" : "off") +
                             ", before init " + (c.outputBeforeInit ? "on" : "off");
    EXPECT_GE(run.count(LOST_TRACKING), c.minimumLost) << name;
    EXPECT_LE(run.count(LOST_TRACKING), c.maximumLost) << name;
    EXPECT_EQ(run.count(INIT) > 0, c.initReported) << name;
    EXPECT_EQ(run.recreations.empty(), !c.resetOnFailedTracking) << name;
    // With outputBeforeInit, the frames of a back end re-created after a loss carry the status
    // from before its re-creation.
    if (c.outputBeforeInit) {
      for (const Reported &r : run.reported) {
        if (r.time > 2.7 && r.time < 3.5) {
          EXPECT_EQ(r.status, LOST_TRACKING) << r.time;
        }
      }
    }
  }
}

// The re-creation clock starts at the first filter time, wherever the input clock starts.
TEST(OdometryDriverPolicy, ResetUntilInitSucceedsWaitsFromTheFirstFilterTime) {
  for (double origin : {0.0, 1.0e5}) {
    Parameters parameters = policyParameters();
    parameters.odometry.resetUntilInitSucceeds = true;
    parameters.odometry.outputBeforeInit = true;
    TestRig rig(parameters);
    rig.timeOrigin = origin;
    rig.hideFeature = [](double, int) { return true; };
    auto driver = odometry::createOdometryDriver(parameters);
    const odometry::OdometryBackend *backend = driver->getBackend();
    std::vector<double> recreations;
    int initOutputs = 0;
    for (double t = 0.0; t < 3.45; t += 0.1) {
      rig.run(*driver, t, t + 0.1,
              [&](const BackendOutput &output) { initOutputs += output.status == INIT ? 1 : 0; });
      if (driver->getBackend() != backend) {
        backend = driver->getBackend();
        recreations.push_back(t + 0.1);
      }
    }
    EXPECT_GT(initOutputs, 90) << origin;
    // Seen up to 0.1 s late, after the synchroniser's lag and the next frame.
    ASSERT_EQ(recreations.size(), 3u) << origin;
    for (size_t i = 0; i < recreations.size(); ++i) {
      EXPECT_GE(recreations[i], 1.0 * (i + 1)) << origin;
      EXPECT_LE(recreations[i], 1.0 * (i + 1) + 0.25) << origin;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Steps, triggers and the time-shift watch

TEST(OdometryDriverSteps, ReportsWhatEachStepDid) {
  const Parameters parameters = backendtest::rigParameters();
  auto driver = odometry::createOdometryDriver(parameters);
  EXPECT_EQ(driver->processNextSample(), Step::NOTHING_TO_PROCESS);
  EXPECT_NE(driver->statusString().find("trail len"), std::string::npos);

  // Samples wait for a frame, and for sampleSyncLag gyroscope samples behind it.
  TestRig rig(parameters);
  for (int k = 0; k < 30; ++k) {
    driver->addAcc(k / 200.0, rig.specificForce(0.0));
    driver->addGyro(k / 200.0, Eigen::Vector3d::Zero());
  }
  EXPECT_EQ(driver->processNextSample(), Step::NOTHING_TO_PROCESS);
  std::unique_ptr<tracker::TrackerImage> image = rig.frame(0.05);
  std::unique_ptr<views::FrameVisualizationData> visualization;
  driver->addFrame(0.05, 1, image, visualization);
  EXPECT_FALSE(image);
  std::vector<Step> steps;
  for (Step s; (s = driver->processNextSample()) != Step::NOTHING_TO_PROCESS;) steps.push_back(s);
  // The session starts with the frame: the samples before it are dropped but the one at 0.05 s,
  // which carries it. It is an INIT frame, which is not reported without outputBeforeInit.
  ASSERT_EQ(steps.size(), 1u);
  for (const Step s : steps) EXPECT_EQ(s, Step::SAMPLE_PROCESSED);
  EXPECT_EQ(driver->getOutput().status, INIT);
  EXPECT_EQ(driver->getOutput().tag, 1);
  EXPECT_DOUBLE_EQ(driver->getOutput().time, 0.05);
}

TEST(OdometryDriverSteps, ServesTriggersOneAtATimeOnceTheFilterReachesThem) {
  const Parameters parameters = backendtest::rigParameters();
  TestRig rig(parameters);
  auto driver = odometry::createOdometryDriver(parameters);
  // Triggers queued before any frame was processed wait.
  driver->addTrigger(0.5, 1001);
  driver->addTrigger(0.5, 1002);
  driver->addTrigger(2.525, 1003);
  driver->addTrigger(9.0, 1004);
  std::vector<Reported> triggers;
  int frameOutputs = 0;
  const auto collect = [&](const BackendOutput &output) {
    if (output.tag > 1000) {
      triggers.push_back({output.time, output.status, output.tag, output.position()});
    } else {
      ++frameOutputs;
    }
  };
  rig.run(*driver, 0.0, 3.0, collect);
  ASSERT_EQ(triggers.size(), 3u);
  EXPECT_EQ(triggers[0].tag, 1001);
  EXPECT_EQ(triggers[1].tag, 1002);
  EXPECT_EQ(triggers[2].tag, 1003);
  EXPECT_EQ(triggers[2].time, 2.525);
  // Interpolated along the trail between frames: as accurate as the frame poses.
  EXPECT_LT((triggers[2].position - rig.position(2.525)).norm(), 0.01);
  EXPECT_GT(frameOutputs, 50);

  // A trigger the filter has reached is served without a new sample, and stays the last output.
  driver->addTrigger(2.9, 1005);
  ASSERT_EQ(driver->processNextSample(), Step::OUTPUT_READY);
  EXPECT_EQ(driver->getOutput().tag, 1005);
  EXPECT_EQ(driver->processNextSample(), Step::NOTHING_TO_PROCESS);
  EXPECT_EQ(driver->getOutput().tag, 1005);
  EXPECT_EQ(driver->getOutput().time, 2.9);
}

// A time shift free to move (a large initial variance) wanders far past the first bound. It is
// reported again only once it has doubled since the last report: never twice with one value, as
// a bound that merely doubles would do for a shift that stays between two bounds.
TEST(OdometryDriverSteps, WarnsAgainOnlyOnceTheTimeShiftHasDoubled) {
  Parameters parameters = backendtest::rigParameters();
  parameters.odometry.noiseInitialSFT = 0.01;
  TestRig rig(parameters);
  auto driver = odometry::createOdometryDriver(parameters);
  testing::internal::CaptureStderr();
  double largestShift = 0.0;
  int stepsAboveFirstBound = 0;
  rig.run(*driver, 0.0, 3.0, [&](const BackendOutput &output) {
    largestShift = std::max(largestShift, std::abs(output.coreState(19)));
    stepsAboveFirstBound += std::abs(output.coreState(19)) > 0.01 ? 1 : 0;
  });
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_GT(stepsAboveFirstBound, 10);

  const std::string warning = "Quilvane WARN: Large imu-to-camera time shift ";
  std::vector<double> warned;
  for (size_t at = errors.find(warning); at != std::string::npos;
       at = errors.find(warning, at + 1)) {
    warned.push_back(std::abs(std::stod(errors.substr(at + warning.size()))));
    EXPECT_EQ(errors.compare(errors.find('s', at + warning.size()), 3, "s.\n"), 0);
  }
  ASSERT_GE(warned.size(), 1u);
  // The printed values are rounded to 1 ms.
  const double rounding = 0.0005;
  EXPECT_GT(warned[0], 0.01 - rounding);
  for (size_t i = 1; i < warned.size(); ++i) {
    EXPECT_GT(warned[i], 2.0 * warned[i - 1] - 3.0 * rounding) << "warning " << i;
  }
  EXPECT_LE(warned.back(), largestShift + rounding);
  EXPECT_LE(static_cast<int>(warned.size()), static_cast<int>(std::log2(largestShift / 0.01)) + 1);
}

// ---------------------------------------------------------------------------------------------
// Recovery

// The filter refuses every step that would leave it non-finite; should its state become
// non-finite anyway, the driver must still notice. The debug hook, which sees the filter once per
// frame, writes a NaN into its position once, standing in for such a fault.
struct StateCorrupter : odometry::DebugAPI::Receiver {
  void onFrame(const odometry::EKF &filter, const odometry::EkfStateIndex &,
               const Parameters &) override {
    double t = 0.0;
    if (corrupted || !filter.getTime(t) || t < corruptAt) return;
    Eigen::VectorXd state = filter.getState();
    state(0) = std::numeric_limits<double>::quiet_NaN();
    // The filter object itself is not const: the hook only hands it out read-only.
    const_cast<odometry::EKF &>(filter).setState(state);
    corrupted = true;
  }
  double corruptAt = 0.0;
  bool corrupted = false;
};

TEST(OdometryDriverRecovery, NonFiniteStateIsResetNeverReported) {
  const Parameters parameters = backendtest::rigParameters();
  TestRig rig(parameters);
  auto driver = odometry::createOdometryDriver(parameters);
  StateCorrupter corrupter;
  corrupter.corruptAt = 2.0;
  odometry::DebugAPI api;
  api.receiver = &corrupter;
  driver->connectDebugApi(api);
  bool allFinite = true;
  BackendOutput last;
  const auto collect = [&](const BackendOutput &output) {
    allFinite = allFinite && output.coreState.allFinite() && output.coreVariances.allFinite();
    last = output;
  };
  rig.run(*driver, 0.0, 2.0, collect);
  ASSERT_EQ(last.status, TRACKING);
  ASSERT_FALSE(corrupter.corrupted);
  const odometry::OdometryBackend *corruptedBackend = driver->getBackend();
  testing::internal::CaptureStderr();
  rig.run(*driver, 2.0, 6.0, collect);
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(corrupter.corrupted);
  EXPECT_NE(driver->getBackend(), corruptedBackend);
  EXPECT_TRUE(allFinite);
  EXPECT_GE(countOccurrences(errors, "Quilvane WARN: Odometry state is not finite"), 1) << errors;
  EXPECT_EQ(last.status, TRACKING);
  EXPECT_GT(last.time, 5.5);
}

// ---------------------------------------------------------------------------------------------
// Inputs

// The first and second image and the record are always taken; the further images only with an
// accepted frame, a refused one (a repeated or non-finite time) leaves them with the caller.
TEST(OdometryDriverInputs, FramesTakeTheCallersImagesEvenWhenRefused) {
  const Parameters parameters = backendtest::rigParameters();
  TestRig rig(parameters);
  auto driver = odometry::createOdometryDriver(parameters);
  struct Case {
    double t;
    bool accepted;
  };
  for (const Case c : {Case{0.1, true}, Case{0.1, false}, Case{std::nan(""), false}}) {
    std::unique_ptr<tracker::TrackerImage> first = rig.frame(0.0);
    std::unique_ptr<tracker::TrackerImage> second = rig.frame(0.0);
    std::vector<std::unique_ptr<tracker::TrackerImage>> further;
    further.push_back(rig.frame(0.0));
    const tracker::TrackerImage *furtherImage = further[0].get();
    auto visualization = std::make_unique<views::FrameVisualizationData>();
    testing::internal::CaptureStderr();
    driver->addFrames(c.t, 0, first, second, further, visualization);
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warnings.empty(), c.accepted) << c.t << warnings;
    EXPECT_FALSE(first || second || visualization) << c.t;
    if (c.accepted) {
      EXPECT_TRUE(further.empty()) << c.t;
    } else {
      ASSERT_EQ(further.size(), 1u) << c.t;
      EXPECT_EQ(further[0].get(), furtherImage) << c.t;
    }
  }
}

// An accelerometer in g shows where the filter starts, once for the checks connected to the
// driver: a back end re-created after the first starts without a word. The filter starts from
// such a reading as from any: it turns the world's up direction onto the reading.
TEST(OdometryDriverInputs, AccelerometerInGIsToldOnceAndStartsTheFilter) {
  const Parameters parameters = backendtest::rigParameters();
  TestRig rig(parameters);
  auto driver = odometry::createOdometryDriver(parameters);
  odometry::ImuUnitChecks checks;
  driver->connectImuUnitChecks(checks);
  // At rest and tilted, 0.94 g.
  const Eigen::Vector3d inG(0.25, -0.5, 0.75);
  int k = 0;
  // Feeds samples until the current back end has started.
  const auto feedUntilStarted = [&] {
    for (double t = 0.0; !driver->getBackend()->getTime(t); ++k) {
      ASSERT_LT(k, 100) << "no start";
      if (k % 10 == 0) {
        std::unique_ptr<tracker::TrackerImage> image = rig.frame(k / 200.0);
        std::unique_ptr<views::FrameVisualizationData> noRecord;
        driver->addFrame(k / 200.0, 0, image, noRecord);
      }
      driver->addAcc(k / 200.0, inG);
      driver->addGyro(k / 200.0, Eigen::Vector3d::Zero());
      TestRig::step(*driver);
    }
  };
  testing::internal::CaptureStderr();
  feedUntilStarted();
  const Eigen::Vector4d q = driver->getBackend()->getOrientation();
  const Eigen::Vector3d up = Eigen::Quaterniond(q(0), q(1), q(2), q(3)) * Eigen::Vector3d::UnitZ();
  EXPECT_LT((up - inG.normalized()).norm(), 1e-9) << up.transpose();
  const odometry::OdometryBackend *first = driver->getBackend();
  driver->reset(false);
  ASSERT_NE(driver->getBackend(), first);
  feedUntilStarted();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: accelerometer reading of 0.9354 m/s^2 at the start of the odometry, "
            "far from the gravity setting (9.819 m/s^2): are the readings in g? The engine takes "
            "m/s^2\n");
}

TEST(OdometryDriverInputs, DebugHookOutlivesRecreation) {
  struct Counter : odometry::DebugAPI::Receiver {
    void onImuSample(double, const Eigen::Vector3f &, const Eigen::Vector3f &) override { ++n; }
    int n = 0;
  } counter;
  odometry::DebugAPI api;
  api.receiver = &counter;
  const Parameters parameters = backendtest::rigParameters();
  TestRig rig(parameters);
  auto driver = odometry::createOdometryDriver(parameters);
  driver->connectDebugApi(api);
  rig.run(*driver, 0.0, 0.5);
  const int before = counter.n;
  EXPECT_GT(before, 50);
  const odometry::OdometryBackend *first = driver->getBackend();
  driver->reset(false);
  EXPECT_NE(driver->getBackend(), first);
  rig.run(*driver, 0.5, 1.0);
  EXPECT_GT(counter.n, before + 50);
}

}  // namespace
