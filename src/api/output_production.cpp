/*
 * Converts one back-end record into the public output. Poses, the trail's included, pass through
 * OutputPoseConverter into the output frame, other values are copied into public types, and a
 * GNSS-aligned pose becomes the global pose. Outputs are reused, so fillOutput clears or
 * overwrites what an earlier use left in the fields it fills. TravelledDistance keeps its own
 * running state, which fillOutput neither reads nor changes.
 */
#include "api/output_production.hpp"

#include <cmath>

#include <Eigen/Dense>

#include "api/internal/conversions.hpp"
#include "api/internal/gnss_output.hpp"
#include "odometry/backend/backend_output.hpp"
#include "odometry/backend/gnss_aligned_pose.hpp"
#include "odometry/backend/gnss_local_frame.hpp"
#include "util/geometry.hpp"
#include "util/logging.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace api {
namespace {

// An entry that is NaN counts as unequal.
bool isExactIdentity(const Eigen::Matrix4d &m) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // Negative zero compares equal to zero, so it still counts as an identity entry.
      if (!(m(r, c) == (r == c ? 1.0 : 0.0))) return false;
    }
  }
  return true;
}

bool hasNaN(const Eigen::Vector3d &p, const Eigen::Vector4d &q) {
  return p.hasNaN() || q.hasNaN();
}

}  // namespace

OutputPoseConverter::OutputPoseConverter(const Eigen::Matrix4d &imuToOutput)
    : imuToOutput(imuToOutput) {}

quilvane::Pose OutputPoseConverter::operator()(const Eigen::Vector3d &position,
                                               const Eigen::Vector4d &orientation,
                                               double time) const {
  // The pose skips the trip through a matrix, so its numbers reach toPose unchanged; the NaN check
  // below does not apply to this path.
  if (isExactIdentity(imuToOutput)) return toPose(time, position, orientation);
  const Eigen::Matrix4d worldToOutput =
      util::worldToLocalTransform(position, orientation, imuToOutput);
  Eigen::Vector3d outputPosition;
  Eigen::Vector4d outputOrientation;
  // worldToOutput already contains imuToOutput, so the identity is passed here; passing
  // imuToOutput again would apply it twice.
  util::transformToPose(worldToOutput, outputPosition, outputOrientation,
                        Eigen::Matrix4d::Identity());
  QUILVANE_CHECK(!hasNaN(outputPosition, outputOrientation), "src/api/api:1119");
  return toPose(time, outputPosition, outputOrientation);
}

void TravelledDistance::update(double time, const Eigen::Vector3d &position) {
  // lastTime starts at 0, so for times 0.3, 0.6, 0.9 and 1.2 the samples are 0.6 and 1.2. The
  // negated test also skips a NaN time and a time that runs backwards.
  if (!(time - lastTime > 0.5)) return;
  lastTime = time;
  // The path is the sum of straight lines between samples, so going out and back between two of
  // them adds nothing. A step of (3, 4, 12) adds 13 to total and 5 to horizontal.
  const Eigen::Vector3d d = position - lastPosition;
  lastPosition = position;
  total += d.norm();
  horizontal += d.head<2>().norm();
}

// enuPose is written only when the result is true; otherwise it keeps the caller's value.
bool fillOutput(InternalAPI::Output &output, const odometry::BackendOutput &record,
                const OutputPoseConverter &toOutputPose, const odometry::GnssLocalFrame &localFrame,
                quilvane::Pose &enuPose) {
  InternalAPI::Output &o = output;
  const odometry::BackendOutput &b = record;
  o.frameVisualizationData = b.frameVisualization;
  o.tag = b.tag;

  const unsigned trailLength = b.poseTrailLength();
  o.poseTrail.clear();
  o.poseTrail.reserve(trailLength);
  for (unsigned i = 0; i < trailLength; ++i) {
    const int index = static_cast<int>(i);
    o.poseTrail.push_back(toOutputPose(b.poseTrailPosition(index), b.poseTrailOrientation(index),
                                       b.poseTrailTime(index)));
  }
  o.pose = toOutputPose(b.position(), b.orientation(), b.time);

  // Cleared before the test, so a record without a point cloud gives an empty one and not that of
  // an earlier use.
  o.pointCloud.clear();
  if (b.pointCloud) {
    o.pointCloud.reserve(b.pointCloud->size());
    for (const odometry::FeaturePoint &point : *b.pointCloud) {
      o.pointCloud.push_back({point.id, toVector3d(point.position), point.status});
    }
  }

  // The cast goes by number, so the back end's status values must agree with those of
  // quilvane::TrackingStatus.
  o.status = static_cast<quilvane::TrackingStatus>(b.status);
  o.velocity = toVector3d(b.velocity());
  o.focalLength = b.focalLength;
  o.stationaryVisual = b.stationaryVisual;
  o.stationaryImu = b.stationaryImu;
  o.positionCovariance = toRows(b.positionCovariance());
  // biasJson reads these two arrays by index, so the order here decides which value gets which
  // key.
  o.biasMean = {toVector3d(b.biasMeanGyroscopeAdditive()),
                toVector3d(b.biasMeanAccelerometerAdditive()),
                toVector3d(b.biasMeanAccelerometerTransform())};
  o.biasCovarianceDiagonal = {toVector3d(b.biasCovarianceGyroscopeAdditive()),
                              toVector3d(b.biasCovarianceAccelerometerAdditive()),
                              toVector3d(b.biasCovarianceAccelerometerTransform())};

  // Must come before the early return, or a reused output would keep the global pose of an earlier
  // record.
  o.globalPose.reset();
  if (!b.gnssPose) return false;
  const odometry::GnssAlignedPose &aligned = *b.gnssPose;
  enuPose = toOutputPose(aligned.position, aligned.orientation, b.time);
  // Taken from the converted pose, so the coordinates are those of the output frame's origin and
  // not of the IMU. The velocity and covariance below are passed on without imuToOutput.
  const Eigen::Vector3d enuPosition(enuPose.position.x, enuPose.position.y, enuPose.position.z);
  o.globalPose = std::make_shared<InternalAPI::GnssOutput>(
      o, localFrame.toGlobal(enuPosition), enuPose.orientation, toVector3d(aligned.velocity),
      toRows(aligned.positionCovariance), localFrame.metersPerDegreeLatitude(),
      localFrame.metersPerDegreeLongitude());
  return true;
}

}  // namespace api
