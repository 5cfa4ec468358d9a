#ifndef QUILVANE_ODOMETRY_BACKEND_FLOW_PREDICTION_HPP
#define QUILVANE_ODOMETRY_BACKEND_FLOW_PREDICTION_HPP

#include <memory>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/types.hpp>

#include "odometry/filter/camera_poses.hpp"
#include "tracker/types/feature.hpp"

struct Parameters;

namespace tracker {
class TrackerImage;
}

namespace odometry {

class EKF;
class EkfStateIndex;
struct SyncedFrame;

// Seeds a tracker's optical flow with the filter's motion: a feature's pixel is carried into
// the target image through its triangulated point where the state index has one, otherwise
// through the point predictOpticalFlowMinTriangulationDistance metres along its ray. Kinds:
//   0  the tracker's own image: previous frame (trail pose 0) -> current pose
//   1  the frame's second image: previous frame -> current pose
//   2  first image -> second image, both at the current pose
// Holds everything by address; valid during the tracker call it was made for.
class FlowPrediction {
 public:
  // `poses`: the camera records of the state index's frames for this tracker's camera.
  // `imuToCamera`: this tracker's calibration.
  FlowPrediction(const EKF &filter, const EkfStateIndex &stateIndex, const PoseObservations &poses,
                 const Parameters &parameters, tracker::TrackerImage &image,
                 const Eigen::Matrix4d &imuToCamera, const SyncedFrame &frame);

  // One predicted pixel per entry of `from`, in order; a pixel that cannot be carried over
  // stays as it is. std::out_of_range when `features` is shorter than `from` and, for kinds 1
  // and 2, when the calibration lacks camera 0 or 1.
  void predict(const std::vector<cv::Point2f> &from, const std::vector<tracker::Feature> &features,
               std::vector<cv::Point2f> &predicted, int kind) const;

 private:
  // A feature's triangulated point in the state index, in the camera of record frameIndex.
  struct TrackPoint {
    bool lookedUp = false;
    int trackId = 0;
    bool found = false;
    size_t frameIndex = 0;
    Eigen::Vector3d point;
  };
  // The point of entry i of the features, looked up once per tracker call: the flows of a frame
  // ask for the same features, and the walk through the index's records is not short.
  const TrackPoint &trackPointOf(size_t i, int trackId) const;

  const EKF &filter;
  const EkfStateIndex &stateIndex;
  const PoseObservations &poses;
  const Parameters &parameters;
  tracker::TrackerImage &image;
  const Eigen::Matrix4d &imuToCamera;
  const SyncedFrame &frame;
  mutable std::vector<TrackPoint> trackPoints;
};

}  // namespace odometry

#endif
