/*
 * Carries feature pixels from a source view to a target view by placing each feature at a point in
 * the world and projecting that point with the filter's current pose. The kind of flow selects
 * images, calibrations and the source pose; the point comes from the state index or, failing that,
 * from the pixel's ray at an assumed depth. Lookups in the state index are kept in a mutable cache
 * that later predictions on the same object reuse.
 */
#include "odometry/backend/flow_prediction.hpp"

#include <Eigen/Geometry>

#include "commandline/parameters.hpp"
#include "odometry/backend/sample_sync.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/ekf_state_index.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/types/image.hpp"
#include "util/geometry.hpp"

namespace odometry {
namespace {

// Pose numbers as the filter's trail getters take them: -1 stands for the current pose, 0 for the
// newest trail entry.
constexpr int CURRENT_POSE = -1;
constexpr int PREVIOUS_FRAME = 0;

}  // namespace

FlowPrediction::FlowPrediction(const EKF &filter, const EkfStateIndex &stateIndex,
                               const PoseObservations &poses, const Parameters &parameters,
                               tracker::TrackerImage &image, const Eigen::Matrix4d &imuToCamera,
                               const SyncedFrame &frame)
    : filter(filter),
      stateIndex(stateIndex),
      poses(poses),
      parameters(parameters),
      image(image),
      imuToCamera(imuToCamera),
      frame(frame) {}

void FlowPrediction::predict(const std::vector<cv::Point2f> &from,
                             const std::vector<tracker::Feature> &features,
                             std::vector<cv::Point2f> &predicted, int kind) const {
  predicted.clear();
  const auto &cameras = parameters.calibration.cameras;

  // Source and target of the prediction: image, calibration and trail pose.
  tracker::TrackerImage *sourceImage = &image;
  tracker::TrackerImage *targetImage = &image;
  const Eigen::Matrix4d *sourceCalibration = &imuToCamera;
  const Eigen::Matrix4d *targetCalibration = &imuToCamera;
  // Before the first frame enters the trail (a rig that starts still) there is no previous
  // frame pose: predict no motion rather than from an empty trail slot.
  int sourcePose = filter.getValidPoseCount() > 1 ? PREVIOUS_FRAME : CURRENT_POSE;
  // The source pose chosen above stays in force here, so this is motion over time within the
  // second camera.
  if (kind == 1) {
    sourceImage = targetImage = frame.secondImage.get();
    sourceCalibration = targetCalibration = &cameras.at(1).imuToCamera;
  } else if (kind != 0) {
    // Any kind other than 0 and 1 lands here. Both views share one pose, so the shift comes only
    // from the offset between the two cameras.
    sourceImage = frame.firstImage.get();
    targetImage = frame.secondImage.get();
    sourceCalibration = &cameras.at(0).imuToCamera;
    targetCalibration = &cameras.at(1).imuToCamera;
    sourcePose = CURRENT_POSE;
  }
  const std::shared_ptr<const tracker::Camera> sourceCamera = sourceImage->getCamera();
  const std::shared_ptr<const tracker::Camera> targetCamera = targetImage->getCamera();

  const Eigen::Matrix4d sourceToWorld =
      util::localToWorldTransform(filter.getPoseTrailPosition(sourcePose),
                                  filter.getPoseTrailOrientation(sourcePose), *sourceCalibration);
  const Eigen::Matrix4d worldToTarget = util::worldToLocalTransform(
      filter.getPosition(), filter.getOrientation(), *targetCalibration);
  // The depth matters only where the two camera centres differ; under a pure rotation every depth
  // gives the same pixel.
  const double assumedDepth = parameters.tracker.predictOpticalFlowMinTriangulationDistance;

  for (size_t i = 0; i < from.size(); ++i) {
    const cv::Point2f &pixel = from[i];
    const TrackPoint &known = trackPointOf(i, features.at(i).id);
    Eigen::Vector3d world;
    // A point whose record lies beyond the given poses is treated as not found and falls back to
    // the ray.
    if (known.found && known.frameIndex < poses.size()) {
      const PoseObservation &pose = poses[known.frameIndex];
      // The record's rotation turns world vectors into the camera, hence the transpose. This path
      // uses neither the pixel nor the source pose.
      world = pose.center + pose.rotation.transpose() * known.point;
    } else {
      Eigen::Vector3d ray;
      if (!sourceCamera->pixelToRay(Eigen::Vector2d(pixel.x, pixel.y), ray)) {
        // Every path through the loop appends exactly one pixel, which keeps the output aligned
        // with the input by index.
        predicted.push_back(pixel);
        continue;
      }
      world = (sourceToWorld * (assumedDepth * ray).homogeneous()).head<3>();
    }
    const Eigen::Vector3d cameraPoint = (worldToTarget * world.homogeneous()).head<3>();
    Eigen::Vector2d target;
    if (targetCamera->rayToPixel(cameraPoint, target)) {
      predicted.emplace_back(static_cast<float>(target.x()), static_cast<float>(target.y()));
    } else {
      predicted.push_back(pixel);
    }
  }
}

const FlowPrediction::TrackPoint &FlowPrediction::trackPointOf(size_t i, int trackId) const {
  // Growing the vector may move its entries, so a reference returned earlier must not be used
  // after a call with a larger index.
  if (trackPoints.size() <= i) trackPoints.resize(i + 1);
  TrackPoint &entry = trackPoints[i];
  // A failed lookup is remembered too and not repeated; a different track at the same index forces
  // a new one.
  if (!entry.lookedUp || entry.trackId != trackId) {
    entry.lookedUp = true;
    entry.trackId = trackId;
    entry.found = stateIndex.findTrackPoint(trackId, entry.frameIndex, entry.point);
  }
  return entry;
}

}  // namespace odometry
