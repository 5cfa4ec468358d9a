/*
 * Rejects stereo features that disagree with one motion between the previous and current frame,
 * where a prior has already fixed the rotation except for the turn about z. Each usable feature
 * becomes a 3D point triangulated from the previous stereo pair plus a ray of the current first
 * camera, both turned into the common frame. The RANSAC loop then has the estimator propose poses
 * from pairs of these and score them against the rest. The inliers it returns are positions in the
 * compacted correspondence list, so they are mapped back to feature indices before the statuses
 * are written.
 */
#include "tracker/ransac/stereo_upright_2p_ransac.hpp"

#include <Eigen/Dense>
#include <cstdio>

#include "commandline/parameters.hpp"
#include "geometry/triangulation.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/camera/stereo_pair.hpp"
#include "tracker/ransac/ransac_result.hpp"
#include "tracker/ransac/two_point_pose.hpp"
#include "util/timer.hpp"

namespace tracker {

StereoUpright2pEstimator::StereoUpright2pEstimator(const Eigen::Matrix3d &currentRotation)
    : inverseCurrentRotation(currentRotation.inverse()) {}

// Appends zero, one or two poses, since the angle equation behind a pair can have two roots.
// Returning false tells the caller that this sample gave no model, for instance because its rays
// are parallel.
bool StereoUpright2pEstimator::EstimateModel(const std::vector<UprightCorrespondence> &sample,
                                             std::vector<UprightPose> *models) const {
  Eigen::Quaterniond rotations[2];
  Eigen::Vector3d translations[2];
  const int count =
      twoPointPosePartialRotation(axis, sample[0].modelPoint, sample[1].modelPoint,
                                  sample[0].imageRay, sample[1].imageRay, rotations, translations);
  for (int i = 0; i < count; ++i) {
    UprightPose pose;
    pose.rotation = rotations[i];
    pose.translation = translations[i];
    models->push_back(pose);
  }
  return count > 0;
}

// The pose ends in the common frame, so the inverse of B takes the point back to the current
// camera, where the observation was measured. A point landing at (0.2, 0.1, 2) projects to (0.1,
// 0.05); against an observation of (0.1, 0.04) the error is 0.0001.
double StereoUpright2pEstimator::Error(const UprightCorrespondence &datum,
                                       const UprightPose &pose) const {
  const Eigen::Vector3d v =
      inverseCurrentRotation * (pose.rotation * datum.modelPoint + pose.translation);
  return (v.head<2>() / v.z() - datum.observation).squaredNorm();
}

StereoUpright2pRansac::~StereoUpright2pRansac() = default;

namespace {

class StereoUpright2pRansacImplementation : public StereoUpright2pRansac {
 public:
  explicit StereoUpright2pRansacImplementation(const Parameters &parameters) {
    secondToFirst = secondToFirstCamera(parameters);
    const TrackerParameters &tracker = parameters.tracker;
    ransacParameters = makeRansacParameters(
        tracker, {tracker.ransacStereoUpright2pErrorThresh,
                  tracker.ransacStereoUpright2pFailureProbability,
                  tracker.ransacStereoUpright2pMinIterations,
                  tracker.ransacStereoUpright2pMaxIterations, tracker.ransacStereoUpright2pUseMle});
  }

  bool compute(const std::vector<const Camera *> &cameras,
               const std::vector<const std::vector<cv::Point2f> *> &points,
               const void *uprightPrior, std::vector<Feature::Status> &statuses,
               RansacResult &result) override {
    const auto timer = util::startTimer(util::globalTimers, "compute");
    result.reset(statuses.size());
    correspondences.clear();
    featureIndices.clear();
    const double *prior = static_cast<const double *>(uprightPrior);
    const Eigen::Matrix3d A = Eigen::Map<const Eigen::Matrix4d>(prior).topLeftCorner<3, 3>();
    const Eigen::Matrix3d B = Eigen::Map<const Eigen::Matrix4d>(prior + 16).topLeftCorner<3, 3>();

    for (std::size_t i = 0; i < statuses.size(); ++i) {
      if (statuses[i] != Feature::Status::OK) continue;
      // Marked as an outlier up front, so a feature that yields no correspondence, or a call that
      // finds no pose, needs no further handling. Only the inlier loop below sets OK again.
      statuses[i] = Feature::Status::RANSAC_OUTLIER;
      UprightCorrespondence correspondence;
      if (!makeCorrespondence(cameras, points, i, A, B, correspondence)) continue;
      correspondences.push_back(correspondence);
      // Grows in step with the correspondences. If features 0 and 2 are usable and 1 is not, this
      // holds {0, 2}, and inlier 1 refers to feature 2.
      featureIndices.push_back(i);
    }
    if (correspondences.size() < 2) return false;

    // Built anew on each call because B belongs to the current frame.
    const StereoUpright2pEstimator estimator(B);
    Ransac<StereoUpright2pEstimator> ransac(ransacParameters, estimator);
    if (!ransac.Initialize()) {
      std::printf(
          "Could not initialize ransac estimator for estimating two view reconstructions\n");
      std::fflush(stdout);
    }
    UprightPose pose;
    RansacSummary summary;
    const bool found = ransac.Estimate(correspondences, &pose, &summary);
    if (found) {
      result.inlierCount = summary.inliers.size();
      for (std::size_t j : summary.inliers) statuses[featureIndices[j]] = Feature::Status::OK;
      result.model = RansacModel::STEREO_UPRIGHT_2P;
    }
    return found;
  }

 private:
  bool makeCorrespondence(const std::vector<const Camera *> &cameras,
                          const std::vector<const std::vector<cv::Point2f> *> &points,
                          std::size_t i, const Eigen::Matrix3d &A, const Eigen::Matrix3d &B,
                          UprightCorrespondence &correspondence) const {
    const auto pixel = [&](std::size_t list) {
      const cv::Point2f &p = points.at(list)->at(i);
      return Eigen::Vector2d(p.x, p.y);
    };
    Eigen::Vector2d first, second;
    Eigen::Vector3d inverseDepth;
    if (!cameras.at(0)->pixelToNormalized(pixel(0), first) ||
        !cameras.at(2)->pixelToNormalized(pixel(2), second) ||
        !odometry::triangulateTwoRays(first, second, secondToFirst, inverseDepth)) {
      return false;
    }
    // The triangulation yields (x/z, y/z, 1/z), so (0.1, -0.2, 0.5) becomes the point (0.2, -0.4,
    // 2).
    const Eigen::Vector3d point =
        Eigen::Vector3d(inverseDepth.x(), inverseDepth.y(), 1.0) / inverseDepth.z();
    Eigen::Vector3d ray;
    // A ray that does not point forward has no normalised image coordinates to compare with.
    if (!cameras.at(1)->pixelToRay(pixel(1), ray) || !(ray.z() > 0.0)) return false;
    correspondence.modelPoint = A * point;
    correspondence.imageRay = B * ray;
    // Left unrotated, unlike the ray above, because the error is measured in the camera's own
    // image plane.
    correspondence.observation = ray.head<2>() / ray.z();
    return true;
  }

  Eigen::Matrix4d secondToFirst;
  RansacParameters ransacParameters;
  // Both lists are refilled by every compute call; as members they keep their capacity between
  // frames.
  std::vector<UprightCorrespondence> correspondences;
  std::vector<std::size_t> featureIndices;
};

}  // namespace

std::unique_ptr<StereoUpright2pRansac> StereoUpright2pRansac::create(const Parameters &parameters) {
  return std::make_unique<StereoUpright2pRansacImplementation>(parameters);
}

}  // namespace tracker
