#ifndef QUILVANE_TRACKER_TYPES_TRACK_RAYS_HPP
#define QUILVANE_TRACKER_TYPES_TRACK_RAYS_HPP

#include <opencv2/core/matx.hpp>

namespace tracker {

// One track between two consecutive frames of a camera: its rays (unit length, camera
// coordinates) in the previous frame and in the current one, and the id of its feature
// (Feature::id), which follows it from frame to frame.
struct TrackRays {
  cv::Vec3f previous;
  cv::Vec3f current;
  int id = 0;
};

}  // namespace tracker

#endif
