#ifndef QUILVANE_ODOMETRY_BACKEND_DEBUG_POINT_CLOUD_HPP
#define QUILVANE_ODOMETRY_BACKEND_DEBUG_POINT_CLOUD_HPP

#include <vector>

#include <Eigen/Core>

#include "odometry/backend/backend_output.hpp"
#include "odometry/filter/debug_api.hpp"

namespace odometry {

class EKF;
struct SyncedFrame;

// The coloured point cloud of one frame for the debug receiver: points in the primary camera's
// coordinates, each coloured from the frame's picture. Keeps its point and colour lists between
// frames for their capacity.
class DebugPointCloud {
 public:
  // Generated ids of stereo cloud points start here (2^25), far above track ids.
  static constexpr int STEREO_POINT_ID_BASE = 33554432;
  static constexpr int STEREO_POINT_STATUS = 5;

  // With `fromFeaturePoints` the cloud is `featurePoints`; otherwise the stereo point cloud of
  // the frame's first image, whose points are also appended to `featurePoints` in world
  // coordinates. imuToCamera: camera 0's calibration. Stops the process for a colour picture
  // with other than 1, 3 or 4 channels.
  void report(const SyncedFrame &frame, bool fromFeaturePoints, const EKF &filter,
              const Eigen::Matrix4d &imuToCamera, DebugAPI::Receiver &receiver,
              std::vector<FeaturePoint> &featurePoints);

 private:
  DebugAPI::Points points;
  DebugAPI::Points colors;
};

}  // namespace odometry

#endif
