/*
 * Exercises the track statistics, which add each finished track's length to a grid of cells over
 * the image, once by start position and once by end position. A test creates the statistics for an
 * image size, opens tracks with addTrack, closes them with endTrack or discardTrack, and reads the
 * matrices from the snapshot that compute returns for a given time. A length enters the matrices
 * only when its track ends, so an open track shows up in openTracks alone.
 */
#include "tracker/track_statistics.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tracker/tracker.hpp"

namespace {

using tracker::Feature;
using tracker::TrackStatistics;

// Only the id and pixel are set; the other fields keep their defaults.
Feature featureAt(int id, float x, float y) {
  Feature feature;
  feature.id = id;
  feature.pixel = {x, y};
  return feature;
}

// Rows divide the height and columns the width, so a landscape image has the 15 in columns.
struct GridCase {
  int width, height;
  long rows, columns;
  double cellWidth, cellHeight;
};

// For 1280 x 720 the longer side gives cells of 1280 / 15 = 85.33 px; 720 / 85.33 = 8.44 leaves 8
// rows, which stretch to 90 px to fill the height.
TEST(TrackStatisticsTest, GridHasFifteenCellsAlongTheLongerSideAndOneAtLeastAcross) {
  const GridCase cases[] = {
      {1280, 720, 8, 15, 1280 / 15.0, 90.0},
      {720, 1280, 15, 8, 90.0, 1280 / 15.0},
      {640, 480, 11, 15, 640 / 15.0, 480 / 11.0},
      // Elongated images still get one cell across the short side.
      {3000, 50, 1, 15, 200.0, 50.0},
      {50, 3000, 15, 1, 50.0, 200.0},
  };
  for (const GridCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto snapshot = TrackStatistics::create(c.width, c.height)->compute(0.0);
    EXPECT_DOUBLE_EQ(snapshot->cellWidth, c.cellWidth);
    EXPECT_DOUBLE_EQ(snapshot->cellHeight, c.cellHeight);
    // Before any track ends, the matrices already have the full grid size and hold zeros.
    for (const Eigen::MatrixXd *matrix : {&snapshot->totalByStart, &snapshot->totalByEnd,
                                          &snapshot->recentByStart, &snapshot->recentByEnd}) {
      EXPECT_EQ(matrix->rows(), c.rows);
      EXPECT_EQ(matrix->cols(), c.columns);
      EXPECT_EQ(matrix->sum(), 0.0);
    }
  }
}

TEST(TrackStatisticsTest, EndedTrackAddsItsLengthAtStartAndEndCells) {
  auto statistics = TrackStatistics::create(1280, 720);
  statistics->addTrack(featureAt(7, 10.f, 100.f), 1.0);
  // Reopening an open track keeps its first start.
  statistics->addTrack(featureAt(7, 1000.f, 700.f), 1.5);
  // Had the second start replaced the first, the length would be about 718 and the start cell (7,
  // 11).
  statistics->endTrack(featureAt(7, 310.f, 500.f), 2.0);

  auto snapshot = statistics->compute(2.0);
  const double length = 500.0;  // a 300-400-500 triangle
  Eigen::MatrixXd expectedStart = Eigen::MatrixXd::Zero(8, 15);
  Eigen::MatrixXd expectedEnd = Eigen::MatrixXd::Zero(8, 15);
  expectedStart(1, 0) = length;  // (10, 100): cell x 0, cell y 1
  expectedEnd(5, 3) = length;    // (310, 500): cell x 3 (85.3 px cells), cell y 5 (90 px cells)
  // Exact comparison works because 300² + 400² = 250000 has the exact root 500.
  EXPECT_EQ(snapshot->totalByStart, expectedStart);
  EXPECT_EQ(snapshot->totalByEnd, expectedEnd);
  EXPECT_EQ(snapshot->recentByStart, expectedStart);
  EXPECT_EQ(snapshot->recentByEnd, expectedEnd);
  EXPECT_EQ(statistics->compute(9.0)->openTracks, 0u);
}

// The window goes by the end time: all three tracks start at 0.0, yet at 16.0 the third, ended
// 14.75 s before, still counts.
TEST(TrackStatisticsTest, RecentWindowDropsTracksEndedFifteenSecondsAgoOrEarlier) {
  auto statistics = TrackStatistics::create(640, 480);
  // A zero-length track still leaves a record; the lengths below tell the records apart.
  statistics->addTrack(featureAt(1, 5.f, 5.f), 0.0);
  statistics->endTrack(featureAt(1, 5.f, 5.f), 1.0);
  statistics->addTrack(featureAt(2, 5.f, 5.f), 0.0);
  statistics->endTrack(featureAt(2, 5.f, 7.f), 1.0);
  statistics->addTrack(featureAt(3, 5.f, 5.f), 0.0);
  statistics->endTrack(featureAt(3, 5.f, 8.f), 1.25);

  auto snapshot = statistics->compute(16.0);  // exactly 15 s after the first two endings
  EXPECT_EQ(snapshot->totalByStart(0, 0), 5.0);
  EXPECT_EQ(snapshot->recentByStart(0, 0), 3.0);
  EXPECT_EQ(snapshot->recentByEnd(0, 0), 3.0);

  // Now the third track is exactly 15 s old and drops out too, while the totals keep 2 + 3 = 5.
  snapshot = statistics->compute(16.25);
  EXPECT_EQ(snapshot->recentByStart.sum(), 0.0);
  EXPECT_EQ(snapshot->totalByEnd(0, 0), 5.0);
}

TEST(TrackStatisticsTest, PositionsOutsideTheImageCountInTheBorderCells) {
  auto statistics = TrackStatistics::create(640, 480);
  statistics->addTrack(featureAt(1, -30.f, -1e9f), 0.0);
  statistics->endTrack(featureAt(1, 700.f, 1e9f), 1.0);
  // 640 / 42.67 is exactly 15, one past the last column index, so the far image edge has to be
  // clamped to column 14 and row 10.
  statistics->addTrack(featureAt(2, 640.f, 480.f), 0.0);
  statistics->endTrack(featureAt(2, 640.f, 480.f), 1.0);

  auto snapshot = statistics->compute(1.0);
  EXPECT_GT(snapshot->totalByStart(0, 0), 0.0);
  EXPECT_GT(snapshot->totalByEnd(10, 14), 0.0);
  EXPECT_EQ(snapshot->recentByStart(10, 14), 0.0);  // zero length, in the corner cell
  EXPECT_EQ(snapshot->totalByStart.sum(), snapshot->totalByStart(0, 0));
}

TEST(TrackStatisticsTest, NonFiniteTrackIsNotCounted) {
  auto statistics = TrackStatistics::create(640, 480);
  statistics->addTrack(featureAt(1, 10.f, 10.f), 0.0);
  statistics->endTrack(featureAt(1, std::nanf(""), 10.f), 1.0);
  auto snapshot = statistics->compute(1.0);
  // A NaN length added to any cell would make the sum NaN, and this comparison would fail.
  EXPECT_EQ(snapshot->totalByStart.sum(), 0.0);
  EXPECT_EQ(snapshot->recentByEnd.sum(), 0.0);
  // The track is closed even though its length is dropped.
  EXPECT_EQ(statistics->compute(9.0)->openTracks, 0u);
}

TEST(TrackStatisticsTest, EndingATrackThatIsNotOpenThrowsAndDiscardedTracksAreForgotten) {
  auto statistics = TrackStatistics::create(640, 480);
  EXPECT_THROW(statistics->endTrack(featureAt(3, 1.f, 1.f), 0.0), std::out_of_range);

  statistics->addTrack(featureAt(4, 1.f, 1.f), 0.0);
  statistics->addTrack(featureAt(5, 1.f, 1.f), 0.0);
  statistics->discardTrack(4);
  statistics->discardTrack(99);  // unknown ids are ignored
  EXPECT_EQ(statistics->compute(9.0)->openTracks, 1u);
  // Discarding removes the start, so a later end fails as for an id never added.
  EXPECT_THROW(statistics->endTrack(featureAt(4, 2.f, 2.f), 1.0), std::out_of_range);
  EXPECT_EQ(statistics->compute(1.0)->totalByStart.sum(), 0.0);
}

// A zero or negative side is rejected at creation, before any cell size is used.
TEST(TrackStatisticsTest, RefusesAnEmptyImage) {
  EXPECT_THROW(TrackStatistics::create(0, 480), std::invalid_argument);
  EXPECT_THROW(TrackStatistics::create(640, -1), std::invalid_argument);
}

}  // namespace
