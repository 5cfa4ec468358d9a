#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "tools/simulation/features.hpp"
#include "tools/simulation/noise.hpp"
#include "tools/simulation/renderer.hpp"
#include "tools/simulation/rig.hpp"
#include "tools/simulation/scenario.hpp"
#include "tools/simulation/world.hpp"
#include "tracker/camera/camera.hpp"

namespace {

using simulation::CameraPose;
using simulation::Observation;
using simulation::Renderer;
using simulation::Rig;
using simulation::RigSettings;
using simulation::World;

constexpr int CHECKER_TEXTURE = 256;
constexpr int CHECKER_SQUARE = 16;  // texels
constexpr double CHECKER_METRES_PER_TEXEL = 0.01;

RigSettings rigOf(tracker::CameraModel model) {
  RigSettings settings;
  settings.model = model;
  return settings;
}

// Angle of a pixel's ray from the optical axis.
double fieldAngle(const tracker::Camera &camera, const Eigen::Vector2d &pixel) {
  Eigen::Vector3d ray;
  camera.pixelToRay(pixel, ray);
  return std::acos(ray.normalized().z());
}

// A checkerboard on a tilted plane 3 m ahead, with a landmark on every inner corner.
World checkerboardWorld() {
  cv::Mat texture(CHECKER_TEXTURE, CHECKER_TEXTURE, CV_32F);
  for (int y = 0; y < CHECKER_TEXTURE; ++y) {
    for (int x = 0; x < CHECKER_TEXTURE; ++x) {
      texture.at<float>(y, x) = ((x / CHECKER_SQUARE + y / CHECKER_SQUARE) % 2) ? 220.f : 30.f;
    }
  }
  World world;
  simulation::TexturedPlane plane;
  plane.texture = world.addTexture(simulation::Texture(texture));
  plane.center = Eigen::Vector3d(0.1, -0.05, 3.0);
  const Eigen::Matrix3d tilt = (Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitY()) *
                                Eigen::AngleAxisd(-0.25, Eigen::Vector3d::UnitX()))
                                   .toRotationMatrix();
  plane.uAxis = tilt.col(0);
  plane.vAxis = tilt.col(1);
  plane.metresPerTexel = CHECKER_METRES_PER_TEXEL;
  plane.halfWidth = plane.halfHeight = 0.5 * CHECKER_TEXTURE * CHECKER_METRES_PER_TEXEL;
  plane.textureCenter = Eigen::Vector2d(0.5 * CHECKER_TEXTURE, 0.5 * CHECKER_TEXTURE);
  world.addPlane(plane);
  // Square edges lie half-way between texels: a corner at texel (16 i - 0.5, 16 j - 0.5).
  for (int i = 1; i < CHECKER_TEXTURE / CHECKER_SQUARE; ++i) {
    for (int j = 1; j < CHECKER_TEXTURE / CHECKER_SQUARE; ++j) {
      const Eigen::Vector2d texel(CHECKER_SQUARE * i - 0.5, CHECKER_SQUARE * j - 0.5);
      const Eigen::Vector2d local = (texel - plane.textureCenter) * CHECKER_METRES_PER_TEXEL;
      world.addLandmark(plane.center + local.x() * plane.uAxis + local.y() * plane.vAxis);
    }
  }
  return world;
}

// The rendered checkerboard corners lie where the landmarks project: the sub-pixel corner
// finder, started off the projection, lands on it.
TEST(SimulationRendererTest, RenderedCornersLandAtTheProjectedLandmarks) {
  const World world = checkerboardWorld();
  for (const tracker::CameraModel model :
       {tracker::CameraModel::PINHOLE, tracker::CameraModel::KANNALA_BRANDT4}) {
    SCOPED_TRACE(int(model));
    const Rig rig(rigOf(model));
    const tracker::Camera &camera = *rig.camera(0);
    CameraPose pose;
    pose.cameraToWorld = Eigen::AngleAxisd(-0.1, Eigen::Vector3d::UnitY()).toRotationMatrix();
    simulation::FeatureSettings exact;
    exact.pixelNoise = 0;
    exact.maxFeatures = 0;
    const std::vector<Observation> observations =
        simulation::FeatureObserver(world, exact).observe(camera, pose, 0, 0);
    const cv::Mat image = Renderer(rig.camera(0)).render(world, pose);
    std::vector<cv::Point2f> corners, projections;
    for (const Observation &o : observations) {
      if (fieldAngle(camera, o.exactPixel) > 60 * M_PI / 180) continue;
      if (o.exactPixel.x() < 8 || o.exactPixel.y() < 8 || o.exactPixel.x() > rig.width() - 8 ||
          o.exactPixel.y() > rig.height() - 8) {
        continue;
      }
      projections.emplace_back(o.exactPixel.x(), o.exactPixel.y());
      corners.emplace_back(o.exactPixel.x() + 1.2f, o.exactPixel.y() - 0.9f);
    }
    ASSERT_GT(corners.size(), 100u);
    cv::cornerSubPix(image, corners, cv::Size(5, 5), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 50, 1e-4));
    std::vector<double> errors;
    for (size_t i = 0; i < corners.size(); ++i) errors.push_back(cv::norm(corners[i] - projections[i]));
    std::sort(errors.begin(), errors.end());
    // The corner finder itself errs by a few hundredths of a pixel, more where the fisheye
    // bends the square edges; a half-pixel slip between drawing and projection would show.
    EXPECT_LT(errors[errors.size() / 2], 0.1);
    EXPECT_LT(errors.back(), 0.25);
  }
}

// The depth image holds the depth along the optical axis of the surface point of each pixel;
// pixels outside the fisheye's valid field of view are black, without depth.
TEST(SimulationRendererTest, DepthIsThatOfTheSurfaceSeen) {
  const World world = World::boxRoom();
  for (const tracker::CameraModel model :
       {tracker::CameraModel::PINHOLE, tracker::CameraModel::KANNALA_BRANDT4}) {
    SCOPED_TRACE(int(model));
    const Rig rig(rigOf(model));
    const Renderer renderer(rig.camera(0));
    const CameraPose pose = rig.cameraPose(0, simulation::Trajectory().state(9.0));
    cv::Mat depth;
    const cv::Mat image = renderer.render(world, pose, &depth);
    ASSERT_EQ(image.type(), CV_8U);
    ASSERT_EQ(depth.type(), CV_32F);
    ASSERT_EQ(image.size(), cv::Size(rig.width(), rig.height()));
    ASSERT_EQ(depth.size(), image.size());
    size_t invalid = 0;
    for (int y = 0; y < rig.height(); y += 7) {
      for (int x = 0; x < rig.width(); x += 7) {
        const Eigen::Vector2d pixel(x, y);
        Eigen::Vector3d point;
        if (!rig.camera(0)->isValidPixel(pixel)) {
          invalid++;
          EXPECT_EQ(image.at<unsigned char>(y, x), 0);
          EXPECT_EQ(depth.at<float>(y, x), 0.f);
          continue;
        }
        ASSERT_TRUE(renderer.pointAt(world, pose, pixel, point));
        const double expected = pose.worldToCamera(point).z();
        EXPECT_NEAR(depth.at<float>(y, x), expected, 1e-6 * expected);
      }
    }
    EXPECT_EQ(invalid > 0, model == tracker::CameraModel::KANNALA_BRANDT4);
  }
}

// The box room gives the corner detector plenty of corners, and optical flow between two
// consecutive frames moves them as the scene geometry says: the images are consistent with
// the trajectory and trackable at every distance, without aliasing.
TEST(SimulationRendererTest, BoxRoomImagesAreTrackable) {
  for (const tracker::CameraModel model :
       {tracker::CameraModel::PINHOLE, tracker::CameraModel::KANNALA_BRANDT4}) {
    SCOPED_TRACE(int(model));
    simulation::ScenarioSettings settings;
    settings.rig = rigOf(model);
    settings.world.landmarkCount = 0;
    const simulation::Scenario scenario(settings);
    const tracker::Camera &camera = *scenario.rig().camera(0);
    const Renderer renderer(scenario.rig().camera(0));
    std::vector<double> errors;
    for (const int frame : {40, 400, 1000}) {
      const cv::Mat first = scenario.render(frame, 0), second = scenario.render(frame + 1, 0);
      std::vector<cv::Point2f> from, to;
      cv::goodFeaturesToTrack(first, from, 400, 0.01, 10);
      EXPECT_GE(from.size(), 300u) << frame;
      std::vector<unsigned char> status;
      std::vector<float> flowErrors;
      cv::calcOpticalFlowPyrLK(first, second, from, to, status, flowErrors, cv::Size(21, 21), 3);
      const CameraPose firstPose = scenario.cameraPose(frame, 0);
      const CameraPose secondPose = scenario.cameraPose(frame + 1, 0);
      for (size_t i = 0; i < from.size(); ++i) {
        const Eigen::Vector2d pixel(from[i].x, from[i].y);
        // Points on the fisheye's black border do not move with the scene.
        if (!status[i] || fieldAngle(camera, pixel) > 60 * M_PI / 180) continue;
        Eigen::Vector3d point;
        Eigen::Vector2d expected;
        ASSERT_TRUE(renderer.pointAt(scenario.world(), firstPose, pixel, point));
        if (!camera.rayToPixel(secondPose.worldToCamera(point), expected)) continue;
        if ((expected.array() < 16).any() || expected.x() > scenario.rig().width() - 16 ||
            expected.y() > scenario.rig().height() - 16) {
          continue;
        }
        errors.push_back((expected - Eigen::Vector2d(to[i].x, to[i].y)).norm());
      }
    }
    ASSERT_GT(errors.size(), 500u);
    std::sort(errors.begin(), errors.end());
    EXPECT_LT(errors[errors.size() / 2], 0.05);
    EXPECT_LT(errors[errors.size() * 99 / 100], 0.3);
    EXPECT_LT(errors.back(), 1.0);
  }
}

// Texture look-ups: exact texel values at texel centres up to one texel per pixel, wrap-around,
// and the local mean for large footprints.
TEST(SimulationRendererTest, TextureFiltersByFootprint) {
  const simulation::Texture texture =
      simulation::Texture::valueNoise(256, 192, simulation::NoiseSource(5), 0);
  const cv::Mat &image = texture.image();
  cv::Scalar mean, deviation;
  cv::meanStdDev(image, mean, deviation);
  EXPECT_NEAR(mean[0], 128, 3);
  EXPECT_NEAR(deviation[0], 48, 3);
  EXPECT_FLOAT_EQ(texture.sample(17, 23, 1.0), image.at<float>(23, 17));
  EXPECT_FLOAT_EQ(texture.sample(17 + 256, 23 - 192, 0.25), image.at<float>(23, 17));
  EXPECT_NEAR(texture.sample(17.5, 23, 1.0),
              0.5 * (image.at<float>(23, 17) + image.at<float>(23, 18)), 1e-4);
  // 16 and 32 texels per pixel: the means of the 16 x 16 and 32 x 32 blocks under the coarser
  // levels' texels; in between, the blend of the two.
  for (const int block : {16, 32}) {
    for (int v = 0; v < 192; v += block) {
      for (int u = 0; u < 256; u += block) {
        const double mean = cv::mean(image(cv::Rect(u, v, block, block)))[0];
        const double centre = 0.5 * block - 0.5;
        EXPECT_NEAR(texture.sample(u + centre, v + centre, block * block), mean, 1e-3);
      }
    }
  }
  for (const Eigen::Vector2d &p : {Eigen::Vector2d(40.3, 71.9), Eigen::Vector2d(201.0, 3.5)}) {
    const double between = texture.sample(p.x(), p.y(), 512.0);
    EXPECT_NEAR(between,
                0.5 * (texture.sample(p.x(), p.y(), 256.0) + texture.sample(p.x(), p.y(), 1024.0)),
                1e-9);
  }
  EXPECT_EQ(texture.sample(NAN, 3.0, 1.0), 0.0);
  EXPECT_EQ(texture.sample(2.0, INFINITY, 1.0), 0.0);
  EXPECT_THROW(simulation::Texture::valueNoise(100, 96, simulation::NoiseSource(5), 0),
               std::invalid_argument);
  EXPECT_THROW(simulation::Texture(cv::Mat(8, 8, CV_8U)), std::invalid_argument);
}

}  // namespace
