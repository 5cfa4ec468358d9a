#include <cstdio>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "commandline/parameters.hpp"
#include "scene_run.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/frames/image_pretracked.hpp"
#include "tracker/tracker.hpp"

namespace {

using simulation::CameraPose;
using testsupport::Input;
using testsupport::SceneRun;
using tracker::Feature;
using Status = tracker::Feature::Status;

class TrackerSceneTest : public ::testing::TestWithParam<Input> {};

// The angle of the rotation that takes one rotation to the other, in degrees.
double degreesBetween(const cv::Matx33f &fitted, const Eigen::Matrix3d &truth) {
  Eigen::Matrix3d rotation;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) rotation(r, c) = fitted(r, c);
  }
  return Eigen::AngleAxisd(rotation * truth.transpose()).angle() * 180.0 / M_PI;
}

// Every track follows the true projection of the scene point where it was first reported,
// frame after frame, and its second-camera match is where the second camera sees the scene
// point of its first-camera pixel. Tracks that came within half a flow window of the image
// border are left out from then on: Lucas-Kanade loses accuracy there. The outlier rejection's
// fits report the camera's rotation between frames: the stereo pose fit to a hundredth of a
// degree, the rotation-only fit (which takes the translation for turning too) on every frame,
// with its tracks, each under its feature's id and ordered by it, its previous ray the current
// one of the frame before.
TEST_P(TrackerSceneTest, TracksFollowTheTrueProjections) {
  SceneRun run(GetParam());
  const double margin = 16.0;
  auto nearBorder = [&](const Eigen::Vector2d &pixel) {
    return pixel.x() < margin || pixel.y() < margin || pixel.x() > run.width - margin ||
           pixel.y() > run.height - margin;
  };
  std::map<int, Eigen::Vector3d> pointOfTrack;
  std::set<int> previousIds, leftOut;
  std::map<int, cv::Vec3f> previousRays;
  size_t raysFollowed = 0;
  size_t followed = 0;
  double worst = 0.0, worstSecond = 0.0;
  double worstPoseRotation = 0.0;
  for (int frame = 0; frame < 12; ++frame) {
    const CameraPose pose = simulation::ellipsoidRoomCameraPose(frame);
    const CameraPose secondPose = pose.shiftedAlongX(SceneRun::BASELINE);
    run.step(pose, 0.1 * frame);
    if (frame > 0) {
      EXPECT_GE(run.output.features.size(), 100u) << frame;
      EXPECT_GE(run.output.rotation.inliers, 20u) << frame;
      const Eigen::Matrix3d previousToCurrent =
          pose.cameraToWorld.transpose() *
          simulation::ellipsoidRoomCameraPose(frame - 1).cameraToWorld;
      if (run.stereo) {
        EXPECT_GE(run.output.poseRotation.inliers, 100u) << frame;
        worstPoseRotation =
            std::max(worstPoseRotation,
                     degreesBetween(run.output.poseRotation.previousToCurrent, previousToCurrent));
      }
    }
    if (frame == 0) {
      EXPECT_EQ(run.output.rotation.inliers, 0u);
    }
    if (frame == 0 || !run.stereo) {
      EXPECT_EQ(run.output.poseRotation.inliers, 0u) << frame;
    }
    std::set<int> ids;
    for (const Feature &feature : run.output.features) {
      ASSERT_EQ(feature.status, Status::OK);
      ASSERT_TRUE(ids.insert(feature.id).second) << "repeated id " << feature.id;
      const Eigen::Vector2d pixel(feature.pixel.x, feature.pixel.y);
      auto known = pointOfTrack.find(feature.id);
      if (known == pointOfTrack.end()) {
        // A new track never reuses the id of a track of the previous frame.
        EXPECT_EQ(previousIds.count(feature.id), 0u);
        pointOfTrack[feature.id] = run.pointAt(pixel, pose);
        continue;
      }
      const Eigen::Vector2d expected = run.project(known->second, pose);
      const Eigen::Vector2d expectedSecond = run.project(run.pointAt(pixel, pose), secondPose);
      if (nearBorder(expected) || (run.stereo && nearBorder(expectedSecond))) {
        leftOut.insert(feature.id);
      }
      if (leftOut.count(feature.id)) continue;
      followed++;
      worst = std::max(worst, (expected - pixel).norm());
      if (run.stereo) {
        const Eigen::Vector2d second(feature.secondPixel.x, feature.secondPixel.y);
        worstSecond = std::max(worstSecond, (expectedSecond - second).norm());
      }
    }
    std::map<int, cv::Vec3f> rays;
    for (const tracker::TrackRays &track : run.output.rotationInliers) {
      EXPECT_EQ(ids.count(track.id), 1u) << track.id;
      if (!rays.empty()) {
        EXPECT_LT(rays.rbegin()->first, track.id);
      }
      rays[track.id] = track.current;
      const auto previous = previousRays.find(track.id);
      if (previous == previousRays.end()) continue;
      EXPECT_EQ(track.previous, previous->second) << track.id;
      raysFollowed++;
    }
    previousRays = rays;
    previousIds = ids;
  }
  EXPECT_GT(raysFollowed, 500u);
  EXPECT_GT(followed, 800u);
  EXPECT_LT(worst, 0.5);
  std::printf("followed %zu, worst %.3f px, second camera %.3f px, pose rotation %.4f deg\n",
              followed, worst, worstSecond, worstPoseRotation);
  EXPECT_LT(worstPoseRotation, 0.02);
  if (run.stereo) {
    EXPECT_LT(worstSecond, 0.5);
  } else {
    EXPECT_EQ(run.output.features.front().secondPixel, cv::Point2f(-1.f, -1.f));
  }
}

// Frames that do not ask for the rotation fit's tracks get the fit alone.
TEST(TrackerRotationInliersTest, ListedOnlyWhereAskedFor) {
  SceneRun run(Input::MONO);
  run.wantRotationInliers = false;
  for (int frame = 0; frame < 3; ++frame) {
    run.step(simulation::ellipsoidRoomCameraPose(frame), 0.1 * frame);
  }
  EXPECT_GE(run.output.rotation.inliers, 20u);
  EXPECT_TRUE(run.output.rotationInliers.empty());
  run.wantRotationInliers = true;
  run.step(simulation::ellipsoidRoomCameraPose(3), 0.3);
  EXPECT_EQ(run.output.rotationInliers.size(), run.output.rotation.inliers);
}

// A poster that moves on its own while the camera pans: the tracks on it disagree with the
// camera's motion and are rejected.
TEST_P(TrackerSceneTest, PlantedOutlierMotionsAreRejected) {
  SceneRun run(GetParam());
  const double half = 0.7;
  auto posterAt = [](int frame) { return Eigen::Vector3d(0.3, -0.6 + 0.12 * frame, 5.0); };
  const int poster = simulation::addPoster(run.room, posterAt(0), half);
  // Whether a pixel of the previous frame lies on the poster, clear of its edges.
  auto insidePoster = [&](const cv::Point2f &pixel, const CameraPose &pose) {
    for (const cv::Point2f offset : {cv::Point2f(0, 0), cv::Point2f(-16, -16), cv::Point2f(16, -16),
                                     cv::Point2f(-16, 16), cv::Point2f(16, 16)}) {
      int plane;
      run.pointAt(Eigen::Vector2d(pixel.x + offset.x, pixel.y + offset.y), pose, &plane);
      if (plane != poster) return false;
    }
    return true;
  };
  auto onWall = [&](const cv::Point2f &pixel, const CameraPose &pose) {
    int plane;
    run.pointAt(Eigen::Vector2d(pixel.x, pixel.y), pose, &plane);
    return plane == simulation::RayHit::SHELL;
  };

  size_t posterPoints = 0, posterRejected = 0, wallPoints = 0, wallKept = 0;
  for (int frame = 0; frame < 8; ++frame) {
    const CameraPose pose = simulation::ellipsoidRoomCameraPose(frame);
    run.room.plane(poster).center = posterAt(frame);
    run.step(pose, 0.1 * frame);
    if (frame == 0) continue;

    // Classify the points the frame started with where they were, in the previous frame.
    const CameraPose previousPose = simulation::ellipsoidRoomCameraPose(frame - 1);
    run.room.plane(poster).center = posterAt(frame - 1);
    const auto &from = run.output.flowFrom;
    const auto &statuses = run.output.flowStatus;
    ASSERT_EQ(from.size(), statuses.size());
    for (size_t i = 0; i < from.size(); ++i) {
      if (insidePoster(from[i], previousPose)) {
        posterPoints++;
        posterRejected += statuses[i] == Status::RANSAC_OUTLIER;
        EXPECT_EQ(statuses[i], Status::RANSAC_OUTLIER) << "frame " << frame << " point " << i;
      } else if (onWall(from[i], previousPose)) {
        wallPoints++;
        wallKept += statuses[i] == Status::OK;
      }
    }
  }
  std::printf("poster points %zu, rejected %zu; wall points %zu, kept %zu\n", posterPoints,
              posterRejected, wallPoints, wallKept);
  EXPECT_GE(posterPoints, 10u);
  EXPECT_EQ(posterRejected, posterPoints);
  EXPECT_GT(wallKept, 0.8 * wallPoints);
}

INSTANTIATE_TEST_SUITE_P(AllInputs, TrackerSceneTest,
                         ::testing::Values(Input::MONO, Input::STEREO, Input::COLOUR_AND_DEPTH),
                         [](const ::testing::TestParamInfo<Input> &info) {
                           return std::string(testsupport::inputName(info.param));
                         });

// What becomes of a frame's stereo matches is counted: a textured pair loses few, while a first
// image that has lost its texture gives the flow into the second camera nothing to follow, so
// that every tracked point's match is lost by the flow (and none reaches the epipolar check).
// The INIT diagnosis reports these counts to the host.
TEST(TrackerStereoMatchesTest, MatchesLostByFlowAreCounted) {
  SceneRun run(Input::STEREO);
  const tracker::StereoMatchCounts &counts = run.output.stereoMatches;
  for (int frame = 0; frame < 2; ++frame) {
    run.step(simulation::ellipsoidRoomCameraPose(frame), 0.1 * frame);
    EXPECT_GT(counts.tried, 100) << frame;
    EXPECT_LT(counts.flowFailed + counts.epipolarFailed, counts.tried / 5) << frame;
  }
  testsupport::SceneFrame pixels = run.render(simulation::ellipsoidRoomCameraPose(2));
  pixels.first.setTo(128);
  run.track(pixels, 0.2);
  EXPECT_GT(counts.tried, 100);
  EXPECT_EQ(counts.flowFailed, counts.tried);
  EXPECT_EQ(counts.epipolarFailed, 0);
}

// Externally tracked features: a frame with more features than the list can hold keeps the
// first of them instead of stopping the process.
TEST(TrackerPretrackedTest, FrameWithMoreFeaturesThanTracksKeepsTheFirst) {
  Parameters parameters;
  parameters.tracker.maxTracks = 50;
  parameters.tracker.saveOpticalFlow = odometry::OpticalFlowVisualization::FAILURES;
  CameraCalibration calibration;
  calibration.imuToCamera = Eigen::Matrix4d::Identity();
  parameters.calibration.cameras = {calibration, calibration};
  const int width = 640, height = 400;
  std::shared_ptr<const tracker::Camera> camera = tracker::buildPinholeCamera(
      simulation::centredPinholeIntrinsics(width, height), width, height);

  auto factory = tracker::createPretrackedImageFactory(parameters);
  int counter = 0;
  auto tracker = tracker::Tracker::create(parameters, counter);
  tracker::FlowPredictor predictor;
  tracker::TrackerOutput output;
  std::vector<cv::Point2f> expectedFirst;
  for (int frame = 0; frame < 3; ++frame) {
    // 80 features of a camera panning one pixel per frame, given with descending ids.
    std::vector<Feature> features;
    for (int k = 79; k >= 0; --k) {
      Feature feature;
      feature.id = 1000 + k;
      feature.pixel = cv::Point2f(30.f + 7.f * k + frame, 40.f + 3.f * (k % 9));
      features.push_back(feature);
    }
    if (frame == 0) {
      for (int k = 0; k < 50; ++k) expectedFirst.push_back(features[79 - k].pixel);
    }
    tracker::TrackerInput input;
    input.image = factory->create(width, height, features, camera);
    input.time = frame;
    input.predictor = &predictor;
    tracker->processFrame(input, output);
    if (frame == 1) {
      EXPECT_EQ(output.flowFrom, expectedFirst);
    }
  }
  // The tracks of the first frame are followed.
  ASSERT_FALSE(output.features.empty());
  EXPECT_EQ(output.features.front().id, 1);
  for (const Feature &feature : output.features) EXPECT_LE(feature.id, 50);
}

}  // namespace
