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

// A ray prepared for the adjustment.
struct StretchRay {
  Eigen::Vector3d ray;
  Eigen::Vector3d centre;
  Matrix36 motion;
  Matrix23 across;
};

// Each observation's ray, the camera's known centre and the motion's share of it, all in the
// first sample's frame; by track, for the tracks seen at least twice.
std::vector<std::vector<StretchRay>> VisualInertialStretch::seenTracks() const {
  std::map<int, std::vector<int>> byTrack;
  for (int i = 0; i < static_cast<int>(observations.size()); ++i) {
    byTrack[observations[i].track].push_back(i);
  }
  std::vector<std::vector<StretchRay>> tracks;
  for (const auto &entry : byTrack) {
    if (entry.second.size() < 2) continue;
    std::vector<StretchRay> &track = tracks.emplace_back();
    for (int i : entry.second) {
      const Pose &pose = frames[observations[i].frame];
      const Eigen::Vector3d ray = pose.rotation * cameraToImu * observations[i].ray;
      track.push_back(
          {ray, pose.shift + pose.rotation * cameraInImu, motionOf(pose.t), odometry::across(ray)});
    }
  }
  return tracks;
}

namespace {

using Tracks = std::vector<std::vector<StretchRay>>;

// The motion and the tracks' points as the adjustment leaves them.
struct Fit {
  Vector6 motion = Vector6::Zero();
  std::vector<Eigen::Vector3d> points;
  Matrix6 information = Matrix6::Zero();
  int rows = 0;
  double cost = std::numeric_limits<double>::infinity();
};

// The sum of the rays' squared angles to the points; infinite with a point behind a camera.
double costOf(const Tracks &tracks, const Vector6 &motion, const std::vector<Eigen::Vector3d> &at) {
  double sum = 0.0;
  for (std::size_t j = 0; j < tracks.size(); ++j) {
    for (const auto &seen : tracks[j]) {
      const Eigen::Vector3d way = at[j] - (seen.centre - seen.motion * motion);
      const double depth = seen.ray.dot(way);
      if (!(depth > 1e-3)) return std::numeric_limits<double>::infinity();
      sum += (seen.across * way / depth).squaredNorm();
    }
  }
  return sum;
}

// The points nearest the rays for a given motion (least squares of the points' distances from
// the rays); one behind or at the camera starts 5 m along its first ray.
std::vector<Eigen::Vector3d> pointsFor(const Tracks &tracks, const Vector6 &motion) {
  std::vector<Eigen::Vector3d> points;
  for (const auto &track : tracks) {
    Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
    Eigen::Vector3d right = Eigen::Vector3d::Zero();
    for (const auto &seen : track) {
      const Eigen::Matrix3d projector = seen.across.transpose() * seen.across;
      normal += projector;
      right += projector * (seen.centre - seen.motion * motion);
    }
    Eigen::Vector3d point = normal.inverse() * right;
    const auto &first = track.front();
    const Eigen::Vector3d centre = first.centre - first.motion * motion;
    if (!point.allFinite() || first.ray.dot(point - centre) < 0.1) point = centre + 5.0 * first.ray;
    points.push_back(point);
  }
  return points;
}

// The motion that least squares of the points' distances from the rays give, the points
// eliminated: a guess in metres that needs no start.
Vector6 linearMotion(const Tracks &tracks) {
  Matrix6 schur = Matrix6::Zero();
  Vector6 right = Vector6::Zero();
  for (const auto &track : tracks) {
    Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
    Matrix36 coupling = Matrix36::Zero();
    Eigen::Vector3d pointRight = Eigen::Vector3d::Zero();
    Matrix6 motionNormal = Matrix6::Zero();
    Vector6 motionRight = Vector6::Zero();
    for (const auto &seen : track) {
      const Eigen::Matrix3d projector = seen.across.transpose() * seen.across;
      normal += projector;
      coupling += projector * seen.motion;
      pointRight += projector * seen.centre;
      motionNormal += seen.motion.transpose() * projector * seen.motion;
      motionRight += seen.motion.transpose() * projector * seen.centre;
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> spread(normal);
    if (!(spread.eigenvalues()(0) > SMALLEST_RAY_SPREAD * spread.eigenvalues()(2))) continue;
    const Eigen::Matrix3d inverse = normal.inverse();
    schur += motionNormal - coupling.transpose() * inverse * coupling;
    right += motionRight - coupling.transpose() * inverse * pointRight;
  }
  const Eigen::LDLT<Matrix6> factor(schur);
  if (factor.info() == Eigen::Success && factor.vectorD().minCoeff() > 0.0) {
    return factor.solve(right);
  }
  return Vector6::Zero();
}

// The motion that fits the rays to points at `distance` along their first rays.
Vector6 motionToPointsAt(const Tracks &tracks, const std::vector<Eigen::Vector3d> &at) {
  Matrix6 normal = Matrix6::Zero();
  Vector6 fit = Vector6::Zero();
  for (std::size_t j = 0; j < tracks.size(); ++j) {
    for (const auto &seen : tracks[j]) {
      const Eigen::Matrix<double, 2, 6> byMotion = seen.across * seen.motion;
      normal += byMotion.transpose() * byMotion;
      fit -= byMotion.transpose() * (seen.across * (at[j] - seen.centre));
    }
  }
  return normal.ldlt().solve(fit);
}

// The rays' angles to the points, as a bundle adjustment of points and motion
// (Levenberg-Marquardt, the points eliminated track by track).
Fit refined(const Tracks &tracks, Fit fit) {
  double damping = 1e-3;
  fit.cost = costOf(tracks, fit.motion, fit.points);
  if (!std::isfinite(fit.cost)) return fit;
  Matrix6 motionNormal;
  Vector6 right;
  std::vector<Eigen::Matrix3d> pp(tracks.size());
  std::vector<Matrix36> px(tracks.size());
  std::vector<Eigen::Vector3d> pr(tracks.size());
  // A refused step leaves the linearisation as it was: only the damping changes.
  bool linearised = false;
  for (int iteration = 0; iteration < 50; ++iteration) {
    if (!linearised) {
      motionNormal.setZero();
      right.setZero();
      fit.rows = 0;
      for (std::size_t j = 0; j < tracks.size(); ++j) {
        pp[j].setZero();
        px[j].setZero();
        pr[j].setZero();
        for (const StretchRay &seen : tracks[j]) {
          const Eigen::Vector3d way = fit.points[j] - (seen.centre - seen.motion * fit.motion);
          const double depth = seen.ray.dot(way);
          const Eigen::Vector2d r = seen.across * way / depth;
          const Matrix23 byWay = seen.across / depth - r * seen.ray.transpose() / depth;
          const Eigen::Matrix<double, 2, 6> byMotion = byWay * seen.motion;
          pp[j] += byWay.transpose() * byWay;
          px[j] += byWay.transpose() * byMotion;
          pr[j] += byWay.transpose() * r;
          motionNormal += byMotion.transpose() * byMotion;
          right += byMotion.transpose() * r;
          fit.rows += 2;
        }
      }
      linearised = true;
    }
    fit.information = motionNormal;
    Matrix6 damped = motionNormal;
    damped.diagonal() *= 1.0 + damping;
    Vector6 dampedRight = right;
    std::vector<Eigen::Matrix3d> ppInverse(tracks.size());
    for (std::size_t j = 0; j < tracks.size(); ++j) {
      const Eigen::Matrix3d inverse = pp[j].inverse();
      fit.information -= px[j].transpose() * inverse * px[j];
      Eigen::Matrix3d dampedPoint = pp[j];
      dampedPoint.diagonal() *= 1.0 + damping;
      ppInverse[j] = dampedPoint.inverse();
      damped -= px[j].transpose() * ppInverse[j] * px[j];
      dampedRight -= px[j].transpose() * ppInverse[j] * pr[j];
    }
    const Eigen::LDLT<Matrix6> factor(damped);
    if (factor.info() != Eigen::Success) {
      fit.cost = std::numeric_limits<double>::infinity();
      return fit;
    }
    const Vector6 step = -factor.solve(dampedRight);
    std::vector<Eigen::Vector3d> tried(tracks.size());
    for (std::size_t j = 0; j < tracks.size(); ++j) {
      tried[j] = fit.points[j] - ppInverse[j] * (pr[j] + px[j] * step);
    }
    const double triedCost = costOf(tracks, fit.motion + step, tried);
    if (triedCost < fit.cost) {
      fit.motion += step;
      fit.points = tried;
      linearised = false;
      const bool settled = fit.cost - triedCost < 1e-12 * fit.cost;
      fit.cost = triedCost;
      damping = std::max(damping / 10.0, 1e-9);
      if (settled) break;
    } else {
      damping *= 10.0;
      if (damping > 1e6) break;
    }
  }
  return fit;
}

}  // namespace

VisualInertialStretch::Solution VisualInertialStretch::solve() const {
  Solution solution;
  const Tracks tracks = seenTracks();
  // The linear guess may lie in the basin of a collapsed scale: the adjustment starts also from
  // the points at a few distances, the motion fitted to them, and keeps the best fit.
  Fit start;
  start.motion = linearMotion(tracks);
  start.points = pointsFor(tracks, start.motion);
  Fit best = refined(tracks, start);
  for (double distance : {1.0, 3.0, 10.0, 30.0}) {
    start.points.clear();
    for (const auto &track : tracks) {
      start.points.push_back(track.front().centre + distance * track.front().ray);
    }
    start.motion = motionToPointsAt(tracks, start.points);
    Fit fit = refined(tracks, start);
    if (fit.cost < best.cost) best = std::move(fit);
  }
  const int freedom = best.rows - 3 * static_cast<int>(tracks.size()) - 6;
  if (freedom <= 0 || !std::isfinite(best.cost)) return solution;

  // The IMU carries the motion past the last frame to its last sample.
  const Pose &last = imu;
  Eigen::Matrix<double, 3, 6> toVelocity;
  toVelocity.leftCols<3>() = Eigen::Matrix3d::Identity();
  toVelocity.rightCols<3>() = last.t * Eigen::Matrix3d::Identity();
  const Eigen::Vector3d velocity = toVelocity * best.motion + last.velocity;
  // Motions that the rays leave free (a steady one's speed) make the information singular: its
  // inverse is then rounding, and no uncertainty is known.
  const Eigen::SelfAdjointEigenSolver<Matrix6> spread(best.information);
  if (!(spread.eigenvalues()(0) > SMALLEST_INFORMATION_SPREAD * spread.eigenvalues()(5))) {
    return solution;
  }
  const Matrix6 covariance = best.cost / freedom * best.information.inverse();
  const double variance = (toVelocity * covariance * toVelocity.transpose()).trace();
  if (!(variance > 0.0) || !std::isfinite(variance)) return solution;
  solution.found = true;
  solution.velocity = last.rotation.transpose() * velocity;
  solution.gravity = last.rotation.transpose() * best.motion.tail<3>();
  solution.velocityDeviation = std::sqrt(variance);
  solution.motion = best.motion;
  solution.cost = best.cost;
  solution.freedom = freedom;
  return solution;
}

double VisualInertialStretch::costNear(const Solution &solution) const {
  const Tracks tracks = seenTracks();
  Fit start;
  start.motion = solution.motion;
  start.points = pointsFor(tracks, start.motion);
  return refined(tracks, start).cost;
}

}  // namespace odometry
