#include "views/pose_history_trimming.hpp"

#include <iterator>

namespace views {

std::size_t firstPoseNotBefore(const std::vector<quilvane::Pose> &history, double cutoff) {
  for (std::size_t i = 0; i < history.size(); ++i) {
    if (!(history[i].time < cutoff)) return i;
  }
  // Nothing reaches the cutoff: such a history (say, an old reference run) stays whole.
  return 0;
}

void trimPoseHistories(api::PoseHistories &histories) {
  std::vector<quilvane::Pose> &ours = histories[api::PoseHistory::OUR];
  if (ours.size() <= MAX_OUR_POSE_HISTORY) return;
  const double cutoff = ours[POSE_HISTORY_CUT].time;
  ours.erase(ours.begin(), ours.begin() + POSE_HISTORY_CUT);
  for (auto &entry : histories) {
    if (entry.first == api::PoseHistory::OUR) continue;
    std::vector<quilvane::Pose> &history = entry.second;
    const std::size_t n = firstPoseNotBefore(history, cutoff);
    history.erase(history.begin(), history.begin() + std::ptrdiff_t(n));
  }
}

}  // namespace views
