#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_GRAVITY_IN_MOTION_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_GRAVITY_IN_MOTION_HPP

#include <deque>
#include <utility>

#include <Eigen/Core>

#include "util/logging.hpp"

namespace odometry {

// Whether the gravity setting is off the gravity that a moving rig's accelerometer reads, for rigs
// that start in motion, where no rest shows it. The readings of a rig in any motion average to at
// least gravity in magnitude over a stretch of seconds, but for the speed it gains downwards over
// the stretch: a walk's or a hand's sways, a vehicle's turns and a vibration only add to it.
// Readings above the setting tell nothing so: a car circling a room read 170 % above gravity over
// stretches of 2.5 s. A mono camera's tracks and the IMU's readings over a second, fitted
// together, give gravity in the readings' units whatever the setting, where they determine the
// velocity: that tells a setting too low as well. Processing thread only.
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
  // The fits of the last FIT_WINDOW_SECONDS judge once at least FITS are in: gravity is set wrong
  // where their median lies more than FIT_OFFSET off the setting and their middle half beyond
  // FIT_SPREAD_OFFSET the same way. On the simulated mono rigs set right, the medians of such
  // windows lay within 4 % of the setting (a hand-held one); set 10 % low, the fits lay 10.5 to
  // 12.6 % above it, and 5 % off 3.5 to 6.5 %, which a mono walk holds.
  static constexpr double FIT_WINDOW_SECONDS = 10.0;
  static constexpr int FITS = 6;
  static constexpr double FIT_OFFSET = 0.08;
  static constexpr double FIT_SPREAD_OFFSET = 0.04;

  // The gravity setting (m/s^2; its sign does not count) and whether the rig is a mono one, which
  // cannot hold its scale against such a setting.
  GravityInMotion(double gravitySetting, bool mono);

  // Every synchronised sample, in time order.
  void addSample(double t, const Eigen::Vector3d &acceleration);
  // The size of gravity (m/s^2) that a fit of a mono camera's tracks and the IMU's readings gave
  // at time t, in time order.
  void addFittedGravity(double t, double gravityMagnitude);
  // Whether the stretches found the setting too high, or the fits found it off, for a rig whose
  // estimates cannot hold so.
  bool settingFoundWrong() const { return foundWrong && mono; }
  // Another line told the readings off the setting already (at rest, or in another unit): the
  // verdict stands, without a line of its own.
  void toldElsewhere() { toldBefore = true; }

 private:
  void judgeStretch();
  void judgeFits();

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
  // The fits of the window: their times and their sizes over the setting's.
  std::deque<std::pair<double, double>> fits;
  util::OnceWarning fitsOffGravity;
};

}  // namespace odometry

#endif
