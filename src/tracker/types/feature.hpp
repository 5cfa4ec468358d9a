#ifndef QUILVANE_TRACKER_TYPES_FEATURE_HPP
#define QUILVANE_TRACKER_TYPES_FEATURE_HPP

#include <cstdint>

#include <opencv2/core/types.hpp>

namespace tracker {

// One tracked corner. Pixels are (x right, y down) in the image the tracker works on.
struct Feature {
  // Outcome of a feature in the current frame. Stored as 32-bit integers; every status other
  // than OK ends the track in the frame where it is set.
  enum class Status : std::int32_t {
    OK = 0,
    NEW = 1,                 // created in this frame (only in the tracker's own list)
    FLOW_FAILED = 2,         // temporal or stereo optical flow lost the point
    RANSAC_OUTLIER = 3,      // does not fit the frame-to-frame motion
    OUT_OF_IMAGE = 4,        // optical flow ended outside the image
    OUTSIDE_VALID_AREA = 5,  // no valid ray, or outside the detection area
    EPIPOLAR_FAILED = 6,     // second-camera point too far from its epipolar curve
    PRUNED = 7,              // crowds another feature while the list is full
    BLACKLISTED = 8,         // the back end asked for the track to end
  };

  // Never repeated within one tracker's lifetime, nor among trackers sharing one counter.
  int id = 0;
  Status status = Status::NEW;
  cv::Point2f pixel;
  // Match in the second camera's image; (-1, -1) when there is none.
  cv::Point2f secondPixel{-1.f, -1.f};
  // Distance from dense stereo depth; -1 when there is none.
  float depth = -1.f;
};

}  // namespace tracker

#endif
