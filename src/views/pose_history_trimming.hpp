#ifndef QUILVANE_VIEWS_POSE_HISTORY_TRIMMING_HPP
#define QUILVANE_VIEWS_POSE_HISTORY_TRIMMING_HPP

#include <cstddef>

#include "api/internal/pose_history_log.hpp"
#include "api/internal/shared_pose_list.hpp"

namespace views {

// The longest the engine's own trajectory may grow before its oldest poses are cut.
constexpr std::size_t MAX_OUR_POSE_HISTORY = 7500;
// How many of its oldest poses a cut removes.
constexpr std::size_t POSE_HISTORY_CUT = 200;

// Index of the first pose whose time is not below `cutoff`; 0 when every pose is below it.
std::size_t firstPoseNotBefore(const api::SharedPoseList &history, double cutoff);

// Bounds the engine's pose histories: once the OUR history passes its limit, its oldest
// poses are cut and every other history loses the poses older than the new start of OUR (a
// history that lies wholly before it is kept as it is). Creates an empty OUR history when
// there is none.
void trimPoseHistories(api::PoseHistoryLogs &histories);

}  // namespace views

#endif
