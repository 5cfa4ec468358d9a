#ifndef QUILVANE_TRACKER_TYPES_STEREO_MATCH_COUNTS_HPP
#define QUILVANE_TRACKER_TYPES_STEREO_MATCH_COUNTS_HPP

namespace tracker {

// What became of the stereo matches of one frame: the first-camera points (tracked ones and new
// corners) that were matched into the second camera's image.
struct StereoMatchCounts {
  int tried = 0;
  // Lost by the optical flow into the second image (a new corner also when its flow left the
  // image).
  int flowFailed = 0;
  // Too far from their epipolar curves.
  int epipolarFailed = 0;
  // Of the epipolar failures, those that pass the check of the pair given the other way round
  // (the second-camera point as the first camera's, and the first-camera point as its match):
  // matches with the disparity of the other camera's side, as frames given in swapped order
  // produce.
  int fitSwappedFrames = 0;

  StereoMatchCounts &operator+=(const StereoMatchCounts &other) {
    tried += other.tried;
    flowFailed += other.flowFailed;
    epipolarFailed += other.epipolarFailed;
    fitSwappedFrames += other.fitSwappedFrames;
    return *this;
  }
};

}  // namespace tracker

#endif
