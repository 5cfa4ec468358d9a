#ifndef QUILVANE_ODOMETRY_BACKEND_SYNC_SAMPLES_HPP
#define QUILVANE_ODOMETRY_BACKEND_SYNC_SAMPLES_HPP

// The samples that the synchroniser and its pieces pass between them, below both.

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "views/records/frame_visualization_data.hpp"

namespace tracker {
class TrackerImage;
}

namespace odometry {

// Times are seconds on the clock of the input timestamps.

// One gyroscope or accelerometer reading, copied unchanged from the caller.
struct ImuSample {
  double t = 0.0;
  Eigen::Vector3d v = Eigen::Vector3d::Zero();
};

// One GNSS fix in the local east-north-up frame, in metres.
struct GnssSample {
  double t = 0.0;
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
  Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
};

struct TriggerSample {
  double t = 0.0;
  // The caller's tag, handed back with the trigger output.
  int tag = 0;
};

// One camera frame, shared by the frame queue and then by the step that carries it.
struct SyncedFrame {
  // While queued, corrected for imuToCameraShiftSeconds, and the queue is ordered by it; once
  // released, also for the estimated shift.
  double t = 0.0;
  int tag = 0;
  // Position among all frames the synchroniser accepted, from 1.
  std::uint64_t number = 0;
  std::shared_ptr<tracker::TrackerImage> firstImage;
  // Empty for a mono frame.
  std::shared_ptr<tracker::TrackerImage> secondImage;
  // Further cameras, in the caller's order.
  std::vector<std::shared_ptr<tracker::TrackerImage>> furtherImages;
  // May be empty; shares the images above.
  std::unique_ptr<views::FrameVisualizationData> visualization;
};

// A gyroscope sample with its nearest accelerometer sample.
struct ImuReading {
  double t = 0.0;
  Eigen::Vector3d gyro = Eigen::Vector3d::Zero();
  Eigen::Vector3d acc = Eigen::Vector3d::Zero();
};

// One released step: a gyroscope sample with the nearest accelerometer sample, and at most one
// frame and one GNSS fix. A fresh record has neither.
struct SyncedSample {
  double t = 0.0;
  double accTime = 0.0;
  Eigen::Vector3d gyro = Eigen::Vector3d::Zero();
  Eigen::Vector3d acc = Eigen::Vector3d::Zero();
  std::shared_ptr<SyncedFrame> frame;
  std::unique_ptr<GnssSample> gnss;
  // Only on the first step: the IMU's lead that the session's start dropped, paired as steps
  // are, in time order (the samples still held when the first frame came).
  std::vector<ImuReading> lead;
};

}  // namespace odometry

#endif
