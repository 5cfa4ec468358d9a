#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_SWAPPED_CAMERAS_CHECK_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_SWAPPED_CAMERAS_CHECK_HPP

#include "tracker/types/stereo_match_counts.hpp"
#include "util/logging.hpp"

namespace odometry {

// Warns once when frame after frame most stereo matches fail their epipolar check and pass the
// check of the pair given the other way round: the disparity of the other camera's side, which
// camera 1's frame given as camera 0's (and camera 0's as camera 1's) produces, or a camera 1
// transform that puts it on the wrong side. Such matches would put their points behind the
// cameras; the tracker drops them, so that the pair never gets a track. A correct pair has
// hardly any.
class SwappedCamerasCheck {
 public:
  // Fewer matches than this in a frame say nothing either way.
  static constexpr int MIN_MATCHES = 20;
  // Frames in a row, each with most of its matches fitting only swapped frames, that make the
  // warning.
  static constexpr int FRAMES_IN_A_ROW = 10;

  // The stereo matches of one frame.
  void addFrame(const tracker::StereoMatchCounts &matches);

 private:
  void startAgain();

  int framesInARow = 0;
  // Of the frames in a row.
  tracker::StereoMatchCounts inARow;
  util::OnceWarning warning;
};

}  // namespace odometry

#endif
