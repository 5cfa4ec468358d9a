#include "odometry/backend/odometry_backend.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "odometry/backend/backend_test_rig.hpp"
#include "odometry/backend/gnss_aligned_pose.hpp"
#include "odometry/backend/odometry_driver.hpp"
#include "odometry/backend/sample_sync.hpp"
#include "odometry/filter/debug_api.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/ekf_state_index.hpp"
#include "odometry/filter/jump_filter.hpp"
#include "quilvane/types.hpp"
#include "support/sanitizer.hpp"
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
      // A later change of either setting would bring batches in.
      {"batch of no rows while batches are not used",
       [](Parameters &p) { p.odometry.batchVisualUpdateMaxSizeMultiplier = 0.0; }},
      {"a multiplier of -inf while batches are not used",
       [](Parameters &p) { p.odometry.batchVisualUpdateMaxSizeMultiplier = -INFINITY; }},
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

  // Without stationarity detection the window size is never used.
  Parameters parameters = backendtest::rigParameters();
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

// The blank trail of the outputs is no pose to interpolate a trigger's from.
TEST(OdometryBackendConstruction, WithoutMappingModuleTriggersFollowTheFilter) {
  Parameters parameters = backendtest::rigParameters();
  parameters.slam.useSlam = true;
  TestRig rig(parameters);
  testing::internal::CaptureStderr();
  auto driver = odometry::createOdometryDriver(parameters);
  // Between two IMU samples: interpolated between the last frame's pose and the current one.
  const double t = 2.5225;
  driver->addTrigger(t, 1001);
  Eigen::Vector3d triggered = Eigen::Vector3d::Constant(NAN);
  Eigen::Vector4d triggeredOrientation = Eigen::Vector4d::Constant(NAN);
  rig.run(*driver, 0.0, 3.0, [&](const BackendOutput &output) {
    if (output.tag != 1001) return;
    triggered = output.position();
    triggeredOrientation = output.orientation();
  });
  testing::internal::GetCapturedStderr();
  EXPECT_LT((triggered - rig.position(t)).norm(), 0.01);
  // A rotation (w, x, y, z, world to IMU) close to the rig's.
  EXPECT_NEAR(triggeredOrientation.norm(), 1.0, 1e-9);
  const Eigen::Quaterniond truth(rig.orientation(t).transpose());
  const Eigen::Vector4d truthWxyz(truth.w(), truth.x(), truth.y(), truth.z());
  const double cosHalfAngle = std::min(1.0, std::abs(triggeredOrientation.dot(truthWxyz)));
  EXPECT_LT(2.0 * std::acos(cosHalfAngle), 0.01);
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

// The horizontal speeds (one every 0.1 s) of a back end fed the IMU of a rig at rest whose
// accelerometer reads 0.4 m/s^2 too much along x from the second sample on: the filter, started
// level from the first sample, integrates that into a speed growing by 0.4 m/s every second.
std::vector<double> speedsOfARestingRigWithABiasedAccelerometer(const Parameters &parameters,
                                                                double seconds) {
  auto backend = odometry::createOdometryBackend(parameters);
  const double g = parameters.odometry.gravity;
  std::vector<double> speeds;
  BackendOutput record;
  const int samples = static_cast<int>(seconds * backendtest::IMU_RATE);
  for (int k = 0; k <= samples; ++k) {
    const double t = k / backendtest::IMU_RATE;
    const Eigen::Vector3d acc(k == 0 ? 0.0 : 0.4, 0.0, g);
    backend->processSample(imuSample(t, acc, t), record);
    if (k % 20 != 0) continue;
    BackendOutput built;
    backend->buildOutput(t, built, false);
    speeds.push_back(built.velocity().head<2>().norm());
  }
  return speeds;
}

// Above pseudoVelocityLimit the pseudo-velocity update pulls the horizontal speed to its target;
// below the limit it leaves the speed alone.
TEST(OdometryBackendSamples, PseudoVelocityHoldsTheSpeedBelowItsLimit) {
  Parameters parameters = backendtest::rigParameters();
  const std::vector<double> free = speedsOfARestingRigWithABiasedAccelerometer(parameters, 4.0);
  EXPECT_GT(free.back(), 1.5);

  parameters.odometry.usePseudoVelocity = true;
  parameters.odometry.pseudoVelocityLimit = 0.5;
  parameters.odometry.pseudoVelocityTarget = 0.0;
  const std::vector<double> held = speedsOfARestingRigWithABiasedAccelerometer(parameters, 4.0);
  ASSERT_EQ(held.size(), free.size());
  for (size_t i = 0; i < held.size(); ++i) {
    EXPECT_LT(held[i], 0.5 + 0.01) << i;
    // Untouched until the speed first passes the limit, at 1.25 s; then pulled back (the filter
    // also learns the bias from it).
    if (i <= 12) {
      EXPECT_NEAR(held[i], free[i], 1e-9) << i;
    } else {
      EXPECT_LT(held[i], 0.05) << i;
    }
  }
}

// The decaying zero-velocity update, strong at the start, holds the starting rig's speed near zero
// (and so the filter learns the bias).
TEST(OdometryBackendSamples, DecayingZeroVelocityUpdateHoldsTheStartingRig) {
  Parameters parameters = backendtest::rigParameters();
  const std::vector<double> free = speedsOfARestingRigWithABiasedAccelerometer(parameters, 3.0);
  parameters.odometry.useDecayingZeroVelocityUpdate = true;
  const std::vector<double> held = speedsOfARestingRigWithABiasedAccelerometer(parameters, 3.0);
  ASSERT_EQ(held.size(), free.size());
  EXPECT_NEAR(free[20], 0.8, 0.01);
  for (size_t i = 1; i < held.size(); ++i) EXPECT_LT(held[i], 0.01) << i;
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

// The rig's samples of [0, to) straight into a back end, in time order, each frame (from
// rig.framesFrom on) with the gyroscope sample nearest to it. The synchroniser starts a session at
// its first frame; a back end may also be given IMU samples before it.
void feedBackend(TestRig &rig, odometry::OdometryBackend &backend, double to,
                 const std::function<void(const BackendOutput &)> &onOutput) {
  const double halfStep = 0.5 / backendtest::IMU_RATE;
  long nextFrame = std::lround(std::ceil(rig.framesFrom * backendtest::FRAME_RATE - 1e-9));
  std::uint64_t frameNumber = 0;
  for (long k = 0; k < std::lround(std::ceil(to * backendtest::IMU_RATE - 1e-9)); ++k) {
    const double t = k / backendtest::IMU_RATE;
    odometry::SyncedSample sample =
        imuSample(t, rig.orientation(t).transpose() * rig.specificForce(t), t);
    sample.gyro = Eigen::Vector3d(0.0, 0.0, rig.yawRate);
    const double frameTime = nextFrame / backendtest::FRAME_RATE;
    if (std::abs(frameTime - t) <= halfStep) {
      sample.frame = std::make_shared<odometry::SyncedFrame>();
      sample.frame->t = frameTime;
      sample.frame->tag = static_cast<int>(nextFrame++);
      sample.frame->number = ++frameNumber;
      sample.frame->firstImage = rig.frame(frameTime);
    }
    BackendOutput record;
    record.reset();
    if (backend.processSample(sample, record) == 0) continue;
    record.time = t;
    onOutput(record);
  }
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
    auto backend = odometry::createOdometryBackend(parameters);
    int outputs = 0;
    feedBackend(rig, *backend, 2.5, [&](const BackendOutput &output) {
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

// A rig at rest with a biased gyroscope, without visual updates: its tilt error grows and leaks
// gravity into the speed. Seeing that the frames do not move, the visual zero-velocity update holds
// the speed at zero, and with visualRotationZuptR the gyroscope reading is taken as its bias (the
// vertical part of which nothing else can tell).
TEST(OdometryBackendFrames, VisualStationarityHoldsARigAtRest) {
  struct Result {
    Eigen::Vector3d velocity = Eigen::Vector3d::Zero();
    Eigen::Vector3d gyroscopeBias = Eigen::Vector3d::Zero();
    bool stationaryVisual = false;
  };
  const Eigen::Vector3d bias(0.02, -0.01, 0.02);
  const auto run = [&bias](bool useVisualStationarity, double rotationR) {
    Parameters parameters = backendtest::rigParameters();
    parameters.odometry.outputBeforeInit = true;
    parameters.odometry.visualUpdateEnabled = false;
    parameters.odometry.useVisualStationarity = useVisualStationarity;
    parameters.odometry.visualRotationZuptR = rotationR;
    TestRig rig(parameters);
    rig.stillUntil = 100.0;
    rig.gyroscopeBias = bias;
    auto driver = odometry::createOdometryDriver(parameters);
    Result result;
    rig.run(*driver, 0.0, 3.0, [&](const BackendOutput &output) {
      result.velocity = output.velocity();
      result.gyroscopeBias = output.biasMeanGyroscopeAdditive();
      result.stationaryVisual = output.stationaryVisual;
    });
    return result;
  };
  const Result free = run(false, 1e-6);
  EXPECT_GT(free.velocity.norm(), 0.3);
  EXPECT_TRUE(free.stationaryVisual) << "the flag does not depend on the update";

  const Result held = run(true, 1e-6);
  EXPECT_TRUE(held.stationaryVisual);
  EXPECT_LT(held.velocity.norm(), 0.01);
  // Learnt by half and more within the run.
  EXPECT_GT(held.gyroscopeBias.z(), 0.5 * bias.z());
  EXPECT_LE(held.gyroscopeBias.z(), bias.z());

  const Result withoutRotation = run(true, 0.0);
  EXPECT_LT(withoutRotation.velocity.norm(), 0.01);
  EXPECT_NEAR(withoutRotation.gyroscopeBias.z(), 0.0, 0.002);
}

// The jump filter smooths the reported frame positions: each follows the rig's motion since the
// previous frame (trail pose 1) and closes the gap to the filter's position by at most
// jumpFilterAlpha of that motion. Checked against the filter positions of the same run without
// it (the filter itself is not changed) through an independent jump filter; it is not applied
// while visual updates skip frames.
TEST(OdometryBackendFrames, JumpFilterSmoothsTheReportedPositions) {
  struct Reported {
    double time;
    Eigen::Vector3d position, previousFramePosition;
    double previousFrameTime;
  };
  const auto run = [](double alpha, int everyNFrame) {
    Parameters parameters = backendtest::rigParameters();
    parameters.odometry.outputBeforeInit = true;
    parameters.odometry.jumpFilterAlpha = alpha;
    parameters.odometry.visualUpdateForEveryNFrame = everyNFrame;
    TestRig rig(parameters);
    rig.accelerometerNoise = 0.1;
    rig.gyroscopeNoise = 0.01;
    auto driver = odometry::createOdometryDriver(parameters);
    std::vector<Reported> reported;
    rig.run(*driver, 0.0, testsupport::simulatedSeconds(3.0, 2.0),
            [&](const BackendOutput &output) {
              Reported r{output.time, output.position(), Eigen::Vector3d::Zero(), -1.0};
              if (output.poseTrailLength() >= 2) {
                r.previousFramePosition = output.poseTrailPosition(1);
                r.previousFrameTime = output.poseTrailTime(1);
              }
              reported.push_back(r);
            });
    return reported;
  };
  Parameters reference = backendtest::rigParameters();
  reference.odometry.jumpFilterAlpha = 0.02;
  odometry::JumpFilter expected(reference);

  const std::vector<Reported> unfiltered = run(-1.0, 1);
  const std::vector<Reported> filtered = run(reference.odometry.jumpFilterAlpha, 1);
  ASSERT_EQ(filtered.size(), unfiltered.size());
  ASSERT_GT(filtered.size(), 40u);
  double largestSmoothing = 0.0;
  for (size_t k = 0; k < filtered.size(); ++k) {
    const Reported &x = unfiltered[k];
    ASSERT_EQ(filtered[k].previousFramePosition, x.previousFramePosition) << k;
    // A frame that moved extends the trail: its trail pose 1 is the previous frame's.
    const bool moved = k > 0 && x.previousFrameTime == unfiltered[k - 1].time;
    const Eigen::Vector3d displacement =
        moved ? Eigen::Vector3d(x.position - x.previousFramePosition) : Eigen::Vector3d::Zero();
    const Eigen::Vector3d smoothed = expected.filter(x.position, displacement);
    EXPECT_LT((filtered[k].position - smoothed).norm(), 1e-9) << k;
    largestSmoothing = std::max(largestSmoothing, (filtered[k].position - x.position).norm());
  }
  EXPECT_GT(largestSmoothing, 1e-3);

  const std::vector<Reported> skipping = run(reference.odometry.jumpFilterAlpha, 2);
  const std::vector<Reported> skippingUnfiltered = run(-1.0, 2);
  ASSERT_EQ(skipping.size(), skippingUnfiltered.size());
  for (size_t k = 0; k < skipping.size(); ++k) {
    EXPECT_EQ(skipping[k].position, skippingUnfiltered[k].position) << k;
  }
}

// A side camera (index 2: turned a quarter about its optical axis and 25 cm from camera 0) has a
// tracker of its own on the frame's further image of its index; its tracks are used like camera
// 0's. Once camera 0 sees nothing more, the side camera alone keeps the rig tracked.
TEST(OdometryBackendFrames, SideCameraTracksAreUsedInTheVisualUpdate) {
  const auto run = [](bool withSideCamera, int &sideTracksAccepted) {
    Parameters parameters = backendtest::rigParameters();
    Eigen::Matrix4d sideToFirst = Eigen::Matrix4d::Identity();
    sideToFirst.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(0.5 * M_PI, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    sideToFirst.block<3, 1>(0, 3) = Eigen::Vector3d(0.25, 0.0, 0.0);
    CameraCalibration side = parameters.calibration.cameras.at(0);
    side.imuToCamera = sideToFirst * side.imuToCamera;
    parameters.calibration.cameras.push_back(side);
    if (withSideCamera) parameters.tracker.sideCameras = {2};
    // A short window, so that frames without any update soon count as lost tracking.
    parameters.odometry.trackingStatusFailWindowSeconds = 0.5f;
    TestRig rig(parameters);
    rig.withVisualization = true;
    rig.sideCamera = 2;
    rig.hideFeature = [](double t, int) { return t > 2.0; };
    auto driver = odometry::createOdometryDriver(parameters);
    sideTracksAccepted = 0;
    double error = 0.0;
    int lastStatus = -1;
    rig.run(*driver, 0.0, 3.0, [&](const BackendOutput &output) {
      for (const views::VisualTrack &track : output.frameVisualization->tracks) {
        if (track.camera == 2 && track.alternate) ++sideTracksAccepted;
      }
      error = (output.position() - rig.position(output.time)).norm();
      lastStatus = output.status;
    });
    return std::make_pair(lastStatus, error);
  };
  int sideTracksAccepted = 0;
  const auto withSide = run(true, sideTracksAccepted);
  EXPECT_EQ(withSide.first, TRACKING);
  EXPECT_LT(withSide.second, 0.03);
  EXPECT_GT(sideTracksAccepted, 100);

  int none = 0;
  const auto withoutSide = run(false, none);
  EXPECT_EQ(none, 0);
  EXPECT_NE(withoutSide.first, TRACKING);
}

}  // namespace
