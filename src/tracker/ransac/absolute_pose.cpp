/*
 * Estimates a calibrated camera's pose from 3-D points and the features where they were seen. The
 * minimal solver turns three correspondences into a few candidate poses, the reprojection error
 * scores them, and an adapter class hands both to the generic RANSAC loop. Refinement is a
 * separate step which the caller runs on the inliers afterwards, as RANSAC here does not call it.
 * All of it shares one convention: camera coordinates are rotation * (X - position), and features
 * are x/z, y/z.
 */
#include "tracker/ransac/absolute_pose.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Geometry>
#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "util/statistics.hpp"

namespace tracker {
namespace {

// Adapter without state of its own: it gives the RANSAC loop the three-point solver for hypotheses
// and the squared reprojection error for scoring.
class AbsolutePoseEstimator : public Estimator<FeatureCorrespondence2D3D, CalibratedAbsolutePose> {
 public:
  std::size_t SampleSize() const override { return 3; }

  // Appends to `models` without clearing it. It returns false when the sample has no solution, for
  // example when its world points are collinear.
  bool EstimateModel(const std::vector<FeatureCorrespondence2D3D> &sample,
                     std::vector<CalibratedAbsolutePose> *models) const override {
    ThreePointPoses poses;
    const int count = absolutePosesFromThreePoints(sample[0], sample[1], sample[2], &poses);
    models->insert(models->end(), poses.begin(), poses.begin() + count);
    return count > 0;
  }

  double Error(const FeatureCorrespondence2D3D &datum,
               const CalibratedAbsolutePose &pose) const override {
    return squaredReprojectionError(datum, pose);
  }
};

}  // namespace

// The features become rays with z = 1, not unit length. Entries of `poses` from the returned count
// onwards are left as they were.
int absolutePosesFromThreePoints(const FeatureCorrespondence2D3D &first,
                                 const FeatureCorrespondence2D3D &second,
                                 const FeatureCorrespondence2D3D &third, ThreePointPoses *poses) {
  const Eigen::Vector3d worldPoints[3] = {first.worldPoint, second.worldPoint, third.worldPoint};
  const Eigen::Vector3d rays[3] = {first.feature.homogeneous(), second.feature.homogeneous(),
                                   third.feature.homogeneous()};
  Eigen::Matrix3d rotations[MAX_THREE_POINT_POSES];
  Eigen::Vector3d positions[MAX_THREE_POINT_POSES];
  const int count = threePointPoses(worldPoints, rays, rotations, positions);
  for (int i = 0; i < count; ++i) {
    (*poses)[i].rotation = rotations[i];
    (*poses)[i].position = positions[i];
  }
  return count;
}

// Copies only the filled part of the fixed array, so the vector's size is the number of solutions.
std::vector<CalibratedAbsolutePose> absolutePosesFromThreePoints(
    const FeatureCorrespondence2D3D &first, const FeatureCorrespondence2D3D &second,
    const FeatureCorrespondence2D3D &third) {
  ThreePointPoses poses;
  const int count = absolutePosesFromThreePoints(first, second, third, &poses);
  return {poses.begin(), poses.begin() + count};
}

// A point with camera coordinates (1, 2, 4) projects to (0.25, 0.5); against the feature (0.25,
// 0.4) the error is 0.01.
double squaredReprojectionError(const FeatureCorrespondence2D3D &correspondence,
                                const CalibratedAbsolutePose &pose) {
  const Eigen::Vector3d p = pose.rotation * (correspondence.worldPoint - pose.position);
  // The negated test also catches NaN. Infinity keeps such a point from passing any finite inlier
  // threshold.
  if (!(p.z() > 0.0)) return std::numeric_limits<double>::infinity();
  return (p.head<2>() / p.z() - correspondence.feature).squaredNorm();
}

// Each step makes two passes over the same points: the first finds the median residual that sets
// the weighting scale, the second builds and solves the weighted normal equations. The number of
// steps is fixed, with no convergence test, so the starting pose should already be close.
CalibratedAbsolutePose refinePose(const std::vector<FeatureCorrespondence2D3D> &correspondences,
                                  const std::vector<std::size_t> &indices,
                                  const CalibratedAbsolutePose &pose) {
  constexpr int STEPS = 3;
  // Enough to fix the pose to a small fraction of the features' noise; more cost time.
  constexpr std::size_t MAX_POINTS = 64;
  // Residuals beyond this many times the median weigh less and less (Cauchy), so that the few
  // wrong points a RANSAC threshold lets through cannot pull the pose.
  constexpr double SCALE_FACTOR = 2.0;
  if (indices.size() < 3) return pose;
  // Rounded up so that no more than MAX_POINTS are visited: 64 indices give stride 1, while 65
  // give stride 2 and 33 points. residualNorms relies on this bound.
  const std::size_t stride = (indices.size() + MAX_POINTS - 1) / MAX_POINTS;
  CalibratedAbsolutePose refined = pose;
  // The stride takes at most MAX_POINTS of the indexed correspondences.
  std::array<double, MAX_POINTS> residualNorms;
  for (int step = 0; step < STEPS; ++step) {
    std::size_t count = 0;
    for (std::size_t k = 0; k < indices.size(); k += stride) {
      const FeatureCorrespondence2D3D &c = correspondences.at(indices[k]);
      const Eigen::Vector3d p = refined.rotation * (c.worldPoint - refined.position);
      if (p.z() > 0.0) residualNorms[count++] = (p.head<2>() / p.z() - c.feature).norm();
    }
    // Three points give six equations, the least that can fix the six unknowns of a pose.
    if (count < 3) return refined;
    const double scale =
        SCALE_FACTOR * util::medianInPlace(residualNorms.data(), residualNorms.data() + count);
    // Steps d = (rotation, position): rotation <- exp([d_r]x) rotation, position <- position + d_p.
    // With p = rotation (X - position) = z (u, v, 1), the residual (u, v) - feature moves by
    // (-uv, 1 + u^2, -v) d_r - (row 0 - u row 2 of rotation) d_p / z, and v likewise.
    const Eigen::Matrix3d &R = refined.rotation;
    Eigen::Matrix<double, 6, 6> normal = Eigen::Matrix<double, 6, 6>::Zero();
    Eigen::Matrix<double, 6, 1> gradient = Eigen::Matrix<double, 6, 1>::Zero();
    for (std::size_t k = 0; k < indices.size(); k += stride) {
      const FeatureCorrespondence2D3D &c = correspondences.at(indices[k]);
      const Eigen::Vector3d p = R * (c.worldPoint - refined.position);
      // Skips the same points as the first pass, so the scale and the equations rest on the same
      // set.
      if (!(p.z() > 0.0)) continue;
      const double inverseZ = 1.0 / p.z(), u = p.x() * inverseZ, v = p.y() * inverseZ;
      const Eigen::Vector2d residual(u - c.feature.x(), v - c.feature.y());
      Eigen::Matrix<double, 6, 2> jacobianT;
      jacobianT.col(0) << -u * v, 1.0 + u * u, -v,
          -inverseZ * (R.row(0) - u * R.row(2)).transpose();
      jacobianT.col(1) << -(1.0 + v * v), u * v, u,
          -inverseZ * (R.row(1) - v * R.row(2)).transpose();
      // With a median of 0.001 the scale is 0.002: a residual of 0.002 weighs 0.5 and one of 0.006
      // only 0.1. A zero scale, when at least half the residuals vanish, would divide by zero, so
      // all weights are then 1.
      const double weight =
          scale > 0.0 ? 1.0 / (1.0 + residual.squaredNorm() / (scale * scale)) : 1.0;
      normal.noalias() += jacobianT * (weight * jacobianT.transpose());
      gradient.noalias() += jacobianT * (weight * residual);
    }
    const Eigen::LDLT<Eigen::Matrix<double, 6, 6>> solver(normal);
    if (solver.info() != Eigen::Success) return refined;
    const Eigen::Matrix<double, 6, 1> d = -solver.solve(gradient);
    // Checked before the pose is touched, so a failed solve returns the pose of the previous step
    // whole.
    if (!d.allFinite()) return refined;
    const double angle = d.head<3>().norm();
    // A zero rotation step has no axis, and dividing by its angle would put NaN into the rotation.
    if (angle > 0.0) {
      // The step multiplies from the left, matching the Jacobian's derivation. A true rotation
      // matrix is used rather than I + [d_r]x, so the result stays orthonormal up to rounding.
      refined.rotation =
          Eigen::AngleAxisd(angle, d.head<3>() / angle).toRotationMatrix() * refined.rotation;
    }
    refined.position += d.tail<3>();
  }
  return refined;
}

bool estimateCalibratedAbsolutePose(const RansacParameters &parameters,
                                    const std::vector<FeatureCorrespondence2D3D> &correspondences,
                                    CalibratedAbsolutePose *pose, RansacSummary *summary) {
  return estimateWithRansac(parameters, AbsolutePoseEstimator(), correspondences, pose, summary);
}

}  // namespace tracker
