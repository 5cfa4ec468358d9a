#ifndef QUILVANE_TRACKER_RANSAC_ABSOLUTE_POSE_HPP
#define QUILVANE_TRACKER_RANSAC_ABSOLUTE_POSE_HPP

#include <Eigen/Core>
#include <array>
#include <vector>

#include "tracker/ransac/ransac.hpp"
#include "tracker/ransac/three_point_pose.hpp"

namespace tracker {

// A calibrated camera observation of a known 3-D point.
struct FeatureCorrespondence2D3D {
  Eigen::Vector2d feature;     // normalised image coordinates (x/z, y/z)
  Eigen::Vector3d worldPoint;  // the point in the frame the pose is relative to
};

// A point X of the world frame has camera coordinates rotation * (X - position).
struct CalibratedAbsolutePose {
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
};

using ThreePointPoses = std::array<CalibratedAbsolutePose, MAX_THREE_POINT_POSES>;

// The poses (up to four) that project three world points exactly onto their features with all
// three points in front of the camera (see threePointPoses). None for non-finite input or
// coincident or collinear world points.
std::vector<CalibratedAbsolutePose> absolutePosesFromThreePoints(
    const FeatureCorrespondence2D3D &first, const FeatureCorrespondence2D3D &second,
    const FeatureCorrespondence2D3D &third);

// The same poses written to the first entries of `poses`, without allocating; returns their
// number.
int absolutePosesFromThreePoints(const FeatureCorrespondence2D3D &first,
                                 const FeatureCorrespondence2D3D &second,
                                 const FeatureCorrespondence2D3D &third, ThreePointPoses *poses);

// Squared reprojection error in normalised image units; infinite for a point that is not in
// front of the camera.
double squaredReprojectionError(const FeatureCorrespondence2D3D &correspondence,
                                const CalibratedAbsolutePose &pose);

// The pose refined on the indexed correspondences (at most 64 of them, evenly taken) by
// Gauss-Newton steps on their reprojection errors, errors beyond twice the median weighed down
// (Cauchy): a three-point sample fixes the pose only as well as its three features, many inliers
// fix it far better. The pose itself when fewer than three are indexed; the last good step's
// pose when a step fails.
CalibratedAbsolutePose refinePose(const std::vector<FeatureCorrespondence2D3D> &correspondences,
                                  const std::vector<std::size_t> &indices,
                                  const CalibratedAbsolutePose &pose);

// RANSAC over three-point samples (semantics in ransac.hpp). On success the pose and the
// summary's inlier list (indices into the correspondences) are written.
bool estimateCalibratedAbsolutePose(const RansacParameters &parameters,
                                    const std::vector<FeatureCorrespondence2D3D> &correspondences,
                                    CalibratedAbsolutePose *pose, RansacSummary *summary);

}  // namespace tracker

#endif
