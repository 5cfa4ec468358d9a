/*
 * Tests the RANSAC building blocks from the bottom up: index sampling and quality measures first,
 * then the search loop on a one-number model, then the pose solvers and the estimators that run
 * them inside the loop. The pose tests generate correspondences from a known pose with fixed
 * seeds, remember which ones were left exact, and expect the estimators to return that pose and
 * that inlier set; OpenCV serves as a second opinion. The settings come from parameters(), which
 * seeds a new generator on each call. Copies of one settings object share its generator, so
 * consecutive runs with them continue one sequence of draws.
 */
#include <gtest/gtest.h>
#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>
#include <random>
#include <set>

#include "commandline/parameters.hpp"
#include "tracker/ransac/absolute_pose.hpp"
#include "tracker/ransac/ransac.hpp"
#include "tracker/ransac/relative_pose.hpp"
#include "tracker/ransac/two_point_pose.hpp"

namespace {

using tracker::RansacParameters;
using tracker::RansacSummary;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

RansacParameters parameters(double threshold, std::uint32_t seed = 4649) {
  RansacParameters p;
  // Held by shared pointer: copying the settings does not copy the generator's state.
  p.rng = std::make_shared<tracker::RandomNumberGenerator>(seed);
  // Compared with squared errors, so a limit of 0.01 in normalised image coordinates is written as
  // 1e-4.
  p.errorThreshold = threshold;
  p.failureProbability = 1e-4;
  p.minInlierRatio = 0.3;
  p.minIterations = 50;
  p.maxIterations = 500;
  p.useMle = true;
  return p;
}

// --- Sampling ---------------------------------------------------------------------------------

TEST(RandomSampler, DrawsDistinctIndicesReproduciblyFromTheSeed) {
  auto rng1 = std::make_shared<tracker::RandomNumberGenerator>(7);
  auto rng2 = std::make_shared<tracker::RandomNumberGenerator>(7);
  tracker::RandomSampler sampler1(rng1, 5), sampler2(rng2, 5);
  std::vector<std::size_t> a, b;
  std::set<std::size_t> seen;
  // 5 is the smallest legal count, where a draw must use all the data; 6 leaves out one index each
  // time.
  for (std::size_t dataCount : {5u, 6u, 40u, 1000u}) {
    for (int draw = 0; draw < 50; ++draw) {
      ASSERT_TRUE(sampler1.sample(dataCount, a));
      ASSERT_TRUE(sampler2.sample(dataCount, b));
      EXPECT_EQ(a, b);
      ASSERT_EQ(a.size(), 5u);
      EXPECT_EQ(std::set<std::size_t>(a.begin(), a.end()).size(), 5u);
      for (std::size_t index : a) {
        EXPECT_LT(index, dataCount);
        if (dataCount == 6) seen.insert(index);
      }
    }
  }
  EXPECT_EQ(seen.size(), 6u);  // every index is reachable
  // Four data cannot fill a sample of five. The call must also empty the vector, which still holds
  // the last draw, so that no caller goes on with old indices.
  EXPECT_FALSE(sampler1.sample(4, a));
  EXPECT_TRUE(a.empty());
}

// A stage's settings come from its own keys, the shared inlier ratio and a generator of its own
// seeded with ransacRngSeed.
TEST(RansacParametersTest, StageSettingsComeFromTheTrackerKeys) {
  TrackerParameters tracker;
  tracker.ransacRngSeed = 7;
  tracker.ransacMinInlierFraction = 0.4;
  // The braces hold the stage's own values in the order threshold, failure probability, least
  // iterations, most iterations, MLE switch; the seed and the inlier ratio come from the tracker
  // record.
  const tracker::RansacParameters first =
      tracker::makeRansacParameters(tracker, {2e-4, 0.02, 30, 300, false});
  EXPECT_EQ(first.errorThreshold, 2e-4);
  EXPECT_EQ(first.failureProbability, 0.02);
  EXPECT_EQ(first.minInlierRatio, 0.4);
  EXPECT_EQ(first.minIterations, 30);
  EXPECT_EQ(first.maxIterations, 300);
  EXPECT_FALSE(first.useMle);
  EXPECT_TRUE(tracker::validRansacParameters(first));

  const tracker::RansacParameters second =
      tracker::makeRansacParameters(tracker, {1e-3, 0.01, 10, 20, true});
  // Two stages with one seed need two generator objects. If they shared one, the alternating draws
  // below would split a single sequence between them and neither would match the reference.
  ASSERT_NE(first.rng, second.rng);
  tracker::RandomNumberGenerator reference(7);
  for (int i = 0; i < 5; ++i) {
    const std::size_t expected = reference.uniformIndex(1000);
    EXPECT_EQ(first.rng->uniformIndex(1000), expected);
    EXPECT_EQ(second.rng->uniformIndex(1000), expected);
  }
}

TEST(RandomNumberGenerator, UniformIndexCoversTheRangeEvenly) {
  tracker::RandomNumberGenerator rng(4649);
  std::vector<int> counts(3, 0);
  for (int i = 0; i < 30000; ++i) ++counts[rng.uniformIndex(3)];
  // The expected count is 30000 / 3 = 10000 with a standard deviation of about 82, so a margin of
  // 400 is nearly five deviations.
  for (int count : counts) EXPECT_NEAR(count, 10000, 400);
}

// --- Quality measures -------------------------------------------------------------------------

TEST(QualityMeasurement, NonInliersIncludingNonFiniteResidualsCostTheThreshold) {
  // Threshold 1: 1.0 itself is not an inlier; NaN and infinity never are.
  const std::vector<double> residuals = {0.5, 1.0, 2.0, nan, inf, 0.0};
  std::vector<std::size_t> inliers;
  // Inliers cost nothing here, and the four others (1.0, 2.0, NaN, infinity) cost the threshold 1
  // each.
  EXPECT_EQ(tracker::InlierSupport(1.0).cost(residuals, inliers), 4.0);
  EXPECT_EQ(inliers, (std::vector<std::size_t>{0, 5}));
  // The MLE cost adds the inliers' own residuals: 0.5 + 0.0 + 4 * 1 = 4.5. The inlier list is
  // filled anew, not appended to, so it still has two entries.
  EXPECT_EQ(tracker::MleQualityMeasurement(1.0).cost(residuals, inliers), 4.5);
  EXPECT_EQ(inliers, (std::vector<std::size_t>{0, 5}));
}

// --- The RANSAC loop on a one-number model ------------------------------------------------------

// The model is a value; every datum proposes itself.
class ValueEstimator : public tracker::Estimator<double, double> {
 public:
  std::size_t SampleSize() const override { return 1; }
  bool EstimateModel(const std::vector<double> &sample,
                     std::vector<double> *models) const override {
    // Models are appended, as a minimal solver may offer several for one sample; here it is
    // exactly one.
    models->push_back(sample[0]);
    return true;
  }
  // Squared like the pose errors, so a threshold of 0.1 accepts data up to about 0.316 from the
  // model.
  double Error(const double &datum, const double &model) const override {
    return (datum - model) * (datum - model);
  }
};

struct LoopRun {
  bool found;
  double model;
  RansacSummary summary;
};

// Initialize() has to come before Estimate(), which refuses to run otherwise. The settings are
// handed on with their shared generator, so a second call with the same p draws other samples.
LoopRun runLoop(const RansacParameters &p, const std::vector<double> &data) {
  ValueEstimator estimator;
  tracker::Ransac<ValueEstimator> ransac(p, estimator);
  // The model starts at -1, a value that the finite test data do not contain, so a test can tell
  // whether Estimate() wrote to it.
  LoopRun run{false, -1.0, {}};
  EXPECT_TRUE(ransac.Initialize());
  run.found = ransac.Estimate(data, &run.model, &run.summary);
  return run;
}

TEST(Ransac, SuccessNeedsTheMinimumInlierRatio) {
  // Four of ten data agree.
  const std::vector<double> data = {5, 5, 5, 5, 10, 20, 30, 40, 50, 60};
  // The ratio 0.4 is the boundary: 4 / 10 reaches it exactly and still counts as success, while
  // 0.5 below fails.
  for (double ratio : {0.3, 0.4}) {
    RansacParameters p = parameters(0.1);
    p.minInlierRatio = ratio;
    const LoopRun run = runLoop(p, data);
    EXPECT_TRUE(run.found) << ratio;
    EXPECT_EQ(run.model, 5.0);
    EXPECT_EQ(run.summary.inliers, (std::vector<std::size_t>{0, 1, 2, 3}));
  }
  RansacParameters p = parameters(0.1);
  p.minInlierRatio = 0.5;
  const LoopRun run = runLoop(p, data);
  EXPECT_FALSE(run.found);
  EXPECT_EQ(run.model, -1.0);  // untouched
  EXPECT_TRUE(run.summary.inliers.empty());
}

TEST(Ransac, IterationBudgetAdaptsAndIsClamped) {
  // Two equal clusters: every sample has inlier ratio 0.5, so with sample size 1 and failure
  // probability 0.01 the budget is ceil(log 0.01 / log 0.5) = 7.
  const std::vector<double> data = {1, 1, 1, 1, 1, 9, 9, 9, 9, 9};
  struct Case {
    // The computed budget of 7 fits between 2 and 100, is raised to a minimum of 20, and is cut to
    // a maximum of 5 or 1.
    int minIterations, maxIterations, expected;
  } cases[] = {{2, 100, 7}, {20, 100, 20}, {2, 5, 5}, {0, 1, 1}};
  for (const Case &c : cases) {
    RansacParameters p = parameters(0.1);
    p.failureProbability = 0.01;
    p.minIterations = c.minIterations;
    p.maxIterations = c.maxIterations;
    const LoopRun run = runLoop(p, data);
    EXPECT_TRUE(run.found);
    EXPECT_EQ(run.summary.iterations, c.expected) << c.minIterations << " " << c.maxIterations;
    EXPECT_EQ(run.summary.inliers.size(), 5u);
  }
  // All data agree: the first model ends the search at the minimum.
  RansacParameters p = parameters(0.1);
  // With an inlier ratio of 1 a single sample would be enough, so the minimum alone decides how
  // long the loop runs.
  p.minIterations = 3;
  EXPECT_EQ(runLoop(p, std::vector<double>(8, 2.0)).summary.iterations, 3);
}

TEST(Ransac, MleCostPrefersTheTighterFitOverEqualSupport) {
  // Every datum explains all four within the threshold 0.5; the MLE cost prefers the model with
  // the smallest residuals.
  const std::vector<double> data = {0.0, 0.0, 0.1, 0.05};
  RansacParameters p = parameters(0.5);
  // All models have full support, so the loop would stop at the minimum. Twenty draws make it very
  // likely that 0.05, one datum in four, is sampled at least once.
  p.minIterations = 20;
  EXPECT_EQ(runLoop(p, data).model, 0.05);
  // The model 0.05 has three residuals of 0.05^2 = 0.0025 and one of 0, in total 0.0075. The model
  // 0.0 would cost 0.01 + 0.0025 = 0.0125.
  EXPECT_NEAR(runLoop(p, data).summary.cost, 3 * 0.0025, 1e-15);
}

TEST(Ransac, NonFiniteModelsNeverWin) {
  RansacParameters p = parameters(0.1);
  // With no least ratio, an empty inlier set cannot be turned down for its size, so the search
  // itself has to refuse a model without support.
  p.minInlierRatio = 0.0;
  const LoopRun allNan = runLoop(p, {nan, nan, nan});
  EXPECT_FALSE(allNan.found);
  EXPECT_TRUE(allNan.summary.inliers.empty());
  // A NaN datum is an outlier of every model; with a single good datum the NaN models lose.
  const LoopRun mixed = runLoop(p, {nan, 3.0, nan, inf});
  // The infinite datum does not support even the model it proposes, because inf - inf is NaN. That
  // leaves 3.0, with itself as the one inlier.
  EXPECT_TRUE(mixed.found);
  EXPECT_EQ(mixed.model, 3.0);
  EXPECT_EQ(mixed.summary.inliers, (std::vector<std::size_t>{1}));
}

TEST(Ransac, InvalidParametersFailInitializeAndEstimate) {
  struct Case {
    const char *name;
    // Each case spoils one aspect of otherwise valid settings. The lambdas capture nothing, which
    // lets them convert to a plain function pointer.
    void (*spoil)(RansacParameters &);
  } cases[] = {
      {"no generator", [](RansacParameters &p) { p.rng.reset(); }},
      {"zero threshold", [](RansacParameters &p) { p.errorThreshold = 0; }},
      {"negative threshold", [](RansacParameters &p) { p.errorThreshold = -1; }},
      {"NaN threshold", [](RansacParameters &p) { p.errorThreshold = nan; }},
      {"infinite threshold", [](RansacParameters &p) { p.errorThreshold = inf; }},
      {"failure probability 0", [](RansacParameters &p) { p.failureProbability = 0; }},
      {"failure probability 1", [](RansacParameters &p) { p.failureProbability = 1; }},
      {"inlier ratio above 1", [](RansacParameters &p) { p.minInlierRatio = 1.5; }},
      {"negative inlier ratio", [](RansacParameters &p) { p.minInlierRatio = -0.1; }},
      {"min above max", [](RansacParameters &p) { p.minIterations = 600; }},
      {"no iterations", [](RansacParameters &p) { p.minIterations = p.maxIterations = 0; }},
  };
  const std::vector<double> data = {1, 1, 1};
  for (const Case &c : cases) {
    RansacParameters p = parameters(0.1);
    c.spoil(p);
    ValueEstimator estimator;
    tracker::Ransac<ValueEstimator> ransac(p, estimator);
    EXPECT_FALSE(ransac.Initialize()) << c.name;
    double model = -1;
    RansacSummary summary;
    // A leftover entry from an imagined earlier run: a failing Estimate() has to clear it but
    // leave the model alone.
    summary.inliers = {7};
    EXPECT_FALSE(ransac.Estimate(data, &model, &summary)) << c.name;
    EXPECT_EQ(model, -1) << c.name;
    EXPECT_TRUE(summary.inliers.empty()) << c.name;
  }
  // Estimate before Initialize, and with fewer data than a sample.
  const RansacParameters p = parameters(0.1);
  ValueEstimator estimator;
  tracker::Ransac<ValueEstimator> ransac(p, estimator);
  double model = -1;
  RansacSummary summary;
  // The settings are valid here; the call fails because Initialize() has not run yet.
  EXPECT_FALSE(ransac.Estimate(data, &model, &summary));
  ASSERT_TRUE(ransac.Initialize());
  EXPECT_FALSE(ransac.Estimate({}, &model, &summary));
}

TEST(Ransac, SameSeedSameOutcomeAndTheGeneratorAdvances) {
  std::vector<double> data;
  for (int i = 0; i < 30; ++i) data.push_back(i % 3 == 0 ? 1.0 : double(i));
  RansacParameters p = parameters(0.1);
  p.minIterations = p.maxIterations = 1;  // the model is the one sampled datum
  // One sampled datum may have hardly any support, so the ratio must not stop the run from
  // reporting it.
  p.minInlierRatio = 0.0;
  std::vector<double> firstModels, secondModels;
  // The runs share the generator behind p.rng, so each picks up where the one before stopped.
  for (int run = 0; run < 5; ++run) firstModels.push_back(runLoop(p, data).model);
  // A new generator with the same seed takes the sequence back to its start, and the same five
  // models must follow.
  p.rng = std::make_shared<tracker::RandomNumberGenerator>(4649);
  for (int run = 0; run < 5; ++run) secondModels.push_back(runLoop(p, data).model);
  EXPECT_EQ(firstModels, secondModels);
  // More than one distinct value shows that the generator moved on between runs; a restart in each
  // run would give the same model five times.
  EXPECT_NE(std::set<double>(firstModels.begin(), firstModels.end()).size(), 1u);
}

// --- Synthetic scenes -------------------------------------------------------------------------

Eigen::Vector2d project(const Eigen::Vector3d &p) {
  return p.head<2>() / p.z();
}

Eigen::Vector2d offsetOfLength(std::mt19937 &random, double length) {
  const double angle = std::uniform_real_distribution<double>(0, 2 * M_PI)(random);
  return length * Eigen::Vector2d(std::cos(angle), std::sin(angle));
}

std::set<std::size_t> asSet(const std::vector<std::size_t> &v) {
  return {v.begin(), v.end()};
}

struct AbsoluteScene {
  // The position is the camera's centre in the world, so a world point X has the camera
  // coordinates rotation * (X - position).
  tracker::CalibratedAbsolutePose truth;
  std::vector<tracker::FeatureCorrespondence2D3D> correspondences;
  std::set<std::size_t> inliers;
};

// Points 2 to 8 units in front of a camera; every fifth feature is moved by 0.05 to 0.2.
AbsoluteScene absoluteScene(int count) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> lateral(-1.5, 1.5), depth(2.0, 8.0), shift(0.05, 0.2);
  AbsoluteScene scene;
  scene.truth.rotation =
      Eigen::AngleAxisd(0.4, Eigen::Vector3d(0.3, -1.0, 0.2).normalized()).toRotationMatrix();
  scene.truth.position = Eigen::Vector3d(0.5, -0.2, 1.0);
  for (int i = 0; i < count; ++i) {
    // One draw after the other: the order of a call's arguments is the compiler's choice.
    const double z = depth(random), y = lateral(random), x = lateral(random);
    const Eigen::Vector3d inCamera(x, y, z);
    tracker::FeatureCorrespondence2D3D c;
    // The inverse of that mapping: the point is chosen in the camera, where its depth is under
    // control, and then carried into the world.
    c.worldPoint = scene.truth.rotation.transpose() * inCamera + scene.truth.position;
    c.feature = project(inCamera);
    // The first outlier has index 4, so a scene of three or four points is exact.
    if (i % 5 == 4) {
      // The smallest shift of 0.05 gives a squared error of 0.0025 at the true pose, 25 times the
      // threshold 1e-4 used below, so planted outliers stand well clear of it.
      c.feature += offsetOfLength(random, shift(random));
    } else {
      scene.inliers.insert(i);
    }
    scene.correspondences.push_back(c);
  }
  return scene;
}

TEST(AbsolutePose, ThreePointsGiveTheTruePoseAmongTheSolutions) {
  const AbsoluteScene scene = absoluteScene(3);
  const auto &c = scene.correspondences;
  const auto poses = tracker::absolutePosesFromThreePoints(c[0], c[1], c[2]);
  ASSERT_FALSE(poses.empty());
  // Three points can fit several poses, up to four, so the test asks that the closest one be the
  // truth and ignores the rest.
  double best = inf;
  for (const auto &pose : poses) {
    best = std::min(best, (pose.rotation - scene.truth.rotation).norm() +
                              (pose.position - scene.truth.position).norm());
  }
  EXPECT_LT(best, 1e-8);
}

TEST(AbsolutePose, ReprojectionErrorIsInfiniteBehindTheCamera) {
  tracker::CalibratedAbsolutePose pose;
  tracker::FeatureCorrespondence2D3D c{{0.1, 0.2}, {0.3, 0.6, 2.0}};
  // The point (0.3, 0.6, 2) projects to (0.15, 0.3), which is 0.05 and 0.1 away from the feature;
  // the default pose acts as the identity.
  EXPECT_NEAR(tracker::squaredReprojectionError(c, pose), 0.05 * 0.05 + 0.1 * 0.1, 1e-15);
  // At depth -2 the division would give an ordinary finite point, so a point behind the camera
  // could pass as an inlier. An infinite error rules that out, and depth 0 is treated alike.
  for (double z : {0.0, -2.0}) {
    c.worldPoint.z() = z;
    EXPECT_EQ(tracker::squaredReprojectionError(c, pose), inf) << z;
  }
}

TEST(AbsolutePose, RansacFlagsThePlantedOutliersAsOpenCvDoes) {
  const AbsoluteScene scene = absoluteScene(100);
  tracker::CalibratedAbsolutePose pose;
  RansacSummary summary;
  // The squared limit 1e-4 matches the 0.01 that OpenCV gets below: with the identity as camera
  // matrix its limit is a plain distance in normalised coordinates.
  ASSERT_TRUE(tracker::estimateCalibratedAbsolutePose(parameters(1e-4), scene.correspondences,
                                                      &pose, &summary));
  EXPECT_EQ(asSet(summary.inliers), scene.inliers);
  EXPECT_LT((pose.rotation - scene.truth.rotation).norm(), 1e-8);
  EXPECT_LT((pose.position - scene.truth.position).norm(), 1e-8);

  std::vector<cv::Point3d> worldPoints;
  std::vector<cv::Point2d> features;
  for (const auto &c : scene.correspondences) {
    worldPoints.emplace_back(c.worldPoint.x(), c.worldPoint.y(), c.worldPoint.z());
    features.emplace_back(c.feature.x(), c.feature.y());
  }
  cv::Mat rotationVector, translation;
  std::vector<int> cvInliers;
  ASSERT_TRUE(cv::solvePnPRansac(worldPoints, features, cv::Matx33d::eye(), cv::noArray(),
                                 rotationVector, translation, false, 500, 0.01, 0.999, cvInliers,
                                 cv::SOLVEPNP_P3P));
  EXPECT_EQ(std::set<std::size_t>(cvInliers.begin(), cvInliers.end()), scene.inliers);
  cv::Matx33d rotationCv;
  cv::Rodrigues(rotationVector, rotationCv);
  Eigen::Matrix3d rotation;
  Eigen::Vector3d t;
  cv::cv2eigen(rotationCv, rotation);
  cv::cv2eigen(translation, t);
  EXPECT_LT((pose.rotation - rotation).norm(), 1e-6);
  // OpenCV returns t in x = R * X + t, which is -R * position. Hence -R^T * t is the position, and
  // the sum must vanish.
  EXPECT_LT((pose.position + rotation.transpose() * t).norm(), 1e-6);
}

// The angle in radians of the single turn that takes b to a, 0 for equal rotations.
double angleBetween(const Eigen::Matrix3d &a, const Eigen::Matrix3d &b) {
  return Eigen::AngleAxisd(a * b.transpose()).angle();
}

// From a pose a little off, refinement on exact features finds the true pose; it needs three.
TEST(AbsolutePose, RefinementOfExactFeaturesFindsTheTruePose) {
  const AbsoluteScene scene = absoluteScene(100);
  const std::vector<std::size_t> inliers(scene.inliers.begin(), scene.inliers.end());
  tracker::CalibratedAbsolutePose start = scene.truth;
  start.rotation = Eigen::AngleAxisd(0.02, Eigen::Vector3d(1, 2, 3).normalized()) * start.rotation;
  start.position += Eigen::Vector3d(0.05, -0.03, 0.02);
  const tracker::CalibratedAbsolutePose refined =
      tracker::refinePose(scene.correspondences, inliers, start);
  EXPECT_LT(angleBetween(refined.rotation, scene.truth.rotation), 1e-9);
  EXPECT_LT((refined.position - scene.truth.position).norm(), 1e-9);

  // Two points give four equations for six unknowns. The start pose must then come back exactly,
  // which is why the comparison is for equality and not within a tolerance.
  const std::vector<std::size_t> two(inliers.begin(), inliers.begin() + 2);
  const tracker::CalibratedAbsolutePose unchanged =
      tracker::refinePose(scene.correspondences, two, start);
  EXPECT_EQ(unchanged.rotation, start.rotation);
  EXPECT_EQ(unchanged.position, start.position);
}

// Noisy features (about half a pixel), five of them 7 pixels off but inside the RANSAC
// threshold: the refined pose's rotation is nearer the truth than the RANSAC pose's and than the
// least-squares pose OpenCV's iterative PnP finds from it, which the wrong five pull.
TEST(AbsolutePose, RefinementOfNoisyFeaturesWithFewWrongOnes) {
  AbsoluteScene scene = absoluteScene(100);
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0.0, 1e-3);
  std::vector<cv::Point3d> worldPoints;
  std::vector<cv::Point2d> features;
  std::vector<tracker::FeatureCorrespondence2D3D> correspondences;
  int wrong = 0;
  for (std::size_t i : scene.inliers) {
    tracker::FeatureCorrespondence2D3D c = scene.correspondences[i];
    const double noiseY = noise(random), noiseX = noise(random);
    c.feature += Eigen::Vector2d(noiseX, noiseY);
    // The wrong features are chosen on the right half and all moved to the right, so their errors
    // share a direction and do not cancel out in a least-squares fit.
    if (wrong < 5 && c.feature.x() > 0.0) {
      // 0.015^2 = 2.25e-4 is below the threshold 4e-4 used for the search, so these features still
      // count as inliers and reach the refinement.
      c.feature.x() += 0.015;
      wrong++;
    }
    correspondences.push_back(c);
    worldPoints.emplace_back(c.worldPoint.x(), c.worldPoint.y(), c.worldPoint.z());
    features.emplace_back(c.feature.x(), c.feature.y());
  }
  tracker::CalibratedAbsolutePose start;
  RansacSummary summary;
  ASSERT_TRUE(
      tracker::estimateCalibratedAbsolutePose(parameters(4e-4), correspondences, &start, &summary));
  // The comparison depends on this: if the search had dropped the wrong five, the refinement would
  // have nothing to resist.
  ASSERT_EQ(summary.inliers.size(), correspondences.size());
  const tracker::CalibratedAbsolutePose refined =
      tracker::refinePose(correspondences, summary.inliers, start);

  cv::Mat rotationVector, translation;
  const Eigen::AngleAxisd startRotation(start.rotation);
  // OpenCV wants the rotation as axis times angle and the translation as -R * position, so the
  // start pose is converted to both.
  cv::eigen2cv(Eigen::Vector3d(startRotation.angle() * startRotation.axis()), rotationVector);
  cv::eigen2cv(Eigen::Vector3d(-start.rotation * start.position), translation);
  // The argument true makes OpenCV start from the given pose, so both refinements begin at the
  // same point and see the same features.
  ASSERT_TRUE(cv::solvePnP(worldPoints, features, cv::Matx33d::eye(), cv::noArray(), rotationVector,
                           translation, true, cv::SOLVEPNP_ITERATIVE));
  cv::Matx33d rotationCv;
  cv::Rodrigues(rotationVector, rotationCv);
  Eigen::Matrix3d leastSquares;
  cv::cv2eigen(rotationCv, leastSquares);

  const double error = angleBetween(refined.rotation, scene.truth.rotation);
  std::printf("rotation error: RANSAC pose %.2e, least squares %.2e, refined %.2e rad\n",
              angleBetween(start.rotation, scene.truth.rotation),
              angleBetween(leastSquares, scene.truth.rotation), error);
  // The refined error has to be at least 40 percent smaller than each of the two others, so a
  // slight gain would not pass.
  EXPECT_LT(error, 0.6 * angleBetween(start.rotation, scene.truth.rotation));
  EXPECT_LT(error, 0.6 * angleBetween(leastSquares, scene.truth.rotation));
}

TEST(AbsolutePose, DegenerateSamplesGiveOnlyFinitePoses) {
  // Collinear points, coincident points, NaN.
  const tracker::FeatureCorrespondence2D3D collinear[3] = {
      {{0, 0}, {0, 0, 2}}, {{0.1, 0}, {0.2, 0, 2}}, {{0.2, 0}, {0.4, 0, 2}}};
  // No pose at all would be an acceptable answer for such samples; what must not come out is a
  // pose with NaN or infinite entries.
  for (const auto &pose :
       tracker::absolutePosesFromThreePoints(collinear[0], collinear[1], collinear[2])) {
    EXPECT_TRUE(pose.rotation.allFinite() && pose.position.allFinite());
  }
  for (const auto &pose :
       tracker::absolutePosesFromThreePoints(collinear[0], collinear[0], collinear[0])) {
    EXPECT_TRUE(pose.rotation.allFinite() && pose.position.allFinite());
  }
  // A NaN in the input is treated more strictly than bad geometry: the list of poses has to be
  // empty.
  const tracker::FeatureCorrespondence2D3D broken{{nan, 0}, {0, 0, 2}};
  EXPECT_TRUE(tracker::absolutePosesFromThreePoints(broken, collinear[1], collinear[2]).empty());
}

struct RelativeScene {
  Eigen::Matrix3d rotation;  // second = rotation * (first - position)
  Eigen::Vector3d position;  // unit length
  std::vector<tracker::FeatureCorrespondence> correspondences;
  std::set<std::size_t> inliers;

  Eigen::Matrix3d essentialMatrix() const {
    // Rewrites rotation * (first - position) as rotation * first + t. With t in cross-product
    // form, E = [t]x * rotation satisfies second^T * E * first = 0 for exact matches.
    const Eigen::Vector3d t = -rotation * position;
    Eigen::Matrix3d tCross;
    tCross << 0, -t.z(), t.y(), t.z(), 0, -t.x(), -t.y(), t.x(), 0;
    return tCross * rotation;
  }
};

// With outliers, every fifth second-view feature is moved off its epipolar line by 0.02 to 0.1.
RelativeScene relativeScene(int count, bool withOutliers) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> lateral(-2.0, 2.0), depth(3.0, 10.0), shift(0.02, 0.1);
  RelativeScene scene;
  scene.rotation =
      Eigen::AngleAxisd(0.2, Eigen::Vector3d(0.1, 1.0, 0.3).normalized()).toRotationMatrix();
  scene.position = Eigen::Vector3d(0.8, 0.1, 0.3).normalized();
  const Eigen::Matrix3d E = scene.essentialMatrix();
  for (int i = 0; i < count; ++i) {
    const Eigen::Vector3d first(lateral(random), lateral(random), depth(random));
    tracker::FeatureCorrespondence c{project(first),
                                     project(scene.rotation * (first - scene.position))};
    if (withOutliers && i % 5 == 2) {
      // E * feature1 is the epipolar line (a, b, c) in the second view, and (a, b) is its normal.
      // The shift goes along that normal because a move along the line would still satisfy the
      // epipolar constraint and could not be detected.
      const Eigen::Vector3d line = E * c.feature1.homogeneous();
      c.feature2 += shift(random) * line.head<2>().normalized();
    } else {
      scene.inliers.insert(i);
    }
    scene.correspondences.push_back(c);
  }
  return scene;
}

TEST(RelativePose, FivePointsGiveTheTrueEssentialMatrixAndPose) {
  const RelativeScene scene = relativeScene(5, false);
  const auto solutions = tracker::essentialMatricesFromFivePoints(scene.correspondences);
  ASSERT_FALSE(solutions.empty());
  const Eigen::Matrix3d truth = scene.essentialMatrix().normalized();
  double best = inf;
  for (const Eigen::Matrix3d &E : solutions) {
    const Eigen::Matrix3d unit = E.normalized();
    // An essential matrix is fixed only up to scale and sign, so both sides are normalised and the
    // solution is compared with the truth and with its negative.
    best = std::min({best, (unit - truth).norm(), (unit + truth).norm()});
  }
  EXPECT_LT(best, 1e-8);

  Eigen::Matrix3d rotation;
  Eigen::Vector3d position;
  // Several poses share one essential matrix, and the correspondences are what tells them apart.
  // That is why the same call with an empty list has to fail below.
  ASSERT_TRUE(tracker::poseFromEssentialMatrix(scene.essentialMatrix(), scene.correspondences,
                                               rotation, position));
  EXPECT_LT((rotation - scene.rotation).norm(), 1e-10);
  EXPECT_LT((position - scene.position).norm(), 1e-10);
  EXPECT_FALSE(tracker::poseFromEssentialMatrix(scene.essentialMatrix(), {}, rotation, position));
}

TEST(RelativePose, SampsonErrorOfAHorizontalBaseline) {
  // Translation along x: epipolar lines are horizontal, and a vertical disagreement of 0.1 is
  // split evenly between the two views: 2 * 0.05^2.
  Eigen::Matrix3d E;
  E << 0, 0, 0, 0, 0, -1, 0, 1, 0;
  // Here x2^T * E * x1 = -0.1, and each view adds 1 to the denominator: 0.01 / (1 + 1) = 0.005.
  EXPECT_NEAR(tracker::squaredSampsonError(E, {{0, 0}, {0.3, 0.1}}), 0.005, 1e-15);
  // Equal heights of 0.4 lie on one horizontal line, so the error is 0 however far apart the x
  // values are.
  EXPECT_EQ(tracker::squaredSampsonError(E, {{0.2, 0.4}, {-0.3, 0.4}}), 0.0);
  EXPECT_FALSE(
      std::isfinite(tracker::squaredSampsonError(Eigen::Matrix3d::Zero(), {{0, 0}, {0, 0}})));
}

TEST(RelativePose, RansacFlagsThePlantedOutliersAndAgreesWithOpenCv) {
  const RelativeScene scene = relativeScene(100, true);
  tracker::RelativePose pose;
  RansacSummary summary;
  // The smallest planted shift of 0.02 gives a squared Sampson error of roughly 0.02^2 / 2 = 2e-4
  // when the views share it evenly, still above the threshold 5e-5. Exact matches are near 0.
  ASSERT_TRUE(
      tracker::estimateRelativePose(parameters(5e-5), scene.correspondences, &pose, &summary));
  EXPECT_EQ(asSet(summary.inliers), scene.inliers);
  EXPECT_LT((pose.rotation - scene.rotation).norm(), 1e-8);
  EXPECT_LT((pose.position - scene.position).norm(), 1e-8);

  std::vector<cv::Point2d> points1, points2;
  for (const auto &c : scene.correspondences) {
    points1.emplace_back(c.feature1.x(), c.feature1.y());
    points2.emplace_back(c.feature2.x(), c.feature2.y());
  }
  std::vector<std::uint8_t> mask;
  const cv::Mat E = cv::findEssentialMat(points1, points2, cv::Mat::eye(3, 3, CV_64F), cv::RANSAC,
                                         0.999, 1e-3, 1000, mask);
  cv::Mat rotationCv, translationCv;
  // The mask goes in with the RANSAC inliers and comes out reduced to those that also lie in front
  // of both cameras, so the set is collected after this call.
  cv::recoverPose(E, points1, points2, cv::Mat::eye(3, 3, CV_64F), rotationCv, translationCv, mask);
  std::set<std::size_t> cvInliers;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i]) cvInliers.insert(i);
  }
  EXPECT_EQ(cvInliers, scene.inliers);
  Eigen::Matrix3d rotation;
  Eigen::Vector3d t;
  cv::cv2eigen(rotationCv, rotation);
  cv::cv2eigen(translationCv, t);
  EXPECT_LT((pose.rotation - rotation).norm(), 1e-6);
  // Both positions have unit length, since two views do not fix the scale, and can be compared
  // directly.
  EXPECT_LT((pose.position + rotation.transpose() * t).norm(), 1e-6);
}

// --- Two-point pose about a known axis ----------------------------------------------------------

TEST(TwoPointPose, ExactRaysGiveTheTruePoseAmongAtMostTwo) {
  struct Case {
    Eigen::Vector3d axis;
    double angle;
    Eigen::Vector3d translation;
  } cases[] = {
      {{0, 0, 1}, 0.3, {0.2, -0.1, 0.5}},
      {{0, 0, 1}, -2.5, {-1.0, 0.3, 0.1}},
      {{0, 0, 1}, 0.0, {0.0, 0.0, 0.0}},
      {{0.2, 1, 0}, 1.0, {0.1, 0.1, -0.2}},
  };
  const Eigen::Vector3d X1(0.5, -0.4, 3.0), X2(-1.0, 0.7, 5.0);
  for (const Case &c : cases) {
    // The truth needs a unit axis, but the solver is given the axis as it stands; the last case,
    // with length above 1, checks that it copes with that.
    const Eigen::Quaterniond truth(Eigen::AngleAxisd(c.angle, c.axis.normalized()));
    // Rays of any length.
    const Eigen::Vector3d ray1 = 3.0 * (truth * X1 + c.translation).normalized();
    // The first ray is scaled to length 3 and this one to half the point's distance: the solver
    // may use their directions but must not take their lengths for depths.
    const Eigen::Vector3d ray2 = 0.5 * (truth * X2 + c.translation);
    Eigen::Quaterniond rotations[2];
    Eigen::Vector3d translations[2];
    const int count =
        tracker::twoPointPosePartialRotation(c.axis, X1, X2, ray1, ray2, rotations, translations);
    ASSERT_GE(count, 1);
    ASSERT_LE(count, 2);
    double best = inf;
    for (int i = 0; i < count; ++i) {
      // Both solutions have to be finite, even though only one of them needs to match the truth.
      EXPECT_TRUE(rotations[i].coeffs().allFinite() && translations[i].allFinite());
      // The angular distance treats a quaternion and its negative as the same rotation, which a
      // comparison of coefficients would not.
      best = std::min(
          best, rotations[i].angularDistance(truth) + (translations[i] - c.translation).norm());
    }
    EXPECT_LT(best, 1e-10) << c.angle;
  }
}

TEST(TwoPointPose, DegenerateInputHasNoSolution) {
  const Eigen::Vector3d axis(0, 0, 1);
  Eigen::Quaterniond rotations[2];
  Eigen::Vector3d translations[2];
  // Parallel rays.
  EXPECT_EQ(tracker::twoPointPosePartialRotation(axis, {0, 0, 3}, {1, 0, 3}, {0, 0, 1}, {0, 0, 2},
                                                 rotations, translations),
            0);
  // Model points that differ only along the axis cannot fix the angle.
  EXPECT_EQ(tracker::twoPointPosePartialRotation(axis, {0, 0, 3}, {0, 0, 4}, {0, 0, 1}, {0.1, 0, 1},
                                                 rotations, translations),
            0);
  // A NaN coordinate has to end in a count of 0 as well, not in poses filled with NaN.
  EXPECT_EQ(tracker::twoPointPosePartialRotation(axis, {nan, 0, 3}, {0, 1, 4}, {0, 0, 1},
                                                 {0.1, 0, 1}, rotations, translations),
            0);
}

}  // namespace
