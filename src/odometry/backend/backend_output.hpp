#ifndef QUILVANE_ODOMETRY_BACKEND_BACKEND_OUTPUT_HPP
#define QUILVANE_ODOMETRY_BACKEND_BACKEND_OUTPUT_HPP

#include <memory>
#include <vector>

#include <Eigen/Core>

namespace views {
struct FrameVisualizationData;
}

namespace odometry {

class EKF;
class EkfStateIndex;
struct GnssAlignedPose;
struct SlamMap;

// One point of a frame's point cloud.
struct FeaturePoint {
  // Track id, or an id made for the point (stereo cloud points).
  int id = 0;
  // Set by the producer: 1 triangulated, 2 landmark, 4 rejected by the outlier test, 5 stereo
  // cloud point.
  int status = 0;
  // Pixel in the primary camera; (-1, -1) when the point has none.
  Eigen::Vector2f pixel = Eigen::Vector2f::Constant(-1.0f);
  Eigen::Vector3d position = Eigen::Vector3d::Zero();  // world, m
};

// The median distance of the points from `rigPosition` (world, m); 0 without points.
double medianDistance(const std::vector<FeaturePoint> &points, const Eigen::Vector3d &rigPosition);

// One output of the back end: the filter's pose, velocity and biases with their uncertainty,
// the pose trail, the tracking status and the frame's points. A plain value: its large parts are
// shared, so copies are cheap and share them; the back end never changes a record (or a shared
// part) once it has handed it out.
//
// Quaternions are (w, x, y, z), world to local. The pose trail is newest first: entry i
// occupies fullState[poseTrailStateIndex(i) ..] and has time (*poseTrailTimes)[i].
struct BackendOutput {
  using Vector20d = Eigen::Matrix<double, 20, 1>;

  double time = 0.0;  // seconds, input clock
  int tag = 0;
  float focalLength = -1.0f;  // primary camera, pixels; -1 when not set
  bool stationaryVisual = false;
  bool stationaryImu = false;
  int status = 0;  // quilvane::TrackingStatus
  // Null without GNSS fusion or before its alignment.
  std::shared_ptr<const GnssAlignedPose> gnssPose;
  std::shared_ptr<std::vector<FeaturePoint>> pointCloud;
  std::shared_ptr<views::FrameVisualizationData> frameVisualization;
  // This build has no mapping module: always null.
  std::shared_ptr<const SlamMap> slamMap;
  Eigen::Matrix3d positionCovarianceMatrix = Eigen::Matrix3d::Zero();
  Eigen::Matrix3d velocityCovarianceMatrix = Eigen::Matrix3d::Zero();
  // Filter state entries 0 .. 19 and their variances.
  Vector20d coreState = Vector20d::Zero();
  Vector20d coreVariances = Vector20d::Zero();
  std::shared_ptr<Eigen::VectorXd> fullState;
  std::shared_ptr<std::vector<double>> poseTrailTimes;

  Eigen::Vector3d position() const;
  Eigen::Vector3d velocity() const;
  Eigen::Vector4d orientation() const;
  Eigen::Matrix3d positionCovariance() const { return positionCovarianceMatrix; }
  Eigen::Matrix3d velocityCovariance() const { return velocityCovarianceMatrix; }
  Eigen::Vector3d biasMeanGyroscopeAdditive() const;
  Eigen::Vector3d biasMeanAccelerometerAdditive() const;
  Eigen::Vector3d biasMeanAccelerometerTransform() const;
  Eigen::Vector3d biasCovarianceGyroscopeAdditive() const;
  Eigen::Vector3d biasCovarianceAccelerometerAdditive() const;
  Eigen::Vector3d biasCovarianceAccelerometerTransform() const;

  static int poseTrailStateIndex(int i);
  unsigned poseTrailLength() const;
  // Defined for i < poseTrailLength() only.
  Eigen::Vector3d poseTrailPosition(int i) const;
  Eigen::Vector4d poseTrailOrientation(int i) const;
  // std::out_of_range unless i < poseTrailLength().
  double poseTrailTime(int i) const;
  // The length of the orientation furthest from unit length, the current one or a pose trail
  // entry's (blank entries, zero while a map correction is awaited, aside); NaN when one is not a
  // number.
  double furthestOrientationLength() const;

  // The empty state of a new record; tag and status are kept. Meant for records that hold no
  // shared parts.
  void reset();
  void setPosition(const Eigen::Vector3d &p);
  void setOrientation(const Eigen::Vector4d &q);
  // Writes trail entry i, lengthening the pooled vectors as needed; entries are written in
  // increasing order of i. Does nothing without pooled vectors.
  void setPoseTrailPose(int i, double t, const Eigen::Vector3d &p, const Eigen::Vector4d &q);
  // Core values and covariance blocks from the filter; `state` becomes a copy of its state and
  // `times` the times of state-index frames 1 .. min(n, T + 1) - 1 (n frames, T the filter's
  // trail length), which the record then shares. Either vector may be null.
  void setFromFilter(const EKF &filter, const EkfStateIndex &stateIndex,
                     std::shared_ptr<Eigen::VectorXd> state,
                     std::shared_ptr<std::vector<double>> times);
};

}  // namespace odometry

#endif
