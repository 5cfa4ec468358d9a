#ifndef QUILVANE_API_INTERNAL_POSE_HISTORY_HPP
#define QUILVANE_API_INTERNAL_POSE_HISTORY_HPP

#include <map>

#include "api/internal/shared_pose_list.hpp"

namespace api {

// The trajectories the engine keeps for the debug views. Kinds 7 to 11 are fed by the host;
// 8, 9 and 11 take camera poses converted to IMU poses, 7 and 10 have no name of their own.
enum class PoseHistory : int {
  OUR = 0,
  GROUND_TRUTH = 1,
  OUR_ENU = 2,
  EXTERNAL = 3,
  OUR_PREVIOUS = 4,
  GPS = 5,
  RTK_GPS = 6,
  EXTERNAL_CAMERA_A = 8,
  EXTERNAL_CAMERA_B = 9,
  EXTERNAL_CAMERA_C = 11,
};

// The histories as they stood at one moment, oldest pose first in every list; what an output
// carries (the engine's own are PoseHistoryLogs).
using PoseHistories = std::map<PoseHistory, SharedPoseList>;

}  // namespace api

#endif
