#include "odometry/backend/diagnostics/track_chain.hpp"

#include <algorithm>
#include <cmath>

#include "tracker/ransac/two_point_rotation_ransac.hpp"

namespace odometry {

namespace {

// Frame times of one frame, as the difference of two others gives them, agree to this.
constexpr double SAME_TIME = 1e-6;  // s

}  // namespace

void TrackChain::add(double from, double to, const std::vector<tracker::TrackRays> &tracks,
                     const cv::Matx33f &previousToCurrent) {
  newest.assign(tracks.begin(), tracks.end());
  // A tracker lists its tracks in the order they started, which is that of their ids.
  const auto byId = [](const tracker::TrackRays &a, const tracker::TrackRays &b) {
    return a.id < b.id;
  };
  if (!std::is_sorted(newest.begin(), newest.end(), byId)) {
    std::sort(newest.begin(), newest.end(), byId);
  }
  if (!started || std::abs(from - end) > SAME_TIME) {
    start = from;
    started = true;
    chained = newest;
    frameCount = 0;
  }
  end = to;
  if (++frameCount == 1) firstFit = previousToCurrent;
  // Both ordered by id: the chained tracks that this frame kept take its current rays.
  std::size_t kept = 0, k = 0;
  for (const tracker::TrackRays &track : chained) {
    while (k < newest.size() && newest[k].id < track.id) ++k;
    if (k == newest.size() || newest[k].id != track.id) continue;
    chained[kept] = track;
    chained[kept].current = newest[k].current;
    ++kept;
  }
  chained.resize(kept);
}

cv::Matx33f TrackChain::fittedRotation() {
  // The tracker fitted the rotation of a single frame to the same tracks.
  if (frameCount == 1) return firstFit;
  previousRays.clear();
  currentRays.clear();
  indices.clear();
  for (const tracker::TrackRays &track : chained) {
    indices.push_back(previousRays.size());
    previousRays.push_back(track.previous);
    currentRays.push_back(track.current);
  }
  return tracker::rotationFromRays(previousRays, currentRays, indices);
}

void TrackChain::restart() {
  start = end;
  chained = newest;
  for (tracker::TrackRays &track : chained) track.previous = track.current;
  frameCount = 0;
}

}  // namespace odometry
