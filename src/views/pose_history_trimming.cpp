#include "views/pose_history_trimming.hpp"

namespace views {

std::size_t firstPoseNotBefore(const api::SharedPoseList &history, double cutoff) {
  for (std::size_t i = 0; i < history.size(); ++i) {
    if (!(history[i].time < cutoff)) return i;
  }
  // Nothing reaches the cutoff: such a history (say, an old reference run) stays whole.
  return 0;
}

void trimPoseHistories(api::PoseHistoryLogs &histories) {
  api::PoseHistoryLog &ours = histories[api::PoseHistory::OUR];
  if (ours.size() <= MAX_OUR_POSE_HISTORY) return;
  const double cutoff = ours.poses()[POSE_HISTORY_CUT].time;
  ours.dropOldest(POSE_HISTORY_CUT);
  for (auto &entry : histories) {
    if (entry.first == api::PoseHistory::OUR) continue;
    entry.second.dropOldest(firstPoseNotBefore(entry.second.poses(), cutoff));
  }
}

}  // namespace views
