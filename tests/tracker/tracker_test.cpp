#include "tracker/tracker.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"
#include "scripted_image.hpp"

namespace {

using tracker::Feature;
using Status = tracker::Feature::Status;
using odometry::OpticalFlowVisualization;
using odometry::StereoEpipolarVisualization;
using testsupport::ScriptedImage;

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;

// `count` points on a grid with 30-pixel spacing, row by row.
std::vector<cv::Point2f> gridPoints(int count, float spacing = 30.f) {
  std::vector<cv::Point2f> points;
  for (int i = 0; i < count; ++i) {
    points.emplace_back(20.f + spacing * (i % 20), 20.f + spacing * (i / 20));
  }
  return points;
}

std::vector<int> ids(const std::vector<Feature> &features) {
  std::vector<int> result;
  for (const Feature &feature : features) result.push_back(feature.id);
  return result;
}

// Runs one mono tracker on scripted frames. Each frame gets a new image, which the test
// scripts through frame() before calling step(). The flow statuses of every frame are kept
// in the output (FAILURES visualisation).
struct MonoTracker {
  Parameters parameters;
  int counter = 0;
  std::unique_ptr<tracker::Tracker> tracker;
  tracker::TrackerOutput output;
  tracker::FlowPredictor predictor;
  std::shared_ptr<const tracker::Camera> camera = testsupport::centredPinhole(WIDTH, HEIGHT, 500);
  std::shared_ptr<ScriptedImage> image;
  double time = 10.0;

  MonoTracker() { parameters.tracker.saveOpticalFlow = OpticalFlowVisualization::FAILURES; }

  ScriptedImage &frame() {
    if (!tracker) tracker = tracker::Tracker::create(parameters, counter);
    image = std::make_shared<ScriptedImage>(WIDTH, HEIGHT, camera);
    return *image;
  }
  void step(double dt = 0.1) {
    if (!image) frame();
    tracker::TrackerInput input;
    input.image = image;
    input.time = time;
    input.predictor = &predictor;
    tracker->processFrame(input, output);
    image.reset();
    time += dt;
  }
  // The final statuses of the points the last frame started with.
  const std::vector<Status> &statuses() const { return output.flowStatus; }
};

TEST(TrackerTest, IdentifiersFollowTheCounterRule) {
  MonoTracker run;
  run.frame().detections = gridPoints(10);
  run.step();
  EXPECT_TRUE(run.output.features.empty());
  EXPECT_TRUE(run.output.moving);
  EXPECT_EQ(run.output.dt, 0.0);
  EXPECT_EQ(run.counter, 11);

  // Every later frame tops the list up with three new points; frame f draws from 200 f + 1.
  for (int frame = 1; frame < 5; ++frame) {
    run.frame().detections = {
        {300.f + frame, 400.f}, {320.f + frame, 400.f}, {340.f + frame, 400.f}};
    run.step();
    EXPECT_NEAR(run.output.dt, 0.1, 1e-12);
  }
  run.frame();
  run.step();
  std::vector<int> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (int base : {201, 401, 601, 801}) {
    for (int k = 0; k < 3; ++k) expected.push_back(base + k);
  }
  EXPECT_EQ(ids(run.output.features), expected);
}

TEST(TrackerTest, FourSurvivorsStartAFreshDetection) {
  MonoTracker run;
  run.frame().detections = gridPoints(5);
  run.step();
  // Five previous points: tracked, one of them lost.
  run.frame().failures = {2};
  run.step();
  EXPECT_EQ(ids(run.output.features), (std::vector<int>{1, 2, 4, 5}));

  // Four previous points: every feature starts anew with new ids.
  ScriptedImage &fresh = run.frame();
  fresh.detections = gridPoints(6, 40.f);
  run.step(0.25);
  EXPECT_TRUE(run.output.features.empty());
  EXPECT_TRUE(run.output.moving);
  EXPECT_NEAR(run.output.dt, 0.1, 1e-12);
  EXPECT_TRUE(fresh.lastExisting.empty());

  run.frame();
  run.step();
  EXPECT_EQ(ids(run.output.features), (std::vector<int>{401, 402, 403, 404, 405, 406}));
  EXPECT_NEAR(run.output.dt, 0.25, 1e-12);
}

TEST(TrackerTest, TopUpNeedsATenthOfTheListFree) {
  for (const int tracked : {180, 181}) {
    SCOPED_TRACE(tracked);
    MonoTracker run;
    run.frame().detections = gridPoints(tracked);
    run.step();
    ScriptedImage &second = run.frame();
    second.detections = gridPoints(40, 7.f);
    run.step();
    EXPECT_EQ(second.detectionCount, tracked == 180 ? 1 : 0);
    // The tracked points were handed to detection as the points to keep away from.
    if (tracked == 180) {
      EXPECT_EQ(second.lastExisting.size(), 180u);
    }
    run.frame();
    run.step();
    // The flow record lists the points the frame started with.
    EXPECT_EQ(run.output.flowFrom.size(), tracked == 180 ? 200u : 181u);
  }
}

TEST(TrackerTest, DetectionSpacingShrinksWhileTheListIsEmptyAndGrowsWhileFull) {
  // 480-pixel-high frames: 480 x 0.0667 rounds to 32 pixels; each exponent step is a factor 1.3.
  MonoTracker sparse;
  std::vector<int> distances;
  for (int frame = 0; frame < 8; ++frame) {
    ScriptedImage &image = sparse.frame();
    if (frame == 0) image.detections = gridPoints(10);
    sparse.step();
    distances.push_back(image.lastMinDistance);
  }
  EXPECT_EQ(distances, (std::vector<int>{32, 32, 25, 19, 15, 11, 9, 9}));

  // With 20 tracks a full list loses two points to pruning and gets two new ones every frame.
  MonoTracker full;
  full.parameters.tracker.maxTracks = 20;
  distances.clear();
  for (int frame = 0; frame < 14; ++frame) {
    ScriptedImage &image = full.frame();
    image.detections = gridPoints(20, 31.f);
    full.step();
    distances.push_back(image.lastMinDistance);
  }
  EXPECT_EQ(distances,
            (std::vector<int>{32, 32, 37, 42, 47, 54, 62, 70, 80, 91, 104, 119, 119, 119}));
}

TEST(TrackerTest, MinimumDetectionDistanceScalesWithImageSizeAndNeverFallsBelowTwo) {
  struct Case {
    int width, height;
    double radius;
    int expected;
  };
  for (const Case &c :
       {Case{1280, 720, 0.0667, 48}, Case{640, 480, 0.0667, 32}, Case{480, 640, 0.0667, 32},
        Case{40, 30, 0.0667, 2}, Case{640, 480, 0.001, 2}}) {
    Parameters parameters;
    parameters.tracker.relativeMaskRadius = c.radius;
    int counter = 0;
    auto tracker = tracker::Tracker::create(parameters, counter);
    auto image = std::make_shared<ScriptedImage>(
        c.width, c.height, testsupport::centredPinhole(c.width, c.height, 500));
    tracker::FlowPredictor predictor;
    tracker::TrackerInput input;
    input.image = image;
    input.predictor = &predictor;
    tracker::TrackerOutput output;
    tracker->processFrame(input, output);
    EXPECT_EQ(image->lastMinDistance, c.expected) << c.width << "x" << c.height;
  }
}

TEST(TrackerTest, OnlyTheCentralPartOfTheImageIsValid) {
  MonoTracker run;
  run.parameters.tracker.partOfImageToDetectFeatures = 0.5;
  const std::vector<cv::Point2f> inside = {{160.f, 200.f},  {479.9f, 200.f}, {300.f, 120.f},
                                           {300.f, 359.9f}, {200.f, 300.f},  {400.f, 150.f}};
  run.frame().detections = {{159.9f, 200.f}, {480.f, 200.f}, {300.f, 119.9f}, {300.f, 360.f}};
  run.image->detections.insert(run.image->detections.end(), inside.begin(), inside.end());
  run.step();

  // A tracked point that leaves the area ends its track.
  ScriptedImage &second = run.frame();
  second.motion = [](const tracker::TrackerImage &, const cv::Point2f &p) {
    return p.x > 470.f ? cv::Point2f(p.x + 1.f, p.y) : p;
  };
  run.step();
  ASSERT_EQ(run.output.flowFrom, inside);
  EXPECT_EQ(run.statuses()[1], Status::OUTSIDE_VALID_AREA);
  ASSERT_EQ(run.output.features.size(), 5u);
  EXPECT_EQ(run.output.features[0].pixel, inside[0]);
}

TEST(TrackerTest, FisheyePixelsWithoutARayAreInvalid) {
  MonoTracker run;
  run.parameters.tracker.fisheyeCamera = true;
  // An equidistant model with a 60-degree valid field: rays only within 500 x pi / 6 = 261.8
  // pixels of the centre.
  tracker::CameraIntrinsics intrinsics;
  intrinsics.focalLengthX = intrinsics.focalLengthY = 500;
  intrinsics.principalPointX = 320;
  intrinsics.principalPointY = 240;
  intrinsics.distortionCoefficients = {0};
  run.camera = tracker::buildFisheyeCamera(intrinsics, WIDTH, HEIGHT, 60.0);
  const std::vector<cv::Point2f> valid = {
      {320.f, 240.f}, {581.f, 240.f}, {320.f, 10.f}, {150.f, 100.f}, {400.f, 400.f}};
  run.frame().detections = {{20.f, 20.f}, {582.f, 240.f}};
  run.image->detections.insert(run.image->detections.end(), valid.begin(), valid.end());
  run.step();
  run.frame();
  run.step();
  EXPECT_EQ(run.output.flowFrom, valid);
}

TEST(TrackerTest, BlacklistedTrackIsFlowedOnceMoreAndEndedInTheNextFrame) {
  MonoTracker run;
  run.parameters.tracker.computeTrackStatistics = true;
  run.frame().detections = gridPoints(10);
  run.step();
  auto shiftRight = [](const tracker::TrackerImage &, const cv::Point2f &p) {
    return cv::Point2f(p.x + 1.f, p.y);
  };
  run.frame().motion = shiftRight;
  run.step();
  EXPECT_EQ(run.output.trackStatistics->totalByStart.sum(), 0.0);

  run.tracker->blacklistTrack(3);
  run.tracker->blacklistTrack(3);
  run.tracker->blacklistTrack(999);
  run.frame().motion = shiftRight;
  run.step();
  EXPECT_EQ(run.statuses()[2], Status::BLACKLISTED);
  EXPECT_EQ(std::count(run.statuses().begin(), run.statuses().end(), Status::OK), 9);
  EXPECT_EQ(ids(run.output.features), (std::vector<int>{1, 2, 4, 5, 6, 7, 8, 9, 10}));
  // Ended at its last tracked position, one pixel from its start.
  EXPECT_FLOAT_EQ(run.output.trackStatistics->totalByStart.sum(), 1.0);

  // An id that has left the list changes nothing.
  run.tracker->blacklistTrack(3);
  run.frame();
  run.step();
  EXPECT_EQ(run.output.features.size(), 9u);
}

TEST(TrackerTest, PruningDropsTheLaterPointOfTheClosestPairs) {
  MonoTracker run;
  run.parameters.tracker.computeTrackStatistics = true;
  // A 200-point grid in which points 100 + k sit k + 1 pixels right of points k for k < 10,
  // and points 150 and 151 sit 11.5 pixels right of points 40 and 41: the two last pairs tie,
  // and the pair of the smaller first index comes first.
  std::vector<cv::Point2f> points = gridPoints(200, 30.f);
  for (int k = 0; k < 10; ++k) points[100 + k] = points[k] + cv::Point2f(k + 1.f, 0.f);
  points[150] = points[40] + cv::Point2f(0.f, 11.5f);
  points[151] = points[41] + cv::Point2f(0.f, 11.5f);
  run.frame().detections = points;
  run.step();
  ScriptedImage &second = run.frame();
  second.failures = {105};  // a lost point can be pruned too
  run.step();

  std::set<size_t> pruned;
  for (size_t i = 0; i < run.statuses().size(); ++i) {
    if (run.statuses()[i] == Status::PRUNED) pruned.insert(i);
  }
  EXPECT_EQ(pruned, (std::set<size_t>{100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 150}));
  EXPECT_EQ(run.output.features.size(), 189u);
  // Pruned tracks are neither counted nor left open in the statistics.
  EXPECT_EQ(run.output.trackStatistics->openTracks, 189u);
}

// A lost point may come back from the flow as NaN; its distances must not disturb the order
// of the others.
TEST(TrackerTest, PruningIgnoresTheDistancesOfANonFinitePoint) {
  MonoTracker run;
  std::vector<cv::Point2f> points = gridPoints(200, 30.f);
  for (int k = 0; k < 11; ++k) points[100 + k] = points[k] + cv::Point2f(k + 1.f, 0.f);
  run.frame().detections = points;
  run.step();
  ScriptedImage &second = run.frame();
  second.motion = [](const tracker::TrackerImage &, const cv::Point2f &p) {
    return p == gridPoints(200, 30.f)[50] ? cv::Point2f(NAN, NAN) : p;
  };
  second.failures = {50};
  run.step();

  std::set<size_t> pruned;
  for (size_t i = 0; i < run.statuses().size(); ++i) {
    if (run.statuses()[i] == Status::PRUNED) pruned.insert(i);
  }
  EXPECT_EQ(pruned, (std::set<size_t>{100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110}));
}

TEST(TrackerTest, StationaryCameraIsDetectedAfterMaxTrackLengthFrames) {
  MonoTracker run;
  run.frame().detections = gridPoints(60, 30.f);
  run.step();
  std::vector<bool> moving;
  auto shift = [](float dx) {
    return [dx](const tracker::TrackerImage &, const cv::Point2f &p) {
      return cv::Point2f(p.x + dx, p.y);
    };
  };
  for (int frame = 1; frame < 21; ++frame) {
    run.frame();
    run.step();
    moving.push_back(run.output.moving);
  }
  // Frames 2 to 20 move whatever the motion; frame 21 is still.
  EXPECT_EQ(std::count(moving.begin(), moving.end() - 1, true), 19);
  EXPECT_FALSE(moving.back());

  // Three pixels from the anchors is movement (the anchors stay put while still)...
  run.frame().motion = shift(1.5f);
  run.step();
  EXPECT_FALSE(run.output.moving);
  run.frame().motion = shift(1.5f);
  run.step();
  EXPECT_TRUE(run.output.moving);
  // ...and the anchors follow moving frames.
  run.frame().motion = shift(2.5f);
  run.step();
  EXPECT_FALSE(run.output.moving);
}

TEST(TrackerTest, MoreDetectionsThanTracksKeepTheFirstOnes) {
  // Externally tracked frames deliver every feature of the frame, however many.
  MonoTracker run;
  run.parameters.tracker.maxTracks = 50;
  const std::vector<cv::Point2f> points = gridPoints(80, 30.f);
  run.frame().detections = points;
  run.step();
  run.frame();
  run.step();
  EXPECT_EQ(run.output.flowFrom, std::vector<cv::Point2f>(points.begin(), points.begin() + 50));
  EXPECT_EQ(run.counter, 51);
}

TEST(TrackerTest, TrackStatisticsForgetTracksDroppedByAFreshDetection) {
  MonoTracker run;
  run.parameters.tracker.computeTrackStatistics = true;
  run.frame().detections = gridPoints(6);
  run.step();
  run.frame().failures = {0, 1};
  run.step();
  EXPECT_EQ(run.output.trackStatistics->openTracks, 4u);
  run.frame().detections = gridPoints(8, 40.f);  // four left: fresh detection
  run.step();
  run.frame();
  run.step();
  EXPECT_EQ(run.output.trackStatistics->openTracks, 8u);
}

// Runs one stereo tracker on scripted frames of a pair without baseline, so that every
// epipolar curve is the first-camera point itself; RANSAC runs as for mono input.
struct StereoTracker {
  Parameters parameters;
  int counter = 0;
  std::unique_ptr<tracker::Tracker> tracker;
  tracker::TrackerOutput output;
  tracker::FlowPredictor predictor;
  std::shared_ptr<const tracker::Camera> camera = testsupport::centredPinhole(WIDTH, HEIGHT, 500);
  double time = 0.0;

  StereoTracker() {
    parameters.tracker.useRansac3 = false;  // needs a baseline
    CameraCalibration calibration;
    calibration.imuToCamera = Eigen::Matrix4d::Identity();
    parameters.calibration.cameras = {calibration, calibration};
  }

  // A frame whose second-camera matches, temporal or stereo, land `dx` pixels to the right.
  void step(const std::vector<cv::Point2f> &detections, float dx) {
    step(detections, [dx](const cv::Point2f &) { return dx; });
  }
  // The same with a shift that depends on the point.
  void step(const std::vector<cv::Point2f> &detections,
            const std::function<float(const cv::Point2f &)> &dx) {
    if (!tracker) tracker = tracker::Tracker::create(parameters, counter);
    auto first = std::make_shared<ScriptedImage>(WIDTH, HEIGHT, camera, 0);
    auto second = std::make_shared<ScriptedImage>(WIDTH, HEIGHT, camera, 1);
    first->detections = detections;
    second->motion = [dx](const tracker::TrackerImage &, const cv::Point2f &p) {
      return cv::Point2f(p.x + dx(p), p.y);
    };
    tracker::TrackerInput input;
    input.image = first;
    input.secondImage = second;
    input.predictor = &predictor;
    input.time = time;
    tracker->processFrame(input, output);
    time += 0.1;
  }
};

// With independent second-camera flow the tracked matches skip the epipolar check, but new
// detections are always checked.
TEST(TrackerTest, IndependentStereoFlowSkipsTheCheckOfTrackedPointsOnly) {
  for (const bool independent : {true, false}) {
    SCOPED_TRACE(independent);
    StereoTracker run;
    run.parameters.tracker.independentStereoOpticalFlow = independent;
    run.parameters.tracker.saveStereoEpipolar = StereoEpipolarVisualization::FAILED;
    // 3 pixels off the curve: within the 6.7-pixel threshold of 480-pixel frames.
    run.step(gridPoints(6, 40.f), 3.f);
    EXPECT_TRUE(run.output.epipolarFirst.empty());
    // 20 pixels further right: tracked matches fail when checked, new detections always fail.
    run.step({{400.f, 300.f}, {450.f, 300.f}}, 20.f);

    if (independent) {
      ASSERT_EQ(run.output.features.size(), 6u);
      EXPECT_EQ(run.output.features[0].secondPixel, gridPoints(1)[0] + cv::Point2f(23.f, 0.f));
    } else {
      EXPECT_TRUE(run.output.features.empty());
    }
    // The failures of tracking, then of detection, are appended.
    ASSERT_EQ(run.output.epipolarFirst.size(), independent ? 2u : 8u);
    EXPECT_EQ(run.output.epipolarFirst.back(), cv::Point2f(450.f, 300.f));
    EXPECT_EQ(run.output.epipolarSecond.back(), cv::Point2f(470.f, 300.f));
    EXPECT_EQ(run.output.epipolarCurves.size(), run.output.epipolarFirst.size());
    // No identifier was drawn for the failed detections.
    EXPECT_EQ(run.counter, 201);
  }
}

// New stereo candidates are matched into the second camera in order and only until the list
// is full: the tracks started are the first candidates that pass, and the epipolar record of
// detections holds only the candidates examined.
TEST(TrackerTest, StereoCandidatesAreMatchedOnlyUntilTheListIsFull) {
  StereoTracker run;
  run.parameters.tracker.maxTracks = 10;
  run.parameters.tracker.saveStereoEpipolar = StereoEpipolarVisualization::DETECTED;
  run.parameters.tracker.saveOpticalFlow = OpticalFlowVisualization::FAILURES;
  // Candidates left of x = 100 land 20 pixels off their epipolar curves and fail.
  const auto dx = [](const cv::Point2f &p) { return p.x < 100.f ? 20.f : 2.f; };
  const std::vector<cv::Point2f> candidates = gridPoints(40);
  run.step(candidates, dx);
  EXPECT_LT(run.output.epipolarFirst.size(), candidates.size());
  EXPECT_GE(run.output.epipolarFirst.size(), 13u);
  EXPECT_EQ(run.output.epipolarSecond.size(), run.output.epipolarFirst.size());
  EXPECT_EQ(run.output.epipolarCurves.size(), run.output.epipolarFirst.size());

  EXPECT_EQ(run.counter, 11);

  // The next frame starts from the tracks (one of them is then pruned from the full list).
  run.step({}, dx);
  const std::vector<cv::Point2f> passing(candidates.begin() + 3, candidates.begin() + 13);
  EXPECT_EQ(run.output.flowFrom, passing);
  ASSERT_FALSE(run.output.features.empty());
  EXPECT_EQ(run.output.features[0].secondPixel, passing[0] + cv::Point2f(2.f, 0.f));
}

TEST(TrackerTest, TrackedEpipolarRecordIsReplacedEveryFrame) {
  StereoTracker run;
  run.parameters.tracker.saveStereoEpipolar = StereoEpipolarVisualization::TRACKED;
  run.step(gridPoints(6, 40.f), 2.f);
  EXPECT_TRUE(run.output.epipolarFirst.empty());
  for (int frame = 1; frame < 3; ++frame) {
    run.step({}, 2.f);
    EXPECT_EQ(run.output.epipolarFirst, gridPoints(6, 40.f));
    ASSERT_EQ(run.output.epipolarSecond.size(), 6u);
    EXPECT_EQ(run.output.epipolarSecond[1], gridPoints(6, 40.f)[1] + cv::Point2f(2.f, 0.f));
    ASSERT_EQ(run.output.epipolarCurves.size(), 6u);
    EXPECT_EQ(run.output.epipolarCurves[0].size(), 8u);
  }
}

TEST(TrackerTest, DenseStereoDepthFillsTheDepthOfTrackedFeatures) {
  StereoTracker run;
  run.parameters.tracker.computeDenseStereoDepth = true;
  run.parameters.tracker.computeStereoPointCloud = true;
  run.step(gridPoints(6, 40.f), 2.f);
  run.step({}, 2.f);
  ASSERT_EQ(run.output.features.size(), 6u);
  for (const Feature &feature : run.output.features) {
    EXPECT_EQ(feature.depth, feature.pixel.x + 1000.f * feature.pixel.y);
  }
}

TEST(TrackerTest, FlowVisualisationRecordsThePredictionOrTheUnguidedFlow) {
  for (const auto mode : {OpticalFlowVisualization::PREDICT, OpticalFlowVisualization::COMPARE}) {
    MonoTracker run;
    run.parameters.tracker.saveOpticalFlow = mode;
    int predictions = 0;
    run.predictor = [&predictions](const std::vector<cv::Point2f> &points,
                                   const std::vector<Feature> &, std::vector<cv::Point2f> &out,
                                   int kind) {
      EXPECT_EQ(kind, 0);
      predictions++;
      out.clear();
      for (const cv::Point2f &p : points) out.push_back(p + cv::Point2f(0.f, 5.f));
    };
    run.frame().detections = gridPoints(8);
    run.step();
    ScriptedImage &second = run.frame();
    second.motion = [](const tracker::TrackerImage &, const cv::Point2f &p) {
      return p + cv::Point2f(1.f, 0.f);
    };
    second.failures = {3};
    run.step();
    EXPECT_EQ(run.output.flowFrom, gridPoints(8));
    ASSERT_EQ(run.output.flowTo.size(), 8u);
    EXPECT_EQ(run.output.flowTo[0], gridPoints(1)[0] + cv::Point2f(1.f, 0.f));
    EXPECT_EQ(run.output.flowStatus[3], Status::FLOW_FAILED);
    ASSERT_EQ(run.output.flowPredicted.size(), 8u);
    if (mode == OpticalFlowVisualization::PREDICT) {
      // Called for the guess and again for the picture.
      EXPECT_EQ(predictions, 2);
      EXPECT_EQ(run.output.flowPredicted[0], gridPoints(1)[0] + cv::Point2f(0.f, 5.f));
    } else {
      EXPECT_EQ(predictions, 1);
      EXPECT_EQ(run.output.flowPredicted[0], gridPoints(1)[0] + cv::Point2f(1.f, 0.f));
    }
    EXPECT_EQ(second.guidedFlowCount, 1);
  }
}

TEST(TrackerTest, RefusesFramesWithoutImageAndMixedMonoAndStereo) {
  MonoTracker run;
  run.frame().detections = gridPoints(10);
  tracker::TrackerInput input;
  input.predictor = &run.predictor;
  EXPECT_THROW(run.tracker->processFrame(input, run.output), std::invalid_argument);
  run.step();
  input.image = std::make_shared<ScriptedImage>(WIDTH, HEIGHT, run.camera);
  input.secondImage = std::make_shared<ScriptedImage>(WIDTH, HEIGHT, run.camera, 1);
  EXPECT_THROW(run.tracker->processFrame(input, run.output), std::invalid_argument);
}

}  // namespace
