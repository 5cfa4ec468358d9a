#include "tracker/feature_ids.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <set>
#include <vector>

namespace {

using tracker::startFrameIds;
using tracker::takeFeatureId;

std::vector<int> takeIds(int &counter, int count) {
  std::vector<int> ids;
  for (int i = 0; i < count; ++i) ids.push_back(takeFeatureId(counter));
  return ids;
}

TEST(FeatureIds, LoneTrackerDrawsFromItsFrameRange) {
  int counter = 1;
  const int maxTracks = 200;
  // Frames create varying numbers of features; each frame still starts at 200 f + 1.
  const int created[] = {200, 3, 0, 57, 12};
  for (int frame = 0; frame < 5; ++frame) {
    startFrameIds(counter, maxTracks, frame);
    const std::vector<int> ids = takeIds(counter, created[frame]);
    for (int i = 0; i < created[frame]; ++i) EXPECT_EQ(ids[i], maxTracks * frame + 1 + i);
  }
  startFrameIds(counter, maxTracks, 4);
  EXPECT_EQ(takeFeatureId(counter), 801 + 12);
}

TEST(FeatureIds, SharedCounterNeverReissuesAnId) {
  // A main and a side-camera tracker with the same frame count share one counter.
  int counter = 1;
  std::set<int> seen;
  for (int frame = 0; frame < 6; ++frame) {
    for (int count : {150, 120}) {
      startFrameIds(counter, 200, frame);
      for (int id : takeIds(counter, count)) EXPECT_TRUE(seen.insert(id).second) << id;
    }
  }
}

TEST(FeatureIds, CounterAheadOfTheBaseIsKept) {
  int counter = 5000;
  startFrameIds(counter, 200, 0);
  EXPECT_EQ(counter, 5000);
  startFrameIds(counter, 200, 30);
  EXPECT_EQ(counter, 6001);
}

TEST(FeatureIds, ArithmeticWrapsInsteadOfOverflowing) {
  // 200 x 20 million frames is beyond the 32-bit range.
  const std::int64_t frame = 20'000'000;
  int counter = int(200 * (frame - 1) % INT_MAX + 1);
  startFrameIds(counter, 200, frame);
  EXPECT_EQ(counter, int(200 * frame % INT_MAX + 1));

  counter = INT_MAX;
  EXPECT_EQ(takeFeatureId(counter), INT_MAX);
  EXPECT_EQ(takeFeatureId(counter), 1);
}

TEST(FeatureIds, IdsRunThroughTheWrapWithoutRepeats) {
  const int maxTracks = 200;
  const std::int64_t framesPerCycle = INT_MAX / maxTracks;
  // A lone tracker, and three trackers that together overrun every frame's range.
  for (int trackers : {1, 3}) {
    int counter = 1;
    std::set<int> seen;
    for (std::int64_t frame = framesPerCycle - 3; frame < framesPerCycle + 3; ++frame) {
      for (int tracker = 0; tracker < trackers; ++tracker) {
        startFrameIds(counter, maxTracks, frame);
        for (int id : takeIds(counter, maxTracks)) {
          EXPECT_GE(id, 1);
          EXPECT_TRUE(seen.insert(id).second) << trackers << " trackers, id " << id;
        }
      }
    }
  }
}

}  // namespace
