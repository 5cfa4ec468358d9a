#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "odometry/backend/backend_test_rig.hpp"
#include "odometry/backend/odometry_driver.hpp"
#include "odometry/filter/debug_api.hpp"
#include "odometry/filter/ekf_state_index.hpp"
#include "quilvane/types.hpp"
#include "support/sanitizer.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace {

using backendtest::TestRig;
using odometry::BackendOutput;

constexpr int TRACKING = static_cast<int>(quilvane::TrackingStatus::TRACKING);

struct RunResult {
  int outputs = 0;
  int lastStatus = 0;
  double largestError = 0.0;  // position, after the first second
  std::vector<Eigen::Vector3d> positions;
};

// The floor point seen at `pixel` in the frame of an output (track ids are the tracker's own).
const Eigen::Vector3d *pointSeenAt(const TestRig &rig, double outputTime,
                                   const Eigen::Vector2f &pixel) {
  const double frameTime =
      std::round(outputTime * backendtest::FRAME_RATE) / backendtest::FRAME_RATE;
  for (const tracker::Feature &feature : rig.features(frameTime)) {
    if (feature.pixel.x == pixel.x() && feature.pixel.y == pixel.y()) {
      return &rig.points[feature.id - 1];
    }
  }
  return nullptr;
}

// Runs the rig for `seconds` with the settings changed by `change`; `inspect` sees every output.
RunResult runRig(const std::function<void(Parameters &)> &change, double seconds = 4.0,
                 const std::function<void(const BackendOutput &, const TestRig &)> &inspect = {},
                 bool withVisualization = false) {
  Parameters parameters = backendtest::rigParameters();
  change(parameters);
  TestRig rig(parameters);
  rig.withVisualization = withVisualization;
  auto driver = odometry::createOdometryDriver(parameters);
  RunResult result;
  rig.run(*driver, 0.0, seconds, [&](const BackendOutput &output) {
    ++result.outputs;
    result.lastStatus = output.status;
    result.positions.push_back(output.position());
    if (output.time > 1.0) {
      const double error = (output.position() - rig.position(output.time)).norm();
      result.largestError = std::max(result.largestError, error);
    }
    if (inspect) inspect(output, rig);
  });
  return result;
}

// Every way of applying the visual updates tracks the rig equally well.
TEST(OdometryBackendVisualUpdate, TracksTheRigInEveryUpdateMode) {
  struct Case {
    const char *name;
    std::function<void(Parameters &)> change;
  };
  const Case cases[] = {
      {"single tracks", [](Parameters &) {}},
      {"batches", [](Parameters &p) { p.odometry.batchVisualUpdate = true; }},
      // A batch of 10 rows: longer tracks are applied on their own.
      {"batches smaller than tracks",
       [](Parameters &p) {
         p.odometry.batchVisualUpdate = true;
         p.odometry.batchVisualUpdateMaxSizeMultiplier = 10.0 / 160.0;
       }},
      {"landmarks", [](Parameters &p) { p.odometry.hybridMapSize = 5; }},
      {"every third frame", [](Parameters &p) { p.odometry.visualUpdateForEveryNFrame = 3; }},
      {"every third frame with landmarks",
       [](Parameters &p) {
         p.odometry.visualUpdateForEveryNFrame = 3;
         p.odometry.hybridMapSize = 5;
       }},
      {"all frames sampled", [](Parameters &p) { p.odometry.trackSampling = TrackSampling::ALL; }},
      {"random frames", [](Parameters &p) { p.odometry.trackSampling = TrackSampling::RANDOM; }},
      {"no scoring",
       [](Parameters &p) { p.odometry.scoreVisualUpdateTracks = TrackScoring::NONE; }},
      {"linear triangulation", [](Parameters &p) { p.odometry.useLinearTriangulation = true; }},
      {"statistics", [](Parameters &p) { p.odometry.printVisualUpdateStats = true; }},
      {"full point cloud", [](Parameters &p) { p.odometry.fullPointCloud = true; }},
  };
  for (const Case &c : cases) {
    const RunResult result = runRig(c.change, testsupport::simulatedSeconds(4.0, 2.0));
    EXPECT_EQ(result.lastStatus, TRACKING) << c.name;
    EXPECT_LT(result.largestError, 0.03) << c.name;
  }
}

TEST(OdometryBackendVisualUpdate, SameSeedRepeatsTheRunExactly) {
  const auto seeded = [](int seed) {
    return [seed](Parameters &p) {
      p.odometry.rngSeed = seed;
      p.odometry.trackSampling = TrackSampling::RANDOM;
    };
  };
  const RunResult first = runRig(seeded(5), 2.0);
  const RunResult again = runRig(seeded(5), 2.0);
  const RunResult other = runRig(seeded(6), 2.0);
  ASSERT_EQ(first.positions.size(), again.positions.size());
  ASSERT_GT(first.positions.size(), 40u);
  bool differs = false;
  for (size_t i = 0; i < first.positions.size(); ++i) {
    EXPECT_EQ(first.positions[i], again.positions[i]) << i;
    differs = differs || (i < other.positions.size() && other.positions[i] != first.positions[i]);
  }
  EXPECT_TRUE(differs) << "the seed chooses the candidates and frames";
}

// The frame's points are those of the tracks the update triangulated (status 1) or rejected
// (status 4): at the true floor points, and never more than the update limits allow.
TEST(OdometryBackendVisualUpdate, PointCloudHoldsTheTriangulatedTracks) {
  int checked = 0;
  runRig([](Parameters &) {}, 3.0,
         [&](const BackendOutput &output, const TestRig &rig) {
           ASSERT_TRUE(output.pointCloud);
           EXPECT_LE(output.pointCloud->size(), 10u);
           if (output.time < 1.0) return;
           for (const odometry::FeaturePoint &point : *output.pointCloud) {
             if (point.status != 1) continue;
             const Eigen::Vector3d *truth = pointSeenAt(rig, output.time, point.pixel);
             ASSERT_TRUE(truth);
             EXPECT_LT((point.position - *truth).norm(), 0.03) << point.id;
             ++checked;
           }
         });
  EXPECT_GT(checked, 100);

  // With fullPointCloud, every track with a point in the index, placed along its current ray;
  // points of tracks accepted while short (early, slow frames) are rough.
  std::vector<double> errors;
  runRig([](Parameters &p) { p.odometry.fullPointCloud = true; }, 3.0,
         [&](const BackendOutput &output, const TestRig &rig) {
           if (output.time < 1.0) return;
           for (const odometry::FeaturePoint &point : *output.pointCloud) {
             const Eigen::Vector3d *truth = pointSeenAt(rig, output.time, point.pixel);
             ASSERT_TRUE(truth);
             errors.push_back((point.position - *truth).norm());
           }
         });
  ASSERT_GT(errors.size(), 1000u);
  std::sort(errors.begin(), errors.end());
  EXPECT_LT(errors[errors.size() / 2], 0.02);
  EXPECT_LT(errors[errors.size() * 9 / 10], 0.1);
}

TEST(OdometryBackendVisualUpdate, RecordsWhatItDidForTheDebugViews) {
  int frames = 0;
  int fullFrames = 0;
  runRig([](Parameters &) {}, 2.0,
         [&](const BackendOutput &output, const TestRig &) {
           ASSERT_TRUE(output.frameVisualization);
           const views::FrameVisualizationData &record = *output.frameVisualization;
           ++frames;
           EXPECT_EQ(record.featurePointIndex.size(), record.featurePixels.size());
           for (int index : record.featurePointIndex) EXPECT_EQ(index, -1);
           EXPECT_TRUE(record.projectedPoints.empty());
           EXPECT_TRUE(record.featureSecondPixels.empty());
           int accepted = 0;
           for (const views::VisualTrack &track : record.tracks) {
             accepted += track.alternate ? 1 : 0;
             EXPECT_FALSE(track.hasSecondCamera);
             EXPECT_EQ(track.pixels.size(), track.referencePixels.size());
             // Predicted and observed pixels agree for the accepted tracks.
             if (!track.alternate) continue;
             for (size_t i = 0; i < track.pixels.size(); ++i) {
               EXPECT_NEAR(track.pixels[i], track.referencePixels[i], 3.0);
             }
           }
           EXPECT_LE(accepted, 5);
           if (accepted == 5) ++fullFrames;
           for (const auto &entry : record.pixelTrails) {
             EXPECT_FALSE(entry.second.points.empty());
           }
         },
         true);
  EXPECT_GT(frames, 40);
  EXPECT_GT(fullFrames, frames / 2) << "five successful updates per frame once tracks are long";
}

// Frames that are not due for a visual update replace the previous frame in the trail.
TEST(OdometryBackendVisualUpdate, FramesBetweenUpdateFramesShareATrailSlot) {
  struct IndexProbe : odometry::DebugAPI::Receiver {
    void onFrame(const odometry::EKF &, const odometry::EkfStateIndex &stateIndex,
                 const Parameters &) override {
      sizes.push_back(static_cast<int>(stateIndex.frames.size()));
    }
    std::vector<int> sizes;
  };
  for (int everyN : {1, 3}) {
    Parameters parameters = backendtest::rigParameters();
    parameters.odometry.visualUpdateForEveryNFrame = everyN;
    TestRig rig(parameters);
    auto driver = odometry::createOdometryDriver(parameters);
    IndexProbe probe;
    odometry::DebugAPI api;
    api.receiver = &probe;
    driver->connectDebugApi(api);
    rig.run(*driver, 0.0, 1.0);
    ASSERT_GT(probe.sizes.size(), 24u);
    // Frame 1 is due as the first; then one slot per update frame.
    EXPECT_EQ(probe.sizes[0], 1);
    EXPECT_EQ(probe.sizes[1], 2);
    EXPECT_EQ(probe.sizes[7], everyN == 1 ? 8 : 4) << everyN;
    EXPECT_EQ(probe.sizes[19], everyN == 1 ? 20 : 8) << everyN;
  }
}

}  // namespace
