#ifndef QUILVANE_COMMANDLINE_PARAMETERS_HPP
#define QUILVANE_COMMANDLINE_PARAMETERS_HPP

#include <iosfwd>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "commandline/camera_calibration.hpp"

class ParameterMap;

// Enumeration settings. The reader accepts their texts in any case; the texts
// are the enumerator names.
enum class TrackScoring : int { NONE = 0, LENGTH = 1, STATS = 2 };
enum class TrackSampling : int { GAP = 0, ALL = 1, RANDOM = 2 };

namespace odometry {
enum class OpticalFlowVisualization : int { NONE = 0, PREDICT = 1, COMPARE = 2, FAILURES = 3 };
enum class StereoEpipolarVisualization : int { NONE = 0, TRACKED = 1, DETECTED = 2, FAILED = 3 };
}  // namespace odometry

// The rig calibration. Never set from parameter keys: the calibration JSON
// reader fills it and the camera-parameter finalisation completes it.
struct CalibrationParameters {
  // IMU frame to the frame in which poses are output, column-major.
  Eigen::Matrix4d imuToOutput = Eigen::Matrix4d::Identity();
  // Lever arm from the IMU to the GNSS antenna.
  Eigen::Vector3d imuToGnss = Eigen::Vector3d::Zero();
  // Camera 0 first. The elements hold fixed-size matrices, hence the aligned allocator.
  std::vector<CameraCalibration, Eigen::aligned_allocator<CameraCalibration>> cameras;

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

// The fields of the three stored blocks come from the single field list; each
// field bears the name of its parameter key.
#define QUILVANE_PARAMETER(block, type, key, unit, meaning, ...) \
  QUILVANE_PARAMETER_FIELD_##block(type, key, __VA_ARGS__)
#define QUILVANE_PARAMETER_FIELD_odometry(type, key, ...)
#define QUILVANE_PARAMETER_FIELD_tracker(type, key, ...)
#define QUILVANE_PARAMETER_FIELD_slam(type, key, ...)

// Filter, back end, sample synchronisation, tracking status, GNSS and outputs.
struct OdometryParameters {
#undef QUILVANE_PARAMETER_FIELD_odometry
#define QUILVANE_PARAMETER_FIELD_odometry(type, key, ...) type key = __VA_ARGS__;
#include "codegen/parameter_definitions.hpp"
#undef QUILVANE_PARAMETER_FIELD_odometry
#define QUILVANE_PARAMETER_FIELD_odometry(type, key, ...)
};

// Feature tracker, camera overrides, RANSAC, optical flow, stereo and video input.
struct TrackerParameters {
#undef QUILVANE_PARAMETER_FIELD_tracker
#define QUILVANE_PARAMETER_FIELD_tracker(type, key, ...) type key = __VA_ARGS__;
#include "codegen/parameter_definitions.hpp"
#undef QUILVANE_PARAMETER_FIELD_tracker
#define QUILVANE_PARAMETER_FIELD_tracker(type, key, ...)
};

// Settings of the SLAM block; this build has no SLAM back end.
struct SlamParameters {
#undef QUILVANE_PARAMETER_FIELD_slam
#define QUILVANE_PARAMETER_FIELD_slam(type, key, ...) type key = __VA_ARGS__;
#include "codegen/parameter_definitions.hpp"
};

#undef QUILVANE_PARAMETER
#undef QUILVANE_PARAMETER_FIELD_odometry
#undef QUILVANE_PARAMETER_FIELD_tracker
#undef QUILVANE_PARAMETER_FIELD_slam

// The one algorithm parameter record: a plain value, copied whole. Objects that
// hold it by value need 16-byte alignment (fixed-size matrices in `calibration`).
struct Parameters {
  CalibrationParameters calibration;
  OdometryParameters odometry;
  TrackerParameters tracker;
  SlamParameters slam;

  // Lays the settings that the map holds over the record, in the order of the
  // field list, then applies `videoRotation` (turning camera 0's and camera 1's own transform). Keys the map lacks keep their
  // values; the first bad value throws and leaves it and all later fields as they were.
  void readFrom(ParameterMap &map);

  // Applies parameter text "key value;key value" and rejects keys nobody read
  // (after the known ones were applied).
  void readFromStream(std::istream &stream);

  // Turns the camera settings into the first two records of `calibration.cameras`.
  // Implemented in commandline/camera_settings.cpp. Warns of an IMU-to-camera list of a count
  // that gives the identity, and, under useStereo, of a camera 1 whose transform is camera 0's
  // shifted by the default stereoCameraTranslation (values nobody gave), saying so differently
  // when the calibration has no camera 1 (a one-camera rig that kept useStereo).
  void finalizeCameraParameters();

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

#endif
