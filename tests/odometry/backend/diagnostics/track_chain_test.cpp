#include "odometry/backend/diagnostics/track_chain.hpp"

#include <vector>

#include <gtest/gtest.h>

// Tracks followed over frames by their ids.
namespace trackchaintest {

using odometry::TrackChain;
using tracker::TrackRays;

// The ray of track `id` in frame `frame`, a different one for every pair.
cv::Vec3f rayOf(int id, int frame) {
  return cv::Vec3f(float(id), float(frame), 1.0f);
}

// The tracks `ids` between frames `frame - 1` and `frame`, in the order given.
std::vector<TrackRays> frameOf(int frame, const std::vector<int> &ids) {
  std::vector<TrackRays> tracks;
  for (int id : ids) tracks.push_back({rayOf(id, frame - 1), rayOf(id, frame), id});
  return tracks;
}

const cv::Matx33f FIT = cv::Matx33f::eye();

// Each track that every frame kept goes from its ray at the first frame to its ray at the newest;
// a frame lists its tracks in any order. A restart takes all of the newest frame's tracks.
TEST(TrackChainTest, FollowsTheTracksThatEveryFrameKept) {
  TrackChain chain;
  chain.add(0.0, 0.1, frameOf(1, {1, 2, 3, 4}), FIT);
  chain.add(0.1, 0.2, frameOf(2, {4, 2, 5, 3}), FIT);
  chain.add(0.2, 0.3, frameOf(3, {2, 3, 5, 6}), FIT);
  EXPECT_EQ(chain.from(), 0.0);
  EXPECT_EQ(chain.to(), 0.3);
  EXPECT_EQ(chain.frames(), 3);
  ASSERT_EQ(chain.tracks().size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const TrackRays &track = chain.tracks()[std::size_t(k)];
    EXPECT_EQ(track.id, 2 + k);
    EXPECT_EQ(track.previous, rayOf(track.id, 0));
    EXPECT_EQ(track.current, rayOf(track.id, 3));
  }

  chain.restart();
  EXPECT_EQ(chain.from(), 0.3);
  EXPECT_EQ(chain.frames(), 0);
  chain.add(0.3, 0.4, frameOf(4, {2, 3, 5, 6}), FIT);
  ASSERT_EQ(chain.tracks().size(), 4u);
  EXPECT_EQ(chain.tracks()[2].previous, rayOf(5, 3));
  EXPECT_EQ(chain.tracks()[2].current, rayOf(5, 4));
}

// A frame that does not follow the chain's newest (a frame without a fit between) starts it again,
// and the first frame's own fit is kept.
TEST(TrackChainTest, AFrameThatDoesNotFollowStartsAgain) {
  TrackChain chain;
  chain.add(0.0, 0.1, frameOf(1, {1, 2}), FIT);
  const cv::Matx33f turned(0, -1, 0, 1, 0, 0, 0, 0, 1);
  chain.add(0.2, 0.3, frameOf(3, {1, 2}), turned);
  EXPECT_EQ(chain.from(), 0.2);
  EXPECT_EQ(chain.frames(), 1);
  EXPECT_EQ(chain.fittedRotation(), turned);
  EXPECT_EQ(chain.tracks()[0].previous, rayOf(1, 2));
}

}  // namespace trackchaintest
