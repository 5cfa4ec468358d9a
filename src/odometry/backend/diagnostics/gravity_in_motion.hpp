#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_GRAVITY_IN_MOTION_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_GRAVITY_IN_MOTION_HPP

#include <Eigen/Core>

#include "util/logging.hpp"

namespace odometry {

// Whether the accelerometer of a moving rig reads less than the gravity setting, for rigs that
// start in motion, where no rest shows it. The readings of a rig in any motion average to at
// least gravity in magnitude over a stretch of seconds, but for the speed it gains downwards over
// the stretch: a walk's or a hand's sways, a vehicle's turns and a vibration only add to it.
// Readings above the setting tell nothing so: a car circling a room read 170 % above gravity over
// stretches of 2.5 s. Processing thread only.
class GravityInMotion {
 public:
  // The length of a stretch, and how many in a row must read below the setting: a rig that keeps
  // reading so for 6 s would have gained 3.5 m/s downwards.
  static constexpr double STRETCH_SECONDS = 2.0;
  static constexpr int STRETCHES = 3;
  // Beyond this share of the setting. On the simulated walks a mono rig held gravity set 5 % high,
  // which three stretches in a row read 3.5 % below at most; set 10 % high, read 8 to 9 % below,
  // it ran away again and again. A correct rig's stretches of 2.5 s read at most 2.5 % below
  // gravity (a hand shaking it), and never three in a row below it.
  static constexpr double LARGEST_OFFSET = 0.06;

  // The gravity setting (m/s^2; its sign does not count) and whether the rig is a mono one, which
  // cannot hold its scale against such a setting.
  GravityInMotion(double gravitySetting, bool mono);

  // Every synchronised sample, in time order.
  void addSample(double t, const Eigen::Vector3d &acceleration);
  // Whether the stretches found the setting too high, for a rig whose estimates cannot hold so.
  bool settingFoundWrong() const { return foundWrong && mono; }
  // Another line told the readings off the setting already (at rest, or in another unit): the
  // verdict stands, without a line of its own.
  void toldElsewhere() { toldBefore = true; }

 private:
  void judgeStretch();

  const double gravity;
  const bool mono;
  // The stretch's first time, and the sum and count of its readings' magnitudes.
  double stretchStart = 0.0;
  double magnitudeSum = 0.0;
  int readings = 0;
  // The stretches in a row that read below the setting, and the sum of their averages.
  int stretchesBelow = 0;
  double averagesSum = 0.0;
  bool foundWrong = false;
  bool toldBefore = false;
  util::OnceWarning readingsBelowGravity;
};

}  // namespace odometry

#endif
