/*
 * Tests a solver that finds camera poses from three points and their image features. Random
 * samples are built from a known pose, and the solver's answers are checked against that pose,
 * against the points themselves and against refined OpenCV solutions. Three points can fit up to
 * four poses, so the checks look for the closest candidate instead of expecting a single answer.
 * Further tests compare the two forms of the solver and feed it degenerate or non-finite input.
 */
#include <gtest/gtest.h>
#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <cmath>
#include <limits>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>
#include <random>
#include <string>
#include <vector>

#include "tracker/ransac/absolute_pose.hpp"

namespace {

using tracker::CalibratedAbsolutePose;
using tracker::FeatureCorrespondence2D3D;

// Poses agree to this relative difference (positions relative to the scene's depth).
constexpr double POSE_TOLERANCE = 1e-9;
// Our poses reproject the three points to within this, in normalised image units.
constexpr double REPROJECTION_TOLERANCE = 1e-9;

// The mean depth starts at zero because randomSample adds a third of each point's z to it. It
// later serves as the scale for position differences.
struct Sample {
  CalibratedAbsolutePose truth;
  FeatureCorrespondence2D3D correspondences[3];
  double meanDepth = 0;
};

// Points at depths in [nearDepth, farDepth] whose rays lie within halfFieldOfView of the
// optical axis.
struct SceneShape {
  const char *name;
  // Both limits are distances along a unit ray, not z values. At distance 1.0 and 1.3 radians off
  // axis, z is only about 0.27.
  double nearDepth;
  double farDepth;
  // In radians, and to be kept below pi/2: features are divided by z, which must stay positive.
  double halfFieldOfView;
};

const SceneShape SHAPES[] = {
    {"near and wide", 0.5, 3.0, 1.0},      {"very wide", 1.0, 5.0, 1.3},
    {"far and narrow", 50.0, 200.0, 0.05}, {"depths spanning two decades", 1.0, 100.0, 0.5},
    {"moderate", 2.0, 8.0, 0.4},
};
constexpr int SAMPLES_PER_SHAPE = 40;

Eigen::Vector3d rayWithin(std::mt19937 &random, double halfFieldOfView) {
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  // The square root spreads rays roughly evenly over the field of view instead of crowding them at
  // the axis. A draw of 0.25 gives half the maximum angle, so a quarter of the rays fall within
  // that half.
  const double offAxis = halfFieldOfView * std::sqrt(uniform(random));
  const double around = 2.0 * M_PI * uniform(random);
  return {std::sin(offAxis) * std::cos(around), std::sin(offAxis) * std::sin(around),
          std::cos(offAxis)};
}

// Sine of the smallest angle of a triangle: small for nearly collinear points.
double smallestAngleSine(const Eigen::Vector3d &a, const Eigen::Vector3d &b,
                         const Eigen::Vector3d &c) {
  // Twice the area equals two sides times the sine of the angle between them, so each quotient
  // below is the sine at one corner. For sides 3, 4 and 5 it is 12, giving 1, 0.8 and 0.6, and the
  // result is 0.6.
  const double twiceArea = (b - a).cross(c - a).norm();
  const double ab = (b - a).norm(), bc = (c - b).norm(), ca = (a - c).norm();
  return std::min({twiceArea / (ab * ca), twiceArea / (ab * bc), twiceArea / (bc * ca)});
}

// A random pose and three points of the shape that form a triangle with no angle below about
// six degrees, so that the pose is well determined.
Sample randomSample(std::mt19937 &random, const SceneShape &shape) {
  std::uniform_real_distribution<double> depth(shape.nearDepth, shape.farDepth), unit(-1.0, 1.0),
      angle(0.0, M_PI);
  Sample sample;
  sample.truth.rotation =
      Eigen::AngleAxisd(angle(random),
                        Eigen::Vector3d(unit(random), unit(random), unit(random)).normalized())
          .toRotationMatrix();
  sample.truth.position = 10.0 * Eigen::Vector3d(unit(random), unit(random), unit(random));
  // Points are drawn in the camera frame, which keeps them in front of the camera, and moved to
  // the world afterwards.
  Eigen::Vector3d inCamera[3];
  do {
    for (Eigen::Vector3d &p : inCamera)
      p = depth(random) * rayWithin(random, shape.halfFieldOfView);
  } while (smallestAngleSine(inCamera[0], inCamera[1], inCamera[2]) < 0.1);
  for (int i = 0; i < 3; ++i) {
    sample.correspondences[i].feature = inCamera[i].head<2>() / inCamera[i].z();
    // The rotation takes world directions to the camera and the position is the camera's centre in
    // the world, so this inverts rotation * (world - position).
    sample.correspondences[i].worldPoint =
        sample.truth.rotation.transpose() * inCamera[i] + sample.truth.position;
    sample.meanDepth += inCamera[i].z() / 3.0;
  }
  return sample;
}

double largestReprojectionError(const Sample &sample, const CalibratedAbsolutePose &pose) {
  double largest = 0;
  for (const FeatureCorrespondence2D3D &c : sample.correspondences) {
    largest = std::max(largest, std::sqrt(tracker::squaredReprojectionError(c, pose)));
  }
  return largest;
}

// OpenCV's three-point poses, each polished by OpenCV's Gauss-Newton refinement (virtual visual
// servoing with unit gain): its three-point solver alone is off by up to 1e-3 on narrow fields
// of view. Poses that still do not fit the points are left out: a few samples in ten thousand give
// one that no refinement brings to a solution.
std::vector<CalibratedAbsolutePose> openCvPoses(const Sample &sample) {
  std::vector<cv::Point3d> worldPoints;
  std::vector<cv::Point2d> features;
  for (const FeatureCorrespondence2D3D &c : sample.correspondences) {
    worldPoints.emplace_back(c.worldPoint.x(), c.worldPoint.y(), c.worldPoint.z());
    features.emplace_back(c.feature.x(), c.feature.y());
  }
  std::vector<cv::Mat> rotationVectors, translations;
  // The features are already normalised, so the camera matrix is the identity and there is no
  // distortion.
  const int count = cv::solveP3P(worldPoints, features, cv::Matx33d::eye(), cv::noArray(),
                                 rotationVectors, translations, cv::SOLVEPNP_P3P);
  const cv::TermCriteria untilConverged(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 20,
                                        std::numeric_limits<double>::epsilon());
  std::vector<CalibratedAbsolutePose> poses;
  for (int i = 0; i < count; ++i) {
    cv::solvePnPRefineVVS(worldPoints, features, cv::Matx33d::eye(), cv::noArray(),
                          rotationVectors[i], translations[i], untilConverged, 1.0);
    cv::Matx33d rotationCv;
    cv::Rodrigues(rotationVectors[i], rotationCv);
    Eigen::Vector3d translation;
    CalibratedAbsolutePose pose;
    cv::cv2eigen(rotationCv, pose.rotation);
    cv::cv2eigen(translations[i], translation);
    // OpenCV maps a world point X to R * X + t. The camera centre is the X that maps to zero,
    // which is -R^T * t.
    pose.position = -pose.rotation.transpose() * translation;
    if (largestReprojectionError(sample, pose) < REPROJECTION_TOLERANCE) poses.push_back(pose);
  }
  return poses;
}

double poseDifference(const CalibratedAbsolutePose &a, const CalibratedAbsolutePose &b,
                      double scale) {
  // Dividing by the scale makes the position part relative, so scenes at depth 1 and depth 200 can
  // share one tolerance.
  return (a.rotation - b.rotation).norm() + (a.position - b.position).norm() / scale;
}

double closestPoseDifference(const std::vector<CalibratedAbsolutePose> &poses,
                             const CalibratedAbsolutePose &pose, double scale) {
  // With no candidates the result stays infinite, so a solver that returns nothing fails the
  // comparison.
  double closest = std::numeric_limits<double>::infinity();
  for (const CalibratedAbsolutePose &candidate : poses) {
    closest = std::min(closest, poseDifference(candidate, pose, scale));
  }
  return closest;
}

TEST(ThreePointPose, MatchesOpenCvOnRandomScenes) {
  // One generator runs through all the shapes, so adding or reordering shapes changes the samples
  // of those that follow.
  std::mt19937 random(2024);
  for (const SceneShape &shape : SHAPES) {
    for (int s = 0; s < SAMPLES_PER_SHAPE; ++s) {
      const Sample sample = randomSample(random, shape);
      const std::string where = std::string(shape.name) + ", sample " + std::to_string(s);
      const auto &c = sample.correspondences;
      const std::vector<CalibratedAbsolutePose> ours =
          tracker::absolutePosesFromThreePoints(c[0], c[1], c[2]);
      ASSERT_LE(ours.size(), 4u) << where;
      EXPECT_LT(closestPoseDifference(ours, sample.truth, sample.meanDepth), POSE_TOLERANCE)
          << where;
      for (const CalibratedAbsolutePose &pose : ours) {
        EXPECT_LT(largestReprojectionError(sample, pose), REPROJECTION_TOLERANCE) << where;
        EXPECT_LT((pose.rotation * pose.rotation.transpose() - Eigen::Matrix3d::Identity()).norm(),
                  1e-12)
            << where;
      }
      // The comparison runs one way: each remaining OpenCV pose must be among ours. A pose of ours
      // that OpenCV lacks is no failure, since the reprojection check above already covers it.
      for (const CalibratedAbsolutePose &reference : openCvPoses(sample)) {
        EXPECT_LT(closestPoseDifference(ours, reference, sample.meanDepth), POSE_TOLERANCE)
            << where;
      }
    }
  }
}

TEST(ThreePointPose, FixedCapacityFormWritesTheSamePoses) {
  std::mt19937 random(7);
  const Sample sample = randomSample(random, SHAPES[0]);
  const auto &c = sample.correspondences;
  const std::vector<CalibratedAbsolutePose> returned =
      tracker::absolutePosesFromThreePoints(c[0], c[1], c[2]);
  tracker::ThreePointPoses written;
  // The count must match before the loop, which uses the returned size to index the written poses.
  ASSERT_EQ(tracker::absolutePosesFromThreePoints(c[0], c[1], c[2], &written),
            int(returned.size()));
  for (std::size_t i = 0; i < returned.size(); ++i) {
    // Exact equality also requires both forms to give the poses in the same order.
    EXPECT_EQ(written[i].rotation, returned[i].rotation) << i;
    EXPECT_EQ(written[i].position, returned[i].position) << i;
  }
}

TEST(ThreePointPose, DegenerateOrBrokenSamplesGiveNoPoseOrFinitePoses) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each world point is its feature's ray times its depth, such as 3 * (0.1, -0.2, 1) = (0.3,
  // -0.6, 3). An unrotated camera at the origin therefore fits all three, and each case below
  // spoils this sound sample in one way.
  const FeatureCorrespondence2D3D a{{0.1, -0.2}, {0.3, -0.6, 3.0}};
  const FeatureCorrespondence2D3D b{{-0.2, 0.1}, {-0.4, 0.2, 2.0}};
  const FeatureCorrespondence2D3D c{{0.3, 0.3}, {1.2, 1.2, 4.0}};
  // A false expectNone allows any number of poses, including none, as long as they are finite.
  struct Case {
    const char *name;
    FeatureCorrespondence2D3D first, second, third;
    bool expectNone;
  };
  // In the collinear case b is the midpoint of a and the third point, 2b - a = (-1.1, 1, 1). In
  // the huge case the input is finite, but squaring 1e300 overflows a double, so infinities can
  // arise inside the solver.
  const Case cases[] = {
      {"coincident world points", a, {b.feature, a.worldPoint}, c, true},
      {"collinear world points", a, b, {c.feature, 2.0 * b.worldPoint - a.worldPoint}, true},
      {"one feature twice", a, {a.feature, b.worldPoint}, c, false},
      {"all features equal", a, {a.feature, b.worldPoint}, {a.feature, c.worldPoint}, false},
      {"NaN feature", a, b, {{nan, 0.3}, c.worldPoint}, true},
      {"infinite world point", a, {b.feature, {inf, 0.0, 1.0}}, c, true},
      {"huge world point", a, b, {c.feature, {1e300, 1e300, 1e300}}, false},
  };
  for (const Case &test : cases) {
    const auto poses = tracker::absolutePosesFromThreePoints(test.first, test.second, test.third);
    if (test.expectNone) {
      EXPECT_TRUE(poses.empty()) << test.name;
    }
    for (const CalibratedAbsolutePose &pose : poses) {
      EXPECT_TRUE(pose.rotation.allFinite() && pose.position.allFinite()) << test.name;
    }
  }
}

}  // namespace
