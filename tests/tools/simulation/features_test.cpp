/*
 * Checks simulated landmark observations against OpenCV's projection functions, against a small
 * hand-built scene and against their own statistics. The pattern is to take a camera and pose from
 * a rig and a trajectory, let an observer turn a world's landmarks into ids and pixels, and
 * compare the list with one obtained another way. Landmark ids link the two sides, since they lead
 * back to the 3D points. Tests of geometry switch noise and limit off, so that a difference in
 * pixels can only come from the projection.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

#include "tools/simulation/features.hpp"
#include "tools/simulation/rig.hpp"
#include "tools/simulation/trajectory.hpp"
#include "tools/simulation/world.hpp"
#include "tracker/camera/camera.hpp"

namespace {

using simulation::CameraPose;
using simulation::FeatureObserver;
using simulation::FeatureSettings;
using simulation::Observation;
using simulation::Rig;
using simulation::RigSettings;
using simulation::World;

// The expected pixels stay in double precision for this: a float near 600 has steps of about 6e-5,
// far coarser than the tolerance.
constexpr double PROJECTION_TOLERANCE = 1e-6;  // pixels

// Settings for comparing geometry: without noise the measured pixel equals the exact one, and a
// maxFeatures of 0 means no limit, not an empty result.
FeatureSettings exactFeatures() {
  FeatureSettings settings;
  settings.pixelNoise = 0.0;
  settings.maxFeatures = 0;
  return settings;
}

// Built on the first call and then shared by the tests. It lives until the program ends, so
// observers constructed on the reference cannot outlast it.
const World &boxRoom() {
  static const World world = World::boxRoom();
  return world;
}

// OpenCV's projections of the landmarks into a camera at the pose.
std::vector<cv::Point2d> openCvProjections(const std::vector<Eigen::Vector3d> &points,
                                           const CameraPose &pose,
                                           const tracker::CameraIntrinsics &intrinsics) {
  std::vector<cv::Point3d> objectPoints;
  for (const Eigen::Vector3d &p : points) objectPoints.emplace_back(p.x(), p.y(), p.z());
  // The transpose of a rotation is its inverse, so this turns world directions into the camera's
  // frame.
  const Eigen::Matrix3d worldToCamera = pose.cameraToWorld.transpose();
  cv::Mat rotation, rvec;
  cv::eigen2cv(worldToCamera, rotation);
  // The OpenCV projection functions take the rotation as a Rodrigues vector, not as a matrix.
  cv::Rodrigues(rotation, rvec);
  // OpenCV wants x_camera = R x_world + t, while the pose holds the camera's position p in the
  // world, so t = -R p. With no rotation and p = (0, 0, 2), a point at z = 5 gets the depth 5 - 2
  // = 3.
  const Eigen::Vector3d translation = -worldToCamera * pose.position;
  const cv::Vec3d tvec(translation.x(), translation.y(), translation.z());
  const cv::Matx33d cameraMatrix(intrinsics.focalLengthX, 0, intrinsics.principalPointX, 0,
                                 intrinsics.focalLengthY, intrinsics.principalPointY, 0, 0, 1);
  const std::vector<double> &k = intrinsics.distortionCoefficients;
  std::vector<cv::Point2d> pixels;
  // The fisheye branch reads four coefficients without asking for the size, so a Kannala-Brandt
  // calibration passed here must hold at least four.
  if (intrinsics.model == tracker::CameraModel::KANNALA_BRANDT4) {
    const cv::Vec4d coefficients(k[0], k[1], k[2], k[3]);
    cv::fisheye::projectPoints(objectPoints, pixels, cv::Vec3d(rvec), tvec, cameraMatrix,
                               coefficients);
  } else {
    // OpenCV's order is k1, k2, p1, p2, k3; the model is radial only.
    const std::vector<double> coefficients = {k.size() > 0 ? k[0] : 0, k.size() > 1 ? k[1] : 0,
                                              0, 0, k.size() > 2 ? k[2] : 0};
    // Coefficients {-0.08, 0.02, -0.003} arrive here as {-0.08, 0.02, 0, 0, -0.003}; a shorter
    // list is filled up with zeros.
    cv::projectPoints(objectPoints, rvec, tvec, cameraMatrix, coefficients, pixels);
  }
  return pixels;
}

// Exact pixels are OpenCV's projections, for both cameras of a distorted pinhole and of a
// Kannala-Brandt rig, in several poses; in the convex room every landmark that projects into
// the pinhole image in front of the camera is observed.
TEST(SimulationFeaturesTest, ExactPixelsAreOpenCvProjections) {
  const World &world = boxRoom();
  const simulation::Trajectory trajectory;
  const FeatureObserver observer(world, exactFeatures());
  for (const tracker::CameraModel model :
       {tracker::CameraModel::PINHOLE, tracker::CameraModel::KANNALA_BRANDT4}) {
    RigSettings settings;
    settings.model = model;
    settings.cameraCount = 2;
    // Only the pinhole's distortion is replaced; the Kannala-Brandt rig keeps the coefficients its
    // settings come with.
    if (model == tracker::CameraModel::PINHOLE) settings.distortionCoefficients = {-0.08, 0.02, -0.003};
    const Rig rig(settings);
    for (const int frame : {0, 170, 911}) {
      for (int camera = 0; camera < 2; ++camera) {
        SCOPED_TRACE(::testing::Message() << "model " << int(model) << " frame " << frame
                                          << " camera " << camera);
        // Frames count 30 to the second, so 0, 170 and 911 are poses at 0, 5.67 and 30.37 s.
        const CameraPose pose = rig.cameraPose(camera, trajectory.state(frame / 30.0));
        const std::vector<Observation> observations =
            observer.observe(*rig.camera(camera), pose, frame, camera);
        // Without this the comparisons below would pass on an empty list.
        ASSERT_GT(observations.size(), 100u);
        std::vector<Eigen::Vector3d> points;
        for (const Observation &o : observations) {
          // Ids start at 1 in the order of the world's landmarks, hence the index id - 1; at()
          // throws if an id lies outside the list.
          points.push_back(world.landmarks().at(o.id - 1).position);
          EXPECT_EQ(o.pixel, o.exactPixel);
        }
        // The points were collected in the order of the observations, so both lists can be
        // compared index by index.
        const std::vector<cv::Point2d> expected =
            openCvProjections(points, pose, rig.calibrations()[camera].intrinsics);
        for (size_t i = 0; i < observations.size(); ++i) {
          EXPECT_NEAR(observations[i].exactPixel.x(), expected[i].x, PROJECTION_TOLERANCE);
          EXPECT_NEAR(observations[i].exactPixel.y(), expected[i].y, PROJECTION_TOLERANCE);
        }
        // The reverse check, that nothing is missing, is for the pinhole alone: a Kannala-Brandt
        // image can have pixels outside the valid field of view, which the image bounds below do
        // not describe.
        if (model != tracker::CameraModel::PINHOLE) continue;
        // Every landmark ahead that OpenCV puts in the image is observed.
        std::vector<Eigen::Vector3d> ahead;
        std::vector<int> aheadIds;
        for (const simulation::Landmark &landmark : world.landmarks()) {
          // A point behind the camera has a negative depth, and dividing by it can still give a
          // pixel inside the image, so such points must go before OpenCV projects them.
          if (pose.worldToCamera(landmark.position).z() > 0.1) {
            ahead.push_back(landmark.position);
            aheadIds.push_back(landmark.id);
          }
        }
        const std::vector<cv::Point2d> all =
            openCvProjections(ahead, pose, rig.calibrations()[camera].intrinsics);
        std::set<int> inImage;
        for (size_t i = 0; i < all.size(); ++i) {
          // Pixel centres lie at whole coordinates, so an image 640 wide spans -0.5 to 639.5; the
          // bounds stay 0.01 pixel inside that.
          if (all[i].x > -0.49 && all[i].y > -0.49 && all[i].x < rig.width() - 0.51 &&
              all[i].y < rig.height() - 0.51) {
            inImage.insert(aheadIds[i]);
          }
        }
        std::set<int> observed;
        for (const Observation &o : observations) observed.insert(o.id);
        // Comparing whole sets catches a landmark wrongly left out as well as one wrongly
        // reported.
        EXPECT_EQ(observed, inImage);
      }
    }
  }
}

// The noise has the set deviation, differs between frames and cameras and is reproduced by
// the seed; ids are the landmarks', stable from frame to frame.
TEST(SimulationFeaturesTest, PixelNoiseIsReproducibleWithTheSetDeviation) {
  const World &world = boxRoom();
  const Rig rig;
  const simulation::Trajectory trajectory;
  FeatureSettings settings;
  settings.maxFeatures = 0;
  settings.seed = 11;
  // Two observers with the same seed, so that equal results cannot come from state kept inside one
  // of them.
  const FeatureObserver observer(world, settings), again(world, settings);
  double sum = 0, squares = 0;
  size_t count = 0;
  for (int frame = 0; frame < 300; frame += 10) {
    const CameraPose pose = rig.cameraPose(0, trajectory.state(frame / 30.0));
    const std::vector<Observation> observations = observer.observe(*rig.camera(0), pose, frame, 0);
    const std::vector<Observation> repeated = again.observe(*rig.camera(0), pose, frame, 0);
    // The pose stays the same and only the frame number, or below the camera number, changes, so a
    // different pixel comes from the noise and not from motion.
    const std::vector<Observation> otherFrame = observer.observe(*rig.camera(0), pose, frame + 1, 0);
    const std::vector<Observation> otherCamera = observer.observe(*rig.camera(0), pose, frame, 1);
    ASSERT_EQ(observations.size(), repeated.size());
    for (size_t i = 0; i < observations.size(); ++i) {
      EXPECT_EQ(observations[i].id, repeated[i].id);
      EXPECT_EQ(observations[i].pixel, repeated[i].pixel);
      const Eigen::Vector2d error = observations[i].pixel - observations[i].exactPixel;
      sum += error.sum();
      squares += error.squaredNorm();
      // Each observation gives two errors, one in x and one in y.
      count += 2;
    }
    ASSERT_FALSE(otherFrame.empty());
    EXPECT_NE(observations.front().pixel, otherFrame.front().pixel);
    EXPECT_NE(observations.front().pixel, otherCamera.front().pixel);
  }
  // The mean of n errors scatters by 0.5 / sqrt(n); five times that is allowed. For n = 10000 the
  // limit is 0.025 pixels.
  EXPECT_LT(std::abs(sum / count), 5 * 0.5 / std::sqrt(count));
  EXPECT_NEAR(std::sqrt(squares / count), 0.5, 0.02);

  // The same landmark keeps its id: between two frames 1/30 s apart it moves a few pixels.
  const CameraPose first = rig.cameraPose(0, trajectory.state(5.0));
  const CameraPose second = rig.cameraPose(0, trajectory.state(5.0 + 1 / 30.0));
  const FeatureObserver exact(world, exactFeatures());
  const std::vector<Observation> a = exact.observe(*rig.camera(0), first, 150, 0);
  const std::vector<Observation> b = exact.observe(*rig.camera(0), second, 151, 0);
  size_t common = 0;
  for (const Observation &o : a) {
    for (const Observation &p : b) {
      if (p.id != o.id) continue;
      common++;
      EXPECT_LT((p.exactPixel - o.exactPixel).norm(), 30.0);
    }
  }
  // The distance check above runs only for matched ids and would pass with none, so more than nine
  // tenths must be found again.
  EXPECT_GT(common, 0.9 * a.size());
}

// A panel hides what lies behind it; points behind the camera are not seen.
TEST(SimulationFeaturesTest, HiddenLandmarksAreNotObserved) {
  World world;
  simulation::TexturedPlane wall;
  wall.texture = world.addTexture(simulation::Texture(cv::Mat(32, 32, CV_32F, cv::Scalar(128))));
  wall.center = Eigen::Vector3d(0, 0, 10);
  wall.halfWidth = wall.halfHeight = 10;
  world.addPlane(wall);
  // The panel copies the wall's texture and orientation; only its centre and size differ.
  simulation::TexturedPlane panel = wall;
  panel.center = Eigen::Vector3d(0, 0, 5);
  panel.halfWidth = panel.halfHeight = 1;
  world.addPlane(panel);
  world.addLandmark(Eigen::Vector3d(0, 0, 10));      // 1: behind the panel
  // The ray from the origin to (3, 0, 10) crosses the panel's depth of 5 at x = 1.5, beyond its
  // half-width of 1. The ray to landmark 1 crosses it at x = 0 and is stopped.
  world.addLandmark(Eigen::Vector3d(3, 0, 10));      // 2: beside it
  // This one lies in the panel's own plane: a surface must not hide the landmarks on it.
  world.addLandmark(Eigen::Vector3d(0.5, 0.5, 5));   // 3: on it
  world.addLandmark(Eigen::Vector3d(0, 0, -3));      // 4: behind the camera
  const Rig rig;
  const std::vector<Observation> observations =
      FeatureObserver(world, exactFeatures()).observe(*rig.camera(0), CameraPose(), 0, 0);
  ASSERT_EQ(observations.size(), 2u);
  EXPECT_EQ(observations[0].id, 2);
  EXPECT_EQ(observations[1].id, 3);
  // The world's own visibility test must agree with the observer; index 0 is landmark 1.
  EXPECT_FALSE(world.isVisible(Eigen::Vector3d::Zero(), world.landmarks()[0].position));
  EXPECT_TRUE(world.isVisible(Eigen::Vector3d::Zero(), world.landmarks()[1].position));
}

// At most maxFeatures observations, those of the lowest ids; the engine's input forms carry
// the ids and measured pixels.
TEST(SimulationFeaturesTest, LimitKeepsTheLowestIdsAndConversionsKeepIdsAndPixels) {
  const Rig rig;
  const CameraPose pose = rig.cameraPose(0, simulation::Trajectory().state(3.0));
  FeatureSettings limited;
  limited.maxFeatures = 10;
  FeatureSettings unlimited = limited;
  // Copied from the limited settings so that noise and seed agree; the pixels below are compared
  // for equality.
  unlimited.maxFeatures = 0;
  const std::vector<Observation> some =
      FeatureObserver(boxRoom(), limited).observe(*rig.camera(0), pose, 90, 0);
  const std::vector<Observation> all =
      FeatureObserver(boxRoom(), unlimited).observe(*rig.camera(0), pose, 90, 0);
  ASSERT_EQ(some.size(), 10u);
  ASSERT_GT(all.size(), 10u);
  // The limited list must be the head of the full one, noise included: cutting the list may not
  // change the noise of the observations that stay.
  for (size_t i = 0; i < some.size(); ++i) {
    EXPECT_EQ(some[i].id, all[i].id);
    EXPECT_EQ(some[i].pixel, all[i].pixel);
  }

  const std::vector<tracker::Feature> features = simulation::toTrackerFeatures(some);
  const std::vector<quilvane::MonocularFeature> monocular = simulation::toMonocularFeatures(some);
  ASSERT_EQ(features.size(), some.size());
  ASSERT_EQ(monocular.size(), some.size());
  for (size_t i = 0; i < some.size(); ++i) {
    EXPECT_EQ(features[i].id, some[i].id);
    EXPECT_EQ(features[i].status, tracker::Feature::Status::NEW);
    // The engine's forms hold floats, so the expected value is narrowed from double in the same
    // way.
    EXPECT_FLOAT_EQ(features[i].pixel.x, static_cast<float>(some[i].pixel.x()));
    EXPECT_FLOAT_EQ(features[i].pixel.y, static_cast<float>(some[i].pixel.y()));
    EXPECT_EQ(features[i].secondPixel, cv::Point2f(-1.f, -1.f));
    EXPECT_EQ(monocular[i].id, some[i].id);
    EXPECT_FLOAT_EQ(monocular[i].x, static_cast<float>(some[i].pixel.x()));
    EXPECT_FLOAT_EQ(monocular[i].y, static_cast<float>(some[i].pixel.y()));
  }

  FeatureSettings negative;
  negative.maxFeatures = -1;
  EXPECT_THROW(FeatureObserver(boxRoom(), negative), std::invalid_argument);
  // Back to the defaults first; otherwise the negative limit would still be set and could cause
  // the exception by itself.
  negative = FeatureSettings();
  negative.pixelNoise = -0.5;
  EXPECT_THROW(FeatureObserver(boxRoom(), negative), std::invalid_argument);
}

}  // namespace
