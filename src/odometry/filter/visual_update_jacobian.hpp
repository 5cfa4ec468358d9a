#ifndef QUILVANE_ODOMETRY_FILTER_VISUAL_UPDATE_JACOBIAN_HPP
#define QUILVANE_ODOMETRY_FILTER_VISUAL_UPDATE_JACOBIAN_HPP

#include <vector>

#include <Eigen/Core>

#include "odometry/filter/camera_poses.hpp"
#include "odometry/filter/factored_jacobian.hpp"

namespace odometry {

struct TriangulationOutput;

// The predicted normalised observations of one track and their Jacobian by the filter state.
// Holds only the caller's buffers and plain values; fill it and call compute.
struct VisualJacobian {
  static constexpr int SUCCESS = 0;
  static constexpr int ZERO_DEPTH = 1;      // also a depth that is not a number
  static constexpr int NEGATIVE_DEPTH = 2;

  // The world point, and its derivatives by the pose of every frame (one entry per frame of
  // `frames`, camera-1 records already added to their frame) and by the time shift; no
  // derivatives for a landmark.
  const TriangulationOutput *triangulation = nullptr;
  // Per record, the rate of change of its normalised observation per second.
  const std::vector<Eigen::Vector2d> *velocities = nullptr;
  const PoseObservations *poseObservations = nullptr;
  // The track's frame indices; record i belongs to frame frames[i mod n].
  const std::vector<int> *frames = nullptr;
  int stateDimension = 0;
  // Only the leading state columns the track touches: up to its oldest frame, or its landmark.
  bool compactColumns = false;
  // First state entry of the track's landmark, or -1.
  int landmarkStateIndex = -1;
  bool estimateTimeShift = false;

  // Sizes H to 2 rows per record and h to 2 entries per record, zero-filled, and fills them
  // record by record. Stops at the first record in whose camera the point has a zero, negative
  // or undefined depth, returning ZERO_DEPTH or NEGATIVE_DEPTH; the rows of that record and of
  // the later ones stay zero. std::invalid_argument when the lists do not fit each other or
  // the state. With `factors`, also H's factored form (filled as far as H is).
  int compute(Eigen::MatrixXd &H, Eigen::VectorXd &h, FactoredJacobian *factors = nullptr) const;

 private:
  int columnCount() const;
  void startFactors(FactoredJacobian &factors, int columns) const;
};

}  // namespace odometry

#endif
