#ifndef QUILVANE_EXAMPLES_WALK_RUN_HPP
#define QUILVANE_EXAMPLES_WALK_RUN_HPP

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <quilvane/vio.hpp>

#include "tools/simulation/alignment.hpp"
#include "tools/simulation/scenario.hpp"
#include "trajectory_files.hpp"

namespace demo {

// What an output callback keeps: copies of the poses and velocities, so that the engine gets its
// pooled output objects back at once. Any thread.
class OutputLog {
 public:
  struct Entry {
    quilvane::Pose pose;
    quilvane::Vector3d velocity;
    quilvane::TrackingStatus status;
    quilvane::Matrix3d positionCovariance;  // m^2, world axes
  };

  void add(const quilvane::VioOutput &output);
  std::vector<Entry> all() const;

 private:
  mutable std::mutex mutex;
  std::vector<Entry> entries;
};

// Times from `from` up to, not including, `to` on the walk's clock; empty by default.
struct TimeSpan {
  double from = 0.0, to = 0.0;
  bool contains(double t) const { return t >= from && t < to; }
};

// A finite number that is the whole text; nothing for any other text.
std::optional<double> readNumber(const std::string &text);

// "A:B" with A below B, both finite; nothing for any other text.
std::optional<TimeSpan> readTimeSpan(const std::string &text);

// How the walk reaches the engine; the defaults give it as the demonstration does.
struct WalkFeed {
  // Frames stamped this much late: a camera clock that runs that far behind the IMU's.
  double frameTimeOffset = 0.0;
  // The gyroscope's readings times this (180 / pi gives them in degrees per second).
  double gyroscopeScale = 1.0;
  // Camera 0's pre-tracked features (mono) instead of the rendered stereo pair.
  bool features = false;
  // Frames and IMU samples whose true times lie here are not given, as of a camera or an IMU
  // that drops out or starts late.
  TimeSpan framesLeftOut, imuLeftOut;
  // Every input from the calling thread in time order, as a host replaying a recording gives
  // them, instead of the frames from a second thread: what each addGyro call processes is then
  // the same in every run.
  bool inOrder = false;
  // Called after each addGyro with the sample's time.
  std::function<void(double)> afterImuSample;
};

// Feeds a walk to the engine as a host with a live rig does: IMU samples from the calling thread,
// frames from a second one (unless `inOrder`). Each frame is stamped with its time plus
// `frameTimeOffset` and given once the IMU has reached that stamp; `frameDone` follows each frame
// given.
void feedWalk(quilvane::Vio &vio, const simulation::Scenario &scenario, const WalkFeed &feed,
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
