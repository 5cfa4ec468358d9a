#ifndef QUILVANE_TRACKER_TRACK_STATISTICS_HPP
#define QUILVANE_TRACKER_TRACK_STATISTICS_HPP

#include <cstddef>
#include <memory>

#include <Eigen/Core>

namespace tracker {

struct Feature;

// Where tracks start and end in the image and how far they travel, summed per cell of a
// coarse grid (15 cells along the longer image side): over the tracker's whole life and
// over the last 15 seconds. Matrices are indexed (cell y, cell x).
class TrackStatistics {
 public:
  struct Snapshot {
    double cellWidth = 0;
    double cellHeight = 0;
    Eigen::MatrixXd totalByStart;
    Eigen::MatrixXd totalByEnd;
    Eigen::MatrixXd recentByStart;
    Eigen::MatrixXd recentByEnd;
    // Tracks opened and neither ended nor discarded.
    std::size_t openTracks = 0;
  };

  // Window of the "recent" matrices, in seconds.
  static constexpr double RECENT_SECONDS = 15.0;

  static std::unique_ptr<TrackStatistics> create(int width, int height);

  virtual ~TrackStatistics();
  // Opens the track of the feature at its pixel; a track already open keeps its start.
  virtual void addTrack(const Feature &feature, double time) = 0;
  // Closes the track at the feature's pixel. Throws std::out_of_range ("map::at") for a
  // track that is not open.
  virtual void endTrack(const Feature &feature, double time) = 0;
  virtual std::unique_ptr<Snapshot> compute(double time) = 0;
  // Forgets an open track without counting it (tracks dropped by pruning or by a fresh
  // detection), so that the table of open tracks does not grow for the tracker's life.
  virtual void discardTrack(int featureId) = 0;
};

}  // namespace tracker

#endif
