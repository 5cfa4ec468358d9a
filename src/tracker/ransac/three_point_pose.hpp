#ifndef QUILVANE_TRACKER_RANSAC_THREE_POINT_POSE_HPP
#define QUILVANE_TRACKER_RANSAC_THREE_POINT_POSE_HPP

#include <Eigen/Core>

namespace tracker {

// Three points fix a calibrated camera up to at most this many poses.
constexpr int MAX_THREE_POINT_POSES = 4;

// Camera poses (rotation R, position c) with R (worldPoint_i - c) = depth_i * ray_i and every
// depth_i > 0, from three points and their image rays (any non-zero length). Writes the
// solutions to the first entries of the two arrays and returns their number (0 to 4). Poses
// that would put a point behind the camera are left out, and so are all poses of a sample with
// coincident or collinear world points, or with non-finite values.
//
// The depths solve |depth_i ray_i - depth_j ray_j|^2 = |worldPoint_i - worldPoint_j|^2 for the
// three pairs: two conics in the depths. A singular member of their pencil, found from a cubic,
// splits into two lines (eigen-decomposition); each line meets the conics in at most two points.
// A Newton step on the three equations then brings the depths to rounding accuracy.
int threePointPoses(const Eigen::Vector3d worldPoints[3], const Eigen::Vector3d rays[3],
                    Eigen::Matrix3d rotations[MAX_THREE_POINT_POSES],
                    Eigen::Vector3d positions[MAX_THREE_POINT_POSES]);

}  // namespace tracker

#endif
