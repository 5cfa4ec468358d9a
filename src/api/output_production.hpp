#ifndef QUILVANE_API_OUTPUT_PRODUCTION_HPP
#define QUILVANE_API_OUTPUT_PRODUCTION_HPP

#include <Eigen/Core>

#include "api/internal/output.hpp"
#include "quilvane/types.hpp"

namespace odometry {
class GnssLocalFrame;
struct BackendOutput;
}  // namespace odometry

namespace api {

// Filter poses (IMU position and world-to-IMU quaternion (w, x, y, z)) as public poses of the
// output frame, through imuToOutput. An identity imuToOutput (exactly) takes the direct path;
// a conversion that yields NaN stops the process (an invariant of the filter's outputs).
class OutputPoseConverter {
 public:
  // Keeps the address of the matrix, which must outlive the converter.
  explicit OutputPoseConverter(const Eigen::Matrix4d &imuToOutput);
  quilvane::Pose operator()(const Eigen::Vector3d &position, const Eigen::Vector4d &orientation,
                            double time) const;

 private:
  const Eigen::Matrix4d &imuToOutput;
};

// The engine's path lengths in metres, sampled from the filter position at most every 0.5 s of
// output time; the first sample measures from the origin.
struct TravelledDistance {
  double total = 0.0;
  double horizontal = 0.0;
  double lastTime = 0.0;
  Eigen::Vector3d lastPosition = Eigen::Vector3d::Zero();

  void update(double time, const Eigen::Vector3d &position);
};

// Fills everything of `output` that comes from one back-end record: pose, trail, velocity,
// covariance, points, status, biases, the frame's debug record and, with a GNSS-aligned pose,
// the global pose (which copies the output's cameras: set them first). The east-north-up pose
// of the output frame goes to `enuPose`; returns whether there was one. The engine's shared
// state (histories, path lengths, extras) is not touched.
bool fillOutput(InternalAPI::Output &output, const odometry::BackendOutput &record,
                const OutputPoseConverter &toOutputPose, const odometry::GnssLocalFrame &localFrame,
                quilvane::Pose &enuPose);

}  // namespace api

#endif
