#include "odometry/backend/odometry_backend.hpp"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "odometry/backend/backend_test_rig.hpp"
#include "odometry/backend/gnss_aligned_pose.hpp"
#include "odometry/backend/odometry_driver.hpp"
#include "odometry/backend/sample_sync.hpp"
#include "odometry/filter/debug_api.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/ekf_state_index.hpp"
#include "quilvane/types.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace {

using backendtest::TestRig;
using odometry::BackendOutput;

constexpr int TRACKING = static_cast<int>(quilvane::TrackingStatus::TRACKING);

int countOccurrences(const std::string &text, const std::string &part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Counts the receiver's calls and checks, at every frame, that the state index holds one
// record per filter pose: the current one and every valid trail pose.
class ProbeReceiver : public odometry::DebugAPI::Receiver {
 public:
  using Coordinates = odometry::DebugAPI::Coordinates;
  using Points = odometry::DebugAPI::Points;

  // To a driver or a back end.
  template <class Target>
  void connectTo(Target &target) {
    api.receiver = this;
    target.connectDebugApi(api);
  }

  void onFrame(const odometry::EKF &filter, const odometry::EkfStateIndex &stateIndex,
               const Parameters &) override {
    ++frames;
    if (static_cast<int>(stateIndex.frames.size()) != filter.getValidPoseCount()) ++outOfStep;
    indexSizes.push_back(static_cast<int>(stateIndex.frames.size()));
  }
  void onTrackObservations(const odometry::EKF &, int, bool stereo, const std::vector<int> &,
                           const Coordinates &, double, const Parameters &) override {
    ++trackObservations;
    stereoTracks += stereo ? 1 : 0;
  }
  void onTrackUpdated(const odometry::EKF &, int, bool, const std::vector<int> &,
                      const Coordinates &, const Parameters &) override {
    ++tracksUpdated;
  }
  void onImuSample(double, const Eigen::Vector3f &, const Eigen::Vector3f &acceleration) override {
    ++imuSamples;
    lastAcceleration = acceleration;
  }
  void onPointCloud(const Points &points, const Points *colors) override {
    ++pointClouds;
    lastPointCount = points.size();
    lastColorsGiven = colors != nullptr;
  }

  int frames = 0, outOfStep = 0, trackObservations = 0, stereoTracks = 0, tracksUpdated = 0;
  int imuSamples = 0, pointClouds = 0;
  size_t lastPointCount = 0;
  bool lastColorsGiven = false;
  Eigen::Vector3f lastAcceleration = Eigen::Vector3f::Zero();
  std::vector<int> indexSizes;
  odometry::DebugAPI api;
};

odometry::SyncedSample imuSample(double t, const Eigen::Vector3d &acc, double accTime) {
  odometry::SyncedSample sample;
  sample.t = t;
  sample.accTime = accTime;
  sample.acc = acc;
  return sample;
}

// ---------------------------------------------------------------------------------------------
// Construction

TEST(OdometryBackendConstruction, RejectsSettingsItCannotWorkWith) {
  struct Case {
    const char *name;
    std::function<void(Parameters &)> change;
  };
  const Case cases[] = {
      {"every 0th frame", [](Parameters &p) { p.odometry.visualUpdateForEveryNFrame = 0; }},
      {"every -2nd frame", [](Parameters &p) { p.odometry.visualUpdateForEveryNFrame = -2; }},
      {"batch below one track",
       [](Parameters &p) {
         p.odometry.batchVisualUpdate = true;
         p.odometry.batchVisualUpdateMaxSizeMultiplier = 0.01;
       }},
      {"batch of NaN rows",
       [](Parameters &p) {
         p.odometry.batchVisualUpdate = true;
         p.odometry.batchVisualUpdateMaxSizeMultiplier = std::nan("");
       }},
      {"batch between update frames",
       [](Parameters &p) {
         p.odometry.visualUpdateForEveryNFrame = 2;
         p.odometry.batchVisualUpdateMaxSizeMultiplier = -1.0;
       }},
      {"unknown detector", [](Parameters &p) { p.tracker.featureDetector = "SIFT"; }},
      {"stationarity windows of no sample",
       [](Parameters &p) {
         p.odometry.imuStationaryEnabled = true;
         p.odometry.imuStationaryBufferSize = 0.5;
       }},
  };
  for (const Case &c : cases) {
    Parameters parameters = backendtest::rigParameters();
    c.change(parameters);
    EXPECT_THROW(odometry::createOdometryBackend(parameters), std::invalid_argument) << c.name;
  }

  // Without batches the multiplier is never used, nor without stationarity detection the
  // window size.
  Parameters parameters = backendtest::rigParameters();
  parameters.odometry.batchVisualUpdateMaxSizeMultiplier = 0.0;
  parameters.odometry.imuStationaryBufferSize = 0.5;
  EXPECT_NO_THROW(odometry::createOdometryBackend(parameters));
  parameters.tracker.sideCameras = {0, 5};
  EXPECT_THROW(odometry::createOdometryBackend(parameters), std::out_of_range);
}

TEST(OdometryBackendConstruction, StartsWithoutTimeAndAnswersItsQueries) {
  const Parameters parameters = backendtest::rigParameters();
  auto backend = odometry::createOdometryBackend(parameters);
  EXPECT_EQ(backend->getBackend(), backend.get());
  double t = 0.0;
  EXPECT_FALSE(backend->getTime(t));
  EXPECT_EQ(backend->getFirstLandmarkStateIndex(), 160);
  EXPECT_EQ(backend->copyCovariance().rows(), 160);
  backend->setInitialPose(Eigen::Vector3d(1, 2, 3), Eigen::Vector4d(1, 0, 0, 0));
  EXPECT_EQ(backend->getLastTrackedPosition(), Eigen::Vector3d(1, 2, 3));
  EXPECT_NE(backend->statusString().find("trail len (s) 0, INIT"), std::string::npos)
      << backend->statusString();
}

TEST(OdometryBackendConstruction, WithoutMappingModuleSaysSoAndRunsOn) {
  Parameters parameters = backendtest::rigParameters();
  parameters.slam.useSlam = true;
  parameters.odometry.outputBeforeInit = true;
  TestRig rig(parameters);
  testing::internal::CaptureStderr();
  auto driver = odometry::createOdometryDriver(parameters);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOccurrences(errors, "Quilvane ERROR: Not built with SLAM support\n"), 1);

  int outputs = 0;
  rig.run(*driver, 0.0, 1.0, [&](const BackendOutput &output) {
    ++outputs;
    ASSERT_TRUE(output.pointCloud);
    EXPECT_TRUE(output.pointCloud->empty());
    for (unsigned i = 0; i < output.poseTrailLength(); ++i) {
      EXPECT_TRUE(output.poseTrailPosition(i).isZero());
      EXPECT_TRUE(output.poseTrailOrientation(i).isZero());
    }
  });
  EXPECT_GT(outputs, 20);
}

// ---------------------------------------------------------------------------------------------
// Per-sample processing

TEST(OdometryBackendSamples, ImuSampleStartsTheFilterAndFillsNoRecord) {
  const Parameters parameters = backendtest::rigParameters();
  auto backend = odometry::createOdometryBackend(parameters);
  ProbeReceiver probe;
  probe.connectTo(*backend);

  // Gravity seen along the IMU's x axis: the rig lies on its side.
  BackendOutput record;
  record.reset();
  record.tag = 42;
  EXPECT_EQ(backend->processSample(imuSample(1.0, Eigen::Vector3d(9.819, 0, 0), 1.0), record), 0);
  EXPECT_EQ(record.tag, 42);
  EXPECT_FALSE(record.fullState);
  double t = 0.0;
  ASSERT_TRUE(backend->getTime(t));
  EXPECT_EQ(t, 1.0);
  EXPECT_EQ(probe.imuSamples, 1);
  // The corrected reading in world axes is the specific force of a resting rig: straight up.
  EXPECT_NEAR(probe.lastAcceleration.z(), 9.819, 1e-4);
  EXPECT_NEAR(probe.lastAcceleration.head<2>().norm(), 0.0, 1e-4);
}

TEST(OdometryBackendSamples, WarnsAboutDistantGyroscopeAndAccelerometerTimes) {
  const Parameters parameters = backendtest::rigParameters();
  auto backend = odometry::createOdometryBackend(parameters);
  BackendOutput record;
  const Eigen::Vector3d gravity(0, 0, 9.819);
  for (const auto &[accDelay, warns] : {std::pair{0.025, false}, std::pair{0.03, true}}) {
    testing::internal::CaptureStderr();
    backend->processSample(imuSample(1.0 + accDelay, gravity, 1.0), record);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("Large acc-gyro timestamp difference: 0.030") != std::string::npos, warns)
        << accDelay << ": " << errors;
  }
}

// ---------------------------------------------------------------------------------------------
// Frames, through the driver

TEST(OdometryBackendFrames, MonoFramesUnderStereoSettingsAreProcessedAsMono) {
  Parameters parameters = backendtest::rigParameters();
  parameters.tracker.useStereo = true;
  TestRig rig(parameters);
  auto driver = odometry::createOdometryDriver(parameters);
  ProbeReceiver probe;
  probe.connectTo(*driver);
  BackendOutput last;
  rig.run(*driver, 0.0, 4.0, [&](const BackendOutput &output) { last = output; });
  EXPECT_EQ(last.status, TRACKING);
  EXPECT_LT((last.position() - rig.position(last.time)).norm(), 0.02);
  EXPECT_GT(probe.trackObservations, 100);
  EXPECT_EQ(probe.stereoTracks, 0);
}

// A rig that stands still at first, with IMU stationarity detection on: the frames skip the
// visual section while the rig stands still, and the first frame that reaches it shows no
// motion (the tracker has seen none for long).
TEST(OdometryBackendFrames, RigThatStartsStillKeepsTrailAndIndexInStep) {
  Parameters parameters = backendtest::rigParameters();
  parameters.odometry.imuStationaryEnabled = true;
  parameters.odometry.outputBeforeInit = true;
  TestRig rig(parameters);
  rig.stillUntil = 3.0;
  rig.framesFrom = 1.0;
  rig.vibration = 0.002;
  rig.accelerometerNoise = 0.02;
  rig.gyroscopeNoise = 0.002;
  auto driver = odometry::createOdometryDriver(parameters);
  ProbeReceiver probe;
  probe.connectTo(*driver);
  BackendOutput last;
  bool allFinite = true;
  rig.run(*driver, 0.0, 7.0, [&](const BackendOutput &output) {
    allFinite = allFinite && output.coreState.allFinite();
    last = output;
  });
  EXPECT_TRUE(allFinite);
  EXPECT_GT(probe.frames, 170);
  EXPECT_EQ(probe.outOfStep, 0);
  EXPECT_EQ(last.status, TRACKING);
  EXPECT_LT((last.position() - rig.position(last.time)).norm(), 0.05);
}

// The first frame arrives after the filter has moved: its output's trail pose is the pose of that
// frame, not the origin.
TEST(OdometryBackendFrames, OutputTrailHoldsFramePosesOnly) {
  for (int landmarks : {0, 3}) {
    Parameters parameters = backendtest::rigParameters();
    parameters.odometry.outputBeforeInit = true;
    parameters.odometry.hybridMapSize = landmarks;
    TestRig rig(parameters);
    rig.framesFrom = 1.5;
    auto driver = odometry::createOdometryDriver(parameters);
    int outputs = 0;
    rig.run(*driver, 0.0, 2.5, [&](const BackendOutput &output) {
      ++outputs;
      const unsigned length = output.poseTrailLength();
      EXPECT_EQ(length, static_cast<unsigned>(std::min(outputs, 20)));
      for (unsigned i = 0; i < length; ++i) {
        EXPECT_NEAR(output.poseTrailOrientation(i).norm(), 1.0, 1e-9) << "landmarks " << landmarks;
        // Trail entries are the poses of earlier frames, no more than 20 frames old.
        EXPECT_LT((output.poseTrailPosition(i) - output.position()).norm(), 2.5);
        EXPECT_LE(output.poseTrailTime(i), output.time);
      }
      if (outputs == 1) {
        ASSERT_EQ(length, 1u);
        EXPECT_GT(output.position().norm(), 0.1);
        EXPECT_LT((output.poseTrailPosition(0) - output.position()).norm(), 1e-6);
        EXPECT_EQ(output.poseTrailTime(0), output.time);
      }
    });
    EXPECT_GT(outputs, 25);
  }
}

// Fixes in a frame turned by 90 degrees and moved: once the rig has travelled far enough from
// the first fix, the outputs carry the pose in that frame.
TEST(OdometryBackendFrames, GnssFixesAlignTheOutputsToTheirFrame) {
  Parameters parameters = backendtest::rigParameters();
  parameters.odometry.useGnss = true;
  parameters.odometry.gnssFusionInitDistanceMeters = 0.5;
  TestRig rig(parameters);
  rig.gnssRate = 10.0;
  rig.worldToEnu = Eigen::Translation3d(100.0, -50.0, 3.0) *
                   Eigen::AngleAxisd(0.5 * M_PI, Eigen::Vector3d::UnitZ());
  auto driver = odometry::createOdometryDriver(parameters);
  int aligned = 0, unaligned = 0;
  rig.run(*driver, 0.0, 4.0, [&](const BackendOutput &output) {
    if (!output.gnssPose) {
      EXPECT_EQ(aligned, 0) << "the alignment is never undone";
      ++unaligned;
      return;
    }
    ++aligned;
    const Eigen::Vector3d expected = rig.worldToEnu * rig.position(output.time);
    EXPECT_LT((output.gnssPose->position - expected).norm(), 0.05) << output.time;
    // The ENU frame's x axis (east) is the world's -y: the heading turned by 90 degrees.
    const Eigen::Vector4d &q = output.gnssPose->orientation;
    EXPECT_NEAR(std::abs(Eigen::Quaterniond(q(0), q(1), q(2), q(3))
                             .angularDistance(Eigen::Quaterniond(
                                 Eigen::AngleAxisd(-0.5 * M_PI, Eigen::Vector3d::UnitZ())))),
                0.0, 0.05);
  });
  EXPECT_GT(unaligned, 5);
  EXPECT_GT(aligned, 50);
}

}  // namespace
