/*
 * Sums the matches over a run of frames in which most fit only the swapped order, and warns once
 * the run is long enough.
 */
#include "odometry/backend/diagnostics/swapped_cameras_check.hpp"

namespace odometry {

void SwappedCamerasCheck::addFrame(const tracker::StereoMatchCounts &matches) {
  // A frame with too few matches neither extends the run nor ends it.
  if (matches.tried < MIN_MATCHES) return;
  // Exactly half is not most: 10 of 20 ends the run, 11 extends it.
  if (2 * matches.fitSwappedFrames <= matches.tried) {
    startAgain();
    return;
  }
  inARow += matches;
  if (++framesInARow < FRAMES_IN_A_ROW) return;
  warning.warn(
      "camera 0 and camera 1 frames look swapped: in %d frames in a row, %d of %d stereo matches "
      "had the disparity of the other camera's side (they fit the pair only given the other way "
      "round): are the frames given in swapped order, or does camera 1's imuToCamera put it on "
      "the wrong side of camera 0?",
      framesInARow, inARow.fitSwappedFrames, inARow.tried);
  startAgain();
}

void SwappedCamerasCheck::startAgain() {
  framesInARow = 0;
  inARow = tracker::StereoMatchCounts();
}

}  // namespace odometry
