#ifndef QUILVANE_OUTPUT_HPP
#define QUILVANE_OUTPUT_HPP

#include <memory>
#include <string>
#include <vector>

#include "camera.hpp"
#include "types.hpp"

namespace quilvane {

// The GNSS-fused global pose of an output.
class GnssVioOutput {
 public:
  WgsCoordinates coordinates;        // of the output-frame origin
  Quaternion orientation;            // in the local east-north-up frame
  Vector3d velocity;                 // east-north-up, m/s
  Matrix3d enuPositionCovariance{};  // m^2, scaled as VioOutput::positionCovariance

  // The camera's pose in east-north-up metres around enuOrigin.
  virtual CameraPose getEnuCameraPose(int cameraIndex, WgsCoordinates enuOrigin) const = 0;
  virtual ~GnssVioOutput() = default;
};

// One output of the engine. Constant for every holder once handed out.
class VioOutput {
 public:
  struct PointCloudPoint {
    int id = 0;
    Vector3d position;
    int status = 0;
  };

  TrackingStatus status = TrackingStatus::INIT;
  // Of the output frame. pose.time: for a frame output the time of the gyroscope sample nearest
  // to the frame's time corrected by the camera-IMU time shift; for a trigger output the
  // trigger's time, at which the pose is interpolated.
  Pose pose;
  Vector3d velocity;  // of the IMU (not of the output frame), world, m/s
  // The filter's own covariance of the IMU position, world axes, m^2. It scales with the square
  // of noiseScale, which leaves the estimates as they are (OAK sessions use 500, the engine's
  // default is 100).
  Matrix3d positionCovariance{};
  std::vector<Pose> poseTrail;  // smoothed recent poses, newest first
  std::vector<PointCloudPoint> pointCloud;
  int tag = 0;  // the tag given with the frame call, or the trigger's for a trigger output
  std::shared_ptr<GnssVioOutput> globalPose;

  // std::out_of_range for a camera the output has no pose for.
  virtual CameraPose getCameraPose(int cameraIndex) const = 0;
  // One line of JSON: "time", "position" and "velocity" (x, y, z), "orientation" (w, x, y, z),
  // "status" as text, "globalPose" once GNSS fusion has aligned, more with outputJsonExtras
  // (docs/frames-and-units.md).
  virtual std::string asJson() const { return ""; }
  virtual ~VioOutput() = default;
};

}  // namespace quilvane

#endif
