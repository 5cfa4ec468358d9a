#ifndef QUILVANE_TRACKER_RANSAC_RELATIVE_POSE_HPP
#define QUILVANE_TRACKER_RANSAC_RELATIVE_POSE_HPP

#include <Eigen/Core>
#include <vector>

#include "tracker/ransac/ransac.hpp"

namespace tracker {

// One feature seen in two views, in normalised image coordinates (x/z, y/z).
struct FeatureCorrespondence {
  Eigen::Vector2d feature1;
  Eigen::Vector2d feature2;
};

// Motion between two calibrated views. A point X1 of the first camera has second-camera
// coordinates rotation * (X1 - position); position, the second camera's centre in the first
// camera, has unit length (the scale is unobservable). The essential matrix is [t]x rotation with
// t = -rotation * position, so that x2^T E x1 = 0 for homogeneous features x1, x2.
struct RelativePose {
  Eigen::Matrix3d essentialMatrix = Eigen::Matrix3d::Zero();
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
};

// The essential matrices (up to ten) of five correspondences.
std::vector<Eigen::Matrix3d> essentialMatricesFromFivePoints(
    const std::vector<FeatureCorrespondence> &fivePoints);

// Of the four motions an essential matrix allows, the one that puts the most correspondences in
// front of both cameras (the earliest on ties). False when it puts none there.
bool poseFromEssentialMatrix(const Eigen::Matrix3d &essentialMatrix,
                             const std::vector<FeatureCorrespondence> &correspondences,
                             Eigen::Matrix3d &rotation, Eigen::Vector3d &position);

// Squared Sampson distance of a correspondence to the epipolar geometry, in normalised units;
// not finite when the epipolar lines vanish.
double squaredSampsonError(const Eigen::Matrix3d &essentialMatrix,
                           const FeatureCorrespondence &correspondence);

// RANSAC over five-point samples (semantics in ransac.hpp); each essential matrix of a sample is
// decomposed with the sample's correspondences. On success the pose and the summary's inlier
// list (indices into the correspondences) are written.
bool estimateRelativePose(const RansacParameters &parameters,
                          const std::vector<FeatureCorrespondence> &correspondences,
                          RelativePose *pose, RansacSummary *summary);

}  // namespace tracker

#endif
