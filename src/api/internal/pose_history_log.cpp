#include "api/internal/pose_history_log.hpp"

#include <algorithm>
#include <utility>

namespace api {
namespace {

// New storage holds at least this many poses, so that a short history does not move at every
// few poses.
constexpr std::size_t SMALLEST_STORAGE = 256;

}  // namespace

PoseHistoryLog::PoseHistoryLog(std::vector<quilvane::Pose> poses)
    : storage(std::make_shared<std::vector<quilvane::Pose>>(std::move(poses))) {
  shareFrom(0);
}

void PoseHistoryLog::append(const quilvane::Pose &pose) {
  if (!storage || storage->size() == storage->capacity()) moveToLargerStorage();
  // Within the capacity: no reallocation, and the lists handed out end before this pose.
  storage->push_back(pose);
  shareFrom(oldest);
}

void PoseHistoryLog::dropOldest(std::size_t n) {
  if (!storage) return;
  shareFrom(oldest + std::min(n, size()));
}

void PoseHistoryLog::moveToLargerStorage() {
  auto larger = std::make_shared<std::vector<quilvane::Pose>>();
  larger->reserve(std::max(2 * size(), SMALLEST_STORAGE));
  larger->assign(current.begin(), current.end());
  // The old storage stays as long as lists handed out share it.
  storage = std::move(larger);
  shareFrom(0);
}

void PoseHistoryLog::shareFrom(std::size_t firstIndex) {
  oldest = firstIndex;
  current = SharedPoseList(std::shared_ptr<const quilvane::Pose>(storage, storage->data() + oldest),
                           storage->size() - oldest);
}

void sharePoseHistories(const PoseHistoryLogs &logs, PoseHistories &shared) {
  const bool sameKinds =
      logs.size() == shared.size() &&
      std::equal(logs.begin(), logs.end(), shared.begin(),
                 [](const auto &log, const auto &list) { return log.first == list.first; });
  if (!sameKinds) {
    shared.clear();
    for (const auto &entry : logs)
      shared.emplace_hint(shared.end(), entry.first, entry.second.poses());
    return;
  }
  auto list = shared.begin();
  for (const auto &entry : logs) (list++)->second = entry.second.poses();
}

}  // namespace api
