#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "odometry/backend/backend_context.hpp"
#include "odometry/backend/backend_test_rig.hpp"
#include "odometry/backend/odometry_backend.hpp"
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
  // The session's visual-update outcome counts.
  int tracks = 0;
  std::map<int, int> outcomes;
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

// Runs the rig for `seconds` with the settings changed by `change` and the rig by `setUp`;
// `inspect` sees every output.
RunResult runRig(const std::function<void(Parameters &)> &change, double seconds = 4.0,
                 const std::function<void(const BackendOutput &, const TestRig &)> &inspect = {},
                 bool withVisualization = false, const std::function<void(TestRig &)> &setUp = {}) {
  Parameters parameters = backendtest::rigParameters();
  change(parameters);
  TestRig rig(parameters);
  rig.withVisualization = withVisualization;
  if (setUp) setUp(rig);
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
  const odometry::VisualUpdateOutcomes &outcomes = driver->getBackend()->getContext().outcomes;
  result.tracks = static_cast<int>(outcomes.totalTracks());
  for (int k = 0; k < odometry::VisualUpdateOutcomes::CATEGORY_COUNT; ++k) {
    result.outcomes[k] = static_cast<int>(outcomes.total(k));
  }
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
  const RunResult first = runRig(seeded(5), 2.5);
  const RunResult again = runRig(seeded(5), 2.5);
  const RunResult other = runRig(seeded(6), 2.5);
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

// Also under stereo settings, whose mono frames make mono tracks: each of those records one pixel
// per frame of the track (at least trackMinFrames for an accepted track), not half as many.
TEST(OdometryBackendVisualUpdate, RecordsWhatItDidForTheDebugViews) {
  for (const bool useStereo : {false, true}) {
    SCOPED_TRACE(useStereo ? "stereo settings" : "mono settings");
    int frames = 0;
    int fullFrames = 0;
    int acceptedTracks = 0;
    runRig([useStereo](Parameters &p) { p.tracker.useStereo = useStereo; }, 2.0,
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
               ++acceptedTracks;
               EXPECT_GE(track.pixels.size(), 2u * 4u);
               EXPECT_TRUE(track.secondPixels.empty());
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
    EXPECT_GT(acceptedTracks, 100);
  }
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

// Outliers: a quarter of the floor points drift sideways through the image at 60 pixels a second
// (at 2 m, points moving at 0.3 m/s), and the tracker's own outlier rejection is off, so that
// their tracks reach the visual update.
constexpr double DRIFT_PIXELS_PER_SECOND = 60.0;

bool isMovingPoint(int pointId) {
  return pointId % 4 == 0;
}

void withMovingPoints(TestRig &rig) {
  rig.moveFeature = [](double t, tracker::Feature &feature) {
    if (isMovingPoint(feature.id))
      feature.pixel.x += static_cast<float>(DRIFT_PIXELS_PER_SECOND * t);
  };
}

void withOutliersReachingTheUpdate(Parameters &p) {
  p.tracker.useHybridRansac = false;
}

// The rig's point id of the feature at `pixel` in the frame of an output, 0 for none.
int pointIdAt(const TestRig &rig, double outputTime, const Eigen::Vector2f &pixel) {
  const double frameTime =
      std::round(outputTime * backendtest::FRAME_RATE) / backendtest::FRAME_RATE;
  for (const tracker::Feature &feature : rig.features(frameTime)) {
    if (feature.pixel.x == pixel.x() && feature.pixel.y == pixel.y()) return feature.id;
  }
  return 0;
}

constexpr int REJECTED = 4;

enum Outcome { PASSED = 0, SHORT_OR_LOW_SCORE = 1, RMS_FAILED = 5, CHI_SQUARE_FAILED = 6 };

int countOf(const RunResult &result, int category) {
  const auto found = result.outcomes.find(category);
  return found == result.outcomes.end() ? 0 : found->second;
}

int sumOfOutcomes(const RunResult &result) {
  int sum = 0;
  for (const auto &entry : result.outcomes) sum += entry.second;
  return sum;
}

// The outlier tests turn the moving points away (point status 4), their trackers drop them, and
// the pose stays as accurate as without outliers; without the tests the moving points pull it
// away. The chi-square test alone (the default) and the RMS test alone each do the job, and each
// outcome is counted in its own category.
TEST(OdometryBackendVisualUpdate, OutliersAreRejectedAndTheirTracksDropped) {
  const double seconds = testsupport::simulatedSeconds(3.0, 1.5);
  struct Case {
    const char *name;
    std::function<void(Parameters &)> tests;
    int rejectedCategory;
  };
  const Case cases[] = {
      {"chi-square test", [](Parameters &) {}, CHI_SQUARE_FAILED},
      {"RMS test",
       [](Parameters &p) {
         p.odometry.trackChiTestOutlierR = -1.0;
         p.odometry.trackRmseThreshold = 2.0;
       },
       RMS_FAILED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int movingRejected = 0, stillRejected = 0, blacklistedRecords = 0, rejectedRecords = 0;
    std::set<int> rejectedTracks;
    int comebacks = 0;
    const RunResult result = runRig(
        [&](Parameters &p) {
          withOutliersReachingTheUpdate(p);
          c.tests(p);
        },
        seconds,
        [&](const BackendOutput &output, const TestRig &rig) {
          for (const odometry::FeaturePoint &point : *output.pointCloud) {
            if (rejectedTracks.count(point.id)) ++comebacks;
            if (point.status != REJECTED) continue;
            rejectedTracks.insert(point.id);
            ++(isMovingPoint(pointIdAt(rig, output.time, point.pixel)) ? movingRejected
                                                                       : stillRejected);
          }
          for (const views::VisualTrack &track : output.frameVisualization->tracks) {
            if (track.alternate) continue;
            ++rejectedRecords;
            blacklistedRecords += track.alternateVariant ? 1 : 0;
          }
        },
        true, withMovingPoints);
    EXPECT_EQ(result.lastStatus, TRACKING);
    EXPECT_LT(result.largestError, 0.03);
    EXPECT_GT(movingRejected, testsupport::SANITIZED_BUILD ? 5 : 30);
    EXPECT_EQ(stillRejected, 0);
    // A rejected track is blacklisted: its tracker drops it, so it never comes back.
    EXPECT_EQ(comebacks, 0);
    EXPECT_EQ(blacklistedRecords, rejectedRecords);
    EXPECT_GE(countOf(result, c.rejectedCategory), movingRejected);
    EXPECT_EQ(countOf(result, c.rejectedCategory == RMS_FAILED ? CHI_SQUARE_FAILED : RMS_FAILED),
              0);
    EXPECT_GT(countOf(result, PASSED), countOf(result, c.rejectedCategory));
    EXPECT_GT(countOf(result, SHORT_OR_LOW_SCORE), 0);
    EXPECT_EQ(sumOfOutcomes(result), result.tracks);
  }

  const RunResult untested = runRig(
      [](Parameters &p) {
        withOutliersReachingTheUpdate(p);
        p.odometry.trackChiTestOutlierR = -1.0;
      },
      seconds, {}, false, withMovingPoints);
  EXPECT_GT(untested.largestError, 0.05);
  EXPECT_EQ(countOf(untested, CHI_SQUARE_FAILED) + countOf(untested, RMS_FAILED), 0);
}

// A rejected track is blacklisted: its tracker drops it, so that it never comes back; without
// blacklisting it stays with its tracker and is tested (and rejected) again in later frames, and
// its record says it was not blacklisted. Here many candidates of a frame are tested, against
// thresholds that do not grow.
TEST(OdometryBackendVisualUpdate, OnlyBlacklistedTracksAreDropped) {
  for (const bool blacklist : {true, false}) {
    SCOPED_TRACE(blacklist ? "blacklisting" : "without blacklisting");
    std::set<int> rejected;
    int rejectedAgain = 0, blacklistedRecords = 0, records = 0;
    runRig(
        [blacklist](Parameters &p) {
          withOutliersReachingTheUpdate(p);
          p.odometry.blacklistTracks = blacklist;
          p.odometry.maxVisualUpdates = 30;
          p.odometry.maxSuccessfulVisualUpdates = 20;
          p.odometry.trackOutlierThresholdGrowthFactor = 1.0;
          // Every frame reports, whatever the share of rejected tracks does to the status.
          p.odometry.outputBeforeInit = true;
        },
        testsupport::simulatedSeconds(2.0, 1.5),
        [&](const BackendOutput &output, const TestRig &) {
          for (const odometry::FeaturePoint &point : *output.pointCloud) {
            if (point.status != REJECTED) continue;
            rejectedAgain += rejected.count(point.id) ? 1 : 0;
            rejected.insert(point.id);
          }
          for (const views::VisualTrack &track : output.frameVisualization->tracks) {
            if (track.alternate) continue;
            ++records;
            blacklistedRecords += track.alternateVariant ? 1 : 0;
          }
        },
        true, withMovingPoints);
    EXPECT_GT(rejected.size(), testsupport::SANITIZED_BUILD ? 0u : 10u);
    EXPECT_EQ(blacklistedRecords, blacklist ? records : 0);
    if (blacklist) {
      EXPECT_EQ(rejectedAgain, 0);
    } else {
      EXPECT_GT(rejectedAgain, testsupport::SANITIZED_BUILD ? 5 : 50);
    }
  }
}

// Every rejection of a frame makes the outlier thresholds of the frame's later tracks grow by
// trackOutlierThresholdGrowthFactor: with a huge factor only the first outlier of a frame is
// rejected, without growth every one is.
TEST(OdometryBackendVisualUpdate, EachRejectionRaisesTheThresholdsOfTheFrame) {
  const auto largestRejectionsPerFrame = [](double growth, int &total) {
    int largest = 0;
    total = 0;
    runRig(
        [growth](Parameters &p) {
          withOutliersReachingTheUpdate(p);
          p.odometry.trackOutlierThresholdGrowthFactor = growth;
        },
        testsupport::simulatedSeconds(2.5, 1.5),
        [&](const BackendOutput &output, const TestRig &) {
          int rejected = 0;
          for (const odometry::FeaturePoint &point : *output.pointCloud) {
            rejected += point.status == REJECTED ? 1 : 0;
          }
          largest = std::max(largest, rejected);
          total += rejected;
        },
        false, withMovingPoints);
    return largest;
  };
  int grownTotal = 0, fixedTotal = 0;
  EXPECT_EQ(largestRejectionsPerFrame(1e9, grownTotal), 1);
  EXPECT_GE(largestRejectionsPerFrame(1.0, fixedTotal), 3);
  EXPECT_GT(fixedTotal, grownTotal);
}

// A point record for each triangulated track the loop went through, except the one at which an
// update limit stopped it: the fifth accepted track, or the tenth triangulated one.
TEST(OdometryBackendVisualUpdate, TheTrackThatReachesALimitHasNoPointRecord) {
  int stoppedAtAnAcceptedTrack = 0, frames = 0;
  runRig(
      withOutliersReachingTheUpdate, testsupport::simulatedSeconds(3.0, 1.5),
      [&](const BackendOutput &output, const TestRig &) {
        const std::vector<views::VisualTrack> &tracks = output.frameVisualization->tracks;
        int triangulated = 0, accepted = 0;
        for (const views::VisualTrack &track : tracks) {
          triangulated += track.outcome == 0 ? 1 : 0;
          accepted += track.alternate ? 1 : 0;
        }
        const bool stopped = accepted == 5 || tracks.size() == 10;
        const bool lastHasNoRecord = stopped && tracks.back().outcome == 0;
        EXPECT_EQ(static_cast<int>(output.pointCloud->size()),
                  triangulated - (lastHasNoRecord ? 1 : 0))
            << output.time;
        stoppedAtAnAcceptedTrack += stopped && tracks.back().alternate ? 1 : 0;
        ++frames;
      },
      true, withMovingPoints);
  EXPECT_GT(stoppedAtAnAcceptedTrack, frames / 2);
}

}  // namespace
