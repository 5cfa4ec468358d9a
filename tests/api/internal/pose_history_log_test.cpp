/*
 * Checks a growing pose log whose handed-out lists stay fixed while the log itself moves on. The
 * tests append to, shorten and replace a PoseHistoryLog, take lists from it with poses(), and
 * compare them with plain vectors, mostly by their times through timesOf. The last test passes
 * logs of several kinds through sharePoseHistories into a map that is used again for the next
 * call.
 */
#include "api/internal/pose_history_log.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/internal/shared_pose_list.hpp"

namespace {

using api::PoseHistory;
using api::PoseHistoryLog;
using api::SharedPoseList;

// Position follows from time, so a pose whose fields came from two different entries is noticed
// when both are compared.
quilvane::Pose poseAt(double t) {
  quilvane::Pose pose;
  pose.time = t;
  pose.position = {t, -t, 2 * t};
  return pose;
}

std::vector<double> timesOf(const SharedPoseList &poses) {
  std::vector<double> times;
  for (const quilvane::Pose &pose : poses) times.push_back(pose.time);
  return times;
}

std::vector<double> timesOf(const std::vector<quilvane::Pose> &poses) {
  std::vector<double> times;
  for (const quilvane::Pose &pose : poses) times.push_back(pose.time);
  return times;
}

// The log against a plain list doing the same: every list handed out keeps the poses it had,
// while the log appends past its storage's room (moves at 256, 512, 1024 poses), cuts its front
// and is replaced.
TEST(PoseHistoryLog, ListsHandedOutKeepTheirPoses) {
  PoseHistoryLog log;
  std::vector<quilvane::Pose> model;
  std::vector<std::pair<SharedPoseList, std::vector<quilvane::Pose>>> handedOut;
  for (int i = 0; i < 1500; ++i) {
    if (i == 900) {
      model = {poseAt(-2), poseAt(-1)};
      log = PoseHistoryLog(model);
    }
    log.append(poseAt(i));
    model.push_back(poseAt(i));
    // Each round adds 250 poses and drops 200, so 50 remain after i = 249. At i = 999 the list
    // replaced at 900 holds 2 + 100 = 102 poses, fewer than the 200 to drop; the log must end up
    // empty, and the model needs the min to stay within its range.
    if (i % 250 == 249) {
      log.dropOldest(200);
      model.erase(model.begin(),
                  model.begin() + std::ptrdiff_t(std::min<std::size_t>(200, model.size())));
    }
    ASSERT_EQ(timesOf(log.poses()), timesOf(model)) << i;
    // 37 shares no factor with 250, so lists are taken at varying distances from a cut. Each is
    // stored beside a full copy of the model at that moment.
    if (i % 37 == 0) handedOut.emplace_back(log.poses(), model);
  }
  // Compared only after all changes are done, so that a late write into shared storage would show.
  for (const auto &list : handedOut) {
    ASSERT_EQ(list.first.size(), list.second.size());
    for (std::size_t k = 0; k < list.second.size(); ++k) {
      EXPECT_EQ(list.first[k].time, list.second[k].time);
      EXPECT_EQ(list.first[k].position.y, list.second[k].position.y);
    }
  }
}

TEST(PoseHistoryLog, EdgeCases) {
  PoseHistoryLog empty;
  empty.dropOldest(3);
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_TRUE(empty.poses().empty());

  PoseHistoryLog log(std::vector<quilvane::Pose>{poseAt(1), poseAt(2), poseAt(3)});
  // Taken before the log is emptied and refilled; it must still show 1, 2, 3 afterwards.
  const SharedPoseList before = log.poses();
  log.dropOldest(5);
  EXPECT_EQ(log.size(), 0u) << "more than it holds empties it";
  log.append(poseAt(4));
  EXPECT_EQ(timesOf(log.poses()), std::vector<double>{4});
  EXPECT_EQ(timesOf(before), (std::vector<double>{1, 2, 3}));

  PoseHistoryLog moved = std::move(log);
  EXPECT_EQ(timesOf(moved.poses()), std::vector<double>{4});
  log.append(poseAt(5));  // a log moved from starts afresh
  EXPECT_EQ(timesOf(log.poses()), std::vector<double>{5});
  EXPECT_EQ(timesOf(moved.poses()), std::vector<double>{4});
}

// An output from the pool keeps its map when the kinds are the same, and loses a kind the engine
// no longer has.
TEST(PoseHistoryLog, SharingIntoAnOutputsHistories) {
  api::PoseHistoryLogs logs;
  logs[PoseHistory::OUR].append(poseAt(1));
  logs[PoseHistory::GPS].append(poseAt(2));
  api::PoseHistories shared;
  api::sharePoseHistories(logs, shared);
  // The address of the mapped value serves as a mark: if it is unchanged after the next call, the
  // entry was updated in place.
  const SharedPoseList *ours = &shared.at(PoseHistory::OUR);

  logs[PoseHistory::OUR].append(poseAt(3));
  api::sharePoseHistories(logs, shared);
  EXPECT_EQ(&shared.at(PoseHistory::OUR), ours) << "the map kept";
  EXPECT_EQ(timesOf(shared.at(PoseHistory::OUR)), (std::vector<double>{1, 3}));
  EXPECT_EQ(timesOf(shared.at(PoseHistory::GPS)), std::vector<double>{2});

  // These logs lack OUR and GPS, so both entries have to leave the shared map, not merely become
  // empty.
  api::PoseHistoryLogs others;
  others[PoseHistory::EXTERNAL].append(poseAt(4));
  api::sharePoseHistories(others, shared);
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(timesOf(shared.at(PoseHistory::EXTERNAL)), std::vector<double>{4});
}

}  // namespace
