/*
 * Turns the start and end events of tracks into per-cell sums of straight-line track length.
 * addTrack stores the start pixel under the feature id; endTrack looks it up, adds the length to
 * the running totals and queues it; compute drops queue entries that have left the time window and
 * sums the rest into the recent matrices. Expired entries are removed from the front of the queue
 * only, so tracks have to be ended in order of time.
 */
#include "tracker/track_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>

#include "tracker/tracker.hpp"

namespace tracker {
namespace {

constexpr int CELLS_ALONG_LONGER_SIDE = 15;

// Cell index of a coordinate, clamped to the grid: externally tracked features may lie
// outside the image, and those count in the border cell. NaN counts in cell 0.
int cellIndex(double coordinate, double cellSize, int cellCount) {
  const double index = coordinate / cellSize;
  // The negated test is also true for NaN. Both bounds are tested before the cast, because
  // converting a double beyond the int range is undefined.
  if (!(index >= 0)) return 0;
  if (index >= cellCount) return cellCount - 1;
  return static_cast<int>(index);
}

class TrackStatisticsImplementation : public TrackStatistics {
 public:
  TrackStatisticsImplementation(int width, int height) {
    int rows, columns;
    // The short side gets at least one cell, however elongated the image.
    if (width >= height) {
      columns = CELLS_ALONG_LONGER_SIDE;
      cellWidth = width / double(columns);
      // For 640x480, cellWidth is 42.67 and 480 / 42.67 = 11.25 rounds to 11 rows of height 43.64,
      // so cells are nearly square and tile the image without a remainder.
      rows = std::max(1L, std::lround(height / cellWidth));
      cellHeight = height / double(rows);
    } else {
      rows = CELLS_ALONG_LONGER_SIDE;
      cellHeight = height / double(rows);
      columns = std::max(1L, std::lround(width / cellHeight));
      cellWidth = width / double(columns);
    }
    totalByStart = Eigen::MatrixXd::Zero(rows, columns);
    totalByEnd = totalByStart;
    recentByStart = totalByStart;
    recentByEnd = totalByStart;
  }

  void addTrack(const Feature &feature, double time) final {
    openTracks.emplace(feature.id,
                       OpenTrack{time, Eigen::Vector2d(feature.pixel.x, feature.pixel.y)});
  }

  void endTrack(const Feature &feature, double time) final {
    const OpenTrack &open = openTracks.at(feature.id);
    const Eigen::Vector2d end(feature.pixel.x, feature.pixel.y);
    const double length = (end - open.startPixel).norm();
    // A NaN or infinite length would stay in the totals for good, so such a track is closed
    // without being counted.
    if (std::isfinite(length)) {
      EndedTrack ended{
          time,           length,        cellX(open.startPixel.x()), cellY(open.startPixel.y()),
          cellX(end.x()), cellY(end.y())};
      totalByStart(ended.startCellY, ended.startCellX) += length;
      totalByEnd(ended.endCellY, ended.endCellX) += length;
      endedTracks.push_back(ended);
    }
    // Erased last, because open refers to the entry inside the map.
    openTracks.erase(feature.id);
  }

  std::unique_ptr<Snapshot> compute(double time) final {
    // An entry exactly as old as the window goes too: at time 20, a track that ended at 5 is
    // dropped and one that ended at 5.1 stays.
    while (!endedTracks.empty() && !(endedTracks.front().endTime > time - RECENT_SECONDS)) {
      endedTracks.pop_front();
    }
    // Summing the queue afresh avoids the rounding error that subtracting expired lengths would
    // build up.
    recentByStart.setZero();
    recentByEnd.setZero();
    for (const EndedTrack &ended : endedTracks) {
      recentByStart(ended.startCellY, ended.startCellX) += ended.length;
      recentByEnd(ended.endCellY, ended.endCellX) += ended.length;
    }
    auto snapshot = std::make_unique<Snapshot>();
    snapshot->cellWidth = cellWidth;
    snapshot->cellHeight = cellHeight;
    snapshot->totalByStart = totalByStart;
    snapshot->totalByEnd = totalByEnd;
    snapshot->recentByStart = recentByStart;
    snapshot->recentByEnd = recentByEnd;
    snapshot->openTracks = openTracks.size();
    return snapshot;
  }

  void discardTrack(int featureId) final { openTracks.erase(featureId); }

 private:
  struct OpenTrack {
    double startTime;
    Eigen::Vector2d startPixel;
  };
  struct EndedTrack {
    double endTime;
    double length;
    int startCellX, startCellY, endCellX, endCellY;
  };

  int cellX(double x) const { return cellIndex(x, cellWidth, int(totalByStart.cols())); }
  int cellY(double y) const { return cellIndex(y, cellHeight, int(totalByStart.rows())); }

  double cellWidth = 0;
  double cellHeight = 0;
  std::map<int, OpenTrack> openTracks;
  std::deque<EndedTrack> endedTracks;
  Eigen::MatrixXd totalByStart, totalByEnd, recentByStart, recentByEnd;
};

}  // namespace

TrackStatistics::~TrackStatistics() = default;

std::unique_ptr<TrackStatistics> TrackStatistics::create(int width, int height) {
  if (width <= 0 || height <= 0) {
    throw std::invalid_argument("track statistics need a positive image size, got " +
                                std::to_string(width) + "x" + std::to_string(height));
  }
  return std::make_unique<TrackStatisticsImplementation>(width, height);
}

}  // namespace tracker
