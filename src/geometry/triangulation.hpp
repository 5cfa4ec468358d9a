#ifndef QUILVANE_GEOMETRY_TRIANGULATION_HPP
#define QUILVANE_GEOMETRY_TRIANGULATION_HPP

#include <Eigen/Core>

namespace odometry {

// Intersects the viewing rays of one feature seen by two cameras A and B.
//
// a, b: normalised image coordinates (x/z, y/z) in camera A and camera B.
// secondToFirst: pose of camera B in camera A (column-major 4x4): a point with B coordinates X
//   has A coordinates R X + t; the bottom row is not read.
// out: written only on success, the point in camera A in inverse-depth form (x/z, y/z, 1/z).
// covariance: when not null and the call succeeds, the covariance of out for unit variance on
//   each of the four input coordinates (scale by s^2 for a noise variance s^2).
//
// The point is the midpoint of the closest approach of the two rays, weighted so that the point
// on the ray with the larger depth gets the smaller weight. Returns false, writing nothing, when
// the closest approach needs a negative depth on either ray, and when the result is not finite
// (parallel rays, zero baseline, a point on camera A's image plane, non-finite input).
bool triangulateTwoRays(const Eigen::Vector2d &a, const Eigen::Vector2d &b,
                        const Eigen::Matrix4d &secondToFirst, Eigen::Vector3d &out,
                        Eigen::Matrix3d *covariance = nullptr);

// Moves a point given in inverse-depth form (x/z, y/z, 1/z) along its viewing ray to `distance`
// from the camera: (x/z, y/z) stay and 1/z becomes 1/z' with z' = distance z / |(x, y, z)|.
void moveAlongRayToDistance(Eigen::Vector3d &inverseDepth, double distance);

}  // namespace odometry

#endif
