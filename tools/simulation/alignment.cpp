/*
 * Fits an estimated trajectory to the true one with a turn about z and a shift, then measures the
 * error that remains. Positions are paired by index; the yaw comes from the centred horizontal
 * coordinates, and the translation is derived from that yaw, so it has to come second.
 * positionErrorsAfterAlignment runs the fit first and relies on its length check before it indexes
 * both lists.
 */
#include "tools/simulation/alignment.hpp"

#include <cmath>
#include <stdexcept>

#include <Eigen/Geometry>

#include "util/geometry.hpp"

namespace simulation {
namespace {

Eigen::Matrix3d yawRotation(double yaw) {
  return Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
}

// Divides by the number of positions, so the caller must rule out an empty list first.
Eigen::Vector3d centroid(const Positions &positions) {
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  for (const Eigen::Vector3d &p : positions) sum += p;
  return sum / static_cast<double>(positions.size());
}

}  // namespace

Eigen::Vector3d YawAlignment::apply(const Eigen::Vector3d &estimated) const {
  return yawRotation(yaw) * estimated + translation;
}

double YawAlignment::headingError(const Eigen::Vector4d &estimatedOrientation,
                                  const Eigen::Vector4d &trueOrientation) const {
  // IMU-to-world rotations: the transposes of the orientations' rotations.
  const Eigen::Matrix3d estimated =
      yawRotation(yaw) * util::quaternionToRotationMatrix(estimatedOrientation.normalized()).transpose();
  const Eigen::Matrix3d truth =
      util::quaternionToRotationMatrix(trueOrientation.normalized()).transpose();
  // The error rotation in the world frame, and its heading.
  const Eigen::Matrix3d error = estimated * truth.transpose();
  // For a turn by a about z the two arguments are 2 sin a and 2 cos a, and atan2 cancels the
  // common factor: 0.1 rad gives about 0.1997 and 1.9900.
  return std::atan2(error(1, 0) - error(0, 1), error(0, 0) + error(1, 1));
}

YawAlignment alignPositionAndYaw(const Positions &estimated, const Positions &truth) {
  if (estimated.empty() || estimated.size() != truth.size()) {
    throw std::invalid_argument("alignment needs two equally long, non-empty position lists");
  }
  const Eigen::Vector3d estimatedCentre = centroid(estimated), trueCentre = centroid(truth);
  // Maximise sum g' . Rz(yaw) e' over the centred pairs: yaw = atan2(sum of cross, sum of dot).
  double cross = 0, dot = 0;
  for (size_t i = 0; i < estimated.size(); ++i) {
    const Eigen::Vector3d e = estimated[i] - estimatedCentre, g = truth[i] - trueCentre;
    // With e = (1, 0) and g = (0, 1), cross is 1 and dot is 0, which gives a yaw of pi/2. Heights
    // play no part, because a turn about z leaves them unchanged.
    cross += e.x() * g.y() - e.y() * g.x();
    dot += e.x() * g.x() + e.y() * g.y();
  }
  YawAlignment alignment;
  alignment.yaw = (cross == 0 && dot == 0) ? 0.0 : std::atan2(cross, dot);
  // Carries the estimated centroid exactly onto the true one; the height offset between the
  // trajectories is absorbed here too.
  alignment.translation = trueCentre - yawRotation(alignment.yaw) * estimatedCentre;
  return alignment;
}

PositionErrors positionErrorsAfterAlignment(const Positions &estimated, const Positions &truth) {
  PositionErrors errors;
  errors.alignment = alignPositionAndYaw(estimated, truth);
  double sumOfSquares = 0;
  for (size_t i = 0; i < estimated.size(); ++i) {
    const double error = (errors.alignment.apply(estimated[i]) - truth[i]).norm();
    sumOfSquares += error * error;
    errors.max = std::max(errors.max, error);
    // Overwritten on each pass, so the last pair's error is what stays.
    errors.final = error;
  }
  errors.rms = std::sqrt(sumOfSquares / static_cast<double>(estimated.size()));
  return errors;
}

double distanceTravelled(const Positions &positions) {
  double distance = 0;
  // Starts at the second position, so an empty list or a single position gives 0.
  for (size_t i = 1; i < positions.size(); ++i) distance += (positions[i] - positions[i - 1]).norm();
  return distance;
}

}  // namespace simulation
