/*
 * Checks, on synthetic scenes with planted outliers, which motion model wins the outlier rejection
 * and which features survive it. The first test feeds inlier counts straight to the decision
 * function; the others share a fixture that holds the parameter record and the object under test.
 * A test sets the parameters, then usually lets mono() or stereo() build a fresh object, run it on
 * the scene and return its fraction, while the scene's statuses are updated in place. The decision
 * is read from the object afterwards, so a run has to come before model().
 */
#include "tracker/ransac/hybrid_ransac.hpp"

#include <gtest/gtest.h>
#include <Eigen/Dense>
#include <random>

#include "commandline/parameters.hpp"
#include "../ransac_scene.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/ransac/ransac_result.hpp"
#include "tracker/ransac/relative_pose.hpp"

namespace {

using Status = tracker::Feature::Status;
using tracker::RansacModel;

TEST(ChooseHybridStage, FollowsTheAcceptanceAndPreferenceRule) {
  const TrackerParameters defaults;
  struct Case {
    bool rotationAvailable;
    std::size_t rotationInliers;
    bool relativeAvailable;
    std::size_t relativeInliers;
    RansacModel expected;
  } cases[] = {
      // n = 20 with the default factors 0.9 and 0.9 and the least fraction 0.3.
      {true, 10, true, 11, RansacModel::ROTATION_2P},  // 10 > 11 * 0.9
      {true, 9, true, 10, RansacModel::RELATIVE_5P},   // 9 is not above 10 * 0.9
      {true, 19, true, 20, RansacModel::ROTATION_2P},  // 19 > 20 * 0.9 wins outright
      {true, 19, false, 0, RansacModel::ROTATION_2P},  // five-point stage skipped
      {true, 6, false, 0, RansacModel::ROTATION_2P},   // 6 / 20 = 0.3 is enough
      {true, 5, false, 0, RansacModel::NONE},
      {true, 5, true, 20, RansacModel::RELATIVE_5P},  // rotation not accepted
      {true, 6, true, 5, RansacModel::ROTATION_2P},   // five-point not accepted
      {false, 0, true, 6, RansacModel::RELATIVE_5P},
      {false, 0, false, 0, RansacModel::NONE},
  };
  for (const Case &c : cases) {
    // With n = 20 a stage needs 6 inliers to be accepted, since 5 / 20 = 0.25 is below 0.3. Two
    // accepted stages are compared strictly: 10 beats 11 * 0.9 = 9.9, while 9 does not beat 10 *
    // 0.9 = 9.
    EXPECT_EQ(tracker::chooseHybridStage(20, c.rotationAvailable, c.rotationInliers,
                                         c.relativeAvailable, c.relativeInliers, defaults),
              c.expected)
        << c.rotationInliers << " " << c.relativeInliers;
  }
}

class HybridRansacTest : public ::testing::Test {
 protected:
  std::unique_ptr<tracker::HybridRansac> make(int width = ransacscene::WIDTH,
                                              int height = ransacscene::HEIGHT) {
    return tracker::HybridRansac::create(width, height, parameters);
  }
  // Runs one camera per frame without a pose prior. The new object on each call starts its random
  // draws afresh, so equal scenes give equal outcomes whatever ran before.
  double mono(ransacscene::Scene &scene) {
    ransac = make();
    return ransac->rejectOutliers(scene.monoCameras(), scene.monoPoints(), nullptr, scene.statuses);
  }
  double stereo(ransacscene::Scene &scene, const void *prior = nullptr) {
    // The scene is applied to the record first, so the object is created with the calibration that
    // belongs to the points.
    scene.calibrate(parameters);
    ransac = make();
    return ransac->rejectOutliers(scene.stereoCameras(), scene.stereoPoints(), prior,
                                  scene.statuses);
  }
  RansacModel model() const { return ransac->getResult().model; }

  // Declared before ransac and therefore destroyed after it: the object goes on reading this
  // record in later calls, so the record has to outlive it.
  Parameters parameters;
  std::unique_ptr<tracker::HybridRansac> ransac;
};

TEST_F(HybridRansacTest, PureRotationIsDecidedByTheRotationStage) {
  auto scene = ransacscene::makeScene(ransacscene::pureRotation(), 200, 0.2);
  // 40 of the 200 features are planted outliers, which leaves 160 / 200 for the rotation.
  EXPECT_DOUBLE_EQ(mono(scene), 0.8);
  EXPECT_EQ(model(), RansacModel::ROTATION_2P);
  EXPECT_EQ(scene.okFeatures(), scene.inliers());
}

TEST_F(HybridRansacTest, GeneralMotionIsDecidedByTheFivePointStageOnBothBackEnds) {
  // The order matters: true comes last, so the pose read after the loop is the one from that back
  // end.
  for (bool ownRansac : {false, true}) {
    parameters.tracker.useTheiaRansac5 = ownRansac;
    auto scene = ransacscene::makeScene(ransacscene::generalMotion(), 200, 0.2);
    const double fraction = mono(scene);
    // The returned fraction belongs to the rotation stage, not to the winner. It stays below the
    // least fraction 0.3 although the winning model has 160 of 200 inliers.
    EXPECT_LT(fraction, 0.3) << ownRansac;
    EXPECT_EQ(model(), RansacModel::RELATIVE_5P) << ownRansac;
    EXPECT_EQ(ransac->getResult().inlierCount, 160u) << ownRansac;
    EXPECT_EQ(scene.okFeatures(), scene.inliers()) << ownRansac;
  }
  // The decomposed pose of our own five-point RANSAC: rotation row by row, unit position of the
  // second camera in the first.
  const auto &result = ransac->getResult();
  const ransacscene::Motion motion = ransacscene::generalMotion();
  // The row-major type is needed because Eigen stores matrices by column by default and would read
  // the transpose from the same nine numbers.
  const Eigen::Matrix<double, 3, 3, Eigen::RowMajor> rotation(result.rotation.data());
  const Eigen::Vector3d position(result.translation.data());
  EXPECT_LT((rotation - motion.rotation).norm(), 1e-4);
  // With second = R * first + t the second camera sits at -R^T * t, so adding the normalised R^T *
  // t must cancel the position. Two views leave the length open, hence the unit vector.
  EXPECT_LT((position + (motion.rotation.transpose() * motion.translation).normalized()).norm(),
            1e-4);
}

TEST_F(HybridRansacTest, ClearRotationSkipsTheFivePointStage) {
  // OpenCV refuses a confidence of 1: the call would throw if the five-point stage ran.
  parameters.tracker.ransac5Prob = 1.0;
  auto scene = ransacscene::makeScene(ransacscene::pureRotation(), 100, 0.05);
  EXPECT_DOUBLE_EQ(mono(scene), 0.95);
  EXPECT_EQ(model(), RansacModel::ROTATION_2P);
  EXPECT_EQ(scene.okFeatures(), scene.inliers());
}

TEST_F(HybridRansacTest, RotationThresholdScalesWithTheShorterImageSide) {
  // A 4-pixel disagreement: beyond 480 / 720 * 4 pixels, within 1080 / 720 * 4.
  const auto base = ransacscene::makeScene(ransacscene::pureRotation(), 50, 0.0);
  for (int height : {480, 1080}) {
    auto scene = base;
    scene.current[7].x += 4.f;
    // Built here and not through mono(), which would use the default image size. The cameras and
    // points are the same for both heights.
    ransac = make(1920, height);
    ransac->rejectOutliers(scene.monoCameras(), scene.monoPoints(), nullptr, scene.statuses);
    // The limit is 2.67 pixels at height 480 and 6 pixels at 1080, so the feature moved by 4
    // pixels may survive only the second round.
    EXPECT_EQ(scene.statuses[7] == Status::OK, height == 1080) << height;
  }
}

TEST_F(HybridRansacTest, NoModelMarksEveryFeature) {
  auto scene = ransacscene::makeScene(ransacscene::pureRotation(), 3, 0.0);
  // One OK feature is left, too few for a model. The other two start with different failures,
  // which shows that a run without a model overwrites those statuses too.
  scene.statuses = {Status::FLOW_FAILED, Status::OK, Status::PRUNED};
  EXPECT_EQ(mono(scene), 0.0);
  EXPECT_EQ(model(), RansacModel::NONE);
  EXPECT_EQ(scene.statuses, std::vector<Status>(3, Status::RANSAC_OUTLIER));
}

TEST_F(HybridRansacTest, WithoutHybridSelectionOnlyTheFractionIsComputed) {
  parameters.tracker.useHybridRansac = false;
  auto scene = ransacscene::makeScene(ransacscene::pureRotation(), 50, 0.2);
  // Feature 1 is a planted inlier. Taking it out leaves 49 features to count, and 39 of the 40
  // inliers among them.
  scene.statuses[1] = Status::FLOW_FAILED;
  const auto before = scene.statuses;
  EXPECT_DOUBLE_EQ(mono(scene), 39.0 / 49.0);
  // The planted outliers keep their OK status: in this mode the caller gets the fraction and
  // nothing is rejected.
  EXPECT_EQ(scene.statuses, before);
  EXPECT_EQ(model(), RansacModel::NONE);
}

TEST_F(HybridRansacTest, FeaturesThatFailNormalisationLeaveTooFewFivePointPairs) {
  // A fisheye camera with a 90-degree valid field: the image corners have no ray.
  tracker::CameraIntrinsics intrinsics;
  intrinsics.focalLengthX = intrinsics.focalLengthY = 200;
  intrinsics.principalPointX = 320;
  intrinsics.principalPointY = 240;
  intrinsics.distortionCoefficients = {0.0};
  const auto fisheye = tracker::buildFisheyeCamera(intrinsics, 640, 480, 90.0);
  // The first four points lie within 45 pixels of the principal point; the last two are about 397
  // pixels away, at the corners without a ray.
  std::vector<cv::Point2f> previous = {{300, 200}, {350, 260}, {280, 250},
                                       {330, 210}, {2, 2},     {638, 478}};
  std::vector<cv::Point2f> current = previous;
  for (std::size_t k = 0; k < 4; ++k) current[k].x += 3.f;  // a small pan
  std::swap(current[4], current[5]);                        // corner to corner
  for (bool ownRansac : {false, true}) {
    parameters.tracker.useTheiaRansac5 = ownRansac;
    std::vector<Status> statuses(6, Status::OK);
    ransac = make();
    ransac->rejectOutliers({fisheye.get(), fisheye.get()}, {&previous, &current}, nullptr,
                           statuses);
    // Six features are OK on entry, but only four have rays in both images. That is one short of a
    // five-point sample, so the rotation decides, and the two corner features must end as outliers
    // instead of keeping their old status.
    EXPECT_EQ(model(), RansacModel::ROTATION_2P) << ownRansac;
    EXPECT_EQ(statuses, (std::vector<Status>{Status::OK, Status::OK, Status::OK, Status::OK,
                                             Status::RANSAC_OUTLIER, Status::RANSAC_OUTLIER}))
        << ownRansac;
  }
}

TEST_F(HybridRansacTest, FivePointStageWithoutAModelIsNotASuccess) {
  // Five random matches for which the five-point polynomial has no real root: neither back end
  // has a model, so their pre-filled or empty masks must not count as inliers.
  const auto camera = ransacscene::pinholeCamera();
  std::mt19937 random(21);  // a seed that finds such matches within a few attempts
  std::uniform_real_distribution<float> px(0, 640), py(0, 480);
  std::vector<cv::Point2f> previous(5), current(5);
  bool found = false;
  // The loop tests found before it draws again, so previous and current still hold the matches
  // that gave no essential matrix. The limit keeps the search finite, and the assertion below
  // stops the test if it runs out.
  for (int attempt = 0; attempt < 2000 && !found; ++attempt) {
    std::vector<tracker::FeatureCorrespondence> pairs;
    for (int k = 0; k < 5; ++k) {
      // Elements in braces are evaluated from left to right, so x is drawn before y.
      previous[k] = {px(random), py(random)};
      current[k] = {px(random), py(random)};
      tracker::FeatureCorrespondence pair;
      camera->pixelToNormalized(Eigen::Vector2d(previous[k].x, previous[k].y), pair.feature1);
      camera->pixelToNormalized(Eigen::Vector2d(current[k].x, current[k].y), pair.feature2);
      pairs.push_back(pair);
    }
    found = tracker::essentialMatricesFromFivePoints(pairs).empty();
  }
  ASSERT_TRUE(found);
  for (bool ownRansac : {false, true}) {
    parameters.tracker.useTheiaRansac5 = ownRansac;
    std::vector<Status> statuses(5, Status::OK);
    ransac = make();
    const double fraction = ransac->rejectOutliers({camera.get(), camera.get()},
                                                   {&previous, &current}, nullptr, statuses);
    // Random matches may still give the rotation stage enough inliers by chance, so the test rules
    // out the five-point model and does not demand NONE.
    EXPECT_NE(model(), RansacModel::RELATIVE_5P) << ownRansac;
    const auto kept = std::count(statuses.begin(), statuses.end(), Status::OK);
    // Adding 0.5 before the cut to an integer rounds the count: a fraction of 0.4 gives 0.4 * 5 +
    // 0.5 = 2.5 and so 2 kept features. Without a model none may be kept.
    EXPECT_EQ(kept, model() == RansacModel::ROTATION_2P ? long(fraction * 5 + 0.5) : 0)
        << ownRansac;
  }
}

TEST_F(HybridRansacTest, StereoInputIsDecidedByTheThreePointStage) {
  auto scene = ransacscene::makeScene(ransacscene::generalMotion(), 200, 0.2);
  scene.statuses[0] = Status::EPIPOLAR_FAILED;
  // Copied before stereo() changes the statuses, so that the mono run at the end starts from the
  // same input.
  auto monoScene = scene;
  const double fraction = stereo(scene);
  EXPECT_EQ(model(), RansacModel::ABSOLUTE_3P);
  // Of the 160 planted inliers, feature 0 does not take part because its status is not OK.
  EXPECT_EQ(ransac->getResult().inlierCount, 159u);
  auto expected = scene.inliers();
  expected.erase(0);
  EXPECT_EQ(scene.okFeatures(), expected);
  // When a model is found, an earlier failure keeps its own status; compare
  // NoModelMarksEveryFeature.
  EXPECT_EQ(scene.statuses[0], Status::EPIPOLAR_FAILED);
  // The decision records the rotation of its pose, refined on the inliers: the camera's own.
  const Eigen::Matrix3d rotation = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(
      ransac->getResult().rotation.data());
  EXPECT_LT(Eigen::AngleAxisd(rotation * scene.motion.rotation.transpose()).angle(), 1e-5);
  // The rotation stage ran too; its fit takes the translation for turning.
  const tracker::RansacResult &rotationStage = ransac->getRotationResult();
  // Read before the mono() call below, which replaces the object that holds these results.
  EXPECT_EQ(rotationStage.model, RansacModel::ROTATION_2P);
  // The mask has one entry per feature that was OK on entry, not one per feature of the scene: 200
  // - 1 = 199.
  EXPECT_EQ(rotationStage.mask.size(), 199u);
  // The return value is the rotation stage's, whatever stage decides.
  EXPECT_EQ(fraction, mono(monoScene));
}

TEST_F(HybridRansacTest, StereoWithTooFewTriangulatedPointsMarksEveryFeature) {
  auto scene = ransacscene::makeScene(ransacscene::generalMotion(), 6, 0.0);
  scene.statuses = {Status::OK,     Status::FLOW_FAILED, Status::OK,
                    Status::PRUNED, Status::OK,          Status::OK};
  // Two of the four OK features cannot be triangulated.
  scene.previousSecond[4].x = scene.previous[4].x + 20.f;
  scene.previousSecond[5].x = scene.previous[5].x + 20.f;
  stereo(scene);
  // Features 0 and 2 are the only usable ones left, one short of the three points that the stage
  // samples.
  EXPECT_EQ(model(), RansacModel::NONE);
  EXPECT_EQ(scene.statuses, std::vector<Status>(6, Status::RANSAC_OUTLIER));
}

TEST_F(HybridRansacTest, StereoUprightStageDecidesWithAPrior) {
  parameters.tracker.useRansac3 = false;
  parameters.tracker.useStereoUpright2p = true;
  auto scene = ransacscene::makeScene(ransacscene::generalMotion(), 100, 0.2);
  // Two 4x4 poses, one after the other and each stored by column: the previous frame at 0, the
  // current one at 16.
  double prior[32] = {};
  Eigen::Map<Eigen::Matrix4d>(prior).setIdentity();
  Eigen::Map<Eigen::Matrix4d> current(prior + 16);
  current.setIdentity();
  // The scene's rotation takes first-camera coordinates to the second, while the prior holds the
  // opposite direction, hence the transpose. The prior's translation stays zero, so it gives no
  // hint of the true one.
  current.topLeftCorner<3, 3>() = scene.motion.rotation.transpose();
  stereo(scene, prior);
  EXPECT_EQ(model(), RansacModel::STEREO_UPRIGHT_2P);
  EXPECT_EQ(scene.okFeatures(), scene.inliers());

  // Without a prior the hybrid selection runs as for mono input.
  auto withoutPrior = ransacscene::makeScene(ransacscene::generalMotion(), 100, 0.2);
  // Copied before the stereo run rewrites the statuses, so both runs see equal input.
  auto asMono = withoutPrior;
  stereo(withoutPrior);
  EXPECT_EQ(model(), RansacModel::RELATIVE_5P);
  mono(asMono);
  EXPECT_EQ(withoutPrior.statuses, asMono.statuses);
}

TEST_F(HybridRansacTest, UprightStageEnabledAfterCreation) {
  // The record is read on every call, so the stage can be switched on after creation.
  auto scene = ransacscene::makeScene(ransacscene::generalMotion(), 40, 0.2);
  scene.calibrate(parameters);
  parameters.tracker.useRansac3 = false;
  // The steps of stereo() are written out because the switch has to change between creating the
  // object and calling it.
  ransac = make();
  parameters.tracker.useStereoUpright2p = true;
  double prior[32] = {};
  Eigen::Map<Eigen::Matrix4d>(prior).setIdentity();
  Eigen::Map<Eigen::Matrix4d> current(prior + 16);
  current.setIdentity();
  current.topLeftCorner<3, 3>() = scene.motion.rotation.transpose();
  ransac->rejectOutliers(scene.stereoCameras(), scene.stereoPoints(), prior, scene.statuses);
  EXPECT_EQ(model(), RansacModel::STEREO_UPRIGHT_2P);
  EXPECT_EQ(scene.okFeatures(), scene.inliers());
}

TEST_F(HybridRansacTest, NoOkFeatureReturnsZeroOnEveryBranch) {
  double prior[32] = {};
  Eigen::Map<Eigen::Matrix4d>(prior).setIdentity();
  Eigen::Map<Eigen::Matrix4d>(prior + 16).setIdentity();
  // Branch 0 is mono input with both stereo stages off, branch 1 the three-point stage, branch 2
  // the upright stage with its prior.
  for (int branch = 0; branch < 3; ++branch) {
    parameters.tracker.useRansac3 = branch == 1;
    parameters.tracker.useStereoUpright2p = branch == 2;
    auto scene = ransacscene::makeScene(ransacscene::generalMotion(), 4, 0.0);
    scene.statuses.assign(4, Status::FLOW_FAILED);
    // With no feature to count, the fraction must be a plain 0; a 0 / 0 would give NaN and fail
    // the comparison.
    EXPECT_EQ(branch == 0 ? mono(scene) : stereo(scene, prior), 0.0) << branch;
    EXPECT_EQ(scene.statuses, std::vector<Status>(4, Status::RANSAC_OUTLIER)) << branch;
  }
}

TEST_F(HybridRansacTest, SameSeedSameOutcomeFromFreshObjects) {
  for (bool stereoInput : {false, true}) {
    auto first = ransacscene::makeScene(ransacscene::generalMotion(), 120, 0.3);
    auto second = first;
    const double a = stereoInput ? stereo(first) : mono(first);
    // Taken by value, because the second run replaces the object that owns the result.
    const auto resultA = ransac->getResult();
    const double b = stereoInput ? stereo(second) : mono(second);
    EXPECT_EQ(a, b);
    EXPECT_EQ(first.statuses, second.statuses);
    EXPECT_EQ(resultA.model, model());
    EXPECT_EQ(resultA.inlierCount, ransac->getResult().inlierCount);
  }
}

}  // namespace
