/*
 * Checks how pose histories are kept to a bounded length. The length of the own history alone
 * decides whether anything is cut, and the time of its first remaining pose is then the cutoff for
 * the others. The tests build histories with evenly spaced times and compare sizes and first times
 * after the trim.
 */
#include "views/pose_history_trimming.hpp"

#include <gtest/gtest.h>

namespace {

using api::PoseHistory;

std::vector<quilvane::Pose> posesAt(double firstTime, std::size_t count, double step = 1.0) {
  std::vector<quilvane::Pose> poses(count);
  for (std::size_t i = 0; i < count; ++i) poses[i].time = firstTime + step * double(i);
  return poses;
}

TEST(PoseHistoryTrimming, FirstPoseNotBefore) {
  const std::vector<quilvane::Pose> history = posesAt(10, 5);  // 10 ... 14
  struct Case {
    double cutoff;
    std::size_t expected;
  };
  // A cutoff between two poses picks the later one: 11.5 gives index 2, time 12. Past the last
  // pose the result is 0, not the size, so dropping everything before the index drops nothing.
  for (const Case &c : {Case{9, 0}, Case{10, 0}, Case{11.5, 2}, Case{14, 4}, Case{20, 0}}) {
    EXPECT_EQ(views::firstPoseNotBefore(history, c.cutoff), c.expected) << c.cutoff;
  }
  EXPECT_EQ(views::firstPoseNotBefore({}, 3), 0u);
}

TEST(PoseHistoryTrimming, AtTheLimitNothingChanges) {
  api::PoseHistoryLogs histories;
  histories[PoseHistory::OUR] = posesAt(0, 7500);
  histories[PoseHistory::GPS] = posesAt(0, 30, 10);
  views::trimPoseHistories(histories);
  EXPECT_EQ(histories.at(PoseHistory::OUR).size(), 7500u);
  EXPECT_EQ(histories.at(PoseHistory::GPS).size(), 30u);
}

TEST(PoseHistoryTrimming, PastTheLimitCutsOursAndWhatIsOlderElsewhere) {
  api::PoseHistoryLogs histories;
  histories[PoseHistory::OUR] = posesAt(100, 7501);         // cut at time 300
  histories[PoseHistory::GROUND_TRUTH] = posesAt(0, 1000);  // 0 ... 999: loses 0 ... 299
  histories[PoseHistory::GPS] = posesAt(0, 50);             // wholly before: kept
  histories[PoseHistory::EXTERNAL] = posesAt(500, 10);      // wholly after: kept
  views::trimPoseHistories(histories);

  const api::SharedPoseList &ours = histories.at(PoseHistory::OUR).poses();
  // Index 200 holds time 100 + 200 = 300, so 7501 - 200 = 7301 poses stay.
  ASSERT_EQ(ours.size(), 7301u);
  EXPECT_EQ(ours.front().time, 300.0);
  const api::SharedPoseList &truth = histories.at(PoseHistory::GROUND_TRUTH).poses();
  ASSERT_EQ(truth.size(), 700u);
  EXPECT_EQ(truth.front().time, 300.0);
  EXPECT_EQ(histories.at(PoseHistory::GPS).size(), 50u);
  EXPECT_EQ(histories.at(PoseHistory::EXTERNAL).size(), 10u);
}

TEST(PoseHistoryTrimming, MakesAnEmptyOwnHistory) {
  api::PoseHistoryLogs histories;
  // The own key is absent here, so the trim has to insert it rather than throw.
  histories[PoseHistory::GPS] = posesAt(0, 3);
  views::trimPoseHistories(histories);
  ASSERT_EQ(histories.count(PoseHistory::OUR), 1u);
  EXPECT_EQ(histories.at(PoseHistory::OUR).size(), 0u);
  EXPECT_EQ(histories.at(PoseHistory::GPS).size(), 3u);
}

}  // namespace
