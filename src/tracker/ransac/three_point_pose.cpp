#include "tracker/ransac/three_point_pose.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

namespace tracker {
namespace {

// The three point pairs, in the order of the side arrays below.
constexpr int PAIRS[3][2] = {{0, 1}, {0, 2}, {1, 2}};

// The triangle as the equations of the depths see it: for pair k = (i, j),
// depth_i^2 + depth_j^2 - 2 cosines[k] depth_i depth_j = squaredSides[k].
struct DepthEquations {
  double cosines[3];
  double squaredSides[3];

  Eigen::Vector3d residuals(const Eigen::Vector3d &depths) const {
    Eigen::Vector3d r;
    for (int k = 0; k < 3; ++k) {
      const double di = depths(PAIRS[k][0]), dj = depths(PAIRS[k][1]);
      r(k) = di * di + dj * dj - 2.0 * cosines[k] * di * dj - squaredSides[k];
    }
    return r;
  }

  Eigen::Matrix3d jacobian(const Eigen::Vector3d &depths) const {
    Eigen::Matrix3d J = Eigen::Matrix3d::Zero();
    for (int k = 0; k < 3; ++k) {
      const int i = PAIRS[k][0], j = PAIRS[k][1];
      J(k, i) = 2.0 * (depths(i) - cosines[k] * depths(j));
      J(k, j) = 2.0 * (depths(j) - cosines[k] * depths(i));
    }
    return J;
  }

  // The quadratic form of pair k: depths^T form depths = |depth_i ray_i - depth_j ray_j|^2.
  Eigen::Matrix3d pairForm(int k) const {
    const int i = PAIRS[k][0], j = PAIRS[k][1];
    Eigen::Matrix3d form = Eigen::Matrix3d::Zero();
    form(i, i) = form(j, j) = 1.0;
    form(i, j) = form(j, i) = -cosines[k];
    return form;
  }
};

// A real root of x^3 + a x^2 + b x + c (Cardano, or the largest of three real roots by the
// trigonometric form), polished by Newton's method.
double realRootOfMonicCubic(double a, double b, double c) {
  const double thirdP = (b - a * a / 3.0) / 3.0;
  const double halfQ = (2.0 * a * a * a / 27.0 - a * b / 3.0 + c) / 2.0;
  const double discriminant = halfQ * halfQ + thirdP * thirdP * thirdP;
  double t = 0.0;
  if (discriminant > 0.0) {
    // The sign choice avoids cancellation in -q/2 -+ sqrt(discriminant).
    const double u = std::cbrt(-halfQ - std::copysign(std::sqrt(discriminant), halfQ));
    if (u != 0.0) t = u - thirdP / u;
  } else if (thirdP < 0.0) {
    const double r = std::sqrt(-thirdP);
    t = 2.0 * r * std::cos(std::acos(std::clamp(-halfQ / (r * r * r), -1.0, 1.0)) / 3.0);
  }
  double x = t - a / 3.0;
  for (int i = 0; i < 2; ++i) {
    const double slope = (3.0 * x + 2.0 * a) * x + b;
    if (slope == 0.0) break;
    x -= (((x + a) * x + b) * x + c) / slope;
  }
  return x;
}

// adj(A) for a 3x3 matrix: its columns are cross products of the rows of A.
Eigen::Matrix3d adjugate(const Eigen::Matrix3d &A) {
  Eigen::Matrix3d adj;
  adj.col(0) = A.row(1).cross(A.row(2)).transpose();
  adj.col(1) = A.row(2).cross(A.row(0)).transpose();
  adj.col(2) = A.row(0).cross(A.row(1)).transpose();
  return adj;
}

// A singular member of the pencil of two conics, and one of the two conics that is not close to
// it, so that the member's lines meet it at well separated points.
struct SingularMember {
  Eigen::Matrix3d member;
  Eigen::Matrix3d partner;
};

// det(mu C1 + nu C2) = c0 mu^3 + c1 mu^2 nu + c2 mu nu^2 + c3 nu^3. The cubic is solved in
// whichever of gamma = nu / mu and delta = mu / nu has the larger leading coefficient.
SingularMember singularPencilMember(const Eigen::Matrix3d &C1, const Eigen::Matrix3d &C2) {
  const double c0 = C1.determinant();
  const double c1 = (adjugate(C1) * C2).trace();
  const double c2 = (adjugate(C2) * C1).trace();
  const double c3 = C2.determinant();
  if (std::abs(c3) >= std::abs(c0)) {
    if (c3 == 0.0) return {C1, C2};
    const double gamma = realRootOfMonicCubic(c2 / c3, c1 / c3, c0 / c3);
    return {C1 + gamma * C2, std::abs(gamma) >= 1.0 ? C1 : C2};
  }
  const double delta = realRootOfMonicCubic(c1 / c0, c2 / c0, c3 / c0);
  return {delta * C1 + C2, std::abs(delta) >= 1.0 ? C2 : C1};
}

// Directions (alpha, beta) with A alpha^2 + 2 B alpha beta + C beta^2 = 0; returns their number.
int nullDirectionsOfBinaryQuadratic(double A, double B, double C, Eigen::Vector2d directions[2]) {
  const double discriminant = B * B - A * C;
  if (!(discriminant >= 0.0)) return 0;
  // The roots alpha/beta are q/A and C/q, with q chosen against cancellation.
  const double q = -(B + std::copysign(std::sqrt(discriminant), B));
  int count = 0;
  for (const Eigen::Vector2d &direction : {Eigen::Vector2d(q, A), Eigen::Vector2d(C, q)}) {
    if (direction.squaredNorm() > 0.0) directions[count++] = direction;
    if (discriminant == 0.0) break;
  }
  return count;
}

// One Newton step on the three depth equations, kept if it reduces the residual: it takes the
// worst pose error over wide and narrow fields of view from about 1e-11 to 1e-12.
Eigen::Vector3d refinedDepths(const DepthEquations &equations, const Eigen::Vector3d &depths) {
  const Eigen::Vector3d residuals = equations.residuals(depths);
  const Eigen::Vector3d candidate = depths - equations.jacobian(depths).inverse() * residuals;
  const bool better = equations.residuals(candidate).squaredNorm() < residuals.squaredNorm();
  return better ? candidate : depths;
}

// The positive depths of the points of the depth plane along a direction, scaled to fit the
// sum of the three equations; false when they are not all positive.
bool scaleToPositiveDepths(const DepthEquations &equations, const Eigen::Vector3d &direction,
                           Eigen::Vector3d *depths) {
  const Eigen::Matrix3d sumForm =
      equations.pairForm(0) + equations.pairForm(1) + equations.pairForm(2);
  const double sumOfSquaredSides =
      equations.squaredSides[0] + equations.squaredSides[1] + equations.squaredSides[2];
  const double scale = std::sqrt(sumOfSquaredSides / direction.dot(sumForm * direction));
  *depths = std::copysign(scale, direction(0)) * direction;
  return depths->minCoeff() > 0.0 && depths->allFinite();
}

// The depth vectors with all depths positive on the intersection of the two conics
// depths^T C1 depths = 0 and depths^T C2 depths = 0. Returns their number.
int positiveDepthsOnTwoConics(const DepthEquations &equations, const Eigen::Matrix3d &C1,
                              const Eigen::Matrix3d &C2,
                              Eigen::Vector3d depths[MAX_THREE_POINT_POSES]) {
  const SingularMember pencil = singularPencilMember(C1, C2);
  // The closed-form decomposition is faster than the iterative one; the Newton step on the depths
  // makes up for its lower accuracy.
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen;
  eigen.computeDirect(pencil.member);
  // Order the eigenvalues by magnitude: the smallest belongs to the null space.
  int order[3] = {0, 1, 2};
  std::sort(order, order + 3, [&](int a, int b) {
    return std::abs(eigen.eigenvalues()(a)) < std::abs(eigen.eigenvalues()(b));
  });
  const double largest = eigen.eigenvalues()(order[2]), middle = eigen.eigenvalues()(order[1]);
  // sigma_l (u_l . d)^2 + sigma_m (u_m . d)^2 = 0: two real planes only for opposite signs.
  if (!(largest != 0.0) || middle * largest > 0.0) return 0;
  const double slope = std::sqrt(-middle / largest);
  const Eigen::Vector3d nullVector = eigen.eigenvectors().col(order[0]);
  const Eigen::Vector3d largestVector = eigen.eigenvectors().col(order[2]);
  const Eigen::Vector3d middleVector = eigen.eigenvectors().col(order[1]);

  int count = 0;
  for (double sign : {1.0, -1.0}) {
    // The plane (u_l - sign slope u_m) . d = 0 is spanned by the null vector and inPlane.
    const Eigen::Vector3d inPlane = middleVector + sign * slope * largestVector;
    Eigen::Vector2d directions[2];
    const int directionCount = nullDirectionsOfBinaryQuadratic(
        nullVector.dot(pencil.partner * nullVector), nullVector.dot(pencil.partner * inPlane),
        inPlane.dot(pencil.partner * inPlane), directions);
    for (int i = 0; i < directionCount; ++i) {
      const Eigen::Vector3d direction = directions[i](0) * nullVector + directions[i](1) * inPlane;
      Eigen::Vector3d candidate;
      if (scaleToPositiveDepths(equations, direction, &candidate)) {
        depths[count++] = refinedDepths(equations, candidate);
      }
    }
    if (slope == 0.0) break;
  }
  return count;
}

// An orthonormal frame of a triangle: first axis along the first side, third along the normal.
// False for a triangle without area.
bool triangleFrame(const Eigen::Vector3d &p0, const Eigen::Vector3d &p1, const Eigen::Vector3d &p2,
                   Eigen::Matrix3d *frame) {
  const Eigen::Vector3d side = p1 - p0;
  const Eigen::Vector3d normal = side.cross(p2 - p0);
  if (!(normal.squaredNorm() > 0.0) || !normal.allFinite()) return false;
  frame->col(0) = side.normalized();
  frame->col(2) = normal.normalized();
  frame->col(1) = frame->col(2).cross(frame->col(0));
  return true;
}

// The pose that moves the world triangle onto the camera points depth_i * unitRay_i; false when
// the camera points have no area or the pose is not finite.
bool poseFromDepths(const Eigen::Vector3d worldPoints[3], const Eigen::Matrix3d &worldFrame,
                    const Eigen::Vector3d unitRays[3], const Eigen::Vector3d &depths,
                    Eigen::Matrix3d *rotation, Eigen::Vector3d *position) {
  Eigen::Vector3d cameraPoints[3];
  for (int i = 0; i < 3; ++i) cameraPoints[i] = depths(i) * unitRays[i];
  Eigen::Matrix3d cameraFrame;
  if (!triangleFrame(cameraPoints[0], cameraPoints[1], cameraPoints[2], &cameraFrame)) return false;
  *rotation = cameraFrame * worldFrame.transpose();
  // Matching the centroids spreads the rounding over the three points.
  const Eigen::Vector3d worldCentroid = (worldPoints[0] + worldPoints[1] + worldPoints[2]) / 3.0;
  const Eigen::Vector3d cameraCentroid =
      (cameraPoints[0] + cameraPoints[1] + cameraPoints[2]) / 3.0;
  *position = worldCentroid - rotation->transpose() * cameraCentroid;
  return rotation->allFinite() && position->allFinite();
}

}  // namespace

int threePointPoses(const Eigen::Vector3d worldPoints[3], const Eigen::Vector3d rays[3],
                    Eigen::Matrix3d rotations[MAX_THREE_POINT_POSES],
                    Eigen::Vector3d positions[MAX_THREE_POINT_POSES]) {
  for (int i = 0; i < 3; ++i) {
    if (!worldPoints[i].allFinite() || !rays[i].allFinite() || rays[i].isZero(0.0)) return 0;
  }
  Eigen::Matrix3d worldFrame;
  if (!triangleFrame(worldPoints[0], worldPoints[1], worldPoints[2], &worldFrame)) return 0;
  Eigen::Vector3d units[3];
  for (int i = 0; i < 3; ++i) units[i] = rays[i].normalized();
  DepthEquations equations;
  for (int k = 0; k < 3; ++k) {
    const int i = PAIRS[k][0], j = PAIRS[k][1];
    equations.cosines[k] = units[i].dot(units[j]);
    equations.squaredSides[k] = (worldPoints[i] - worldPoints[j]).squaredNorm();
  }

  // Eliminating the scale pairwise against the last pair leaves two homogeneous conics.
  const double *sides = equations.squaredSides;
  const Eigen::Matrix3d C1 = sides[2] * equations.pairForm(0) - sides[0] * equations.pairForm(2);
  const Eigen::Matrix3d C2 = sides[2] * equations.pairForm(1) - sides[1] * equations.pairForm(2);
  Eigen::Vector3d depths[MAX_THREE_POINT_POSES];
  const int depthCount = positiveDepthsOnTwoConics(equations, C1, C2, depths);

  int count = 0;
  for (int s = 0; s < depthCount; ++s) {
    if (poseFromDepths(worldPoints, worldFrame, units, depths[s], &rotations[count],
                       &positions[count])) {
      ++count;
    }
  }
  return count;
}

}  // namespace tracker
