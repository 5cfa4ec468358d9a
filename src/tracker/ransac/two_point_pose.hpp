#ifndef QUILVANE_TRACKER_RANSAC_TWO_POINT_POSE_HPP
#define QUILVANE_TRACKER_RANSAC_TWO_POINT_POSE_HPP

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace tracker {

// Poses (R, t) with R a rotation about the known axis such that each image ray is parallel to
// R * modelPoint + t, from two correspondences. The rays need not have unit length, nor point
// forward: a solution may put a point behind the camera. Writes the solutions to the first
// entries of the two arrays and returns their number (0 to 2; 0 for parallel rays and when the
// two points leave the angle undetermined).
//
// The two rays span the plane in which R (modelPoint1 - modelPoint2) must lie, which gives
// a cos(theta) + b sin(theta) + c = 0 for the angle theta; t then follows by least squares from
// ray_i x (R modelPoint_i + t) = 0.
int twoPointPosePartialRotation(const Eigen::Vector3d &axis, const Eigen::Vector3d &modelPoint1,
                                const Eigen::Vector3d &modelPoint2,
                                const Eigen::Vector3d &imageRay1, const Eigen::Vector3d &imageRay2,
                                Eigen::Quaterniond rotations[2], Eigen::Vector3d translations[2]);

}  // namespace tracker

#endif
