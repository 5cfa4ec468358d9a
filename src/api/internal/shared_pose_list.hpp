#ifndef QUILVANE_API_INTERNAL_SHARED_POSE_LIST_HPP
#define QUILVANE_API_INTERNAL_SHARED_POSE_LIST_HPP

#include <cstddef>
#include <memory>
#include <vector>

#include "quilvane/types.hpp"

namespace api {

// A list of poses that never changes and shares its storage: a copy costs the same whatever the
// list's length, so every output can carry the engine's histories as they stood. The poses are
// contiguous; any number of threads may read one list and its copies at once.
class SharedPoseList {
 public:
  SharedPoseList() = default;
  // Takes the poses over without copying them; implicit, as a list of poses is one.
  SharedPoseList(std::vector<quilvane::Pose> poses);
  SharedPoseList(const SharedPoseList &) = default;
  SharedPoseList &operator=(const SharedPoseList &) = default;
  // A list moved from is empty.
  SharedPoseList(SharedPoseList &&other) noexcept;
  SharedPoseList &operator=(SharedPoseList &&other) noexcept;

  const quilvane::Pose *begin() const { return first.get(); }
  const quilvane::Pose *end() const { return first.get() + count; }
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  const quilvane::Pose &operator[](std::size_t i) const { return first.get()[i]; }
  const quilvane::Pose &front() const { return *first; }
  const quilvane::Pose &back() const { return first.get()[count - 1]; }

 private:
  friend class PoseHistoryLog;
  // `first` shares the ownership of the storage it points into.
  SharedPoseList(std::shared_ptr<const quilvane::Pose> first, std::size_t count);

  std::shared_ptr<const quilvane::Pose> first;
  std::size_t count = 0;
};

}  // namespace api

#endif
