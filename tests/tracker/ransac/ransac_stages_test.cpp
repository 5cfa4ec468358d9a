/*
 * Checks the record that carries a RANSAC outcome and two estimators: a rotation from pairs of
 * rays, and an upright stereo pose helped by a gravity prior. Synthetic scenes with known motion
 * and planted outliers go into an estimator, and its mask or statuses are compared with that
 * ground truth. The rotation estimator draws from the caller's generator, so tests can replay its
 * draws on a second generator with the same seed. The stereo tests use a fixture that calibrates
 * the parameters before creating the estimator, and their verdicts land in the statuses passed in.
 */
#include <gtest/gtest.h>
#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include "commandline/parameters.hpp"
#include "../ransac_scene.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/ransac/ransac_result.hpp"
#include "tracker/ransac/stereo_upright_2p_ransac.hpp"
#include "tracker/ransac/two_point_rotation_ransac.hpp"

namespace {

using Status = tracker::Feature::Status;
using tracker::RansacModel;
using tracker::RansacResult;

// --- Result record ------------------------------------------------------------------------------

TEST(RansacResult, ApplyToMarksTheOkEntriesOutsideTheMask) {
  RansacResult result;
  result.model = RansacModel::ROTATION_2P;
  // The mask has one entry per feature that is still OK, not one per feature. Statuses 0, 2 and 3
  // take mask entries 0, 1 and 2, so the outlier in entry 1 lands on status 2, and the failed flow
  // uses up no entry.
  result.mask = {Status::OK, Status::RANSAC_OUTLIER, Status::OK};
  std::vector<Status> statuses = {Status::OK, Status::FLOW_FAILED, Status::OK, Status::OK};
  result.applyTo(statuses);
  EXPECT_EQ(statuses, (std::vector<Status>{Status::OK, Status::FLOW_FAILED, Status::RANSAC_OUTLIER,
                                           Status::OK}));

  // Without a model the mask carries no verdict, so the statuses must stay as they are.
  result.model = RansacModel::NONE;
  result.mask = {Status::RANSAC_OUTLIER, Status::RANSAC_OUTLIER};
  statuses = {Status::OK, Status::OK};
  result.applyTo(statuses);
  EXPECT_EQ(statuses, (std::vector<Status>{Status::OK, Status::OK}));
}

TEST(RansacResult, ApplyToThrowsAtTheFirstOkEntryBeyondTheMask) {
  RansacResult result;
  result.model = RansacModel::RELATIVE_5P;
  result.mask = {Status::RANSAC_OUTLIER};
  std::vector<Status> statuses = {Status::OK, Status::EPIPOLAR_FAILED, Status::OK};
  // Statuses change in place as the mask is walked. Status 0 takes the sole entry before status 2
  // finds none left, so the exception leaves the vector partly updated.
  EXPECT_THROW(result.applyTo(statuses), std::out_of_range);
  EXPECT_EQ(statuses,
            (std::vector<Status>{Status::RANSAC_OUTLIER, Status::EPIPOLAR_FAILED, Status::OK}));
}

TEST(RansacResult, ResetKeepsThePose) {
  RansacResult result;
  result.model = RansacModel::RELATIVE_5P;
  result.inlierCount = 4;
  result.rotation = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  result.translation = {1, 2, 3};
  result.mask = {Status::OK};
  // The old pose survives a reset, so a caller has to look at the model before using the rotation
  // or translation.
  result.reset(3);
  EXPECT_EQ(result.model, RansacModel::NONE);
  EXPECT_EQ(result.inlierCount, 0u);
  EXPECT_EQ(result.mask, std::vector<Status>(3, Status::RANSAC_OUTLIER));
  EXPECT_EQ(result.rotation, (std::array<double, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(result.translation, (std::array<double, 3>{1, 2, 3}));
}

// --- Two-point rotation -------------------------------------------------------------------------

std::set<std::size_t> outliersOf(const std::vector<Status> &mask) {
  std::set<std::size_t> outliers;
  for (std::size_t k = 0; k < mask.size(); ++k) {
    if (mask[k] != Status::OK) outliers.insert(k);
  }
  return outliers;
}

Eigen::Matrix3d widen(const cv::Matx33f &R) {
  Eigen::Matrix3d m;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m(r, c) = R(r, c);
  }
  return m;
}

std::vector<cv::Vec3f> raysOf(const tracker::Camera &camera,
                              const std::vector<cv::Point2f> &pixels) {
  std::vector<cv::Vec3f> rays;
  for (const cv::Point2f &pixel : pixels) {
    Eigen::Vector3d ray;
    camera.pixelToRay(Eigen::Vector2d(pixel.x, pixel.y), ray);
    // One test below demands exact equality, so these floats must match, bit for bit, the rays the
    // estimator works with.
    rays.emplace_back(float(ray.x()), float(ray.y()), float(ray.z()));
  }
  return rays;
}

TEST(TwoPointRotationRansac, FlagsThePlantedOutliersOfAPureRotation) {
  const auto scene = ransacscene::makeScene(ransacscene::pureRotation(), 100, 0.2);
  tracker::TwoPointRotationRansac ransac;
  std::vector<Status> mask(100, Status::OK);
  std::mt19937 rng(4649);
  const cv::Matx33f R =
      ransac.doRansac2(scene.previous, scene.current, *scene.camera, *scene.camera, mask, rng);
  EXPECT_EQ(outliersOf(mask), scene.outliers);
  // A fifth of the 100 features are planted outliers, which leaves 80.
  EXPECT_EQ(ransac.getInlierCount(), 80u);
  EXPECT_LT((widen(R) - scene.motion.rotation).norm(), 1e-4);
}

TEST(TwoPointRotationRansac, ExactPairStopsAfterTheFirstEvaluatedAttempt) {
  auto scene = ransacscene::makeScene(ransacscene::pureRotation(), 2, 0.0);
  tracker::TwoPointRotationRansac ransac;
  // Starting from outliers shows that the run itself writes OK.
  std::vector<Status> mask(2, Status::RANSAC_OUTLIER);
  std::mt19937 rng(4649), expected(4649);
  ransac.doRansac2(scene.previous, scene.current, *scene.camera, *scene.camera, mask, rng);
  // Equal draws waste attempts; the first distinct pair explains both features.
  while (expected() % 2 == expected() % 2) {
  }
  // Generator equality compares the whole state, so one extra or missing draw would fail here.
  EXPECT_EQ(rng, expected);
  EXPECT_EQ(mask, std::vector<Status>(2, Status::OK));
  EXPECT_EQ(ransac.getInlierCount(), 2u);
}

TEST(TwoPointRotationRansac, WithoutAnyInlierTheFirstPairDecides) {
  const auto scene = ransacscene::makeScene(ransacscene::pureRotation(), 10, 0.0);
  tracker::TwoPointRotationRansac ransac;
  // A squared error cannot be below zero, so a negative bound rejects even a perfect fit.
  ransac.setThresholdSquared(-1.0f);  // nothing passes
  std::vector<Status> mask(10, Status::OK);
  std::mt19937 rng(4649), expected(4649);
  const cv::Matx33f R =
      ransac.doRansac2(scene.previous, scene.current, *scene.camera, *scene.camera, mask, rng);
  // Two draws per attempt give 2 * 100 = 200, so the search must not stop early while it has no
  // inliers.
  expected.discard(200);  // all 100 attempts
  EXPECT_EQ(rng, expected);
  EXPECT_EQ(ransac.getInlierCount(), 0u);
  EXPECT_EQ(mask, std::vector<Status>(10, Status::RANSAC_OUTLIER));
  // With no inliers, the result falls back to the rotation built from features 0 and 1, whichever
  // pairs were drawn.
  const cv::Matx33f firstPair = tracker::rotationFromRays(
      raysOf(*scene.camera, scene.previous), raysOf(*scene.camera, scene.current), {0, 1});
  EXPECT_EQ(cv::norm(R - firstPair), 0.0);
}

TEST(TwoPointRotationRansac, FreshGeneratorsGiveEqualRuns) {
  const auto scene = ransacscene::makeScene(ransacscene::generalMotion(), 60, 0.2);
  std::vector<Status> mask1(60), mask2(60);
  std::mt19937 rng1(4649), rng2(4649);
  // Neither object has run before and both generators share a seed, so a difference would point to
  // state outside the arguments.
  tracker::TwoPointRotationRansac first, second;
  const cv::Matx33f R1 =
      first.doRansac2(scene.previous, scene.current, *scene.camera, *scene.camera, mask1, rng1);
  const cv::Matx33f R2 =
      second.doRansac2(scene.previous, scene.current, *scene.camera, *scene.camera, mask2, rng2);
  EXPECT_EQ(cv::norm(R1 - R2), 0.0);
  EXPECT_EQ(mask1, mask2);
}

TEST(TwoPointRotationRansac, RefusesMisshapenInput) {
  const auto scene = ransacscene::makeScene(ransacscene::pureRotation(), 5, 0.0);
  tracker::TwoPointRotationRansac ransac;
  std::mt19937 rng(1);
  // One entry short of the five features. A short mask gives out_of_range, while bad point lists
  // give invalid_argument.
  std::vector<Status> shortMask(4);
  EXPECT_THROW(
      ransac.doRansac2(scene.previous, scene.current, *scene.camera, *scene.camera, shortMask, rng),
      std::out_of_range);
  std::vector<Status> mask(5);
  // A single point cannot form a pair. In the last call it also makes the lists differ in length,
  // 5 against 1.
  const std::vector<cv::Point2f> one(1, scene.previous[0]);
  EXPECT_THROW(ransac.doRansac2(one, one, *scene.camera, *scene.camera, mask, rng),
               std::invalid_argument);
  EXPECT_THROW(ransac.doRansac2(scene.previous, one, *scene.camera, *scene.camera, mask, rng),
               std::invalid_argument);
}

TEST(RotationFromRays, AlwaysAProperRotation) {
  const Eigen::Matrix3d truth =
      Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, -2, 0.5).normalized()).toRotationMatrix();
  std::vector<cv::Vec3f> previous, current, mirrored;
  for (const Eigen::Vector3d &v : {Eigen::Vector3d(0.1, 0.2, 1), Eigen::Vector3d(-0.3, 0.1, 1),
                                   Eigen::Vector3d(0.2, -0.4, 1)}) {
    const Eigen::Vector3d p = v.normalized(), c = truth * p;
    previous.emplace_back(float(p.x()), float(p.y()), float(p.z()));
    current.emplace_back(float(c.x()), float(c.y()), float(c.z()));
    // Flipping x alone reverses handedness, so no rotation maps these three independent rays onto
    // their images.
    mirrored.emplace_back(float(-p.x()), float(p.y()), float(p.z()));
  }
  // Two rays leave the third axis to the decomposition; three fix it.
  for (const std::vector<std::size_t> &indices :
       {std::vector<std::size_t>{0, 1}, std::vector<std::size_t>{0, 1, 2}}) {
    const cv::Matx33f R = tracker::rotationFromRays(previous, current, indices);
    EXPECT_LT((widen(R) - truth).norm(), 1e-5);
  }
  // The best orthogonal map of a mirror image is a reflection; the result must stay a rotation.
  const cv::Matx33f R = tracker::rotationFromRays(previous, mirrored, {0, 1, 2});
  // A reflection would give -1. The determinant alone would also accept a shear, hence the
  // separate orthogonality check.
  EXPECT_NEAR(cv::determinant(R), 1.0, 1e-5);
  EXPECT_LT(cv::norm(R * R.t() - cv::Matx33f::eye()), 1e-5);
}

// --- Stereo upright two-point -------------------------------------------------------------------

struct Prior {
  // Two 4x4 transforms back to back in Eigen's default column-major order: previous in
  // values[0..15], current in values[16..31].
  double values[32];
  Prior(const Eigen::Matrix3d &previous, const Eigen::Matrix3d &current) {
    Eigen::Map<Eigen::Matrix4d> A(values), B(values + 16);
    // The maps write straight into values. Identity comes first because the rotations fill just
    // the upper left blocks; the zero translation and the bottom row come from here.
    A.setIdentity();
    B.setIdentity();
    A.topLeftCorner<3, 3>() = previous;
    B.topLeftCorner<3, 3>() = current;
  }
};

Eigen::Matrix3d yaw(double angle) {
  return Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ()).toRotationMatrix();
}

// Camera-to-world rotations of a camera looking along the world's x axis (z up) before the
// scene's motion and after it, the latter with a heading error in the prior.
Prior gravityPrior(const ransacscene::Motion &motion, double headingError) {
  Eigen::Matrix3d level;
  // The columns are the images of the camera axes: x goes to -y, y to -z (down) and z, the viewing
  // direction, to +x.
  level << 0, 0, 1, -1, 0, 0, 0, -1, 0;
  const Eigen::Matrix3d tilted =
      level * Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitX()).toRotationMatrix();
  // Going from the new camera to the world undoes the motion first, hence the transpose. The
  // heading error multiplies from the left, so it turns about the world's vertical and keeps the
  // gravity direction correct.
  return Prior(tilted, yaw(headingError) * tilted * motion.rotation.transpose());
}

// Builds an estimator for a scene. Tests that change a threshold do so before calling make, which
// hands the parameters to create. GoogleTest constructs a new fixture for each test, so such a
// change does not carry over.
class StereoUpright : public ::testing::Test {
 protected:
  std::unique_ptr<tracker::StereoUpright2pRansac> make(const ransacscene::Scene &scene) {
    scene.calibrate(parameters);
    parameters.tracker.useStereoUpright2p = true;
    return tracker::StereoUpright2pRansac::create(parameters);
  }
  Parameters parameters;
};

TEST_F(StereoUpright, FlagsThePlantedOutliersUnderAGravityPrior) {
  auto scene = ransacscene::makeScene(ransacscene::generalMotion(), 100, 0.2);
  auto ransac = make(scene);
  const Prior prior = gravityPrior(scene.motion, 0.1);
  RansacResult result;
  ASSERT_TRUE(ransac->compute(scene.stereoCameras(), scene.stereoPoints(), prior.values,
                              scene.statuses, result));
  EXPECT_EQ(result.model, RansacModel::STEREO_UPRIGHT_2P);
  EXPECT_EQ(result.inlierCount, 80u);
  EXPECT_EQ(scene.okFeatures(), scene.inliers());
  // The verdicts go into the statuses, while the mask keeps its reset value. After a successful
  // compute, read the statuses and not this mask.
  EXPECT_EQ(result.mask, std::vector<Status>(100, Status::RANSAC_OUTLIER));
}

TEST_F(StereoUpright, IdentityPriorSolvesARotationAboutTheOpticalAxis) {
  // Identity priors make the camera's z axis the assumed vertical, so this turn of 0.05 about z is
  // one the solver can find although the prior does not contain it.
  const ransacscene::Motion aboutZ{yaw(0.05), Eigen::Vector3d(0.2, -0.1, 0.3)};
  auto scene = ransacscene::makeScene(aboutZ, 50, 0.2);
  auto ransac = make(scene);
  const Prior prior(Eigen::Matrix3d::Identity(), Eigen::Matrix3d::Identity());
  RansacResult result;
  ASSERT_TRUE(ransac->compute(scene.stereoCameras(), scene.stereoPoints(), prior.values,
                              scene.statuses, result));
  EXPECT_EQ(scene.okFeatures(), scene.inliers());
}

TEST_F(StereoUpright, FailedTriangulationStaysAnOutlier) {
  auto scene = ransacscene::makeScene(ransacscene::generalMotion(), 30, 0.0);
  // The second camera sits to the right: a match further right means rays meeting behind.
  scene.previousSecond[3].x = scene.previous[3].x + 20.f;
  scene.statuses[5] = Status::FLOW_FAILED;
  auto ransac = make(scene);
  const Prior prior = gravityPrior(scene.motion, 0.0);
  RansacResult result;
  ASSERT_TRUE(ransac->compute(scene.stereoCameras(), scene.stereoPoints(), prior.values,
                              scene.statuses, result));
  // Of 30 features, one fails to triangulate and one arrives with failed flow, which leaves 28.
  // The failed flow keeps its own status.
  EXPECT_EQ(result.inlierCount, 28u);
  EXPECT_EQ(scene.statuses[3], Status::RANSAC_OUTLIER);
  EXPECT_EQ(scene.statuses[5], Status::FLOW_FAILED);
  EXPECT_EQ(scene.okFeatures().size(), 28u);
}

TEST_F(StereoUpright, TooFewCorrespondencesFailBeforeSampling) {
  auto scene = ransacscene::makeScene(ransacscene::generalMotion(), 4, 0.0);
  parameters.tracker.ransacStereoUpright2pErrorThresh = 0;  // would fail to initialise
  auto ransac = make(scene);
  const Prior prior = gravityPrior(scene.motion, 0.0);
  // First no OK feature, then a single one. Statuses are taken by value because compute changes
  // them.
  for (std::vector<Status> statuses :
       {std::vector<Status>(4, Status::FLOW_FAILED),
        std::vector<Status>{Status::OK, Status::PRUNED, Status::FLOW_FAILED, Status::PRUNED}}) {
    std::vector<Status> expected = statuses;
    std::replace(expected.begin(), expected.end(), Status::OK, Status::RANSAC_OUTLIER);
    RansacResult result;
    // A stale model shows that the failure resets the result instead of leaving it untouched.
    result.model = RansacModel::ROTATION_2P;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(ransac->compute(scene.stereoCameras(), scene.stereoPoints(), prior.values,
                                 statuses, result));
    // Failed initialisation would print a message, so empty output shows that the count check
    // returns first.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(result.model, RansacModel::NONE);
    EXPECT_EQ(result.mask.size(), 4u);
    EXPECT_EQ(statuses, expected);
  }
}

TEST_F(StereoUpright, FailedInitialisationReportsAndFindsNothing) {
  auto scene = ransacscene::makeScene(ransacscene::generalMotion(), 20, 0.0);
  parameters.tracker.ransacStereoUpright2pMinIterations = 600;  // above the maximum
  auto ransac = make(scene);
  const Prior prior = gravityPrior(scene.motion, 0.0);
  RansacResult result;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(ransac->compute(scene.stereoCameras(), scene.stereoPoints(), prior.values,
                               scene.statuses, result));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Could not initialize ransac estimator for estimating two view reconstructions\n");
  EXPECT_EQ(result.model, RansacModel::NONE);
  // The scene has no planted outliers, yet a failed run leaves no feature OK.
  EXPECT_TRUE(scene.okFeatures().empty());
}

TEST_F(StereoUpright, FreshObjectsGiveEqualRuns) {
  auto first = ransacscene::makeScene(ransacscene::generalMotion(), 60, 0.3);
  // The copy is made before either run because compute writes into the statuses.
  auto second = first;
  const Prior prior = gravityPrior(first.motion, 0.05);
  RansacResult result1, result2;
  make(first)->compute(first.stereoCameras(), first.stereoPoints(), prior.values, first.statuses,
                       result1);
  make(second)->compute(second.stereoCameras(), second.stereoPoints(), prior.values,
                        second.statuses, result2);
  EXPECT_EQ(first.statuses, second.statuses);
  EXPECT_EQ(result1.inlierCount, result2.inlierCount);
}

TEST(StereoUpright2pEstimator, PointOnTheImagePlaneIsNeverAnInlier) {
  const tracker::StereoUpright2pEstimator estimator(Eigen::Matrix3d::Identity());
  // Depth zero makes the projection divide by zero. Infinity and NaN both fail a less-than test
  // against a threshold, so the point cannot count as an inlier.
  tracker::UprightCorrespondence datum{{1, 0, 0}, {1, 0, 0}, {0, 0}};
  EXPECT_FALSE(std::isfinite(estimator.Error(datum, tracker::UprightPose())));
  datum.modelPoint = {0.2, 0.1, 2};
  // The default pose leaves the point in place, so (0.2, 0.1, 2) projects to (0.1, 0.05). Against
  // a feature at the origin the squared error is 0.01 + 0.0025 = 0.0125.
  EXPECT_NEAR(estimator.Error(datum, tracker::UprightPose()), 0.1 * 0.1 + 0.05 * 0.05, 1e-15);
}

}  // namespace
