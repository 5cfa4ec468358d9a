/*
 * Judges the gravity setting in two ways that share one verdict. Samples are averaged over
 * stretches of time, and enough low stretches in a row condemn the setting as too high; fitted
 * gravities, kept as ratios to the setting in a sliding window, condemn it either way. Whichever
 * judgement comes first latches foundWrong, and the other then writes no line. Both inputs need
 * times in order.
 */
#include "odometry/backend/diagnostics/gravity_in_motion.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace odometry {

GravityInMotion::GravityInMotion(double gravitySetting, bool mono)
    : gravity(std::abs(gravitySetting)), mono(mono) {}

void GravityInMotion::addSample(double t, const Eigen::Vector3d &acceleration) {
  if (readings == 0) stretchStart = t;
  magnitudeSum += acceleration.norm();
  ++readings;
  // The reading that closes a stretch counts in it, and the next one opens a new stretch, so no
  // reading is averaged twice.
  if (t - stretchStart >= STRETCH_SECONDS) judgeStretch();
}

void GravityInMotion::judgeStretch() {
  const double average = magnitudeSum / readings;
  magnitudeSum = 0.0;
  readings = 0;
  // A reading that is not a number reads nothing below.
  if (!(average < (1.0 - LARGEST_OFFSET) * gravity)) {
    stretchesBelow = 0;
    averagesSum = 0.0;
    return;
  }
  // With a setting of 10.5 the limit is 9.87: averages of 9.0, 9.1 and 9.2 in a row give 9.1, told
  // as 13 % below.
  ++stretchesBelow;
  averagesSum += average;
  if (stretchesBelow < STRETCHES || foundWrong) return;
  // Latched before the return below, so that settingFoundWrong() answers even where no line is
  // written.
  foundWrong = true;
  if (toldBefore) return;
  const double averageBelow = averagesSum / stretchesBelow;
  readingsBelowGravity.warn(
      "accelerometer readings of %.2f m/s^2 on average over %.0f s, %.0f %% below the gravity "
      "setting (%.3f m/s^2), where a rig at rest or in motion reads at least gravity on average: "
      "gravity is set too high, or the accelerometer's scale is low; %s. Set gravity to the "
      "local gravity, or give the readings with the accelerometer's scale corrected",
      averageBelow, STRETCHES * STRETCH_SECONDS, 100.0 * (1.0 - averageBelow / gravity), gravity,
      mono ? "a mono odometry takes the difference for motion, and no estimate holds so"
           : "a stereo odometry takes it in part for motion");
}

void GravityInMotion::addFittedGravity(double t, double gravityMagnitude) {
  if (!std::isfinite(gravityMagnitude)) return;
  // The new fit is younger than the window, so the loop below stops at it at the latest and
  // front() stays valid.
  fits.emplace_back(t, gravityMagnitude / gravity);
  while (fits.front().first <= t - FIT_WINDOW_SECONDS) fits.pop_front();
  if (static_cast<int>(fits.size()) >= FITS) judgeFits();
}

void GravityInMotion::judgeFits() {
  std::vector<double> ratios;
  for (const auto &fit : fits) ratios.push_back(fit.second);
  std::sort(ratios.begin(), ratios.end());
  const std::size_t n = ratios.size();
  // Six fits give the sorted indices 1, 3 and 4: ratios 1.02, 1.05, 1.09, 1.10, 1.11, 1.12 have
  // median 1.10 and lower quartile 1.05, which is above.
  const double median = ratios[n / 2];
  const double lowerQuartile = ratios[n / 4];
  const double upperQuartile = ratios[3 * n / 4];
  const bool above = median > 1.0 + FIT_OFFSET && lowerQuartile > 1.0 + FIT_SPREAD_OFFSET;
  const bool below = median < 1.0 - FIT_OFFSET && upperQuartile < 1.0 - FIT_SPREAD_OFFSET;
  if (!(above || below) || foundWrong) return;
  foundWrong = true;
  if (toldBefore || !mono) return;
  fitsOffGravity.warn(
      "gravity of %.2f m/s^2 in the accelerometer's readings, as the camera's tracks and the IMU "
      "give it together over the last %.0f s, %.0f %% %s the gravity setting (%.3f m/s^2): "
      "gravity is set too %s, or the accelerometer's scale is off; a mono odometry takes the "
      "difference for motion, and no estimate holds so. Set gravity to the local gravity, or "
      "give the readings with the accelerometer's scale corrected",
      median * gravity, FIT_WINDOW_SECONDS, 100.0 * std::abs(median - 1.0),
      above ? "above" : "below", gravity, above ? "low" : "high");
}

}  // namespace odometry
