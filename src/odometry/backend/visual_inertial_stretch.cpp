#include "odometry/backend/visual_inertial_stretch.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>
#include <Eigen/LU>

namespace odometry {
namespace {

using Matrix36 = Eigen::Matrix<double, 3, 6>;
using Matrix6 = Eigen::Matrix<double, 6, 6>;
using Vector6 = Eigen::Matrix<double, 6, 1>;
using Matrix23 = Eigen::Matrix<double, 2, 3>;

// A track whose rays are this near parallel (the ratio of its normal matrix's smallest to largest
// eigenvalue) places no point.
constexpr double SMALLEST_RAY_SPREAD = 1e-9;
// Information on the motion whose eigenvalues are further apart than this fixes no motion.
constexpr double SMALLEST_INFORMATION_SPREAD = 1e-12;

// Two unit vectors across the ray, so that a point's distance from it is metric.
Matrix23 across(const Eigen::Vector3d &ray) {
  const Eigen::Vector3d other =
      std::abs(ray.x()) < 0.9 ? Eigen::Vector3d::UnitX() : Eigen::Vector3d::UnitY();
  const Eigen::Vector3d first = ray.cross(other).normalized();
  Matrix23 rows;
  rows.row(0) = first.transpose();
  rows.row(1) = ray.cross(first).transpose();
  return rows;
}

// The camera's centre at time t moves by -t v0 - t^2 g / 2 with the unknowns (v0, g).
Matrix36 motionOf(double t) {
  Matrix36 m;
  m.leftCols<3>() = -t * Eigen::Matrix3d::Identity();
  m.rightCols<3>() = -0.5 * t * t * Eigen::Matrix3d::Identity();
  return m;
}

}  // namespace

VisualInertialStretch::VisualInertialStretch(const Eigen::Matrix3d &cameraToImu,
                                             const Eigen::Vector3d &cameraInImu)
    : cameraToImu(cameraToImu), cameraInImu(cameraInImu) {}

VisualInertialStretch::Pose VisualInertialStretch::carriedTo(double t) const {
  Pose pose = imu;
  const double dt = t - pose.t;
  if (!(dt > 0.0)) return pose;
  const Eigen::Vector3d force = pose.rotation * lastAcceleration;
  pose.shift += pose.velocity * dt + 0.5 * force * dt * dt;
  pose.velocity += force * dt;
  const Eigen::Vector3d turn = lastAngularVelocity * dt;
  if (turn.norm() > 0.0) {
    pose.rotation = pose.rotation * Eigen::AngleAxisd(turn.norm(), turn.normalized());
  }
  pose.t = t;
  return pose;
}

void VisualInertialStretch::addImuSample(double t, const Eigen::Vector3d &angularVelocity,
                                         const Eigen::Vector3d &acceleration) {
  if (!started) {
    started = true;
    startTime = t;
  } else {
    imu = carriedTo(t - startTime);
  }
  lastAngularVelocity = angularVelocity;
  lastAcceleration = acceleration;
}

void VisualInertialStretch::addFrame(double t,
                                     const std::vector<std::pair<int, Eigen::Vector3d>> &rays) {
  if (!started) return;
  const int frame = static_cast<int>(frames.size());
  frames.push_back(carriedTo(t - startTime));
  for (const auto &[track, ray] : rays) observations.push_back({frame, track, ray.normalized()});
}

VisualInertialStretch::Solution VisualInertialStretch::solve() const {
  Solution solution;
  std::map<int, std::vector<int>> byTrack;
  for (int i = 0; i < static_cast<int>(observations.size()); ++i) {
    byTrack[observations[i].track].push_back(i);
  }
  // Each observation's ray, the camera's known centre and the motion's share of it, all in the
  // first sample's frame.
  struct Seen {
    Eigen::Vector3d ray;
    Eigen::Vector3d centre;
    Matrix36 motion;
    Matrix23 across;
  };
  std::vector<std::vector<Seen>> tracks;
  for (const auto &entry : byTrack) {
    if (entry.second.size() < 2) continue;
    std::vector<Seen> &track = tracks.emplace_back();
    for (int i : entry.second) {
      const Pose &pose = frames[observations[i].frame];
      const Eigen::Vector3d ray = pose.rotation * cameraToImu * observations[i].ray;
      track.push_back(
          {ray, pose.shift + pose.rotation * cameraInImu, motionOf(pose.t), odometry::across(ray)});
    }
  }

  // A first guess, linear: the points' distances from the rays, in metres.
  Vector6 x = Vector6::Zero();
  std::vector<Eigen::Vector3d> points(tracks.size(), Eigen::Vector3d::Zero());
  {
    Matrix6 schur = Matrix6::Zero();
    Vector6 right = Vector6::Zero();
    std::vector<std::pair<Eigen::Matrix3d, std::pair<Matrix36, Eigen::Vector3d>>> normals;
    for (const std::vector<Seen> &track : tracks) {
      Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
      Matrix36 coupling = Matrix36::Zero();
      Eigen::Vector3d pointRight = Eigen::Vector3d::Zero();
      Matrix6 motionNormal = Matrix6::Zero();
      Vector6 motionRight = Vector6::Zero();
      for (const Seen &seen : track) {
        const Eigen::Matrix3d projector = seen.across.transpose() * seen.across;
        normal += projector;
        coupling += projector * seen.motion;
        pointRight += projector * seen.centre;
        motionNormal += seen.motion.transpose() * projector * seen.motion;
        motionRight += seen.motion.transpose() * projector * seen.centre;
      }
      normals.push_back({normal, {coupling, pointRight}});
      const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> spread(normal);
      if (!(spread.eigenvalues()(0) > SMALLEST_RAY_SPREAD * spread.eigenvalues()(2))) continue;
      const Eigen::Matrix3d inverse = normal.inverse();
      schur += motionNormal - coupling.transpose() * inverse * coupling;
      right += motionRight - coupling.transpose() * inverse * pointRight;
    }
    const Eigen::LDLT<Matrix6> factor(schur);
    if (factor.info() == Eigen::Success && factor.vectorD().minCoeff() > 0.0)
      x = factor.solve(right);
    for (std::size_t j = 0; j < tracks.size(); ++j) {
      const auto &[normal, rest] = normals[j];
      points[j] = normal.inverse() * (rest.second - rest.first * x);
      const Seen &first = tracks[j].front();
      const Eigen::Vector3d centre = first.centre - first.motion * x;
      // A point behind or at the camera starts 5 m along its first ray.
      if (!points[j].allFinite() || first.ray.dot(points[j] - centre) < 0.1) {
        points[j] = centre + 5.0 * first.ray;
      }
    }
  }

  // Then the rays' angles to the points, as a bundle adjustment of points and motion.
  const auto costOf = [&](const Vector6 &motion, const std::vector<Eigen::Vector3d> &at) {
    double sum = 0.0;
    for (std::size_t j = 0; j < tracks.size(); ++j) {
      for (const Seen &seen : tracks[j]) {
        const Eigen::Vector3d way = at[j] - (seen.centre - seen.motion * motion);
        const double depth = seen.ray.dot(way);
        if (!(depth > 1e-3)) return std::numeric_limits<double>::infinity();
        sum += (seen.across * way / depth).squaredNorm();
      }
    }
    return sum;
  };
  const auto refine = [&](Vector6 &x, std::vector<Eigen::Vector3d> &points, Matrix6 &information,
                          int &rows) {
    double damping = 1e-3;
    double cost = costOf(x, points);
    if (!std::isfinite(cost)) return cost;
    for (int iteration = 0; iteration < 50; ++iteration) {
      Matrix6 motionNormal = Matrix6::Zero();
      Vector6 right = Vector6::Zero();
      std::vector<Eigen::Matrix3d> pp(tracks.size());
      std::vector<Matrix36> px(tracks.size());
      std::vector<Eigen::Vector3d> pr(tracks.size());
      rows = 0;
      for (std::size_t j = 0; j < tracks.size(); ++j) {
        pp[j].setZero();
        px[j].setZero();
        pr[j].setZero();
        for (const Seen &seen : tracks[j]) {
          const Eigen::Vector3d way = points[j] - (seen.centre - seen.motion * x);
          const double depth = seen.ray.dot(way);
          const Eigen::Vector2d r = seen.across * way / depth;
          const Matrix23 byWay = seen.across / depth - r * seen.ray.transpose() / depth;
          const Eigen::Matrix<double, 2, 6> byMotion = byWay * seen.motion;
          pp[j] += byWay.transpose() * byWay;
          px[j] += byWay.transpose() * byMotion;
          pr[j] += byWay.transpose() * r;
          motionNormal += byMotion.transpose() * byMotion;
          right += byMotion.transpose() * r;
          rows += 2;
        }
      }
      information = motionNormal;
      Matrix6 damped = motionNormal;
      damped.diagonal() *= 1.0 + damping;
      Vector6 dampedRight = right;
      std::vector<Eigen::Matrix3d> ppInverse(tracks.size());
      for (std::size_t j = 0; j < tracks.size(); ++j) {
        const Eigen::Matrix3d inverse = pp[j].inverse();
        information -= px[j].transpose() * inverse * px[j];
        Eigen::Matrix3d dampedPoint = pp[j];
        dampedPoint.diagonal() *= 1.0 + damping;
        ppInverse[j] = dampedPoint.inverse();
        damped -= px[j].transpose() * ppInverse[j] * px[j];
        dampedRight -= px[j].transpose() * ppInverse[j] * pr[j];
      }
      const Eigen::LDLT<Matrix6> factor(damped);
      if (factor.info() != Eigen::Success) return std::numeric_limits<double>::infinity();
      const Vector6 step = -factor.solve(dampedRight);
      std::vector<Eigen::Vector3d> tried(tracks.size());
      for (std::size_t j = 0; j < tracks.size(); ++j) {
        tried[j] = points[j] - ppInverse[j] * (pr[j] + px[j] * step);
      }
      const double triedCost = costOf(x + step, tried);
      if (triedCost < cost) {
        x += step;
        points = tried;
        const bool settled = cost - triedCost < 1e-12 * cost;
        cost = triedCost;
        damping = std::max(damping / 10.0, 1e-9);
        if (settled) break;
      } else {
        damping *= 10.0;
        if (damping > 1e6) break;
      }
    }
    return cost;
  };
  // The linear guess may lie in the basin of a collapsed scale: the adjustment starts also from
  // the points at a few distances, the motion fitted to them, and keeps the best fit.
  Matrix6 information = Matrix6::Zero();
  int rows = 0;
  double cost = refine(x, points, information, rows);
  for (double distance : {1.0, 3.0, 10.0, 30.0}) {
    std::vector<Eigen::Vector3d> at(tracks.size());
    Matrix6 normal = Matrix6::Zero();
    Vector6 fit = Vector6::Zero();
    for (std::size_t j = 0; j < tracks.size(); ++j) {
      at[j] = tracks[j].front().centre + distance * tracks[j].front().ray;
      for (const Seen &seen : tracks[j]) {
        const Eigen::Matrix<double, 2, 6> byMotion = seen.across * seen.motion;
        normal += byMotion.transpose() * byMotion;
        fit -= byMotion.transpose() * (seen.across * (at[j] - seen.centre));
      }
    }
    Vector6 start = normal.ldlt().solve(fit);
    Matrix6 startInformation;
    int startRows = 0;
    const double startCost = refine(start, at, startInformation, startRows);
    if (startCost < cost) {
      cost = startCost;
      x = start;
      points = at;
      information = startInformation;
      rows = startRows;
    }
  }
  const int freedom = rows - 3 * static_cast<int>(tracks.size()) - 6;
  if (freedom <= 0 || !std::isfinite(cost)) return solution;

  // The IMU carries the motion past the last frame to its last sample.
  const Pose &last = imu;
  Eigen::Matrix<double, 3, 6> toVelocity;
  toVelocity.leftCols<3>() = Eigen::Matrix3d::Identity();
  toVelocity.rightCols<3>() = last.t * Eigen::Matrix3d::Identity();
  const Eigen::Vector3d velocity = toVelocity * x + last.velocity;
  // Motions that the rays leave free (a steady one's speed) make the information singular: its
  // inverse is then rounding, and no uncertainty is known.
  const Eigen::SelfAdjointEigenSolver<Matrix6> spread(information);
  if (!(spread.eigenvalues()(0) > SMALLEST_INFORMATION_SPREAD * spread.eigenvalues()(5))) {
    return solution;
  }
  const Matrix6 covariance = cost / freedom * information.inverse();
  const double variance = (toVelocity * covariance * toVelocity.transpose()).trace();
  if (!(variance > 0.0) || !std::isfinite(variance)) return solution;
  solution.found = true;
  solution.velocity = last.rotation.transpose() * velocity;
  solution.gravity = last.rotation.transpose() * x.tail<3>();
  solution.velocityDeviation = std::sqrt(variance);
  return solution;
}

}  // namespace odometry
