#ifndef QUILVANE_TESTS_ODOMETRY_TRACK_SCENE_HPP
#define QUILVANE_TESTS_ODOMETRY_TRACK_SCENE_HPP

#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include "commandline/parameters.hpp"
#include "geometry/triangulation.hpp"
#include "odometry/filter/camera_poses.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/state_layout.hpp"
#include "odometry/filter/track_triangulation.hpp"
#include "util/geometry.hpp"

// A feature track over filter poses for the triangulation and visual-Jacobian tests and
// benchmarks: a stereo rig whose cameras sit away from the IMU (non-zero lever arms) and turn
// against it, moving along an arc while looking at a world point a few metres ahead.
namespace tracktest {

using Observations = std::vector<Eigen::Vector2d>;

inline Eigen::Matrix3d smallRotation(double x, double y, double z) {
  return (Eigen::AngleAxisd(z, Eigen::Vector3d::UnitZ()) *
          Eigen::AngleAxisd(y, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(x, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

class TrackScene {
 public:
  // `frames`: the track's frame indices (0 = current pose, f = trail pose f - 1).
  explicit TrackScene(std::vector<int> trackFrames, bool stereoTrack = false,
                      int trailLength = 8, int hybridMapSize = 0)
      : frames(std::move(trackFrames)), stereo(stereoTrack) {
    parameters.odometry.cameraTrailLength = trailLength;
    parameters.odometry.hybridMapSize = hybridMapSize;
    parameters.calibration.cameras.resize(2);
    // Camera 0 looks along the IMU's x axis, the way a phone's back camera is mounted.
    Eigen::Matrix4d imuToCamera0 = Eigen::Matrix4d::Identity();
    imuToCamera0.topLeftCorner<3, 3>() = smallRotation(0.02, -0.03, 0.01) *
                                         (Eigen::Matrix3d() << 0, -1, 0, 0, 0, -1, 1, 0, 0)
                                             .finished();
    imuToCamera0.block<3, 1>(0, 3) = Eigen::Vector3d(0.05, -0.02, 0.03);
    // Camera 1: 12 cm to the right of camera 0, slightly turned.
    Eigen::Matrix4d camera0ToCamera1 = Eigen::Matrix4d::Identity();
    camera0ToCamera1.topLeftCorner<3, 3>() = smallRotation(0.01, 0.02, -0.015);
    camera0ToCamera1.block<3, 1>(0, 3) = Eigen::Vector3d(-0.12, 0.003, 0.002);
    parameters.calibration.cameras[0].imuToCamera = imuToCamera0;
    parameters.calibration.cameras[1].imuToCamera = camera0ToCamera1 * imuToCamera0;

    filter = odometry::EKF::build(parameters);
    state = Eigen::VectorXd::Zero(filter->getStateDimension());
    state(odometry::state::ORIENTATION) = 1;
    for (int i = 0; i < trailLength; ++i) state(odometry::state::trailPose(i) + 3) = 1;
    state(odometry::state::TIME_SHIFT) = 0.004;
    const Eigen::Matrix3d A = imuToCamera0.topLeftCorner<3, 3>();
    const Eigen::Vector3d t = imuToCamera0.block<3, 1>(0, 3);
    for (int f : frames) {
      // Camera centres on an arc of about a metre, each camera turned a little differently.
      const double s = 0.25 * f;
      const Eigen::Vector3d center(0.9 * std::sin(s), 0.3 * std::cos(1.3 * s), 0.2 * s);
      const Eigen::Matrix3d worldToCamera = smallRotation(0.05 * f, -0.2 * std::sin(s), 0.1 * s);
      const Eigen::Matrix3d worldToImu = A.transpose() * worldToCamera;
      const auto [positionColumn, quaternionColumn] = odometry::poseStateColumns(f);
      state.segment<3>(positionColumn) = center + worldToCamera.transpose() * t;
      state.segment<4>(quaternionColumn) = util::rotationMatrixToQuaternion(worldToImu);
    }
    point = Eigen::Vector3d(0.4, -0.3, 4.0);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> uniform(-0.3, 0.3);
    for (size_t i = 0; i < recordCount(); ++i) velocities.emplace_back(uniform(rng), uniform(rng));
  }

  size_t recordCount() const { return (stereo ? 2 : 1) * frames.size(); }

  // The records of the track with the filter in state x.
  odometry::PoseObservations poses(const Eigen::VectorXd &x) const {
    filter->setState(x);
    odometry::PoseObservations out;
    odometry::computeCameraPoses(*filter, frames, parameters, 0, stereo, out);
    return out;
  }

  // Exact observations of a world point in every record, plus optional noise.
  Observations observe(const Eigen::Vector3d &X, double noise = 0.0, unsigned seed = 3) const {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0.0, noise > 0 ? noise : 1.0);
    Observations out;
    for (const odometry::PoseObservation &pose : poses(state)) {
      const Eigen::Vector3d y = pose.rotation * (X - pose.center);
      Eigen::Vector2d z = y.head<2>() / y.z();
      if (noise > 0) z += noise * Eigen::Vector2d(normal(rng), normal(rng));
      out.push_back(z);
    }
    return out;
  }

  // Observations as the time shift of state x moves them along their velocities.
  Observations shifted(const Observations &observations, const Eigen::VectorXd &x) const {
    const double dt = x(odometry::state::TIME_SHIFT) - state(odometry::state::TIME_SHIFT);
    Observations out = observations;
    for (size_t i = 0; i < out.size(); ++i) out[i] += dt * velocities[i];
    return out;
  }

  // A triangulation of this track's records with derivatives and the time shift.
  odometry::TriangulationInput triangulationInput(const Observations &observations,
                                                  const odometry::PoseObservations &records) const {
    odometry::TriangulationInput input;
    input.observations = &observations;
    input.observationVelocities = &velocities;
    input.poses = &records;
    input.stereo = stereo;
    input.computeDerivatives = true;
    input.estimateTimeShift = true;
    return input;
  }

  struct StereoPoint {
    Eigen::Vector3d inverseDepth;  // (x/z, y/z, 1/z) in camera 0
    Eigen::Matrix3d covariance;
  };

  // Each frame's two-ray stereo point from its camera-0 and camera-1 observations.
  std::vector<StereoPoint> stereoPoints(const Observations &observations) const {
    const auto &cameras = parameters.calibration.cameras;
    const Eigen::Matrix4d secondToFirst = cameras[0].imuToCamera * cameras[1].imuToCamera.inverse();
    const size_t n = frames.size();
    std::vector<StereoPoint> out(n);
    for (size_t i = 0; i < n; ++i) {
      if (!odometry::triangulateTwoRays(observations[i], observations[i + n], secondToFirst,
                                        out[i].inverseDepth, &out[i].covariance)) {
        throw std::runtime_error("track scene without a stereo point in frame " +
                                 std::to_string(frames[i]));
      }
    }
    return out;
  }

  // Puts the stereo points into the camera-0 records as the state index does, each moved along
  // its observation's velocity by the time shift of state x.
  void attach(const std::vector<StereoPoint> &points, const Eigen::VectorXd &x,
              odometry::PoseObservations &records) const {
    const double dt = x(odometry::state::TIME_SHIFT) - state(odometry::state::TIME_SHIFT);
    for (size_t i = 0; i < points.size(); ++i) {
      records[i].hasStereoPoint = true;
      records[i].stereoPoint = points[i].inverseDepth.head<2>() + dt * velocities[i];
      records[i].stereoInverseDepth = points[i].inverseDepth.z();
      records[i].stereoPointMatrix = points[i].covariance;
    }
  }

  Parameters parameters;
  std::unique_ptr<odometry::EKF> filter;
  Eigen::VectorXd state;
  std::vector<int> frames;
  bool stereo;
  Eigen::Vector3d point;
  Observations velocities;  // per record
};

// The state columns a track's derivatives land in: for record i the pose columns of frame
// frames[i mod n], and the time shift.
inline Eigen::MatrixXd derivativesByState(const std::vector<Eigen::Matrix3d> &position,
                                          const std::vector<Eigen::Matrix<double, 3, 4>> &orientation,
                                          const Eigen::Vector3d &timeShift,
                                          const std::vector<int> &frames, int columns) {
  Eigen::MatrixXd out = Eigen::MatrixXd::Zero(3, columns);
  for (size_t i = 0; i < position.size(); ++i) {
    const auto [positionColumn, quaternionColumn] =
        odometry::poseStateColumns(frames[i % frames.size()]);
    out.middleCols<3>(positionColumn) += position[i];
    out.middleCols<4>(quaternionColumn) += orientation[i];
  }
  out.col(odometry::state::TIME_SHIFT) += timeShift;
  return out;
}

// One past the last state column of the track's oldest frame.
inline int trackColumns(const std::vector<int> &frames) {
  int columns = odometry::state::CORE_SIZE;
  for (int f : frames) columns = std::max(columns, odometry::poseStateColumns(f).second + 4);
  return columns;
}

}  // namespace tracktest

#endif
