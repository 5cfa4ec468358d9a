#ifndef QUILVANE_EXAMPLES_WALK_RUN_HPP
#define QUILVANE_EXAMPLES_WALK_RUN_HPP

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <quilvane/vio.hpp>

#include "tools/simulation/alignment.hpp"
#include "tools/simulation/scenario.hpp"
#include "trajectory_files.hpp"

namespace demo {

// What an output callback keeps: copies of the poses, so that the engine gets its pooled output
// objects back at once. Any thread.
class OutputLog {
 public:
  struct Entry {
    quilvane::Pose pose;
    quilvane::TrackingStatus status;
  };

  void add(const quilvane::VioOutput &output);
  std::vector<Entry> all() const;

 private:
  mutable std::mutex mutex;
  std::vector<Entry> entries;
};

// Feeds a stereo walk to the engine as a host with a live rig does: IMU samples from the calling
// thread, rendered frames from a second one. Each frame is stamped with its time plus
// `frameTimeOffset` (a camera clock that runs that far behind the IMU's) and given once the IMU
// has reached that stamp; `frameDone` follows each frame.
void feedWalk(quilvane::Vio &vio, const simulation::Scenario &scenario, double frameTimeOffset,
              const std::function<void(int)> &frameDone);

// The estimated poses while TRACKING and the true poses at their times, the estimate carried
// into the true world frame by the alignment of position and heading (what odometry cannot
// observe).
struct Comparison {
  Trajectory estimated, truth;
  simulation::PositionErrors errors;
  double firstTracking = 0.0;
};

// Empty when no output was TRACKING.
std::optional<Comparison> compare(const std::vector<OutputLog::Entry> &entries,
                                  const simulation::Scenario &scenario);

}  // namespace demo

#endif
