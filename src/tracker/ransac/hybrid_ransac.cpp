/*
 * Sorts tracked features into inliers and outliers by fitting camera motion models to them. A
 * two-point rotation fit runs first whenever two features are usable; its inlier share is the
 * return value whichever model is used in the end. With a second camera, a three-point pose or an
 * upright stereo fit may then decide the statuses; otherwise a five-point relative pose competes
 * with the rotation and the better supported one is applied. Work vectors and results persist
 * between calls, so the getters describe the latest rejectOutliers call and must come after it.
 */
#include "tracker/ransac/hybrid_ransac.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cstdint>
#include <opencv2/calib3d.hpp>
#include <random>

#include "commandline/parameters.hpp"
#include "geometry/triangulation.hpp"
#include "tracker/ransac/absolute_pose.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/camera/stereo_pair.hpp"
#include "tracker/ransac/ransac.hpp"
#include "tracker/ransac/ransac_result.hpp"
#include "tracker/ransac/relative_pose.hpp"
#include "tracker/ransac/stereo_upright_2p_ransac.hpp"
#include "tracker/ransac/two_point_rotation_ransac.hpp"
#include "util/timer.hpp"

namespace tracker {

HybridRansac::~HybridRansac() = default;

namespace {

using Status = Feature::Status;

// Converts a pixel to x/z, y/z; false means the camera model gives no such coordinates, and
// callers then drop the feature.
bool normalize(const Camera &camera, const cv::Point2f &pixel, Eigen::Vector2d &normalized) {
  return camera.pixelToNormalized(Eigen::Vector2d(pixel.x, pixel.y), normalized);
}

void markAll(std::vector<Status> &statuses, Status status) {
  std::fill(statuses.begin(), statuses.end(), status);
}

// Holds the buffers that link compacted arrays back to features: the rotation and five-point
// stages work on the OK features only, whereas the three-point stage works on the full status
// list.
class HybridRansacImplementation : public HybridRansac {
 public:
  // The thresholds and iteration limits below are read once here, whereas switches such as
  // useRansac3 are read through the pointer on every call. The parameters must therefore outlive
  // this object.
  HybridRansacImplementation(int width, int height, const Parameters &parameters)
      : parameters(&parameters), rng(static_cast<std::uint32_t>(parameters.tracker.ransacRngSeed)) {
    const TrackerParameters &tracker = parameters.tracker;
    // The threshold is set for a shorter side of 720 pixels and scales with the image: a setting
    // of 3 becomes 2 for 640x480, and its square, 4, is what the rotation fit receives.
    const double threshold = std::min(width, height) / 720.0 * tracker.ransac2Threshold;
    rotationRansac.setThresholdSquared(static_cast<float>(threshold * threshold));

    ransac5Parameters = makeRansacParameters(
        tracker, {tracker.theiaRansac5ErrorThresh, tracker.theiaRansac5FailureProbability,
                  tracker.theiaRansac5MinIterations, tracker.theiaRansac5MaxIterations,
                  tracker.theiaRansac5UseMle});
    ransac3Parameters = makeRansacParameters(
        tracker, {tracker.ransac3ErrorThresh, tracker.ransac3FailureProbability,
                  tracker.ransac3MinIterations, tracker.ransac3MaxIterations,
                  tracker.ransac3UseMle});

    if (tracker.useStereoUpright2p) stereoUpright = StereoUpright2pRansac::create(parameters);
  }

  // As the stages use them, entry 0 is the first camera in the previous frame, entry 1 the same
  // camera in the current frame and entry 2 the second camera in the previous frame. Every points
  // list must cover the features that are OK in `statuses`.
  double rejectOutliers(const std::vector<const Camera *> &cameras,
                        const std::vector<const std::vector<cv::Point2f> *> &points,
                        const void *uprightPrior, std::vector<Status> &statuses) override {
    const TrackerParameters &tracker = parameters->tracker;
    previousPoints.clear();
    currentPoints.clear();
    selected.clear();
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      if (statuses[i] != Status::OK) continue;
      previousPoints.push_back(points.at(0)->at(i));
      currentPoints.push_back(points.at(1)->at(i));
      // Position k in the compacted vectors and in the rotation mask belongs to
      // statuses[selected[k]].
      selected.push_back(i);
    }
    const std::size_t n = previousPoints.size();

    result2p.reset(n);
    // A rotation fit needs two points; with fewer, the model stays unset and the later stages
    // treat the rotation as unavailable.
    if (n >= 2) {
      const auto timer = util::startTimer(util::globalTimers, "doRansac2");
      const cv::Matx33f rotation = rotationRansac.doRansac2(
          previousPoints, currentPoints, *cameras.at(0), *cameras.at(1), result2p.mask, rng);
      result2p.model = RansacModel::ROTATION_2P;
      result2p.inlierCount = rotationRansac.getInlierCount();
      // Matx stores its values by rows, the layout the other stages also use for result rotations.
      for (int k = 0; k < 9; ++k) result2p.rotation[k] = rotation.val[k];
    }
    // Taken before any other stage runs, and guarded against 0 / 0 when no feature is OK.
    const double inlierFraction = n == 0 ? 0.0 : double(result2p.inlierCount) / double(n);

    const bool stereo = cameras.size() > 2 && points.size() > 2;
    // The three-point pose takes precedence over the upright fit. The upright fit also needs a
    // prior, so a null one leads to the hybrid branch even with two cameras.
    if (stereo && tracker.useRansac3) {
      doRansac3(cameras, points, statuses);
    } else if (stereo && tracker.useStereoUpright2p && uprightPrior) {
      // The settings may have been changed at run time since creation.
      if (!stereoUpright) stereoUpright = StereoUpright2pRansac::create(*parameters);
      stereoUpright->compute(cameras, points, uprightPrior, statuses, result);
    } else {
      // With the hybrid stage off, this path leaves the statuses and the main result as they were
      // and yields only the rotation's inlier share.
      if (!tracker.useHybridRansac) return inlierFraction;
      selectHybrid(cameras, n);
      result.applyTo(statuses);
    }
    // Without a model no feature can be vouched for, so every status is overwritten, including
    // those that were not OK on entry.
    if (result.model == RansacModel::NONE) markAll(statuses, Status::RANSAC_OUTLIER);
    return inlierFraction;
  }

  const RansacResult &getResult() const override { return result; }
  const RansacResult &getRotationResult() const override { return result2p; }

  // `features` must have the same order as the statuses of the last rejectOutliers call, because
  // selected holds indices into that list.
  void getRotationInliers(const std::vector<Feature> &features,
                          std::vector<TrackRays> &tracks) const override {
    tracks.clear();
    // When the last call had fewer than two points, the rotation fit did not run and its rays are
    // still those of an earlier call; this test keeps them out.
    if (result2p.model != RansacModel::ROTATION_2P) return;
    const std::vector<cv::Vec3f> &previous = rotationRansac.getPreviousRays();
    const std::vector<cv::Vec3f> &current = rotationRansac.getCurrentRays();
    for (std::size_t k = 0; k < previous.size(); ++k) {
      if (result2p.mask[k] != Status::OK) continue;
      tracks.push_back({previous[k], current[k], features.at(selected[k]).id});
    }
  }

 private:
  void selectHybrid(const std::vector<const Camera *> &cameras, std::size_t n) {
    const TrackerParameters &tracker = parameters->tracker;
    const bool available2 = result2p.model == RansacModel::ROTATION_2P;
    // Strictly more than the set share is needed: with 0.75 and 100 points, 76 inliers skip the
    // costlier five-point stage and 75 do not.
    const bool skip5 =
        double(result2p.inlierCount) > double(n) * tracker.ransac2InliersToSkipRansac5;
    // When the stage is skipped, result5p still holds an earlier call's data; the false flag stops
    // chooseHybridStage from using its inlier count.
    const bool available5 = !skip5 && doRansac5(cameras, n);
    switch (chooseHybridStage(n, available2, result2p.inlierCount, available5, result5p.inlierCount,
                              tracker)) {
      case RansacModel::ROTATION_2P:
        result = result2p;
        break;
      case RansacModel::RELATIVE_5P:
        result = result5p;
        break;
      default:
        result = RansacResult();
    }
  }

  // Triangulates each feature from the previous stereo pair and fits the current camera's pose to
  // the resulting points. It edits the statuses directly, so its failure paths can simply return.
  void doRansac3(const std::vector<const Camera *> &cameras,
                 const std::vector<const std::vector<cv::Point2f> *> &points,
                 std::vector<Status> &statuses) {
    const auto timer = util::startTimer(util::globalTimers, "doRansac3");
    const Eigen::Matrix4d secondToFirst = secondToFirstCamera(*parameters);
    const std::size_t m = points.at(0)->size();
    result.reset(m);
    correspondences3.clear();
    pairIndices3.clear();
    for (std::size_t i = 0; i < m; ++i) {
      if (statuses.at(i) != Status::OK) continue;
      // Marked as an outlier up front, and only RANSAC inliers are set back to OK below. Features
      // that cannot be normalised or triangulated thus end up rejected without further code.
      statuses[i] = Status::RANSAC_OUTLIER;
      Eigen::Vector2d previousFirst, previousSecond;
      Eigen::Vector3d inverseDepth;
      FeatureCorrespondence2D3D correspondence;
      if (!normalize(*cameras.at(0), points.at(0)->at(i), previousFirst) ||
          !normalize(*cameras.at(2), points.at(2)->at(i), previousSecond) ||
          !odometry::triangulateTwoRays(previousFirst, previousSecond, secondToFirst,
                                        inverseDepth) ||
          !normalize(*cameras.at(1), points.at(1)->at(i), correspondence.feature)) {
        continue;
      }
      // The triangulation gives (x/z, y/z, 1/z) in the previous first camera's frame: (0.1, 0.2,
      // 0.5) becomes the point (0.2, 0.4, 2).
      correspondence.worldPoint =
          Eigen::Vector3d(inverseDepth.x(), inverseDepth.y(), 1.0) / inverseDepth.z();
      correspondences3.push_back(correspondence);
      pairIndices3.push_back(i);
    }
    // Too few points for one sample; the model stays unset, and rejectOutliers then marks
    // everything an outlier.
    if (correspondences3.size() < 3) return;
    CalibratedAbsolutePose pose;
    RansacSummary summary;
    if (!estimateCalibratedAbsolutePose(ransac3Parameters, correspondences3, &pose, &summary)) {
      return;
    }
    result.inlierCount = summary.inliers.size();
    // The statuses follow the RANSAC pose; the refinement below changes the reported rotation but
    // not the choice of inliers.
    for (std::size_t j : summary.inliers) statuses[pairIndices3[j]] = Status::OK;
    result.model = RansacModel::ABSOLUTE_3P;
    // The camera's rotation from the previous frame (the pose takes previous-camera coordinates
    // to current ones), refined on all inliers for those who read it.
    const Eigen::Matrix3d rotation = refinePose(correspondences3, summary.inliers, pose).rotation;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) result.rotation[3 * r + c] = rotation(r, c);
    }
  }

  // True when the stage produced a result.
  bool doRansac5(const std::vector<const Camera *> &cameras, std::size_t n) {
    const auto timer = util::startTimer(util::globalTimers, "doRansac5");
    result5p.reset(n);
    // The five-point solver needs at least five pairs. The test is repeated below because
    // normalising may drop some.
    if (n <= 4) return false;
    const bool useOwnRansac = parameters->tracker.useTheiaRansac5;
    pairIndices5.clear();
    correspondences5.clear();
    previousNormalized.clear();
    currentNormalized.clear();
    essentialMask.clear();
    if (!useOwnRansac) {
      previousNormalized.reserve(2 * n);
      currentNormalized.reserve(2 * n);
    }
    for (std::size_t k = 0; k < n; ++k) {
      FeatureCorrespondence pair;
      if (!normalize(*cameras.at(0), previousPoints[k], pair.feature1) ||
          !normalize(*cameras.at(1), currentPoints[k], pair.feature2)) {
        continue;
      }
      // Records which compacted feature each surviving pair came from, since dropped pairs make
      // the two numberings differ.
      pairIndices5.push_back(int(k));
      if (useOwnRansac) {
        correspondences5.push_back(pair);
      } else {
        previousNormalized.insert(previousNormalized.end(), {pair.feature1.x(), pair.feature1.y()});
        currentNormalized.insert(currentNormalized.end(), {pair.feature2.x(), pair.feature2.y()});
      }
    }
    if (pairIndices5.size() <= 4) return false;
    const bool found = useOwnRansac ? estimateWithOwnRansac() : estimateWithOpenCv(cameras);
    if (!found) return false;
    // Counted over the mask of all n features, so the share is comparable with the rotation's,
    // which also has n as its base.
    result5p.inlierCount = std::count(result5p.mask.begin(), result5p.mask.begin() + n, Status::OK);
    result5p.model = RansacModel::RELATIVE_5P;
    return true;
  }

  bool estimateWithOwnRansac() {
    RelativePose pose;
    RansacSummary summary;
    // A failed estimate has no inlier set to report.
    if (!estimateRelativePose(ransac5Parameters, correspondences5, &pose, &summary)) return false;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) result5p.rotation[3 * r + c] = pose.rotation(r, c);
      result5p.translation[r] = pose.position(r);
    }
    // Only inliers are written, so the other mask entries must already hold a status other than OK
    // after the reset.
    for (std::size_t j : summary.inliers) result5p.mask.at(pairIndices5[j]) = Status::OK;
    return true;
  }

  // Fills only the mask: the essential matrix is not decomposed, so the result's rotation and
  // translation keep what the reset gave them.
  bool estimateWithOpenCv(const std::vector<const Camera *> &cameras) {
    const TrackerParameters &tracker = parameters->tracker;
    const double focalLengthSum = cameras.at(0)->getFocalLength() + cameras.at(1)->getFocalLength();
    const int pairs = int(pairIndices5.size());
    essentialMask.assign(pairs, 1);
    // These Mats wrap the vectors' memory without copying, two doubles to a pair, so the vectors
    // must not be resized while they are in use.
    const cv::Mat previous(pairs, 1, CV_64FC2, previousNormalized.data());
    const cv::Mat current(pairs, 1, CV_64FC2, currentNormalized.data());
    // The points are already normalised, hence the identity camera matrix, and the pixel threshold
    // is divided by the mean focal length: 1.5 pixels with focal lengths 500 and 700 gives 3 /
    // 1200 = 0.0025.
    const cv::Mat essential = cv::findEssentialMat(
        previous, current, cv::Mat::eye(3, 3, CV_64F), cv::RANSAC, tracker.ransac5Prob,
        2.0 * tracker.ransac5Threshold / focalLengthSum, tracker.ransacMaxIters, essentialMask);
    // Without a model OpenCV leaves the pre-filled mask as it was: that is no inlier set.
    if (essential.empty() || !cv::checkRange(essential)) return false;
    for (std::size_t j = 0; j < essentialMask.size(); ++j) {
      result5p.mask.at(pairIndices5[j]) = essentialMask[j] ? Status::OK : Status::RANSAC_OUTLIER;
    }
    return true;
  }

  const Parameters *parameters;
  // Seeded once and advanced by every rotation fit, so a run repeats only if the whole sequence of
  // calls does.
  std::mt19937 rng;
  TwoPointRotationRansac rotationRansac;
  std::unique_ptr<StereoUpright2pRansac> stereoUpright;
  RansacResult result;
  RansacResult result2p;
  RansacResult result5p;
  RansacParameters ransac5Parameters;
  RansacParameters ransac3Parameters;
  std::vector<cv::Point2f> previousPoints, currentPoints;
  // The index among the last call's statuses of each of its OK features.
  std::vector<std::size_t> selected;
  std::vector<double> previousNormalized, currentNormalized;
  std::vector<FeatureCorrespondence> correspondences5;
  // Indices into previousPoints and currentPoints, unlike pairIndices3, which indexes the statuses
  // directly.
  std::vector<int> pairIndices5;
  std::vector<std::uint8_t> essentialMask;
  std::vector<FeatureCorrespondence2D3D> correspondences3;
  std::vector<std::size_t> pairIndices3;
};

}  // namespace

// Picks the stage to trust from inlier counts alone. A stage must be available and reach the
// minimum inlier share; if only one does, it is taken, and if neither does, the answer is NONE.
RansacModel chooseHybridStage(std::size_t n, bool rotationAvailable, std::size_t rotationInliers,
                              bool relativeAvailable, std::size_t relativeInliers,
                              const TrackerParameters &parameters) {
  const auto accepted = [&](bool available, std::size_t inliers) {
    // Availability is tested first, which also avoids 0 / 0, since neither stage is available
    // without points. With a minimum share of 0.25 and n = 40, ten inliers are enough.
    return available && parameters.ransacMinInlierFraction <= double(inliers) / double(n);
  };
  const bool rotationAccepted = accepted(rotationAvailable, rotationInliers);
  const bool relativeAccepted = accepted(relativeAvailable, relativeInliers);
  if (rotationAccepted && relativeAccepted) {
    const double rotation = double(rotationInliers);
    // The rotation may win with fewer inliers if the second factor is below 1: with 0.8, 60
    // rotation inliers beat 70 relative ones (60 > 56), but 50 do not. The first condition repeats
    // the skip test of selectHybrid, where it already rules out the five-point stage, so it
    // matters only to other callers.
    const bool rotationWins =
        rotation > double(n) * parameters.ransac2InliersToSkipRansac5 ||
        rotation > double(relativeInliers) * parameters.ransac2InliersOverRansac5Needed;
    return rotationWins ? RansacModel::ROTATION_2P : RansacModel::RELATIVE_5P;
  }
  if (rotationAccepted) return RansacModel::ROTATION_2P;
  if (relativeAccepted) return RansacModel::RELATIVE_5P;
  return RansacModel::NONE;
}

std::unique_ptr<HybridRansac> HybridRansac::create(int width, int height,
                                                   const Parameters &parameters) {
  return std::make_unique<HybridRansacImplementation>(width, height, parameters);
}

}  // namespace tracker
