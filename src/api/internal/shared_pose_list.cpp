/*
 * Builds and moves lists made of a count and a pointer to the first pose, which also keeps the
 * whole storage alive.
 */
#include "api/internal/shared_pose_list.hpp"

#include <utility>

namespace api {

SharedPoseList::SharedPoseList(std::vector<quilvane::Pose> poses) {
  auto storage = std::make_shared<const std::vector<quilvane::Pose>>(std::move(poses));
  count = storage->size();
  first = std::shared_ptr<const quilvane::Pose>(storage, storage->data());
}

// The count is zeroed along with the pointer; a defaulted move would leave the source claiming
// poses it no longer has.
SharedPoseList::SharedPoseList(SharedPoseList &&other) noexcept
    : first(std::move(other.first)), count(std::exchange(other.count, 0)) {}

SharedPoseList &SharedPoseList::operator=(SharedPoseList &&other) noexcept {
  if (this == &other) return *this;
  first = std::move(other.first);
  count = std::exchange(other.count, 0);
  return *this;
}

SharedPoseList::SharedPoseList(std::shared_ptr<const quilvane::Pose> first, std::size_t count)
    : first(std::move(first)), count(count) {}

}  // namespace api
