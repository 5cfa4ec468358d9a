#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_TRACK_CHAIN_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_TRACK_CHAIN_HPP

#include <vector>

#include <opencv2/core/matx.hpp>

#include "tracker/types/track_rays.hpp"

namespace odometry {

// A camera's tracks followed over consecutive frames: each track's ray at the chain's first frame
// and at its newest, for the tracks that the rotation fits of every frame since kept (matched by
// their ids). A camera that turns a little between frames (a high frame rate, a slow turn) turns
// far more over a few: their tracks tell a turn from its mimics better. Not thread-safe.
class TrackChain {
 public:
  // The tracks of the next frame, between `from` (the time of the chain's newest frame) and `to`,
  // and the rotation fitted to them. A frame that does not follow the newest one starts the chain
  // again.
  void add(double from, double to, const std::vector<tracker::TrackRays> &tracks,
           const cv::Matx33f &previousToCurrent);
  // Starts again from the newest frame, with all of its tracks.
  void restart();

  double from() const { return start; }
  double to() const { return end; }
  // previous: the ray at the first frame, current: at the newest, ordered by id.
  const std::vector<tracker::TrackRays> &tracks() const { return chained; }
  // The frames added since the start.
  int frames() const { return frameCount; }
  // The rotation-only fit of the tracks from the chain's first frame to its newest.
  cv::Matx33f fittedRotation();

 private:
  double start = 0.0;
  double end = 0.0;
  bool started = false;
  int frameCount = 0;
  cv::Matx33f firstFit = cv::Matx33f::eye();
  std::vector<tracker::TrackRays> chained;
  // The newest frame's tracks, ordered by id.
  std::vector<tracker::TrackRays> newest;
  // The rays of the chain, as the rotation fit takes them.
  std::vector<cv::Vec3f> previousRays, currentRays;
  std::vector<std::size_t> indices;
};

}  // namespace odometry

#endif
