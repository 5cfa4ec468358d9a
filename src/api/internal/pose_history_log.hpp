#ifndef QUILVANE_API_INTERNAL_POSE_HISTORY_LOG_HPP
#define QUILVANE_API_INTERNAL_POSE_HISTORY_LOG_HPP

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "api/internal/pose_history.hpp"
#include "api/internal/shared_pose_list.hpp"
#include "quilvane/types.hpp"

namespace api {

// The engine's own copy of one history, which grows at its end and is cut at its front, and
// hands out its poses as they stand as a SharedPoseList. Appending writes only past the end of
// every list handed out, into storage with room to spare, so those lists never see a change and
// nothing is copied for them; when the room runs out, the poses move to new storage of twice
// their number, which keeps appending at a constant cost on average. Not copyable: it is the one
// writer of its storage. Not thread-safe; the engine changes it under its mutex.
class PoseHistoryLog {
 public:
  PoseHistoryLog() = default;
  // Takes the poses over; implicit, as a list of poses is one.
  PoseHistoryLog(std::vector<quilvane::Pose> poses);
  PoseHistoryLog(const PoseHistoryLog &) = delete;
  PoseHistoryLog &operator=(const PoseHistoryLog &) = delete;
  PoseHistoryLog(PoseHistoryLog &&) = default;
  PoseHistoryLog &operator=(PoseHistoryLog &&) = default;

  void append(const quilvane::Pose &pose);
  // Removes the `n` oldest poses (all of them when there are fewer).
  void dropOldest(std::size_t n);

  // The poses as they stand, oldest first. A copy of it keeps these poses whatever the log does
  // later.
  const SharedPoseList &poses() const { return current; }
  std::size_t size() const { return current.size(); }

 private:
  void moveToLargerStorage();
  void shareFrom(std::size_t firstIndex);

  // Reserved beyond its size; it never reallocates, and only this log writes to it.
  std::shared_ptr<std::vector<quilvane::Pose>> storage;
  // Index of the oldest pose of `current` in `storage`.
  std::size_t oldest = 0;
  SharedPoseList current;
};

// The engine's histories by kind, ordered as the debug views iterate them.
using PoseHistoryLogs = std::map<PoseHistory, PoseHistoryLog>;

// Makes `shared` hold the logs' poses as they stand. Where it holds the same kinds already (a
// pooled output), its map is reused as it is and nothing is allocated.
void sharePoseHistories(const PoseHistoryLogs &logs, PoseHistories &shared);

}  // namespace api

#endif
